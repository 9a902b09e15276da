// Every frame of a GIF file through the frame reader, as the atlas walks it: the first image,
// then the frames that follow, each read or passed over (bit n mod 8 of the input's last byte
// chooses for frame n), until the frames read hold more pixels than an atlas may.
#include "fuzz/FuzzTarget.h"
#include "image/bitmaps/qxBitmap.h"
#include "image/codecs/qxReadGIF.h"
#include "image/store/SysGifLoader.h"

void kyv::fuzz::ReadInput(const std::uint8_t* data, std::size_t size) {
  using namespace kyv;
  const std::uint8_t skips = size ? data[size - 1] : 0;
  fuzz::Read(
      [&] {
        auto stream = fuzz::StreamOf(data, size);
        auto reader = MakeRef<TGifReader>();
        if (!reader->CheckFormat(stream.Get())) return;
        TRef<TDirectBitmap> bitmap;
        reader->ReadImage(stream.Get(), bitmap);
        if (!bitmap) return;
        std::int64_t pixels = std::int64_t{bitmap->Width} * bitmap->Height;
        for (std::uint32_t frame = 1; pixels <= MaxGifAtlasPixels; ++frame) {
          if ((skips >> (frame % 8)) & 1) {
            if (!reader->SkipFrame(stream.Get())) break;
          } else {
            if (!reader->ReadFrame(stream.Get(), bitmap)) break;
            pixels += std::int64_t{bitmap->Width} * bitmap->Height;
          }
        }
      },
      fuzz::DecoderAssertions);
}
