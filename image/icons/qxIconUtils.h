// The icon provider: where the icon of a dialog kind, a file, a folder or a file type is (an
// icon location), and the image of an icon location at a wanted size. One provider is
// installed for the process; the platform-neutral default answers with icon groups of the
// system's own icon package.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>

#include "core/base/SysObj.h"
#include "core/base/TRef.h"
#include "image/icons/qxResUtils.h"

namespace kyv {

class TImage;

enum class TDlgIconType : std::uint8_t {
  None = 0,
  Error = 1,
  Warning = 2,
  Question = 3,
  Information = 4,
  File = 5,
  Folder = 6,
};

class TIconUtils : public TRefObject {
 public:
  // Empty; any value outside the enumeration is an assertion failure.
  virtual std::u16string GetDialogIconLocation(TDlgIconType kind);
  // GetFileTypeIconLocation of the path.
  virtual std::u16string GetFileIconLocation(const std::u16string& path);
  // GetFolderIconAndName with a name that is thrown away.
  virtual bool GetFolderIconLocation(const std::u16string& path, std::u16string& location);
  // Both empty, false.
  virtual bool GetFolderIconAndName(const std::u16string& path, std::u16string& location,
                                    std::u16string& name);
  // Empty.
  virtual std::u16string GetFileTypeIconLocation(const std::u16string& extension);
  // Nil.
  virtual TRef<TImage> LoadIcon(const std::u16string& location, std::int32_t width,
                                std::int32_t height);
};

// Icon groups of the icon package "..\Common\Resources\icons.qxres" (relative to the program's
// folder, else to "%QXROOT%\KyvX\Main\"), opened on first use and only tried once.
class TDefIconUtils : public TIconUtils {
 public:
  TRef<TQxResSource> Package;

  std::u16string GetDialogIconLocation(TDlgIconType kind) override;
  // "folder" for an existing folder, else "file".
  std::u16string GetFileIconLocation(const std::u16string& path) override;
  // "folder" for an empty path or an existing folder, else "file"; the name is left alone.
  bool GetFolderIconLocation(const std::u16string& path, std::u16string& location) override;
  bool GetFolderIconAndName(const std::u16string& path, std::u16string& location,
                            std::u16string& name) override;
  // Always "file".
  std::u16string GetFileTypeIconLocation(const std::u16string& extension) override;
  // The best image of the package's icon group of that name.
  TRef<TImage> LoadIcon(const std::u16string& name, std::int32_t width,
                        std::int32_t height) override;

  // True when the package is open; only the first call tries to open it.
  bool OpenPackage();
  // How many times the package was looked for (at most once).
  std::int32_t PackageAttempts() const { return FPackageAttempts; }

 protected:
  void Dispose() override;

 private:
  std::once_flag FPackageOnce;
  std::int32_t FPackageAttempts = 0;
  // Package reads move the package stream's position: one reader at a time.
  std::mutex FPackageLock;
};

struct IconImageInfo {
  TRef<TImage> Image;
  std::int32_t Width = 0;
  std::int32_t Height = 0;
};

// The default icon size at 96 DPI.
inline constexpr std::int32_t DefaultIconSize = 32;
inline constexpr char16_t IconPackagePath[] = u"..\\Common\\Resources\\icons.qxres";
inline constexpr char16_t IconPackageFallbackFolder[] = u"%QXROOT%\\KyvX\\Main\\";

// The installed provider, without a reference of the caller's own; a TDefIconUtils is made
// when none is installed. Nil after shut-down.
TIconUtils* GetIconUtils();
// Releases the installed provider and installs this one (nil uninstalls).
void SetIconUtils(TRef<TIconUtils> provider);
// Nil for an empty location. A width of 0 or less becomes the default icon size at the
// screen's DPI, a height of 0 or less the width. The image is the icon chosen, not resized.
TRef<TImage> LoadIconImage(const std::u16string& location, std::int32_t width, std::int32_t height);
// LoadIconImage, with the wanted size, or the image's own where none was wanted.
IconImageInfo GetIconImageSized(const std::u16string& location, std::int32_t width,
                                std::int32_t height);
// The unit's shut-down: uninstalls the provider; later GetIconUtils calls answer nil.
void IconUtilsFinalization();

}  // namespace kyv
