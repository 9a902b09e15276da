// Monitors (a re-entrant lock with a wake-up event), active monitors (a monitor that owns one
// worker thread) and post boxes (a monitor that takes messages until it is closed).
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>

#include "core/base/SysObj.h"
#include "core/base/kvExceptions.h"
#include "core/base/kvThreads2.h"
#include "platform/os/WinSync.h"

namespace kyv {
namespace qxMonitors {

// A re-entrant lock on which a thread can wait until some other thread has entered it: every
// Lock wakes the waiter, which then re-checks its condition.
class TMonitor : public TRefObject {
 public:
  TMonitor();

  // Nested: the section is held once however deep the owner's nesting is.
  void Lock();
  void Unlock();
  virtual void Acquire() { Lock(); }
  // Called with the monitor locked: gives it up completely, returns after another thread has
  // locked it, and restores the caller's nesting. One waiter at a time.
  void Wait();
  // The same, returning after at most timeoutMs as well; false when the time ran out without
  // another thread locking the monitor.
  bool Wait(std::uint32_t timeoutMs);
  // Gives the monitor up completely for the sleep and takes it back with the nesting restored.
  void SleepUnlocked(std::uint32_t ms);
  // The owner's nesting depth; only meaningful to the thread that holds the monitor.
  std::int32_t LockCount() const { return FLockCount; }

 protected:
  void Dispose() override;

 private:
  win::HANDLE FWakeEvent = nullptr;  // auto-reset
  win::CRITICAL_SECTION FMonitorLock;
  win::CRITICAL_SECTION FWaitLock;
  std::int32_t FLockCount = 0;
};

class TActiveThread;

// Active-monitor workers started and not yet disposed.
extern std::atomic<std::int32_t> ActiveWorkerCount;

// A monitor that owns one worker thread running one of its methods. Owner's order of shutdown:
// Terminate, optionally WaitFor, release; the worker holds a reference of its own until its
// method has returned.
class TActiveMonitor : public TMonitor {
 public:
  using TMethod = std::function<void()>;
  static constexpr std::uint8_t StateStartRequested = 1;
  static constexpr std::uint8_t StateRunning = 2;
  static constexpr std::uint8_t StateFinished = 3;

  // Runs the method on a new thread named "ActiveThread:" + class name; false when a worker
  // exists or the thread could not start. With the handshake, the method starts with the
  // monitor locked once, and Acquire waits until it has.
  bool Start(TMethod method, bool handshake = false);
  // The same for a method of the monitor's own class.
  template <class T>
  bool Start(void (T::*method)(), bool handshake = false) {
    KYV_ASSERT(method != nullptr, "");
    T* self = static_cast<T*>(this);
    return Start(TMethod([self, method] { (self->*method)(); }), handshake);
  }

  // Lock, then wait while a handshake start is pending.
  void Acquire() override;
  // Sets TerminateRequested under the monitor; the lock wakes a waiting worker.
  virtual void Terminate();
  // Waits under the monitor until the method has returned.
  void WaitFor();

  // Read under the monitor.
  bool TerminateRequested() const { return FTerminateRequested; }
  std::uint8_t State() const { return FState; }
  TActiveThread* Worker() const { return FWorker; }

 protected:
  void Dispose() override;

 private:
  friend class TActiveThread;
  bool BindAndStart(TActiveThread* thread);

  TActiveThread* FWorker = nullptr;  // owned
  std::uint8_t FState = 0;
  bool FTerminateRequested = false;
};

class TActiveThread : public TThread {
 public:
  TActiveThread(std::u16string name, TActiveMonitor::TMethod method);
  // The monitor while the method runs (a counted reference), nil after.
  TActiveMonitor* Monitor() const { return FMonitor; }

 protected:
  void Execute() override;

 private:
  friend class TActiveMonitor;
  TActiveMonitor* FMonitor = nullptr;
  TActiveMonitor::TMethod FMethod;
};

// Waits up to the time-out while active-monitor workers exist; answers how many are left.
std::int32_t WaitActiveMonitors(std::uint32_t timeout);

// A monitor that accepts messages until it is closed. Messages are reference-counted objects;
// posting hands over one reference, which a refused post drops.
class TPostBox : public TMonitor {
 public:
  bool Post(std::int32_t id, TRefObject* message);
  // Once; later posts are refused.
  void Close();
  // Read under the monitor.
  bool Closed() const { return FClosed; }
  // The synchronous form that a descendant implements.
  virtual bool SendMessage(std::int32_t id, TRefObject* argument) = 0;

 protected:
  // Stores the message (runs under the monitor); true when it took the reference.
  virtual bool Put(std::int32_t id, TRefObject* message) = 0;
  virtual void OnClose() {}

 private:
  bool FClosed = false;
};

}  // namespace qxMonitors

// The display unit has a TMonitor of its own; the other names of this unit need no prefix.
using qxMonitors::ActiveWorkerCount;
using qxMonitors::TActiveMonitor;
using qxMonitors::TActiveThread;
using qxMonitors::TPostBox;
using qxMonitors::WaitActiveMonitors;

}  // namespace kyv
