#include "core/base/qxMonitors.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/base/SysLock.h"
#include "core/base/TRef.h"
#include "core/base/kvThreads2.h"

namespace kyv {
namespace {

using qxMonitors::TMonitor;

constexpr int Bound = 5000;  // ms

// Bounds the calls that wait without a time-out of their own (Wait, WaitFor): a hang aborts
// the run with the step's name instead of blocking it.
class TWatchdog {
 public:
  explicit TWatchdog(const char* step) : FStep(step), FThread([this] { Watch(); }) {}
  ~TWatchdog() {
    {
      std::lock_guard guard(FLock);
      FDone = true;
    }
    FDoneChanged.notify_all();
    FThread.join();
  }

 private:
  void Watch() {
    std::unique_lock guard(FLock);
    if (!FDoneChanged.wait_for(guard, std::chrono::seconds(30), [this] { return FDone; })) {
      std::fprintf(stderr, "hung in: %s\n", FStep);
      std::abort();
    }
  }
  const char* FStep;
  std::mutex FLock;
  std::condition_variable FDoneChanged;
  bool FDone = false;
  std::thread FThread;
};

// Polls a condition for up to Bound ms.
template <class F>
bool Eventually(F condition) {
  for (int i = 0; i < Bound / 5; ++i) {
    if (condition()) return true;
    win::Sleep(5);
  }
  return condition();
}

// Locks and unlocks the monitor, changing nothing, until stop is set (at most Bound times).
std::thread StartPoker(TMonitor* m, const std::atomic<bool>& stop) {
  return std::thread([m, &stop] {
    for (int i = 0; i < Bound && !stop; ++i) {
      m->Lock();
      m->Unlock();
      win::Sleep(1);
    }
  });
}

TEST(qxMonitors, NestedLockIsFreeAfterAsManyUnlocks) {
  auto m = MakeRef<TMonitor>();
  m->Lock();
  m->Lock();
  EXPECT_EQ(m->LockCount(), 2);
  m->Unlock();
  std::atomic<bool> entered{false};
  std::thread other([&] {
    m->Lock();
    entered = true;
    m->Unlock();
  });
  win::Sleep(30);
  EXPECT_FALSE(entered);  // still held once
  m->Unlock();
  other.join();
  EXPECT_TRUE(entered);
}

TEST(qxMonitors, WaitReturnsWhenAnotherThreadMerelyLocksAndRestoresNesting) {
  auto m = MakeRef<TMonitor>();
  std::atomic<bool> woken{false};
  // Until the waiter is back.
  std::thread poker = StartPoker(m.Get(), woken);
  m->Lock();
  m->Lock();
  {
    TWatchdog dog("TMonitor::Wait");
    m->Wait();
  }
  woken = true;
  EXPECT_EQ(m->LockCount(), 2);
  m->Unlock();
  m->Unlock();
  poker.join();
}

// A wait with a time-out runs out when nobody locks the monitor, and ends (well before a time
// far beyond the watchdog's) when another thread locks it; the nesting is restored either way.
TEST(qxMonitors, TimedWaitRunsOutUnlessAnotherThreadLocks) {
  auto m = MakeRef<TMonitor>();
  m->Lock();
  m->Lock();
  EXPECT_FALSE(m->Wait(20));
  EXPECT_EQ(m->LockCount(), 2);
  std::atomic<bool> woken{false};
  std::thread poker = StartPoker(m.Get(), woken);
  bool ended = false;
  {
    TWatchdog dog("TMonitor::Wait with a time-out");
    ended = m->Wait(3600000);
  }
  woken = true;
  EXPECT_TRUE(ended);
  EXPECT_EQ(m->LockCount(), 2);
  m->Unlock();
  m->Unlock();
  poker.join();
}

TEST(qxMonitors, SleepUnlockedLetsOthersInAndRestoresNesting) {
  auto m = MakeRef<TMonitor>();
  std::atomic<bool> got{false};
  m->Lock();
  m->Lock();
  std::thread other([&] {
    m->Lock();
    got = true;
    m->Unlock();
  });
  for (int i = 0; i < Bound / 10 && !got; ++i) m->SleepUnlocked(10);
  EXPECT_TRUE(got);
  EXPECT_EQ(m->LockCount(), 2);
  m->Unlock();
  m->Unlock();
  other.join();
}

// Messages count themselves, so that every path can be checked for leaks.
std::atomic<int> LiveMessages{0};
class TNumberMessage : public TRefObject {
 public:
  explicit TNumberMessage(int value) : Value(value) { ++LiveMessages; }
  int Value;

