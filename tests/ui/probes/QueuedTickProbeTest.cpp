// Independent probe of a thread timer whose tick is already in the application's queue when
// its owner lets it go: the tick holds the timer alive, but its handler must not run.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "tests/ui/AppFixture.h"
#include "ui/events/qxThreadTimer.h"

using namespace kyv;
using namespace std::chrono_literals;

namespace {

struct TTickCounter {
  int Ticks = 0;
  void OnTimer(TCustomTimer*) { ++Ticks; }
};

class QueuedTickProbe : public kyvtest::AppFixture {};

// Waits (bounded) until the worker has posted a tick: the tick is in the queue and holds a
// reference of its own.
bool WaitForQueuedTick(TWinApplication* app, TThreadTimer* timer, std::int32_t owners) {
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while (timer->RefCount() <= owners || app->QueuedCount() < 1) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(1ms);
  }
  return true;
}

}  // namespace

TEST_F(QueuedTickProbe, ATickQueuedWhenTheOwnerLetsGoRunsNoHandler) {
  enum class Let { Release, DisableThenRelease, StopThenRelease, Keep };
  for (Let let : {Let::Release, Let::DisableThenRelease, Let::StopThenRelease, Let::Keep}) {
    SCOPED_TRACE(static_cast<int>(let));
    TTickCounter counter;
    auto* timer = new TThreadTimer(App, -1, -1);  // the owner's reference
    timer->SetOnTimer(TCustomTimer::TOnTimer::Bind<&TTickCounter::OnTimer>(&counter));
    timer->SetInterval(5);
    timer->SetEnabled(true);
    ASSERT_TRUE(WaitForQueuedTick(App, timer, 1));
    switch (let) {
      case Let::Release:
        timer->Free();
        break;
      case Let::DisableThenRelease:
        timer->SetEnabled(false);
        timer->Free();
        break;
      case Let::StopThenRelease:
        timer->StopWorker();
        timer->Free();
        break;
      case Let::Keep:
        break;
    }
    // The queued tick is handled now; no more can come from a timer that is gone.
    for (int i = 0; i < 20; ++i) {
      App->ProcessMessages();
      std::this_thread::sleep_for(1ms);
    }
    if (let == Let::Keep) {
      EXPECT_GE(counter.Ticks, 1);
      timer->Free();
      App->ProcessMessages();
    } else {
      EXPECT_EQ(counter.Ticks, 0);
    }
  }
}
