// Independent probes of the multi-timer on a replaceable clock: how the base timer is
// programmed, due times across the wrap of the 32-bit clock, removal of other events from a
// callback, and the client record.
#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <utility>
#include <vector>

#include "core/base/TickTimer.h"
#include "platform/os/WinTime.h"
#include "ui/StartUp.h"
#include "ui/events/qxTimer2.h"

using namespace kyv;

namespace {

// The reading is unsigned and 32 bits wide, so Advance carries it past 0xFFFFFFFF to 0, which the
// wrap test relies on.
std::atomic<win::DWORD> ProbeNow{0};
win::DWORD ProbeClock() {
  return ProbeNow.load();
}

// Adds nothing to TCustomTimer; the tests run each pass themselves through Tick, at a clock
// reading they have set.
class TStillTimer : public TCustomTimer {
 public:
  TStillTimer() : TCustomTimer(1000) {}
};
TCustomTimer* MakeStillTimer() {
  return new TStillTimer;
}

// Logs callbacks in the order they run and can disturb the pass from inside one: it removes
// another event or throws when the tag matches. The default -1 matches no tag used here.
struct TCalls {
  std::vector<std::pair<int, int>> Calls;  // (tag, skipped)
  // Points at the test's own variable, because RemoveEvent clears the variable it is handed.
  TMultiTimerEvent** RemoveOther = nullptr;
  int RemoveFromTag = -1;
  int ThrowTag = -1;
  void On(TTimerEvent* e) {
    // Logged before the throw, so a throwing call still shows in Calls.
    Calls.emplace_back(e->Tag, e->Skipped);
    if (e->Tag == RemoveFromTag && RemoveOther != nullptr) MultiTimer->RemoveEvent(*RemoveOther);
    if (e->Tag == ThrowTag) throw std::runtime_error("probe");
  }
  TTimerEvent::TCallback Cb() { return TTimerEvent::TCallback::Bind<&TCalls::On>(this); }
};

class MultiTimerProbe : public ::testing::Test {
 protected:
  // The factory and the clock are replaced before a test adds its first event, so the multi-timer
  // works on both substitutes.
  void SetUp() override {
    StartUIUnits();
    FSaved = CreateBaseTimer;
    CreateBaseTimer = MakeStillTimer;
    FSource = win::SetMillisecondSource(ProbeClock);
  }
  // The multi-timer goes first, while the substitutes are still in place. The clock is reset last,
  // so that it starts again from the restored source.
  void TearDown() override {
    FreeMultiTimer();
    CreateBaseTimer = FSaved;
    win::SetMillisecondSource(FSource);
    ResetMillisecondClock();
  }
  // The timers' clock reads `now`.
  static void Start(win::DWORD now) {
    // The reset happens while the source reads 0, so the jump to `now` afterwards shows in full in
    // TimerNow.
    ProbeNow = 0;
    ResetMillisecondClock();
    ProbeNow = now;
    ASSERT_EQ(TimerNow(), now);
  }
  static void Advance(win::DWORD ms) { ProbeNow += ms; }
  static void Tick() { MultiTimer->OnBaseTimer(MultiTimer->BaseTimer()); }
  static std::uint32_t BaseInterval() { return MultiTimer->BaseTimer()->Interval(); }

  TCalls Log;

 private:
  TCustomTimer* (*FSaved)() = nullptr;
  win::TMillisecondSource FSource = nullptr;
};

}  // namespace

TEST_F(MultiTimerProbe, TheBaseTimerFollowsTheEarliestDueEvent) {
  Start(5000);
  TMultiTimerEvent* a = AddMultiTimerEvent(Log.Cb(), 100, 1);
  EXPECT_EQ(BaseInterval(), 100u);
  TMultiTimerEvent* b = AddMultiTimerEvent(Log.Cb(), 50, 2);
  EXPECT_EQ(BaseInterval(), 50u);
  TMultiTimerEvent* c = AddMultiTimerEvent(Log.Cb(), 200, 3);
  EXPECT_EQ(BaseInterval(), 50u);  // due later: the base timer stays
  Advance(50);
  Tick();
  EXPECT_EQ(Log.Calls, (std::vector<std::pair<int, int>>{{2, 0}}));
  // At 50 ms a has 50 left, b is due again at 100 and c has 150 left.
  EXPECT_EQ(BaseInterval(), 50u);
  Advance(60);  // 110: a due (10 late), b due (10 late)
  Tick();
  // Ten ms late is less than either interval, so nothing is skipped. The next due times keep to
  // the original grid, 200 for a and 150 for b, not 210 and 160.
  EXPECT_EQ(Log.Calls, (std::vector<std::pair<int, int>>{{2, 0}, {1, 0}, {2, 0}}));
  // Waits: a 90, b 40, c 90.
  EXPECT_EQ(BaseInterval(), 40u);
  EXPECT_EQ(a->FireCount, 1);
  EXPECT_EQ(b->FireCount, 2);
  EXPECT_EQ(c->FireCount, 0);
  MultiTimer->RemoveEvent(a);
  MultiTimer->RemoveEvent(b);
  EXPECT_TRUE(MultiTimer->BaseTimer()->Enabled());
  MultiTimer->RemoveEvent(c);
  EXPECT_FALSE(MultiTimer->BaseTimer()->Enabled());
  EXPECT_EQ(MultiTimer->EventCount(), 0);
}

