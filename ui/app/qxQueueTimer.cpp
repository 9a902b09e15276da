#include "ui/app/qxQueueTimer.h"

#include <algorithm>
#include <map>
#include <mutex>
#include <utility>

#include "core/base/kvExceptions.h"
#include "platform/os/WinSync.h"
#include "platform/window/WinUser.h"

namespace kyv {

namespace {

// How late a tick may come to share a wake-up of its thread: about one frame.
constexpr std::uint32_t MaxLateMs = 16;

// The live timers by their thread and the id the thread's queue gave them. A timer released on
// another thread than its own leaves the table at once, so that a tick its queue still delivers
// finds nothing.
std::mutex QueueTimersLock;
std::map<std::pair<std::uint32_t, std::uintptr_t>, TQueueTimer*> QueueTimers;

void TimerProc(win::HWND, win::UINT, std::uintptr_t id, win::DWORD) {
  TRef<TQueueTimer> timer;
  {
    std::lock_guard guard(QueueTimersLock);
    auto it = QueueTimers.find({win::GetCurrentThreadId(), id});
    if (it == QueueTimers.end()) return;
    // The callback may release the timer's last other reference.
    timer = TRef<TQueueTimer>(it->second);
  }
  timer->DoTimer();
}

}  // namespace

TQueueTimer::TQueueTimer() : TCustomTimer(1000), FThread(win::GetCurrentThreadId()) {}

void TQueueTimer::Dispose() {
  Kill();
  TCustomTimer::Dispose();
}

void TQueueTimer::Kill() {
  if (!FId) return;
  if (win::GetCurrentThreadId() == FThread) win::KillTimer(nullptr, FId);
  std::lock_guard guard(QueueTimersLock);
  QueueTimers.erase({FThread, FId});
  FId = 0;
}

void TQueueTimer::Changed() {
  KYV_ASSERT(win::GetCurrentThreadId() == FThread, "Queue timer changed on another thread");
  // A change restarts the interval, as with the thread timer: the first tick comes one whole
  // interval after it.
  Kill();
  if (!FEnabled || FInterval == 0) return;
  // A tick may come up to an interval (at most a frame) late when the thread wakes then
  // anyway: while a show plays, the ticks come with the frames' wake-ups instead of between
  // them. An idle thread still wakes for the tick when it is due.
  FId = win::SetCoalescableTimer(nullptr, 0, FInterval, &TimerProc,
                                 std::min<std::uint32_t>(FInterval, MaxLateMs));
  if (!FId) return;
  std::lock_guard guard(QueueTimersLock);
  QueueTimers[{FThread, FId}] = this;
}

}  // namespace kyv
