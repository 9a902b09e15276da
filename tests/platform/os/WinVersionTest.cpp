/*
 * Checks the fixed Windows version reported to callers and the mapping from POSIX-style locale
 * names to Windows locale identifiers.
 */
#include "platform/os/WinVersion.h"

#include <gtest/gtest.h>

using namespace win;

TEST(WinVersion, ReportsWindows10OnTheNtPlatform) {
  OSVERSIONINFOA info;
  info.dwOSVersionInfoSize = sizeof info;
  ASSERT_TRUE(GetVersionExA(&info));
  EXPECT_EQ(info.dwPlatformId, VER_PLATFORM_WIN32_NT);
  EXPECT_EQ(info.dwMajorVersion, 10u);
  EXPECT_EQ(info.dwMinorVersion, 0u);
  EXPECT_EQ(info.szCSDVersion[0], 0);
  // The size field is checked on input, so a wrong value makes the call fail.
  info.dwOSVersionInfoSize = 100;
  EXPECT_FALSE(GetVersionExA(&info));
}

TEST(WinVersion, LocaleIdentifiersOfLocaleNames) {
  struct Case {
    const char* Name;
    LCID Id;
  } cases[] = {
      {"de_DE.UTF-8", 0x0407}, {"de_AT.UTF-8@euro", 0x0C07},
      {"de_LU.UTF-8", 0x0407}, {"pt_BR", 0x0416},
      {"zh_TW.Big5", 0x0404},  {"C", 0x0409},
      {"POSIX", 0x0409},       {"", 0x0409},
      {"xx_YY", 0x0409},
  };
  // Unknown names fall back to 0x0409, whereas de_LU gets the same 0x0407 as de_DE.
  for (const Case& c : cases) EXPECT_EQ(LocaleIdOfName(c.Name), c.Id) << c.Name;
}
