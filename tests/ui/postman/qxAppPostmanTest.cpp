// Worker threads hand messages to the GUI thread (the test's thread) through post boxes.
#include "ui/postman/qxAppPostman.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "tests/ui/AppFixture.h"
#include "ui/app/qxApplication.h"

namespace kyv {
namespace {

using namespace std::chrono_literals;

class TProbe : public TRefObject {
 public:
  explicit TProbe(std::atomic<int>* disposed, int tag = 0) : Tag(tag), FDisposed(disposed) {}
  int Tag;

 protected:
  void Dispose() override {
    ++*FDisposed;
    TRefObject::Dispose();
  }

 private:
  std::atomic<int>* FDisposed;
};

// What the GUI thread saw, in order: "B" before a delivery, "E" after, "H<id>" for a handler
// call. Written on the GUI thread only.
struct TJournal {
  std::vector<std::string> Events;
  std::vector<std::int32_t> Ids;
  std::thread::id GuiThread = std::this_thread::get_id();
  bool OffThread = false;
  int KeepId = -1;  // the handler takes the data of this message
  TRefObject* Kept = nullptr;
  std::atomic<bool> Handled{false};

  void Handle(std::int32_t id, TRefObject*& data) {
    if (std::this_thread::get_id() != GuiThread) OffThread = true;
    Events.push_back("H");
    Ids.push_back(id);
    if (id == KeepId) Kept = std::exchange(data, nullptr);
    Handled = true;
  }
  void Notify(bool after, std::int32_t, std::intptr_t) {
    if (std::this_thread::get_id() != GuiThread) OffThread = true;
    Events.push_back(after ? "E" : "B");
  }
};

class PostmanTest : public kyvtest::AppFixture {
 protected:
  // The postman keeps its event id for its life and takes it from the application of its first
  // message; each test has a new application, so each gets a new postman.
  void SetUp() override {
    AppFixture::SetUp();
    qxAppPostmanFinalization();
    qxAppPostmanInitialization();
    ASSERT_NE(AppPostman, nullptr);
  }
  void BeforeFinalize() override { qxAppPostmanFinalization(); }
  // Runs the GUI thread's loop until the condition holds; false after the deadline.
  bool PumpUntil(const std::function<bool()>& done) {
    auto deadline = std::chrono::steady_clock::now() + 20s;
    while (!done()) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      App->ProcessMessages();
      std::this_thread::sleep_for(1ms);
    }
    return true;
  }
};

TEST_F(PostmanTest, TwoWorkersPostTenMessagesEachDeliveredInOrderInsideABracket) {
  TJournal journal;
  journal.KeepId = 102;
  auto box = AppPostman->CreateBox(TPostHandler::Bind<&TJournal::Handle>(&journal));
  auto notifier = TRef<TPostmanEventNotifier>::Adopt(new TPostmanEventNotifier(AppPostman));
  notifier->Callback = decltype(notifier->Callback)::Bind<&TJournal::Notify>(&journal);

  std::atomic<int> disposed{0};
  std::atomic<int> accepted{0};
  auto worker = [&](int base) {
    for (int i = 0; i < 5; ++i)
      if (box->Post(base + i, new TProbe(&disposed))) ++accepted;
  };
  std::thread a(worker, 100), b(worker, 200);
  a.join();
  b.join();
  ASSERT_EQ(accepted.load(), 10);
  ASSERT_TRUE(PumpUntil([&] { return journal.Ids.size() == 10; }));
  EXPECT_FALSE(journal.OffThread);

  // One handler call per bracket, ten brackets.
  ASSERT_EQ(journal.Events.size(), 30u);
  for (std::size_t i = 0; i < journal.Events.size(); i += 3) {
    EXPECT_EQ(journal.Events[i], "B") << i;
    EXPECT_EQ(journal.Events[i + 1], "H") << i;
    EXPECT_EQ(journal.Events[i + 2], "E") << i;
  }
  // Each worker's messages keep their order.
  for (int base : {100, 200}) {
    std::vector<std::int32_t> seen;
    for (auto id : journal.Ids)
      if (id / 100 == base / 100) seen.push_back(id);
    EXPECT_EQ(seen, (std::vector<std::int32_t>{base, base + 1, base + 2, base + 3, base + 4}));
  }
  EXPECT_EQ(AppPostman->PendingCount(), 0);
  // Every message's data is released after its delivery, except the one the handler took.
  EXPECT_EQ(disposed.load(), 9);
  ASSERT_NE(journal.Kept, nullptr);
  journal.Kept->Release();
  EXPECT_EQ(disposed.load(), 10);
}

TEST_F(PostmanTest, SendReturnsTrueOnlyAfterTheHandlerRanOnTheGuiThread) {
  TJournal journal;
  auto box = AppPostman->CreateBox(TPostHandler::Bind<&TJournal::Handle>(&journal));
  std::atomic<int> disposed{0};
  std::atomic<bool> sent{false}, handledWhenReturned{false}, finished{false};
  std::thread worker([&] {
    sent = box->Send(7, new TProbe(&disposed));
    handledWhenReturned = journal.Handled.load();
    finished = true;
  });
  bool done = PumpUntil([&] { return finished.load(); });
  if (!done) Application->Terminate();  // frees the waiting worker
  worker.join();
  ASSERT_TRUE(done);
  EXPECT_TRUE(sent.load());
  EXPECT_TRUE(handledWhenReturned.load());
  EXPECT_FALSE(journal.OffThread);
  EXPECT_EQ(journal.Ids, std::vector<std::int32_t>{7});
  EXPECT_EQ(disposed.load(), 1);  // released by the send once delivered
}

// A worker that posts once it was asked to end.
class TLateWorker : public TAppPostMonitor {
 public:
  explicit TLateWorker(std::atomic<int>* disposed) : Disposed(disposed) {}
  std::atomic<int>* Disposed;
  std::atomic<int> LateDisposedAtReturn{-1};
  std::atomic<bool> LateAccepted{true};
  std::vector<std::int32_t> Handled;

