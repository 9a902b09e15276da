// Every transition the factory makes, for every direction and a spread of options, over its whole
// time in small steps: no vertex that is not a number, masks inside the picture, moving pictures
// within the picture's extended bounds. KYV_SWEEP_STEPS sets the number of steps (1000).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include "compositor/StartUp.h"
#include "compositor/transitions/CpuTriController.h"
#include "compositor/transitions/qxDrawFilter2.h"
#include "compositor/transitions/qxTransitionFactory.h"
#include "tests/compositor/transitions/TransitionTestSupport.h"

namespace kyv {
namespace {

using SweepConfig = testing::TransitionConfig;

// Builds one row for each option set. Names must be unique because they become the test names, so
// every option that varies within a loop adds its own part to them.
std::vector<SweepConfig> Configs() {
  testing::TransitionConfigs configs;
  for (std::int32_t code : {0, 1, 12, 13}) configs.Add("code" + std::to_string(code), code, {0});
  configs.Add("clock", 2, {6}, {}, {}, 0.35);
  configs.Add("clockMirror", 2, {6, 1}, {}, {}, 0.35);
  configs.Add("clockThinEdge", 2, {6}, {}, {}, 0.001);
  for (int f : {2, 3, 4, 5, 7, 8, 9, 10})
    for (bool back : {false, true})
      for (float offset : {0.0f, 0.1f})
        configs.Add(
            "broom" + std::to_string(f) + (back ? "Back" : "") + (offset > 0 ? "Offset" : ""), 2,
            back ? std::vector<int>{f, 1} : std::vector<int>{f}, {}, {offset}, 0.35);
  // One centre in the middle, one on the rim of the usual range and two beyond it. The negative
  // numbers put a minus sign into the row's name.
  const std::int32_t centres[][2] = {{50, 50}, {0, 100}, {-50, 150}, {200, -100}};
  for (int f : {2, 3, 4})
    for (bool back : {false, true})
      for (const auto& c : centres)
        configs.Add("shape" + std::to_string(f) + (back ? "Back" : "") + "At" +
                        std::to_string(c[0]) + "_" + std::to_string(c[1]),
                    3, back ? std::vector<int>{f, 0} : std::vector<int>{f}, {c[0], c[1]}, {}, 0.1);
  for (int f = 0; f < 8; ++f) {
    configs.Add("gate" + std::to_string(f), 4, {f});
    configs.Add("page" + std::to_string(f), 5, {f});
  }
  const std::int32_t grids[][3] = {{1, 1, 0}, {8, 6, 50}, {40, 30, 99}, {16, 9, 100}};
  for (const auto& g : grids)
    configs.Add("mosaic" + std::to_string(g[0]) + "x" + std::to_string(g[1]), 6, {0},
                {g[0], g[1], g[2], 4321});
  for (int f = 0; f < 4; ++f) {
    configs.Add("push" + std::to_string(f), 7, {f});
    configs.Add("slide" + std::to_string(f), 8, {f});
  }
  struct RollOptions {
    const char* name;
    std::vector<int> flags;
    std::vector<std::int32_t> ints;
    std::vector<float> floats;
  };
  const RollOptions rolls[] = {{"Pipe", {}, {1, 0}, {0.1f, 0.125f}},
                               {"ColourVolume", {10, 11}, {0, 0x00336699}, {0.3f, 0.5f}},
                               {"WideDeep", {11}, {1, 0}, {1.0f, 10.0f}}};
  // Flag 1 means backwards, so it cannot also name a direction: f = 1 adds no direction flag,
  // while 2 to 9 add their own. That makes 9 × 2 × 3 = 54 rows.
  for (int f = 1; f <= 9; ++f)  // 1 stands for "no direction chosen"
    for (bool back : {false, true})
      for (const RollOptions& r : rolls) {
        // A copy for each row, so the flags pushed below do not pile up in the shared option sets.
        std::vector<int> flags = r.flags;
        if (f >= 2) flags.push_back(f);
        if (back) flags.push_back(1);
        configs.Add("roll" + std::to_string(f) + (back ? "Back" : "") + r.name, 9, flags, r.ints,
                    r.floats);
      }
  for (int f = 0; f < 4; ++f)
    for (bool spin : {false, true})
      for (bool nonLinear : {false, true})
        for (float volume : {0.5f, 10.0f}) {
          std::vector<int> flags = {f};
          if (spin) flags.push_back(4);
          if (nonLinear) flags.push_back(5);
          configs.Add("flip" + std::to_string(f) + (spin ? "Spin" : "") +
                          (nonLinear ? "Eased" : "") + (volume > 1 ? "Deep" : ""),
                      10, flags, {}, {volume});
        }
  for (int f = 0; f < 4; ++f) {
    configs.Add("swap" + std::to_string(f), 11, {f}, {}, {4, 1, 60});
    configs.Add("swap" + std::to_string(f) + "Extreme", 11, {f}, {}, {100, 10, -360});
  }
  return configs.List;
}

// The result is a divisor in the test, so anything that does not parse to a positive number
// becomes 1000.
int Steps() {
  const char* env = std::getenv("KYV_SWEEP_STEPS");
  const int steps = env ? std::atoi(env) : 1000;
  return steps > 0 ? steps : 1000;
}

class TransitionSweepTest : public ::testing::TestWithParam<SweepConfig> {};

TEST_P(TransitionSweepTest, WholeTimeStaysFiniteAndInBounds) {
  // Runs before the effect and the filter are made. The rows hold only plain data, and Effect
  // turns a row into an effect object here.
  StartCompositorUnits();
  const SweepConfig& c = GetParam();
  auto effect = c.Effect();
  const TRect rect{8, 6, 168, 126};
  const float duration = 2;
  TRef<TDrawFilter> filter =
      MakeTransitionFilter(rect, effect.Get(), duration, c.Smoothness, nullptr);
  // These codes must give a filter whatever their options, even a roll without a direction.
  // Without this check a null filter would pass through the early return below.
  if (c.Code == 9 || c.Code <= 1 || c.Code >= 12) {
    ASSERT_TRUE(filter);
  }
  if (!filter) return;  // a row without a chosen direction: no transition
  filter->PlaceRect = rect;

  float largestOption = 1;
  // Takes the absolute value because some options are large and negative, such as the −360 of the
  // extreme swaps.
  for (float f : c.Floats) largestOption = std::max(largestOption, std::fabs(f));
  const double size = std::max(rect.right - rect.left, rect.bottom - rect.top);
  // Moving pictures may leave the rectangle, and further with larger options. The longer side is
  // 160, so a row with no option above 1 gets 3 × 160 × 2 = 960, and the extreme swaps get 3 × 160
  // × 361 = 173280.
  const double reach = 3 * size * (1 + largestOption);
  auto ctl = MakeRef<TCpuTriController>(rect);
  const int steps = Steps();
  std::size_t triangles = 0;
  // Both ends are drawn, so there is one frame more than steps. Multiplying before dividing makes
  // the last time exactly the duration.
  for (int step = 0; step <= steps; ++step) {
    // Each frame is checked alone; without this the batches of all earlier frames would be kept
    // and tested again.
    ctl->Batches.clear();
    filter->SetTime(duration * step / steps);
    RenderFrameCalls(*filter, ctl.Get());
    for (const TRecordedBatch& b : ctl->Batches) {
      triangles += b.Triangles.size();
      for (const TRecordedTriangle& t : b.Triangles) {
        for (int k = 0; k < 3; ++k) {
          const T3DPointInfo& d = t.Dest[k];
          const TPointInfo& s = t.Source[k];
          ASSERT_TRUE(std::isfinite(d.x) && std::isfinite(d.y) && std::isfinite(d.z) &&
                      std::isfinite(s.x) && std::isfinite(s.y) && std::isfinite(s.value))
              << "step " << step;
          // A mask vertex must lie in the picture with an alpha from 0 to 255, give or take 0.01
          // for rounding. Other vertices are held to the wider reach, in depth too.
          if (t.Kind == TTriangleKind::Mask) {
            ASSERT_TRUE(d.x >= rect.left - 0.01 && d.x <= rect.right + 0.01 &&
                        d.y >= rect.top - 0.01 && d.y <= rect.bottom + 0.01)
                << "mask vertex " << d.x << "," << d.y << " at step " << step;
            ASSERT_TRUE(s.value >= -0.01 && s.value <= 255.01) << s.value << " at step " << step;
          } else {
            ASSERT_TRUE(d.x >= rect.left - reach && d.x <= rect.right + reach &&
                        d.y >= rect.top - reach && d.y <= rect.bottom + reach &&
                        std::fabs(d.z) <= reach)
                << "vertex " << d.x << "," << d.y << "," << d.z << " at step " << step;
          }
        }
      }
    }
  }
  // A filter that draws nothing would pass every check above, so some triangle is required over
  // the whole run. The mosaic rows, code 6, are exempt.
  if (c.Code != 6) {
    EXPECT_GT(triangles, 0u);
  }
}

INSTANTIATE_TEST_SUITE_P(Factory, TransitionSweepTest, ::testing::ValuesIn(Configs()),
                         [](const ::testing::TestParamInfo<SweepConfig>& info) {
                           std::string name = info.param.Name;
                           // GoogleTest accepts only letters, digits and underscores in these
                           // names, so a centre such as −50_150 becomes m50_150.
                           std::replace(name.begin(), name.end(), '-', 'm');
                           return name;
                         });

}  // namespace
}  // namespace kyv
