#include "core/base/TickTimer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <thread>
#include <vector>

#include "platform/os/WinTime.h"

namespace kyv {
namespace {

std::atomic<std::uint32_t> FakeTick{0};

// Runs the clock on FakeTick for the fixture's lifetime and restarts it on the real clock after.
class TickTimerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    win::SetMillisecondSource([] { return static_cast<win::DWORD>(FakeTick.load()); });
  }
  void TearDown() override {
    win::SetMillisecondSource(nullptr);
    ResetMillisecondClock();
  }
};

struct ClockCase {
  const char* Name;
  std::vector<std::uint32_t> Readings;  // the first one is the start-up reading
  std::vector<std::int64_t> Expected;   // GetMilliseconds for each later reading
};

TEST_F(TickTimerTest, WrapAndStepBackTable) {
  const ClockCase cases[] = {
      {"wrap adds 2^32", {0xFFFFFFF0u, 0x10u, 0x20u}, {32, 48}},
      {"step back 100 is no wrap", {1000u, 900u, 1000u}, {-100, 0}},
      {"step back of exactly 0x7FFFFFFF is no wrap", {0x80000000u, 1u}, {-0x7FFFFFFFLL}},
      {"step back of 0x80000000 is a wrap", {0x80000001u, 1u}, {0x80000000LL}},
      {"second wrap adds 2^32 again",
       {0x10u, 0x90000000u, 0x10u, 0x90000000u, 0x10u},
       {0x8FFFFFF0LL, 0x100000000LL, 0x18FFFFFF0LL, 0x200000000LL}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    FakeTick = c.Readings[0];
    ResetMillisecondClock();
    EXPECT_EQ(GetMilliseconds(), 0);
    for (std::size_t i = 1; i < c.Readings.size(); ++i) {
      FakeTick = c.Readings[i];
      EXPECT_EQ(GetMilliseconds(), c.Expected[i - 1]) << "reading " << i;
    }
  }
}

TEST_F(TickTimerTest, ConcurrentReadersCountOneWrapOnce) {
  // Each reading of the fake timer moves it on by 1 ms, across the wrap: whatever the
  // interleaving, every thread sees a rising clock that never jumps by 2^32.
  constexpr int Threads = 8, Calls = 4000;
  FakeTick = 0xFFFFF000u;
  ResetMillisecondClock();
  win::SetMillisecondSource([] { return static_cast<win::DWORD>(FakeTick.fetch_add(1)); });
  std::atomic<bool> ok{true};
  std::vector<std::thread> threads;
  for (int i = 0; i < Threads; ++i)
    threads.emplace_back([&] {
      std::int64_t previous = -1;
      for (int k = 0; k < Calls; ++k) {
        std::int64_t now = GetMilliseconds();
        if (now <= previous || now >= 0x80000000LL) ok = false;
        previous = now;
      }
    });
  for (auto& t : threads) t.join();
  EXPECT_TRUE(ok);
  // Alone again, the clock reads exactly the fake timer's distance from the start.
  std::uint32_t next = FakeTick.load();
  EXPECT_EQ(GetMilliseconds(), static_cast<std::int64_t>(next - 0xFFFFF000u));
  EXPECT_GE(next - 0xFFFFF000u, static_cast<std::uint32_t>(Threads * Calls));
}

TEST(TickTimer, RealClockStartsNearZeroAndRises) {
  ResetMillisecondClock();
  std::int64_t a = GetMilliseconds();
  EXPECT_GE(a, 0);
  EXPECT_LT(a, 1000);
  TimerSleep(15);
  std::int64_t b = GetMilliseconds();
  EXPECT_GE(b - a, 15);
  EXPECT_DOUBLE_EQ(ReadMillisecondClock() >= static_cast<double>(b), true);
}

}  // namespace
}  // namespace kyv
