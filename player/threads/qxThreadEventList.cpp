#include "player/threads/qxThreadEventList.h"

namespace kyv {
namespace qxThreadEventList {

TMessageItem::TMessageItem(std::int32_t id, TRefObject* param, bool withDone)
    : Id(id), Param(param) {
  if (withDone) Done = MakeRef<TEvent>();
}

void TMessageItem::Dispose() {
  if (TRefObject* param = std::exchange(Param, nullptr)) param->Release();
  Done.Reset();
  TRefObject::Dispose();
}

}  // namespace qxThreadEventList

TThreadEventList::TThreadEventList()
    : TPostEventList(1024, 1),
      FLock(MakeRef<TSafeCriticalSection>()),
      FArrived(MakeRef<TEvent>()) {}

void TThreadEventList::Dispose() {
  Close();
  TPostEventList::Dispose();
}

void TThreadEventList::QueueChanged(bool) {}

bool TThreadEventList::Post(std::int32_t id, TRefObject* param) {
  if (FClosed.load()) {
    if (param) param->Release();
    return false;
  }
  auto* item = new qxThreadEventList::TMessageItem(id, param, false);
  FLock->Enter();
  bool queued = !FClosed.load();
  if (queued) {
    FQueue.push_back(item);
    FArrived->Signal();
    QueueChanged(false);
  }
  FLock->Leave();
  if (!queued) item->Release();  // closed meanwhile: releases the parameter too
  return queued;
}

bool TThreadEventList::Send(std::int32_t id, TRefObject* param) {
  if (FClosed.load()) return false;
  auto* item = new qxThreadEventList::TMessageItem(id, param, true);
  item->AddRef();  // the sender's
  FLock->Enter();
  bool queued = !FClosed.load();
  if (queued) {
    FQueue.push_back(item);
    FArrived->Signal();
    QueueChanged(true);
  } else {
    item->Done.Reset();
    item->Param = nullptr;  // the parameter stays the sender's
    item->Release();        // the queue's
  }
  FLock->Leave();
  // The event is the item's, and the item lives by the sender's reference until below. The
  // side that signals has already taken the parameter out of the item.
  if (queued) item->Done->WaitFor(win::INFINITE);
  bool dispatched = item->Dispatched.load();
  item->Release();
  return dispatched;
}

bool TThreadEventList::PostEvent(std::int32_t id, std::intptr_t param) {
  return Post(id, reinterpret_cast<TRefObject*>(param));
}

bool TThreadEventList::SendEvent(std::int32_t id, std::intptr_t param) {
  return Send(id, reinterpret_cast<TRefObject*>(param));
}

void TThreadEventList::ProcessMessages() {
  for (;;) {
    FLock->Enter();
    qxThreadEventList::TMessageItem* item = nullptr;
    if (!FClosed.load() && !FQueue.empty()) {
      item = FQueue.front();
      FQueue.pop_front();
    }
    FLock->Leave();
    if (!item) return;
    try {
      Dispatch(this, item->Id, reinterpret_cast<std::intptr_t>(item->Param));
    } catch (...) {
      // The sender must not wait for ever on a message whose handler failed.
      Complete(item, true);
      throw;
    }
    Complete(item, true);
  }
}

bool TThreadEventList::WaitForMessages(std::uint32_t ms) {
  FLock->Enter();
  bool ready = FClosed.load() || !FQueue.empty();
  // Cleared under the lock: a message queued from here on signals it again.
  if (!ready) FArrived->Reset();
  FLock->Leave();
  return ready || FArrived->WaitFor(ms);
}

void TThreadEventList::Close() {
  if (FClosed.load()) return;
  std::deque<qxThreadEventList::TMessageItem*> items;
  FLock->Enter();
  if (!FClosed.load()) {
    items.swap(FQueue);
    FClosed.store(true);
    FArrived->Signal();
  }
  FLock->Leave();
  // Released outside the lock: a parameter's clean-up may post to this queue again.
  for (qxThreadEventList::TMessageItem* item : items) Complete(item, false);
}

void TThreadEventList::Complete(qxThreadEventList::TMessageItem* item, bool dispatched) {
  if (item->Done) {
    // A sent parameter stays the sender's; cleared here, before the sender wakes, so that
    // only one thread ever writes the field.
    item->Param = nullptr;
    item->Dispatched.store(dispatched);
    item->Done->Signal();
  }
  item->Release();
}

void TThreadEventList::Dispatch(TRefObject* sender, std::int32_t id, std::intptr_t param) {
  bool handled = false;
  if (OnEvent.Assigned()) OnEvent(sender, id, reinterpret_cast<TRefObject*>(param), handled);
  if (!handled) TPostEventList::Dispatch(sender, id, param);
}

}  // namespace kyv
