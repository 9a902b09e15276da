/*
 * Answers where an icon is to be found and loads it through one provider shared by the process.
 * The free functions fill in missing sizes and pass requests to the installed provider, making the
 * default one on first need. That default maps dialog kinds and paths to group names, opens its
 * package once and lets a TResIconGroup choose the image. One lock guards the installed provider,
 * and another guards reads from the package.
 */
#include "image/icons/qxIconUtils.h"

#include <mutex>

#include "core/base/kvExceptions.h"
#include "core/os/kvFileUtils.h"
#include "core/os/kvScreen.h"
#include "core/os/qxFileUtils.h"
#include "core/streams/qxStream.h"
#include "image/store/qxImage.h"

namespace kyv {

namespace {

// Lock guards the other two fields. ShutDown stays set once finalization has run, which keeps
// GetIconUtils from making a new default provider.
struct TProviderGlobals {
  std::mutex Lock;
  TRef<TIconUtils> Provider;
  bool ShutDown = false;
};

TProviderGlobals& Globals() {
  // Never destroyed: the provider may be asked for until the process ends.
  static TProviderGlobals* globals = new TProviderGlobals;
  return *globals;
}

TRef<TQxResSource> OpenPackageFile(const std::u16string& path) {
  TRef<TStream> stream = ReadFile(path);
  if (!stream) return nullptr;
  auto package = MakeRef<TQxResSource>();
  // Detach gives the stream's reference to the package, and a failed Open releases it again. Nil
  // therefore covers a file that was not read as well as one that is no package.
  if (!package->Open(stream.Detach(), true)) return nullptr;
  return package;
}

}  // namespace

// ---- TIconUtils ----

std::u16string TIconUtils::GetDialogIconLocation(TDlgIconType kind) {
  if (static_cast<std::uint8_t>(kind) > static_cast<std::uint8_t>(TDlgIconType::Folder))
    KYV_ASSERT_FAIL("Unknown TDlgIconType");
  return {};
}

std::u16string TIconUtils::GetFileIconLocation(const std::u16string& path) {
  // This goes through the virtual method, so a provider that overrides only
  // GetFileTypeIconLocation changes the answer for files too.
  return GetFileTypeIconLocation(path);
}

bool TIconUtils::GetFolderIconLocation(const std::u16string& path, std::u16string& location) {
  std::u16string name;
  // TDefIconUtils turns this call round, with GetFolderIconAndName calling GetFolderIconLocation.
  // It must override both, or the two would call each other without end.
  return GetFolderIconAndName(path, location, name);
}

bool TIconUtils::GetFolderIconAndName(const std::u16string&, std::u16string& location,
                                      std::u16string& name) {
  location.clear();
  name.clear();
  return false;
}

std::u16string TIconUtils::GetFileTypeIconLocation(const std::u16string&) {
  return {};
}

TRef<TImage> TIconUtils::LoadIcon(const std::u16string&, std::int32_t, std::int32_t) {
  return nullptr;
}

// ---- TDefIconUtils ----

std::u16string TDefIconUtils::GetDialogIconLocation(TDlgIconType kind) {
  switch (kind) {
    case TDlgIconType::None:
      return {};
    case TDlgIconType::Error:
      return u"dlg_error";
    case TDlgIconType::Warning:
      return u"dlg_warning";
    case TDlgIconType::Question:
      return u"dlg_question";
    case TDlgIconType::Information:
      return u"dlg_information";
    case TDlgIconType::File:
      return u"file";
    case TDlgIconType::Folder:
      return u"folder";
  }
  // Reached only by a value outside the enumeration, since each listed kind returns above.
  KYV_ASSERT_FAIL("Unknown TDlgIconType");
  return {};
}

std::u16string TDefIconUtils::GetFileIconLocation(const std::u16string& path) {
  return FolderExists(path) ? u"folder" : u"file";
}

bool TDefIconUtils::GetFolderIconLocation(const std::u16string& path, std::u16string& location) {
  location = path.empty() || FolderExists(path) ? u"folder" : u"file";
  return true;
}

bool TDefIconUtils::GetFolderIconAndName(const std::u16string& path, std::u16string& location,
                                         std::u16string&) {
  return GetFolderIconLocation(path, location);
}

std::u16string TDefIconUtils::GetFileTypeIconLocation(const std::u16string&) {
  return u"file";
}

bool TDefIconUtils::OpenPackage() {
  // Threads that arrive during the first attempt wait for it to finish. An attempt that finds no
  // package also uses up the flag, so later calls answer false without searching the disk again.
  std::call_once(FPackageOnce, [this] {
    ++FPackageAttempts;
    Package = OpenPackageFile(ExpandPath(IconPackagePath));
    if (!Package)
      Package = OpenPackageFile(
          ExpandPath(ExpandRelativePath(IconPackageFallbackFolder, IconPackagePath, u'\\')));
  });
  return Package && Package->IsOpen();
}

TRef<TImage> TDefIconUtils::LoadIcon(const std::u16string& name, std::int32_t width,
                                     std::int32_t height) {
  if (name.empty() || !OpenPackage()) return nullptr;
  // Held until the image is decoded, because both the group directory and the icon data come from
  // the package's one stream.
  std::lock_guard guard(FPackageLock);
  // The group only borrows the package, which outlives it here.
  auto group = MakeRef<TResIconGroup>(Package.Get(), false);
  if (!group->Load(name)) return nullptr;
  return group->GetBestImage(width, height);
}

void TDefIconUtils::Dispose() {
  Package.Reset();
  TIconUtils::Dispose();
}

// ---- the provider ----

TIconUtils* GetIconUtils() {
  TProviderGlobals& g = Globals();
  std::lock_guard guard(g.Lock);
  // Creation happens under the lock, so two threads asking at once get the same provider. The
  // plain pointer returned is good only while that provider stays installed.
  if (!g.Provider && !g.ShutDown) g.Provider = MakeRef<TDefIconUtils>();
  return g.Provider.Get();
}

void SetIconUtils(TRef<TIconUtils> provider) {
  TRef<TIconUtils> old;
  {
    TProviderGlobals& g = Globals();
    std::lock_guard guard(g.Lock);
    old = std::move(g.Provider);
    g.Provider = std::move(provider);
  }
  // The old provider goes outside the lock: its Dispose may take time.
}

void IconUtilsFinalization() {
  // Declared before the guard and so destroyed after it: the provider is released once the lock is
  // free.
  TRef<TIconUtils> old;
  TProviderGlobals& g = Globals();
  std::lock_guard guard(g.Lock);
  g.ShutDown = true;
  old = std::move(g.Provider);
}

TRef<TImage> LoadIconImage(const std::u16string& location, std::int32_t width,
                           std::int32_t height) {
  if (location.empty()) return nullptr;
  if (width <= 0) {
    std::int32_t dpiX = 96, dpiY = 96;
    GetScreen()->GetPixelsPerInch(dpiX, dpiY);
    // Multiplying before dividing keeps the whole-number result exact where possible: 144 DPI
    // gives 32 * 144 / 96 = 48. Only the horizontal DPI counts, as a missing height copies the
    // width.
    width = DefaultIconSize * dpiX / 96;
  }
  if (height <= 0) height = width;
  TIconUtils* provider = GetIconUtils();
  return provider ? provider->LoadIcon(location, width, height) : nullptr;
}

IconImageInfo GetIconImageSized(const std::u16string& location, std::int32_t width,
                                std::int32_t height) {
  IconImageInfo info;
  info.Image = LoadIconImage(location, width, height);
  if (!info.Image) return info;
  // The wanted size is reported even when the image differs: asking for 48 and getting a 64-pixel
  // icon gives a Width of 48, so the user of the result does the scaling.
  info.Width = width > 0 ? width : info.Image->Params.Size.cx;
  info.Height = height > 0 ? height : info.Image->Params.Size.cy;
  return info;
}

}  // namespace kyv
