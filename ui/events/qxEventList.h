// Event lists: 32-bit event ids mapped to chains of handler methods, and the post queue through
// which any thread hands an event to the list's owner thread (post: queue and return; send:
// queue at the front and wait for the dispatch).
#pragma once

#include <atomic>
#include <cstdint>
#include <vector>

#include "core/base/SysObj.h"
#include "core/base/TRef.h"
#include "core/base/kvThreads2.h"
#include "ui/events/qxMethod.h"

namespace kyv {

// (sender, event id, parameter)
using TEventProc = TMethod<void(TRefObject*, std::int32_t, std::intptr_t)>;

class TCustomEventList : public TRefObject {
 public:
  virtual std::int32_t NewEventID() = 0;
  virtual void AddHandler(std::int32_t id, const TEventProc& handler) = 0;
  virtual void RemoveHandler(std::int32_t id, const TEventProc& handler) = 0;
  virtual void Dispatch(TRefObject* sender, std::int32_t id, std::intptr_t param) = 0;
};

// One registered handler; its bucket chain holds one reference.
class TEventListItem : public TRefObject {
 public:
  TEventListItem* Next = nullptr;
  std::int32_t EventID = 0;
  TEventProc Handler;
};

class TEventList : public TCustomEventList {
 public:
  // The bucket count is clamped to 1..4096; ids are handed out from firstId on.
  TEventList(std::int32_t bucketCount, std::int32_t firstId);

  std::int32_t NewEventID() override;
  void AddHandler(std::int32_t id, const TEventProc& handler) override;
  void RemoveHandler(std::int32_t id, const TEventProc& handler) override;
  // Runs every handler of the id, oldest registration first, without holding the lock. A
  // handler removed before its turn is skipped; one added meanwhile waits for the next dispatch.
  void Dispatch(TRefObject* sender, std::int32_t id, std::intptr_t param) override;
  virtual void Clear();
  // An id released twice is kept once, so it is never handed to two owners.
  virtual void ReleaseEventID(std::int32_t id);
  std::int32_t AddNewHandler(const TEventProc& handler);

  std::int32_t BucketCount() const { return FBucketCount; }
  // Length of the bucket array (it grows only as far as the highest bucket in use).
  std::int32_t BucketArrayLength();

 protected:
  void Dispose() override;
  // Callers hold FLock.
  virtual TEventListItem* GetBucket(std::int32_t id);
  virtual void SetBucket(std::int32_t id, TEventListItem* item);

 private:
  std::size_t BucketIndex(std::int32_t id) const;

  // --- protected by FLock
  TRef<TCriticalSection> FLock;
  std::vector<TEventListItem*> FBuckets;  // chain heads, one reference each
  std::vector<std::int32_t> FFreeIds;
  std::atomic<std::int32_t> FFreeCount{0};  // also read without the lock, as a hint
  // ---
  std::int32_t FBucketCount;
  TRef<TInterlockedCounter> FIdCounter;
};

class TPostEventList : public TEventList {
 public:
  using TEventList::TEventList;
  // The parameter is an object (or nil) whose one reference passes to the queue. False when
  // the owner no longer accepts events; the parameter has then been released.
  virtual bool PostEvent(std::int32_t id, std::intptr_t param) = 0;
  // Returns after the owner thread has dispatched the event; the parameter stays the caller's.
  // False, at once and without a dispatch, when the owner no longer accepts events.
  virtual bool SendEvent(std::int32_t id, std::intptr_t param) = 0;
};

// One queued event; the queue holds one reference.
class TEventItem : public TRefObject {
 public:
  std::int32_t Serial = 0;
  std::int32_t EventID = 0;
  std::intptr_t Param = 0;
  TEvent* DoneEvent = nullptr;  // borrowed from the list; nil for a posted event
  TEventItem* Next = nullptr;
};

// A dispatch observer, told before and after every queued event.
class TNotifyItem : public TRefObject {
 public:
  TNotifyItem* Next = nullptr;
  std::int32_t Index = 0;
  virtual void Notify(bool after, std::int32_t id, std::intptr_t param) = 0;
};

class TCallbackNotifyItem : public TNotifyItem {
 public:
  TMethod<void(bool, std::int32_t, std::intptr_t)> Callback;
  void Notify(bool after, std::int32_t id, std::intptr_t param) override;
};

class TPostEventListEx;

class TEventNotifier : public TCallbackNotifyItem {
 public:
  TPostEventListEx* Owner = nullptr;  // the list whose chain holds it; not counted

 protected:
  void Dispose() override;
};

class TPostEventListEx : public TPostEventList {
 public:
  TPostEventListEx(std::int32_t bucketCount, std::int32_t firstId);

  bool PostEvent(std::int32_t id, std::intptr_t param) override;
  bool SendEvent(std::int32_t id, std::intptr_t param) override;
  virtual bool IsOwnerThread();
  // Arranges that ProcessEvent(serial) runs on the owner thread soon; false when the owner no
  // longer accepts events.
  virtual bool Wake(std::int32_t serial) = 0;

  // Owner thread only. Takes the item with the serial out of the queue and dispatches it;
  // false when no such item is queued.
  bool ProcessEvent(std::int32_t serial);
  void ProcessAll();

  // Owner thread only.
  TNotifyItem*& Notifiers() { return FNotifiers; }
  std::int32_t DispatchDepth() const { return FDispatchDepth; }
  std::int32_t CurrentEventID() const { return FCurrentEventID; }
  // Number of queued items (for tests and diagnostics).
  std::int32_t QueuedCount();

  // Replaces the serial counter, so that tests can reach the wrap.
  void SetNextSerial(std::int32_t serial);

 protected:
  void Dispose() override;

 private:
  TEventItem* NewQueueItem(std::int32_t id, std::intptr_t param, bool atFront, TEvent* done);
  // Takes the item with the serial out of the queue; nil when it is not queued.
  TEventItem* Unlink(std::int32_t serial);
  // What a queued dispatch saves and restores around itself (dispatches nest).
  struct TDispatchFrame {
    std::int32_t Depth;
    std::int32_t EventID;
    std::int32_t LastNotified;
  };
  TDispatchFrame BeginDispatch(std::int32_t id, std::intptr_t param, bool posted);
  void EndDispatch(const TDispatchFrame& saved);

  // --- protected by FQueueLock
  TRef<TCriticalSection> FQueueLock;
  std::int32_t FNextSerial = 0;
  TEventItem* FHead = nullptr;
  TEventItem* FTail = nullptr;
  // --- protected by FSendLock
  TRef<TSafeCriticalSection> FSendLock;
  TRef<TEvent> FSendDone;
  // --- owner thread only
  TNotifyItem* FNotifiers = nullptr;
  std::int32_t FDispatchDepth = 0;
  std::int32_t FCurrentEventID = 0;
  std::int32_t FLastNotified = -1;
};

}  // namespace kyv