 protected:
  void Dispose() override {
    --LiveMessages;
    TRefObject::Dispose();
  }
};

// A post box that queues its messages for a worker.
class TQueueBox : public TPostBox {
 public:
  int CloseCalls = 0;
  std::deque<TRefObject*> Queue;  // each holds the reference the post handed over

  bool SendMessage(std::int32_t, TRefObject*) override { return false; }
  // Takes the oldest message, nil when none; under the monitor.
  TRefObject* Take() {
    if (Queue.empty()) return nullptr;
    TRefObject* m = Queue.front();
    Queue.pop_front();
    return m;
  }

 protected:
  bool Put(std::int32_t id, TRefObject* message) override {
    if (id < 0) return false;
    Queue.push_back(message);
    return true;
  }
  void OnClose() override { ++CloseCalls; }
  void Dispose() override {
    for (TRefObject* m : Queue) m->Release();
    Queue.clear();
    TPostBox::Dispose();
  }
};

TEST(qxMonitors, PostBoxRefusesAfterCloseAndDropsTheReference) {
  auto box = MakeRef<TQueueBox>();
  auto* first = new TNumberMessage(1);
  EXPECT_TRUE(box->Post(1, first));  // the box holds the only reference now
  EXPECT_EQ(first->RefCount(), 1);

  auto kept = MakeRef<TNumberMessage>(2);
  kept->AddRef();                           // the reference handed to the post
  EXPECT_FALSE(box->Post(-1, kept.Get()));  // Put refuses
  EXPECT_EQ(kept->RefCount(), 1);

  box->Close();
  box->Close();
  EXPECT_EQ(box->CloseCalls, 1);
  EXPECT_TRUE(box->Closed());
  kept->AddRef();
  EXPECT_FALSE(box->Post(2, kept.Get()));
  EXPECT_EQ(kept->RefCount(), 1);
  EXPECT_EQ(box->Queue.size(), 1u);
  EXPECT_FALSE(box->Post(3, nullptr));
  kept.Reset();
  box.Reset();
  EXPECT_EQ(LiveMessages, 0);
}

// A worker that drains a post box in the usual shape of an active monitor's method. Its
// termination closes the box first, as the application's post monitors do.
class TBoxWorker : public TActiveMonitor {
 public:
  TRef<TQueueBox> Box = MakeRef<TQueueBox>();
  std::atomic<int> Sum{0};
  std::atomic<int> Handled{0};
  std::atomic<bool> Waited{false};

  void Run() {
    for (;;) {
      Box->Acquire();
      TRefObject* m = nullptr;
      while (!(m = Box->Take()) && !Box->Closed()) {
        Waited = true;
        Box->Wait();
      }
      Box->Unlock();
      if (!m) return;  // closed and drained
      Sum += static_cast<TNumberMessage*>(m)->Value;
      ++Handled;
      m->Release();
    }
  }

