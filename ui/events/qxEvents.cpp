/*
 * Keeps subscriptions in one slot array and threads each used slot into two lists: the chain of
 * its id's bucket, and the list of its handler, which may span several tables. Bucket heads, the
 * cached first entry and the cursor hold index + 1 with 0 for none, while links inside a chain
 * hold the plain index with -1 as the end. Notify walks an id's entries newest first through
 * FCursor, which Unlink moves on when the entry it marks goes away, so handlers may unsubscribe
 * during a notification.
 */
#include "ui/events/qxEvents.h"

#include "core/base/TRef.h"
#include "core/base/kvExceptions.h"

namespace kyv {

// At least one bucket is kept, so the modulo in BucketOf never divides by zero.
TEvents::TEvents(TRefObject* owner, std::int32_t bucketCount)
    : FOwner(owner),
      FBuckets(static_cast<std::size_t>(std::max(bucketCount, 1)), 0),
      FBucketCount(std::max(bucketCount, 1)) {}

void TEvents::Dispose() {
  // Unlinking also takes each entry out of its handler's list, so surviving handlers keep no
  // pointer to this table.
  for (std::size_t b = 0; b < FBuckets.size(); ++b)
    while (FBuckets[b]) Unlink(FBuckets[b] - 1, false);
  TRefObject::Dispose();
}

std::size_t TEvents::BucketOf(std::int32_t id) const {
  return static_cast<std::uint32_t>(id) % static_cast<std::uint32_t>(FBucketCount);
}

std::int32_t TEvents::Allocate() {
  auto length = static_cast<std::int32_t>(FSlots.size());
  if (FFreeHead < 0 || FFreeHead >= length) {
    std::int32_t grown = length == 0 ? 4 : length * 2;
    FSlots.resize(static_cast<std::size_t>(grown));
    for (std::int32_t i = length; i < grown; ++i) {
      FSlots[i] = TEventSubscription{};
      // Free slots are chained through NextInChain. After the first growth they run 0, 1, 2, 3,
      // and slot 3 points to 4, which is past the end and makes the fifth call grow to 8.
      FSlots[i].NextInChain = i + 1;
    }
    FFreeHead = length;
  }
  std::int32_t index = FFreeHead;
  FFreeHead = FSlots[index].NextInChain;
  return index;
}

void TEvents::SubscribeMany(std::initializer_list<std::int32_t> ids, TEventHandler* handler) {
  for (std::int32_t id : ids) SubscribeTagged(id, id, handler);
}

void TEvents::SubscribeTagged(std::int32_t id, std::int32_t tag, TEventHandler* handler) {
  KYV_ASSERT(handler != nullptr, "Subscribing a nil handler");
  // Comes before any slot reference is taken, since growing moves the array.
  std::int32_t i = Allocate();
  // The new entry goes to the head of its chain, so the cached first entry of this id would be out
  // of date.
  if (id == FCachedID) FCachedFirst = 0;
  std::int32_t& head = FBuckets[BucketOf(id)];
  TEventSubscription& s = FSlots[i];
  s.EventID = id;
  s.Tag = tag;
  s.Handler = handler;
  s.PrevInChain = -1;
  s.NextInChain = head - 1;
  if (s.NextInChain >= 0) FSlots[s.NextInChain].PrevInChain = i;
  head = i + 1;
  s.PrevOfHandler = {};
  s.NextOfHandler = handler->FFirst;
  if (handler->FFirst.Table) Slot(handler->FFirst).PrevOfHandler = {this, i};
  handler->FFirst = {this, i};
  Changed();
}

std::int32_t TEvents::NextOfId(std::int32_t index) const {
  std::int32_t id = FSlots[index].EventID;
  for (std::int32_t j = FSlots[index].NextInChain; j >= 0; j = FSlots[j].NextInChain)
    if (FSlots[j].EventID == id) return j;
  return -1;
}

void TEvents::Unlink(std::int32_t index, bool notifyChanged) {
  if (FCachedFirst == index + 1) FCachedFirst = 0;
  // If the cursor is 4 and slot 3 is removed, it moves to the id's next entry, say slot 1 as 2, or
  // to 0 at the end. This has to happen before the slot is cleared.
  if (FCursor == index + 1) FCursor = NextOfId(index) + 1;
  TEventSubscription& s = FSlots[index];
  if (s.PrevInChain >= 0) {
    FSlots[s.PrevInChain].NextInChain = s.NextInChain;
  } else {
    std::int32_t& head = FBuckets[BucketOf(s.EventID)];
    KYV_ASSERT(head == index + 1, "Event table: inconsistent chain head");
    head = s.NextInChain + 1;
  }
  if (s.NextInChain >= 0) FSlots[s.NextInChain].PrevInChain = s.PrevInChain;
  if (s.PrevOfHandler.Table) {
    Slot(s.PrevOfHandler).NextOfHandler = s.NextOfHandler;
  } else {
    TSubscriptionRef& first = s.Handler->FFirst;
    KYV_ASSERT(first.Table == this && first.Index == index,
               "Event table: inconsistent handler list");
    first = s.NextOfHandler;
  }
  if (s.NextOfHandler.Table) Slot(s.NextOfHandler).PrevOfHandler = s.PrevOfHandler;
  s = TEventSubscription{};
  s.NextInChain = FFreeHead;
  FFreeHead = index;
  if (notifyChanged) Changed();
}

// Removes only the newest matching entry, whatever its tag.
bool TEvents::Unsubscribe(std::int32_t id, TEventHandler* handler) {
  for (std::int32_t i = FBuckets[BucketOf(id)] - 1; i >= 0; i = FSlots[i].NextInChain) {
    if (FSlots[i].EventID != id || FSlots[i].Handler != handler) continue;
    Unlink(i, true);
    return true;
  }
  return false;
}

bool TEvents::UnsubscribeAll(TEventHandler* handler) {
  bool removed = false;
  TSubscriptionRef ref = handler->FFirst;
  while (ref.Table) {
    // Read first because Unlink clears the slot. Entries in other tables are stepped over and
    // stay, and Changed runs once for the whole batch.
    TSubscriptionRef next = Slot(ref).NextOfHandler;
    if (ref.Table == this) {
      Unlink(ref.Index, false);
      removed = true;
    }
    ref = next;
  }
  if (removed) Changed();
  return removed;
}

bool TEvents::Lookup(std::int32_t id) {
  auto length = static_cast<std::int32_t>(FSlots.size());
  if (FCachedID == id && FCachedFirst > 0 && FCachedFirst <= length) return true;
  FCachedID = id;
  // A miss leaves 0 here, so an id without subscribers is searched for again each time.
  FCachedFirst = 0;
  for (std::int32_t i = FBuckets[BucketOf(id)] - 1; i >= 0; i = FSlots[i].NextInChain) {
    if (FSlots[i].EventID == id) {
      FCachedFirst = i + 1;
      break;
    }
  }
  return FCachedFirst > 0 && FCachedFirst <= length;
}

bool TEvents::Notify(std::int32_t id, std::intptr_t param) {
  KYV_ASSERT(FOwner != nullptr, "Notifying an event table without owner");
  if (!Lookup(id)) return false;
  auto n = static_cast<std::int32_t>(FSlots.size());
  std::int32_t i = FCachedFirst - 1;
  std::int32_t outer = FCursor - 1;
  std::int32_t outerId = outer >= 0 && outer < n ? FSlots[outer].EventID : 0;
  // Keeps the table alive if a handler drops its last reference. Declared before the restore
  // object, it is destroyed after it, so the cursor is written back to a live table.
  TRef<TEvents> hold;
  if (RefCount() > 0) hold = TRef<TEvents>(this);
  struct TRestore {
    TEvents* Self;
    std::int32_t Outer, OuterId, Count;
    ~TRestore() {
      // The outer walk goes on only if its next slot still carries the same id; otherwise cursor 0
      // ends it.
      bool same = Outer >= 0 && Outer < Count && Self->FSlots[Outer].EventID == OuterId;
      Self->FCursor = same ? Outer + 1 : 0;
    }
  } restore{this, outer, outerId, n};
  while (i >= 0 && i < n) {
    FCursor = NextOfId(i) + 1;
    if (FSlots[i].EventID == id) {
      // Copied because a handler may subscribe and move the array, or remove this very entry.
      TEventSubscription s = FSlots[i];
      s.Handler->HandleEvent(FOwner, s.Tag, param);
    }
    i = FCursor - 1;
  }
  return true;
}

void TEventHandler::HandleEvent(TRefObject*, std::int32_t, std::intptr_t) {}

// Each Unlink advances FFirst to the handler's next entry, in whichever table that is, until none
// is left.
void TEventHandler::Dispose() {
  while (FFirst.Table) FFirst.Table->Unlink(FFirst.Index, true);
  TRefObject::Dispose();
}

}  // namespace kyv
