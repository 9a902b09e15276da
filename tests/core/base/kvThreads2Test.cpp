#include "core/base/kvThreads2.h"

#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/base/SysLock.h"
#include "core/base/TRef.h"
#include "platform/os/WinSync.h"

namespace kyv {
namespace {

// Every wait below is bounded by this; a fault shows as a failed expectation, not a hang.
constexpr std::uint32_t ThreadBound = 5000;

// Collects what the thread layer logs.
std::mutex ThreadLogLock;
std::vector<std::string> ThreadLogged;
void CollectLog(const std::string& text) {
  std::lock_guard guard(ThreadLogLock);
  ThreadLogged.push_back(text);
}
std::vector<std::string> TakeLog() {
  std::lock_guard guard(ThreadLogLock);
  return std::exchange(ThreadLogged, {});
}

// A body that runs until it is terminated or released, whichever comes first.
class TWorker : public TThread {
 public:
  using TThread::TThread;
  TRef<TEvent> Entered = MakeRef<TEvent>();
  TRef<TEvent> Release = MakeRef<TEvent>();
  bool IgnoreTerminate = false;
  bool Throw = false;

 protected:
  void Execute() override {
    Entered->Signal();
    if (Throw) throw Exception("body failed");
    for (int i = 0; i < 1000; ++i) {
      if (Release->WaitFor(10)) return;
      if (Terminated() && !IgnoreTerminate) return;
    }
  }
};

TEST(kvThreads2, CounterEventAndMainThread) {
  auto counter = MakeRef<TInterlockedCounter>(5);
  EXPECT_EQ(counter->Increment(), 6);
  EXPECT_EQ(counter->Value(), 6);

  auto event = MakeRef<TEvent>();
  EXPECT_FALSE(event->WaitFor(0));
  std::thread t([&] { event->Signal(); });
  EXPECT_TRUE(event->WaitFor(ThreadBound));
  t.join();
  EXPECT_TRUE(event->WaitFor(0));  // manual reset: stays signalled
  EXPECT_TRUE(event->Reset());
  EXPECT_FALSE(event->WaitFor(0));

  EXPECT_TRUE(IsMainThread());
  bool inThread = true;
  std::thread t2([&] { inThread = IsMainThread(); });
  t2.join();
  EXPECT_FALSE(inThread);
}

TEST(kvThreads2, MutexAbandonmentIsStickyButSafeSectionTakesOver) {
  auto mutex = MakeRef<TMutex>();
  bool abandoned = true;
  EXPECT_TRUE(mutex->TryAcquire(0, abandoned));
  EXPECT_FALSE(abandoned);
  bool other = true;
  std::thread busy([&] { other = mutex->TryAcquire(20, abandoned); });
  busy.join();
  EXPECT_FALSE(other);
  EXPECT_FALSE(abandoned);
  EXPECT_TRUE(mutex->Release());
  EXPECT_FALSE(mutex->Release());

  std::thread dies([&] { mutex->Acquire(); });
  dies.join();
  EXPECT_FALSE(mutex->TryAcquire(ThreadBound, abandoned));
  EXPECT_TRUE(abandoned);
  EXPECT_TRUE(mutex->Abandoned());
  // It was released again, and every later try answers at once without owning it.
  EXPECT_FALSE(mutex->Acquire());
  std::thread probe([&] { other = mutex->TryAcquire(0, abandoned); });
  probe.join();
  EXPECT_FALSE(other);
  EXPECT_TRUE(abandoned);

  auto safe = MakeRef<TSafeCriticalSection>();
  std::thread diesInside([&] { safe->Enter(); });
  diesInside.join();
  safe->Enter();  // taken over
  EXPECT_TRUE(safe->Abandoned());
  safe->Enter();  // re-entrant
  // The lock stays taken until both leaves: another thread gets in only then.
  auto inside = MakeRef<TEvent>();
  std::thread waiter([&] {
    safe->Enter();
    inside->Signal();
    safe->Leave();
  });
  EXPECT_FALSE(inside->WaitFor(20));
  safe->Leave();
  EXPECT_FALSE(inside->WaitFor(20));
  safe->Leave();
  EXPECT_TRUE(inside->WaitFor(ThreadBound));
  waiter.join();

  auto cs = MakeRef<TCriticalSection>();
  cs->Enter();
  cs->Enter();
  cs->Leave();
  cs->Leave();
}

TEST(kvThreads2, ThreadLifecycle) {
  auto t = MakeRef<TWorker>(u"worker");
  EXPECT_FALSE(t->IsRunning());
  EXPECT_TRUE(t->WaitFor(0));  // never started: no event, no mutex
  EXPECT_EQ(t->GetPriority(), win::THREAD_PRIORITY_ERROR_RETURN);

  for (int round = 0; round < 2; ++round) {  // a thread that ended can be started again
    SCOPED_TRACE(round);
    ASSERT_TRUE(t->Start());
    ASSERT_TRUE(t->Entered->WaitFor(ThreadBound));
    EXPECT_TRUE(t->IsRunning());
    EXPECT_FALSE(t->Start());
    EXPECT_FALSE(t->WaitFor(20));
    EXPECT_TRUE(t->SetPriority(win::THREAD_PRIORITY_BELOW_NORMAL));
    EXPECT_EQ(t->GetPriority(), win::THREAD_PRIORITY_BELOW_NORMAL);
    t->Release->Signal();
    EXPECT_TRUE(t->WaitFor(ThreadBound));
    EXPECT_FALSE(t->IsRunning());
    EXPECT_TRUE(t->WaitFinished());
    win::DWORD code = 99;
    // The running mutex is given up just before the exit code is stored.
    ASSERT_EQ(win::WaitForSingleObject(t->Handle(), ThreadBound), win::WAIT_OBJECT_0);
    EXPECT_TRUE(win::GetExitCodeThread(t->Handle(), &code));
    EXPECT_EQ(code, 0u);
    t->Entered->Reset();
    t->Release->Reset();
  }
}

TEST(kvThreads2, BodyThatRaisesIsShownOnceAndEndsWithCode1) {
  struct Seen {
    std::vector<std::u16string> Names;
    std::vector<bool> Starting;
    std::vector<std::uint32_t> Ids;
  };
  static Seen seen;
  static std::mutex seenLock;
  seen = {};
  ThreadNotifyHook = [](bool starting, const std::u16string& name, std::uint32_t id) {
    std::lock_guard guard(seenLock);
    seen.Names.push_back(name);
    seen.Starting.push_back(starting);
    seen.Ids.push_back(id);
  };
  auto t = MakeRef<TWorker>();  // no name: shown as "Obj: " + class name
  t->Throw = true;
  testing::internal::CaptureStderr();
  ASSERT_TRUE(t->Start());
  ASSERT_TRUE(t->WaitFor(ThreadBound));
  std::string shown = testing::internal::GetCapturedStderr();
  ThreadNotifyHook = nullptr;
  EXPECT_FALSE(t->IsRunning());
  win::DWORD code = 0;
  ASSERT_EQ(win::WaitForSingleObject(t->Handle(), ThreadBound), win::WAIT_OBJECT_0);
  EXPECT_TRUE(win::GetExitCodeThread(t->Handle(), &code));
  EXPECT_EQ(code, 1u);
  auto first = shown.find("body failed");
  EXPECT_NE(first, std::string::npos) << shown;
  EXPECT_EQ(shown.find("body failed", first + 1), std::string::npos) << shown;

  std::lock_guard guard(seenLock);
  ASSERT_EQ(seen.Names.size(), 2u);
  EXPECT_EQ(seen.Names[0], u"Obj: TWorker");
  EXPECT_EQ(seen.Names[1], u"Obj: TWorker");
  EXPECT_TRUE(seen.Starting[0]);
  EXPECT_FALSE(seen.Starting[1]);
  EXPECT_EQ(seen.Ids[0], seen.Ids[1]);
  EXPECT_NE(seen.Ids[0], win::GetCurrentThreadId());
}

TEST(kvThreads2, RefusedStartIsNeverWaitedFor) {
  std::int32_t running = RunningThreads;
  SysLockShuttingDown = true;
  auto t = MakeRef<TWorker>(u"refused");
  bool started = t->Start();
  EXPECT_TRUE(t->WaitFor(ThreadBound));  // answers once the refusal is known, not after ThreadBound
  SysLockShuttingDown = false;
  ASSERT_TRUE(started);
  EXPECT_FALSE(t->Entered->WaitFor(0));
  EXPECT_FALSE(t->IsRunning());
  EXPECT_TRUE(t->WaitFinished());
  t->Kill();
  EXPECT_FALSE(t->Detached());
  EXPECT_EQ(RunningThreads, running);
}

TEST(kvThreads2, KillWaitsForAThreadThatEnds) {
  SysLockLogHook = CollectLog;
  TakeLog();
  auto t = MakeRef<TWorker>(u"ends");
  ASSERT_TRUE(t->Start());
  ASSERT_TRUE(t->Entered->WaitFor(ThreadBound));
  t->Terminate();
  t->Kill();
  EXPECT_FALSE(t->IsRunning());
  EXPECT_FALSE(t->Detached());
  EXPECT_TRUE(TakeLog().empty());
  SysLockLogHook = nullptr;
}

TEST(kvThreads2, DisposeGivesUpOnABodyThatIgnoresTerminate) {
  SysLockLogHook = CollectLog;
  TakeLog();
  std::int32_t running = RunningThreads;
  auto* t = new TWorker(u"stubborn");
  t->IgnoreTerminate = true;
  TRef<TEvent> release = t->Release;  // the test still needs it after the object is given up
  ASSERT_TRUE(t->Start());
  ASSERT_TRUE(t->Entered->WaitFor(ThreadBound));
  t->Free();  // waits its 3000 ms, then reports and leaves the thread running
  EXPECT_EQ(TakeLog(), std::vector<std::string>{"thread did not end: stubborn"});
  EXPECT_EQ(RunningThreads, running + 1);
  // The object it runs on was kept: the body still sees its fields and ends normally.
  release->Signal();
  for (int i = 0; i < 500 && RunningThreads > running; ++i) win::Sleep(10);
  EXPECT_EQ(RunningThreads, running);
  SysLockLogHook = nullptr;
}

}  // namespace
}  // namespace kyv
