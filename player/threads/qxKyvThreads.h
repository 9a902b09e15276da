// The worker-thread base of the playback side (a step loop that owns an event queue) and the
// kill thread, which frees retired workers away from the GUI thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>

#include "core/base/TRef.h"
#include "core/base/kvThreads2.h"
#include "core/base/qxMonitors.h"
#include "player/threads/qxThreadEventList.h"

namespace kyv {

// Created stopped. Execute runs ThreadStarted, then Step until terminated, then
// ThreadFinished; a subclass's Step decides how the worker sleeps and drains Events.
class TKyvThread : public TThread {
 public:
  TKyvThread();

  // Runs Execute on a new thread; the answer is also kept in Started.
  virtual bool Start();
  // Terminates and waits without time-out until the thread has ended.
  virtual void Stop();
  // Closes the queue first, so that blocked senders are released and later posts dropped.
  void Terminate() override;

  TThreadEventList* Events() const { return FEvents.Get(); }
  bool Started() const { return FStarted.load(); }

 protected:
  // Waits TThread::EndTimeout for the thread; a thread that did not end keeps its queue.
  void Dispose() override;
  void Execute() override;
  // First handler of every message of Events; the base leaves it to the handler chains.
  virtual void HandleEvent(TRefObject* sender, std::int32_t id, TRefObject* param, bool& handled);
  virtual void ThreadStarted() {}
  virtual void ThreadFinished() { FStarted.store(false); }
  virtual void Step() = 0;

 private:
  TRef<TThreadEventList> FEvents;
  std::atomic<bool> FStarted{false};
};

// Frees retired objects one at a time, oldest first, on its own worker. Owner's shutdown:
// Terminate, WaitFor, release (the list must then be empty).
class TKillThread final : public TActiveMonitor {
 public:
  TKillThread();
  // Takes over one reference. Once the kill thread was told to terminate, the object is freed
  // at once on the calling thread.
  void Add(TRefObject* obj);
  // Objects waiting (for tests and diagnostics).
  std::int32_t PendingCount();

 protected:
  void Dispose() override;

 private:
  void Run();
  static void FreeObject(TRefObject* obj);

  // --- protected by the monitor
  std::deque<TRefObject*> FKillList;  // newest first, one reference each
};

}  // namespace kyv
