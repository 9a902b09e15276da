#include "core/base/SysLock.h"

#include <mutex>

#include "core/base/kvExceptions.h"
#include "platform/os/WinCom.h"
#include "platform/os/WinSync.h"
#include "platform/os/WinSysInfo.h"
#include "platform/os/WinTime.h"

namespace kyv {

std::atomic<std::int32_t> RunningThreads{0};
std::atomic<bool> SysLockShuttingDown{false};
std::uint32_t SysLockStartTime = 0;
std::int32_t MutexHandleCount = 0;
std::atomic<TSysLockLogHook> SysLockLogHook{nullptr};

// This unit starts before every other one and ends after them, so that the global locks of
// other units outlive their users; the table is defined first so that it goes last.
THandleArray MutexHandles __attribute__((init_priority(200)));

namespace {

// The global locks are meant to be made during start-up on the main thread; the lock keeps a
// late one made on another thread from corrupting the table.
std::mutex TableLock;
std::atomic<std::int32_t> ProcessorCount{0};

bool Started = false;

// The unit's shut-down at exit; the table above is destroyed after it.
struct SysLockUnit {
  ~SysLockUnit() {
    if (!Started) return;
    SysLockShutdown(SysLockShutdownTimeout);
    win::CoUninitialize();
  }
};
SysLockUnit LockUnitInstance __attribute__((init_priority(200)));

}  // namespace

void SysLockInitialization() {
  if (Started) return;
  Started = true;
  win::CoInitialize(nullptr);
  SysLockStartTime = win::timeGetTime();
}

void SysLockSleep(std::uint32_t ms) {
  win::Sleep(ms);
}

std::uint32_t MillisecondsSinceStart() {
  return win::timeGetTime() - SysLockStartTime;
}

void SysLockCreate(win::HANDLE& handle) {
  std::lock_guard guard(TableLock);
  auto capacity = static_cast<std::int32_t>(MutexHandles.size());
  if (capacity <= MutexHandleCount) {
    std::int32_t grown = capacity == 0 ? 16 : capacity * 2;
    KYV_ASSERT(grown > MutexHandleCount, "");
    MutexHandles.resize(grown);
  }
  handle = win::CreateMutexW(nullptr, win::FALSE, nullptr);
  MutexHandles[MutexHandleCount++] = handle;
}

void SysLockEnter(win::HANDLE& handle) {
  win::DWORD result = win::WaitForSingleObject(handle, win::INFINITE);
  if (result != win::WAIT_OBJECT_0 && result != win::WAIT_ABANDONED) KYV_ASSERT_FAIL("");
}

void SysLockLeave(win::HANDLE& handle) {
  win::ReleaseMutex(handle);
}

void SysLockCreateRec(TSysLockRec& lock) {
  SysLockCreate(lock.Mutex);
}

void SysLockEnterRec(TSysLockRec& lock) {
  SysLockEnter(lock.Mutex);
}

void SysLockLeaveRec(TSysLockRec& lock) {
  SysLockLeave(lock.Mutex);
}

bool SysLockThreadStart() {
  if (SysLockShuttingDown.load()) return false;
  win::CoInitialize(nullptr);
  RunningThreads.fetch_add(1);
  return true;
}

void SysLockThreadEnd() {
  win::CoUninitialize();
  RunningThreads.fetch_sub(1);
}

bool SysLockShutdown(std::int32_t timeout) {
  try {
    std::uint32_t start = win::timeGetTime();
    SysLockShuttingDown.store(true);
    while (RunningThreads.load() > 0) {
      win::Sleep(0);
      if (win::timeGetTime() - start > static_cast<std::uint32_t>(timeout)) {
        SysLockLog("Shutdown: " + std::to_string(RunningThreads.load()) +
                   " thread(s) still running");
        return false;
      }
    }
    std::lock_guard guard(TableLock);
    for (std::int32_t i = MutexHandleCount - 1; i >= 0; --i) win::CloseHandle(MutexHandles[i]);
    MutexHandles.clear();
    MutexHandleCount = 0;
    return true;
  } catch (...) {
    return false;
  }
}

std::int32_t GetProcessorCount() {
  std::int32_t count = ProcessorCount.load(std::memory_order_relaxed);
  if (count == 0) {
    win::SYSTEM_INFO info;
    win::GetSystemInfo(&info);
    count =
        info.dwNumberOfProcessors > 0 ? static_cast<std::int32_t>(info.dwNumberOfProcessors) : 1;
    ProcessorCount.store(count, std::memory_order_relaxed);
  }
  return count;
}

void SysLockLog(const std::string& text) {
  if (TSysLockLogHook hook = SysLockLogHook.load()) hook(text);
}

}  // namespace kyv
