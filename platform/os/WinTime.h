// Millisecond clocks (winmm and kernel32) and the local wall time.
#pragma once

#include "platform/os/WinTypes.h"

namespace win {

// Milliseconds of CLOCK_MONOTONIC in 32 bits: wraps after 49.7 days like the Windows clock.
DWORD timeGetTime();
// The same clock (Windows counts both from system start).
DWORD GetTickCount();

// A test clock: every millisecond reading above comes from the source while one is set, so
// that tests can drive the wrap and step-back rules. nil restores CLOCK_MONOTONIC. Answers the
// source that was set before.
using TMillisecondSource = DWORD (*)();
TMillisecondSource SetMillisecondSource(TMillisecondSource source);

constexpr UINT TIMERR_NOERROR = 0;
// Linux timers already have millisecond resolution: both accept any period and do nothing.
UINT timeBeginPeriod(UINT period);
UINT timeEndPeriod(UINT period);

struct SYSTEMTIME {
  WORD wYear;
  WORD wMonth;
  WORD wDayOfWeek;  // 0 = Sunday
  WORD wDay;
  WORD wHour;
  WORD wMinute;
  WORD wSecond;
  WORD wMilliseconds;
};
void GetLocalTime(SYSTEMTIME* time);

}  // namespace win
