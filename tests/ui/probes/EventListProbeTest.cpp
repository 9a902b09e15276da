// Independent probes of the event lists and the post queue: bucket sharing by negative ids,
// removal from the middle and the head of a chain, duplicate registrations, and the order in
// which posts and a foreign send leave the queue.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <climits>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tests/ui/probes/CountedObject.h"
#include "ui/StartUp.h"
#include "ui/events/qxEventList.h"

using namespace kyv;
using namespace std::chrono_literals;

namespace {

class TProbeList : public TPostEventListEx {
 public:
  TProbeList(std::int32_t buckets, std::int32_t firstId) : TPostEventListEx(buckets, firstId) {}
  bool Wake(std::int32_t) override { return Accept.load(); }
  std::atomic<bool> Accept{true};
};

struct TRecorder {
  std::mutex Lock;
  std::vector<std::string> Calls;
  std::string Name;
  void Handle(TRefObject*, std::int32_t id, std::intptr_t) {
    std::lock_guard<std::mutex> hold(Lock);
    Calls.push_back(Name + std::to_string(id));
  }
  TEventProc Proc() { return TEventProc::Bind<&TRecorder::Handle>(this); }
};

class EventListProbe : public ::testing::Test {
 protected:
  void SetUp() override { StartUIUnits(); }
};

}  // namespace

TEST_F(EventListProbe, NegativeIdsShareBucketsAsUnsignedNumbers) {
  auto list = MakeRef<TProbeList>(10, 1);
  TRecorder a, b, c, d;
  a.Name = "a";
  b.Name = "b";
  c.Name = "c";
  d.Name = "d";
  // -1 is 4294967295 unsigned: bucket 5, like 5 and 15; INT_MIN is 2147483648: bucket 8.
  list->AddHandler(-1, a.Proc());
  list->AddHandler(5, b.Proc());
  list->AddHandler(15, c.Proc());
  EXPECT_EQ(list->BucketArrayLength(), 6);
  list->AddHandler(INT_MIN, d.Proc());
  EXPECT_EQ(list->BucketArrayLength(), 9);
  for (std::int32_t id : {-1, 5, 15, INT_MIN, 25, 8}) list->Dispatch(list.Get(), id, 0);
  EXPECT_EQ(a.Calls, std::vector<std::string>{"a-1"});
  EXPECT_EQ(b.Calls, std::vector<std::string>{"b5"});
  EXPECT_EQ(c.Calls, std::vector<std::string>{"c15"});
  EXPECT_EQ(d.Calls, std::vector<std::string>{"d-2147483648"});

  // From the middle of a chain, from its head with a rest, then the last one of the last bucket.
  list->RemoveHandler(INT_MIN, d.Proc());
  EXPECT_EQ(list->BucketArrayLength(), 8);
  list->RemoveHandler(5, b.Proc());
  list->RemoveHandler(15, c.Proc());
  list->RemoveHandler(15, a.Proc());  // not registered under 15: nothing
  EXPECT_EQ(list->BucketArrayLength(), 8);
  for (std::int32_t id : {-1, 5, 15}) list->Dispatch(list.Get(), id, 0);
  EXPECT_EQ(a.Calls, (std::vector<std::string>{"a-1", "a-1"}));
  EXPECT_EQ(b.Calls.size(), 1u);
  EXPECT_EQ(c.Calls.size(), 1u);
  list->RemoveHandler(-1, a.Proc());
  list->Dispatch(list.Get(), -1, 0);
  EXPECT_EQ(a.Calls.size(), 2u);
}

TEST_F(EventListProbe, AHandlerRegisteredTwiceRunsTwiceAndGoesOneAtATime) {
  auto list = MakeRef<TProbeList>(4, 1);
  TRecorder a, b;
  a.Name = "a";
  b.Name = "b";
  list->AddHandler(3, a.Proc());
  list->AddHandler(3, b.Proc());
  list->AddHandler(3, a.Proc());
  list->Dispatch(list.Get(), 3, 0);
  EXPECT_EQ(a.Calls.size(), 2u);
  list->RemoveHandler(3, a.Proc());
  a.Calls.clear();
  b.Calls.clear();
  list->Dispatch(list.Get(), 3, 0);
  EXPECT_EQ(a.Calls.size(), 1u);
  EXPECT_EQ(b.Calls.size(), 1u);
  // The same code on another object is another handler.
  TRecorder other;
  list->RemoveHandler(3, other.Proc());
  list->Dispatch(list.Get(), 3, 0);
  EXPECT_EQ(a.Calls.size(), 2u);
}

TEST_F(EventListProbe, IdsStartAtTheFirstIdAndReleasedOnesComeBackFirst) {
  auto list = MakeRef<TProbeList>(16, 100);
  EXPECT_EQ(list->NewEventID(), 100);
  EXPECT_EQ(list->NewEventID(), 101);
  EXPECT_EQ(list->NewEventID(), 102);
  list->ReleaseEventID(101);
  list->ReleaseEventID(100);
  EXPECT_EQ(list->NewEventID(), 100);
  EXPECT_EQ(list->NewEventID(), 101);
  EXPECT_EQ(list->NewEventID(), 103);
  for (int i = 0; i < 20; ++i) list->ReleaseEventID(200 + i);  // the stack grows past 8 and 16
  for (int i = 19; i >= 0; --i) EXPECT_EQ(list->NewEventID(), 200 + i);
  EXPECT_EQ(list->NewEventID(), 104);
}

TEST_F(EventListProbe, AForeignSendOvertakesQueuedPostsAndSerialsPickOneItem) {
  auto list = MakeRef<TProbeList>(16, 1);
  TRecorder rec;
  rec.Name = "e";
  for (std::int32_t id : {1, 2, 3, 4}) list->AddHandler(id, rec.Proc());
  std::atomic<int> gone{0};
  list->SetNextSerial(40);
  EXPECT_TRUE(list->PostEvent(1, reinterpret_cast<std::intptr_t>(new kyvtest::TCounted(&gone))));
  EXPECT_TRUE(list->PostEvent(2, 0));
  std::atomic<bool> sent{false};
  std::thread sender([&] {
    list->SendEvent(3, 77);
    sent = true;
  });
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while (list->QueuedCount() < 3 && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(1ms);
  ASSERT_EQ(list->QueuedCount(), 3);
  EXPECT_FALSE(sent.load());
  // The second post (serial 41) alone, then the rest from the head.
  EXPECT_TRUE(list->ProcessEvent(41));
  EXPECT_FALSE(list->ProcessEvent(41));
  list->ProcessAll();
  sender.join();
  EXPECT_TRUE(sent.load());
  EXPECT_EQ(rec.Calls, (std::vector<std::string>{"e2", "e3", "e1"}));
  EXPECT_EQ(gone.load(), 1);
  EXPECT_EQ(list->QueuedCount(), 0);

  // A refused post gives its parameter back at once and leaves nothing queued.
  list->Accept = false;
  EXPECT_FALSE(list->PostEvent(4, reinterpret_cast<std::intptr_t>(new kyvtest::TCounted(&gone))));
  EXPECT_EQ(gone.load(), 2);
  EXPECT_EQ(list->QueuedCount(), 0);
  EXPECT_EQ(rec.Calls.size(), 3u);
}
