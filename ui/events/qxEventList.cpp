/*
 * Maps event ids to chains of handlers in a bucket array, and feeds them from a queue that other
 * threads may fill. A post or send links an item under the queue lock and calls Wake; the owner
 * thread then takes the item out by its serial, tells the notifiers, dispatches, tells them again,
 * and finally releases the parameter or signals the waiting sender. FLock guards the handler table
 * and FQueueLock the queue; both are left before a handler runs, so a handler may itself register,
 * remove or post.
 */
#include "ui/events/qxEventList.h"

#include <algorithm>
#include <exception>
#include <utility>

#include "core/base/kvExceptions.h"
#include "core/logs/kvLog.h"
#include "core/text/qxUTF8.h"
#include "platform/os/WinSync.h"
#include "ui/events/qxEventUtils.h"
#include "ui/events/qxLockHold.h"

namespace kyv {

namespace {

// The one line a swallowed exception of a queued dispatch leaves behind.
void LogSwallowed(const char* where) {
  // Works only inside a catch block, where current_exception still has the exception being
  // handled.
  std::string text = std::string(where) + ": " + ExceptionMessage(std::current_exception());
  GetLog()->Write(UTF8ToUTF16(text));
}

// A posted parameter is a TRefObject pointer carried as an integer; zero means there is no object
// to release.
void ReleaseParamObject(std::intptr_t param) {
  if (param) reinterpret_cast<TRefObject*>(param)->Free();
}

}  // namespace

// --- TEventList ------------------------------------------------------------------------------

TEventList::TEventList(std::int32_t bucketCount, std::int32_t firstId)
    : FLock(MakeRef<TCriticalSection>()),
      FBucketCount(std::clamp(bucketCount, 1, 4096)),
      FIdCounter(MakeRef<TInterlockedCounter>(firstId)) {}

void TEventList::Dispose() {
  Clear();
  TCustomEventList::Dispose();
}

std::size_t TEventList::BucketIndex(std::int32_t id) const {
  // The unsigned casts keep a negative id in range: with 16 buckets, id -1 becomes 4294967295 and
  // lands in bucket 15.
  return static_cast<std::uint32_t>(id) % static_cast<std::uint32_t>(FBucketCount);
}

TEventListItem* TEventList::GetBucket(std::int32_t id) {
  std::size_t index = BucketIndex(id);
  // The array is grown only on demand, so an index past its end simply means an empty chain.
  return index < FBuckets.size() ? FBuckets[index] : nullptr;
}

void TEventList::SetBucket(std::int32_t id, TEventListItem* item) {
  std::size_t index = BucketIndex(id);
  if (FBuckets.size() <= index) FBuckets.resize(index + 1, nullptr);
  FBuckets[index] = item;
}

std::int32_t TEventList::BucketArrayLength() {
  TLockHold hold(*FLock);
  return static_cast<std::int32_t>(FBuckets.size());
}

std::int32_t TEventList::NewEventID() {
  // The unlocked read only spares the lock when no id is free. The count is read again under the
  // lock because another thread may have taken the last one in between.
  if (FFreeCount.load(std::memory_order_relaxed) > 0) {
    TLockHold hold(*FLock);
    std::int32_t count = FFreeCount.load(std::memory_order_relaxed);
    if (count > 0) {
      FFreeCount.store(count - 1, std::memory_order_relaxed);
      return FFreeIds[static_cast<std::size_t>(count - 1)];
    }
  }
  // Increment yields the raised value, so a counter started at 100 gives 100 as the first id.
  return FIdCounter->Increment() - 1;
}

void TEventList::ReleaseEventID(std::int32_t id) {
  TLockHold hold(*FLock);
  // FFreeIds is a stack whose live part is the first count entries; the rest of the vector is
  // spare room, growing 8, 16, 32. The search covers the live part only, since stale ids remain
  // above it.
  std::int32_t count = FFreeCount.load(std::memory_order_relaxed);
  auto begin = FFreeIds.begin();
  if (std::find(begin, begin + count, id) != begin + count) {
#ifndef NDEBUG
    KYV_ASSERT_FAIL("Event id released twice");
#endif
    return;
  }
  if (count == static_cast<std::int32_t>(FFreeIds.size())) {
    std::size_t length = FFreeIds.empty() ? 8 : FFreeIds.size() * 2;
    KYV_ASSERT(length > static_cast<std::size_t>(count), "Free id stack cannot grow");
    FFreeIds.resize(length);
  }
  FFreeIds[static_cast<std::size_t>(count)] = id;
  FFreeCount.store(count + 1, std::memory_order_relaxed);
}

void TEventList::AddHandler(std::int32_t id, const TEventProc& handler) {
  auto* item = new TEventListItem;
  item->EventID = id;
  item->Handler = handler;
  TLockHold hold(*FLock);
  // Pushing at the head makes the chain newest first, which Dispatch relies on for its order. The
  // reference from creation becomes the chain's.
  item->Next = GetBucket(id);
  SetBucket(id, item);
}

std::int32_t TEventList::AddNewHandler(const TEventProc& handler) {
  std::int32_t id = NewEventID();
  AddHandler(id, handler);
  return id;
}

// Takes out one registration, the newest that matches; a handler added twice under an id has to be
// removed twice.
void TEventList::RemoveHandler(std::int32_t id, const TEventProc& handler) {
  TLockHold hold(*FLock);
  TEventListItem* prev = nullptr;
  for (TEventListItem* item = GetBucket(id); item; prev = item, item = item->Next) {
    if (item->EventID != id || !(item->Handler == handler)) continue;
    if (prev) {
      prev->Next = item->Next;
    } else if (!item->Next && BucketIndex(id) + 1 == FBuckets.size()) {
      // The last bucket has become empty, so the array gives up that one slot. Empty slots below
      // it stay until they are themselves last.
      FBuckets.pop_back();
    } else {
      SetBucket(id, item->Next);
    }
    item->Next = nullptr;
    // Drops only the chain's reference; a Dispatch that has already collected the item keeps it
    // alive and sees the lower count.
    item->Free();
    return;
  }
}

void TEventList::Dispatch(TRefObject* sender, std::int32_t id, std::intptr_t param) {
  // The chain is newest first; collecting it under the lock and running it backwards gives
  // the oldest registration first. The temporary references tell a handler removed meanwhile
  // (its count drops back to 1) from one still registered.
  std::vector<TRef<TEventListItem>> due;
  {
    TLockHold hold(*FLock);
    for (TEventListItem* item = GetBucket(id); item; item = item->Next)
      if (item->EventID == id) due.emplace_back(item);
  }
  for (auto it = due.rbegin(); it != due.rend(); ++it) {
    TEventListItem* item = it->Get();
    if (item->RefCount() > 1) item->Handler(sender, id, param);
  }
}

void TEventList::Clear() {
  std::vector<TEventListItem*> buckets;
  {
    TLockHold hold(*FLock);
    // The chains are detached under the lock but freed outside it, so whatever an item's release
    // sets off does not run with FLock held.
    buckets.swap(FBuckets);
  }
  for (TEventListItem* head : buckets) {
    while (head) {
      TEventListItem* next = head->Next;
      head->Next = nullptr;
      head->Free();
      head = next;
    }
  }
}

// --- notifiers -------------------------------------------------------------------------------

void TCallbackNotifyItem::Notify(bool after, std::int32_t id, std::intptr_t param) {
  if (Callback.Assigned()) Callback(after, id, param);
}

void TEventNotifier::Dispose() {
  // The chain holds plain pointers, so a notifier has to leave it before it dies. Owner is null if
  // the list was disposed first.
  if (Owner) {
    KYV_ASSERT(UnlinkNotifier(this, Owner->Notifiers()), "AppPostman: Notifier not found");
  }
  Callback = {};
  Owner = nullptr;
  TCallbackNotifyItem::Dispose();
}

// --- TPostEventListEx ------------------------------------------------------------------------

TPostEventListEx::TPostEventListEx(std::int32_t bucketCount, std::int32_t firstId)
    : TPostEventList(bucketCount, firstId),
      FQueueLock(MakeRef<TCriticalSection>()),
      FSendLock(MakeRef<TSafeCriticalSection>()),
      FSendDone(MakeRef<TEvent>()) {}

void TPostEventListEx::Dispose() {
  while (TNotifyItem* n = FNotifiers) {
    UnlinkNotifier(n, FNotifiers);
    // Clearing Owner keeps the notifier's later Dispose from reaching into a list that is gone.
    if (auto* owned = dynamic_cast<TEventNotifier*>(n)) owned->Owner = nullptr;
  }
  // The owner drains the queue before it lets the list go; whatever is left (a list that never
  // had an owner loop) is released with its posted parameters rather than leaked.
  TEventItem* item = FHead;
  FHead = FTail = nullptr;
  while (item) {
    TEventItem* next = item->Next;
    // A sent item's parameter still belongs to its sender, so only posted ones are released.
    if (!item->DoneEvent) ReleaseParamObject(item->Param);
    item->Free();
    item = next;
  }
  TPostEventList::Dispose();
}

bool TPostEventListEx::IsOwnerThread() {
  return IsMainThread();
}

void TPostEventListEx::SetNextSerial(std::int32_t serial) {
  TLockHold hold(*FQueueLock);
  FNextSerial = serial;
}

std::int32_t TPostEventListEx::QueuedCount() {
  TLockHold hold(*FQueueLock);
  std::int32_t n = 0;
  for (TEventItem* item = FHead; item; item = item->Next) ++n;
  return n;
}

TEventItem* TPostEventListEx::NewQueueItem(std::int32_t id, std::intptr_t param, bool atFront,
                                           TEvent* done) {
  auto* item = new TEventItem;
  item->EventID = id;
  item->Param = param;
  item->DoneEvent = done;
  // One reference for the queue, one for the caller: the owner thread may dispatch and release
  // the item as soon as the lock is left.
  item->AddRef();
  TLockHold hold(*FQueueLock);
  item->Serial = FNextSerial;
  // Wraps from 2147483647 to 0, which avoids signed overflow.
  FNextSerial = FNextSerial == 2147483647 ? 0 : FNextSerial + 1;
  // Sends go to the front and so overtake waiting posts; a later send also overtakes an earlier
  // item still queued.
  if (atFront) {
    item->Next = FHead;
    FHead = item;
    if (!FTail) FTail = item;
  } else {
    if (FTail) {
      FTail->Next = item;
    } else {
      FHead = item;
    }
    FTail = item;
  }
  return item;
}

// The queue's reference passes to the caller, who must free or adopt the item. Searching by serial
// under the lock means that only one thread can get a given item.
TEventItem* TPostEventListEx::Unlink(std::int32_t serial) {
  TLockHold hold(*FQueueLock);
  TEventItem* prev = nullptr;
  for (TEventItem* item = FHead; item; prev = item, item = item->Next) {
    if (item->Serial != serial) continue;
    (prev ? prev->Next : FHead) = item->Next;
    // When the only item leaves, prev is null and the tail becomes null along with the head.
    if (FTail == item) FTail = prev;
    item->Next = nullptr;
    return item;
  }
  return nullptr;
}

bool TPostEventListEx::PostEvent(std::int32_t id, std::intptr_t param) {
  // This reference keeps the serial readable even if the owner thread processes and releases the
  // item before Wake returns.
  auto hold = TRef<TEventItem>::Adopt(NewQueueItem(id, param, false, nullptr));
  if (Wake(hold->Serial)) return true;
  TEventItem* back = Unlink(hold->Serial);
  // Not queued any more: the owner's last drain dispatched (and released) it meanwhile.
  if (!back) return true;
  KYV_ASSERT(back == hold.Get(), "Refused post cannot be taken back");
  // The post took over the parameter's reference, so a refusal has to release it too. The Free
  // below drops the queue's reference, and hold drops the other.
  ReleaseParamObject(back->Param);
  back->Free();
  return false;
}

bool TPostEventListEx::SendEvent(std::int32_t id, std::intptr_t param) {
  // The owner thread would wait for itself, so it dispatches directly, past the queue and the
  // notifiers. An exception from a handler then reaches the caller, unlike in ProcessEvent.
  if (IsOwnerThread()) {
    Dispatch(this, id, param);
    return true;
  }
  // The send lock is taken before the item is queued, so that the shared done event always
  // belongs to the one send that is queued.
  TLockHold sendHold(*FSendLock);
  // Resetting after queueing could wipe out a signal the owner had already given, and the wait
  // below would never end.
  FSendDone->Reset();
  auto hold = TRef<TEventItem>::Adopt(NewQueueItem(id, param, true, FSendDone.Get()));
  bool accepted = Wake(hold->Serial);
  if (!accepted) {
    if (TEventItem* back = Unlink(hold->Serial)) {
      back->Free();
      return false;
    }
  }
  // Accepted, or already taken by the owner's last drain: the dispatch signals the event.
  FSendDone->WaitFor(win::INFINITE);
  return true;
}

bool TPostEventListEx::ProcessEvent(std::int32_t serial) {
  // The item leaves the queue before its handlers run, so a nested ProcessEvent or ProcessAll
  // cannot dispatch it again.
  TEventItem* item = Unlink(serial);
  if (!item) return false;
  auto hold = TRef<TEventItem>::Adopt(item);
  bool posted = item->DoneEvent == nullptr;
  TDispatchFrame frame = BeginDispatch(item->EventID, item->Param, posted);
  try {
    Dispatch(this, item->EventID, item->Param);
  } catch (...) {
    // The exception stops here so that the steps below still run; otherwise the dispatch state
    // would stay changed and a sender would wait forever.
    LogSwallowed("Exception in a queued event handler");
  }
  EndDispatch(frame);
  if (!posted) {
    item->Param = 0;
    // Signalled last, because the sender may go on at once and discard its parameter.
    item->DoneEvent->Signal();
  } else {
    std::intptr_t param = std::exchange(item->Param, 0);
    ReleaseParamObject(param);
  }
  return true;
}

void TPostEventListEx::ProcessAll() {
  for (;;) {
    std::int32_t serial;
    {
      // The lock covers only the look at the head, as handlers may post. What they post is handled
      // by this same loop, which ends once the queue is empty.
      TLockHold hold(*FQueueLock);
      if (!FHead) return;
      serial = FHead->Serial;
    }
    KYV_ASSERT(ProcessEvent(serial), "Queued event cannot be processed");
  }
}

TPostEventListEx::TDispatchFrame TPostEventListEx::BeginDispatch(std::int32_t id,
                                                                 std::intptr_t param, bool posted) {
  TDispatchFrame saved{FDispatchDepth, FCurrentEventID, FLastNotified};
  if (FNotifiers) {
    // The head has the highest index, so this marks who was present. With indices 5, 3, 2 it is 5,
    // and a notifier linked by a handler gets at least 6 and is passed over in EndDispatch. A
    // value of -1 means that nobody is told afterwards, as for silent data.
    FLastNotified = FNotifiers->Index;
    try {
      if (!NotifyAll(FNotifiers, false, id, param, posted)) FLastNotified = -1;
    } catch (...) {
      LogSwallowed("Exception in a dispatch notifier");
      FLastNotified = -1;
    }
  } else {
    FLastNotified = -1;
  }
  FCurrentEventID = id;
  FDispatchDepth += 1;
  return saved;
}

void TPostEventListEx::EndDispatch(const TDispatchFrame& saved) {
  KYV_ASSERT(FDispatchDepth > 0, "EndDispatch without dispatch");
  if (FLastNotified >= 0) {
    TNotifyItem* n = FNotifiers;
    // Notifiers linked during the dispatch were not told before it.
    while (n && n->Index > FLastNotified) n = n->Next;
    try {
      // The parameter goes out as 0, so the silent-data test is not made again; a silent event has
      // already left the mark at -1.
      NotifyAll(n, true, FCurrentEventID, 0);
    } catch (...) {
      LogSwallowed("Exception in a dispatch notifier");
    }
  }
  // Puts the outer dispatch back: if a handler of event 7 at depth 1 processes event 9, depth 2
  // and id 9 give way to 1 and 7 again.
  FDispatchDepth = saved.Depth;
  FCurrentEventID = saved.EventID;
  FLastNotified = saved.LastNotified;
}

}  // namespace kyv
