/*
 * Renders the clock, broom, roll, flip and swap transitions through a recording controller and
 * compares the output with geometry worked out in the tests. A filter is built by SetUpFilter and
 * drawn by RenderAt; with a duration of 1 in these tests, the time passed is also the progress.
 * Masks become a picture in MaskAlpha and are checked by pixel, while filters that move the
 * picture are checked by triangle: destination, depth and shade.
 */
#include "compositor/transitions/qxDrawFilter2.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

#include "tests/compositor/transitions/TransitionTestSupport.h"

namespace kyv {
namespace {

using namespace kyv::testing;
constexpr double FilterPi = std::numbers::pi;

// The angle runs clockwise from twelve o'clock with y growing downwards: straight up gives 0,
// right gives π/2, and left gives −π/2, which the added turn makes 3π/2. Staying within one turn
// lets it be compared with p × 2π.
double ClockAngle(double dx, double dy) {
  double theta = std::atan2(dx, -dy);
  return theta < 0 ? theta + 2 * FilterPi : theta;
}

TEST(QxDrawFilter2Test, EaseInOutQuad) {
  const float cases[][2] = {{0, 0}, {0.25f, 0.125f}, {0.5f, 0.5f}, {0.75f, 0.875f}, {1, 1}};
  for (const auto& c : cases) EXPECT_FLOAT_EQ(EaseInOutQuad(c[0]), c[1]) << c[0];
}

TEST(QxDrawFilter2Test, ClockUncoversTheWedge) {
  const TRect rect{0, 0, 400, 300};
  auto clock = SetUpFilter(new TClockEffect(0.5f, 0.5f, false), rect, 1, 16);
  auto mirrored = SetUpFilter(new TClockEffect(0.5f, 0.5f, true), rect, 1, 16);
  EXPECT_TRUE(CellTrianglesAreEmpty(*RenderAt(*clock, 0)));
  TCpuPicture end = MaskAlpha(*RenderAt(*clock, 1));
  for (int y = 0; y < 300; y += 3)
    for (int x = 0; x < 400; x += 3) ASSERT_EQ(AlphaAt(end, x, y), 255);

  for (float p : {0.1f, 0.3f, 0.45f, 0.55f, 0.8f, 0.95f}) {
    const double angle = p * 2 * FilterPi;
    TCpuPicture mask = MaskAlpha(*RenderAt(*clock, p));
    TCpuPicture mirror = MaskAlpha(*RenderAt(*mirrored, p));
    int wrong = 0, asymmetric = 0;
    for (int y = 0; y < 300; ++y) {
      for (int x = 0; x < 400; ++x) {
        // Column x pairs with 399 − x because the centre is at 200 and pixel centres sit at x +
        // 0.5. The comparison stands before the skip below, so soft edges are compared too.
        asymmetric += std::abs(AlphaAt(mask, x, y) - AlphaAt(mirror, 399 - x, y)) > 2;
        const double dx = x + 0.5 - 200, dy = y + 0.5 - 150;
        const double hx = std::sin(angle), hy = -std::cos(angle);
        // Pixels within 10 of the start line or of the hand may be partly covered and are left
        // out. For the hand, the positive dot product keeps only its own side of the centre, and
        // the cross product with the unit vector (hx, hy) is the distance from its line.
        const bool nearStart = dy < 0 && std::fabs(dx) < 10;
        const bool nearHand = dx * hx + dy * hy > 0 && std::fabs(dx * hy - dy * hx) < 10;
        if (nearStart || nearHand || std::hypot(dx, dy) < 30) continue;
        wrong += AlphaAt(mask, x, y) != (ClockAngle(dx, dy) < angle ? 255 : 0);
      }
    }
    EXPECT_EQ(wrong, 0) << p;
    EXPECT_EQ(asymmetric, 0) << p;
  }
}

// At exactly a quarter and three quarters of a turn the mask is the one of the angles beside it.
TEST(QxDrawFilter2Test, ClockIsContinuousAtTheQuarterTurns) {
  auto clock = SetUpFilter(new TClockEffect(0.5f, 0.5f, false), {0, 0, 200, 160}, 1, 20);
  for (float p : {0.25f, 0.75f}) {
    TCpuPicture exact = MaskAlpha(*RenderAt(*clock, p));
    // A millionth of a turn moves the hand by less than 0.001 pixel at the corners, 128 pixels
    // away, yet is large enough to survive float rounding at 0.75. A larger difference in alpha
    // therefore means a jump in the mask.
    TCpuPicture beside = MaskAlpha(*RenderAt(*clock, p + 1e-6f));
    int differ = 0;
    for (int y = 0; y < 160; ++y)
      for (int x = 0; x < 200; ++x)
        differ += std::abs(AlphaAt(exact, x, y) - AlphaAt(beside, x, y)) > 2;
    EXPECT_EQ(differ, 0) << p;
  }
}

TEST(QxDrawFilter2Test, BroomSweepsAwayFromItsPivot) {
  const TRect rect{0, 0, 400, 300};
  // Direction 12 is the left broom run backwards.
  auto back = SetUpFilter(new TBroomEffect(12, 30), rect, 1, 20);
  EXPECT_TRUE(back->Reverse);
  EXPECT_EQ(back->Direction, 4);
  RenderAt(*back, 0);
  ASSERT_NE(dynamic_cast<TBroomLeft*>(back->Broom.Get()), nullptr);
  float start, end;
  back->Broom->GetRange(start, end);
  EXPECT_FLOAT_EQ(back->Start, start);
  EXPECT_FLOAT_EQ(back->Length, end - start);
  // Run backwards, the broom stands at the end of its range at time 0, though Start and Length
  // still describe the range forwards.
  EXPECT_FLOAT_EQ(back->Broom->Angle, end);

  for (std::int32_t direction = 1; direction <= 8; ++direction) {
    auto broom = SetUpFilter(new TBroomEffect(direction, 20), rect, 1, 20);
    for (float p : {0.0f, 0.35f, 0.7f, 1.0f}) {
      TCpuPicture mask = MaskAlpha(*RenderAt(*broom, p));
      // Angle belongs to the frame just rendered, so it has to be read before the next RenderAt
      // moves the broom.
      const TBroom& b = *broom->Broom;
      int wrong = 0;
      for (int y = 0; y < 300; y += 2) {
        for (int x = 0; x < 400; x += 2) {
          double theta = ClockAngle(x + 0.5 - b.PivotX, y + 0.5 - b.PivotY);
          // A wrapping sweep passes twelve o'clock, so angles of the first half turn count as a
          // turn later: 0.5 becomes about 6.78 and sorts after 6.2.
          if (b.Wrap && theta < FilterPi) theta += 2 * FilterPi;
          // Before Angle the mask is solid and beyond Angle + EdgeAngle it is clear. The soft edge
          // between them is not compared, nor is a margin of 0.01 radian on either side.
          if (theta < b.Angle - 0.01) wrong += AlphaAt(mask, x, y) != 255;
          if (theta > b.Angle + b.EdgeAngle + 0.01) wrong += AlphaAt(mask, x, y) != 0;
        }
      }
      EXPECT_EQ(wrong, 0) << "direction " << direction << " at " << p;
    }
  }
}

TEST(QxDrawFilter2Test, RollSettings) {
  struct Case {
    std::int32_t radius, curlStep;
  };
  const Case cases[] = {{95, 9}, {120, 8}, {20, 3}, {1, 3}};
  for (const Case& c : cases) {
    auto roll = SetUpFilter(new TRollEffect2(14, 1), {0, 0, 400, 300}, 1, 0);
    // The radius is set before the first render, which corrects it and derives CurlStep: a radius
    // of 1 is raised to 2.
    roll->Radius = c.radius;
    RenderAt(*roll, 0.5f);
    EXPECT_EQ(roll->Roller->CurlStep, c.curlStep) << c.radius;
    EXPECT_EQ(roll->Radius, std::max(c.radius, 2));
  }
  auto back = SetUpFilter(new TRollEffect2(14, 6), {0, 0, 400, 300}, 1, 0);
  back->Radius = 40;
  RenderAt(*back, 0.5f);
  EXPECT_TRUE(back->Reverse);
  EXPECT_EQ(back->Roller->DirX, 0);
  EXPECT_EQ(back->Roller->DirY, -1);  // code 3
  float start, finish;
  back->Roller->GetRange(start, finish);
  // Running backwards swaps the two ends of the roller's range.
  EXPECT_EQ(back->Start, finish);
  EXPECT_EQ(back->Finish, start);
}

TEST(QxDrawFilter2Test, RolledOutSheetCoversThePicture) {
  for (std::int32_t kind : {14, 15}) {
    for (std::int32_t direction = 1; direction <= 4; ++direction) {
      auto roll = SetUpFilter(new TRollEffect2(kind, direction), {0, 0, 400, 300}, 1, 0);
      roll->Radius = 40;
      auto ctl = RenderAt(*roll, 1);
      // With every triangle lying flat on its own source, the areas must add up to 400 × 300 =
      // 120000; a missing strip or a doubled triangle would change the sum.
      double area = 0;
      for (const auto& batch : ctl->Batches) {
        EXPECT_TRUE(batch.Textured);
        for (const auto& t : batch.Triangles) {
          EXPECT_EQ(t.Kind, TTriangleKind::Textured3D);
          for (int k = 0; k < 3; ++k) {
            EXPECT_FLOAT_EQ(t.Dest[k].x, t.Source[k].x);
            EXPECT_FLOAT_EQ(t.Dest[k].y, t.Source[k].y);
            EXPECT_EQ(t.Dest[k].z, 0);
            EXPECT_EQ(t.Source[k].value, 255);
          }
          area += std::fabs((t.Source[1].x - t.Source[0].x) * (t.Source[2].y - t.Source[0].y) -
                            (t.Source[2].x - t.Source[0].x) * (t.Source[1].y - t.Source[0].y)) /
                  2;
        }
      }
      EXPECT_NEAR(area, 400.0 * 300, 1) << kind << "/" << direction;
    }
  }
}

TEST(QxDrawFilter2Test, RollBackOfTheSheetInColour) {
  auto roll = SetUpFilter(new TRollEffect2(14, 1), {0, 0, 400, 300}, 1, 0);
  roll->Radius = 60;
  roll->UseColor = true;
  roll->Color = ColorRefToFColor(0x00204080);  // red 0x80, green 0x40, blue 0x20
  auto ctl = RenderAt(*roll, 0.5f);
  int colored = 0;
  for (const auto& batch : ctl->Batches)
    for (const auto& t : batch.Triangles) {
      if (t.Kind != TTriangleKind::ColoredTextured3D) continue;
      EXPECT_FALSE(batch.Textured);
      ++colored;
      for (int k = 0; k < 3; ++k) {
        // The shade is rounded first and each product is then cut by integer division, so a full
        // shade of 255 turns 0x80 into 128 × 255 / 256 = 127.
        const std::int32_t s = static_cast<std::int32_t>(std::lround(t.Dest[k].value));
        EXPECT_EQ(t.Colors[k], ColorFromRGBA(0x80 * s / 256, 0x40 * s / 256, 0x20 * s / 256, 255));
      }
    }
  // Without this the test would pass when no coloured triangle was drawn at all.
  EXPECT_GT(colored, 0);
}

TEST(QxDrawFilter2Test, FlipTurnsTheCorners) {
  const TRect rect{0, 0, 400, 300};
  struct Case {
    std::int32_t direction;
    bool spin, nonLinear;
    float p;
    double angle;
  };
  // The angle is progress × π, negative for direction 1. With nonLinear the progress is eased
  // first: 0.25 becomes 0.125, hence π/8.
  const Case cases[] = {{2, true, false, 0.5f, FilterPi / 2},
                        {2, true, true, 0.25f, FilterPi / 8},
                        {1, false, false, 0.25f, -FilterPi / 4},
                        {4, false, false, 0.75f, 0.75 * FilterPi}};
  for (const Case& c : cases) {
    auto flip =
        SetUpFilter(new TOverturnEffect(c.direction, 0.5f, c.spin, c.nonLinear), rect, 1, 0);
    auto ctl = RenderAt(*flip, c.p);
    ASSERT_EQ(ctl->Batches.size(), 2u);
    EXPECT_EQ(ctl->Batches[0].Triangles.size(), 2u);
    EXPECT_EQ(ctl->Batches[0].Triangles[0].Kind, TTriangleKind::Colored);
    EXPECT_EQ(ctl->Batches[0].Triangles[0].Colors[0], 0xFF000000u);
    const auto& moved = ctl->Batches[1].Triangles;
    ASSERT_EQ(moved.size(), 2u);
    // From the quarter turn on, e cancels the negative cosine, so the far edge stays on its side
    // and the picture is not mirrored: at 0.75π, m is 0.707 × 150 = 106.
    const double e = std::fabs(c.angle) >= FilterPi / 2 ? -1 : 1;
    const bool vertical = c.direction == 3 || c.direction == 4;
    const double half = vertical ? 150 : 200;
    const double m = e * std::cos(c.angle) * half;
    const double z = e * 0.5 * std::sin(c.angle) * half;
    for (const auto& t : moved) {
      for (int k = 0; k < 3; ++k) {
        // The shade falls from 255 lying flat to 100 edge-on; at π/4 it is 0.707 × 155 + 100,
        // rounded to 210.
        EXPECT_EQ(t.Source[k].value, std::round(std::fabs(std::cos(c.angle)) * 155 + 100));
        const double along = vertical ? t.Source[k].y : t.Source[k].x;
        const double high = along > half;  // the far edge of the turning coordinate
        const double want = half + (high ? m : -m);
        EXPECT_NEAR(vertical ? t.Dest[k].y : t.Dest[k].x, want, 1e-3) << c.direction;
        // Spinning about the middle puts one edge in front and one behind. Otherwise |z| is added
        // so that no edge has a negative depth: at −π/4, z is −70.7, the far edge gets 141.4 and
        // the near one 0.
        const double depth = c.spin ? (high ? -z : z) : std::fabs(z) + (high ? -z : z);
        EXPECT_NEAR(t.Dest[k].z, depth, 1e-3) << c.direction;
      }
    }
  }
}

TEST(QxDrawFilter2Test, SwapMovesBothPicturesApart) {
  const TRect rect{0, 0, 400, 300};
  auto swap = SetUpFilter(new TTwoSlidesEffect(1, 4, 1, 60), rect, 1, 0);
  // The filter tells the two pictures of a frame apart by the parity of RenderCount, so both
  // renders must use the same filter, at the same time and in this order.
  auto first = RenderAt(*swap, 0.5f);   // B, drawn first while p ≥ 0.5 is A; count 1 (odd)
  auto second = RenderAt(*swap, 0.5f);  // count 2
  EXPECT_EQ(swap->RenderCount, 2);
  // Odd count: the tiles are cleared, then (p ≥ 0.5) = odd: the picture moves with t = e.
  ASSERT_EQ(first->Batches.size(), 2u);
  ASSERT_EQ(second->Batches.size(), 1u);
  // Half of the 60 degrees gives sin 30° = 0.5, so the first picture's depth runs from 600 at its
  // right side to 600 + 400 × 0.5 = 800 at its left; the second leans the other way.
  const double tilt = std::sin(0.5 * FilterPi / 3);
  auto dx = [](const TRecordedTriangle& t, int k) { return t.Dest[k].x - t.Source[k].x; };
  const auto& a = first->Batches[1].Triangles;
  const auto& b = second->Batches[0].Triangles;
  ASSERT_EQ(a.size(), 4u);  // two halves and their reflection
  ASSERT_EQ(b.size(), 4u);
  for (int k = 0; k < 3; ++k) {
    EXPECT_NEAR(dx(a[0], k), 400, 1e-3);
    EXPECT_NEAR(dx(b[0], k), -400, 1e-3);
    const double x = a[0].Source[k].x;
    EXPECT_NEAR(a[0].Dest[k].z, 0.5 * 300 * 4 + (400 - x) * tilt, 1e-2);
    EXPECT_NEAR(b[0].Dest[k].z, 0.5 * 300 * 4 + x * tilt, 1e-2);
  }
  // A vertical swap draws just the two halves of the picture, with no reflection.
  auto vertical = SetUpFilter(new TTwoSlidesEffect(3, 4, 1, 60), rect, 1, 0);
  EXPECT_EQ(RenderAt(*vertical, 0.3f)->Batches.back().Triangles.size(), 2u);
}

}  // namespace
}  // namespace kyv