 protected:
  void HandleMessage(std::int32_t id, TRefObject*&) override { Handled.push_back(id); }
  void Execute() override {
    Acquire();
    while (!TerminateRequested()) Wait();
    Unlock();
    int before = Disposed->load();
    LateAccepted = Post(2, new TProbe(Disposed));
    LateDisposedAtReturn = Disposed->load() - before;
  }
};

TEST_F(PostmanTest, AfterTerminateAPostIsRefusedAndQueuedMessagesOnlyReleaseTheirData) {
  std::atomic<int> disposed{0};
  auto monitor = TRef<TLateWorker>::Adopt(new TLateWorker(&disposed));
  ASSERT_TRUE(monitor->Start());
  // Queued before the end, delivered after it: the handler is no longer called.
  ASSERT_TRUE(monitor->Post(1, new TProbe(&disposed)));
  monitor->Terminate();
  monitor->WaitFor();
  EXPECT_FALSE(monitor->LateAccepted.load());
  EXPECT_EQ(monitor->LateDisposedAtReturn.load(), 1);  // released at once, by the post itself
  ASSERT_TRUE(PumpUntil([&] { return AppPostman->PendingCount() == 0; }));
  EXPECT_TRUE(monitor->Handled.empty());
  EXPECT_EQ(disposed.load(), 2);
  EXPECT_FALSE(monitor->Send(3, new TProbe(&disposed)));
  EXPECT_EQ(disposed.load(), 3);
}

TEST_F(PostmanTest, WithoutARunningApplicationPostsAndSendsAreRefusedAndReleased) {
  TJournal journal;
  auto box = AppPostman->CreateBox(TPostHandler::Bind<&TJournal::Handle>(&journal));
  std::atomic<int> disposed{0};
  App->Terminate();
  App->Run();  // ends at once: the loop sees the terminate and shuts the queue down
  ASSERT_TRUE(App->Terminated());
  EXPECT_FALSE(box->Post(1, new TProbe(&disposed)));
  EXPECT_FALSE(box->Send(2, new TProbe(&disposed)));
  EXPECT_EQ(disposed.load(), 2);
  EXPECT_EQ(AppPostman->PendingCount(), 0);
  EXPECT_TRUE(journal.Ids.empty());
}

// A listener's update bracket is open (one level) while each handler runs and closed after it,
// also when the handler raises.
struct TCountingBracket : TUpdateBracket {
  int Depth = 0;
  int Opened = 0;
  std::vector<int> DepthInHandler;
  void BeginUpdate(std::int32_t count) override {
    Depth += count;
    ++Opened;
  }
  void EndUpdate() override { --Depth; }
  void Handle(std::int32_t id, TRefObject*&) {
    DepthInHandler.push_back(Depth);
    if (id == 2) throw std::runtime_error("handler fails");
  }
};

TEST_F(PostmanTest, EachDeliveryRunsInsideTheListenersUpdateBracket) {
  TCountingBracket bracket;
  auto box = AppPostman->CreateBox(TPostHandler::Bind<&TCountingBracket::Handle>(&bracket));
  auto notifier =
      TRef<TPostmanBracketNotifier>::Adopt(new TPostmanBracketNotifier(AppPostman, &bracket));
  for (int id : {1, 2, 3}) ASSERT_TRUE(box->Post(id, nullptr));
  PumpUntil([&] {
    try {
      App->ProcessMessages();
    } catch (const std::exception&) {
    }
    return bracket.DepthInHandler.size() == 3;
  });
  EXPECT_EQ(bracket.DepthInHandler, (std::vector<int>{1, 1, 1}));
  EXPECT_EQ(bracket.Opened, 3);
  EXPECT_EQ(bracket.Depth, 0);
  notifier->Detach();
}

}  // namespace
}  // namespace kyv
