// One video file through the frame-source chain, as a slide's clip opens it (the build names
// the file the input stands for: its extension picks the GIF source or the video source), then
// frames asked for in the extractor's manner (forward, a jump back, past the end) and read into
// a 24-bit bitmap and into a video image in main memory.
#include <cstdint>
#include <vector>

#include "fuzz/FuzzTarget.h"
#include "image/bitmaps/SysBitmap.h"
#include "image/bitmaps/qxPixelFormat.h"
#include "image/store/qxVideoSource.h"
#include "media/ffmpeg/FFMpegVideoSource2.h"
#include "media/ffmpeg/GifVideoSource.h"
#include "media/ffmpeg/kvFFLoad.h"

#ifndef KYV_FUZZ_FILE_NAME
#error "the build names the file the input stands for"
#endif

namespace {

using namespace kyv;

// Frames larger than this are opened but not read: a clip's frame image is made by the GPU.
constexpr std::int64_t MaxFramePixels = 4096 * 2304;

struct TPlane {
  std::vector<std::uint8_t> Bytes;
  TRef<TSysBitmap> Bitmap;
  TPlane(int w, int h, TPixelFormat* format) {
    const int bpp = format->BytesPerPixel;
    Bytes.assign(static_cast<std::size_t>(w) * h * bpp, 0);
    TScanLines lines;
    for (int y = 0; y < h; ++y)
      lines.push_back(Bytes.data() + static_cast<std::size_t>(y) * w * bpp);
    Bitmap = MakeRef<TSysBitmap>(TPoint{w, h}, format, lines, w * bpp);
  }
};

class TMemoryImage : public TYUVImage {
 public:
  TPlane Y, U, V, Packed;
  TMemoryImage(int w, int h, bool rgba)
      : TYUVImage(w, h),
        Y(w, h, PixelFormatY8),
        U(std::max(1, w / 2), std::max(1, h / 2), PixelFormatY8),
        V(std::max(1, w / 2), std::max(1, h / 2), PixelFormatY8),
        Packed(w, h, PixelFormatA8R8G8B8) {
    Packed32 = rgba;
  }
  TSysBitmap* BeginPlane(std::int32_t kind) override {
    TPlane* planes[] = {&Y, &U, &V, nullptr, &Packed};
    return kind >= 0 && kind < 5 && planes[kind] ? planes[kind]->Bitmap.Get() : nullptr;
  }
  bool EndPlane(std::int32_t, TSysBitmap*) override { return true; }
  void EndFrame() override {}
};

}  // namespace

void kyv::fuzz::ReadInput(const std::uint8_t* data, std::size_t size) {
  using namespace kyv;
  static const bool ready = [] {
    InitFFMpeg();
    FFMpegVideoSource2Initialization();
    GifVideoSourceInitialization();
    return true;
  }();
  (void)ready;
  fuzz::Read([&] {
    auto stream = fuzz::StreamOf(data, size);
    TRef<TFrameSource> source =
        CreateFrameSource(stream.Detach(), true, KYV_FUZZ_FILE_NAME, false, false);
    if (!source) {
      if (fuzz::Verbose()) std::fprintf(stderr, "no source takes it\n");
      return;
    }
    const TVideoParams p = source->Params;
    if (fuzz::Verbose())
      std::fprintf(stderr, "%d x %d, %g fps, %d frames\n", p.Width, p.Height, p.FrameRate,
                   p.FrameCount);
    const bool readable =
        p.Width > 0 && p.Height > 0 && std::int64_t{p.Width} * p.Height <= MaxFramePixels;
    TRef<TMemoryImage> image;
    TRef<TSysBitmap> bitmap;
    if (readable) {
      image = MakeRef<TMemoryImage>(p.Width, p.Height, p.Flag != 0);
      bitmap = CreateSysBitmap(p.Width, p.Height, PixelFormatR8G8B8);
    }
    const std::int32_t last = std::max(0, p.FrameCount - 1);
    // A clip may claim up to 2^31 - 1 frames: the index past its end stays in range.
    const std::int32_t pastLast = last > INT32_MAX - 5 ? INT32_MAX : last + 5;
    for (std::int32_t index : {0, 1, 2, 5, 3, last, pastLast, 1000, 0}) {
      if (!source->SeekFrame(index) || !readable) continue;
      source->ReadFrameYUV(image.Get());
      source->ReadFrameBitmap(bitmap.Get());
    }
  });
}
