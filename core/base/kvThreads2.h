// The Win32 synchronisation objects as reference-counted classes, and TThread, the one place
// where the system creates threads.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include "core/base/SysObj.h"
#include "core/base/TRef.h"
#include "core/base/kvExceptions.h"
#include "platform/os/WinSync.h"

namespace kyv {

class EThreadError : public TCommonException {
 public:
  using TCommonException::TCommonException;
};

class EMutexTakeOwnershipError : public EThreadError {
 public:
  using EThreadError::EThreadError;
};

// The id of the thread that started the program.
extern std::uint32_t MainThreadId;
bool IsMainThread();
// Unit start-up on the main thread: records MainThreadId (StartCoreUnits runs it).
void kvThreads2Initialization();

// Told about every thread body that starts and ends (starting, name, thread id). Nothing in
// the system assigns it.
using TThreadNotifyHook = void (*)(bool starting, const std::u16string& name,
                                   std::uint32_t threadId);
extern std::atomic<TThreadNotifyHook> ThreadNotifyHook;

// Re-entrant for its owner.
class TCriticalSection : public TRefObject {
 public:
  TCriticalSection();
  void Enter();
  void Leave();

 protected:
  void Dispose() override;

 private:
  win::CRITICAL_SECTION FSection;
};

// Manual-reset, not signalled at creation.
class TEvent : public TRefObject {
 public:
  TEvent();
  bool Signal();
  bool Reset();
  // True only when the event became signalled within the time-out.
  bool WaitFor(std::uint32_t timeout);

 protected:
  void Dispose() override;

 private:
  win::HANDLE FHandle = nullptr;
};

// A mutex that remembers being abandoned: once a wait found its owner gone, every later
// TryAcquire answers false with abandoned = true.
class TMutex : public TRefObject {
 public:
  TMutex();
  bool TryAcquire(std::uint32_t timeout, bool& abandoned);
  bool Acquire();
  bool Release();
  bool Abandoned() const { return FAbandoned.load(); }

 protected:
  void Dispose() override;

 private:
  win::HANDLE FHandle = nullptr;
  std::atomic<bool> FAbandoned{false};
};

// A lock on a mutex that may be taken over from a thread that ended while holding it.
class TSafeCriticalSection : public TRefObject {
 public:
  TSafeCriticalSection();
  void Enter();
  void Leave();
  bool Abandoned() const { return FAbandoned.load(); }

 protected:
  void Dispose() override;

 private:
  win::HANDLE FHandle = nullptr;
  std::atomic<bool> FAbandoned{false};
};

class TInterlockedCounter : public TRefObject {
 public:
  explicit TInterlockedCounter(std::int32_t initial = 0) : FValue(initial) {}
  // Answers the new value.
  std::int32_t Increment() { return FValue.fetch_add(1) + 1; }
  std::int32_t Value() const { return FValue.load(); }

 private:
  std::atomic<std::int32_t> FValue;
};

// A thread of the system. The body (Execute) runs holding the running mutex, which it never
// releases: the mutex becomes abandoned when the thread ends, and that is how IsRunning and
// WaitFor see the end. The owner keeps the object alive until the thread has ended; Dispose
// asks the body to stop and waits for it.
class TThread : public TRefObject {
 public:
  // How long Dispose and Kill wait for the body to end.
  static constexpr std::uint32_t EndTimeout = 3000;

  // Stores the name; the thread does not start.
  explicit TThread(std::u16string name = {});

  // False when the thread already runs or could not be created.
  bool Start();
  virtual void Terminate();
  bool IsRunning();
  // True when the thread has ended, or never took its running mutex.
  bool WaitFor(std::uint32_t timeout);
  bool WaitFinished() { return WaitFor(win::INFINITE); }
  // Ends a thread that will not: Linux cannot stop a thread safely, so this waits EndTimeout
  // for it, then reports it and leaves it running detached from this object's clean-up.
  void Kill();
  std::int32_t GetPriority();
  bool SetPriority(std::int32_t priority);

  bool Terminated() const { return FTerminated.load(); }
  const std::u16string& Name() const { return FName; }
  win::HANDLE Handle() const { return FHandle; }
  // True once Kill or Dispose gave up on the thread.
  bool Detached() const { return FDetached; }

 protected:
  // The body; it polls Terminated to end early.
  virtual void Execute() = 0;
  void Dispose() override;

 private:
  static win::DWORD ThreadProc(void* self);
  std::u16string ShownName() const;
  void GiveUp();

  TRef<TMutex> FRunningMutex;
  win::HANDLE FHandle = nullptr;
  std::atomic<bool> FTerminated{false};
  TRef<TEvent> FStartedEvent;
  std::u16string FName;
  // Set (before StartedEvent) by a thread procedure that ended without running the body, for
  // instance because shutdown had begun, so that nobody waits for a body that never comes.
  std::atomic<bool> FNeverRan{false};
  bool FDetached = false;
};

}  // namespace kyv
