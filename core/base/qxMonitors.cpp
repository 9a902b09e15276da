/*
 * Builds a re-entrant lock with a wake-up event, and on top of it a monitor that runs one method
 * on a worker thread and a message intake that can be closed. Start binds a TActiveThread to the
 * monitor and gives it a reference; Execute runs the method, marks FState finished under the lock
 * and then drops that reference. Acquire and WaitFor sleep in Wait and re-check FState whenever
 * another thread's Lock signals the event. ActiveWorkerCount rises after a successful start and
 * falls in Dispose, which lets static destruction wait for workers.
 */
#include "core/base/qxMonitors.h"

#include <exception>

#include "core/base/SysLock.h"

namespace kyv {
namespace qxMonitors {

std::atomic<std::int32_t> ActiveWorkerCount{0};

namespace {
struct MonitorsUnit {
  ~MonitorsUnit() { WaitActiveMonitors(10000); }
};
// Ends before the thread bookkeeping, which started first.
MonitorsUnit MonitorsUnitInstance __attribute__((init_priority(202)));
}  // namespace

TMonitor::TMonitor() : FWakeEvent(win::CreateEventW(nullptr, win::FALSE, win::FALSE, nullptr)) {
  win::InitializeCriticalSection(&FMonitorLock);
  win::InitializeCriticalSection(&FWaitLock);
}

void TMonitor::Dispose() {
  win::DeleteCriticalSection(&FWaitLock);
  win::DeleteCriticalSection(&FMonitorLock);
  if (FWakeEvent) win::CloseHandle(FWakeEvent);
  FWakeEvent = nullptr;
  TRefObject::Dispose();
}

// The section stays entered once per owner: a nested call gives its extra entry straight back, so
// a depth of 3 is FLockCount 3 with one entry. Wait and SleepUnlocked rely on this, as their
// single leave then frees the monitor completely.
void TMonitor::Lock() {
  win::EnterCriticalSection(&FMonitorLock);
  if (++FLockCount > 1) win::LeaveCriticalSection(&FMonitorLock);
  win::SetEvent(FWakeEvent);
}

void TMonitor::Unlock() {
  if (--FLockCount == 0) win::LeaveCriticalSection(&FMonitorLock);
}

void TMonitor::Wait() {
  Wait(win::INFINITE);
}

bool TMonitor::Wait(std::uint32_t timeoutMs) {
  win::EnterCriticalSection(&FWaitLock);
  // The monitor is still held here, so only old signals are discarded; a Lock that gets in after
  // the release below sets the event again and is not missed.
  win::ResetEvent(FWakeEvent);
  std::int32_t saved = FLockCount;
  FLockCount = 0;
  win::LeaveCriticalSection(&FMonitorLock);
  win::Sleep(0);
  const bool woken = win::WaitForSingleObject(FWakeEvent, timeoutMs) != win::WAIT_TIMEOUT;
  win::LeaveCriticalSection(&FWaitLock);
  win::EnterCriticalSection(&FMonitorLock);
  FLockCount = saved;
  // Passes the wake-up on: another waiter may be queued behind the wait lock.
  win::SetEvent(FWakeEvent);
  return woken;
}

void TMonitor::SleepUnlocked(std::uint32_t ms) {
  std::int32_t saved = FLockCount;
  FLockCount = 0;
  win::LeaveCriticalSection(&FMonitorLock);
  win::Sleep(ms);
  win::EnterCriticalSection(&FMonitorLock);
  FLockCount = saved;
  win::SetEvent(FWakeEvent);
}

bool TActiveMonitor::Start(TMethod method, bool handshake) {
  KYV_ASSERT(static_cast<bool>(method), "");
  Lock();
  // FWorker goes back to nil only after a failed start or in Dispose, so a monitor whose method
  // has finished refuses a second start too.
  if (FWorker) {
    Unlock();
    return false;
  }
  std::uint8_t previous = FState;
  FState = handshake ? StateStartRequested : StateRunning;
  Unlock();
  std::string cls = ClassName();
  auto* thread = new TActiveThread(u"ActiveThread:" + std::u16string(cls.begin(), cls.end()),
                                   std::move(method));
  if (BindAndStart(thread)) {
    ActiveWorkerCount.fetch_add(1);
    return true;
  }
  thread->Free();
  // No worker will ever move the state on: Acquire must not wait for one.
  Lock();
  FState = previous;
  Unlock();
  return false;
}

bool TActiveMonitor::BindAndStart(TActiveThread* thread) {
  KYV_ASSERT(thread != nullptr, "");
  KYV_ASSERT(RefCount() > 0, "");
  if (!thread->FMethod) return false;
  // The worker's own reference must exist before the thread runs, because Execute drops it at its
  // end; a failed start gives it back below.
  AddRef();
  thread->FMonitor = this;
  FWorker = thread;
  if (thread->Start()) return true;
  thread->FMonitor = nullptr;
  FWorker = nullptr;
  Release();
  return false;
}

void TActiveMonitor::Acquire() {
  Lock();
  while (FState == StateStartRequested) Wait();
}

void TActiveMonitor::Terminate() {
  Acquire();
  FTerminateRequested = true;
  Unlock();
}

// A monitor that was never started has FState 0, so this returns at once.
void TActiveMonitor::WaitFor() {
  Acquire();
  while (FState == StateRunning) Wait();
  Unlock();
}

void TActiveMonitor::Dispose() {
  TMonitor::Dispose();
  if (FWorker) {
    // Execute clears FMonitor before it drops the worker's reference, so the last release finds
    // the thread unbound.
    KYV_ASSERT(FWorker->FMonitor == nullptr, "");
    TActiveThread* worker = FWorker;
    FWorker = nullptr;
    worker->Free();  // waits up to TThread::EndTimeout for the thread to end
    ActiveWorkerCount.fetch_sub(1);
  }
}

TActiveThread::TActiveThread(std::u16string name, TActiveMonitor::TMethod method)
    : TThread(std::move(name)), FMethod(std::move(method)) {}

void TActiveThread::Execute() {
  TActiveMonitor* monitor = FMonitor;
  if (!monitor) return;
  bool locked = false;
  // The lock taken here stays held into the method, so threads waiting in Acquire get in only once
  // the method unlocks or waits.
  if (monitor->FState == TActiveMonitor::StateStartRequested) {
    monitor->Lock();
    monitor->FState = TActiveMonitor::StateRunning;
    locked = true;
  }
  try {
    FMethod();
  } catch (...) {
    SysLockLog("Exception in " + monitor->ClassName() +
               " worker: " + ExceptionMessage(std::current_exception()));
  }
  if (!locked) monitor->Lock();
  monitor->FState = TActiveMonitor::StateFinished;
  FMonitor = nullptr;
  monitor->Unlock();
  // The last reference may be this one: the monitor, and with it this thread object, can be
  // disposed right here, so nothing may follow.
  monitor->Release();
}

std::int32_t WaitActiveMonitors(std::uint32_t timeout) {
  std::uint32_t start = MillisecondsSinceStart();
  while (ActiveWorkerCount.load() > 0) {
    win::Sleep(10);
    // The unsigned difference survives a wrap of the counter: from 4294967290 to 4 it gives 10. A
    // time-out of 0 still sleeps once while workers exist.
    if (MillisecondsSinceStart() - start >= timeout) break;
  }
  return ActiveWorkerCount.load();
}

bool TPostBox::Post(std::int32_t id, TRefObject* message) {
  Acquire();
  bool accepted = false;
  try {
    accepted = !FClosed && Put(id, message);
  } catch (...) {
    if (message) message->Release();
    Unlock();
    throw;
  }
  if (!accepted && message) message->Release();
  Unlock();
  return accepted;
}

void TPostBox::Close() {
  Acquire();
  if (!FClosed) {
    // Set before the hook runs, so a Post or Close made from OnClose through the re-entrant lock
    // already finds the box closed.
    FClosed = true;
    OnClose();
  }
  Unlock();
}

}  // namespace qxMonitors
}  // namespace kyv
