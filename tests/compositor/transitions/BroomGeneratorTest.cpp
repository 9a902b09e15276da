/*
 * Tests a wipe drawn as a fan of triangles around a pivot, by collecting the fan through
 * OnTriangle and turning its rim points back into angles. Points before the build angle are swept
 * (0), those within the next EdgeAngle form the soft edge, and those after it are untouched (255).
 * The broom types differ in where the pivot sits, which range of angles GetRange returns and
 * whether angles behind the edge wrap past zero.
 */
#include "compositor/transitions/BroomGenerator.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <vector>

#include "core/base/TRef.h"

namespace kyv {
namespace {

constexpr double BroomPi = std::numbers::pi;

struct TFan {
  std::vector<TPointInfo> Rim;  // the second and third point of every triangle, in order
  std::vector<float> Middle;
  int Triangles = 0;
};

// Neighbouring triangles share a rim point: the first adds p1 and p2, each later one only p2, so n
// triangles give n + 1 points. The middle's value must be the mean of its two rim values.
TFan Record(TBroom& broom, float angle) {
  TFan fan;
  broom.OnTriangle = [&](const TPointInfo& m, const TPointInfo& p2, const TPointInfo& p1) {
    EXPECT_EQ(m.x, broom.PivotX);
    EXPECT_EQ(m.y, broom.PivotY);
    EXPECT_FLOAT_EQ(m.value, (p1.value + p2.value) / 2);
    if (fan.Rim.empty()) fan.Rim.push_back(p1);
    fan.Rim.push_back(p2);
    ++fan.Triangles;
  };
  broom.Build(angle);
  return fan;
}

// The rim angle of a fan point, clockwise from straight up around the pivot.
double RimAngle(const TBroom& b, const TPointInfo& p) {
  // A point level with the pivot on its left gives −π/2 and becomes 3π/2. The tolerance keeps a
  // point that rounding puts just below zero from reading as a full turn.
  double a = std::atan2(p.x - b.PivotX, b.PivotY - p.y);
  return a < -1e-4 ? a + 2 * BroomPi : a;
}

TEST(BroomGeneratorTest, PlacementOfTheSideAndCornerBrooms) {
  const TPictureRect rect{0, 300, 0, 400};  // top, height, left, width
  auto left = MakeRef<TBroomLeft>(rect, 0.0f, 20.0f);
  EXPECT_EQ(left->PivotX, 0);
  EXPECT_EQ(left->PivotY, 150);
  // Half the edge width over half the picture's width: 2 × atan(10 / 200) ≈ 0.0999.
  EXPECT_FLOAT_EQ(left->EdgeAngle, static_cast<float>(2 * std::atan(10.0 / 200)));
  float start, end;
  left->GetRange(start, end);
  // The soft edge extends forward from the build angle, so starting at −EdgeAngle puts it wholly
  // before angle 0.
  EXPECT_FLOAT_EQ(start, -left->EdgeAngle);
  EXPECT_FLOAT_EQ(end, static_cast<float>(BroomPi));
  EXPECT_FALSE(left->Wrap);

  auto upLeft = MakeRef<TBroomUpLeft>(rect, 0.0f, 20.0f);
  upLeft->GetRange(start, end);
  // From a corner the picture fills only the quarter from right (π/2) to down (π), and the edge is
  // measured against half the diagonal, 250.
  EXPECT_FLOAT_EQ(start, static_cast<float>(BroomPi / 2) - upLeft->EdgeAngle);
  EXPECT_FLOAT_EQ(end, static_cast<float>(BroomPi));
  EXPECT_FLOAT_EQ(upLeft->EdgeAngle,
                  static_cast<float>(2 * std::atan(10.0 / std::hypot(150, 200))));

  auto down = MakeRef<TBroomDown>(rect, 50.0f, 20.0f);
  // The offset pushes the pivot out of the picture: the bottom at 300 plus 50.
  EXPECT_EQ(down->PivotY, 350);
  EXPECT_TRUE(down->Wrap);
  EXPECT_FLOAT_EQ(down->PivotFractionX(), 0.5f);
}

TEST(BroomGeneratorTest, FanStepsFineOnlyAroundTheEdge) {
  auto broom = MakeRef<TBroomLeft>(TPictureRect{0, 300, 0, 400}, 0.0f, 40.0f);
  const float angle = 1.5f;
  TFan fan = Record(*broom, angle);
  ASSERT_FALSE(fan.Rim.empty());
  EXPECT_NEAR(RimAngle(*broom, fan.Rim.front()), 0, 1e-4);
  // The last point closes the fan at index 1000, a full turn (its angle reads as 0 again).
  EXPECT_NEAR(RimAngle(*broom, fan.Rim.back()), 0, 1e-4);
  const double radius = 400 + 300;
  const double unit = 2 * BroomPi / 1000;
  for (std::size_t i = 1; i < fan.Rim.size(); ++i) {
    double from = i == 1 ? 0 : RimAngle(*broom, fan.Rim[i - 1]);
    double to = i + 1 == fan.Rim.size() ? 2 * BroomPi : RimAngle(*broom, fan.Rim[i]);
    int steps = static_cast<int>(std::lround((to - from) / unit));
    // A coarse sector spans 10 units, 0.0628, and is split once it would reach the edge. From
    // index 220 (1.382) it ends at 1.445, before 1.5, and stays whole; from index 230 (1.445) it
    // would pass 1.5, so single steps follow until the start lies beyond 1.699.
    bool nearEdge = from + 0.06283186 >= angle && from <= angle + broom->EdgeAngle;
    if (to < 2 * BroomPi - 1e-3) {
      EXPECT_EQ(steps, nearEdge ? 1 : 10) << "sector from " << from;
    }
    EXPECT_NEAR(std::hypot(fan.Rim[i].x - broom->PivotX, fan.Rim[i].y - broom->PivotY), radius,
                0.05);
  }
  // Alphas: swept before the angle, the soft edge within EdgeAngle, untouched after.
  for (std::size_t i = 0; i + 1 < fan.Rim.size(); ++i) {
    // The closing point is left out of this loop: it lies at 2π but reads as 0, which would
    // wrongly ask for a swept value.
    double a = RimAngle(*broom, fan.Rim[i]);
    float want = a < angle - 1e-3                      ? 0
                 : a > angle + broom->EdgeAngle + 1e-3 ? 255
                                                       : fan.Rim[i].value;
    EXPECT_EQ(fan.Rim[i].value, want) << a;
  }
}

TEST(BroomGeneratorTest, WithoutEdgeTheAlphasJump) {
  auto broom = MakeRef<TBroomRight>(TPictureRect{0, 300, 0, 400}, 10.0f, 0.0f);
  EXPECT_EQ(broom->EdgeAngle, 0);
  TFan fan = Record(*broom, 4.0f);
  for (const TPointInfo& p : fan.Rim) EXPECT_TRUE(p.value == 0 || p.value == 255) << p.value;
}

TEST(BroomGeneratorTest, DownwardBroomWrapsAngleZero) {
  const TPictureRect rect{0, 300, 0, 400};
  auto down = MakeRef<TBroomDown>(rect, 0.0f, 20.0f);
  auto up = MakeRef<TBroomUp>(rect, 0.0f, 20.0f);
  // The vertex at 0.5 radians: for the downward broom it lies ahead of 5 (0.5 + 2π), for the
  // others behind it.
  auto valueNear = [](TBroom& b, double wanted) {
    TFan fan = Record(b, 5.0f);
    for (const TPointInfo& p : fan.Rim)
      if (std::fabs(RimAngle(b, p) - wanted) < 1e-3) return p.value;
    // Matches neither expected value, so a fan without a vertex at the wanted angle fails.
    return -1.0f;
  };
  EXPECT_EQ(valueNear(*down, 0.5026548), 255);  // index 80
  EXPECT_EQ(valueNear(*up, 0.5026548), 0);
}

TEST(BroomGeneratorTest, SquareSTable) {
  const float* t = SquareSTable();
  EXPECT_EQ(t[0], 0);
  EXPECT_EQ(t[127], 126);
  // The upper half mirrors the lower: 127² shr 7 is 126, and 255 − 126 = 129.
  EXPECT_EQ(t[128], 129);
  EXPECT_EQ(t[255], 255);
  EXPECT_EQ(t[100], 78);  // 10000 shr 7
  // Out-of-range input is clamped to the ends of the table, and a NaN reads as 0.
  EXPECT_EQ(SquareSAt(-3), 0);
  EXPECT_EQ(SquareSAt(1e9), 255);
  EXPECT_EQ(SquareSAt(NAN), 0);
}

}  // namespace
}  // namespace kyv
