// The JPEG segment scanner of the metadata readers: every segment of the header, the blocks of
// the application segments, and the IPTC blocks among them read as IPTC data.
#include "fuzz/FuzzTarget.h"
#include "image/metadata/ZavkExifIPTC.h"
#include "image/metadata/ZavkExifJpegUtils.h"

void kyv::fuzz::ReadInput(const std::uint8_t* data, std::size_t size) {
  using namespace kyv;
  fuzz::Read([&] {
    auto stream = fuzz::StreamOf(data, size);
    TJPEGMarkers all;
    all.set();
    auto parser = JPEGHeader(stream.Get(), all, false);
    while (parser->MoveNext()) {
      auto segment = parser->GetCurrent();
      fuzz::Read([&] {
        auto blocks = segment->GetEnumerator();
        while (blocks->MoveNext()) {
          auto block = blocks->GetCurrent();
          if (!block->IsIPTCBlock()) continue;
          fuzz::Read([&] { MakeRef<TIPTCData>()->LoadFromStream(block->GetData()); });
        }
      });
    }
  });
}
