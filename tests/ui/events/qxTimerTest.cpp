// The multi-timer on a replaceable clock, and the thread timer ticking into the application's
// loop.
#include "ui/events/qxTimer2.h"

#include <gtest/gtest.h>

#include "tests/ui/AppFixture.h"

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "core/base/TickTimer.h"
#include "platform/os/WinSync.h"
#include "platform/os/WinTime.h"
#include "ui/StartUp.h"
#include "ui/app/winApplication.h"
#include "ui/events/qxThreadTimer.h"

using namespace kyv;
using namespace std::chrono_literals;

namespace {

std::atomic<win::DWORD> FakeNow{100000};
win::DWORD FakeClock() {
  return FakeNow.load();
}

// Puts the test clock in place for the test's life.
class TClockSwap {
 public:
  TClockSwap() : FBefore(win::SetMillisecondSource(FakeClock)) { ResetMillisecondClock(); }
  ~TClockSwap() {
    win::SetMillisecondSource(FBefore);
    ResetMillisecondClock();
  }
  static void Advance(win::DWORD ms) { FakeNow += ms; }

 private:
  win::TMillisecondSource FBefore;
};

// A base timer that only remembers its settings; the test ticks it.
class TManualTimer : public TCustomTimer {
 public:
  TManualTimer() : TCustomTimer(1000) {}
};

TCustomTimer* MakeManualTimer() {
  return new TManualTimer;
}

struct TEventLog {
  std::vector<std::pair<std::int32_t, std::int32_t>> Calls;  // (tag, skipped)
  TMultiTimerEvent* RemoveInCallback = nullptr;
  void OnEvent(TTimerEvent* e) {
    Calls.emplace_back(e->Tag, e->Skipped);
    if (RemoveInCallback == e) MultiTimer->RemoveEvent(RemoveInCallback);
  }
  TTimerEvent::TCallback Callback() {
    return TTimerEvent::TCallback::Bind<&TEventLog::OnEvent>(this);
  }
};

class MultiTimerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    FSaved = CreateBaseTimer;
    CreateBaseTimer = MakeManualTimer;
  }
  void TearDown() override {
    FreeMultiTimer();
    CreateBaseTimer = FSaved;
  }
  void Tick() { MultiTimer->OnBaseTimer(MultiTimer->BaseTimer()); }
  TClockSwap Clock;
  TEventLog Log;

 private:
  TCustomTimer* (*FSaved)() = nullptr;
};

}  // namespace

TEST_F(MultiTimerTest, ALateTickCallsOnceAndCountsTheSkippedIntervals) {
  EXPECT_EQ(AddMultiTimerEvent(Log.Callback(), 0, 1), nullptr);
  EXPECT_EQ(AddMultiTimerEvent(Log.Callback(), -5, 1), nullptr);
  EXPECT_EQ(AddMultiTimerEvent({}, 100, 1), nullptr);
  TMultiTimerEvent* e = AddMultiTimerEvent(Log.Callback(), 100, 7);
  ASSERT_NE(e, nullptr);
  EXPECT_TRUE(MultiTimer->BaseTimer()->Enabled());
  EXPECT_EQ(MultiTimer->BaseTimer()->Interval(), 100u);

  TClockSwap::Advance(99);
  Tick();
  EXPECT_TRUE(Log.Calls.empty());
  // The base interval follows the nearest due time, down and up again.
  EXPECT_EQ(MultiTimer->BaseTimer()->Interval(), 1u);
  TClockSwap::Advance(350 - 99);
  Tick();
  ASSERT_EQ(Log.Calls.size(), 1u);
  EXPECT_EQ(Log.Calls[0], std::make_pair(7, 2));
  EXPECT_EQ(e->FireCount, 3);
  EXPECT_EQ(e->NextDue, e->StartTime + 400);
  EXPECT_EQ(MultiTimer->BaseTimer()->Interval(), 50u);
  TClockSwap::Advance(50);
  Tick();
  EXPECT_EQ(Log.Calls.back(), std::make_pair(7, 0));
  EXPECT_EQ(e->FireCount, 4);
  EXPECT_EQ(MultiTimer->BaseTimer()->Interval(), 100u);

  MultiTimer->RemoveEvent(e);
  EXPECT_EQ(e, nullptr);
  EXPECT_FALSE(MultiTimer->BaseTimer()->Enabled());  // the last event went
}

TEST_F(MultiTimerTest, AnEventRemovedInItsOwnCallbackGoesAfterItAndTheNextStillRuns) {
  TMultiTimerEvent* first = AddMultiTimerEvent(Log.Callback(), 100, 1);
  TMultiTimerEvent* second = AddMultiTimerEvent(Log.Callback(), 100, 2);
  Log.RemoveInCallback = first;
  TClockSwap::Advance(100);
  Tick();
  EXPECT_EQ(Log.Calls, (std::vector<std::pair<std::int32_t, std::int32_t>>{{1, 0}, {2, 0}}));
  EXPECT_EQ(MultiTimer->EventCount(), 1);
  MultiTimer->RemoveEvent(second);
}

