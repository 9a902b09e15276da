// Probes of the main-thread postman from the outside: order and bracketing of deliveries from
// two workers, the order in which listeners hear of them, the blocking send, and posts after a
// monitor was told to end.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "tests/ui/AppFixture.h"
#include "ui/app/qxApplication.h"
#include "ui/postman/qxAppPostman.h"

namespace kyvprobe {
namespace {

using namespace kyv;
using namespace std::chrono_literals;

// The payload of a message, made to count its own disposal so that a test can compare tokens
// created with tokens released. The counter is atomic because a token can end on the posting
// thread or on the GUI thread, and it must outlive every token that points to it.
class Token : public TRefObject {
 public:
  explicit Token(std::atomic<int>* freed) : Freed(freed) {}
  std::atomic<int>* Freed;

 protected:
  void Dispose() override {
    // Counted before the base call, since Freed must not be touched once the base has ended the
    // object.
    ++*Freed;
    TRefObject::Dispose();
  }
};

// Written on the GUI thread only.
struct Journal {
  // Taken when the journal is built, so a journal has to be created on the GUI thread, as the test
  // bodies do.
  std::thread::id Gui = std::this_thread::get_id();
  std::vector<std::string> Lines;
  std::vector<std::int32_t> Ids;
  bool OffThread = false;
  // Atomic because the sending worker in SendAnswersAfterTheHandlerRan reads it; the vectors above
  // have no such guard.
  std::atomic<bool> Ran{false};

  void Check() {
    if (std::this_thread::get_id() != Gui) OffThread = true;
  }
  void Handle(std::int32_t id, TRefObject*&) {
    Check();
    Lines.push_back("H");
    Ids.push_back(id);
    Ran = true;
  }
};

struct Listener {
  Journal* J;
  std::string Name;
  // The suffix tells the two calls of one delivery apart: "first0" is written before the handler
  // and "first1" after it.
  void Notify(bool after, std::int32_t, std::intptr_t) {
    J->Check();
    J->Lines.push_back(Name + (after ? "1" : "0"));
  }
};

class PostmanProbe : public kyvtest::AppFixture {
 protected:
  void SetUp() override {
    AppFixture::SetUp();
    // Ending comes before starting, so the initialization never runs on top of a postman that is
    // already up.
    qxAppPostmanFinalization();
    qxAppPostmanInitialization();
    ASSERT_NE(AppPostman, nullptr);
  }
  void BeforeFinalize() override { qxAppPostmanFinalization(); }
  // Deliveries happen inside ProcessMessages, so the GUI thread has to wait by pumping and not by
  // blocking. The condition is tested before the deadline, and one that already holds returns true
  // without pumping at all.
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

TEST_F(PostmanProbe, TwoWorkersTenMessagesEachInsideKindsZeroAndOne) {
  // Declared before the box and the notifiers and so destroyed after them: the methods bound below
  // keep plain pointers to the journal and its listeners.
  Journal j;
  Listener first{&j, "first"}, second{&j, "second"};
  auto box = AppPostman->CreateBox(TPostHandler::Bind<&Journal::Handle>(&j));
  auto n1 = TRef<TPostmanEventNotifier>::Adopt(new TPostmanEventNotifier(AppPostman));
  n1->Callback = decltype(n1->Callback)::Bind<&Listener::Notify>(&first);
  auto n2 = TRef<TPostmanEventNotifier>::Adopt(new TPostmanEventNotifier(AppPostman));
  n2->Callback = decltype(n2->Callback)::Bind<&Listener::Notify>(&second);

  std::atomic<int> freed{0}, accepted{0}, ready{0};
  auto worker = [&](int base) {
    // A start gate: each worker spins until both have counted themselves in, so the two series of
    // posts overlap instead of running one after the other.
    ++ready;
    while (ready.load() < 2) std::this_thread::yield();
    for (int i = 0; i < 10; ++i)
      if (box->Post(base + i, new Token(&freed))) ++accepted;
  };
  std::thread a(worker, 100), b(worker, 200);
  // Joining before any pumping works only because Post does not wait for delivery. With Send the
  // workers would wait for this thread, and this thread for them.
  a.join();
  b.join();
  ASSERT_EQ(accepted.load(), 20);
  // The condition is looked at only between calls of ProcessMessages, so the closing notices of
  // the twentieth delivery are in the journal by then as well.
  ASSERT_TRUE(PumpUntil([&] { return j.Ids.size() == 20; }));
  EXPECT_FALSE(j.OffThread);
  // Each delivery: both listeners (the one linked first hears first), the handler, both again.
  ASSERT_EQ(j.Lines.size(), 20u * 5);
  // Steps over whole deliveries: entries 0 to 4 belong to the first, 5 to 9 to the second. A
  // delivery started inside another would break the pattern of five.
  for (std::size_t i = 0; i < j.Lines.size(); i += 5) {
    std::vector<std::string> one(j.Lines.begin() + i, j.Lines.begin() + i + 5);
    EXPECT_EQ(one, (std::vector<std::string>{"first0", "second0", "H", "first1", "second1"}))
        << i / 5;
  }
  // Only the order within one worker is fixed; how the two series mix is left open. The hundreds
  // digit names the worker, so 107 belongs to base 100 and 203 to base 200.
  for (int base : {100, 200}) {
    std::vector<std::int32_t> seen, want;
    for (auto id : j.Ids)
      if (id / 100 == base / 100) seen.push_back(id);
    for (int i = 0; i < 10; ++i) want.push_back(base + i);
    EXPECT_EQ(seen, want);
  }
  EXPECT_EQ(freed.load(), 20);
  EXPECT_EQ(AppPostman->PendingCount(), 0);

  // A released listener hears nothing more.
  n2.Reset();
  j.Lines.clear();
  ASSERT_TRUE(box->Post(1, new Token(&freed)));
  // Ids was not cleared with Lines, so the wait is for entry 21.
  ASSERT_TRUE(PumpUntil([&] { return j.Ids.size() == 21; }));
  EXPECT_EQ(j.Lines, (std::vector<std::string>{"first0", "H", "first1"}));
}

TEST_F(PostmanProbe, SendAnswersAfterTheHandlerRan) {
  Journal j;
  auto box = AppPostman->CreateBox(TPostHandler::Bind<&Journal::Handle>(&j));
  std::atomic<int> freed{0};
  std::atomic<bool> result{false}, ranBeforeReturn{false}, done{false};
  // The blocking send needs a thread of its own, because the handler it waits for runs only while
  // this thread pumps.
  std::thread worker([&] {
    result = box->Send(5, new Token(&freed));
    ranBeforeReturn = j.Ran.load();
    // Set last, so that once the pump sees it, the two results above are already stored.
    done = true;
  });
  bool finished = PumpUntil([&] { return done.load(); });
  // A worker still blocked in Send would keep the join below waiting, so after a timeout the
  // application is told to terminate first.
  if (!finished) Application->Terminate();
  worker.join();
  ASSERT_TRUE(finished);
  EXPECT_TRUE(result.load());
  EXPECT_TRUE(ranBeforeReturn.load());
  EXPECT_EQ(j.Ids, std::vector<std::int32_t>{5});
  EXPECT_EQ(freed.load(), 1);
}

struct Raiser {
  Journal* J;
  void Handle(std::int32_t id, TRefObject*& data) {
    // Recorded before the throw, so a raising delivery still leaves its id and its "H".
    J->Handle(id, data);
    if (id == 1) throw std::runtime_error("handler");
  }
};

TEST_F(PostmanProbe, AHandlerThatRaisesStillClosesTheDelivery) {
  Journal j;
  Raiser raiser{&j};
  Listener first{&j, "first"};
  auto box = AppPostman->CreateBox(TPostHandler::Bind<&Raiser::Handle>(&raiser));
  auto n1 = TRef<TPostmanEventNotifier>::Adopt(new TPostmanEventNotifier(AppPostman));
  n1->Callback = decltype(n1->Callback)::Bind<&Listener::Notify>(&first);
  std::atomic<int> freed{0};
  ASSERT_TRUE(box->Post(1, new Token(&freed)));
  ASSERT_TRUE(box->Post(2, new Token(&freed)));
  auto deadline = std::chrono::steady_clock::now() + 20s;
  // A loop of its own and not PumpUntil: an exception that leaves ProcessMessages would end that
  // helper before message 2 was delivered.
  while (j.Ids.size() < 2 && std::chrono::steady_clock::now() < deadline) {
    try {
      App->ProcessMessages();
    } catch (const std::exception&) {
    }
    std::this_thread::sleep_for(1ms);
  }
  EXPECT_EQ(j.Ids, (std::vector<std::int32_t>{1, 2}));
  EXPECT_EQ(j.Lines, (std::vector<std::string>{"first0", "H", "first1", "first0", "H", "first1"}));
  EXPECT_EQ(AppPostman->PendingCount(), 0);
  EXPECT_EQ(freed.load(), 2);
}

class Worker : public TAppPostMonitor {
 public:
  std::vector<std::int32_t> Handled;

