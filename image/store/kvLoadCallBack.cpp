/*
 * Holds the process-wide callback that long work polls, and swaps it when the mode changes. The
 * two sleeping callbacks share LastLoadYield, so a yield on one thread also postpones the next one
 * on other threads.
 */
#include "image/store/kvLoadCallBack.h"

#include "core/base/TickTimer.h"
#include "core/base/kvExceptions.h"
#include "platform/os/WinProcessPriority.h"

namespace kyv {

TLoadYieldCallbackVar LoadYieldCallback;
std::atomic<std::uint8_t> LoadYieldMode{0};
std::atomic<std::uint32_t> LastLoadYield{0};

namespace {

constexpr std::uint32_t YieldIntervalMs = 6;

std::uint32_t Now() {
  return static_cast<std::uint32_t>(GetMilliseconds());
}

// With a last yield at 0xFFFFFFFC and a reading of 3, the difference is 7 ms and a yield is due.
void YieldWhenDue(std::uint32_t sleepMs) {
  std::uint32_t now = Now();
  // Unsigned difference: survives the wrap of the 32-bit reading.
  if (now - LastLoadYield.load(std::memory_order_relaxed) >= YieldIntervalMs) {
    TimerSleep(sleepMs);
    // Stores the reading from before the sleep, so the time slept counts towards the next
    // interval.
    LastLoadYield.store(now, std::memory_order_relaxed);
  }
}

}  // namespace

bool TDefCallBack::Continue(TRefObject*) {
  return true;
}

bool TDefCallBack::YieldSleep0(TRefObject*) {
  YieldWhenDue(0);
  return true;
}

bool TDefCallBack::YieldSleep1(TRefObject*) {
  YieldWhenDue(1);
  return true;
}

bool TDefCallBack::Stop(TRefObject*) {
  return false;
}

void SetLoadYieldMode(std::uint8_t mode) {
  std::uint8_t previous = LoadYieldMode.load();
  if (mode == previous) return;
  static constexpr TLoadYieldFunc Callbacks[4] = {&TDefCallBack::Continue,
                                                  &TDefCallBack::YieldSleep0,
                                                  &TDefCallBack::YieldSleep1, &TDefCallBack::Stop};
  // Has to come before the table lookup, which has four entries.
  KYV_ASSERT(mode <= 3, "");
  LoadYieldMode.store(mode);
  LastLoadYield.store(Now(), std::memory_order_relaxed);
  LoadYieldCallback.Func.store(Callbacks[mode], std::memory_order_relaxed);
  if (mode == 2)
    win::SetPriorityClass(win::GetCurrentProcess(), win::HIGH_PRIORITY_CLASS);
  else if (previous == 2)
    win::SetPriorityClass(win::GetCurrentProcess(), win::NORMAL_PRIORITY_CLASS);
}

}  // namespace kyv
