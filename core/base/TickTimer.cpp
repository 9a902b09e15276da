#include "core/base/TickTimer.h"

#include <atomic>

#include "platform/os/WinSync.h"

namespace kyv {

namespace {

// The last 32-bit reading (low half) and the number of wraps seen (high half) in one word, so
// that a wrap is counted by exactly one compare-exchange however many threads read the clock.
std::atomic<std::uint64_t> TickState{0};
// Minus the reading at start-up, so that the clock starts at 0.
std::atomic<std::int64_t> TickBase{0};

}  // namespace

void ResetMillisecondClock() {
  std::uint32_t t = win::timeGetTime();
  TickBase.store(-static_cast<std::int64_t>(t));
  TickState.store(t);
}

void TickTimerInitialization() {
  ResetMillisecondClock();
}

std::int64_t GetMilliseconds() {
  std::uint64_t state = TickState.load();
  std::uint64_t next;
  std::uint32_t t;
  // The reading is taken after the state was loaded: a state another thread stored meanwhile
  // fails the exchange, and the retry reads the timer again, never applying an older reading
  // to a newer state.
  do {
    t = win::timeGetTime();
    auto last = static_cast<std::uint32_t>(state);
    std::uint64_t wraps = state >> 32;
    // Only a step back by more than half the range is a wrap; a smaller one is the clock
    // going back, and the result goes back with it.
    if (t < last && last - t > 0x7FFFFFFFu) ++wraps;
    next = (wraps << 32) | t;
  } while (!TickState.compare_exchange_weak(state, next));
  return static_cast<std::int64_t>(next) + TickBase.load(std::memory_order_relaxed);
}

double ReadMillisecondClock() {
  return static_cast<double>(GetMilliseconds());
}

void TimerSleep(std::uint32_t ms) {
  win::Sleep(ms);
}

void BeginTimerPeriod(std::uint32_t ms) {
  win::timeBeginPeriod(ms);
}

void EndTimerPeriod(std::uint32_t ms) {
  win::timeEndPeriod(ms);
}

void GetLocalSystemTime(win::SYSTEMTIME& time) {
  win::GetLocalTime(&time);
}

}  // namespace kyv
