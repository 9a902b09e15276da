// Compressed streams: zlib-wrapped data read through to its end, rewound and read again; raw
// deflate data through the stream of unknown size and through the one-pass inflater the
// prepared-image container uses.
#include <vector>

#include "core/streams/kvZLib.h"
#include "core/streams/kvZlibUnpack.h"
#include "fuzz/FuzzTarget.h"

namespace {

void ReadToEnd(kyv::TStream* stream) {
  std::vector<std::uint8_t> buffer(65536);
  while (stream->Read(buffer.data(), static_cast<std::int32_t>(buffer.size()), 0,
                      static_cast<std::int32_t>(buffer.size())) > 0) {
  }
}

}  // namespace

void kyv::fuzz::ReadInput(const std::uint8_t* data, std::size_t size) {
  using namespace kyv;
  fuzz::Read([&] {
    auto source = fuzz::StreamOf(data, size);
    auto zlib = MakeRef<TZDecompressionStream>(source.Get());
    ReadToEnd(zlib.Get());
    zlib->SetPosition(0);
    std::uint8_t first[100];
    zlib->Read(first, sizeof first, 0, sizeof first);
  });
  fuzz::Read([&] {
    auto source = fuzz::StreamOf(data, size);
    ReadToEnd(MakeRef<kvZLib::TInflateStream>(source.Get(), -1).Get());
  });
  fuzz::Read([&] {
    auto source = fuzz::StreamOf(data, size);
    auto inflated = MakeRef<TMemoryStream>();
    MakeRef<TInflator>()->Inflate(source.Get(), inflated.Get());
  });
}