 protected:
  void HandleMessage(std::int32_t id, TRefObject*&) override { Handled.push_back(id); }
  void Execute() override {
    // The monitor is held from here to Unlock. The request is tested again after each Wait, so a
    // wake-up with another cause just leads back to waiting.
    Acquire();
    while (!TerminateRequested()) Wait();
    Unlock();
  }
};

TEST_F(PostmanProbe, APostAfterTerminateIsRefusedAndReleasedAtOnce) {
  std::atomic<int> freed{0};
  auto monitor = TRef<Worker>::Adopt(new Worker);
  ASSERT_TRUE(monitor->Start());
  ASSERT_TRUE(monitor->Post(1, new Token(&freed)));
  ASSERT_TRUE(PumpUntil([&] { return monitor->Handled.size() == 1; }));
  monitor->Terminate();
  EXPECT_FALSE(monitor->Post(2, new Token(&freed)));
  EXPECT_EQ(freed.load(), 2);  // the refused one is gone before the post returns
  // Called on the GUI thread, which would block itself if a refused send waited for an answer.
  EXPECT_FALSE(monitor->Send(3, new Token(&freed)));
  EXPECT_EQ(freed.load(), 3);
  // Once the worker has ended, one more pump gives a message that was queued in spite of the
  // refusal its chance to show up in Handled.
  monitor->WaitFor();
  App->ProcessMessages();
  EXPECT_EQ(monitor->Handled, std::vector<std::int32_t>{1});
  EXPECT_EQ(AppPostman->PendingCount(), 0);
}

}  // namespace
}  // namespace kyvprobe
