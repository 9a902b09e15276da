// Critical sections, mutexes, events, threads and sleeping: the kernel32 synchronisation calls
// the system makes, with the Windows semantics the callers rely on.
#pragma once

#include <cstddef>
#include <memory>
#include <mutex>

#include "platform/os/WinHandle.h"
#include "platform/os/WinTypes.h"

namespace win {

// Base of the handle objects WaitForSingleObject accepts (mutexes, events, threads).
class WaitableObject : public KernelObject {
 public:
  // WAIT_OBJECT_0, WAIT_ABANDONED or WAIT_TIMEOUT; self is the caller's reference to this
  // object (an owner keeps it alive).
  virtual DWORD Wait(DWORD timeout, const std::shared_ptr<WaitableObject>& self) = 0;
};

// INFINITE (0xFFFFFFFF) waits without limit; 0 only tests. A handle that is not open or
// cannot be waited on gives WAIT_FAILED with ERROR_INVALID_HANDLE.
DWORD WaitForSingleObject(HANDLE handle, DWORD milliseconds);

// Re-entrant for its owner, no time-out. The lock lives inside the record, so a record is
// neither copied nor moved once initialised (as on Windows).
struct CRITICAL_SECTION {
  std::recursive_mutex Lock;
};

void InitializeCriticalSection(CRITICAL_SECTION* section);
void EnterCriticalSection(CRITICAL_SECTION* section);
BOOL TryEnterCriticalSection(CRITICAL_SECTION* section);
void LeaveCriticalSection(CRITICAL_SECTION* section);
void DeleteCriticalSection(CRITICAL_SECTION* section);

// Unnamed mutexes only (a name fails with ERROR_NOT_SUPPORTED). Re-entrant: every successful
// wait by the owner needs one ReleaseMutex. When the owning thread ends while holding it, the
// next successful wait answers WAIT_ABANDONED and that waiter owns it.
HANDLE CreateMutexW(SECURITY_ATTRIBUTES* attributes, BOOL initialOwner, const char16_t* name);
// FALSE with ERROR_NOT_OWNER when the caller does not own the mutex.
BOOL ReleaseMutex(HANDLE mutex);

// Unnamed events only. A manual-reset event stays signalled until ResetEvent; an auto-reset
// event lets exactly one wait through per SetEvent.
HANDLE CreateEventW(SECURITY_ATTRIBUTES* attributes, BOOL manualReset, BOOL initialState,
                    const char16_t* name);
BOOL SetEvent(HANDLE event);
BOOL ResetEvent(HANDLE event);

using LPTHREAD_START_ROUTINE = DWORD (*)(void* parameter);
constexpr DWORD CREATE_SUSPENDED = 0x4;
constexpr DWORD STILL_ACTIVE = 259;

// Starts a thread at once (CREATE_SUSPENDED is not offered: ERROR_NOT_SUPPORTED). The handle
// becomes signalled when the routine has returned; a mutex the thread still owns is abandoned
// before that. The thread id is known when the call returns.
HANDLE CreateThread(SECURITY_ATTRIBUTES* attributes, std::size_t stackSize,
                    LPTHREAD_START_ROUTINE start, void* parameter, DWORD creationFlags,
                    DWORD* threadId);
BOOL GetExitCodeThread(HANDLE thread, DWORD* exitCode);
// The kernel's thread id: the same number for the same thread in every layer (logs, windows).
DWORD GetCurrentThreadId();

constexpr int THREAD_PRIORITY_IDLE = -15;
constexpr int THREAD_PRIORITY_LOWEST = -2;
constexpr int THREAD_PRIORITY_BELOW_NORMAL = -1;
constexpr int THREAD_PRIORITY_NORMAL = 0;
constexpr int THREAD_PRIORITY_ABOVE_NORMAL = 1;
constexpr int THREAD_PRIORITY_HIGHEST = 2;
constexpr int THREAD_PRIORITY_TIME_CRITICAL = 15;
constexpr int THREAD_PRIORITY_ERROR_RETURN = 0x7FFFFFFF;

// Threads made by CreateThread only. The priority is kept as given; the nice value of the
// thread follows it as far as the process may (raising needs privileges, so a refusal is
// ignored, as the callers ignore the outcome anyway).
int GetThreadPriority(HANDLE thread);
BOOL SetThreadPriority(HANDLE thread, int priority);

// Sleep(0) gives up the rest of the time slice; Sleep(n) sleeps at least n ms.
void Sleep(DWORD milliseconds);

}  // namespace win