TEST_F(MultiTimerProbe, DueTimesWrapWithTheClock) {
  Start(0xFFFFFFC0u);
  TMultiTimerEvent* a = AddMultiTimerEvent(Log.Cb(), 100, 1);
  ASSERT_NE(a, nullptr);
  // The start lies 64 ms before the wrap, so 100 ms later the clock reads 36, or 0x24.
  EXPECT_EQ(a->NextDue, 0x24u);
  // Due before the wrapped due time of the first event: the base timer is programmed anew.
  TMultiTimerEvent* b = AddMultiTimerEvent(Log.Cb(), 10, 2);
  EXPECT_EQ(BaseInterval(), 10u);
  Advance(99);  // 0x23: a is 1 ms ahead, b 89 ms late
  Tick();
  // b was due at 10 ms; the times 20 to 90 passed as well, which makes 8 skipped, and the next one
  // is 100 ms, again 0x24.
  EXPECT_EQ(Log.Calls, (std::vector<std::pair<int, int>>{{2, 8}}));
  EXPECT_EQ(b->NextDue, 0x24u);
  Advance(1);
  Log.Calls.clear();
  Tick();
  EXPECT_EQ(Log.Calls, (std::vector<std::pair<int, int>>{{1, 0}, {2, 0}}));
  EXPECT_EQ(a->FireCount, 1);
  // Skipped times count too: 1 call, 8 skipped and 1 more call make 10.
  EXPECT_EQ(b->FireCount, 10);
  MultiTimer->RemoveEvent(a);
  MultiTimer->RemoveEvent(b);
}

TEST_F(MultiTimerProbe, ACallbackRemovingALaterEventSkipsOnlyThatEvent) {
  Start(1000);
  TMultiTimerEvent* a = AddMultiTimerEvent(Log.Cb(), 100, 1);
  TMultiTimerEvent* b = AddMultiTimerEvent(Log.Cb(), 100, 2);
  TMultiTimerEvent* c = AddMultiTimerEvent(Log.Cb(), 100, 3);
  Log.RemoveFromTag = 1;
  Log.RemoveOther = &b;
  Advance(100);
  Tick();
  EXPECT_EQ(b, nullptr);
  EXPECT_EQ(Log.Calls, (std::vector<std::pair<int, int>>{{1, 0}, {3, 0}}));
  EXPECT_EQ(MultiTimer->EventCount(), 2);
  Log.RemoveFromTag = -1;
  MultiTimer->RemoveEvent(a);
  MultiTimer->RemoveEvent(c);
}

TEST_F(MultiTimerProbe, AThrowingCallbackReleasesItsUseAndStopsThePass) {
  Start(1000);
  TMultiTimerEvent* a = AddMultiTimerEvent(Log.Cb(), 100, 1);
  TMultiTimerEvent* b = AddMultiTimerEvent(Log.Cb(), 100, 2);
  Log.ThrowTag = 1;
  Advance(100);
  EXPECT_THROW(Tick(), std::runtime_error);
  EXPECT_EQ(Log.Calls, (std::vector<std::pair<int, int>>{{1, 0}}));
  // The use taken for the callback is given back although the callback threw.
  EXPECT_EQ(a->Uses, 1);
  Log.ThrowTag = -1;
  // The clock has not moved, yet a is not called again: it had been given its next due time in
  // spite of the throw.
  Tick();  // b is still due
  EXPECT_EQ(Log.Calls, (std::vector<std::pair<int, int>>{{1, 0}, {2, 0}}));
  MultiTimer->RemoveEvent(a);
  MultiTimer->RemoveEvent(b);
}

TEST_F(MultiTimerProbe, ClientRecords) {
  Start(1000);
  TMultiTimerClient client;
  client.SetEnabled(true);  // no method, no interval
  EXPECT_FALSE(client.Enabled());
  client.OnTimer = Log.Cb();
  client.SetEnabled(true);  // interval 0
  EXPECT_FALSE(client.Enabled());
  // Written straight to the field, so that SetEnabled itself has to refuse a negative interval.
  client.Interval = -10;
  client.SetEnabled(true);
  EXPECT_FALSE(client.Enabled());
  client.SetInterval(30);  // stopped: stays stopped
  EXPECT_FALSE(client.Enabled());
  client.Tag = 4;
  client.SetEnabled(true);
  ASSERT_TRUE(client.Enabled());
  EXPECT_EQ(client.Handle->Interval, 30);
  EXPECT_EQ(client.Handle->Tag, 4);
  Advance(10);
  client.SetInterval(30);  // the same: not restarted
  EXPECT_EQ(client.Handle->StartTime, 1000u);
  client.SetOnTimer(Log.Cb());  // restarts
  // The restart counts from the present reading, so the event is due at 1040, which the 30 ms
  // below reach exactly.
  EXPECT_EQ(client.Handle->StartTime, 1010u);
  Advance(30);
  Tick();
  EXPECT_EQ(Log.Calls, (std::vector<std::pair<int, int>>{{4, 0}}));
  client.Done();
  EXPECT_FALSE(client.Enabled());
  EXPECT_EQ(MultiTimer->EventCount(), 0);
  client.Done();  // twice is harmless
}
