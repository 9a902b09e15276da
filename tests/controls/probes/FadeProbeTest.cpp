// Probes of the two-state fade: reversing it halfway continues from where it stood, a finished
// fade rests at its target, and a zero duration switches at once.
#include <gtest/gtest.h>

#include "controls/helpers/qxFrameCaptionUtils.h"

namespace kyvprobe {
namespace {

using namespace kyv;

TEST(FadeProbe, ReversedHalfwayContinues) {
  TFadeState s;
  EXPECT_EQ(FadeProgress(s, 1000), 0.0f);
  EXPECT_TRUE(FadeStart(s, 1, 100, 1000));
  EXPECT_NEAR(FadeProgress(s, 1050), 0.5f, 1e-4);
  // Back towards 0 from 0.5: 50 ms remain, so 0.25 after 25 ms.
  EXPECT_TRUE(FadeStart(s, 0, 100, 1050));
  struct Point {
    std::uint32_t Now;
    float Progress;
  } const points[] = {{1050, 0.5f}, {1075, 0.25f}, {1099, 0.01f}, {1100, 0.0f}, {1300, 0.0f}};
  for (const Point& p : points) EXPECT_NEAR(FadeProgress(s, p.Now), p.Progress, 1e-4) << p.Now;
  EXPECT_FALSE(s.Animating);
  // Resting at the target, asking for it again changes nothing.
  EXPECT_FALSE(FadeStart(s, 0, 100, 1400));
}

TEST(FadeProbe, FinishedFadeRestsAndZeroDurationSwitches) {
  TFadeState s;
  EXPECT_TRUE(FadeStart(s, 1, 200, 5000));
  EXPECT_NEAR(FadeProgress(s, 5100), 0.5f, 1e-4);
  EXPECT_EQ(FadeProgress(s, 5200), 1.0f);
  EXPECT_EQ(FadeProgress(s, 9000), 1.0f);
  EXPECT_TRUE(FadeStart(s, 0, 0, 9000));
  EXPECT_EQ(FadeProgress(s, 9000), 0.0f);
}

}  // namespace
}  // namespace kyvprobe
