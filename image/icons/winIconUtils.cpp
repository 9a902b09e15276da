/*
 * Decides which icon a drive, folder, file or dialog gets, and turns such a location into an
 * image. The location methods only build text: stock icons of imageres.dll, a folder's desktop.ini
 * choice, or the registry's answer for an extension. LoadIcon is the other half: it splits the
 * text, picks an icon file or a resource source by the path, and takes the best fitting size. The
 * stock source opened in the constructor is shared by the LoadIcon calls with an empty path until
 * Dispose drops it.
 */
#include "image/icons/winIconUtils.h"

#include "core/base/kvExceptions.h"
#include "core/documents/qxIni.h"
#include "core/os/kvFileUtils.h"
#include "core/os/qxFileUtils.h"
#include "core/streams/qxStream.h"
#include "core/text/qxCaseFolding.h"
#include "image/icons/qxIcoFile.h"
#include "image/icons/winFileUtils.h"
#include "image/store/qxImage.h"
#include "platform/os/WinFile.h"
#include "platform/os/WinModule.h"
#include "platform/os/WinPEImage.h"

namespace kyv {

namespace {

constexpr char16_t ImageRes[] = u"%SystemRoot%\\system32\\imageres.dll";
constexpr win::UINT DriveUnknown = 0;
constexpr win::UINT DriveNoRootDir = 1;
constexpr win::UINT DriveRemovable = 2;
constexpr win::UINT DriveFixed = 3;
constexpr win::UINT DriveRemote = 4;
constexpr win::UINT DriveCdRom = 5;
constexpr win::UINT DriveRamDisk = 6;

// The result for -36 is "%SystemRoot%\system32\imageres.dll,-36"; the minus sign makes LoadIcon
// take 36 as a group id and not as a position.
std::u16string StockIcon(std::int32_t index) {
  return std::u16string(ImageRes) + u"," + IntToText(index);
}

// The 64-bit parameter lets LoadIcon negate even the lowest 32-bit index, -2147483648, without
// overflow.
std::u16string DecimalText(std::int64_t value) {
  const std::string digits = std::to_string(value);
  return {digits.begin(), digits.end()};
}

bool ExtIsOneOf(const std::u16string& ext, std::initializer_list<const char16_t*> list) {
  for (const char16_t* candidate : list)
    if (SameTextFolded(ext, candidate)) return true;
  return false;
}

}  // namespace

void winIconUtilsInitialization() {
  // The Windows provider replaces the default one.
  SetIconUtils(MakeRef<TWinIconUtils>());
}

bool IsExeExt(const std::u16string& ext) {
  return ExtIsOneOf(ext, {u".exe", u".scr"});
}

bool IsIcoExt(const std::u16string& ext) {
  return ExtIsOneOf(ext, {u".ico", u".cur"});
}

bool IsIconFileExt(const std::u16string& ext) {
  return IsExeExt(ext) || IsIcoExt(ext);
}

std::u16string DriveIconLocation(const std::u16string& root) {
  // Tested before GetDriveTypeW: a drive root such as "C:\" has 3 characters, while the shortest
  // share root, "\\a\b", already has 5.
  if (PathRootLength(root) >= 5) return StockIcon(-143);
  switch (win::GetDriveTypeW(root.c_str())) {
    case DriveUnknown:
    case DriveNoRootDir:
      return StockIcon(-75);
    case DriveRemovable:
      return StockIcon(-35);
    case DriveFixed:
      // Both letters are folded, so "c:\" still matches a Windows folder on "C:".
      if (!root.empty() && FoldCodePoint(root[0]) == FoldCodePoint(GetSystemDriveLetter()))
        return StockIcon(-36);
      return StockIcon(-32);
    case DriveRemote:
      return StockIcon(-33);
    case DriveCdRom:
      return StockIcon(-30);
    case DriveRamDisk:
      return StockIcon(-34);
    default:
      return StockIcon(-32);
  }
}

// The location is set on every path, with the stock folder icon as the fallback. The name stays
// empty for roots, for folders without a usable desktop.ini, and when it is not wanted.
void FolderIconLocationOf(const std::u16string& path, bool wantName, std::u16string& location,
                          std::u16string& name) {
  name.clear();
  if (IsRootOnlyPath(path)) {
    location = DriveIconLocation(path);
    return;
  }
  TRef<TIniFile> ini = FolderDesktopIni(path);
  if (!ini) {
    location = StockIcon(-4);
    return;
  }
  if (wantName) name = DesktopIniLocalizedName(ini.Get());
  location = DesktopIniIconLocation(ini.Get());
  if (location.empty()) location = StockIcon(-4);
}

// ---- TWinIconUtils ----

TWinIconUtils::TWinIconUtils() : SystemIcons(MakeRef<TWinResSource>()) {
  const std::u16string path = ExpandPath(ImageRes);
  // The source takes ownership of the module. If the file cannot be loaded the handle is null and
  // the source simply stays closed, so LoadIcon must cope with a source that has no names.
  SystemIcons->Open(
      path,
      win::LoadLibraryExW(path.c_str(), nullptr,
                          win::LOAD_LIBRARY_AS_DATAFILE | win::LOAD_LIBRARY_AS_IMAGE_RESOURCE),
      true);
}

// Drops only this object's reference; the module is closed when the last holder of the source lets
// go.
void TWinIconUtils::Dispose() {
  SystemIcons.Reset();
  TIconUtils::Dispose();
}

std::u16string TWinIconUtils::GetDialogIconLocation(TDlgIconType kind) {
  switch (kind) {
    case TDlgIconType::None:
      return {};
    case TDlgIconType::Error:
      return StockIcon(-98);
    case TDlgIconType::Warning:
      return StockIcon(-84);
    case TDlgIconType::Question:
      return StockIcon(-99);
    case TDlgIconType::Information:
      return StockIcon(-81);
    case TDlgIconType::File:
      return StockIcon(-2);
    case TDlgIconType::Folder:
      return StockIcon(-4);
  }
  KYV_ASSERT_FAIL("Unknown TDlgIconType");
  return {};
}

// Programs get a fixed stock icon without a registry lookup; a type without a registered icon gets
// the stock file icon.
std::u16string TWinIconUtils::GetFileTypeIconLocation(const std::u16string& extension) {
  if (IsExeExt(extension)) return StockIcon(-15);
  std::u16string location = GetExtIconLocation(extension);
  return location.empty() ? StockIcon(-2) : location;
}

// The order matters: a root is also a folder and must be caught first, and a folder named "x.ico"
// must not pass for an icon file. An existing program or icon file is its own location; other
// files, and paths that do not exist, are judged by extension alone.
std::u16string TWinIconUtils::GetFileIconLocation(const std::u16string& path) {
  if (IsRootOnlyPath(path)) return DriveIconLocation(path);
  std::u16string location;
  if (FolderExists(path) && GetFolderIconLocation(path, location)) return location;
  const std::u16string ext = FileExtPart(path);
  if (IsIconFileExt(ext) && RegularFileExists(path)) return path;
  return GetFileTypeIconLocation(ext);
}

bool TWinIconUtils::GetFolderIconLocation(const std::u16string& path, std::u16string& location) {
  std::u16string name;
  FolderIconLocationOf(path, false, location, name);
  return true;
}

bool TWinIconUtils::GetFolderIconAndName(const std::u16string& path, std::u16string& location,
                                         std::u16string& name) {
  FolderIconLocationOf(path, true, location, name);
  return true;
}

// Tries one route chosen by the path and then, whenever that gave no image, the shell. A missing
// file, a source that does not open and a group that does not load all reach that last step
// instead of ending the call early.
TRef<TImage> TWinIconUtils::LoadIcon(const std::u16string& location, std::int32_t width,
                                     std::int32_t height) {
  if (location.empty()) return nullptr;
  std::u16string path;
  std::int32_t index = 0;
  SplitIconLocation(location, path, index);

  TRef<TImage> image;
  TRef<TResSource> source;
  if (path.empty()) {
    // Copying the reference keeps SystemIcons alive when the group below releases its own.
    source = SystemIcons;
  } else if (IsIcoExt(FileExtPart(path))) {
    if (TRef<TStream> stream = ReadFile(path)) {
      // Detach hands the stream's reference to the icon file, which owns it from here; source
      // stays nil, so the group step is skipped.
      auto ico = MakeRef<TIcoFile>(stream.Detach(), true, path);
      image = ico->GetBestImage(width, height, true);
    }
  } else {
    source = OpenResSource(path);
  }
  // An index of -143 gives the name "143", which ResNameId later turns back into the id 143; an
  // index of 2 gives the name of the third group. The name must be fetched before Detach, which
  // leaves source empty.
  if (source) {
    // -n names the group with the id n.
    const std::u16string name = index < 0 ? DecimalText(-static_cast<std::int64_t>(index))
                                          : source->GetName(ResTypeIconGroup, index);
    auto group = MakeRef<TResIconGroup>(source.Detach(), true);
    if (group->Load(name)) image = group->GetBestImage(width, height);
  }
  if (!image) image = LoadShellIcon(location, width, height);
  return image;
}

}  // namespace kyv
