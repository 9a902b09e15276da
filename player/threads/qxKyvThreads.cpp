#include "player/threads/qxKyvThreads.h"

#include "core/base/kvExceptions.h"

namespace kyv {

TKyvThread::TKyvThread() : TThread(), FEvents(MakeRef<TThreadEventList>()) {
  FEvents->OnEvent = TThreadEventHandler::Bind<&TKyvThread::HandleEvent>(this);
}

bool TKyvThread::Start() {
  bool started = TThread::Start();
  FStarted.store(started);
  return started;
}

void TKyvThread::Stop() {
  Terminate();
  WaitFinished();
}

void TKyvThread::Terminate() {
  if (FEvents) FEvents->Close();
  TThread::Terminate();
}

void TKyvThread::Dispose() {
  TThread::Dispose();
  // A thread given up on still runs on this object and may drain its queue: both stay.
  if (!Detached()) FEvents.Reset();
}

void TKyvThread::Execute() {
  ThreadStarted();
  while (!Terminated()) Step();
  ThreadFinished();
}

void TKyvThread::HandleEvent(TRefObject*, std::int32_t, TRefObject*, bool&) {}

TKillThread::TKillThread() {
  TActiveMonitor::Start(&TKillThread::Run);
}

void TKillThread::Add(TRefObject* obj) {
  if (!obj) return;
  Acquire();
  if (TerminateRequested()) {
    Unlock();
    FreeObject(obj);
    return;
  }
  FKillList.push_front(obj);
  Unlock();  // the lock taken above woke the worker
}

std::int32_t TKillThread::PendingCount() {
  Acquire();
  auto count = static_cast<std::int32_t>(FKillList.size());
  Unlock();
  return count;
}

void TKillThread::Run() {
  for (;;) {
    Acquire();
    while (!TerminateRequested() && FKillList.empty()) Wait();
    TRefObject* obj = nullptr;
    if (!FKillList.empty()) {
      obj = FKillList.back();
      FKillList.pop_back();
    }
    Unlock();
    if (!obj) return;  // told to terminate and nothing left
    FreeObject(obj);
  }
}

void TKillThread::FreeObject(TRefObject* obj) {
  // An active monitor's worker holds a reference of its own until its method returns; wait
  // for that, so the slow part of its shutdown runs here and not in whoever drops it last.
  if (auto* monitor = dynamic_cast<TActiveMonitor*>(obj)) monitor->WaitFor();
  obj->Release();
}

void TKillThread::Dispose() {
  Acquire();
  bool empty = FKillList.empty();
  Unlock();
  KYV_ASSERT(empty, "TKillThread freed with objects still to free");
  TActiveMonitor::Dispose();
}

}  // namespace kyv
