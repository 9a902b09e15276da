#include "player/threads/qxKyvThreads.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/base/SysLock.h"
#include "core/base/TRef.h"

namespace kyv {
namespace {

constexpr std::uint32_t Bound = 5000;

// A worker whose step drains its queue and records what it saw.
class TStepper : public TKyvThread {
 public:
  std::atomic<int> Steps{0};
  std::atomic<int> Finished{0};
  std::atomic<bool> ThrowInStep{false};
  std::atomic<bool> Stuck{false};
  TRef<TEvent> Unstick = MakeRef<TEvent>();
  TRef<TEvent> Stepped = MakeRef<TEvent>();
  std::vector<std::int32_t> Handled;  // worker thread only until it has ended

 protected:
  void Step() override {
    ++Steps;
    Stepped->Signal();
    if (ThrowInStep) throw std::runtime_error("step failed");
    if (Stuck) Unstick->WaitFor(win::INFINITE);
    Events()->ProcessMessages();
    win::Sleep(1);
  }
  void HandleEvent(TRefObject*, std::int32_t id, TRefObject*, bool& handled) override {
    Handled.push_back(id);
    handled = true;
  }
  void ThreadFinished() override {
    ++Finished;
    TKyvThread::ThreadFinished();
  }
};

TEST(KyvThread, SendReachesTheWorkerAndStopEndsIt) {
  auto t = MakeRef<TStepper>();
  EXPECT_FALSE(t->Started());
  ASSERT_TRUE(t->Start());
  EXPECT_TRUE(t->Started());
  t->Events()->Post(1, nullptr);
  EXPECT_TRUE(t->Events()->Send(2, nullptr));  // returns after the worker dispatched 1 and 2
  t->Stop();
  EXPECT_FALSE(t->IsRunning());
  EXPECT_FALSE(t->Started());
  EXPECT_EQ(t->Finished.load(), 1);
  EXPECT_EQ(t->Handled, (std::vector<std::int32_t>{1, 2}));
  // The queue closed with the stop: sends answer at once.
  EXPECT_TRUE(t->Events()->IsClosed());
  EXPECT_FALSE(t->Events()->Send(3, nullptr));
}

TEST(KyvThread, AFailedStepEndsTheThreadWithoutFinishing) {
  auto t = MakeRef<TStepper>();
  t->ThrowInStep = true;
  ASSERT_TRUE(t->Start());
  EXPECT_TRUE(t->WaitFor(Bound));
  EXPECT_EQ(t->Steps.load(), 1);
  EXPECT_EQ(t->Finished.load(), 0);
}

std::mutex LogLock;
std::vector<std::string> Logged;
void CollectLog(const std::string& text) {
  std::lock_guard guard(LogLock);
  Logged.push_back(text);
}

// A step that never returns: the dispose gives up after the thread layer's wait, logs, and
// keeps the queue the stuck worker still drains once it comes free.
TEST(KyvThread, DisposeLeavesAStuckWorkerItsQueue) {
  SysLockLogHook = CollectLog;
  auto* t = new TStepper();
  t->Stuck = true;
  TRef<TEvent> unstick = t->Unstick;
  TRef<TEvent> stepped = t->Stepped;
  ASSERT_TRUE(t->Start());
  ASSERT_TRUE(stepped->WaitFor(Bound));
  TRef<TThreadEventList> events(t->Events());
  t->Free();
  {
    std::lock_guard guard(LogLock);
    ASSERT_EQ(Logged.size(), 1u);
    EXPECT_EQ(Logged[0].rfind("thread did not end", 0), 0u) << Logged[0];
  }
  EXPECT_TRUE(events->IsClosed());
  EXPECT_GE(events->RefCount(), 2);  // still the worker's
  unstick->Signal();                 // the body drains the closed queue and ends
  SysLockLogHook = nullptr;
}

class TProbe : public TRefObject {
 public:
  TProbe(int tag, std::vector<int>* order, std::mutex* lock, TEvent* gate = nullptr)
      : FTag(tag), FOrder(order), FLock(lock), FGate(gate) {}
  std::thread::id FreedOn;

 protected:
  void Dispose() override {
    if (FGate) FGate->WaitFor(Bound);
    {
      std::lock_guard guard(*FLock);
      FOrder->push_back(FTag);
    }
    TRefObject::Dispose();
  }

 private:
  int FTag;
  std::vector<int>* FOrder;
  std::mutex* FLock;
  TEvent* FGate;
};

TEST(KillThread, FreesOldestFirstThenRefusesToQueue) {
  std::vector<int> order;
  std::mutex lock;
  auto gate = MakeRef<TEvent>();
  auto kill = TRef<TKillThread>::Adopt(new TKillThread());
  kill->Add(new TProbe(0, &order, &lock, gate.Get()));  // holds the worker while 1..3 queue
  for (int i = 1; i <= 3; ++i) kill->Add(new TProbe(i, &order, &lock));
  gate->Signal();
  for (int i = 0; i < 500 && kill->PendingCount() > 0; ++i) win::Sleep(10);
  kill->Terminate();
  kill->WaitFor();
  {
    std::lock_guard guard(lock);
    EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3}));
    order.clear();
  }
  // Once terminated, an object is freed at once, here.
  kill->Add(new TProbe(4, &order, &lock));
  EXPECT_EQ(order, std::vector<int>{4});
  EXPECT_EQ(kill->PendingCount(), 0);
}

// A retired active monitor is freed only after its worker method has returned.
TEST(KillThread, WaitsForARetiredMonitorsWorker) {
  class TWorkerMonitor : public TActiveMonitor {
   public:
    std::atomic<bool> Returned{false};
    void Run() {
      Acquire();
      while (!TerminateRequested()) Wait();
      Unlock();
      win::Sleep(20);
      Returned = true;
    }
  };
  auto* monitor = new TWorkerMonitor();
  ASSERT_TRUE(monitor->Start(&TWorkerMonitor::Run));
  monitor->Terminate();
  monitor->AddRef();  // the test's look at it after the kill thread's release
  auto kill = TRef<TKillThread>::Adopt(new TKillThread());
  kill->Add(monitor);
  kill->Terminate();
  kill->WaitFor();
  EXPECT_TRUE(monitor->Returned.load());  // its worker may still be dropping its own reference
  monitor->Release();
}

}  // namespace
}  // namespace kyv