TEST_F(MultiTimerTest, AClientRestartsWithANewInterval) {
  TMultiTimerClient client;
  client.OnTimer = Log.Callback();
  client.Interval = 100;
  client.Tag = 9;
  client.SetEnabled(true);
  ASSERT_TRUE(client.Enabled());
  TClockSwap::Advance(60);
  client.SetInterval(30);
  ASSERT_TRUE(client.Enabled());
  EXPECT_EQ(client.Handle->Interval, 30);
  EXPECT_EQ(client.Handle->StartTime, TimerNow());  // started again
  TClockSwap::Advance(30);
  Tick();
  EXPECT_EQ(Log.Calls.size(), 1u);
  client.Done();
  EXPECT_FALSE(client.Enabled());
  EXPECT_EQ(MultiTimer->EventCount(), 0);
}

namespace {

class ThreadTimerTest : public kyvtest::AppFixture {
 protected:
  // Handles messages until the condition holds or the time is up.
  template <class F>
  bool PumpUntil(F condition, std::chrono::milliseconds limit) {
    auto end = std::chrono::steady_clock::now() + limit;
    while (!condition()) {
      if (std::chrono::steady_clock::now() > end) return false;
      App->ProcessMessages();
      std::this_thread::sleep_for(1ms);
    }
    return true;
  }
};

struct TTicks {
  std::atomic<int> Count{0};
  std::atomic<bool> OnMainThread{true};
  void OnTimer(TCustomTimer*) {
    ++Count;
    if (!IsMainThread()) OnMainThread = false;
  }
};

}  // namespace

TEST_F(ThreadTimerTest, TicksRunOnTheGuiThreadAndABlockedLoopGetsOneTick) {
  TTicks ticks;
  auto timer = MakeRef<TThreadTimer>(App, 0, -1);
  timer->SetOnTimer(TCustomTimer::TOnTimer::Bind<&TTicks::OnTimer>(&ticks));
  timer->SetInterval(0);
  timer->SetEnabled(true);
  EXPECT_FALSE(timer->HasWorker());
  timer->SetInterval(50);
  EXPECT_TRUE(timer->HasWorker());
  ASSERT_TRUE(PumpUntil([&] { return ticks.Count > 0; }, 10s));
  EXPECT_TRUE(ticks.OnMainThread);

  // The loop is busy for 300 ms: one tick waits, not six.
  App->ProcessMessages();
  int before = ticks.Count;
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(App->QueuedCount(), 1);
  App->ProcessMessages();
  // The waiting tick runs; on a loaded machine the next interval may end while the loop drains,
  // and its tick is then taken too, but never the five the blocked time would have queued.
  EXPECT_GE(ticks.Count, before + 1);
  EXPECT_LE(ticks.Count, before + 2);

  // The end of the loop (event 0) stops the worker.
  App->Terminate();
  App->Run();
  EXPECT_FALSE(timer->HasWorker());
}

TEST_F(ThreadTimerTest, ATickNotHandledWithinASecondIsPostedAgain) {
  TClockSwap clock;
  TTicks ticks;
  auto timer = MakeRef<TThreadTimer>(App, -1, -1);
  timer->SetOnTimer(TCustomTimer::TOnTimer::Bind<&TTicks::OnTimer>(&ticks));
  timer->SetInterval(20);
  timer->SetEnabled(true);
  auto waitQueued = [&](int n) {
    auto end = std::chrono::steady_clock::now() + 10s;
    while (App->QueuedCount() < n && std::chrono::steady_clock::now() < end)
      std::this_thread::sleep_for(2ms);
    return App->QueuedCount();
  };
  EXPECT_EQ(waitQueued(1), 1);
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(App->QueuedCount(), 1);
  TClockSwap::Advance(1001);
  EXPECT_EQ(waitQueued(2), 2);
  App->ProcessMessages();
  EXPECT_EQ(ticks.Count, 2);
  timer->StopWorker();
  EXPECT_FALSE(timer->HasWorker());
}

namespace {

// A form-like owner of a thread timer: the timer's handler is one of its methods, and its
// release releases the timer.
class TTimerOwner : public TRefObject {
 public:
  TTimerOwner(TPostEventListEx* queue, std::atomic<int>* calls)
      : Timer(MakeRef<TThreadTimer>(queue, -1, -1)), Calls(calls) {
    Timer->SetOnTimer(TCustomTimer::TOnTimer::Bind<&TTimerOwner::OnTimer>(this));
  }
  void OnTimer(TCustomTimer*) { ++*Calls; }
  TRef<TThreadTimer> Timer;
  std::atomic<int>* Calls;

 protected:
  void Dispose() override {
    Timer.Reset();
    TRefObject::Dispose();
  }
};

}  // namespace

// Released owners get no ticks, also when the tick was given up on and posted again, so that
// two of them wait in the queue for the same timer.
TEST_F(ThreadTimerTest, TicksQueuedWhenTheOwnerIsReleasedDoNotRun) {
  TClockSwap clock;
  for (int queued : {1, 2}) {
    std::atomic<int> calls{0};
    auto* owner = new TTimerOwner(App, &calls);
    owner->Timer->SetInterval(5);
    owner->Timer->SetEnabled(true);
    auto end = std::chrono::steady_clock::now() + 10s;
    for (int n = 1; n <= queued; ++n) {
      if (n > 1) TClockSwap::Advance(1001);
      while (App->QueuedCount() < n && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(1ms);
      ASSERT_EQ(App->QueuedCount(), n);
    }
    owner->Free();
    App->ProcessMessages();
    EXPECT_EQ(calls, 0) << queued;
    EXPECT_EQ(App->QueuedCount(), 0);
  }
}
