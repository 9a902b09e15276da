/*
 * Keeps untyped pointers in a vector whose size is the capacity, with FCount marking the used
 * part, and wraps standard mutexes and condition variables as sections and events. Add, Insert and
 * SetItem make room through Grow, which picks a stepped capacity and has Reallocate move the
 * slots. Slots past FCount are kept nil, so growing within the capacity needs no clearing. Items
 * are released only by ClearOwned and ClearOwnedDetached; the other removals just forget the
 * pointer.
 */
#include "core/containers/qxLists.h"

#include <algorithm>
#include <chrono>
#include <utility>

#include "core/base/kvExceptions.h"

namespace kyv {

void TList::Put(std::int32_t index, void* item) {
  if (index < 0 || index >= FCount) AssertFailed("", __FILE__, 307);
  FItems[static_cast<std::size_t>(index)] = item;
}

// With 3 items, index 5 grows the list by 3: slots 3 and 4 are nil and the count becomes 6.
void TList::SetItem(std::int32_t index, void* item) {
  if (index < 0) AssertFailed("", __FILE__, 478);
  // An index the list cannot grow to fails the same check rather than writing outside.
  if (index >= FCount && !Grow(index + 1 - FCount)) AssertFailed("", __FILE__, 478);
  FItems[static_cast<std::size_t>(index)] = item;
}

// From 0 the steps run 4, 8, 12, 28, 44, 60, 76, 152, so a list of capacity 12 that needs 70 slots
// gets 76.
std::int64_t TList::GrownCapacity(std::int64_t capacity, std::int64_t needed) {
  while (capacity < needed) {
    if (capacity < 9)
      capacity += 4;
    else if (capacity < 65)
      capacity += 16;
    else
      capacity *= 2;
  }
  return capacity;
}

void TList::Reallocate(std::int32_t capacity) {
  if (capacity == Capacity()) return;
  std::vector<void*> items;
  items.reserve(static_cast<std::size_t>(capacity));
  items.assign(FItems.begin(), FItems.begin() + std::min(capacity, Capacity()));
  items.resize(static_cast<std::size_t>(capacity), nullptr);
  FItems = std::move(items);
}

bool TList::Grow(std::int32_t n) {
  if (n <= 0) return false;
  std::int64_t count = std::int64_t{FCount} + n;
  // The limit also keeps the grown capacity within 32 bits, since doubling stops at the first
  // value that suffices.
  if (count >= MaxListCount) return false;
  if (Capacity() < count) Reallocate(static_cast<std::int32_t>(GrownCapacity(Capacity(), count)));
  FCount = static_cast<std::int32_t>(count);
  return true;
}

std::int32_t TList::Add(void* item) {
  if (!Grow(1)) return -1;
  FItems[static_cast<std::size_t>(FCount - 1)] = item;
  return FCount - 1;
}

bool TList::Insert(std::int32_t index, void* item) {
  if (index < 0 || index > FCount) return false;
  if (!Grow(1)) return false;
  // Taken only after Grow, which may replace the storage and invalidate iterators. FCount is
  // already the new count: inserting at 1 into a, b, c moves b and c up to slots 2 and 3.
  auto at = FItems.begin() + index;
  std::move_backward(at, FItems.begin() + (FCount - 1), FItems.begin() + FCount);
  *at = item;
  return true;
}

void TList::Delete(std::int32_t index) {
  if (index < 0 || index >= FCount) return;
  std::move(FItems.begin() + index + 1, FItems.begin() + FCount, FItems.begin() + index);
  --FCount;
  // The last item has moved down, so its old slot is emptied to keep the unused slots nil.
  FItems[static_cast<std::size_t>(FCount)] = nullptr;
}

void* TList::Extract(std::int32_t index) {
  void* item = Get(index);
  Delete(index);
  return item;
}

std::int32_t TList::Remove(void* item) {
  std::int32_t index = IndexOf(item);
  if (index >= 0) Delete(index);
  return index;
}

// Compares addresses only; a nil argument finds the first nil slot below the count.
std::int32_t TList::IndexOf(const void* item) const {
  for (std::int32_t i = 0; i < FCount; ++i)
    if (FItems[static_cast<std::size_t>(i)] == item) return i;
  return -1;
}

void TList::Exchange(std::int32_t i, std::int32_t j) {
  void* a = Get(i);
  void* b = Get(j);
  Put(i, b);
  Put(j, a);
}

// Unlike Exchange, this checks no index; the caller must keep both within the list.
void TList::SwapSlots(std::int32_t i, std::int32_t j) {
  std::swap(FItems[static_cast<std::size_t>(i)], FItems[static_cast<std::size_t>(j)]);
}

void TList::SetCount(std::int32_t n) {
  if (n == FCount || n < 0 || n > MaxListCount - 1) return;
  // Grows to exactly n, without the steps that Grow uses.
  if (n > Capacity()) Reallocate(n);
  for (std::int32_t i = FCount - 1; i >= n; --i) FItems[static_cast<std::size_t>(i)] = nullptr;
  FCount = n;
}

void TList::Clear() {
  FCount = 0;
  // Swapping with an empty vector frees the memory, which clear() on the vector would keep.
  std::vector<void*>().swap(FItems);
}

void TList::ClearOwned() {
  // The slot is emptied before its item is released, so a destructor that looks at the list
  // never meets a freed item. The count is read afresh because such a destructor may change it.
  for (std::int32_t i = 0; i < FCount; ++i) {
    void* item = std::exchange(FItems[static_cast<std::size_t>(i)], nullptr);
    SafeFree(static_cast<TRefObject*>(item));
  }
  Clear();
}

void TList::ClearOwnedDetached() {
  std::vector<void*> items;
  // Storage and count are both reset before the first release, so a destructor that adds to this
  // list works on a consistent empty one.
  items.swap(FItems);
  std::int32_t count = std::exchange(FCount, 0);
  for (std::int32_t i = 0; i < count; ++i)
    SafeFree(static_cast<TRefObject*>(items[static_cast<std::size_t>(i)]));
}

void TList::Sort(TListCompare compare) {
  auto sorter = MakeRef<TListSorter2>(this, std::move(compare));
  // An empty list passes the range 0 to -1.
  sorter->SortRange(0, FCount - 1);
}

void TList::Dispose() {
  Clear();
  TRefObject::Dispose();
}

// The mutex constructs and destroys itself with the record, which leaves nothing to do here or in
// SyncDoneSection.
void SyncInitSection(TSyncSection&) {}

void SyncDoneSection(TSyncSection&) {}

void SyncEnterSection(TSyncSection& section) {
  section.Mutex.lock();
}

void SyncLeaveSection(TSyncSection& section) {
  section.Mutex.unlock();
}

void TSyncEventObject::Set() {
  {
    std::lock_guard<std::mutex> lock(FMutex);
    FSignalled = true;
  }
  // One waiter is enough, as a successful wait takes the signal. Several Set calls before a wait
  // count as one.
  FCond.notify_one();
}

void TSyncEventObject::Reset() {
  std::lock_guard<std::mutex> lock(FMutex);
  FSignalled = false;
}

bool TSyncEventObject::Wait(std::uint32_t timeoutMs) {
  std::unique_lock<std::mutex> lock(FMutex);
  // Checking the flag guards against spurious wake-ups and lets a wait succeed at once when Set
  // came first.
  auto signalled = [this] { return FSignalled; };
  if (timeoutMs > 2147483646u)
    FCond.wait(lock, signalled);
  else if (!FCond.wait_for(lock, std::chrono::milliseconds(timeoutMs), signalled))
    return false;
  // Cleared while the mutex is still held, so two waiters cannot both take one signal.
  FSignalled = false;
  return true;
}

TSyncEvent SyncEventCreate() {
  return new TSyncEventObject;
}

// No thread may still be waiting on the event; a nil variable is accepted.
void SyncEventDestroy(TSyncEvent& event) {
  delete std::exchange(event, nullptr);
}

void SyncEventSet(TSyncEvent event) {
  if (event) event->Set();
}

void SyncEventReset(TSyncEvent event) {
  if (event) event->Reset();
}

// A nil event answers false without waiting, the same answer as a time-out.
bool SyncEventWait(TSyncEvent event, std::uint32_t timeoutMs) {
  return event && event->Wait(timeoutMs);
}

}  // namespace kyv
