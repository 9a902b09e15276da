#include "player/viewer/qxFormUtils.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <vector>

#include "core/base/TickTimer.h"
#include "platform/os/WinTime.h"
#include "platform/window/WinDisplay.h"
#include "tests/ui/AppFixture.h"
#include "tests/ui/HeadlessController.h"
#include "ui/events/qxTimer2.h"
#include "ui/forms/qxForms.h"

namespace kyv {
namespace {

std::atomic<win::DWORD> Now{50000};
win::DWORD TestClock() {
  return Now.load();
}

// What the monitor told.
struct TSeen {
  std::vector<std::string> Calls;
  TMouseMonitor* Monitor = nullptr;
  void Enter(TRefObject*) { Calls.push_back("enter"); }
  void Leave(TRefObject*) { Calls.push_back("leave"); }
  void Hidden(TRefObject*) { Calls.push_back(Monitor->Hidden ? "hidden" : "shown"); }
  void Activate(TRefObject*, bool on) { Calls.push_back(on ? "active" : "inactive"); }
};

class MouseMonitorTest : public kyvtest::AppFixture {
 protected:
  void SetUp() override {
    AppFixture::SetUp();
    FClockBefore = win::SetMillisecondSource(TestClock);
    ResetMillisecondClock();
    Form = MakeRef<TQxForm>(&kyvtest::MakeHeadless<200, 100>);
    Form->SetBoundsRect({0, 0, 200, 100});
    Form->SetVisible(true);
    MoveTo(50, 50);
  }
  void BeforeFinalize() override {
    Monitor.Reset();
    Form.Reset();
    FreeMultiTimer();
    win::SetMillisecondSource(FClockBefore);
    ResetMillisecondClock();
  }
  void MoveTo(int x, int y) {
    win::SetCursorPos(x, y);
    if (Form) Form->MouseEvent(0, x, y, 0, 0);
  }
  void Watch(bool freeWithForm = false) {
    Monitor = MakeRef<TMouseMonitor>(Form.Get(), freeWithForm);
    Seen.Monitor = Monitor.Get();
    Monitor->OnHiddenChanged = TMouseMonitor::TNotify::Bind<&TSeen::Hidden>(&Seen);
    Monitor->OnActivate = TMouseMonitor::TActivate::Bind<&TSeen::Activate>(&Seen);
    Monitor->SetOnEnter(TMouseMonitor::TNotify::Bind<&TSeen::Enter>(&Seen));
    Monitor->SetOnLeave(TMouseMonitor::TNotify::Bind<&TSeen::Leave>(&Seen));
  }

