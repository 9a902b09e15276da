/*
 * Builds waitable mutexes, events and threads, plus critical sections and sleeping, on C++ and
 * POSIX primitives. The create calls register a shared object and hand out its handle;
 * WaitForSingleObject looks the object up and calls its virtual Wait, which blocks on that
 * object's own lock and condition. Each thread also keeps a thread-local list of the mutexes it
 * owns, filled by a first wait and emptied by the last release. ThreadMain abandons what is left
 * in that list before it marks the thread ended, so whoever waited for the thread no longer finds
 * them held by it.
 */
#include "platform/os/WinSync.h"

#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <ctime>
#include <limits>
#include <utility>
#include <vector>

#include "platform/os/WinError.h"

namespace win {

namespace {

// Waits on a condition with a Windows time-out; false when the time ran out first.
template <class Pred>
bool WaitFor(std::condition_variable& cond, std::unique_lock<std::mutex>& lock, DWORD timeout,
             Pred pred) {
  // INFINITE has to be caught here: taken as a number it would run out after 4294967295 ms, about
  // 49.7 days. A time-out of 0 goes through wait_for, which then answers with what the predicate
  // says at once.
  if (timeout == INFINITE) {
    cond.wait(lock, pred);
    return true;
  }
  return cond.wait_for(lock, std::chrono::milliseconds(timeout), pred);
}

class MutexObject;
// Declared ahead because MutexObject calls both, while their bodies need the thread-local list,
// which is defined after the class.
void RememberOwned(const std::shared_ptr<MutexObject>& mutex);
void ForgetOwned(const MutexObject* mutex);

// The mutex lives in user space rather than on a robust pthread mutex: a robust mutex cannot
// be waited on with a time-out in a way ThreadSanitizer follows, and the owner's end is seen
// just as well from the thread's own exit (see OwnedMutexes).
class MutexObject : public WaitableObject {
 public:
  DWORD Wait(DWORD timeout, const std::shared_ptr<WaitableObject>& self) override {
    DWORD caller = GetCurrentThreadId();
    std::unique_lock lock(FLock);
    // The owner must be caught before the wait below, or it would wait for itself to let go.
    // Nesting only raises FCount; the thread's list gets its one entry for the mutex from the
    // first wait.
    if (FOwner == caller) {
      ++FCount;
      return WAIT_OBJECT_0;
    }
    if (!WaitFor(FChanged, lock, timeout, [this] { return FOwner == 0; })) return WAIT_TIMEOUT;
    FOwner = caller;
    FCount = 1;
    // Reads and clears the mark under the lock, so one abandonment is reported to one waiter and
    // later owners get WAIT_OBJECT_0.
    bool abandoned = std::exchange(FAbandoned, false);
    lock.unlock();
    RememberOwned(std::static_pointer_cast<MutexObject>(self));
    return abandoned ? WAIT_ABANDONED : WAIT_OBJECT_0;
  }

  BOOL Release() {
    std::unique_lock lock(FLock);
    if (FOwner != GetCurrentThreadId()) {
      SetLastError(ERROR_NOT_OWNER);
      return FALSE;
    }
    // After three waits by the owner, two releases only bring FCount from 3 to 1; the third frees
    // the mutex, wakes the waiters and drops the entry in the thread's list.
    if (--FCount > 0) return TRUE;
    FOwner = 0;
    lock.unlock();
    FChanged.notify_all();
    ForgetOwned(this);
    return TRUE;
  }

  // The owning thread is ending while it still holds the mutex.
  void Abandon(DWORD owner) {
    {
      std::lock_guard lock(FLock);
      // Leaves the mutex alone unless the ending thread still owns it. The nesting depth is
      // dropped whole, however many releases were outstanding.
      if (FOwner != owner) return;
      FOwner = 0;
      FCount = 0;
      FAbandoned = true;
    }
    FChanged.notify_all();
  }

