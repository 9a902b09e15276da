/*
 * Reads the monotonic clock as a 32-bit millisecond count, which an installed source can replace,
 * and breaks the wall clock down into local time.
 */
#include "platform/os/WinTime.h"

#include <atomic>
#include <cstdint>
#include <ctime>

namespace win {

namespace {
std::atomic<TMillisecondSource> TestSource{nullptr};

DWORD MonotonicMilliseconds() {
  timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  std::uint64_t ms = static_cast<std::uint64_t>(now.tv_sec) * 1000u +
                     static_cast<std::uint64_t>(now.tv_nsec) / 1000000u;
  // Keeps the low 32 bits: 4294967296 ms reads as 0, so only unsigned differences of readings
  // survive the wrap.
  return static_cast<DWORD>(ms);
}
}  // namespace

DWORD timeGetTime() {
  // Loaded once, so a source removed by another thread cannot turn null between the test and the
  // call.
  TMillisecondSource source = TestSource.load(std::memory_order_acquire);
  return source ? source() : MonotonicMilliseconds();
}

DWORD GetTickCount() {
  return timeGetTime();
}

TMillisecondSource SetMillisecondSource(TMillisecondSource source) {
  return TestSource.exchange(source, std::memory_order_acq_rel);
}

UINT timeBeginPeriod(UINT) {
  return TIMERR_NOERROR;
}

UINT timeEndPeriod(UINT) {
  return TIMERR_NOERROR;
}

void GetLocalTime(SYSTEMTIME* time) {
  if (!time) return;
  timespec now;
  clock_gettime(CLOCK_REALTIME, &now);
  tm local{};
  localtime_r(&now.tv_sec, &local);
  time->wYear = static_cast<WORD>(local.tm_year + 1900);
  time->wMonth = static_cast<WORD>(local.tm_mon + 1);
  time->wDayOfWeek = static_cast<WORD>(local.tm_wday);
  time->wDay = static_cast<WORD>(local.tm_mday);
  time->wHour = static_cast<WORD>(local.tm_hour);
  time->wMinute = static_cast<WORD>(local.tm_min);
  // A leap second arrives as 60 and is reported as 59.
  time->wSecond = static_cast<WORD>(local.tm_sec > 59 ? 59 : local.tm_sec);
  time->wMilliseconds = static_cast<WORD>(now.tv_nsec / 1000000);
}

}  // namespace win
