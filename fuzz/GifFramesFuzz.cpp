// Every frame of a GIF file through the frame reader, as the animation and the atlas walk it:
// the first image, then the frames that follow, each read or passed over (bit n mod 8 of the
// input's last byte chooses for frame n).
#include "fuzz/FuzzTarget.h"
#include "image/bitmaps/qxBitmap.h"
#include "image/codecs/qxReadGIF.h"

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
        for (std::uint32_t frame = 1;; ++frame) {
          const bool skip = (skips >> (frame % 8)) & 1;
          if (skip ? !reader->SkipFrame(stream.Get()) : !reader->ReadFrame(stream.Get(), bitmap))
            break;
        }
      },
      fuzz::DecoderAssertions);
}