 private:
  std::mutex FLock;
  std::condition_variable FChanged;
  DWORD FOwner = 0;  // thread id, 0 when free
  DWORD FCount = 0;
  bool FAbandoned = false;
};

// The mutexes a thread owns, so that they can be abandoned when it ends. Threads made by
// CreateThread abandon theirs explicitly before their handle is signalled; for every other
// thread the thread-local destructor does it.
struct OwnedMutexes {
  // Holding a share keeps an owned mutex alive whatever happens to its handle, so there is still
  // an object to abandon.
  std::vector<std::shared_ptr<MutexObject>> Items;
  ~OwnedMutexes();
};
thread_local OwnedMutexes tOwned;
// Trivially destructible, so it can still be read while the thread's destructors run.
thread_local bool tOwnedGone = false;

void AbandonOwnedMutexes() {
  if (tOwnedGone) return;
  DWORD self = GetCurrentThreadId();
  // Empties the thread's list before the mutexes are abandoned. A thread made by CreateThread
  // comes here twice, from ThreadMain and from the list's destructor; the second pass finds only
  // what was taken in between.
  std::vector<std::shared_ptr<MutexObject>> items = std::move(tOwned.Items);
  tOwned.Items.clear();
  for (auto& m : items) m->Abandon(self);
}

OwnedMutexes::~OwnedMutexes() {
  AbandonOwnedMutexes();
  tOwnedGone = true;
}

void RememberOwned(const std::shared_ptr<MutexObject>& mutex) {
  // A mutex taken by a destructor that runs after this list is gone stays owned by the
  // ending thread; nothing in the system takes locks that late.
  if (!tOwnedGone) tOwned.Items.push_back(mutex);
}

void ForgetOwned(const MutexObject* mutex) {
  if (tOwnedGone) return;
  auto& items = tOwned.Items;
  auto it =
      std::find_if(items.begin(), items.end(), [mutex](const auto& m) { return m.get() == mutex; });
  if (it != items.end()) items.erase(it);
}

class EventObject : public WaitableObject {
 public:
  EventObject(bool manualReset, bool signalled)
      : FManualReset(manualReset), FSignalled(signalled) {}

  DWORD Wait(DWORD timeout, const std::shared_ptr<WaitableObject>&) override {
    std::unique_lock lock(FLock);
    if (!WaitFor(FChanged, lock, timeout, [this] { return FSignalled; })) return WAIT_TIMEOUT;
    // Done under the same lock as the test, so two waiters cannot both use up one signal. The
    // signal is a flag and not a count: two Set calls before a wait let one wait through.
    if (!FManualReset) FSignalled = false;
    return WAIT_OBJECT_0;
  }

  void Set() {
    {
      std::lock_guard lock(FLock);
      FSignalled = true;
    }
    // A manual-reset event lets all its waiters go on; with auto-reset the first one through
    // clears the flag, so waking more would be useless.
    if (FManualReset)
      FChanged.notify_all();
    else
      FChanged.notify_one();
  }

  void Reset() {
    std::lock_guard lock(FLock);
    FSignalled = false;
  }

 private:
  std::mutex FLock;
  std::condition_variable FChanged;
  const bool FManualReset;
  bool FSignalled;
};

// Lock guards the fields below it and Changed announces two things: that Tid is known and that
// Ended is set. Ended is never cleared, so a finished thread satisfies every later wait.
class ThreadObject : public WaitableObject {
 public:
  DWORD Wait(DWORD timeout, const std::shared_ptr<WaitableObject>&) override {
    std::unique_lock lock(Lock);
    return WaitFor(Changed, lock, timeout, [this] { return Ended; }) ? WAIT_OBJECT_0 : WAIT_TIMEOUT;
  }

