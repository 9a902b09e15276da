// Probes of the filter base, the cross-fade and the soft-edged shape wipes: every pixel of a
// rendered mask against the shape's own distance measure and the S-curve, with the extents worked
// out by hand for centres inside and outside the rectangle.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <numbers>
#include <string>

#include "compositor/transitions/qxDrawFilter.h"
#include "tests/compositor/probes/ProbeSupport.h"

namespace kyv {
namespace {

using probes::EdgeAlpha;
using probes::SampleX;
using probes::SampleY;

// SetTime clamps into 0 … Duration, here 0 … 2: −1 becomes 0, 5 becomes 2, and both ends are
// allowed values. The comparison is exact because a clamp returns the bound itself and does no
// arithmetic on it.
TEST(FilterBaseProbe, TimeIsKeptWithinTheDuration) {
  auto f = probes::SetUpFilter(new TAlphaFilter, Rect(0, 0, 10, 10), 2, 0);
  const std::pair<float, float> cases[] = {{-1, 0}, {5, 2}, {0.5f, 0.5f}, {2, 2}};
  for (auto [in, out] : cases) {
    f->SetTime(in);
    EXPECT_EQ(f->Time, out) << in;
  }
}

TEST(FilterBaseProbe, DurationsTooSmallToInvertGiveNoProgress) {
  // 1e-39 is a subnormal float whose inverse, 1e39, exceeds the largest float (about 3.4e38), so
  // it counts as no duration, like 0, −0 and NaN. 1e-30 is tiny too, but its inverse 1e30 still
  // fits and has to be kept.
  const std::pair<float, double> cases[] = {
      {2, 0.5},      {1e-39f, 0}, {0, 0}, {-0.0f, 0}, {std::numeric_limits<float>::quiet_NaN(), 0},
      {1e-30f, 1e30}};
  for (auto [d, inv] : cases) {
    auto f = probes::SetUpFilter(new TAlphaFilter, Rect(0, 0, 10, 10), d, 0);
    // The tolerance is relative: 1e24 for an inverse of 1e30, and exactly 0 where 0 is expected,
    // so an infinity or a NaN fails here.
    EXPECT_NEAR(f->InvDuration, inv, inv * 1e-6) << d;
    // Holds for the NaN duration too: clamping against it must not leave a NaN in Time.
    EXPECT_EQ(f->Time, 0);
  }
}

TEST(FilterBaseProbe, CrossFadeCoversThePlaceWithOneAlpha) {
  struct Case {
    float duration, time, alpha;
  };
  // Alpha is time × InvDuration × 255, so time 1 of 2 gives 127.5. With duration 0 the time 5 is
  // clamped to 0 and the inverse is 0 as well, so the fade stays at alpha 0 instead of dividing by
  // zero.
  const Case cases[] = {{2, 1, 127.5f}, {2, 2, 255}, {2, 0, 0}, {0, 5, 0}, {0, 0, 0}};
  for (const auto& c : cases) {
    auto f = probes::SetUpFilter(new TAlphaFilter, Rect(0, 0, 400, 300), c.duration, 0);
    // The place differs from the 400 × 300 rectangle of the set-up in both position and size, so
    // vertices taken from the wrong one of the two show up below.
    f->PlaceRect = Rect(10, 20, 110, 70);
    if (c.duration == 0) {
      EXPECT_EQ(f->InvDuration, 0);
    }
    auto ctl = probes::Render(*f, c.time, f->PlaceRect);
    auto tris = probes::AllTriangles(*ctl, TTriangleKind::Mask);
    ASSERT_EQ(tris.size(), 2u);
    // The two halves share the diagonal (110, 20) – (10, 70). The second starts at the opposite
    // corner and keeps the winding of the first: both signed areas are +2500.
    const float want[2][3][2] = {{{10, 20}, {110, 20}, {10, 70}}, {{110, 70}, {10, 70}, {110, 20}}};
    for (int t = 0; t < 2; ++t)
      for (int v = 0; v < 3; ++v) {
        EXPECT_EQ(tris[t].Source[v].x, want[t][v][0]);
        EXPECT_EQ(tris[t].Source[v].y, want[t][v][1]);
        EXPECT_FLOAT_EQ(tris[t].Source[v].value, c.alpha) << c.duration << " " << c.time;
      }
  }
}

TEST(FilterBaseProbe, SCurveKnots) {
  StartCompositorUnits();
  // Knot i lies at x = i × 255/14. For i = 3 that is 54.64, and 54.64²/128 = 23.33. Knots i and 14
  // − i add up to 255 (23.33 + 231.67), except that the middle one is its own partner: the curve
  // jumps at 127.5 from 127.002 to 127.998, so knot 7 has to belong to one branch. The tolerance
  // of 0.006 covers the rounding of the table to two decimals.
  const std::pair<int, float> stated[] = {{1, 2.59f},     {3, 23.33f},  {5, 64.80f},
                                          {7, 127.0019f}, {9, 190.20f}, {11, 231.67f},
                                          {13, 252.41f},  {0, 0},       {14, 255}};
  for (auto [i, y] : stated) EXPECT_NEAR(SCurveY(i), y, 0.006) << i;
  EXPECT_NEAR(SCurveX(7), 127.49999, 1e-4);
  EXPECT_NEAR(SCurveX(1), 18.214285, 1e-5);
  // The middle knot lies a hair below 127.5 and so on the lower branch.
  EXPECT_NEAR(SCurveY(7), 127.49999 * 127.49999 / 128, 1e-3);
}

// One shape at one time: the filter, its rectangle, the reach worked out by hand and the
// shape's distance measure of a point (0 on the shape's starting line).
struct Wipe {
  std::string name;
  // Makes a new filter at every call, so that a test can set one up from scratch for each shape
  // and time.
  std::function<TCommonFilter*()> make;
  TRect rect;
  double extent;  // the reach at progress 1 with the edge included
  // When set, the radius runs from extent down to 0 instead of up, while extent and rho stay as
  // they are for the forward run.
  bool reverse;
  std::function<double(double x, double y)> rho;
  // Largest allowed difference in alpha levels of 0 … 255. It cannot be 0: alpha is linear across
  // a triangle while the curve is quadratic, which between two knots 18.2 apart differs by up to
  // 18.2²/512 = 0.65. Circles get more room because straight segments stand in for their arcs.
  double tolerance;
};

// Knots then lie 60/14 = 4.3 pixels apart, wide enough that no bands are merged (see
// NarrowEdgesMergeIntoFewerBands).
constexpr double kEdge = 60;
// L, T, R, B = 20, 10, 420, 310: width 400, height 300.
const TRect kRect = Rect(20, 10, 420, 310);

// Each extent is the distance of the farthest corner, less the distance at which the shape first
// touches the rectangle, plus the edge. Without the edge term the last corner would still lie in
// the ramp at progress 1.
std::vector<Wipe> Wipes() {
  const double L = 20, T = 10, R = 420, B = 310, W = 400, H = 300;
  // "near" is the distance from the centre to the rectangle, 0 for a centre inside. A centre
  // fraction of −0.25 gives x = 20 − 0.25 × 400 = −80, which is 100 left of the rectangle, so rho
  // is 0 at the first point touched rather than at the centre.
  auto circle = [](double cx, double cy, double near) {
    return [=](double x, double y) { return std::hypot(x - cx, y - cy) - near; };
  };
  // Distance along the axes, |dx| + |dy|. For the centre (−80, 100) the far corner (420, 310)
  // measures 500 + 210 = 710, and less the near 100 that is 610, the W + 210 of the table.
  auto rhomb = [](double cx, double cy, double near) {
    return [=](double x, double y) { return std::fabs(x - cx) + std::fabs(y - cy) - near; };
  };
  // Vertical distances are scaled by W/H = 4/3 into x units, so that frames keep the proportions
  // of the rectangle. From the centre (140, 250) the top edge is 240 × 4/3 = 320 away and beats
  // the right edge at 280, hence the extent 240 × W / H.
  auto square = [=](double cx, double cy, double near) {
    return [=](double x, double y) {
      return std::max(std::fabs(x - cx), std::fabs(y - cy) * W / H) - near;
    };
  };
  // From the centre (−80, −140) to the corner (20, 10), about 180.3.
  double outsideCorner = std::hypot(100, 150);
  std::vector<Wipe> w = {
      {"circle", [] { return new TCircleFilter(0.5f, 0.5f, false); }, kRect, 250 + kEdge, false,
       circle(220, 160, 0), 4},
      {"circle reversed", [] { return new TCircleFilter(0.5f, 0.5f, true); }, kRect, 250 + kEdge,
       true, circle(220, 160, 0), 4},
      // 100 pixels left of the rectangle, at the height of its middle.
      {"circle left outside", [] { return new TCircleFilter(-0.25f, 0.5f, false); }, kRect,
       std::hypot(500, 150) - 100 + kEdge, false, circle(-80, 160, 100), 4},
      {"circle beyond the top left corner", [] { return new TCircleFilter(-0.25f, -0.5f, false); },
       kRect, std::hypot(500, 450) - outsideCorner + kEdge, false, circle(-80, -140, outsideCorner),
       4},
      {"vertical gap", [] { return new THLines(0.5f, 0.5f); }, kRect, 200 + kEdge, false,
       [](double x, double) { return std::fabs(x - 220); }, 2},
      {"vertical gap reversed",
       [] {
         // The constructor call carries only the centre, so the direction is set on the object
         // before the filter is set up.
         auto* f = new THLines(0.5f, 0.5f);
         f->Reverse = true;
         return f;
       },
       kRect, 200 + kEdge, true, [](double x, double) { return std::fabs(x - 220); }, 2},
      {"horizontal gap", [] { return new TVLines(0.5f, 0.5f); }, kRect, 150 + kEdge, false,
       [](double, double y) { return std::fabs(y - 160); }, 2},
      {"page from the right", [] { return new THLines(1.0f, 0.0f); }, kRect, 400 + kEdge, false,
       [=](double x, double) { return std::fabs(x - R); }, 2},
      {"page from the bottom", [] { return new TVLines(0.0f, 1.0f); }, kRect, 300 + kEdge, false,
       [=](double, double y) { return std::fabs(y - B); }, 2},
      {"rhomb", [] { return new TRhombFilter(0.5f, 0.5f); }, kRect, 200 + 150 + kEdge, false,
       rhomb(220, 160, 0), 2},
      {"rhomb left outside", [] { return new TRhombFilter(-0.25f, 0.3f); }, kRect, W + 210 + kEdge,
       false, rhomb(-80, 100, 100), 2},
      {"rhomb beyond the top left corner", [] { return new TRhombFilter(-0.25f, -0.5f); }, kRect,
       W + H + kEdge, false, rhomb(-80, -140, 250), 2},
      {"rectangle", [] { return new TSquareFilter(0.5f, 0.5f); }, kRect, 200 + kEdge, false,
       square(220, 160, 0), 2},
      {"rectangle off centre", [] { return new TSquareFilter(0.3f, 0.8f); }, kRect,
       240 * W / H + kEdge, false, square(140, 250, 0), 2},
      {"rectangle left outside", [] { return new TSquareFilter(-0.25f, 0.3f); }, kRect, W + kEdge,
       false, square(-80, 100, 100), 2},
      // The nearest side is 100 pixels away, the farthest corner 450 × 4/3 = 600 in x units: the
      // reach must be 500 plus the edge for the last corner to be covered at the end.
      {"rectangle beyond the top left corner", [] { return new TSquareFilter(-0.25f, -0.5f); },
       kRect, 600 - 100 + kEdge, false, square(-80, -140, 100), 2},
      {"diagonal from the top left", [] { return new TDiagLines(10, 1); }, kRect, W + H + kEdge,
       false, [=](double x, double y) { return (x - L) + (y - T); }, 2},
      {"diagonal from the bottom left", [] { return new TDiagLines(10, 3); }, kRect, W + H + kEdge,
       false, [=](double x, double y) { return (x - L) + (B - y); }, 2},
      {"diagonal from the bottom right", [] { return new TDiagLines(10, 2); }, kRect, W + H + kEdge,
       false, [=](double x, double y) { return (R - x) + (B - y); }, 2},
      {"diagonal from the top right", [] { return new TDiagLines(10, 4); }, kRect, W + H + kEdge,
       false, [=](double x, double y) { return (R - x) + (y - T); }, 2},
      {"diagonal opening", [] { return new TDiagLines(8, 2); }, kRect, 350 + kEdge, false,
       [=](double x, double y) { return std::fabs((x - L) + (y - T) - 350); }, 2},
      {"diagonal closing", [] { return new TDiagLines(8, 1); }, kRect, 350 + kEdge, true,
       [=](double x, double y) { return std::fabs((x - L) + (y - T) - 350); }, 2},
      {"diagonal opening mirrored", [] { return new TDiagLines(8, 4); }, kRect, 350 + kEdge, false,
       [=](double x, double y) { return std::fabs((x - L) + (B - y) - 350); }, 2},
      {"circle beyond the top left corner, reversed",
       [] { return new TCircleFilter(-0.25f, -0.5f, true); }, kRect,
       std::hypot(500, 450) - outsideCorner + kEdge, true, circle(-80, -140, outsideCorner), 4},
      {"rhomb left outside, reversed",
       [] {
         auto* f = new TRhombFilter(-0.25f, 0.3f);
         f->Reverse = true;
         return f;
       },
       kRect, W + 210 + kEdge, true, rhomb(-80, 100, 100), 2},
      {"rectangle off centre, reversed",
       [] {
         // Reversed, the radius runs from 320 + 60 = 380 down to 0; the extent is that of the
         // forward shape.
         auto* f = new TSquareFilter(0.3f, 0.8f);
         f->Reverse = true;
         return f;
       },
       kRect, 240 * W / H + kEdge, true, square(140, 250, 0), 2},
      // Width + height odd: the middle diagonal starts at (401 + 300) div 2 = 350, not 350.5.
      {"diagonal opening, odd size", [] { return new TDiagLines(8, 2); }, Rect(20, 10, 421, 310),
       350 + kEdge, false, [=](double x, double y) { return std::fabs((x - L) + (y - T) - 350); },
       2},
  };
  return w;
}

TEST(ShapeWipeProbe, EveryPixelFollowsTheShapeAndTheSCurve) {
  for (const auto& w : Wipes()) {
    // The ends matter most. At 0 the radius is 0 and nothing may show; at 1 the ramp begins at the
    // farthest corner and every pixel must be 255. Reversed shapes swap the two.
    for (double p : {0.0, 0.1, 0.5, 0.9, 1.0}) {
      // Duration 1 makes the time equal to the progress p.
      auto f = probes::SetUpFilter(w.make(), w.rect, 1, float(kEdge));
      EXPECT_NEAR(f->Extent, w.extent, 0.01) << w.name;
      auto ctl = probes::Render(*f, float(p), w.rect);
      auto got = probes::RasteriseMask(*ctl, w.rect);
      // The outer radius, where alpha reaches 0. For the centred circle at p = 0.1 it is 31, so
      // the ramp would begin at −29: the centre is already 29/60 into the edge and gets 255 −
      // 123.25²/128 = 136.3, not 255.
      double r = w.extent * p;
      if (w.reverse) r = w.extent - r;
      int width = w.rect.right - w.rect.left;
      int bad = 0;
      double worst = 0;
      for (int y = w.rect.top; y < w.rect.bottom; ++y)
        for (int x = w.rect.left; x < w.rect.right; ++x) {
          double want = EdgeAlpha(w.rho(SampleX(x), SampleY(y)), r, kEdge);
          double have = got[std::size_t(y - w.rect.top) * width + (x - w.rect.left)];
          double diff = std::fabs(have - want);
          if (diff > w.tolerance) {
            // Only the first three bad pixels of a shape and time are printed. The counter goes
            // on, so the final check still reports the full number.
            if (bad++ < 3)
              ADD_FAILURE() << w.name << " p " << p << " pixel (" << x << ", " << y << ") has "
                            << have << ", wants " << want;
          }
          // Taken from passing pixels as well, so the message gives the true maximum.
          worst = std::max(worst, diff);
        }
      EXPECT_EQ(bad, 0) << w.name << " p " << p << " worst difference " << worst;
    }
  }
}

// Run forwards a shape only ever uncovers more; reversed, only ever less.
TEST(ShapeWipeProbe, MasksMoveOneWayOverTime) {
  // One filter is rendered at all 41 times here, so anything a render left behind in it would also
  // disturb the next mask.
  for (const auto& w : Wipes()) {
    auto f = probes::SetUpFilter(w.make(), w.rect, 1, float(kEdge));
    // Turns a step in the wrong direction into a positive number. Forwards a fall from 200 to 195
    // gives 5 and counts as bad; reversed it is the rise from 195 to 200 that gives 5. Up to 3
    // levels are tolerated.
    const double sign = w.reverse ? -1 : 1;
    std::vector<double> prev;
    int bad = 0;
    for (int k = 0; k <= 40; ++k) {
      auto got = probes::RasteriseMask(*probes::Render(*f, k / 40.0f, w.rect), w.rect);
      // The first mask has no predecessor to be compared with.
      if (!prev.empty())
        for (std::size_t i = 0; i < got.size(); ++i) bad += sign * (prev[i] - got[i]) > 3;
      prev = std::move(got);
    }
    EXPECT_EQ(bad, 0) << w.name;
  }
}

TEST(ShapeWipeProbe, AGridOfTilesReceivesTheSameMask) {
  // Irregular columns and rows over the rectangle; the cells together show the one mask.
  float xs[] = {20, 77.5f, 220, 300, 420}, ys[] = {10, 160.25f, 310};
  for (const auto& w : Wipes()) {
    // The cuts above and the literals 20, 10 and 400 in the pixel index below belong to kRect, so
    // the shape with the odd width is left out.
    if (w.rect != kRect) continue;
    auto f = probes::SetUpFilter(w.make(), w.rect, 1, float(kEdge));
    auto ctl = MakeRef<TCpuTriController>(w.rect);
    // Five and three edges make 4 × 2 cells. The grid has to be in place before Render, which
    // draws into the cells it finds.
    ctl->SetGrid(xs, 4, ys, 2);
    f->SetTime(0.4f);
    f->Render(ctl.Get());
    // One batch per cell, including cells the mask does not reach.
    EXPECT_EQ(ctl->Batches.size(), 8u) << w.name;
    // No vertex may leave its own cell. The 1e-3 allows for the float rounding of the cut points.
    for (const auto& b : ctl->Batches)
      for (const auto& t : b.Triangles)
        for (const auto& p : t.Source) {
          EXPECT_GE(p.x, xs[b.Tile.Column] - 1e-3) << w.name;
          EXPECT_LE(p.x, xs[b.Tile.Column + 1] + 1e-3) << w.name;
          EXPECT_GE(p.y, ys[b.Tile.Row] - 1e-3) << w.name;
          EXPECT_LE(p.y, ys[b.Tile.Row + 1] + 1e-3) << w.name;
        }
    // The triangles of all cells are composed together, so overlapping pieces would show as too
    // much alpha (0.5 over 0.5 gives 0.75) and gaps as too little. The cut x = 77.5 runs through
    // pixel centres, but the samples lie at 77.5013 and so fall into one cell.
    auto got = probes::RasteriseMask(*ctl, w.rect);
    double r = w.extent * 0.4;
    if (w.reverse) r = w.extent - r;
    int bad = 0;
    for (int y = w.rect.top; y < w.rect.bottom; ++y)
      for (int x = w.rect.left; x < w.rect.right; ++x) {
        double want = EdgeAlpha(w.rho(SampleX(x), SampleY(y)), r, kEdge);
        bad += std::fabs(got[std::size_t(y - 10) * 400 + (x - 20)] - want) > w.tolerance;
      }
    EXPECT_EQ(bad, 0) << w.name;
  }
}

// Edges wider than the shape's own reach: the first band starts inside the edge, at radius 0.
TEST(ShapeWipeProbe, EdgesWiderThanTheShape) {
  // At progress 0.2 and 0.5 the radius stays below 500, so no part is fully opaque. For the gap at
  // 0.2 it is 140, and the middle line, 360 into the edge, gets only 71.4²/128 = 39.8. At 0.8 the
  // gap, circle and rhomb have cores of 60, 100 and 180 again.
  const double e = 500;
  const TRect rect = Rect(0, 0, 400, 300);
  struct Case {
    const char* name;
    std::function<TCommonFilter*()> make;
    double extent, tolerance;
    std::function<double(double, double)> rho;
  };
  const Case cases[] = {
      {"gap", [] { return new THLines(0.5f, 0.5f); }, 200 + e, 2,
       [](double x, double) { return std::fabs(x - 200); }},
      {"circle", [] { return new TCircleFilter(0.5f, 0.5f, false); }, 250 + e, 3,
       [](double x, double y) { return std::hypot(x - 200, y - 150); }},
      {"rhomb", [] { return new TRhombFilter(0.5f, 0.5f); }, 350 + e, 2,
       [](double x, double y) { return std::fabs(x - 200) + std::fabs(y - 150); }}};
  for (const auto& c : cases)
    for (double p : {0.2, 0.5, 0.8}) {
      auto f = probes::SetUpFilter(c.make(), rect, 1, float(e));
      auto got = probes::RasteriseMask(*probes::Render(*f, float(p), rect), rect);
      int bad = 0;
      for (int y = 0; y < 300; ++y)
        for (int x = 0; x < 400; ++x)
          bad += std::fabs(got[std::size_t(y) * 400 + x] -
                           EdgeAlpha(c.rho(SampleX(x), SampleY(y)), c.extent * p, e)) > c.tolerance;
      EXPECT_EQ(bad, 0) << c.name << " p " << p;
    }
}

TEST(ShapeWipeProbe, ThePlaceRectangleScalesTheMaskAroundTheCentre) {
  // The geometry is computed on 400 × 300 and placed at half the size in (100, 100, 300, 250).
  auto f = probes::SetUpFilter(new THLines(0.5f, 0.5f), Rect(0, 0, 400, 300), 1, float(kEdge));
  // Set after the set-up, so the extent stays that of the 400 × 300 geometry and the place changes
  // only the mapping.
  f->PlaceRect = Rect(100, 100, 300, 250);
  auto ctl = probes::Render(*f, 0.5f, f->PlaceRect);
  auto got = probes::RasteriseMask(*ctl, f->PlaceRect);
  // In pixels of the geometry: 130, which is 65 on the place.
  double r = (200 + kEdge) * 0.5;
  int bad = 0;
  for (int y = 100; y < 250; ++y)
    for (int x = 100; x < 300; ++x) {
      // Maps a place pixel back: the centre 200 of the place goes to the centre 200 of the
      // geometry, at twice the distance. Place x = 265 becomes 330, which is 130 from the centre
      // and so just where alpha reaches 0.
      double xr = (SampleX(x) - 200) * 2 + 200;
      double want = EdgeAlpha(std::fabs(xr - 200), r, kEdge);
      if (std::fabs(got[std::size_t(y - 100) * 200 + (x - 100)] - want) > 3) ++bad;
    }
  EXPECT_EQ(bad, 0);
}

TEST(ShapeWipeProbe, AnOffsetPlaceTakesTheMaskAlong) {
  // Computed on (20, 10, 420, 310) around the centre (0.3, 0.8), placed at (300, 200, 500, 350):
  // half the size, the centre landing on the same fractions of the place.
  auto f = probes::SetUpFilter(new TSquareFilter(0.3f, 0.8f), kRect, 1, float(kEdge));
  f->PlaceRect = Rect(300, 200, 500, 350);
  auto ctl = probes::Render(*f, 0.5f, f->PlaceRect);
  auto got = probes::RasteriseMask(*ctl, f->PlaceRect);
  // The top edge is the farthest, 240 × 4/3 = 320 in x units. With the edge that makes 380, and
  // half of it 190.
  double r = (240 * 400.0 / 300 + kEdge) * 0.5;
  int bad = 0;
  for (int y = 200; y < 350; ++y)
    for (int x = 300; x < 500; ++x) {
      // The centre lands on (360, 320) of the place and on (140, 250) of the geometry. Both axes
      // are scaled by 2, so the distance measure of the square applies unchanged after the
      // mapping.
      double xr = (SampleX(x) - (300 + 200 * 0.3)) * 2 + 140;
      double yr = (SampleY(y) - (200 + 150 * 0.8)) * 2 + 250;
      double rho = std::max(std::fabs(xr - 140), std::fabs(yr - 250) * 400 / 300);
      bad += std::fabs(got[std::size_t(y - 200) * 200 + (x - 300)] - EdgeAlpha(rho, r, kEdge)) > 3;
    }
  EXPECT_EQ(bad, 0);
}

TEST(ShapeWipeProbe, CircleCentredOn800By600) {
  auto f = probes::SetUpFilter(new TCircleFilter(0.5f, 0.5f, false), Rect(0, 0, 800, 600), 1, 0);
  // The half diagonal, hypot(400, 300), with an edge of 0.
  EXPECT_FLOAT_EQ(f->Extent, 500);
  EXPECT_EQ(f->Segments, 128);
  auto ctl = probes::Render(*f, 0.5f, f->PlaceRect);
  auto got = probes::RasteriseMask(*ctl, f->PlaceRect);
  int bad = 0;
  for (int y = 0; y < 600; ++y)
    for (int x = 0; x < 800; ++x) {
      double d = std::hypot(SampleX(x) - 400, SampleY(y) - 300);
      double a = got[std::size_t(y) * 800 + x];
      // The radius is 250. Pixels within 1 of it are not judged, as a hard rim puts them on either
      // side; a regular polygon of 128 sides inscribed in that circle departs from it by less than
      // 0.08.
      if ((d < 249 && a < 254.5) || (d > 251 && a > 0.5)) ++bad;
    }
  EXPECT_EQ(bad, 0);

  // The centre is (−100, 300): 100 from the left side and hypot(900, 300) = 948.7 from the right
  // corners. An outside centre also uses twice the segments.
  auto outside =
      probes::SetUpFilter(new TCircleFilter(-0.125f, 0.5f, false), Rect(0, 0, 800, 600), 1, 0);
  EXPECT_EQ(outside->Segments, 256);
  EXPECT_FLOAT_EQ(outside->NearDistance, 100);
  EXPECT_NEAR(outside->Extent, std::hypot(900, 300) - 100, 1e-3);
}

TEST(ShapeWipeProbe, NarrowEdgesMergeIntoFewerBands) {
  // A vertical gap drawn as its core plus bands, each band two rectangles of two triangles.
  // Knots lie 255/14 × e/255 apart: 2.86 pixels for e = 40 (every knot closes a band), 1.43 for
  // 20 (every second), 0.71 for 10 (every third, and the last).
  const std::pair<float, int> cases[] = {{40, 14}, {20, 7}, {10, 5}};
  // The expected counts put the smallest band width between 1.43 pixels, which is not enough to
  // close a band, and 2.14, which is.
  for (auto [edge, bands] : cases) {
    auto f = probes::SetUpFilter(new THLines(0.5f, 0.5f), Rect(0, 0, 400, 300), 1, edge);
    // r = 150: the core reaches 150 − e > 0 and the edge stays inside the rectangle.
    auto ctl = probes::Render(*f, 150 / (200 + edge), f->PlaceRect);
    // Gives 60, 32 and 24 triangles. The outer radius of 150 stays inside the half width of 200;
    // beyond it, clipping could change the count.
    EXPECT_EQ(probes::AllTriangles(*ctl, TTriangleKind::Mask).size(), 4u * (1 + bands)) << edge;
  }
}

TEST(ShapeWipeProbe, DiagonalVariants) {
  struct Case {
    int variant, kind, mode;
    bool flip, reverse;
  };
  // Kinds 3 and 4 are kinds 1 and 2 mirrored top to bottom (Flip). Variant 8 always has mode 1 and
  // runs reversed for the odd kinds; variant 10 is never reversed and starts from the opposite
  // corner through mode 2 instead.
  const Case cases[] = {{8, 1, 1, false, true},   {8, 3, 1, true, true},    {8, 2, 1, false, false},
                        {8, 4, 1, true, false},   {10, 1, 0, false, false}, {10, 3, 0, true, false},
                        {10, 2, 2, false, false}, {10, 4, 2, true, false}};
  for (const auto& c : cases) {
    TDiagLines d(c.variant, c.kind);
    EXPECT_EQ(d.Mode, c.mode) << c.variant << "/" << c.kind;
    EXPECT_EQ(d.Flip, c.flip) << c.variant << "/" << c.kind;
    EXPECT_EQ(d.Reverse, c.reverse) << c.variant << "/" << c.kind;
    EXPECT_EQ(d.CenterX, 0);
    EXPECT_EQ(d.CenterY, 0);
  }
}

TEST(ShapeWipeProbe, RectangleFramesKeepThePictureProportions) {
  auto f = probes::SetUpFilter(new TSquareFilter(0.5f, 0.5f), Rect(0, 0, 1600, 900), 1, 20);
  // Height over width, 900/1600, the inverse of the W/H by which the square measure in Wipes
  // scales y.
  EXPECT_DOUBLE_EQ(f->Ratio, 0.5625);
  auto ctl = probes::Render(*f, 0.5f, f->PlaceRect);
  // Every vertex is a corner of a frame whose half-height is its half-width × 0.5625, or a cut
  // point on the border.
  for (const auto& t : probes::AllTriangles(*ctl, TTriangleKind::Mask))
    for (const auto& p : t.Source) {
      // Half extents of the frame through the vertex. At progress 0.5 the outermost frame is (800
      // + 20)/2 = 410 by 230.6, well inside the rectangle. The centre itself passes too, as a
      // frame of size 0.
      double hx = std::fabs(p.x - 800), hy = std::fabs(p.y - 450);
      bool onBorder = p.x == 0 || p.x == 1600 || p.y == 0 || p.y == 900;
      bool onFrameCorner = std::fabs(hy - hx * 0.5625) < 0.05;
      EXPECT_TRUE(onBorder || onFrameCorner) << p.x << ", " << p.y;
    }
}

TEST(ShapeWipeProbe, AnEmptyRectangleDrawsNothingAndStaysFinite) {
  // The unary plus turns each lambda into a plain function pointer. With the common return type
  // all three then have one type, which the braced list needs.
  for (auto* make : {+[]() -> TCommonFilter* { return new TCircleFilter(0.5f, 0.5f, false); },
                     +[]() -> TCommonFilter* { return new TSquareFilter(0.5f, 0.5f); },
                     +[]() -> TCommonFilter* { return new TDiagLines(8, 1); }}) {
    // Width 0 with height 50 makes any height-to-width ratio a division by zero, and the edge of 0
    // leaves the ramp no width either.
    auto f = probes::SetUpFilter(make(), Rect(10, 10, 10, 50), 1, 0);
    // Recording no triangle at all passes; any that are recorded must have finite x and alpha.
    auto ctl = probes::Render(*f, 0.5f, Rect(10, 10, 10, 50));
    for (const auto& t : probes::AllTriangles(*ctl, TTriangleKind::Mask))
      for (const auto& p : t.Source) EXPECT_TRUE(std::isfinite(p.x) && std::isfinite(p.value));
  }
}

}  // namespace
}  // namespace kyv
