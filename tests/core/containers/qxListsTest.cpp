/*
 * Exercises a growable list of raw pointers and the wrappers for critical sections and events.
 * Most list tests store small numbers cast to pointers, while the ownership test stores
 * reference-counted probes and counts their disposals. Adding an object takes no reference, and a
 * plain Clear gives none back; the owned clears release one per item, so a test must hand over a
 * reference before calling them.
 */
#include "core/containers/qxLists.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "core/base/TRef.h"
#include "core/base/kvExceptions.h"

namespace kyv {
namespace {

// The result is only compared, never dereferenced, so it must not reach a clear that releases
// items. P(0) equals nil, the same answer Get gives for a bad index.
void* P(std::intptr_t v) {
  return reinterpret_cast<void*>(v);
}

// Turns a missing assertion into an ordinary string mismatch; exceptions of other types pass
// through to the test framework.
std::string AssertionOf(const std::function<void()>& f) {
  try {
    f();
  } catch (const EAssertionFailed& e) {
    return e.Message();
  }
  return "no assertion";
}

TEST(TListTest, CapacitySteps) {
  // Appending: +4 below 9, +16 below 65, then doubling.
  auto list = MakeRef<TList>();
  // Records each capacity once, when it changes. At 76 the list is past the +16 steps, so the 77th
  // item doubles it to 152.
  std::vector<std::int32_t> seen;
  for (int i = 0; i < 77; ++i) {
    ASSERT_EQ(list->Add(P(i + 1)), i);
    if (seen.empty() || seen.back() != list->Capacity()) seen.push_back(list->Capacity());
  }
  EXPECT_EQ(seen, (std::vector<std::int32_t>{4, 8, 12, 28, 44, 60, 76, 152}));

  // One growth from empty steps through the same table up to what suffices.
  struct {
    // Growing to 13 passes 4, 8 and 12 and stops at 28; 305 just misses 304 and lands on 608.
    std::int32_t grow;
    std::int32_t capacity;
  } cases[] = {{1, 4},   {4, 4},    {5, 8},     {9, 12},   {13, 28},
               {61, 76}, {77, 152}, {153, 304}, {305, 608}};
  for (const auto& c : cases) {
    auto l = MakeRef<TList>();
    ASSERT_TRUE(l->Grow(c.grow));
    EXPECT_EQ(l->Count(), c.grow);
    EXPECT_EQ(l->Capacity(), c.capacity) << c.grow;
    EXPECT_EQ(l->Get(c.grow - 1), nullptr);
  }

  auto l = MakeRef<TList>();
  EXPECT_FALSE(l->Grow(0));
  EXPECT_FALSE(l->Grow(-3));
  EXPECT_FALSE(l->Grow(TList::MaxListCount));  // the count would reach the limit
  EXPECT_EQ(l->Count(), 0);
  // SetCount sizes the storage exactly.
  l->SetCount(100);
  EXPECT_EQ(l->Capacity(), 100);
  // A negative count and the limit itself are ignored, so the count stays 100.
  l->SetCount(-1);
  l->SetCount(TList::MaxListCount);
  EXPECT_EQ(l->Count(), 100);
  l->Clear();
  EXPECT_EQ(l->Count(), 0);
  // Clear gives up the storage too, not just the count.
  EXPECT_EQ(l->Capacity(), 0);
}

TEST(TListTest, EditingAndIndexRules) {
  auto l = MakeRef<TList>();
  // Reading outside the list answers nil, whereas Put further down asserts.
  EXPECT_EQ(l->Get(0), nullptr);
  EXPECT_EQ(l->First(), nullptr);
  EXPECT_EQ(l->Last(), nullptr);
  l->Add(P(1));
  l->Add(P(2));
  EXPECT_TRUE(l->Insert(2, P(3)));  // at Count: appends
  EXPECT_FALSE(l->Insert(4, P(9)));
  EXPECT_FALSE(l->Insert(-1, P(9)));
  EXPECT_TRUE(l->Insert(0, P(0)));
  ASSERT_EQ(l->Count(), 4);
  for (int i = 0; i < 4; ++i) EXPECT_EQ(l->Get(i), P(i));
  EXPECT_EQ(l->Get(4), nullptr);
  EXPECT_EQ(l->Get(-1), nullptr);
  l->Delete(-1);
  l->Delete(4);
  EXPECT_EQ(l->Count(), 4);

  EXPECT_EQ(l->Extract(1), P(1));
  // Remove answers the index the item had, or -1 when it is absent. The list is now 0, 2.
  EXPECT_EQ(l->Remove(P(3)), 2);
  EXPECT_EQ(l->Remove(P(3)), -1);
  EXPECT_EQ(l->IndexOf(P(2)), 1);
  EXPECT_EQ(l->First(), P(0));
  EXPECT_EQ(l->Last(), P(2));
  // Deleting clears the freed slot: growing back within the capacity shows nil.
  l->SetCount(4);
  EXPECT_EQ(l->Get(2), nullptr);
  EXPECT_EQ(l->Get(3), nullptr);
  // Slot 1 held P(2); shrinking the count must clear it, or growing back would bring the old
  // pointer into view.
  l->SetCount(1);
  l->SetCount(2);
  EXPECT_EQ(l->Get(1), nullptr);

  l->Put(0, P(5));
  l->Put(1, P(6));
  l->Exchange(0, 1);
  EXPECT_EQ(l->Get(0), P(6));
  // The count is 2, so index 2 is one past the end: Put replaces and does not append as Insert
  // does.
  EXPECT_EQ(AssertionOf([&] { l->Put(2, P(1)); }), " (qxLists, line 307)");
  EXPECT_EQ(AssertionOf([&] { l->Put(-1, P(1)); }), " (qxLists, line 307)");

  auto s = MakeRef<TList>();
  // SetItem extends the list up to the index and fills the gap with nil.
  s->SetItem(5, P(7));
  EXPECT_EQ(s->Count(), 6);
  for (int i = 0; i < 5; ++i) EXPECT_EQ(s->Get(i), nullptr);
  EXPECT_EQ(s->Get(5), P(7));
  EXPECT_EQ(AssertionOf([&] { s->SetItem(-1, P(1)); }), " (qxLists, line 478)");
}

// Counts releases and lets a test look at the list while the object is being released.
class TProbe : public TRefObject {
 public:
  // Runs inside the last release, before the base Dispose, so a test can observe the list in the
  // middle of a clear.
  std::function<void()> OnDispose;
  // Shared by all probes, descendants included, so a test that counts has to reset it first.
  static inline int Disposed = 0;

