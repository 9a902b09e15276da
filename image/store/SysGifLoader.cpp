#include "image/store/SysGifLoader.h"

#include <algorithm>
#include <string>
#include <vector>

#include "core/streams/qxStream.h"
#include "core/streams/qxStreamUtils.h"
#include "image/bitmaps/qxPixelFormat.h"
#include "image/codecs/qxReadGIF.h"
#include "image/store/qxImageTags.h"

namespace kyv {

namespace {

constexpr std::int64_t MaxGifPictureSize = std::int64_t{1} << 28;

struct TCellRect {
  std::int32_t Left = 0, Top = 0, Right = 0, Bottom = 0;
  bool Empty() const { return Right <= Left || Bottom <= Top; }
};

TCellRect FrameCellRect(const TImgStore& frame) {
  return {frame.FrameRect[0], frame.FrameRect[1], frame.FrameRect[0] + frame.FrameRect[2],
          frame.FrameRect[1] + frame.FrameRect[3]};
}

// Fills the transparent pixels of columns [from, to) of a cell row from another cell's row.
void FillTransparent(TFColorA* cell, const TFColorA* from, std::int32_t first, std::int32_t end) {
  for (std::int32_t x = first; x < end; ++x)
    if (cell[x].A == 0) cell[x] = from[x];
}

struct TAtlas {
  TRef<TDirectBitmap> Bitmap;
  std::int32_t FrameCount = 0;
  std::int32_t TotalTime = 0;
  std::string Delays;
};

// The number of frames the atlas will hold, found by passing over the rest of the file without
// decoding, under the limits the build applies. Only the atlas's first width: a frame that then
// fails to decode ends the animation earlier, and the build trims or widens the atlas.
std::int32_t PlannedFrameCount(TStream* stream, std::int32_t width, std::int32_t height,
                               std::int64_t firstPixels) {
  const std::int64_t position = stream->GetPosition();
  std::int32_t count = 1;
  std::int64_t keptPixels = firstPixels;
  try {
    auto counter = MakeRef<TGifReader>();
    while (std::int64_t{width} * height * (count + 1) <= MaxGifAtlasPixels &&
           counter->SkipFrame(stream)) {
      const std::int64_t pixels =
          std::int64_t{counter->Descriptor.Width()} * counter->Descriptor.Height();
      if (keptPixels + pixels > MaxGifAtlasPixels) break;
      keptPixels += pixels;
      ++count;
    }
  } catch (const std::exception&) {
    // a damaged frame: the count so far is the plan
  }
  stream->SetPosition(position);
  return count;
}

// A copy of the first cells of an atlas in a new atlas of the given number of cells.
TRef<TDirectBitmap> ResizedAtlas(TDirectBitmap* atlas, std::int32_t width, std::int32_t height,
                                 std::int32_t cells, std::int32_t newCells) {
  auto resized = MakeRef<TDirectBitmap>(width * newCells, height, PixelFormatA8R8G8B8);
  resized->CopyRect(TRect{0, 0, width * std::min(cells, newCells), height}, atlas, TPoint{0, 0});
  return resized;
}

// What the frames composed so far leave for the next one.
struct TComposeState {
  TCellRect PreviousRect;
  std::int32_t PreviousDisposal = 0;
  std::int32_t LastKept = -1;
  std::int32_t Restore = -1;
};

// Composes frame i into cell i: the frame over what the previous frame's disposal left.
void ComposeCell(TDirectBitmap& out, TImgStore& frame, std::int32_t i, std::int32_t width,
                 std::int32_t height, TComposeState& state) {
  const std::int32_t cellX = width * i;
  // Kept inside the frame's own cell: parts outside the logical screen are not shown.
  const TCellRect r = FrameCellRect(frame);
  const TRect target{cellX + r.Left, r.Top, cellX + std::min(r.Right, width),
                     std::min(r.Bottom, height)};
  if (frame.Bitmap && target.right > target.left && target.bottom > target.top)
    out.CopyRect(target, frame.Bitmap.Get(), TPoint{0, 0});

  if (i > 0) {
    const TCellRect& previousRect = state.PreviousRect;
    for (std::int32_t y = 0; y < height; ++y) {
      TFColorA* row = out.Rows32[static_cast<std::size_t>(y)].data();
      TFColorA* cell = row + cellX;
      const TFColorA* previous = cell - width;
      switch (state.PreviousDisposal) {
        case 0:
        case 1:
          FillTransparent(cell, previous, 0, width);
          break;
        case 2:
          if (previousRect.Empty() || y < previousRect.Top || y >= previousRect.Bottom) {
            FillTransparent(cell, previous, 0, width);
          } else {
            FillTransparent(cell, previous, 0, std::min(width, previousRect.Left));
            FillTransparent(cell, previous, std::max(previousRect.Right, 0), width);
          }
          break;
        case 3:
          if (state.Restore >= 0) FillTransparent(cell, row + width * state.Restore, 0, width);
          break;
        default:
          break;
      }
    }
  }

  state.PreviousRect = r;
  state.PreviousDisposal = frame.Disposal();
  if (state.PreviousDisposal == 1) state.LastKept = i;
  if (state.PreviousDisposal == 3) state.Restore = state.LastKept;
}

// Reads the remaining frames after the first and composes every frame into its own cell as it
// is read, each cell showing its frame over what the previous frame's disposal left. Only one
// frame is held beside the atlas.
TAtlas BuildAtlas(TGifReader& reader, TStream* stream, TRef<TDirectBitmap> first,
                  std::int32_t width, std::int32_t height) {
  TAtlas atlas;
  TRef<TDirectBitmap> bitmap = std::move(first);
  std::int32_t capacity =
      PlannedFrameCount(stream, width, height, std::int64_t{bitmap->Width} * bitmap->Height);
  atlas.Bitmap = MakeRef<TDirectBitmap>(width * capacity, height, PixelFormatA8R8G8B8);
  TComposeState state;
  std::int32_t n = 0;
  // Every frame read counts against the limit, as if all were waiting to be composed, so that
  // the frames taken do not depend on how the build holds them.
  std::int64_t keptPixels = 0;
  do {
    const std::int32_t delay = GifFrameDelay(reader);
    atlas.TotalTime += delay;
    if (!atlas.Delays.empty()) atlas.Delays += ',';
    atlas.Delays += std::to_string(delay);
    keptPixels += std::int64_t{bitmap->Width} * bitmap->Height;
    if (n == capacity) {
      const auto most =
          static_cast<std::int32_t>(MaxGifAtlasPixels / (std::int64_t{width} * height));
      const std::int32_t wider = std::min(most, capacity * 2);
      atlas.Bitmap = ResizedAtlas(atlas.Bitmap.Get(), width, height, n, wider);
      capacity = wider;
    }
    {
      auto frame = MakeRef<TImgStore>(reader, std::move(bitmap));
      ComposeCell(*atlas.Bitmap, *frame, n, width, height, state);
    }
    ++n;
    bitmap.Reset();
    try {
      if (!reader.ReadFrame(stream, bitmap)) bitmap.Reset();
    } catch (const std::exception&) {
      bitmap.Reset();
    }
    if (bitmap && keptPixels + std::int64_t{bitmap->Width} * bitmap->Height > MaxGifAtlasPixels)
      bitmap.Reset();
  } while (std::int64_t{width} * height * static_cast<std::int64_t>(n + 1) <= MaxGifAtlasPixels &&
           bitmap);
  bitmap.Reset();
  if (n != capacity) atlas.Bitmap = ResizedAtlas(atlas.Bitmap.Get(), width, height, n, n);
  atlas.FrameCount = n;
  return atlas;
}

}  // namespace

TImgStore::TImgStore(const TGifReader& reader, TRef<TDirectBitmap> bitmap)
    : Bitmap(std::move(bitmap)) {
  FrameRect = {reader.Descriptor.Left(), reader.Descriptor.Top(), reader.Descriptor.Width(),
               reader.Descriptor.Height()};
  DescriptorFlags = reader.Descriptor.Flags();
  const auto& control = reader.GraphicControl.Data;
  Control = {control[0], control[1], control[2], control[3]};
  TransparentIndex = static_cast<std::uint16_t>(control[4] | control[5] << 8);
}

std::int32_t GifFrameDelay(const TGifReader& reader) {
  const std::int32_t delay = reader.GraphicControl.Delay() * 10;
  return delay == 0 ? 50 : delay;
}

TRef<TBitmapStore> LoadGifImage(TStream* stream, const std::u16string& fileName, bool owns,
                                const TLevelHookFactory& factory, bool atlas) {
  TLoaderStream input(stream, owns);
  auto reader = MakeRef<TGifReader>();
  if (!reader->CheckFormat(stream)) return input.Decline();

  // The reader starts at the stream's beginning, so a file further into the stream is read
  // through a window that begins with it.
  TRef<TStream> view(stream);
  const std::int64_t start = input.Start();
  const std::int64_t size = stream->GetSize();
  if (start > 0 && size >= start)
    view = MakeRef<TPartialStream>(stream, start, size - start, false);

  TRef<TDirectBitmap> bitmap;
  try {
    reader->ReadImage(view.Get(), bitmap);
  } catch (const std::exception&) {
    bitmap.Reset();
  }
  // The reader cannot give back what it took, so the position stays where it stopped.
  if (!bitmap) return input.DeclineInPlace();
  const std::int32_t width = reader->Header.ScreenWidth();
  const std::int32_t height = reader->Header.ScreenHeight();

  TAtlas built;
  // An atlas needs a logical screen of 1 to 2^28 pixels; otherwise the first frame stands alone.
  if (atlas && reader->Animated && width > 0 && height > 0 &&
      std::int64_t{width} * height <= MaxGifPictureSize) {
    built = BuildAtlas(*reader, view.Get(), std::move(bitmap), width, height);
    bitmap = std::move(built.Bitmap);
  }

  auto store = MakeRef<TWrapperBitmapStore>(fileName, bitmap.Get(), true, factory);
  bitmap.Detach();
  if (built.FrameCount > 0) {
    auto tag = MakeRef<TTilesTag>(store.Get());
    tag->FrameCount = built.FrameCount;
    tag->Columns = built.FrameCount;
    tag->Rows = 1;
    tag->TileWidth = width;
    tag->TileHeight = height;
    tag->TotalTime = built.TotalTime;
    tag->FrameTime = built.TotalTime / built.FrameCount;
    tag->FrameTimes = TByteString(built.Delays);
    tag->LoopCount = reader->LoopCount;
  }
  return store;
}

TRef<TBitmapStore> GifImageLoader(TStream* stream, const std::u16string& fileName, bool owns,
                                  const TLevelHookFactory& factory) {
  return LoadGifImage(stream, fileName, owns, factory, false);
}

TRef<TBitmapStore> GifFirstFrameLoader(TStream* stream, const std::u16string& fileName, bool owns,
                                       const TLevelHookFactory& factory) {
  return LoadGifImage(stream, fileName, owns, factory, false);
}

TRef<TBitmapStore> GifAtlasLoader(TStream* stream, const std::u16string& fileName, bool owns,
                                  const TLevelHookFactory& factory) {
  return LoadGifImage(stream, fileName, owns, factory, true);
}

void SysGifLoaderInitialization() {
  RegisterImageLoader(GifImageLoader, {u".gif"});
  RegisterImageLoader(GifFirstFrameLoader, {u".gif_first_frame"});
  RegisterImageLoader(GifAtlasLoader, {u".gif|framesatlas"});
}

}  // namespace kyv
