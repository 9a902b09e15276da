// The EXIF fields of a JPEG file as the player shows them: the APP1 segment, the TIFF header,
// the first and the EXIF directories and every value they point at.
#include "fuzz/FuzzTarget.h"
#include "image/metadata/JpegExif.h"

void kyv::fuzz::ReadInput(const std::uint8_t* data, std::size_t size) {
  using namespace kyv;
  fuzz::Read([&] {
    auto stream = fuzz::StreamOf(data, size);
    TExif exif;
    exif.ReadFromStream(stream.Get());
  });
}
