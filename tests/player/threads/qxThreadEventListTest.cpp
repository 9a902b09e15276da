/*
 * Checks a message queue that other threads fill and one thread drains: dispatch order, who
 * releases a message's parameter, and how blocked threads wake. Each test binds a recorder to the
 * queue, adds messages with Post or Send, drains with ProcessMessages and compares the recorded
 * ids. Post gives its parameter away, while Send blocks and leaves the reference with the caller.
 * Close refuses later messages and wakes both a blocked sender and a waiting owner. The threaded
 * tests join their helper thread before reading the plain variables it wrote.
 */
#include "player/threads/qxThreadEventList.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "core/base/TRef.h"

namespace kyv {
namespace {

constexpr std::uint32_t EventBound = 5000;

// Makes a release visible from outside: Dispose adds one to a counter that the test owns, so the
// count can still be read when the probe is gone. The counter must outlive the probe, which keeps
// only a raw pointer to it.
class TEventProbe : public TRefObject {
 public:
  explicit TEventProbe(std::atomic<int>* disposed) : FDisposed(disposed) {}

 protected:
  void Dispose() override {
    ++*FDisposed;
    TRefObject::Dispose();
  }

 private:
  std::atomic<int>* FDisposed;
};

// Puts both kinds of callback into one list, chain calls with the id negated, so {7, -7} shows
// that OnEvent ran first and the chain after it. List must be set before a drain can meet the
// RepostOn id.
struct TRecorder {
  std::vector<std::int32_t> Ids;
  TThreadEventList* List = nullptr;
  bool SetHandled = false;
  std::int32_t RepostOn = -1;  // posting this id from the handler posts id + 100
  void OnEvent(TRefObject*, std::int32_t id, TRefObject*, bool& handled) {
    Ids.push_back(id);
    if (id == RepostOn) List->Post(id + 100, nullptr);
    handled = SetHandled;
  }
  void OnChain(TRefObject*, std::int32_t id, std::intptr_t) { Ids.push_back(-id); }
};

TEST(ThreadEventList, DrainKeepsPostOrderAndTakesWhatHandlersPost) {
  auto list = MakeRef<TThreadEventList>();
  TRecorder rec;
  rec.List = list.Get();
  rec.RepostOn = 2;
  rec.SetHandled = true;
  list->OnEvent = TThreadEventHandler::Bind<&TRecorder::OnEvent>(&rec);
  EXPECT_TRUE(list->Post(1, nullptr));
  EXPECT_TRUE(list->Post(2, nullptr));
  EXPECT_TRUE(list->Post(3, nullptr));
  list->ProcessMessages();
  // Handling 2 posts 102 behind the 3 that is already queued, so it comes last, yet within the
  // same ProcessMessages call.
  EXPECT_EQ(rec.Ids, (std::vector<std::int32_t>{1, 2, 3, 102}));
  list->ProcessMessages();
  EXPECT_EQ(rec.Ids.size(), 4u);
}

TEST(ThreadEventList, OnEventDecidesWhetherTheChainsRun) {
  struct TCase {
    bool Assigned;
    bool Handled;
    std::vector<std::int32_t> Expected;
  };
  const TCase cases[] = {
      {true, true, {7}},
      {true, false, {7, -7}},
      {false, false, {-7}},
  };
  for (const TCase& c : cases) {
    auto list = MakeRef<TThreadEventList>();
    TRecorder rec;
    rec.List = list.Get();
    rec.SetHandled = c.Handled;
    if (c.Assigned) list->OnEvent = TThreadEventHandler::Bind<&TRecorder::OnEvent>(&rec);
    list->AddHandler(7, TEventProc::Bind<&TRecorder::OnChain>(&rec));
    list->Post(7, nullptr);
    list->ProcessMessages();
    EXPECT_EQ(rec.Ids, c.Expected) << c.Assigned << c.Handled;
  }
}

// A posted parameter is released exactly once, whichever way the message ends; a sent one is
// never released by the queue.
TEST(ThreadEventList, PostedParameterIsReleasedOnce) {
  enum TEnd { Dispatched, ClosedWhileQueued, PostedToClosed, DisposedWhileQueued };
  for (TEnd end : {Dispatched, ClosedWhileQueued, PostedToClosed, DisposedWhileQueued}) {
    std::atomic<int> disposed{0};
    // This is the only reference to the list, so Reset below ends the list with its message still
    // queued.
    auto list = TRef<TThreadEventList>::Adopt(new TThreadEventList());
    if (end == PostedToClosed) list->Close();
    // The probe's first reference goes to Post and the test keeps none, so even a refused Post has
    // to release it.
    bool accepted = list->Post(1, new TEventProbe(&disposed));
    EXPECT_EQ(accepted, end != PostedToClosed);
    if (end == Dispatched) list->ProcessMessages();
    if (end == ClosedWhileQueued) list->Close();
    if (end == DisposedWhileQueued) list.Reset();
    EXPECT_EQ(disposed.load(), 1) << end;
    // For a list that was closed before, this is a second Close, which must not release the
    // parameter again. After Reset the reference is null.
    if (list) list->Close();
    EXPECT_EQ(disposed.load(), 1) << end;
  }
}

TEST(ThreadEventList, SendWaitsForTheDispatchAndKeepsItsParameter) {
  auto list = MakeRef<TThreadEventList>();
  TRecorder rec;
  rec.List = list.Get();
  rec.SetHandled = true;
  list->OnEvent = TThreadEventHandler::Bind<&TRecorder::OnEvent>(&rec);
  std::atomic<int> disposed{0};
  // The test holds its own reference throughout, so a count of 1 at the end shows that Send gave
  // back whatever it took.
  auto param = TRef<TEventProbe>::Adopt(new TEventProbe(&disposed));
  std::atomic<bool> returned{false};
  bool answer = false;
  std::thread sender([&] {
    answer = list->Send(5, param.Get());
    returned = true;
  });
  // The send stays blocked until this thread drains.
  for (int i = 0; i < 500; ++i) {
    list->ProcessMessages();
    if (!rec.Ids.empty()) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  sender.join();
  EXPECT_TRUE(returned.load());
  EXPECT_TRUE(answer);
  EXPECT_EQ(rec.Ids, std::vector<std::int32_t>{5});
  EXPECT_EQ(disposed.load(), 0);
  EXPECT_EQ(param->RefCount(), 1);
}

// A sender that blocks before the drain: closing the queue lets it go, undispatched.
TEST(ThreadEventList, CloseReleasesABlockedSender) {
  // Counts queued sends, so the test can hold back Close until the sender's message is in the
  // queue. Closing earlier would exercise the refusal of a new send instead of the release of a
  // waiting one.
  struct TCountingList : TThreadEventList {
    std::atomic<int> Sends{0};
    void QueueChanged(bool isSend) override {
      if (isSend) ++Sends;
    }
  };
  auto list = TRef<TCountingList>::Adopt(new TCountingList());
  TRecorder rec;
  rec.List = list.Get();
  list->OnEvent = TThreadEventHandler::Bind<&TRecorder::OnEvent>(&rec);
  std::atomic<int> disposed{0};
  auto param = TRef<TEventProbe>::Adopt(new TEventProbe(&disposed));
  // Starts as true so that the false expected below can only come from Send.
  bool answer = true;
  std::thread sender([&] { answer = list->Send(9, param.Get()); });
  for (int i = 0; i < 500 && list->Sends.load() == 0; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_EQ(list->Sends.load(), 1);
  list->Close();
  sender.join();
  EXPECT_FALSE(answer);
  list->ProcessMessages();
  EXPECT_TRUE(rec.Ids.empty());
  EXPECT_EQ(disposed.load(), 0);
  EXPECT_EQ(param->RefCount(), 1);
  // A send to a closed queue answers at once.
  EXPECT_FALSE(list->Send(9, param.Get()));
  EXPECT_EQ(param->RefCount(), 1);
}

// A worker with nothing queued sleeps until a message comes or the queue closes, rather than
// waking to look every few milliseconds.
TEST(ThreadEventList, TheOwnerSleepsUntilAMessageComesOrTheQueueCloses) {
  auto list = MakeRef<TThreadEventList>();
  TRecorder rec;
  rec.List = list.Get();
  rec.SetHandled = true;
  list->OnEvent = TThreadEventHandler::Bind<&TRecorder::OnEvent>(&rec);
  EXPECT_FALSE(list->WaitForMessages(20));
  std::thread poster([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    list->Post(3, nullptr);
  });
  EXPECT_TRUE(list->WaitForMessages(30000));
  poster.join();
  // A message already queued answers at once, until it is drained.
  EXPECT_TRUE(list->WaitForMessages(30000));
  list->ProcessMessages();
  EXPECT_EQ(rec.Ids, std::vector<std::int32_t>{3});
  // A zero timeout only looks: the queue is drained and still open, so the answer is false.
  EXPECT_FALSE(list->WaitForMessages(0));
  std::thread closer([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    list->Close();
  });
  EXPECT_TRUE(list->WaitForMessages(30000));
  closer.join();
  // A closed queue keeps answering true with nothing queued, so true alone does not promise a
  // message.
  EXPECT_TRUE(list->WaitForMessages(30000));
}

}  // namespace
}  // namespace kyv
