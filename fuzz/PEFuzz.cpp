// Windows executables opened as data files: the PE headers and sections, the resource
// directory, icon groups with their icon images, and string tables.
#include "fuzz/FuzzIcons.h"
#include "image/icons/winResUtils.h"
#include "platform/os/WinPEImage.h"

void kyv::fuzz::ReadInput(const std::uint8_t* data, std::size_t size) {
  using namespace kyv;
  win::HMODULE module = win::LoadDataFileFromBytes(std::vector<std::uint8_t>(data, data + size));
  if (!module) return;
  for (win::UINT id : {0u, 1u, 16u, 17u, 65535u}) {
    char16_t text[64];
    win::LoadStringW(module, id, text, 64);
    const char16_t* inside = nullptr;
    win::LoadStringW(module, id, reinterpret_cast<win::LPWSTR>(&inside), 0);
  }
  auto source = MakeRef<TWinResSource>();
  source->Open(u"fuzz.exe", module, true);
  fuzz::Read([&] { fuzz::ReadIconGroups(source.Get()); });
}
