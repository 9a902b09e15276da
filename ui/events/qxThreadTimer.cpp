#include "ui/events/qxThreadTimer.h"

#include "core/base/kvExceptions.h"
#include "platform/os/WinSync.h"

namespace kyv {

// --- TTimeMonitor ----------------------------------------------------------------------------

TTimeMonitor::TTimeMonitor() : WakeEvent(MakeRef<TEvent>()) {}

void TTimeMonitor::Loop() {
  bool lastEnabled = false;
  std::uint32_t lastInterval = win::INFINITE;
  for (;;) {
    WakeEvent->WaitFor(lastInterval);
    Acquire();
    if (TerminateRequested()) {
      Unlock();
      return;
    }
    WakeEvent->Reset();
    // A change of settings wakes the worker without a tick: the first tick comes one whole
    // interval after the change.
    if (lastEnabled && Enabled && lastInterval == Interval && OnTick.Assigned()) OnTick(this);
    lastEnabled = Enabled;
    lastInterval = Enabled ? Interval : win::INFINITE;
    Unlock();
  }
}

// --- TThreadTimer ----------------------------------------------------------------------------

TThreadTimer::TThreadTimer(TPostEventListEx* eventList, std::int32_t stopId, std::int32_t tickId)
    : TCustomTimer(1000), FEventList(eventList), FStopEventID(stopId) {
  KYV_ASSERT(eventList != nullptr, "Thread timer without event list");
  FTickEventID = tickId == -1 ? eventList->NewEventID() : tickId;
  auto handler = TEventProc::Bind<&TThreadTimer::OnListEvent>(this);
  eventList->AddHandler(FTickEventID, handler);
  if (FStopEventID != -1) eventList->AddHandler(FStopEventID, handler);
}

void TThreadTimer::Dispose() {
  StopWorker();
  TCustomTimer::Dispose();
}

void TThreadTimer::Changed() {
  if (!FEventList) return;
  bool want = FEnabled && FInterval != 0;
  if (!want && !FMonitor) return;
  TRef<TTimeMonitor> monitor = FMonitor;
  bool created = !monitor;
  if (created) {
    monitor = MakeRef<TTimeMonitor>();
    monitor->OnTick = decltype(monitor->OnTick)::Bind<&TThreadTimer::OnTick>(this);
  }
  monitor->Acquire();
  if (want != monitor->Enabled || (want && FInterval != monitor->Interval))
    monitor->WakeEvent->Signal();
  monitor->Enabled = want;
  monitor->Interval = FInterval;
  monitor->Unlock();
  if (created) {
    FMonitor = monitor;
    monitor->Start(&TTimeMonitor::Loop);
  }
}

void TThreadTimer::OnTick(TTimeMonitor*) {
  std::uint32_t now = TimerNow();
  // A tick nobody handled within a second is given up and posted again.
  if (now - FLastPostTime > 1000) FTickPending = false;
  if (FTickPending || !FEventList) return;
  AddRef();  // the queue's, released after the dispatch (or at once when refused)
  ++FQueuedTicks;
  if (!FEventList->PostEvent(FTickEventID,
                             reinterpret_cast<std::intptr_t>(static_cast<TRefObject*>(this))))
    --FQueuedTicks;
  FTickPending = true;
  FLastPostTime = now;
}

void TThreadTimer::OnListEvent(TRefObject* sender, std::int32_t id, std::intptr_t param) {
  if (sender != FEventList) return;
  if (id == FTickEventID) {
    if (param != reinterpret_cast<std::intptr_t>(static_cast<TRefObject*>(this))) return;
    // Only the queued ticks still hold the timer when its owner has released it: the handler
    // belongs to that owner and must not run, as with a cancelled queued call.
    bool owned;
    {
      TRef<TTimeMonitor> monitor = FMonitor;
      if (monitor) monitor->Acquire();
      owned = RefCount() > FQueuedTicks;
      --FQueuedTicks;
      if (!owned) FTickPending = false;
      if (monitor) monitor->Unlock();
    }
    if (!owned) return;
    DoTimer();
    if (TRef<TTimeMonitor> monitor = FMonitor) {
      monitor->Acquire();
      FTickPending = false;
      monitor->Unlock();
    }
  } else if (FStopEventID != -1 && id == FStopEventID) {
    StopWorker();
  }
}

void TThreadTimer::StopWorker() {
  if (TRef<TTimeMonitor> monitor = FMonitor) {
    monitor->Acquire();
    monitor->Terminate();
    monitor->OnTick = {};
    monitor->Enabled = false;
    monitor->WakeEvent->Signal();
    monitor->Unlock();
    monitor->WaitFor();
    FMonitor.Reset();
  }
  if (!FEventList) return;
  auto handler = TEventProc::Bind<&TThreadTimer::OnListEvent>(this);
  if (FStopEventID != -1) FEventList->RemoveHandler(FStopEventID, handler);
  FEventList->RemoveHandler(FTickEventID, handler);
  FEventList->ReleaseEventID(FTickEventID);
  FEventList = nullptr;
}

}  // namespace kyv
