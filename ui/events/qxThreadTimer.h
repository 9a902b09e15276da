// The thread timer: a worker sleeps for the interval and posts a tick to a post queue (the
// application), so that the timer's callback runs on the queue's owner thread. At most one tick
// waits in the queue at a time.
#pragma once

#include <cstdint>

#include "core/base/qxMonitors.h"
#include "ui/events/qxEventList.h"
#include "ui/events/qxTimer2.h"

namespace kyv {

// The worker of a thread timer. Its fields are read and written under the monitor.
class TTimeMonitor : public TActiveMonitor {
 public:
  TTimeMonitor();
  // The worker's loop: wait for the interval (or a wake-up), tick when nothing changed.
  void Loop();

  TRef<TEvent> WakeEvent;
  ::kyv::TMethod<void(TTimeMonitor*)> OnTick;
  bool Enabled = false;
  std::uint32_t Interval = 0;
};

class TThreadTimer : public TCustomTimer {
 public:
  // A tick id of -1 takes a new id from the list; a stop id of -1 means none (otherwise the
  // timer stops itself when that id is dispatched).
  TThreadTimer(TPostEventListEx* eventList, std::int32_t stopId, std::int32_t tickId);

  // Stops and frees the worker and leaves the list; the timer never ticks again.
  void StopWorker();

  std::int32_t TickEventID() const { return FTickEventID; }
  bool HasWorker() const { return FMonitor != nullptr; }

 protected:
  void Dispose() override;
  void Changed() override;

 private:
  void OnTick(TTimeMonitor* sender);
  void OnListEvent(TRefObject* sender, std::int32_t id, std::intptr_t param);

  TRef<TTimeMonitor> FMonitor;
  TPostEventListEx* FEventList;  // the queue; not counted (the application outlives its timers)
  std::int32_t FTickEventID;
  std::int32_t FStopEventID;
  // --- protected by FMonitor's lock
  bool FTickPending = false;
  std::uint32_t FLastPostTime = 0;
  // Ticks in the queue, each holding one reference: the references beyond them are the
  // owners'. A tick given up on stays queued beside the one posted again.
  std::int32_t FQueuedTicks = 0;
};

}  // namespace kyv
