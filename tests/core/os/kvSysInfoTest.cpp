#include "core/os/kvSysInfo.h"

#include <gtest/gtest.h>

using namespace kyv;

TEST(SysInfo, VersionClasses) {
  struct Case {
    std::uint32_t Major, Minor;
    const char* ServicePack;
    int Kind;
  } cases[] = {
      {2, 99, "", 0},  {3, 10, "", 6},   {4, 0, "", 1},   {4, 9, "", 1},  {4, 10, "", 3},
      {4, 10, "A", 4}, {4, 89, " A", 3}, {4, 90, "A", 5}, {5, 0, "", 7},  {5, 1, "", 8},
      {5, 2, "", 9},   {6, 0, "", 10},   {6, 1, "", 11},  {6, 2, "", 12}, {6, 3, "", 13},
      {7, 0, "", 13},  {10, 0, "", 13},
  };
  for (const Case& c : cases) {
    TWindowsVersion v;
    v.MajorVersion = c.Major;
    v.MinorVersion = c.Minor;
    v.ServicePack = c.ServicePack;
    EXPECT_EQ(ClassifyWindowsVersion(v), c.Kind) << c.Major << "." << c.Minor;
  }
  // The platform reports Windows 10 on the NT platform.
  EXPECT_EQ(GetWindowsKind(), 13);
  EXPECT_EQ(WindowsVersion.PlatformId, 2u);
  EXPECT_EQ(WindowsVersion.MajorVersion, 10u);
  EXPECT_EQ(WindowsVersion.ServicePack, "");
}

namespace {
std::uint32_t LocaleValue = 0;
std::uint32_t TestLocale() {
  return LocaleValue;
}
}  // namespace

TEST(SysInfo, SystemLocale) {
  SetThreadLocaleProc(TestLocale);
  struct Case {
    std::uint32_t Locale, LCID, Primary, Sub;
  } cases[] = {
      {0x0407, 0x0407, 7, 1},          // German (Germany)
      {0x0C0A, 0x0C0A, 10, 3},         // Spanish (modern sort)
      {0x00050000, 0x00050000, 9, 1},  // low 16 bits 0: the LCID only
      {0, 1033, 9, 1},                 // no answer: the defaults
  };
  for (const Case& c : cases) {
    LocaleValue = c.Locale;
    TLocaleInfo info;
    GetSystemLocale(info);
    EXPECT_EQ(info.LCID, c.LCID);
    EXPECT_EQ(info.PrimaryLanguage, c.Primary);
    EXPECT_EQ(info.SubLanguage, c.Sub);
    EXPECT_TRUE(info.MiddleEast);  // NT platform above version 4
    EXPECT_FALSE(info.DBCS);
    EXPECT_TRUE(info.LeadBytes.none());
  }
  SetThreadLocaleProc(nullptr);
}

TEST(SysInfo, InstanceMutexName) {
  // The ELF hashes of the path, the folder and the file name, computed independently.
  std::u16string path = u"Z:\\opt\\kyv\\player";
  std::u16string expected = u"Instance_ID80722978108909366124948418player";
  EXPECT_EQ(InstanceMutexNameOf(path), expected);
  // Another folder or another name gives another mutex.
  EXPECT_NE(InstanceMutexNameOf(u"Z:\\opt\\other\\player"), expected);
  EXPECT_NE(InstanceMutexNameOf(u"Z:\\opt\\kyv\\player2"), expected);
}
