// kernel32 version and thread-locale queries.
#pragma once

#include "platform/os/WinTypes.h"

namespace win {

struct OSVERSIONINFOA {
  DWORD dwOSVersionInfoSize = 0;
  DWORD dwMajorVersion = 0;
  DWORD dwMinorVersion = 0;
  DWORD dwBuildNumber = 0;
  DWORD dwPlatformId = 0;
  char szCSDVersion[128] = {};
};
static_assert(sizeof(OSVERSIONINFOA) == 148);

constexpr DWORD VER_PLATFORM_WIN32_WINDOWS = 1;
constexpr DWORD VER_PLATFORM_WIN32_NT = 2;

// The version the system is told it runs on: Windows 10 (NT platform, 10.0, build 19041) with
// no service pack, so that it takes its modern paths. The record size must be 148.
BOOL GetVersionExA(OSVERSIONINFOA* info);

using LCID = DWORD;
// The locale identifier of the user's language, from LC_ALL, LC_MESSAGES or LANG
// ("de_DE.UTF-8" gives 0x0407); 1033 (English, United States) for "C", "POSIX", an unset or an
// unknown language. A known language with an unknown country gets its default sub-language.
LCID GetThreadLocale();
// The same for a locale name as the environment gives it.
LCID LocaleIdOfName(const char* localeName);

}  // namespace win
