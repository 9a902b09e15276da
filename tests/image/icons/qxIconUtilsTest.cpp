/*
 * Tests how icon names are chosen, how pictures are loaded from the icon package and how the
 * shared icon provider is swapped. The package is built in a temporary folder and found through
 * QXROOT, so the variable is set before the first load. The provider tests change process-wide
 * state, namely the installed provider and the screen's DPI, and put it back by hand. The
 * shut-down test has to come after the tests that still need a provider.
 */
#include "image/icons/qxIconUtils.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/base/kvExceptions.h"
#include "core/os/kvScreen.h"
#include "image/store/qxImage.h"
#include "platform/os/WinPath.h"
#include "tests/image/icons/IconTestSupport.h"
#include "tests/support/TestSupport.h"

namespace kyv {
namespace {

using icontest::GroupEntry;
using icontest::IconGroup;
using icontest::PackageWriter;
using icontest::PatternPng;
using icontest::PixelOf;
using icontest::SizeOf;

// The folder in the system's path form, as environment values are written for it.
std::string WinFolder(const kyvtest::TempDir& dir) {
  const std::u16string path = win::UnixPathToWin(dir.Path().string());
  return std::string(path.begin(), path.end());  // the temporary folder is ASCII
}

// Records the sizes it is asked for and answers a 20 × 10 picture.
class TRecordingIcons : public TIconUtils {
 public:
  // Gains one entry per LoadIcon call in call order, so a request that is answered without asking
  // the provider shows as a missing entry.
  std::vector<TSize> Asked;
  TRef<TImage> LoadIcon(const std::u16string&, std::int32_t width, std::int32_t height) override {
    Asked.push_back({width, height});
    icontest::EnsurePngLoader();
    // The picture ignores the wanted size and is not square, so a reported 20 or 10 can only come
    // from the image itself.
    return LoadImageFromString(PatternPng(20, 10), u".png");
  }
};

TEST(DefIconUtilsTest, LocationsAreNamesOfTheIconPackage) {
  auto icons = MakeRef<TDefIconUtils>();
  const std::pair<TDlgIconType, const char16_t*> kinds[] = {
      {TDlgIconType::None, u""},
      {TDlgIconType::Error, u"dlg_error"},
      {TDlgIconType::Warning, u"dlg_warning"},
      {TDlgIconType::Question, u"dlg_question"},
      {TDlgIconType::Information, u"dlg_information"},
      {TDlgIconType::File, u"file"},
      {TDlgIconType::Folder, u"folder"},
  };
  for (const auto& [kind, name] : kinds) EXPECT_EQ(icons->GetDialogIconLocation(kind), name);
  // An unknown kind raises, while None gives an empty name.
  EXPECT_THROW(icons->GetDialogIconLocation(static_cast<TDlgIconType>(7)), EAssertionFailed);

  kyvtest::TempDir dir;
  kyvtest::WriteFileBytes(dir / "a.txt", "x");
  const std::u16string folder = win::UnixPathToWin(dir.Path().string());
  const std::u16string file = win::UnixPathToWin((dir / "a.txt").string());
  EXPECT_EQ(icons->GetFileIconLocation(folder), u"folder");
  EXPECT_EQ(icons->GetFileIconLocation(file), u"file");
  EXPECT_EQ(icons->GetFileTypeIconLocation(u".exe"), u"file");
  // The marker text tells a name that was left alone from one that was set to empty.
  std::u16string location, name = u"kept";
  EXPECT_TRUE(icons->GetFolderIconLocation(u"", location));
  EXPECT_EQ(location, u"folder");
  EXPECT_TRUE(icons->GetFolderIconAndName(file, location, name));
  EXPECT_EQ(location, u"file");
  EXPECT_EQ(name, u"kept");

  // The base class answers nothing.
  auto base = MakeRef<TIconUtils>();
  EXPECT_EQ(base->GetDialogIconLocation(TDlgIconType::Error), u"");
  EXPECT_FALSE(base->GetFolderIconLocation(folder, location));
  // location still held "file" from the calls above, so the base class clears the output even
  // though it returns false.
  EXPECT_EQ(location, u"");
  EXPECT_EQ(base->GetFileIconLocation(file), u"");
  EXPECT_FALSE(base->LoadIcon(u"x", 32, 32));
}

TEST(DefIconUtilsTest, WithoutAPackageNothingLoadsAndItIsLookedForOnce) {
  kyvtest::TempDir dir;  // QXROOT names a folder without the package
  kyvtest::ScopedEnv root("QXROOT", WinFolder(dir).c_str());
  auto icons = MakeRef<TDefIconUtils>();
  // The provider remembers that the search for the package failed, so the four loads together
  // count as one attempt.
  for (int i = 0; i < 3; ++i) EXPECT_FALSE(icons->LoadIcon(u"dlg_error", 32, 32));
  EXPECT_FALSE(icons->LoadIcon(u"", 32, 32));
  EXPECT_EQ(icons->PackageAttempts(), 1);
}

TEST(DefIconUtilsTest, IconGroupsFromThePackageUnderQxRoot) {
  icontest::EnsurePngLoader();
  kyvtest::TempDir dir;
  PackageWriter w;
  // Entry ids 1 and 2 lead to the records _1 and _2, and each picture carries its id in red.
  w.Add("icogrp", "dlg_error", IconGroup({{16, 16, 32, 1}, {48, 48, 32, 2}}));
  w.Add("icon", "_1", PatternPng(16, 16, 1));
  w.Add("icon", "_2", PatternPng(48, 48, 2));
  kyvtest::WriteFileBytes(dir / "KyvX" / "Common" / "Resources" / "icons.qxres", w.Build());
  kyvtest::ScopedEnv root("QXROOT", WinFolder(dir).c_str());

  auto icons = MakeRef<TDefIconUtils>();
  // Stored in lower case and asked for in capitals, so case does not matter. For 32 the 16 entry
  // is short and the 48 covers; it comes back unscaled.
  TRef<TImage> image = icons->LoadIcon(u"DLG_ERROR", 32, 32);
  ASSERT_TRUE(image);
  EXPECT_EQ(SizeOf(image.Get()), (TSize{48, 48}));
  EXPECT_EQ(PixelOf(image.Get(), 3, 3).R, 2);
  EXPECT_EQ(SizeOf(icons->LoadIcon(u"dlg_error", 16, 16).Get()), (TSize{16, 16}));
  EXPECT_FALSE(icons->LoadIcon(u"dlg_warning", 16, 16));
}

TEST(IconProviderTest, SizesAskedAndReported) {
  auto recording = MakeRef<TRecordingIcons>();
  SetIconUtils(recording);
  EXPECT_EQ(GetIconUtils(), recording.Get());
  // One reference is the test's and one the installed provider's; GetIconUtils adds none.
  EXPECT_EQ(recording->RefCount(), 2);

  TScreen* screen = GetScreen();
  const std::int32_t savedX = screen->DpiX, savedY = screen->DpiY;
  screen->DpiX = 144;
  screen->DpiY = 144;
  // At 144 DPI a request for 0 × 0 reaches the provider as 48 × 48, which is 32 × 144 / 96. The
  // reported size is then the picture's own.
  IconImageInfo info = GetIconImageSized(u"anything", 0, 0);
  ASSERT_TRUE(info.Image);
  EXPECT_EQ(info.Width, 20);
  EXPECT_EQ(info.Height, 10);
  // The missing height is filled from the width for the request, giving 64 × 64, but the reported
  // height still comes from the picture.
  info = GetIconImageSized(u"anything", 64, 0);
  EXPECT_EQ(info.Width, 64);
  EXPECT_EQ(info.Height, 10);
  // An empty location is answered without the provider, so Asked holds two entries and not three.
  info = GetIconImageSized(u"", 64, 64);
  EXPECT_FALSE(info.Image);
  EXPECT_EQ(info.Width, 0);
  EXPECT_EQ(info.Height, 0);
  screen->DpiX = savedX;
  screen->DpiY = savedY;
  EXPECT_EQ(recording->Asked, (std::vector<TSize>{{48, 48}, {64, 64}}));

  // Uninstalling releases the provider; the next request makes the default one.
  SetIconUtils(nullptr);
  EXPECT_EQ(recording->RefCount(), 1);
  EXPECT_NE(dynamic_cast<TDefIconUtils*>(GetIconUtils()), nullptr);
}

// Runs last: after the unit's shut-down no provider is made any more.
TEST(IconProviderTest, ZZShutDown) {
  IconUtilsFinalization();
  EXPECT_EQ(GetIconUtils(), nullptr);
  EXPECT_FALSE(LoadIconImage(u"dlg_error", 32, 32));
}

}  // namespace
}  // namespace kyv
