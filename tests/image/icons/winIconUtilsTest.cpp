/*
 * Checks how icon locations, which are a file name with an optional comma and number, are chosen
 * and then turned into images. The first tests ask for locations by dialog kind, extension, drive,
 * file or folder and compare the strings. The later ones write executables, a package and icon
 * files to a temporary folder and load images from them. A negative number after the comma picks a
 * group by its id, a number from 0 up by its position.
 */
#include "image/icons/winIconUtils.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/base/kvExceptions.h"
#include "image/store/qxImage.h"
#include "platform/os/WinPath.h"
#include "tests/image/icons/IconTestSupport.h"
#include "tests/support/PEBuilder.h"
#include "tests/support/TestSupport.h"

namespace kyv {
namespace {

using icontest::IconGroup;
using icontest::PackageWriter;
using icontest::PatternPng;
using icontest::PixelOf;
using icontest::SizeOf;
using kyvtest::PEId;
using kyvtest::PEName;

// Ends in the comma so that a test just adds the number: Stock + u"-98" means the group with id
// 98.
const std::u16string Stock = u"%SystemRoot%\\system32\\imageres.dll,";

std::u16string WinPath(const std::filesystem::path& path) {
  return win::UnixPathToWin(path.string());
}

TEST(WinIconUtilsTest, InstalledAtStartUpWithoutStockIcons) {
  auto* icons = dynamic_cast<TWinIconUtils*>(GetIconUtils());
  ASSERT_NE(icons, nullptr);
  // There is no imageres.dll on this platform.
  ASSERT_TRUE(icons->SystemIcons);
  // The object exists while its module is null. The three loads below must then come back empty,
  // whether the file part is missing, names the stock library, or the whole location is empty.
  EXPECT_EQ(icons->SystemIcons->Module, nullptr);
  EXPECT_FALSE(icons->LoadIcon(u",-98", 32, 32));
  EXPECT_FALSE(icons->LoadIcon(Stock + u"-98", 32, 32));
  EXPECT_FALSE(icons->LoadIcon(u"", 32, 32));
}

TEST(WinIconUtilsTest, ShellLocations) {
  auto icons = MakeRef<TWinIconUtils>();
  const std::pair<TDlgIconType, std::u16string> kinds[] = {
      {TDlgIconType::None, u""},
      {TDlgIconType::Error, Stock + u"-98"},
      {TDlgIconType::Warning, Stock + u"-84"},
      {TDlgIconType::Question, Stock + u"-99"},
      {TDlgIconType::Information, Stock + u"-81"},
      {TDlgIconType::File, Stock + u"-2"},
      {TDlgIconType::Folder, Stock + u"-4"},
  };
  for (const auto& [kind, location] : kinds)
    EXPECT_EQ(icons->GetDialogIconLocation(kind), location);
  // The cast makes a value outside the kinds listed above; it has to throw instead of yielding
  // some default location.
  EXPECT_THROW(icons->GetDialogIconLocation(static_cast<TDlgIconType>(9)), EAssertionFailed);

  EXPECT_EQ(icons->GetFileTypeIconLocation(u".EXE"), Stock + u"-15");
  EXPECT_EQ(icons->GetFileTypeIconLocation(u".scr"), Stock + u"-15");
  EXPECT_EQ(icons->GetFileTypeIconLocation(u".nothing-registered"), Stock + u"-2");

  // Drives: Z: is the only fixed drive and not the Windows drive; other letters have no root.
  EXPECT_EQ(DriveIconLocation(u"Z:\\"), Stock + u"-32");
  EXPECT_EQ(DriveIconLocation(u"C:\\"), Stock + u"-75");
  EXPECT_EQ(DriveIconLocation(u"\\\\server\\share"), Stock + u"-143");

  kyvtest::TempDir dir;
  // These bytes are no valid icon, yet the .ico path comes back below as its own location, so
  // choosing a location does not depend on decoding the file.
  kyvtest::WriteFileBytes(dir / "a.ico", "not really an icon");
  kyvtest::WriteFileBytes(dir / "notes.txt", "x");
  EXPECT_EQ(icons->GetFileIconLocation(u"Z:\\"), Stock + u"-32");
  EXPECT_EQ(icons->GetFileIconLocation(WinPath(dir / "a.ico")), WinPath(dir / "a.ico"));
  // No such file was written; the extension alone leads to the program icon.
  EXPECT_EQ(icons->GetFileIconLocation(WinPath(dir / "missing.exe")), Stock + u"-15");
  EXPECT_EQ(icons->GetFileIconLocation(WinPath(dir / "notes.txt")), Stock + u"-2");
  // A folder that no desktop.ini customises.
  EXPECT_EQ(icons->GetFileIconLocation(WinPath(dir.Path())), Stock + u"-4");
  // The name starts as "x" so that the last check proves the call clears it.
  std::u16string location, name = u"x";
  EXPECT_TRUE(icons->GetFolderIconAndName(WinPath(dir.Path()), location, name));
  EXPECT_EQ(location, Stock + u"-4");
  EXPECT_EQ(name, u"");
}

TEST(WinIconUtilsTest, IconsFromFilesExecutablesAndPackages) {
  icontest::EnsurePngLoader();
  kyvtest::TempDir dir;
  // A group entry (type 14) ends with the id of its image, which is stored under type 3. The same
  // number is the red value of that image's pattern, so one pixel tells which image was loaded:
  // the 48 pixel entry has id 4 and red 4.
  kyvtest::WriteFileBytes(
      dir / "app.exe", kyvtest::BuildPE({
                           {PEId(14), PEName(u"MAIN"), 0, IconGroup({{16, 16, 32, 1}})},
                           {PEId(14), PEId(98), 0, IconGroup({{32, 32, 32, 2}, {64, 64, 32, 3}})},
                           {PEId(14), PEId(99), 0, IconGroup({{48, 48, 32, 4}})},
                           {PEId(3), PEId(1), 0, PatternPng(16, 16, 1)},
                           {PEId(3), PEId(2), 0, PatternPng(32, 32, 2)},
                           {PEId(3), PEId(3), 0, PatternPng(64, 64, 3)},
                           {PEId(3), PEId(4), 0, PatternPng(48, 48, 4)},
                       }));
  // Numeric ids carry an underscore in the package: ",-7" has to find the group "_7", whose entry
  // 5 leads to the icon "_5".
  PackageWriter w;
  w.Add("icogrp", "_7", IconGroup({{24, 24, 32, 5}}));
  w.Add("icon", "_5", PatternPng(24, 24, 5));
  kyvtest::WriteFileBytes(dir / "icons.qxres", w.Build());

  auto icons = MakeRef<TWinIconUtils>();
  // want is the side asked for, size the side expected back. Asking group 98 (32 and 64) for 40
  // gives 64, as 32 would be too small; asking a group that holds just 48 for 16 gives 48,
  // unscaled.
  struct Case {
    std::u16string location;
    int want;
    int size, tag;
  } cases[] = {
      {WinPath(dir / "app.exe") + u",-98", 32, 32, 2},
      {WinPath(dir / "app.exe") + u",-98", 40, 64, 3},
      // Index n ≥ 0: the n-th group in the file's order (MAIN, 98, 99).
      {WinPath(dir / "app.exe") + u",2", 16, 48, 4},
      {WinPath(dir / "app.exe"), 16, 16, 1},
      {WinPath(dir / "APP.EXE") + u",-99", 16, 48, 4},
      {WinPath(dir / "icons.qxres") + u",-7", 16, 24, 5},
      {WinPath(dir / "icons.qxres") + u",0", 16, 24, 5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.location.begin(), c.location.end()));
    TRef<TImage> image = icons->LoadIcon(c.location, c.want, c.want);
    ASSERT_TRUE(image);
    EXPECT_EQ(SizeOf(image.Get()), (TSize{c.size, c.size}));
    EXPECT_EQ(PixelOf(image.Get(), 2, 2).R, c.tag);
  }
  // Index 3 is one past the last of the three groups, and -2147483648 has no positive counterpart
  // in 32 bits, so it cannot simply be negated into an id. The others name absent ids or files.
  for (const std::u16string& missing :
       {WinPath(dir / "app.exe") + u",-5", WinPath(dir / "app.exe") + u",3",
        WinPath(dir / "app.exe") + u",-2147483648", WinPath(dir / "none.exe") + u",0",
        WinPath(dir / "icons.qxres") + u",-8", WinPath(dir / "none.ico")})
    EXPECT_FALSE(icons->LoadIcon(missing, 32, 32)) << std::string(missing.begin(), missing.end());
}

TEST(WinIconUtilsTest, IcoFilesUseMipLevels) {
  if (!icontest::HaveIcotool()) KYV_SKIP_MISSING("icotool not installed");
  icontest::EnsurePngLoader();
  kyvtest::TempDir dir;
  icontest::WritePatternPngs(dir.Path(), {16, 256});
  // Stores the 16 pixel image as a 32 bit bitmap and the 256 pixel one as raw PNG, so one file
  // covers both storage forms.
  ASSERT_TRUE(icontest::Icotool(dir.Path(), "-c -o a.ico -b 32 p16.png -r p256.png"));
  ASSERT_TRUE(icontest::Icotool(dir.Path(), "-c --cursor -X 1 -Y 2 -o a.cur p16.png"));
  auto icons = MakeRef<TWinIconUtils>();
  // Neither 64 nor 128 is stored: halving 256 once gives 128, twice gives 64. Asking for 100
  // yields 128 because 64 would be too small, while 16 matches a stored image.
  EXPECT_EQ(SizeOf(icons->LoadIcon(WinPath(dir / "a.ico"), 64, 64).Get()), (TSize{64, 64}));
  EXPECT_EQ(SizeOf(icons->LoadIcon(WinPath(dir / "a.ico"), 100, 100).Get()), (TSize{128, 128}));
  EXPECT_EQ(SizeOf(icons->LoadIcon(WinPath(dir / "a.ico"), 16, 16).Get()), (TSize{16, 16}));
  // The file on disk is a.cur, so the lookup must ignore case. Its one image is 16 pixels and is
  // not enlarged to 32.
  EXPECT_EQ(SizeOf(icons->LoadIcon(WinPath(dir / "a.CUR"), 32, 32).Get()), (TSize{16, 16}));
  // The provider's own entry point, through the installed TWinIconUtils.
  IconImageInfo info = GetIconImageSized(WinPath(dir / "a.ico"), 0, 0);
  ASSERT_TRUE(info.Image);
  // Asking for 0 by 0 gives 32 by 32, a size the file does not store.
  EXPECT_EQ(info.Width, 32);
  EXPECT_EQ(info.Height, 32);
}

}  // namespace
}  // namespace kyv
