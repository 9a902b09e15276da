// Paths from shows and settings: path macros expanded (only at the start, and everywhere),
// environment strings expanded, and the whole expansion to a path relative to the program.
#include "core/os/kvFileUtils.h"
#include "core/os/qxFileUtils.h"
#include "fuzz/FuzzTarget.h"

void kyv::fuzz::ReadInput(const std::uint8_t* data, std::size_t size) {
  using namespace kyv;
  const std::u16string text = fuzz::UnitsOf(data, size);
  fuzz::Read([&] {
    for (bool startOnly : {true, false}) {
      std::u16string copy = text;
      ExpandPathMacros(copy, startOnly);
    }
    (void)ExpandEnvStrings(text);
    (void)ExpandPath(text);
    (void)ExpandRelativePath(u"C:\\shows\\one", text, u'\\');
  });
}
