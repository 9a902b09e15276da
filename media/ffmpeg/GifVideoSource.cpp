/*
 * Composes the frames of an animated GIF into whole-screen pictures and delivers them by position
 * on an even time grid. A successful scan must come first: it notes each frame's place, delay and
 * disposal and where the next frame's data begins. A read turns the grid position into a GIF frame
 * number, renders that frame, copies it to the target and keeps it in Canvas and Underlay for the
 * frame that follows. Other requests replay frames from a kept key picture. Scan and renders move
 * the same stream and reader. Files with other names go to the creator and filter installed
 * before.
 */
#include "media/ffmpeg/GifVideoSource.h"

#include <algorithm>
#include <cstring>

#include "core/base/kvExceptions.h"
#include "core/logs/kvLog.h"
#include "core/os/kvFileUtils.h"
#include "core/streams/qxStream.h"
#include "core/text/kvStringUtils.h"
#include "image/bitmaps/SysBitmap.h"
#include "image/bitmaps/qxBitmap.h"
#include "image/bitmaps/qxPixelFormat.h"
#include "image/codecs/qxReadGIF.h"

namespace kyv {

namespace {

// A larger step keeps fewer whole-screen pictures in memory, but a jump then replays up to
// KeyFrameStep - 1 frames after the key frame.
constexpr std::int32_t KeyFrameStep = 10;
// The two GIF disposal methods that change the screen before the next frame; after any other value
// ApplyGifFrame lets the previous picture stay.
constexpr std::int32_t DisposalBackground = 2;
constexpr std::int32_t DisposalPrevious = 3;
// The bound every picture decoder keeps: screens beyond it are refused before any allocation.
constexpr std::int64_t MaxScreenPixels = std::int64_t(1) << 28;
// The frame count of a GIF that loops for ever.
constexpr std::int32_t EndlessFrameCount = 1000000;

// Set by GifVideoSourceInitialization; nil when nothing was installed before, which the creator
// and the filter both check.
TFrameSourceCreator PreviousCreator = nullptr;
TFrameSourceFilter PreviousFilter = nullptr;

bool IsGifName(const std::u16string& fileName) {
  return LowerCaseText(FileExtPart(fileName)) == u".gif";
}

TRef<TDirectBitmap> ClonePicture(TDirectBitmap* source) {
  auto copy = MakeRef<TDirectBitmap>(source->Width, source->Height, PixelFormatA8R8G8B8);
  copy->Rows32 = source->Rows32;
  return copy;
}

// Draws a decoded frame at its place on the screen picture, cut to the screen.
void DrawFrameAt(TDirectBitmap* screen, TDirectBitmap* frame, const TGifFrameData& data) {
  const std::int32_t x0 = data.Left, y0 = data.Top;
  // A frame may reach past the screen: on a screen 100 wide, a frame 20 wide at Left 90 gives w =
  // 10. One that lies wholly outside gives zero or less and draws nothing.
  const std::int32_t w = std::min(frame->Width, screen->Width - x0);
  const std::int32_t h = std::min(frame->Height, screen->Height - y0);
  if (w <= 0 || h <= 0) return;
  for (std::int32_t y = 0; y < h; ++y)
    std::copy_n(frame->Rows32[y].begin(), w, screen->Rows32[y0 + y].begin() + x0);
}

// Copies the rectangle of one picture into the same place of another of the same size.
void CopyRect(TDirectBitmap* dst, TDirectBitmap* src, const TGifFrameData& data) {
  const std::int32_t right = std::min<std::int32_t>(data.Left + data.Width, dst->Width);
  const std::int32_t bottom = std::min<std::int32_t>(data.Top + data.Height, dst->Height);
  for (std::int32_t y = data.Top; y < bottom; ++y)
    for (std::int32_t x = data.Left; x < right; ++x) dst->Rows32[y][x] = src->Rows32[y][x];
}

// Copies only the area common to both pictures; the rest of a larger target keeps its pixels.
// False for pixel sizes other than 3 or 4 bytes, for a TDirectBitmap that is not 32-bit and for
// other bitmap classes.
bool CopyToTarget(TDirectBitmap* picture, TBitmap* target) {
  const std::int32_t bpp = target->BytesPerPixel();
  if (bpp != 3 && bpp != 4) return false;
  const std::int32_t w = std::min(picture->Width, target->Width);
  const std::int32_t h = std::min(picture->Height, target->Height);
  if (auto* direct = dynamic_cast<TDirectBitmap*>(target)) {
    if (bpp != 4) return false;
    for (std::int32_t y = 0; y < h; ++y)
      std::copy_n(picture->Rows32[y].begin(), w, direct->Rows32[y].begin());
    return true;
  }
  auto* sys = dynamic_cast<TSysBitmap*>(target);
  if (!sys) return false;
  for (std::int32_t y = 0; y < h; ++y) {
    const TFColorA* src = picture->Rows32[y].data();
    if (bpp == 4) {
      std::memcpy(sys->View32(y), src, static_cast<std::size_t>(w) * 4);
    } else {
      TFColor* row = sys->View24(y);
      // The alpha is dropped without blending, so transparent pixels show whatever colour they
      // carry.
      for (std::int32_t x = 0; x < w; ++x) row[x] = TFColor{src[x].B, src[x].G, src[x].R};
    }
  }
  return true;
}

}  // namespace

// Completes dst in place: pixels the frame drew (alpha not 0) stay, and the transparent ones are
// filled from the screen the previous frame left behind. Src and under are only read, which lets
// callers pass kept key pictures. Dst must be transparent wherever the frame drew nothing, or old
// pixels would pass for new ones.
void ApplyGifFrame(const TGifFrameData& frame, TDirectBitmap* dst, TDirectBitmap* src,
                   TDirectBitmap* under) {
  // The first frame has no predecessor, so its transparent pixels stay transparent.
  if (frame.PrevDisposal < 0) return;
  // The previous frame went back to the screen under it: that picture comes as Under. Without
  // one (a caller that has none) the previous picture stays, rather than none of it.
  const bool restoreUnder =
      frame.PrevDisposal == DisposalPrevious && frame.RestoreIndex < 0 && under;
  const TRect& r = frame.PrevRect;
  // After a "to previous" frame with RestoreIndex of 0 or more this is false, and src is then
  // taken over the whole screen; the caller has to pass a suitable src.
  const bool restoreRect = (frame.PrevDisposal == DisposalBackground || restoreUnder) &&
                           r.right > r.left && r.bottom > r.top;
  std::int32_t width = std::min(dst->Width, src->Width);
  std::int32_t height = std::min(dst->Height, src->Height);
  if (restoreUnder) {
    width = std::min(width, under->Width);
    height = std::min(height, under->Height);
  }
  for (std::int32_t y = 0; y < height; ++y) {
    TFColorA* d = dst->Rows32[y].data();
    const TFColorA* s = src->Rows32[y].data();
    if (restoreRect && y >= r.top && y < r.bottom) {
      // Inside the previous frame's rectangle the screen went back to the background, or to
      // the picture under that frame.
      const std::int32_t left = std::clamp(r.left, 0, width);
      // Clamping both edges makes the three column ranges meet without overlap inside the row:
      // with width 100, a rectangle from 90 to 120 gives 0-90, 90-100 and an empty last range.
      const std::int32_t right = std::clamp(r.right, 0, width);
      for (std::int32_t x = 0; x < left; ++x)
        if (d[x].A == 0) d[x] = s[x];
      // After a background disposal nothing is filled in here: the transparent pixels of dst are
      // the background.
      if (restoreUnder) {
        const TFColorA* u = under->Rows32[y].data();
        for (std::int32_t x = left; x < right; ++x)
          if (d[x].A == 0) d[x] = u[x];
      }
      for (std::int32_t x = right; x < width; ++x)
        if (d[x].A == 0) d[x] = s[x];
    } else {
      for (std::int32_t x = 0; x < width; ++x)
        if (d[x].A == 0) d[x] = s[x];
    }
  }
}

TGifVideoSource::TGifVideoSource(TStream* stream, bool ownsStream, const std::u16string& fileName)
    : Stream(stream), OwnsStream(ownsStream), FileName(fileName) {
  Reader = MakeRef<TGifReader>();
  try {
    // A nil stream or a failing format check only clears IsGif; Scan then returns false, so the
    // constructor itself does not raise for them.
    IsGif = Stream && Reader->CheckFormat(Stream);
  } catch (...) {
    IsGif = false;
  }
}

TRef<TDirectBitmap> TGifVideoSource::NewScreen() const {
  return MakeRef<TDirectBitmap>(ScreenWidth, ScreenHeight, PixelFormatA8R8G8B8);
}

bool TGifVideoSource::Scan() {
  if (!IsGif) return false;
  try {
    return ScanFrames();
  } catch (...) {
    // The reader raises on a damaged file; the file is then no source.
    GetLog()->Write(FileName + u": " +
                    AnsiTextToUnicode(ExceptionMessage(std::current_exception())));
    return false;
  }
}

// ReadImage decodes the first frame and leaves the reader's descriptor and control block
// describing it; each SkipFrame moves both on to the next frame. The loop therefore records the
// current frame before it skips, and ends when there is no further one.
bool TGifVideoSource::ScanFrames() {
  TRef<TDirectBitmap> first;
  Reader->ReadImage(Stream, first);
  if (!first || !Reader->Animated) return false;
  ScreenWidth = Reader->Header.ScreenWidth();
  ScreenHeight = Reader->Header.ScreenHeight();
  // The product is taken in 64 bits because two 16-bit sides can exceed 32 bits; 16384 by 16384 is
  // just within the bound.
  if (ScreenWidth <= 0 || ScreenHeight <= 0 ||
      std::int64_t(ScreenWidth) * ScreenHeight > MaxScreenPixels)
    return false;
  LoopCount = Reader->LoopCount;

  std::int32_t prevDisposal = -1, backgroundIndex = -1, restoreIndex = -1;
  TRect prevRect{};
  TotalTime = 0;
  // The starting value is also the upper limit of the grid step: when all delays are longer than a
  // second, the step is still 1000 ms.
  MinDelay = 1000;
  for (std::int32_t i = 0;; ++i) {
    auto data = MakeRef<TGifFrameData>();
    const TGifImageDescriptor& d = Reader->Descriptor;
    data->Left = d.Left();
    data->Top = d.Top();
    data->Width = d.Width();
    data->Height = d.Height();
    data->DescriptorFlags = d.Flags();
    data->ControlFlags = Reader->GraphicControl.Flags();
    data->Delay = Reader->GraphicControl.Delay();
    data->TransparentIndex = Reader->GraphicControl.TransparentIndex();
    // These three describe the frame before, so they are stored before the variables are moved on
    // to this frame further down.
    data->PrevDisposal = prevDisposal;
    data->RestoreIndex = restoreIndex;
    data->PrevRect = prevRect;
    // The stream now stands behind this frame's data, so this is the start of the next one;
    // ReadGifFrame(j) therefore seeks to the DataPos of frame j - 1.
    data->DataPos = Stream->GetPosition();
    const std::int32_t delay = data->DelayMs();
    TotalTime += delay;
    MinDelay = std::min(MinDelay, delay);
    prevRect = {data->Left, data->Top, data->Left + data->Width, data->Top + data->Height};
    prevDisposal = data->Disposal();
    if (prevDisposal == DisposalBackground) backgroundIndex = i;
    // Example: frame 1 is disposed to background and frame 2 to previous. Then backgroundIndex is
    // 1, restoreIndex becomes 1, and frame 3 is stored with PrevDisposal 3 and RestoreIndex 1.
    // Without frame 1's disposal RestoreIndex would stay -1 and frame 3 would need an underlay.
    if (prevDisposal == DisposalPrevious) restoreIndex = backgroundIndex;
    data->IsKeyFrame = i % KeyFrameStep == 0;
    if (i == 0) {
      // The key picture is the whole screen with the first frame in its place.
      data->KeyBitmap = NewScreen();
      DrawFrameAt(data->KeyBitmap.Get(), first.Get(), *data);
      // Under the first frame lies the empty screen.
      if (data->Disposal() == DisposalPrevious) data->KeyUnderlay = NewScreen();
    }
    GifFrames.push_back(data);
    if (!Reader->SkipFrame(Stream)) break;
  }

  Params.Width = ScreenWidth;
  Params.Height = ScreenHeight;
  Params.AspectClass = 0;
  Params.DecoderFlags[0] = Params.DecoderFlags[1] = 0;
  Params.FrameRate = 1000.0 / MinDelay;
  Params.Flag = 1;
  Params.DurationMs = static_cast<std::int32_t>(std::min<std::int64_t>(TotalTime, INT32_MAX));
  // The length of one pass in grid steps, rounded to the nearest: 250 ms at a step of 100 ms gives
  // (250 + 50) / 100 = 3. DelayMs is never below 10, so MinDelay cannot be zero here.
  Params.FrameCount = LoopCount != 0 ? static_cast<std::int32_t>(std::min<std::int64_t>(
                                           (TotalTime + MinDelay / 2) / MinDelay, INT32_MAX))
                                     : EndlessFrameCount;
  Params.CodecClass = u"GIF";
  Params.Extra = 0;
  Canvas = NewScreen();
  LastRendered = 0;
  return true;
}

// Returns -1 without frames, which RenderGifFrame refuses. Example with delays of 100, 50 and 50
// ms: the step is 50, so index 2 means 100 ms; the first sum, 100, is not greater, the second,
// 150, is, and frame 1 is shown.
std::int32_t TGifVideoSource::GifFrameAtIndex() const {
  if (GifFrames.empty()) return -1;
  std::int64_t t = std::int64_t(FrameIndex) * MinDelay;
  const std::int64_t total = TotalTime;
  if (LoopCount < 1) {
    // Played for ever: every whole pass starts again with the first frame.
    if (total > 0) t %= total;
  } else if (static_cast<double>(LoopCount) > static_cast<double>(t) / total) {
    // Within the passes asked for; the end of a pass still shows its last frame.
    if (t > total) t -= total * ((t - 1) / total);
  } else {
    // Past the last pass the time stays at the end; no sum exceeds it, so the loop below falls
    // through to the last frame.
    t = total;
  }
  std::int64_t sum = 0;
  for (std::size_t i = 0; i < GifFrames.size(); ++i) {
    sum += GifFrames[i]->DelayMs();
    if (sum > t) return static_cast<std::int32_t>(i);
  }
  return static_cast<std::int32_t>(GifFrames.size()) - 1;
}

// Decodes frame j alone, without composing it. Frame 0 cannot be asked for, as no DataPos precedes
// it; its picture is kept as a key picture by the scan.
TRef<TDirectBitmap> TGifVideoSource::ReadGifFrame(std::int32_t j) {
  if (j < 1 || j >= static_cast<std::int32_t>(GifFrames.size())) return nullptr;
  Stream->SetPosition(GifFrames[j - 1]->DataPos);
  TRef<TDirectBitmap> bitmap;
  if (!Reader->ReadFrame(Stream, bitmap)) return nullptr;
  return bitmap;
}

// Composes the frames after key frame from up to key frame to, keeping the picture of each key
// frame passed. From must already have its KeyBitmap. When a frame cannot be read the loop stops
// and the result is nil, but key pictures finished by then stay usable.
TRef<TDirectBitmap> TGifVideoSource::BuildKeyFrames(std::int32_t from, std::int32_t to) {
  if (from == to) return GifFrames[from]->KeyBitmap;
  TRef<TDirectBitmap> work = ClonePicture(GifFrames[from]->KeyBitmap.Get());
  TRef<TDirectBitmap> lastKey = work;
  TRef<TDirectBitmap> under = GifFrames[from]->KeyUnderlay;
  // One seek is enough: the frames are read in file order and each read starts where the last one
  // ended.
  Stream->SetPosition(GifFrames[from]->DataPos);
  for (std::int32_t i = from + 1; i <= to; ++i) {
    TGifFrameData& data = *GifFrames[i];
    TRef<TDirectBitmap> decoded;
    if (!Reader->ReadFrame(Stream, decoded)) break;
    TRef<TDirectBitmap> picture = NewScreen();
    DrawFrameAt(picture.Get(), decoded.Get(), data);
    decoded.Reset();
    // Both this call and ApplyGifFrame need the underlay of frame i - 1, so under is replaced only
    // after the two.
    TRef<TDirectBitmap> nextUnder = UnderlayAfter(i, work.Get(), under.Get());
    ApplyGifFrame(data, picture.Get(), work.Get(), under.Get());
    under = nextUnder;
    // With the screen under it kept, the next frame builds on this picture like any other.
    if (data.Disposal() != DisposalPrevious || !lastKey || nextUnder)
      work = ClonePicture(picture.Get());
    else if (work != lastKey)
      work = ClonePicture(lastKey.Get());
    if (data.IsKeyFrame) {
      // RenderFrame starts at the nearest key frame that has a picture, so the ones passed on the
      // way should have none yet.
      if (data.KeyBitmap)
        GetLog()->Write(u"Twice Extracting KeyFrame#" + IntToText(i) + u" at " + FileName);
      data.KeyBitmap = picture;
      data.KeyUnderlay = nextUnder;
      lastKey = picture;
    }
  }
  return GifFrames[to]->KeyBitmap;
}

// Whether composing frame n takes the screen from before frame n - 1; only then must a caller have
// that underlay at hand.
bool TGifVideoSource::NeedsUnderlay(std::int32_t n) const {
  const TGifFrameData& frame = *GifFrames[n];
  return frame.PrevDisposal == DisposalPrevious && frame.RestoreIndex < 0;
}

// The screen before frame n is drawn, when frame n is disposed "to previous" and the next frame
// needs it; src is the picture of frame n - 1, under what lay beneath that one when needed.
TRef<TDirectBitmap> TGifVideoSource::UnderlayAfter(std::int32_t n, TDirectBitmap* src,
                                                   TDirectBitmap* under) {
  const TGifFrameData& frame = *GifFrames[n];
  if (frame.Disposal() != DisposalPrevious) return nullptr;
  const auto next = static_cast<std::size_t>(n) + 1;
  // RestoreIndex never returns to -1 once a background disposal has entered it, so from there on
  // no frame asks for an underlay and none is made.
  if (next < GifFrames.size() && GifFrames[next]->RestoreIndex >= 0) return nullptr;
  // An empty picture takes every pixel of the screen as frame n finds it.
  TRef<TDirectBitmap> screen = NewScreen();
  ApplyGifFrame(frame, screen.Get(), src, under);
  return screen;
}

// Tries the cheapest way first: a kept key picture, then one decode on top of Canvas, then a
// replay from a key frame. The result may be the kept KeyBitmap itself, so callers must not draw
// on it.
bool TGifVideoSource::RenderFrame(std::int32_t n, TRef<TDirectBitmap>& result,
                                  TRef<TDirectBitmap>& nextUnder) {
  TGifFrameData& frame = *GifFrames[n];
  const bool restoresPrevious = frame.PrevDisposal == DisposalPrevious && frame.RestoreIndex >= 0;
  if (frame.IsKeyFrame && frame.KeyBitmap) {
    result = frame.KeyBitmap;
    nextUnder = frame.KeyUnderlay;
    return true;
  }
  const bool needsUnder = NeedsUnderlay(n);
  // Canvas serves as the picture of frame n - 1 here. If frame n also needs the screen beneath
  // that frame, Underlay must belong to exactly n - 1; otherwise the replay below rebuilds it.
  if (n == LastRendered + 1 && !restoresPrevious && (!needsUnder || UnderlayFor == n - 1)) {
    TDirectBitmap* under = needsUnder ? Underlay.Get() : nullptr;
    TRef<TDirectBitmap> decoded = ReadGifFrame(n);
    if (!decoded) return false;
    result = NewScreen();
    DrawFrameAt(result.Get(), decoded.Get(), frame);
    nextUnder = UnderlayAfter(n, Canvas.Get(), under);
    ApplyGifFrame(frame, result.Get(), Canvas.Get(), under);
    return true;
  }

  // Finds firstKey, the nearest key frame at or before n, and k, the nearest one that has a
  // picture. With n = 37 and pictures kept for 0 and 10, firstKey is 30 and k is 10: frames 11 to
  // 30 are built first, keeping 20 and 30, then 31 to 37 are replayed. Frame 0 has its picture
  // from the scan, so the search always ends at one.
  std::int32_t k = n, firstKey = -1;
  for (; k > 0; --k) {
    if (!GifFrames[k]->IsKeyFrame) continue;
    if (firstKey < 0) firstKey = k;
    if (GifFrames[k]->KeyBitmap) break;
  }
  if (firstKey < 0) firstKey = 0;
  TRef<TDirectBitmap> base = BuildKeyFrames(k, firstKey);
  // A frame on the way that cannot be decoded: the picture cannot be made.
  if (!base) return false;
  if (firstKey == n) {
    result = base;
    nextUnder = GifFrames[n]->KeyUnderlay;
    return true;
  }
  // The replay swaps its two buffers and clears the older one, so it must not work on the kept
  // picture itself.
  TRef<TDirectBitmap> b = ClonePicture(base.Get());
  if (restoresPrevious) {
    TRef<TDirectBitmap> decoded = ReadGifFrame(n);
    if (!decoded) return false;
    result = NewScreen();
    DrawFrameAt(result.Get(), decoded.Get(), frame);
    ApplyGifFrame(frame, result.Get(), b.Get());
    return true;
  }
  TRef<TDirectBitmap> a = NewScreen();
  TRef<TDirectBitmap> under = GifFrames[firstKey]->KeyUnderlay;
  for (std::int32_t j = firstKey + 1; j <= n; ++j) {
    TRef<TDirectBitmap> decoded = ReadGifFrame(j);
    if (!decoded) return false;
    TGifFrameData& data = *GifFrames[j];
    // After a swap this buffer holds an older picture; any opaque pixel left in it would be taken
    // for part of frame j.
    for (const auto& row : a->Rows32) std::fill(row.begin(), row.end(), TFColorA{});
    DrawFrameAt(a.Get(), decoded.Get(), data);
    if (data.PrevDisposal == DisposalPrevious && data.RestoreIndex >= 0)
      CopyRect(b.Get(), base.Get(), *GifFrames[firstKey]);
    TRef<TDirectBitmap> after = UnderlayAfter(j, b.Get(), under.Get());
    ApplyGifFrame(data, a.Get(), b.Get(), under.Get());
    under = after;
    // The finished picture of frame j becomes b, the source for frame j + 1, and the old one is
    // reused as the drawing buffer.
    a.Swap(b);
  }
  result = b;
  nextUnder = under;
  return true;
}

bool TGifVideoSource::RenderGifFrame(std::int32_t n, TBitmap* target) {
  if (!target || n < 0 || n >= static_cast<std::int32_t>(GifFrames.size())) return false;
  TRef<TDirectBitmap> picture, nextUnder;
  try {
    if (!RenderFrame(n, picture, nextUnder)) return false;
  } catch (...) {
    GetLog()->Write(FileName + u": " +
                    AnsiTextToUnicode(ExceptionMessage(std::current_exception())));
    return false;
  }
  if (!CopyToTarget(picture.Get(), target)) return false;
  // Canvas, LastRendered, Underlay and UnderlayFor change together, and only after the picture was
  // delivered; a failed request leaves the state of the last good one for the next frame to build
  // on.
  Canvas = ClonePicture(picture.Get());
  LastRendered = n;
  Underlay = nextUnder;
  UnderlayFor = nextUnder ? n : -1;
  return true;
}

// Only notes the position and accepts any index; the decoding happens in the next read, and
// GifFrameAtIndex wraps or holds positions past the end.
bool TGifVideoSource::SeekFrame(std::int32_t index) {
  FrameIndex = index;
  return true;
}

bool TGifVideoSource::ReadFrameYUV(TYUVImage* image) {
  if (!image) return false;
  const std::int32_t n = GifFrameAtIndex();
  TSysBitmap* plane = image->BeginPlane(YUVPlanePacked32);
  if (!plane) return false;
  const bool ok = RenderGifFrame(n, plane);
  // EndPlane comes first in the condition so that the plane is handed back even when rendering
  // failed.
  return image->EndPlane(YUVPlanePacked32, plane) && ok;
}

bool TGifVideoSource::ReadFrameBitmap(TSysBitmap* bitmap) {
  return RenderGifFrame(GifFrameAtIndex(), bitmap);
}

void TGifVideoSource::Dispose() {
  // A stream that is not owned is only forgotten; the caller still has to release it.
  if (OwnsStream && Stream) Stream->Free();
  Stream = nullptr;
  Reader.Reset();
  Canvas.Reset();
  Underlay.Reset();
  GifFrames.clear();
  TFrameSource::Dispose();
}

TRef<TFrameSource> GifVideoSourceCreator(TStream* stream, bool ownsStream,
                                         const std::u16string& fileName, bool allowHardware,
                                         bool allowThreads) {
  // The name alone decides: a ".gif" file that proves unusable gives nil and is not offered to the
  // previous creator.
  if (!IsGifName(fileName)) {
    if (PreviousCreator)
      return PreviousCreator(stream, ownsStream, fileName, allowHardware, allowThreads);
    if (ownsStream && stream) stream->Free();
    return nullptr;
  }
  if (!stream) return nullptr;
  // From here the source is responsible for an owned stream; when the scan fails, dropping the
  // source releases it.
  auto source = MakeRef<TGifVideoSource>(stream, ownsStream, fileName);
  if (!source->Scan()) return nullptr;
  return source;
}

bool GifVideoSourceFilter(const std::u16string& fileName) {
  if (IsGifName(fileName)) return true;
  return PreviousFilter ? PreviousFilter(fileName) : true;
}

// Has to run after FFMpegVideoSource2Initialization, which keeps no previous creator and would
// push this one out of the chain.
void GifVideoSourceInitialization() {
  // Installing twice must not chain the source to itself.
  if (FrameSourceCreatorHook != GifVideoSourceCreator) {
    PreviousCreator = FrameSourceCreatorHook;
    FrameSourceCreatorHook = GifVideoSourceCreator;
  }
  if (FrameSourceFilterHook != GifVideoSourceFilter) {
    PreviousFilter = FrameSourceFilterHook;
    FrameSourceFilterHook = GifVideoSourceFilter;
  }
}

}  // namespace kyv
