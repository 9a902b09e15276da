// Object event tables and their subscribers.
#include "ui/events/qxEvents.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "core/base/TRef.h"

using namespace kyv;

namespace {

// Null outside a running test, and a recorder then logs nothing. The fixture points it at its own
// Seen in SetUp and clears it in TearDown, before Seen is destroyed.
std::vector<std::string>* Calls = nullptr;

// Logs each call as "name:tag", so that the order of the entries shows the order of delivery.
class TRecorder : public TEventHandler {
 public:
  explicit TRecorder(std::string name) : FName(std::move(name)) {}
  void HandleEvent(TRefObject* sender, std::int32_t tag, std::intptr_t param) override {
    TEventHandler::HandleEvent(sender, tag, param);
    if (Calls) Calls->push_back(FName + ":" + std::to_string(tag));
    // Runs after the entry is logged: what the hook sets off is logged behind it, and a hook that
    // throws still leaves its own entry.
    if (OnEvent) OnEvent(tag);
  }
  std::function<void(std::int32_t)> OnEvent;

 private:
  std::string FName;
};

// Counts the calls of Changed, through which a table reports changes to its subscriptions.
class TCountingEvents : public TEvents {
 public:
  using TEvents::TEvents;
  int Changes = 0;

 protected:
  void Changed() override { ++Changes; }
};

class EventsTest : public ::testing::Test {
 protected:
  void SetUp() override { Calls = &Seen; }
  void TearDown() override { Calls = nullptr; }
  std::vector<std::string> Seen;
  // Belongs to the fixture and so outlives the tables, which the test bodies hold in locals. It
  // subscribes to nothing, so "owner" never shows up in Seen.
  TRef<TRefObject> Owner = MakeRef<TRecorder>("owner");
};

}  // namespace

TEST_F(EventsTest, NewestSubscriberFirstWithItsTagAndSharedBucketsKeptApart) {
  auto events = MakeRef<TEvents>(Owner.Get(), 16);
  auto a = MakeRef<TRecorder>("a");
  auto b = MakeRef<TRecorder>("b");
  auto c = MakeRef<TRecorder>("c");
  events->Subscribe(7, a.Get());
  events->Subscribe(7, b.Get());
  // The handler receives the tag 100 in place of the id 3, hence "c:100" below; a plain Subscribe
  // hands over the id itself.
  events->SubscribeTagged(3, 100, c.Get());
  events->Subscribe(1, a.Get());
  events->Subscribe(17, b.Get());  // the bucket of 1
  EXPECT_TRUE(events->Notify(7, 0));
  EXPECT_TRUE(events->Notify(3, 0));
  // Ids 1 and 17 differ by the table size of 16. Only b may answer here: an "a" entry would mean
  // that the bucket was walked without comparing ids.
  EXPECT_TRUE(events->Notify(17, 0));
  EXPECT_FALSE(events->Notify(9, 0));
  EXPECT_EQ(Seen, (std::vector<std::string>{"b:7", "a:7", "c:100", "b:17"}));
}

TEST_F(EventsTest, SlotsGrowFromFourToEightAndFreedOnesAreReused) {
  auto events = MakeRef<TEvents>(Owner.Get(), 16);
  auto a = MakeRef<TRecorder>("a");
  for (int id = 1; id <= 4; ++id) events->Subscribe(id, a.Get());
  EXPECT_EQ(events->SlotCount(), 4);
  events->Subscribe(5, a.Get());
  EXPECT_EQ(events->SlotCount(), 8);
  for (int id = 1; id <= 5; ++id) EXPECT_TRUE(events->Unsubscribe(id, a.Get()));
  EXPECT_FALSE(events->Unsubscribe(1, a.Get()));
  // Five freed slots and the three not yet used hold exactly these eight; without reuse, 5 + 8 =
  // 13 slots would be needed and the table would have to grow.
  for (int id = 1; id <= 8; ++id) events->Subscribe(id, a.Get());
  EXPECT_EQ(events->SlotCount(), 8);
}

TEST_F(EventsTest, UnsubscribingDuringANotificationSkipsOnlyWhatWasRemoved) {
  auto events = MakeRef<TEvents>(Owner.Get(), 16);
  auto first = MakeRef<TRecorder>("first");
  auto second = MakeRef<TRecorder>("second");
  auto third = MakeRef<TRecorder>("third");
  auto added = MakeRef<TRecorder>("added");
  events->Subscribe(4, third.Get());
  events->Subscribe(4, second.Get());
  events->Subscribe(4, first.Get());  // called first
  // The first removes itself and the next one, and subscribes a newcomer.
  first->OnEvent = [&](std::int32_t) {
    events->Unsubscribe(4, first.Get());
    events->Unsubscribe(4, second.Get());
    // The newcomer goes to the front of the order, which the running pass has already left behind,
    // so it is first heard in the second Notify.
    events->Subscribe(4, added.Get());
  };
  events->Notify(4, 0);
  EXPECT_EQ(Seen, (std::vector<std::string>{"first:4", "third:4"}));
  Seen.clear();
  events->Notify(4, 0);
  EXPECT_EQ(Seen, (std::vector<std::string>{"added:4", "third:4"}));
}

