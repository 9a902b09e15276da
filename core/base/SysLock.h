// Process-wide thread bookkeeping, the mutex handles behind the global locks, the 32-bit
// millisecond clock since start, the processor count and a pointer-sized compare-exchange.
#pragma once

#include <atomic>
#include <concepts>
#include <cstdint>
#include <string>
#include <type_traits>
#include <vector>

#include "platform/os/WinTypes.h"

namespace kyv {

using THandleArray = std::vector<win::HANDLE>;

// Worker thread bodies running now (SysLockThreadStart .. SysLockThreadEnd).
extern std::atomic<std::int32_t> RunningThreads;
// Set once by SysLockShutdown; afterwards no thread body may start.
extern std::atomic<bool> SysLockShuttingDown;
// The timeGetTime reading at start-up.
extern std::uint32_t SysLockStartTime;
// Every mutex made by SysLockCreate in creation order; the first MutexHandleCount are in use.
extern THandleArray MutexHandles;
extern std::int32_t MutexHandleCount;

constexpr std::int32_t SysLockShutdownTimeout = 5000;

// The first field of every global lock record of another unit; the record forms of the lock
// operations take such a record.
struct TSysLockRec {
  win::HANDLE Mutex = nullptr;
};

void SysLockSleep(std::uint32_t ms);
// Unit start-up: COM for the main thread and the start time (StartCoreUnits runs it first).
void SysLockInitialization();
// timeGetTime - SysLockStartTime, wrapping modulo 2^32.
std::uint32_t MillisecondsSinceStart();

// A new unnamed mutex, not owned, recorded in MutexHandles.
void SysLockCreate(win::HANDLE& handle);
// Waits without time-out. A mutex left by a thread that ended holding it is taken over.
// Re-entrant: every enter needs one leave.
void SysLockEnter(win::HANDLE& handle);
void SysLockLeave(win::HANDLE& handle);
void SysLockCreateRec(TSysLockRec& lock);
void SysLockEnterRec(TSysLockRec& lock);
void SysLockLeaveRec(TSysLockRec& lock);

// The first call of every worker thread body: false once shutdown has begun, and then the
// body must not run and SysLockThreadEnd must not be called.
bool SysLockThreadStart();
// The last call of every worker thread body that SysLockThreadStart admitted.
void SysLockThreadEnd();
// Refuses new thread bodies, waits up to the time-out for the running ones to end and closes
// the recorded handles; false on time-out (the handles then stay open).
bool SysLockShutdown(std::int32_t timeout);

// Atomic compare-and-exchange of a pointer-sized variable: the new value is stored only when
// the variable equals the comparand. Answers the previous value.
template <class T>
requires(sizeof(T) == sizeof(void*) && std::is_trivially_copyable_v<T>) T
    InterlockedSwapIfEqual(T& target, T value, T comparand) {
  std::atomic_ref<T>(target).compare_exchange_strong(comparand, value);
  return comparand;
}

// Logical processors, queried once; at least 1.
std::int32_t GetProcessorCount();

// Where the thread layer, and any unit below the log, reports what it cannot show otherwise (a
// thread that would not end, a swallowed exception of a worker, a shutdown that timed out, an
// instance mutex that cannot be had). UTF-8; nil drops the text; the log installs itself here.
using TSysLockLogHook = void (*)(const std::string& text);
extern std::atomic<TSysLockLogHook> SysLockLogHook;
void SysLockLog(const std::string& text);

}  // namespace kyv
