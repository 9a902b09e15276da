#include "player/base/MouseMoveDetection.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <limits>

#include "core/base/TRef.h"
#include "core/base/TickTimer.h"
#include "platform/os/WinTime.h"

using namespace kyv;

namespace {

std::atomic<win::DWORD> FakeTime{0};
win::DWORD ReadFakeTime() {
  return FakeTime.load();
}

// The millisecond clock driven by the test.
class MouseMoveDetector : public ::testing::Test {
 protected:
  void SetUp() override {
    FakeTime = 1000;
    FSaved = win::SetMillisecondSource(&ReadFakeTime);
    ResetMillisecondClock();
    D = MakeRef<TMouseMoveDetector>();
  }
  void TearDown() override {
    win::SetMillisecondSource(FSaved);
    ResetMillisecondClock();
  }
  static void Advance(win::DWORD ms) { FakeTime += ms; }

  win::TMillisecondSource FSaved = nullptr;
  TRef<TMouseMoveDetector> D;
};

}  // namespace

TEST_F(MouseMoveDetector, MovesBeyondFivePixelsManhattan) {
  const struct {
    std::int32_t x, y;
    bool moved;
  } steps[] = {
      {100, 100, false},  // the first position only records
      {103, 102, false},  // distance 5
      {97, 98, false},    // 5 from (100, 100): the last counted position did not change
      {103, 103, true},   // 6
      {103, 97, true},    // 6 vertically
      {100, 100, true},   // 3 + 3
      {100, 94, true},   {-100, -100, true}, {-105, -100, false},
  };
  for (const auto& s : steps) EXPECT_EQ(D->Moved(s.x, s.y), s.moved) << s.x << "," << s.y;
}

// A mouse that drifts by a pixel back and forth never moves; a slow creep is measured from the
// last counted position, so it counts once it has gone more than 5 pixels in all.
TEST_F(MouseMoveDetector, OnePixelDriftNeverCounts) {
  EXPECT_FALSE(D->Moved(0, 0));
  for (int i = 1; i <= 500; ++i) ASSERT_FALSE(D->Moved(i % 2, (i / 2) % 2)) << i;
  for (int i = 1; i <= 5; ++i) ASSERT_FALSE(D->Moved(i, 0)) << i;
  EXPECT_TRUE(D->Moved(6, 0));
}

// Positions at the ends of the 32-bit range (the "mouse far away" position) are a real move,
// not an overflow.
TEST_F(MouseMoveDetector, FarPositionsDoNotOverflow) {
  constexpr std::int32_t kMax = std::numeric_limits<std::int32_t>::max();
  constexpr std::int32_t kMin = std::numeric_limits<std::int32_t>::min();
  D->Moved(kMin, kMin);
  EXPECT_TRUE(D->Moved(kMax, kMax));
  EXPECT_FALSE(D->Moved(kMax - 2, kMax - 3));
  D->Count = kMax;
  EXPECT_TRUE(D->Moved(0, 0));
  EXPECT_EQ(D->Count, kMax);
}

TEST_F(MouseMoveDetector, IdleTimeFollowsRealMoves) {
  D->Delay = 3000;
  D->Moved(0, 0);
  D->Moved(50, 50);
  Advance(3000);
  EXPECT_FALSE(D->IdleElapsed());  // not more than the delay yet
  D->Moved(52, 51);                // jitter does not restart it
  Advance(1);
  EXPECT_TRUE(D->IdleElapsed());
  D->Moved(60, 60);
  EXPECT_FALSE(D->IdleElapsed());
  Advance(3001);
  EXPECT_TRUE(D->IdleElapsed());
}

TEST_F(MouseMoveDetector, WatchingSwitch) {
  for (std::int32_t delay : {0, 3000, std::numeric_limits<std::int32_t>::max()}) {
    D->Delay = delay;
    D->SetWatching(true);
    EXPECT_TRUE(D->IdleElapsed()) << delay;  // idle at once
    D->SetWatching(false);
    EXPECT_FALSE(D->IdleElapsed()) << delay;  // the query restarts the idle time
    Advance(1);
    EXPECT_EQ(D->IdleElapsed(), delay == 0) << delay;
  }
}

// The idle time is taken modulo 2^32, across the wrap of the 32-bit timer.
TEST_F(MouseMoveDetector, IdleAcrossTimerWrap) {
  FakeTime = 0xFFFFFF00u;
  ResetMillisecondClock();
  D->Delay = 1000;
  D->Moved(0, 0);
  D->Moved(10, 10);
  Advance(0x200);  // the 32-bit timer wraps
  EXPECT_FALSE(D->IdleElapsed());
  Advance(1000);
  EXPECT_TRUE(D->IdleElapsed());
}