 protected:
  void Dispose() override {
    ++Disposed;
    if (OnDispose) OnDispose();
    TRefObject::Dispose();
  }
};

class TOtherProbe : public TProbe {};

TEST(TListTest, OwnedClears) {
  TProbe::Disposed = 0;
  auto l = MakeRef<TList>();
  auto kept = MakeRef<TProbe>();
  kept->AddRef();  // the list's own reference
  l->Add(kept.Get());
  // A nil entry must be passed over when the items are released.
  l->Add(static_cast<void*>(nullptr));
  l->Add(new TProbe);
  l->ClearOwned();
  EXPECT_EQ(l->Count(), 0);
  EXPECT_EQ(kept->RefCount(), 1);
  // The probe in kept lost just the list's reference; the unnamed one had no other and is gone.
  EXPECT_EQ(TProbe::Disposed, 1);

  // Detached: the list is empty while items are released; what they add stays.
  auto a = new TProbe;
  // The list gets this pointer without a reference; the test's own keeps the object alive.
  auto late = MakeRef<TProbe>();
  std::int32_t seenCount = -1;
  a->OnDispose = [&] {
    seenCount = l->Count();
    l->Add(late.Get());
  };
  // This probe comes first, so it adds late while another old item may still await release. The
  // clear must neither release late nor drop it from the list.
  l->Add(a);
  l->Add(new TProbe);
  l->ClearOwnedDetached();
  EXPECT_EQ(seenCount, 0);
  ASSERT_EQ(l->Count(), 1);
  EXPECT_EQ(l->Get(0), late.Get());
  l->Clear();

  // ClearListDetached: the holder's variable is nil while items are released.
  TRef<TList> holder = MakeRef<TList>();
  bool sawNil = false;
  auto b = new TProbe;
  b->OnDispose = [&] { sawNil = !holder; };
  holder->Add(b);
  ClearListDetached(holder);
  EXPECT_TRUE(sawNil);
  // Afterwards the variable holds a list again, an empty one.
  ASSERT_TRUE(holder);
  EXPECT_EQ(holder->Count(), 0);

  // FindByClass sees through to descendants.
  auto f = MakeRef<TList>();
  auto plain = MakeRef<TProbe>();
  auto other = MakeRef<TOtherProbe>();
  f->Add(plain.Get());
  f->Add(other.Get());
  std::int32_t index = -1;
  EXPECT_TRUE(f->FindByClass<TOtherProbe>(index));
  EXPECT_EQ(index, 1);
  // The first match wins: plain at 0 comes before the descendant at 1.
  EXPECT_TRUE(f->FindByClass<TProbe>(index));
  EXPECT_EQ(index, 0);
  EXPECT_FALSE(f->FindByClass<TList>(index));
  // A miss leaves the index at the count, so the returned flag has to be checked before the index
  // is used.
  EXPECT_EQ(index, 2);
  f->Clear();
}

TEST(TListTest, SortWithCompare) {
  auto l = MakeRef<TList>();
  for (int v : {5, 3, 9, 1, 3}) l->Add(P(v));
  // The sign of the difference gives the order. Narrowing it to 32 bits works because the values
  // are small; real addresses could lose their sign.
  l->Sort([](void* a, void* b) {
    return static_cast<std::int32_t>(reinterpret_cast<std::intptr_t>(a) -
                                     reinterpret_cast<std::intptr_t>(b));
  });
  const std::intptr_t want[] = {1, 3, 3, 5, 9};
  for (int i = 0; i < 5; ++i) EXPECT_EQ(l->Get(i), P(want[i]));
}

TEST(SyncWrappersTest, SectionAndEvent) {
  TSyncSection cs;
  SyncInitSection(cs);
  SyncEnterSection(cs);
  SyncEnterSection(cs);  // re-entrant for its owner
  SyncLeaveSection(cs);
  SyncLeaveSection(cs);
  SyncDoneSection(cs);

  TSyncEvent ev = SyncEventCreate();
  EXPECT_FALSE(SyncEventWait(ev, 0));  // not signalled at creation
  SyncEventSet(ev);
  EXPECT_TRUE(SyncEventWait(ev, 0));
  EXPECT_FALSE(SyncEventWait(ev, 10));  // the wait took the signal
  SyncEventSet(ev);
  SyncEventReset(ev);
  EXPECT_FALSE(SyncEventWait(ev, 0));

  // The thread works on its own copy of the handle, so the join must come before the destroy: the
  // wait can return while SyncEventSet is still running.
  std::thread t([ev] {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    SyncEventSet(ev);
  });
  // 5000 ms is just an upper bound; the signal normally arrives after about 20.
  EXPECT_TRUE(SyncEventWait(ev, 5000));
  t.join();
  SyncEventDestroy(ev);
  // Destroying also sets the caller's variable to nil.
  EXPECT_EQ(ev, nullptr);
}

}  // namespace
}  // namespace kyv
