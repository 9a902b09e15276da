// The system's resource packages: the trailer and the INI-tree directory, then icon groups and
// their icon images read from the records the directory points at.
#include "fuzz/FuzzIcons.h"

void kyv::fuzz::ReadInput(const std::uint8_t* data, std::size_t size) {
  using namespace kyv;
  fuzz::Read(
      [&] {
        auto source = MakeRef<TQxResSource>();
        if (!source->Open(fuzz::StreamOf(data, size).Get(), false)) return;
        fuzz::ReadIconGroups(source.Get());
      },
      fuzz::DecoderAssertions);
}
