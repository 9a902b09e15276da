#include "player/base/qxFrameInterpolation.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

#include "core/base/TRef.h"

using namespace kyv;

namespace {

// Feeds raw times 0, step, 2 step, ... and answers what came back.
std::vector<double> Feed(TFrameInterpolator& f, double start, double step, int n) {
  std::vector<double> out;
  for (int i = 0; i < n; ++i) out.push_back(f.Map(start + step * i));
  return out;
}

}  // namespace

// 16 warm-up values and the 32 steps after them come back raw, however uneven.
TEST(FrameInterpolator, WarmUpAndFirstStepsPassRaw) {
  auto f = MakeRef<TFrameInterpolator>();
  for (int i = 0; i < 16 + 32; ++i) {
    const double raw = i * 16.0 + (i % 3) * 5.0;
    EXPECT_EQ(f->Map(raw), raw) << i;
  }
  // The 49th value is the first smoothed one.
  EXPECT_NE(f->Map(47 * 16.0 + 100.0), 47 * 16.0 + 100.0);
}

TEST(FrameInterpolator, SteadyStepsAdvanceByTheStep) {
  auto f = MakeRef<TFrameInterpolator>();
  const auto out = Feed(*f, 1000.0, 16.0, 200);
  for (int i = 49; i < 200; ++i) EXPECT_EQ(out[i] - out[i - 1], 16.0) << i;
}

// One late frame after the ring filled with 16 ms steps: the mean step is (31 x 16 + 40) / 32
// = 16.75, so the value goes to prev + 16.75 and then a sixth of the remaining 23.25.
TEST(FrameInterpolator, LateFrameIsSpreadOut) {
  auto f = MakeRef<TFrameInterpolator>();
  Feed(*f, 0.0, 16.0, 48);  // last raw value 752
  EXPECT_DOUBLE_EQ(f->Map(752.0 + 40.0), 752.0 + 16.75 + 23.25 / 6.0);
}

TEST(FrameInterpolator, HoldPassesRawAndReleaseLetsOneMoreThrough) {
  auto f = MakeRef<TFrameInterpolator>();
  Feed(*f, 0.0, 16.0, 48);
  f->SetHold(true);
  EXPECT_EQ(f->Map(5000.0), 5000.0);
  EXPECT_EQ(f->Map(3000.0), 3000.0);
  f->SetHold(false);
  EXPECT_EQ(f->Map(3016.0), 3016.0);  // the one raw value after release
  // Smoothing resumes with the step from the last raw value: ring of 31 x 16 + 24.
  EXPECT_DOUBLE_EQ(f->Map(3040.0), 3016.0 + 16.25 + (3040.0 - 3032.25) / 6.0);
  // Releasing when not held changes nothing.
  f->SetHold(false);
  EXPECT_FALSE(f->Hold);
  EXPECT_FALSE(f->ReleaseHold);
}

// Holding does not use up the warm-up: after a hold from the start, 16 raw values still follow.
TEST(FrameInterpolator, HoldKeepsWarmUpAndResetRestartsIt) {
  auto f = MakeRef<TFrameInterpolator>();
  f->SetHold(true);
  Feed(*f, 0.0, 16.0, 100);
  f->SetHold(false);
  f->Map(0.0);
  EXPECT_EQ(f->Warmup, 16);
  Feed(*f, 0.0, 16.0, 60);
  f->Reset();
  const auto out = Feed(*f, 10.0, 33.0, 48);
  for (int i = 0; i < 48; ++i) EXPECT_EQ(out[i], 10.0 + 33.0 * i) << i;
}

// A player left running for a very long time must not overflow the step count.
TEST(FrameInterpolator, StepCountDoesNotOverflow) {
  auto f = MakeRef<TFrameInterpolator>();
  Feed(*f, 0.0, 16.0, 48);
  f->Count = std::numeric_limits<std::int32_t>::max();
  const auto out = Feed(*f, 768.0, 16.0, 3);
  EXPECT_EQ(out[2] - out[1], 16.0);
  EXPECT_GT(f->Count, 32);
}