  void Terminate() override {
    Box->Close();
    TActiveMonitor::Terminate();
  }
};

TEST(qxMonitors, WorkersStartWakeTerminateAndJoinTwentyTimes) {
  constexpr int Producers = 3, PerProducer = 40;
  const int expectedSum = Producers * PerProducer * (PerProducer + 1) / 2;
  ASSERT_EQ(WaitActiveMonitors(Bound), 0);
  for (int round = 0; round < 20; ++round) {
    SCOPED_TRACE(round);
    auto worker = MakeRef<TBoxWorker>();
    ASSERT_TRUE(worker->Start(&TBoxWorker::Run));
    EXPECT_FALSE(worker->Start(&TBoxWorker::Run));
    EXPECT_EQ(ActiveWorkerCount, 1);
    EXPECT_EQ(worker->Worker()->Name(), u"ActiveThread:TBoxWorker");

    // Let it go to sleep on the empty box, then wake it with posts from several threads.
    EXPECT_TRUE(Eventually([&] { return worker->Waited.load(); }));
    std::vector<std::thread> producers;
    for (int p = 0; p < Producers; ++p)
      producers.emplace_back([&] {
        for (int i = 1; i <= PerProducer; ++i) worker->Box->Post(i, new TNumberMessage(i));
      });
    for (auto& t : producers) t.join();
    EXPECT_TRUE(Eventually([&] { return worker->Handled == Producers * PerProducer; }));
    EXPECT_EQ(worker->Sum, expectedSum);

    worker->Terminate();
    worker->Acquire();
    EXPECT_TRUE(worker->TerminateRequested());
    worker->Unlock();
    EXPECT_FALSE(worker->Box->Post(1, new TNumberMessage(1)));
    if (round % 2 == 0) {
      TWatchdog dog("TActiveMonitor::WaitFor");
      worker->WaitFor();
      EXPECT_EQ(worker->State(), TActiveMonitor::StateFinished);
    }
    // On odd rounds the worker may still be running: its own reference is then the last one
    // and the monitor is disposed on the worker thread.
    worker.Reset();
    EXPECT_EQ(WaitActiveMonitors(Bound), 0);
    EXPECT_EQ(LiveMessages, 0);
  }
}

class TFailing : public TActiveMonitor {
 public:
  void Run() { throw Exception("worker failed"); }
};

class THandshake : public TActiveMonitor {
 public:
  std::int32_t NestingAtEntry = -1;
  std::uint8_t StateAtEntry = 0;
  void Run() {
    NestingAtEntry = LockCount();
    StateAtEntry = State();
  }
};

std::mutex LogLock;
std::vector<std::string> Logged;

TEST(qxMonitors, FailingMethodIsLoggedAndStillFinishes) {
  {
    std::lock_guard guard(LogLock);
    Logged.clear();
  }
  SysLockLogHook = [](const std::string& text) {
    std::lock_guard guard(LogLock);
    Logged.push_back(text);
  };
  auto failing = MakeRef<TFailing>();
  ASSERT_TRUE(failing->Start(&TFailing::Run));
  {
    TWatchdog dog("TActiveMonitor::WaitFor after an exception");
    failing->WaitFor();
  }
  EXPECT_EQ(failing->State(), TActiveMonitor::StateFinished);
  failing.Reset();
  SysLockLogHook = nullptr;
  std::lock_guard guard(LogLock);
  ASSERT_EQ(Logged.size(), 1u);
  EXPECT_NE(Logged[0].find("worker failed"), std::string::npos) << Logged[0];
}

TEST(qxMonitors, HandshakeStartRunsTheMethodLockedOnce) {
  auto m = MakeRef<THandshake>();
  ASSERT_TRUE(m->Start(&THandshake::Run, true));
  {
    TWatchdog dog("TActiveMonitor::Acquire during a handshake start");
    m->WaitFor();
  }
  EXPECT_EQ(m->NestingAtEntry, 1);
  EXPECT_EQ(m->StateAtEntry, TActiveMonitor::StateRunning);
  m.Reset();
  EXPECT_EQ(WaitActiveMonitors(Bound), 0);
}

TEST(qxMonitors, StartWithoutMethodFailsTheAssertion) {
  auto m = MakeRef<TBoxWorker>();
  try {
    m->Start(TActiveMonitor::TMethod());
    FAIL() << "no assertion";
  } catch (const EAssertionFailed& e) {
    EXPECT_EQ(e.Message().rfind(" (qxMonitors, line ", 0), 0u) << e.Message();
  }
  EXPECT_EQ(m->Worker(), nullptr);
  TWatchdog dog("TActiveMonitor::WaitFor without a worker");
  m->WaitFor();  // never started: returns at once
}

}  // namespace
}  // namespace kyv
