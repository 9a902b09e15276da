// The system's pointer list TList and thin wrappers over critical sections and events.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <vector>

#include "core/base/SysObj.h"
#include "core/base/TRef.h"
#include "core/containers/qxSort.h"

namespace kyv {

// A list of untyped pointers or object references that does not own its items; only the
// explicit owning operations release them. Slots between Count and the capacity are nil.
//
// Objects go in as their TRefObject pointer: the overloads taking TRefObject* convert a
// descendant's pointer properly, so the owning operations can release what they find.
class TList : public TRefObject {
 public:
  // A list never holds this many items.
  static constexpr std::int32_t MaxListCount = 134217727;

  std::int32_t Count() const { return FCount; }
  std::int32_t Capacity() const { return static_cast<std::int32_t>(FItems.size()); }

  // The item; nil for an index outside 0..Count-1.
  void* Get(std::int32_t index) const {
    return index >= 0 && index < FCount ? FItems[static_cast<std::size_t>(index)] : nullptr;
  }
  TRefObject* GetObject(std::int32_t index) const { return static_cast<TRefObject*>(Get(index)); }
  // Replaces an item; the index must lie in 0..Count-1 (assertion).
  void Put(std::int32_t index, void* item);
  void Put(std::int32_t index, TRefObject* item) { Put(index, static_cast<void*>(item)); }
  // Stores an item, first growing the list to index + 1 when needed (new slots nil); the index
  // must not be negative (assertion).
  virtual void SetItem(std::int32_t index, void* item);
  void SetItem(std::int32_t index, TRefObject* item) { SetItem(index, static_cast<void*>(item)); }
  // Appends; the new index, or -1 when the list cannot grow.
  std::int32_t Add(void* item);
  std::int32_t Add(TRefObject* item) { return Add(static_cast<void*>(item)); }
  // Inserts at 0..Count; false for any other index or when the list cannot grow.
  bool Insert(std::int32_t index, void* item);
  bool Insert(std::int32_t index, TRefObject* item) {
    return Insert(index, static_cast<void*>(item));
  }
  // Removes the item at 0..Count-1; other indexes are ignored.
  void Delete(std::int32_t index);
  void* Extract(std::int32_t index);
  // Deletes the first occurrence; its former index or -1.
  std::int32_t Remove(void* item);
  std::int32_t Remove(TRefObject* item) { return Remove(static_cast<void*>(item)); }
  std::int32_t IndexOf(const void* item) const;
  std::int32_t IndexOf(const TRefObject* item) const {
    return IndexOf(static_cast<const void*>(item));
  }
  void* First() const { return Get(0); }
  void* Last() const { return Get(FCount - 1); }
  // Swaps two items through Put (both indexes must be valid).
  void Exchange(std::int32_t i, std::int32_t j);
  // Resizes; ignored when n equals Count, is negative or exceeds MaxListCount - 1.
  void SetCount(std::int32_t n);
  // Adds n nil slots at the end; false for n <= 0 or when the count would reach MaxListCount.
  bool Grow(std::int32_t n);
  // Count 0 and the storage released; the items are untouched.
  void Clear();
  // Releases every item (one reference each), then clears.
  void ClearOwned();
  // Takes all items out first (the list is empty while they are released), then releases
  // them; items added meanwhile stay.
  void ClearOwnedDetached();
  void Sort(TListCompare compare);

  // The first item that is a T (or a descendant); false with index = Count when none.
  template <class T>
  bool FindByClass(std::int32_t& index) const {
    for (std::int32_t i = 0; i < FCount; ++i) {
      if (dynamic_cast<T*>(GetObject(i))) {
        index = i;
        return true;
      }
    }
    index = FCount;
    return false;
  }

 protected:
  void Dispose() override;

 private:
  friend class TListSorter2;
  void SwapSlots(std::int32_t i, std::int32_t j);
  // Capacity after growth by the steps +4 (below 9), +16 (below 65), then doubling.
  static std::int64_t GrownCapacity(std::int64_t capacity, std::int64_t needed);
  void Reallocate(std::int32_t capacity);

  std::vector<void*> FItems;  // its length is the capacity
  std::int32_t FCount = 0;
};

// Sets the variable to nil, releases the list's items, and puts the list back, so that the
// items' destructors see the variable as nil.
template <class T>
void ClearListDetached(TRef<T>& var) {
  TRef<T> list = std::move(var);
  if (list) list->ClearOwned();
  var = std::move(list);
}
template <class T>
void ClearListDetached(T*& var) {
  T* list = var;
  var = nullptr;
  if (list) list->ClearOwned();
  var = list;
}

// Critical sections: re-entrant for their owner, no time-out. The section lives as long as
// the record; Init and Done are kept so that owners read like the rest of the system.
struct TSyncSection {
  std::recursive_mutex Mutex;
};
void SyncInitSection(TSyncSection& section);
void SyncDoneSection(TSyncSection& section);
void SyncEnterSection(TSyncSection& section);
void SyncLeaveSection(TSyncSection& section);

// An auto-reset event, not signalled at creation: a wait that succeeds takes the signal.
class TSyncEventObject {
 public:
  void Set();
  void Reset();
  // Waits up to timeoutMs (above 2147483646: without limit); true when signalled.
  bool Wait(std::uint32_t timeoutMs);

 private:
  std::mutex FMutex;
  std::condition_variable FCond;
  bool FSignalled = false;
};
using TSyncEvent = TSyncEventObject*;
TSyncEvent SyncEventCreate();
// Destroys the event and sets the variable to nil.
void SyncEventDestroy(TSyncEvent& event);
void SyncEventSet(TSyncEvent event);
void SyncEventReset(TSyncEvent event);
bool SyncEventWait(TSyncEvent event, std::uint32_t timeoutMs);

}  // namespace kyv
