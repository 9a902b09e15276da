/*
 * Tests a roll-up of a sheet in eight directions, given by codes 1 to 8, with and without volume.
 * SetPosition cuts the flat sheet into strips for the current roll line and reports their
 * triangles through OnTriangle, while Transform tells where a sheet point lands in space. GetRange
 * gives the positions from fully wound to fully flat. The tests check the two outputs separately:
 * the triangles for coverage, width and shade, the transform for its ends and its continuity.
 */
#include "compositor/transitions/RollTriangles3.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <vector>

#include "core/base/TRef.h"

namespace kyv {
namespace {

constexpr double RollPi = std::numbers::pi;

// One triangle in flat sheet coordinates; two in a row make up one strip. The flag tells whether
// the strip lies on the curled side of the split.
struct TStrip {
  TPointInfo p[3];
  bool curled;
};

// Gives a roller that winds through half a turn and has no position yet; callers set one before
// using Transform.
TRef<TRoller3> Roller(std::int32_t code, float radius, bool volume = false,
                      TRect sheet = {0, 0, 1000, 500}) {
  auto r = MakeRef<TRoller3>(float(sheet.left), float(sheet.top), float(sheet.right),
                             float(sheet.bottom), code, volume, 0.5f);
  r->SetRadius(radius);
  r->AngleSpan = static_cast<float>(RollPi);
  r->CurlStep = 8;
  return r;
}

// SetPosition is what emits the triangles, so the callback must be in place before it. It is
// cleared afterwards because it refers to the local list.
std::vector<TStrip> Record(TRoller3& r, float position) {
  std::vector<TStrip> out;
  r.OnTriangle = [&](const TPointInfo& a, const TPointInfo& b, const TPointInfo& c, bool curled) {
    out.push_back({{a, b, c}, curled});
  };
  r.SetPosition(position);
  r.OnTriangle = nullptr;
  return out;
}

// Half the absolute cross product of two sides, so the order of the corners does not matter.
double Area(const TPointInfo* p) {
  return std::fabs((p[1].x - p[0].x) * (p[2].y - p[0].y) - (p[2].x - p[0].x) * (p[1].y - p[0].y)) /
         2;
}

TEST(RollTriangles3Test, RangeAndTheTwoEnds) {
  auto r = Roller(1, 50);
  float start, finish;
  r->GetRange(start, finish);
  EXPECT_EQ(start, -50);
  EXPECT_EQ(finish, 1000);

  // Fully wound: every point lies beyond the roll line and lands left of the sheet.
  r->SetPosition(-50);
  for (float x = 0; x <= 1000; x += 12.5f)
    for (float y = 0; y <= 500; y += 100) {
      T3DPoint q = r->Transform(x, y);
      EXPECT_LE(q.x, 1e-3) << x;
      EXPECT_EQ(q.y, y);
      EXPECT_EQ(q.z, 0);
    }
  // Fully flat: nothing moves and every strip is flat.
  for (const TStrip& s : Record(*r, 1000)) EXPECT_FALSE(s.curled);
  for (float x = 0; x <= 1000; x += 12.5f) {
    T3DPoint q = r->Transform(x, 250);
    EXPECT_EQ(q.x, x);
    EXPECT_EQ(q.z, 0);
  }

  // Code 4 rolls along the sheet's height, hence the finish at 500. With volume the start moves
  // back by a quarter of the roll's circumference, 50 × π/2 ≈ 78.5, instead of one radius.
  auto volume = Roller(4, 50, true);
  volume->GetRange(start, finish);
  EXPECT_FLOAT_EQ(start, static_cast<float>(-50 * RollPi / 2));
  EXPECT_EQ(finish, 500);
}

TEST(RollTriangles3Test, StripWidthsAndTheSplit) {
  auto r = Roller(1, 50);
  const float position = 400;
  // 400 + 78.54 = 478.54. A strip boundary must fall exactly here, since a strip is either flat or
  // curled as a whole.
  const double split = position + 50 * RollPi / 2;  // no volume: the lift angle is π/2
  auto strips = Record(*r, position);
  ASSERT_EQ(strips.size() % 2, 0u);
  double lastRight = 0;
  for (std::size_t i = 0; i < strips.size(); i += 2) {
    double left = 1e9, right = -1e9;
    for (const TStrip* s : {&strips[i], &strips[i + 1]})
      for (const TPointInfo& p : s->p) {
        left = std::min<double>(left, p.x);
        right = std::max<double>(right, p.x);
      }
    // Each strip begins where the last one ended, so there are no gaps or overlaps; with the final
    // check at 1000 the strips cover the full width.
    EXPECT_NEAR(left, lastRight, 1e-3);
    lastRight = right;
    EXPECT_FALSE(left < split - 1e-3 && right > split + 1e-3) << "strip crosses the split";
    EXPECT_EQ(strips[i].curled, left >= split - 1e-3);
    const double width = right - left;
    // 50 pixels while the next 50 lie before the roll line, the curl step on the winding.
    if (left + 50 < position) {
      EXPECT_NEAR(width, 50, 1e-3);
    } else if (left <= position + 50 * RollPi) {
      EXPECT_LE(width, 8 + 1e-3);
    }
  }
  EXPECT_EQ(lastRight, 1000);
}

TEST(RollTriangles3Test, ShadeFollowsTheTurn) {
  auto r = Roller(1, 50);
  r->ShadeMax = 255;
  r->ShadeMin = 50;
  const float position = 300;
  for (const TStrip& s : Record(*r, position)) {
    for (const TPointInfo& p : s.p) {
      // The turn is the distance past the roll line over the radius. At x = 325 it is 0.5, giving
      // 0.8776 × 205 + 50 ≈ 229.9; a quarter turn gives the minimum, 50, and a half turn is back
      // at 255.
      double turn = std::clamp((p.x - position) / 50.0, 0.0, RollPi);
      EXPECT_NEAR(p.value, std::fabs(std::cos(turn)) * 205 + 50, 1e-3);
      if (p.x <= position) {
        EXPECT_EQ(p.value, 255);
      }
    }
  }
  // SetPosition caps the span at three quarters of a turn, 3π/2.
  r->AngleSpan = static_cast<float>(2 * RollPi);
  r->SetPosition(0);
  EXPECT_FLOAT_EQ(r->AngleSpan, 4.712389f);
}

TEST(RollTriangles3Test, StripsTileTheSheetInEveryDirection) {
  const TRect sheet{10, 20, 410, 320};
  for (std::int32_t code = 1; code <= 8; ++code) {
    for (bool volume : {false, true}) {
      auto r = Roller(code, 30, volume, sheet);
      float start, finish;
      r->GetRange(start, finish);
      for (double k : {0.0, 0.3, 0.6, 1.0}) {
        double area = 0;
        for (const TStrip& s : Record(*r, static_cast<float>(start + (finish - start) * k))) {
          // The corners are on the unrolled sheet, so whatever the roll position they must stay
          // inside it and their areas must add up to 120000.
          area += Area(s.p);
          for (const TPointInfo& p : s.p) {
            EXPECT_GE(p.x, 10 - 1e-2);
            EXPECT_LE(p.x, 410 + 1e-2);
            EXPECT_GE(p.y, 20 - 1e-2);
            EXPECT_LE(p.y, 320 + 1e-2);
          }
        }
        EXPECT_NEAR(area, 400.0 * 300, 1) << "code " << code << " at " << k;
      }
    }
  }
}

TEST(RollTriangles3Test, DepthRollStartsHiddenAndMovesSmoothly) {
  for (std::int32_t code = 1; code <= 8; ++code) {
    auto r = Roller(code, 40, true, {0, 0, 400, 300});
    float start, finish;
    r->GetRange(start, finish);
    // Each sheet point moves continuously with the position, also where the anchor changes from
    // the roll line to the near side.
    std::vector<T3DPoint> last;
    for (int step = 0; step <= 400; ++step) {
      r->SetPosition(static_cast<float>(start + (finish - start) * step / 400.0));
      std::vector<T3DPoint> now;
      for (float x : {0.0f, 150.0f, 400.0f})
        for (float y : {0.0f, 120.0f, 300.0f}) now.push_back(r->Transform(x, y));
      // On the first step there is nothing to compare with. For code 4 a step moves the position
      // by about 0.9, so a jump as large as the radius, 40, means a break and not motion.
      for (std::size_t i = 0; i < last.size() && i < now.size(); ++i) {
        double jump = std::hypot(now[i].x - last[i].x, now[i].y - last[i].y, now[i].z - last[i].z);
        EXPECT_LT(jump, 40) << "code " << code << " step " << step;
      }
      last = now;
    }
  }
  // At the start of an axis roll the whole sheet lies before its near side.
  auto r = Roller(1, 40, true, {0, 0, 400, 300});
  float start, finish;
  r->GetRange(start, finish);
  r->SetPosition(start);
  for (float x = 0; x <= 400; x += 20) EXPECT_LE(r->Transform(x, 100).x, 1e-3) << x;
}

TEST(RollTriangles3Test, LiftAngleAndCellOrder) {
  EXPECT_DOUBLE_EQ(LiftAngle(10, 4, 1), RollPi / 2);  // 1 < (10 − 2) × 8
  // d = 4 − 0.5 × 2 = 3; roots (√3 − 2) and (−2 − √3) over 2a − b = 1.
  double e1 = std::sqrt(3.0) - 2, e2 = -2 - std::sqrt(3.0);
  // The roots are about −0.268 and −3.732 and give 5.760 and 3.665; the smaller, 7π/6, is the
  // expected angle.
  EXPECT_DOUBLE_EQ(LiftAngle(1, 1, 2),
                   std::min(RollPi - 2 * std::atan(1 / e1), RollPi - 2 * std::atan(1 / e2)));

  auto left = Roller(2, 10);
  std::vector<std::pair<int, int>> visits;
  // The counts are three columns and two rows. Code 2 visits the columns from last to first, and
  // code 3 below keeps the column order but goes through the rows from last to first.
  left->ForEachCell([&](std::int32_t c, std::int32_t r) { visits.emplace_back(c, r); }, 3, 2);
  const std::vector<std::pair<int, int>> leftward = {{2, 0}, {2, 1}, {1, 0},
                                                     {1, 1}, {0, 0}, {0, 1}};
  EXPECT_EQ(visits, leftward);
  visits.clear();
  Roller(3, 10)->ForEachCell([&](std::int32_t c, std::int32_t r) { visits.emplace_back(c, r); }, 2,
                             2);
  const std::vector<std::pair<int, int>> upward = {{0, 1}, {0, 0}, {1, 1}, {1, 0}};
  EXPECT_EQ(visits, upward);
}

}  // namespace
}  // namespace kyv
