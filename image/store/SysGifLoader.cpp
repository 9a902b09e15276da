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

constexpr std::int64_t MaxPictureSize = std::int64_t{1} << 28;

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

// Reads the remaining frames after the first and composes every frame into its own cell, each
// cell showing its frame over what the previous frame's disposal left.
TAtlas BuildAtlas(TGifReader& reader, TStream* stream, TRef<TDirectBitmap> first,
                  std::int32_t width, std::int32_t height) {
  TAtlas atlas;
  std::vector<TRef<TImgStore>> frames;
  TRef<TDirectBitmap> bitmap = std::move(first);
  // The frames wait at their own sizes until they are composed, so their pixels count against
  // the limit too: frames far larger than the screen must not pile up.
  std::int64_t keptPixels = 0;
  do {
    const std::int32_t delay = GifFrameDelay(reader);
    atlas.TotalTime += delay;
    if (!atlas.Delays.empty()) atlas.Delays += ',';
    atlas.Delays += std::to_string(delay);
    keptPixels += std::int64_t{bitmap->Width} * bitmap->Height;
    frames.push_back(MakeRef<TImgStore>(reader, std::move(bitmap)));
    bitmap.Reset();
    try {
      if (!reader.ReadFrame(stream, bitmap)) bitmap.Reset();
    } catch (const std::exception&) {
      bitmap.Reset();
    }
    if (bitmap && keptPixels + std::int64_t{bitmap->Width} * bitmap->Height > MaxGifAtlasPixels)
      bitmap.Reset();
  } while (std::int64_t{width} * height * static_cast<std::int64_t>(frames.size() + 1) <=
               MaxGifAtlasPixels &&
           bitmap);
  bitmap.Reset();

  const auto n = static_cast<std::int32_t>(frames.size());
  atlas.FrameCount = n;
  atlas.Bitmap = MakeRef<TDirectBitmap>(width * n, height, PixelFormatA8R8G8B8);
  TDirectBitmap& out = *atlas.Bitmap;

  TCellRect previousRect;
  std::int32_t previousDisposal = 0;
  std::int32_t lastKept = -1;
  std::int32_t restore = -1;
  for (std::int32_t i = 0; i < n; ++i) {
    TImgStore& frame = *frames[static_cast<std::size_t>(i)];
    const std::int32_t cellX = width * i;
    // Kept inside the frame's own cell: parts outside the logical screen are not shown.
    const TCellRect r = FrameCellRect(frame);
    const TRect target{cellX + r.Left, r.Top, cellX + std::min(r.Right, width),
                       std::min(r.Bottom, height)};
    if (frame.Bitmap && target.right > target.left && target.bottom > target.top)
      out.CopyRect(target, frame.Bitmap.Get(), TPoint{0, 0});

    if (i > 0) {
      for (std::int32_t y = 0; y < height; ++y) {
        TFColorA* row = out.Rows32[static_cast<std::size_t>(y)].data();
        TFColorA* cell = row + cellX;
        const TFColorA* previous = cell - width;
        switch (previousDisposal) {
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
            if (restore >= 0) FillTransparent(cell, row + width * restore, 0, width);
            break;
          default:
            break;
        }
      }
    }

    previousRect = r;
    previousDisposal = frame.Disposal();
    if (previousDisposal == 1) lastKept = i;
    if (previousDisposal == 3) restore = lastKept;
    frame.Bitmap.Reset();
  }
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
  auto reader = MakeRef<TGifReader>();
  if (!reader->CheckFormat(stream)) return nullptr;

  // The reader starts at the stream's beginning, so a file further into the stream is read
  // through a window that begins with it.
  TRef<TStream> view(stream);
  const std::int64_t start = stream->GetPosition();
  const std::int64_t size = stream->GetSize();
  if (start > 0 && size >= start)
    view = MakeRef<TPartialStream>(stream, start, size - start, false);

  TRef<TDirectBitmap> bitmap;
  try {
    reader->ReadImage(view.Get(), bitmap);
  } catch (const std::exception&) {
    bitmap.Reset();
  }
  if (!bitmap) return nullptr;
  const std::int32_t width = reader->Header.ScreenWidth();
  const std::int32_t height = reader->Header.ScreenHeight();

  TAtlas built;
  // An atlas needs a logical screen of 1 to 2^28 pixels; otherwise the first frame stands alone.
  if (atlas && reader->Animated && width > 0 && height > 0 &&
      std::int64_t{width} * height <= MaxPictureSize) {
    built = BuildAtlas(*reader, view.Get(), std::move(bitmap), width, height);
    bitmap = std::move(built.Bitmap);
  }

  auto store = MakeRef<TWrapperBitmapStore>(fileName, bitmap.Get(), true, factory);
  bitmap.Detach();
  if (owns) stream->Free();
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
