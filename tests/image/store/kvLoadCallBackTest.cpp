/*
 * Checks what setting the load yield mode does to the callback, to the time of the last yield and
 * to the priority class of the process. The fixture swaps the millisecond source for a counter
 * that the tests move by hand, which makes elapsed times exact. Mode, callback and clock are
 * global, so each test ends by going back to mode 0 and the saved source.
 */
#include "image/store/kvLoadCallBack.h"

#include <gtest/gtest.h>

#include "core/base/TickTimer.h"
#include "core/base/kvExceptions.h"
#include "platform/os/WinProcessPriority.h"
#include "platform/os/WinTime.h"

using namespace kyv;

namespace {

win::DWORD FakeNow = 1000;
win::DWORD ReadFakeNow() {
  return FakeNow;
}

class LoadYield : public ::testing::Test {
 protected:
  void SetUp() override {
    FSaved = win::SetMillisecondSource(&ReadFakeNow);
    ResetMillisecondClock();
  }
  void TearDown() override {
    SetLoadYieldMode(0);
    win::SetMillisecondSource(FSaved);
    ResetMillisecondClock();
  }
  win::TMillisecondSource FSaved = nullptr;
};

}  // namespace

TEST_F(LoadYield, ModesSelectTheirCallbacks) {
  EXPECT_EQ(LoadYieldMode.load(), 0);
  EXPECT_EQ(LoadYieldCallback.Get(), &TDefCallBack::Continue);
  EXPECT_TRUE(LoadYieldCallback(nullptr));
  const struct {
    std::uint8_t Mode;
    TLoadYieldFunc Callback;
    bool Answer;
  } cases[] = {{1, &TDefCallBack::YieldSleep0, true},
               {2, &TDefCallBack::YieldSleep1, true},
               {3, &TDefCallBack::Stop, false},
               {0, &TDefCallBack::Continue, true}};
  for (const auto& c : cases) {
    SetLoadYieldMode(c.Mode);
    EXPECT_EQ(LoadYieldMode.load(), c.Mode);
    EXPECT_EQ(LoadYieldCallback.Get(), c.Callback);
    EXPECT_EQ(LoadYieldCallback(nullptr), c.Answer);
  }
  // A refused mode must leave the state alone: the last case above set mode 0, and it still holds
  // afterwards.
  EXPECT_THROW(SetLoadYieldMode(4), EAssertionFailed);
  EXPECT_EQ(LoadYieldMode.load(), 0);
}

TEST_F(LoadYield, YieldsOnlyAfterSixMilliseconds) {
  SetLoadYieldMode(2);
  std::uint32_t start = LastLoadYield.load();
  // Setting the same mode again changes nothing, not even the time of the last yield.
  FakeNow += 50;
  SetLoadYieldMode(2);
  EXPECT_EQ(LastLoadYield.load(), start);
  // A real change of mode restarts the interval at the current time.
  SetLoadYieldMode(1);
  EXPECT_EQ(LastLoadYield.load(), start + 50);
  // Five milliseconds after the restart the callback still answers true but records no yield; the
  // sixth millisecond below makes it record start + 56.
  FakeNow += 5;
  EXPECT_TRUE(LoadYieldCallback(nullptr));
  EXPECT_EQ(LastLoadYield.load(), start + 50);
  FakeNow += 1;
  EXPECT_TRUE(LoadYieldCallback(nullptr));
  EXPECT_EQ(LastLoadYield.load(), start + 56);
}

TEST_F(LoadYield, PlayingModeRaisesThePriorityClass) {
  EXPECT_EQ(win::GetPriorityClass(win::GetCurrentProcess()), win::NORMAL_PRIORITY_CLASS);
  SetLoadYieldMode(2);
  EXPECT_EQ(win::GetPriorityClass(win::GetCurrentProcess()), win::HIGH_PRIORITY_CLASS);
  // Leaving mode 2 has to lower the class again. The test relies on the process starting at normal
  // priority.
  SetLoadYieldMode(3);
  EXPECT_EQ(win::GetPriorityClass(win::GetCurrentProcess()), win::NORMAL_PRIORITY_CLASS);
  SetLoadYieldMode(1);
  EXPECT_EQ(win::GetPriorityClass(win::GetCurrentProcess()), win::NORMAL_PRIORITY_CLASS);
}
