/*
 * Checks the mask of a clock-hand wipe by capturing the triangles that Build sends to OnTriangle,
 * or by asking PointAlpha for single points, and comparing both with plain geometry. Build also
 * stores the angle on the arrow, so each PointAlpha check comes after a Build for the angle it
 * tests. Angles run clockwise from straight up while y grows downward.
 */
#include "compositor/transitions/ArrowGenerator.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <vector>

#include "core/base/TRef.h"

namespace kyv {
namespace {

constexpr double Pi = std::numbers::pi;

struct TTri {
  TPointInfo p[3];
};

// The callback fills the local list by reference, so it is cleared before returning; a later Build
// would otherwise write into a vector that is gone.
std::vector<TTri> Record(TArrow& arrow, double angle) {
  std::vector<TTri> out;
  arrow.OnTriangle = [&](const TPointInfo& a, const TPointInfo& b, const TPointInfo& c) {
    out.push_back({{a, b, c}});
  };
  arrow.Build(angle);
  arrow.OnTriangle = nullptr;
  return out;
}

TRef<TArrow> Clock() {
  return MakeRef<TArrow>(TPictureRect{0, 600, 0, 800}, 400.0f, 300.0f, 20.0f);
}

TEST(ArrowGeneratorTest, StartEndAndHalfTurn) {
  auto arrow = Clock();
  EXPECT_TRUE(Record(*arrow, 0).empty());
  // Angles this close to zero count as nothing swept and give no triangles.
  EXPECT_TRUE(Record(*arrow, 5e-7).empty());
  auto full = Record(*arrow, 2 * Pi);
  ASSERT_EQ(full.size(), 2u);
  const TPointInfo want[2][3] = {{{0, 0, 0}, {0, 600, 0}, {800, 0, 0}},
                                 {{800, 0, 0}, {0, 600, 0}, {800, 600, 0}}};
  for (int t = 0; t < 2; ++t)
    for (int k = 0; k < 3; ++k) {
      EXPECT_EQ(full[t].p[k].x, want[t][k].x);
      EXPECT_EQ(full[t].p[k].y, want[t][k].y);
      EXPECT_EQ(full[t].p[k].value, 0);
    }

  // Build stores π as a value just below it, so both runs must give identical triangles.
  auto half = Record(*arrow, Pi);
  EXPECT_EQ(arrow->Angle, 3.1415915);
  auto below = Record(*arrow, 3.1415915);
  ASSERT_EQ(half.size(), below.size());
  for (std::size_t i = 0; i < half.size(); ++i)
    for (int k = 0; k < 3; ++k) {
      EXPECT_EQ(half[i].p[k].x, below[i].p[k].x);
      EXPECT_EQ(half[i].p[k].y, below[i].p[k].y);
      EXPECT_EQ(half[i].p[k].value, below[i].p[k].value);
    }
  // A zero edge width is raised to a small positive one.
  EXPECT_EQ(MakeRef<TArrow>(TPictureRect{0, 10, 0, 10}, 5.0f, 5.0f, 0.0f)->EdgeWidth, 0.001f);
}

TEST(ArrowGeneratorTest, BandsCombineByTheWedgeWidth) {
  struct Case {
    double phi, b, d, v;
  };
  const Case cases[] = {
      {Pi / 2, 255, 255, 255},  // 255 + (0.4/0.9)² × 0
      {Pi / 2, 255, 0, 0},      // 0 + (0.4/0.9)² × (255 − 255)
      {Pi / 2, 200, 100, 100 + (0.4 / 0.9) * (0.4 / 0.9) * (200 - 255.0)},
      {Pi, 100, 200, 200},
      {0.95 * Pi, 100, 200, 100},
      {1.55 * Pi, 100, 200, 225},  // 200 + 0.25 × 100
      {1.9 * Pi, 200, 255, 255},   // clamped
      {0.01, 10, 20, 0},           // clamped
  };
  // The third row works out as 100 + 0.1975 × (−55) ≈ 89.14. The rows at 0.95π and π expect the
  // smaller and the larger input.
  for (const Case& c : cases) EXPECT_NEAR(CombineBands(c.b, c.d, c.phi), c.v, 1e-9) << c.phi;
}

// Where the two bands do not reach, the mask is the wedge itself: swept (0) between straight up
// and the hand, clockwise; untouched (255) elsewhere.
TEST(ArrowGeneratorTest, PointAlphaAwayFromTheBands) {
  auto arrow = Clock();
  for (double angle : {0.4, 1.3, 2.2, 3.0, 3.3, 4.2, 5.0, 5.9}) {
    Record(*arrow, angle);
    const double hx = std::sin(angle), hy = -std::cos(angle);
    for (double x = 5; x < 800; x += 37) {
      for (double y = 5; y < 600; y += 29) {
        const double dx = x - 400, dy = y - 300;
        // Clear of the starting ray (straight up) and of the hand's ray by more than the band.
        const bool nearStart = dy < 0 && std::fabs(dx) < 15;
        const double along = dx * hx + dy * hy, across = std::fabs(dx * hy - dy * hx);
        const bool nearHand = along > 0 && across < 15;
        if (nearStart || nearHand || std::hypot(dx, dy) < 40) continue;
        // With these arguments 0 is straight up. A point level with the centre on its left gives
        // −π/2, which becomes 3π/2 so that it compares with the hand's angle.
        double theta = std::atan2(dx, -dy);
        if (theta < 0) theta += 2 * Pi;
        // The start value −1 is no valid alpha, so a point left unwritten fails the check.
        TPointInfo p{static_cast<float>(x), static_cast<float>(y), -1};
        arrow->PointAlpha(p);
        EXPECT_EQ(p.value, theta < angle ? 0 : 255) << "angle " << angle << " at " << x << "," << y;
      }
    }
  }
}

}  // namespace
}  // namespace kyv
