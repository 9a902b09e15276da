// The event table of one object: subscribers (TEventHandler objects) subscribe to event ids with
// a tag, and the owner notifies an id; every subscriber of the id is called with the owner as
// sender. Single-threaded (GUI thread). By convention an owner notifies id 0 from its Dispose.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <vector>

#include "core/base/SysObj.h"

namespace kyv {

class TEvents;
class TEventHandler;

// Where a subscription lives: a table and an index into its slots; table nil for none.
struct TSubscriptionRef {
  TEvents* Table = nullptr;
  std::int32_t Index = -1;
};

struct TEventSubscription {
  static constexpr std::int32_t FreeSlot = static_cast<std::int32_t>(0x80000001u);
  std::int32_t EventID = FreeSlot;
  std::int32_t Tag = 0;
  TEventHandler* Handler = nullptr;  // not counted
  std::int32_t NextInChain = -1;     // for a free slot: the next free one
  std::int32_t PrevInChain = -1;
  TSubscriptionRef NextOfHandler;
  TSubscriptionRef PrevOfHandler;
};

class TEvents : public TRefObject {
 public:
  TEvents(TRefObject* owner, std::int32_t bucketCount);

  void Subscribe(std::int32_t id, TEventHandler* handler) { SubscribeTagged(id, id, handler); }
  void SubscribeMany(std::initializer_list<std::int32_t> ids, TEventHandler* handler);
  // The same handler twice under one id gives two subscriptions.
  void SubscribeTagged(std::int32_t id, std::int32_t tag, TEventHandler* handler);
  // The first subscription of the id (in chain order) of the handler; false when none.
  bool Unsubscribe(std::int32_t id, TEventHandler* handler);
  bool UnsubscribeAll(TEventHandler* handler);
  // Calls every subscriber of the id, newest subscription first; answers whether the id had a
  // subscription when the notification started. A subscription removed before its turn is not
  // called; one added meanwhile waits for the next notification; notifications may nest.
  bool Notify(std::int32_t id, std::intptr_t param);

  TRefObject* Owner() const { return FOwner; }
  std::int32_t SlotCount() const { return static_cast<std::int32_t>(FSlots.size()); }

 protected:
  void Dispose() override;
  // After subscriptions were added or removed.
  virtual void Changed() {}

 private:
  friend class TEventHandler;
  std::int32_t Allocate();
  void Unlink(std::int32_t index, bool notifyChanged);
  // The next subscription of the same id after the index along its chain; -1 when none.
  std::int32_t NextOfId(std::int32_t index) const;
  bool Lookup(std::int32_t id);
  std::size_t BucketOf(std::int32_t id) const;
  TEventSubscription& Slot(const TSubscriptionRef& ref) { return ref.Table->FSlots[ref.Index]; }

  TRefObject* FOwner;  // not counted
  std::vector<TEventSubscription> FSlots;
  std::int32_t FFreeHead = 0;
  std::vector<std::int32_t> FBuckets;  // index of the newest subscription + 1; 0 empty
  std::int32_t FBucketCount;
  std::int32_t FCursor = 0;  // index + 1 of what the innermost notification visits next
  std::int32_t FCachedID = 0;
  std::int32_t FCachedFirst = 0;
};

class TEventHandler : public TRefObject {
 public:
  // Overrides call the base first (it does nothing).
  virtual void HandleEvent(TRefObject* sender, std::int32_t tag, std::intptr_t param);
  const TSubscriptionRef& FirstSubscription() const { return FFirst; }

 protected:
  // Leaves every table it subscribed to.
  void Dispose() override;

 private:
  friend class TEvents;
  TSubscriptionRef FFirst;
};

}  // namespace kyv
