// Resources of PE files (".exe", ".dll") as a resource source, the creator that opens such
// files for OpenResSource, and the shell's own icon extraction as the last resort.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/base/TRef.h"
#include "image/icons/qxResUtils.h"
#include "platform/os/WinResource.h"
#include "platform/os/WinTypes.h"

namespace kyv {

class TImage;

class TResList2 : public TResList {
 public:
  // The enumeration stops once this many names are listed.
  std::int32_t MaxCount = 0;
  using TResList::TResList;
};

class TWinResSource : public TResSource {
 public:
  win::HMODULE Module = nullptr;
  // The module is freed at close.
  bool OwnsModule = false;

  // Closes, then takes the module (the path is kept only with a module); true with a module.
  bool Open(const std::u16string& path, win::HMODULE module, bool ownsModule);
  void Close();

  // The names of the type in the file's order, at most maxCount of them; nil without a
  // module, for maxCount ≤ 0, for a type with no PE type, and when there are none.
  TRef<TResList> GetNames(const TResType& type, std::int32_t maxCount) override;
  void GetData(const TResType& type, const std::u16string& name,
               std::vector<std::uint8_t>& bytes) override;

 protected:
  void Dispose() override;
};

// The PE type of a resource type: RT_GROUP_ICON, RT_ICON, or the number (1 to 65535) that
// names another type; false when there is none.
bool ResTypeId(const TResType& type, win::LPCWSTR& id);
// A decimal number from 0 to 65535 is an integer id; any other name stays a string (which
// must then outlive the use of the answer).
win::LPCWSTR ResNameId(const std::u16string& name);
// A copy of the resource's bytes; empty when it is missing.
std::vector<std::uint8_t> ReadPEResource(win::HMODULE module, const std::u16string& name,
                                         win::LPCWSTR type);
// The file (path macros expanded) opened as data.
win::HMODULE LoadLibraryAsData(const std::u16string& path);
// The creator installed at the head of ResSourceCreator: ".exe" and ".dll" files that open as
// data, else whatever the creator before it answers.
TRef<TResSource> CreatePEResSource(const std::u16string& path);
// Unit start-up: installs CreatePEResSource in front of the creator installed before it
// (StartImageUnits runs it).
void winResUtilsInitialization();

// The icon as the shell would draw it: nil where the shell cannot extract it.
TRef<TImage> LoadShellIcon(const std::u16string& location, std::int32_t width, std::int32_t height);
TRef<TImage> ExtractShellIconImage(const std::u16string& file, std::int32_t index,
                                   std::int32_t width, std::int32_t height);

}  // namespace kyv
