// Independent probe of the thread timer released or stopped from inside its own tick, on the
// GUI thread, while the worker keeps running.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "tests/ui/AppFixture.h"
#include "ui/events/qxThreadTimer.h"

using namespace kyv;
using namespace std::chrono_literals;

namespace {

struct TSelfStopper {
  TThreadTimer* Timer = nullptr;
  int Ticks = 0;
  bool Release = false;  // else StopWorker
  void OnTimer(TCustomTimer*) {
    ++Ticks;
    if (Timer == nullptr) return;
    if (Release)
      Timer->Free();
    else
      Timer->StopWorker();
    Timer = nullptr;
  }
};

class ThreadTimerProbe : public kyvtest::AppFixture {};

}  // namespace

TEST_F(ThreadTimerProbe, ATimerMayStopOrReleaseItselfFromItsTick) {
  for (bool release : {false, true}) {
    TSelfStopper stopper;
    stopper.Release = release;
    auto* timer = new TThreadTimer(App, -1, -1);
    TRef<TThreadTimer> keep(release ? nullptr : timer);
    stopper.Timer = timer;
    timer->SetOnTimer(TCustomTimer::TOnTimer::Bind<&TSelfStopper::OnTimer>(&stopper));
    timer->SetInterval(5);
    timer->SetEnabled(true);
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (stopper.Ticks == 0 && std::chrono::steady_clock::now() < deadline) {
      App->ProcessMessages();
      std::this_thread::sleep_for(1ms);
    }
    ASSERT_EQ(stopper.Ticks, 1) << release;
    // No tick after the stop, however long the loop runs on.
    for (int i = 0; i < 30; ++i) {
      App->ProcessMessages();
      std::this_thread::sleep_for(2ms);
    }
    EXPECT_EQ(stopper.Ticks, 1) << release;
    if (!release) {
      EXPECT_FALSE(timer->HasWorker());
      timer->Free();  // the creator's reference
    }
  }
}
