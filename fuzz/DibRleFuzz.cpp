// Run-length pixel data of device-independent bitmaps decoded into a bitmap's rows. The first
// three bytes choose the bitmap (width, height, RLE8 or RLE4 by the low bit of the third); the
// rest is the encoded data.
#include "fuzz/FuzzTarget.h"
#include "image/bitmaps/FastDIB.h"

void kyv::fuzz::ReadInput(const std::uint8_t* data, std::size_t size) {
  using namespace kyv;
  if (size < 3) return;
  const std::int32_t width = 1 + data[0], height = 1 + data[1];
  const bool nibbles = data[2] & 1;
  fuzz::Read([&] {
    auto dib = MakeRef<TFastDIB>();
    dib->UseDIBSection = false;
    dib->SetSize(width, (data[2] & 2) ? -height : height, nibbles ? 4 : 8);
    if (nibbles)
      dib->DecodeRLE4(data + 3, size - 3);
    else
      dib->DecodeRLE8(data + 3, size - 3);
  });
}