  std::mutex Lock;
  std::condition_variable Changed;
  DWORD Tid = 0;
  bool Ended = false;
  DWORD ExitCode = STILL_ACTIVE;
  int Priority = THREAD_PRIORITY_NORMAL;
};

// Carries the arguments into the new thread. ThreadMain frees it once started; when pthread_create
// fails, CreateThread does.
struct StartBlock {
  std::shared_ptr<ThreadObject> Thread;
  LPTHREAD_START_ROUTINE Start;
  void* Parameter;
};

void* ThreadMain(void* arg) {
  auto* block = static_cast<StartBlock*>(arg);
  std::shared_ptr<ThreadObject> thread = std::move(block->Thread);
  LPTHREAD_START_ROUTINE start = block->Start;
  void* parameter = block->Parameter;
  delete block;
  {
    std::lock_guard lock(thread->Lock);
    thread->Tid = GetCurrentThreadId();
  }
  thread->Changed.notify_all();
  DWORD code = start(parameter);
  // Must come before Ended is set: a thread that waits for this one and then for its mutex gets
  // WAIT_ABANDONED instead of blocking on a dead owner.
  AbandonOwnedMutexes();
  {
    std::lock_guard lock(thread->Lock);
    thread->ExitCode = code;
    thread->Ended = true;
  }
  thread->Changed.notify_all();
  return nullptr;
}

// Windows priority levels as nice values.
bool NiceOfPriority(int priority, int& nice) {
  // Only these seven levels are known; for any other value nice is left untouched and the caller
  // reports the failure.
  switch (priority) {
    case THREAD_PRIORITY_IDLE:
      nice = 19;
      return true;
    case THREAD_PRIORITY_LOWEST:
      nice = 10;
      return true;
    case THREAD_PRIORITY_BELOW_NORMAL:
      nice = 5;
      return true;
    case THREAD_PRIORITY_NORMAL:
      nice = 0;
      return true;
    case THREAD_PRIORITY_ABOVE_NORMAL:
      nice = -5;
      return true;
    case THREAD_PRIORITY_HIGHEST:
      nice = -10;
      return true;
    case THREAD_PRIORITY_TIME_CRITICAL:
      nice = -20;
      return true;
    default:
      return false;
  }
}

}  // namespace

DWORD WaitForSingleObject(HANDLE handle, DWORD milliseconds) {
  auto object = LookupHandleAs<WaitableObject>(handle);
  if (!object) return WAIT_FAILED;
  return object->Wait(milliseconds, object);
}

// The recursive mutex is constructed and destroyed with the record itself, so the initialise and
// delete calls have nothing to do. The record must therefore be a constructed object, not raw
// memory.
void InitializeCriticalSection(CRITICAL_SECTION*) {}

void EnterCriticalSection(CRITICAL_SECTION* section) {
  section->Lock.lock();
}

BOOL TryEnterCriticalSection(CRITICAL_SECTION* section) {
  return section->Lock.try_lock() ? TRUE : FALSE;
}

void LeaveCriticalSection(CRITICAL_SECTION* section) {
  section->Lock.unlock();
}

void DeleteCriticalSection(CRITICAL_SECTION*) {}

HANDLE CreateMutexW(SECURITY_ATTRIBUTES*, BOOL initialOwner, const char16_t* name) {
  if (name) {
    SetLastError(ERROR_NOT_SUPPORTED);
    return nullptr;
  }
  auto mutex = std::make_shared<MutexObject>();
  // Goes through Wait so that the mutex also enters the creator's list, and does so before a
  // handle exists, so nobody can take it first.
  if (initialOwner) mutex->Wait(INFINITE, mutex);
  SetLastError(ERROR_SUCCESS);
  return RegisterHandle(std::move(mutex));
}

BOOL ReleaseMutex(HANDLE mutex) {
  auto object = LookupHandleAs<MutexObject>(mutex);
  if (!object) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  return object->Release();
}

HANDLE CreateEventW(SECURITY_ATTRIBUTES*, BOOL manualReset, BOOL initialState,
                    const char16_t* name) {
  if (name) {
    SetLastError(ERROR_NOT_SUPPORTED);
    return nullptr;
  }
  SetLastError(ERROR_SUCCESS);
  return RegisterHandle(std::make_shared<EventObject>(manualReset != FALSE, initialState != FALSE));
}

BOOL SetEvent(HANDLE event) {
  auto object = LookupHandleAs<EventObject>(event);
  if (!object) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  object->Set();
  return TRUE;
}

BOOL ResetEvent(HANDLE event) {
  auto object = LookupHandleAs<EventObject>(event);
  if (!object) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  object->Reset();
  return TRUE;
}

HANDLE CreateThread(SECURITY_ATTRIBUTES*, std::size_t stackSize, LPTHREAD_START_ROUTINE start,
                    void* parameter, DWORD creationFlags, DWORD* threadId) {
  if (!start) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  if (creationFlags & CREATE_SUSPENDED) {
    SetLastError(ERROR_NOT_SUPPORTED);
    return nullptr;
  }
  auto thread = std::make_shared<ThreadObject>();
  auto* block = new StartBlock{thread, start, parameter};
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
  // pthread_attr_setstacksize refuses sizes below PTHREAD_STACK_MIN, hence the lower bound; 0
  // keeps the default size.
  if (stackSize)
    pthread_attr_setstacksize(&attr, std::max<std::size_t>(stackSize, PTHREAD_STACK_MIN));
  pthread_t id;
  int err = pthread_create(&id, &attr, ThreadMain, block);
  pthread_attr_destroy(&attr);
  if (err != 0) {
    delete block;
    SetLastError(err == EAGAIN ? ERROR_NOT_ENOUGH_MEMORY : ErrorFromErrno(err));
    return nullptr;
  }
  DWORD tid;
  {
    std::unique_lock lock(thread->Lock);
    // Waits until the new thread has stored its id, which the caller is promised and
    // SetThreadPriority needs. The predicate also covers a thread that stored it before this wait
    // began.
    thread->Changed.wait(lock, [&] { return thread->Tid != 0; });
    tid = thread->Tid;
  }
  if (threadId) *threadId = tid;
  SetLastError(ERROR_SUCCESS);
  return RegisterHandle(std::move(thread));
}

BOOL GetExitCodeThread(HANDLE thread, DWORD* exitCode) {
  auto object = LookupHandleAs<ThreadObject>(thread);
  if (!object || !exitCode) {
    SetLastError(object ? ERROR_INVALID_PARAMETER : ERROR_INVALID_HANDLE);
    return FALSE;
  }
  // A thread still running gives STILL_ACTIVE (259), and so does a routine that returned 259; only
  // a wait on the handle tells them apart.
  std::lock_guard lock(object->Lock);
  *exitCode = object->ExitCode;
  return TRUE;
}

DWORD GetCurrentThreadId() {
  // Asks the kernel once per thread. A real id is never 0, which lets 0 stand for a free mutex and
  // for a thread not yet started.
  thread_local DWORD tid = static_cast<DWORD>(gettid());
  return tid;
}

int GetThreadPriority(HANDLE thread) {
  auto object = LookupHandleAs<ThreadObject>(thread);
  if (!object) {
    SetLastError(ERROR_INVALID_HANDLE);
    return THREAD_PRIORITY_ERROR_RETURN;
  }
  std::lock_guard lock(object->Lock);
  return object->Priority;
}

BOOL SetThreadPriority(HANDLE thread, int priority) {
  auto object = LookupHandleAs<ThreadObject>(thread);
  if (!object) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  int nice = 0;
  if (!NiceOfPriority(priority, nice)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  std::lock_guard lock(object->Lock);
  // ThreadMain sets Ended under this same lock, so the thread cannot end between the test and
  // setpriority.
  object->Priority = priority;
  // An ended thread's id may belong to another thread by now: leave it alone.
  if (!object->Ended) setpriority(PRIO_PROCESS, object->Tid, nice);
  return TRUE;
}

void Sleep(DWORD milliseconds) {
  if (milliseconds == 0) {
    sched_yield();
    return;
  }
  timespec deadline;
  clock_gettime(CLOCK_MONOTONIC, &deadline);
  if (milliseconds == INFINITE) {
    deadline.tv_sec = std::numeric_limits<time_t>::max();
  } else {
    deadline.tv_sec += milliseconds / 1000;
    deadline.tv_nsec += static_cast<long>(milliseconds % 1000) * 1000000L;
    // Keeps the nanoseconds below one second, as clock_nanosleep requires: 1500 ms added to
    // 700000000 ns gives 1200000000, which becomes 200000000 and one more second.
    if (deadline.tv_nsec >= 1000000000L) {
      deadline.tv_nsec -= 1000000000L;
      ++deadline.tv_sec;
    }
  }
  // The deadline is absolute, so a sleep interrupted by a signal resumes towards the same moment
  // and does not grow longer.
  while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &deadline, nullptr) == EINTR) {
  }
}

}  // namespace win