TEST_F(EventsTest, ANestedNotificationLeavesTheOuterOneComplete) {
  auto events = MakeRef<TEvents>(Owner.Get(), 16);
  auto a = MakeRef<TRecorder>("a");
  auto b = MakeRef<TRecorder>("b");
  auto c = MakeRef<TRecorder>("c");
  events->Subscribe(2, c.Get());
  events->Subscribe(2, b.Get());
  events->Subscribe(2, a.Get());
  events->Subscribe(18, c.Get());  // same bucket as 2
  b->OnEvent = [&](std::int32_t tag) {
    if (tag == 2) events->Notify(18, 0);
  };
  events->Notify(2, 0);
  // "c:18" stands between "b:2" and "c:2": the nested pass walks the same bucket to its end, and
  // the outer one still goes on from b to c.
  EXPECT_EQ(Seen, (std::vector<std::string>{"a:2", "b:2", "c:18", "c:2"}));
}

TEST_F(EventsTest, DisposingAHandlerLeavesEveryTableAndTellsEachTable) {
  auto t1 = MakeRef<TCountingEvents>(Owner.Get(), 16);
  auto t2 = MakeRef<TCountingEvents>(Owner.Get(), 16);
  auto t3 = MakeRef<TCountingEvents>(Owner.Get(), 16);
  auto h = MakeRef<TRecorder>("h");
  auto other = MakeRef<TRecorder>("other");
  t1->Subscribe(1, h.Get());
  t2->Subscribe(1, h.Get());
  t2->Subscribe(2, other.Get());
  t3->SubscribeMany({1, 2}, h.Get());
  // Subscribing may have counted as well; from here on only the disposal does.
  for (auto* t : {t1.Get(), t2.Get(), t3.Get()}) t->Changes = 0;
  // Drops the last reference, as subscriptions do not keep a handler alive. Its disposal reports
  // once per subscription removed, so t3, with two of them, counts 2.
  h.Reset();
  EXPECT_EQ(t1->Changes, 1);
  EXPECT_EQ(t2->Changes, 1);
  EXPECT_EQ(t3->Changes, 2);
  EXPECT_FALSE(t1->Notify(1, 0));
  EXPECT_TRUE(t2->Notify(2, 0));
  EXPECT_FALSE(t3->Notify(2, 0));
  EXPECT_EQ(Seen, std::vector<std::string>{"other:2"});

  // UnsubscribeAll reports once per table; a disposed table leaves its subscribers clean.
  t2->Subscribe(5, other.Get());
  t2->Changes = 0;
  EXPECT_TRUE(t2->UnsubscribeAll(other.Get()));
  EXPECT_EQ(t2->Changes, 1);
  EXPECT_FALSE(t2->UnsubscribeAll(other.Get()));
  t1->Subscribe(9, other.Get());
  t1.Reset();
  // The subscription in t1 was the last one left, so no entry may still point to the disposed
  // table.
  EXPECT_EQ(other->FirstSubscription().Table, nullptr);
}

TEST_F(EventsTest, AnExceptionEndsTheNotificationAndRestoresTheOuterCursor) {
  auto events = MakeRef<TEvents>(Owner.Get(), 16);
  auto a = MakeRef<TRecorder>("a");
  auto b = MakeRef<TRecorder>("b");
  auto c = MakeRef<TRecorder>("c");
  events->Subscribe(3, c.Get());
  events->Subscribe(3, b.Get());
  events->Subscribe(3, a.Get());
  events->Subscribe(4, a.Get());
  a->OnEvent = [&](std::int32_t tag) {
    if (tag == 4) throw std::runtime_error("subscriber failed");
    if (tag == 3) {
      // The exception leaves the inner Notify and is caught inside the handler for 3, so the outer
      // pass sees a normal return and must still reach b and c.
      EXPECT_THROW(events->Notify(4, 0), std::runtime_error);
    }
  };
  events->Notify(3, 0);
  EXPECT_EQ(Seen, (std::vector<std::string>{"a:3", "a:4", "b:3", "c:3"}));
}