  win::TMillisecondSource FClockBefore = nullptr;
  TRef<TQxForm> Form;
  TRef<TMouseMonitor> Monitor;
  TSeen Seen;
};

TEST_F(MouseMonitorTest, TheCursorHidesAfterTheIdleDelayAndJitterDoesNotShowIt) {
  Watch();
  Monitor->SetHideDelay(3000);
  MoveTo(60, 50);  // a move of 10 pixels restarts the idle time
  Now += 2000;
  MoveTo(62, 52);  // jitter: the idle time goes on
  Now += 1000;
  Monitor->Update();
  EXPECT_FALSE(Monitor->Hidden);  // exactly the delay is not more than it
  Now += 1;
  Monitor->Update();
  EXPECT_TRUE(Monitor->Hidden);
  MoveTo(66, 48);  // 4 pixels from where it hid
  EXPECT_TRUE(Monitor->Hidden);
  MoveTo(67, 48);  // 5
  EXPECT_FALSE(Monitor->Hidden);
  EXPECT_EQ(Seen.Calls, (std::vector<std::string>{"hidden", "shown"}));

  // Without a delay a hidden cursor stays hidden, whatever the mouse does.
  Monitor->SetHideDelay(0);
  Monitor->SetHidden(true);
  MoveTo(150, 80);
  Now += 100000;
  Monitor->Update();
  EXPECT_TRUE(Monitor->Hidden);
  Monitor->SetHideDelay(-5);  // counts as 0: no change
  EXPECT_EQ(Monitor->HideDelay, 0);
}

// The move that ends an idle spell shows the pointer for the whole delay, whether the delay ran
// out inside the window (the move came before the next poll) or outside it, where nothing
// watches the pointer and where it may have rested within the jitter of the spot it comes in at.
TEST_F(MouseMonitorTest, TheMoveThatEndsAnIdleSpellShowsThePointerForTheDelay) {
  const struct {
    const char* Name;
    int OutX;  // where the pointer rests outside; 0: it stays inside
    int InX;   // where the move lands
  } cases[] = {
      {"idle inside, moved before the poll", 0, 70},
      {"rested outside, came in far away", 260, 150},
      {"rested outside, came in beside the spot it left at", 202, 199},
  };
  for (const auto& c : cases) {
    Now += 100000;
    MoveTo(50, 50);
    Watch();
    Monitor->SetHideDelay(2000);
    MoveTo(c.OutX ? 198 : 60, 50);
    if (c.OutX) {
      win::SetCursorPos(c.OutX, 50);  // out of the window: no mouse message comes
      Monitor->Update();              // the poll notices the leave and stops
      ASSERT_FALSE(Monitor->Inside) << c.Name;
      ASSERT_FALSE(Monitor->PollTimer.Enabled()) << c.Name;
    }
    Now += 5000;  // longer than the delay
    MoveTo(c.InX, 50);
    EXPECT_FALSE(Monitor->Hidden) << c.Name;
    Now += 800;
    Monitor->Update();  // the polls that follow
    EXPECT_FALSE(Monitor->Hidden) << c.Name;
    Now += 1201;  // still, for longer than the delay: it hides
    Monitor->Update();
    EXPECT_TRUE(Monitor->Hidden) << c.Name;
    Monitor.Reset();
    Seen.Calls.clear();
  }
}

TEST_F(MouseMonitorTest, EnteringAndLeavingAreToldAndThePollRunsOnlyWhileInside) {
  Watch();
  EXPECT_TRUE(Monitor->Inside);
  EXPECT_TRUE(Monitor->PollTimer.Enabled());
  win::SetCursorPos(200, 50);  // the right edge is outside; no mouse message comes
  Monitor->Update();           // what the 20 ms poll does
  EXPECT_FALSE(Monitor->Inside);
  EXPECT_FALSE(Monitor->PollTimer.Enabled());
  MoveTo(199, 99);
  EXPECT_TRUE(Monitor->Inside);
  Form->SetVisible(false);  // a hidden form has no inside
  EXPECT_FALSE(Monitor->Inside);
  EXPECT_EQ(Seen.Calls, (std::vector<std::string>{"leave", "enter", "leave"}));
}

TEST_F(MouseMonitorTest, ActivationIsPassedOnAndTheFormsEndDetachesAndFreesTheMonitor) {
  Watch(true);
  Form->Changed(fuActivate);
  Form->Changed(fuDeactivate);
  Monitor->NoMouse = true;
  Monitor->SetHideDelay(10);
  Now += 50;
  MoveTo(100, 50);  // mouse messages are not watched
  EXPECT_FALSE(Monitor->Hidden);
  Monitor->SetHideDelay(0);
  // The form's end: the monitor leaves it, tells the leave and lets its own reference go.
  TMouseMonitor* raw = Monitor.Detach();
  TRef<TMouseMonitor> watch(raw);
  Form.Reset();
  EXPECT_EQ(raw->Form, nullptr);
  EXPECT_FALSE(raw->PollTimer.Enabled());
  EXPECT_EQ(raw->RefCount(), 1);  // only the test's
  EXPECT_EQ(Seen.Calls, (std::vector<std::string>{"active", "inactive", "leave"}));
}

}  // namespace
}  // namespace kyv
