// The icon provider the system installs at start-up: shell icon locations (a file, a comma and
// an icon index, as the Windows shell writes them) and icons from ".ico"/".cur" files, PE
// files and resource packages, with the shell's own extraction as the last resort. Where the
// Windows shell is missing, its stock icons and extraction give no image.
#pragma once

#include <cstdint>
#include <string>

#include "core/base/TRef.h"
#include "image/icons/qxIconUtils.h"
#include "image/icons/winResUtils.h"

namespace kyv {

class TWinIconUtils : public TIconUtils {
 public:
  // The stock icons of "%SystemRoot%\system32\imageres.dll"; closed when it cannot be opened.
  TRef<TWinResSource> SystemIcons;

  TWinIconUtils();

  std::u16string GetDialogIconLocation(TDlgIconType kind) override;
  std::u16string GetFileIconLocation(const std::u16string& path) override;
  bool GetFolderIconLocation(const std::u16string& path, std::u16string& location) override;
  bool GetFolderIconAndName(const std::u16string& path, std::u16string& location,
                            std::u16string& name) override;
  std::u16string GetFileTypeIconLocation(const std::u16string& extension) override;
  // "path,index": a negative index -n names the icon group with the id n, an index n ≥ 0 the
  // n-th group of the file; an empty path means the stock icons.
  TRef<TImage> LoadIcon(const std::u16string& location, std::int32_t width,
                        std::int32_t height) override;

 protected:
  void Dispose() override;
};

// Unit start-up: installs a TWinIconUtils as the icon provider (StartImageUnits runs it).
void winIconUtilsInitialization();

// ".exe" or ".scr" (any letter case).
bool IsExeExt(const std::u16string& ext);
// ".ico" or ".cur".
bool IsIcoExt(const std::u16string& ext);
// ".exe", ".scr", ".ico" or ".cur".
bool IsIconFileExt(const std::u16string& ext);
// The stock icon of a drive or network root.
std::u16string DriveIconLocation(const std::u16string& root);
// A folder's icon (from its desktop.ini, else the stock folder icon) and, when asked, its
// display name.
void FolderIconLocationOf(const std::u16string& path, bool wantName, std::u16string& location,
                          std::u16string& name);

}  // namespace kyv
