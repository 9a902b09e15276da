#include "media/ffmpeg/FFMpegImageLoader.h"

#include <cstdint>
#include <new>
#include <vector>

#include "core/os/kvFileUtils.h"
#include "core/streams/qxStream.h"
#include "image/bitmaps/SysBitmap.h"
#include "image/bitmaps/qxPixelFormat.h"
#include "image/store/SysImage.h"
#include "media/ffmpeg/FFMpegDll2.h"
#include "media/ffmpeg/FFMpegUtils2.h"
#include "media/ffmpeg/kvFFLoad.h"

namespace kyv {

namespace {

// The same bound as the PNG loader's: a frame is held whole, twice while it is converted.
constexpr std::int64_t MaxPictureSize = std::int64_t{1} << 28;

// A bitmap of the presented frame's size in the format its pixels call for; false (and no
// bitmap) when the frame has no usable size or the bitmap cannot be made.
bool MakeFrameBitmap(const TFFMpegVideo& video, TRef<TSysBitmap>& bitmap) {
  const std::int32_t width = video.FrameWidth;
  const std::int32_t height = video.FrameHeight;
  if (width <= 0 || height <= 0 || std::int64_t{width} * height > MaxPictureSize) {
    bitmap.Reset();
    return false;
  }
  if (bitmap && (bitmap->Width != width || bitmap->Height != height)) bitmap.Reset();
  if (!bitmap) {
    TPixelFormat* format =
        HasAlphaPixelFormat(video.FrameFormat) ? PixelFormatA8R8G8B8 : PixelFormatR8G8B8;
    try {
      bitmap = CreateSysBitmap(width, height, format);
    } catch (const std::bad_alloc&) {
      bitmap.Reset();
    }
  }
  return bitmap.Get() != nullptr;
}

}  // namespace

TRef<TBitmapStore> FFMpegImageLoad(TStream* stream, const std::u16string& fileName, bool owns,
                                   const TLevelHookFactory& factory) {
  TLoaderStream input(stream, owns);
  if (!InitFFMpeg()) return input.Decline();
  TRef<TSysBitmap> bitmap;
  {
    auto video = MakeRef<TFFMpegVideo>();
    video->HWRequested = false;
    if (video->Open(stream, FileExtPart(fileName))) {
      if (video->DecodeFrame(0) && MakeFrameBitmap(*video, bitmap) &&
          !video->ConvertToBitmap(bitmap.Get()))
        bitmap.Reset();
      video->Close();
    }
  }
  if (!bitmap) return input.Decline();
  return MakeRef<TWrapperBitmapStore>(fileName, bitmap.Detach(), true, factory);
}

void RegisterFFMpegImageExtensions(std::span<const std::u16string> extensions) {
  const std::vector<std::u16string> copy(extensions.begin(), extensions.end());
  RegisterImageLoader(FFMpegImageLoad, copy);
}

}  // namespace kyv
