/*
 * Checks the mask filters (fade, gates, diagonals, rhomb, rectangle, circle, mosaic) and the slide
 * and push filters against formulas written out in the tests. A filter goes through SetUpFilter,
 * which gives it a rectangle, a duration and an edge width, then through SetTime and Render, or
 * RenderAt for both. The controller records batches of triangles per tile; mask tests read alpha
 * from them directly or through MaskAlpha, and moving tests compare destination with source. Empty
 * rectangles, missing grids, huge coordinates and centres outside the rectangle are covered as
 * well.
 */
#include "compositor/transitions/qxDrawFilter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "compositor/transitions/qxTransitionFactory.h"
#include "tests/compositor/transitions/TransitionTestSupport.h"

namespace kyv {
namespace {

using namespace kyv::testing;

// The soft edge's curve, written from its definition.
double S(double x) {
  // Dividing by 128 and not 127.5 leaves a step of about one level in the middle: the lower half
  // ends near 127.002 and the upper begins at 127.998. The mask comparison allows for more than
  // that.
  return x < 127.5 ? x * x / 128 : 255 - (255 - x) * (255 - x) / 128;
}

TEST(QxDrawFilterTest, TimeAndDuration) {
  auto f = SetUpFilter(new TAlphaFilter, {0, 0, 100, 100}, 2, 0);
  f->SetTime(-1);
  EXPECT_EQ(f->Time, 0);
  f->SetTime(5);
  EXPECT_EQ(f->Time, 2);
  // NaN compares false with both limits, so clamping by comparisons alone could let it through; it
  // has to end up as 0.
  f->SetTime(NAN);
  EXPECT_EQ(f->Time, 0);
  EXPECT_DOUBLE_EQ(f->InvDuration, 0.5);
  EXPECT_FALSE(f->MovesPictures);

  // A duration of zero has no reciprocal, so InvDuration is 0 and the progress stays at the
  // beginning: the picture is still invisible at time 3.
  auto zero = SetUpFilter(new TAlphaFilter, {0, 0, 100, 100}, 0, 0);
  EXPECT_EQ(zero->InvDuration, 0);
  for (float t : {0.0f, 0.5f, 3.0f}) {
    auto ctl = RenderAt(*zero, t);
    for (const auto& tri : ctl->Batches.at(0).Triangles)
      for (const auto& p : tri.Source) EXPECT_EQ(p.value, 0);
  }
}

TEST(QxDrawFilterTest, CrossFadeAtHalfTime) {
  auto f = SetUpFilter(new TAlphaFilter, {10, 20, 110, 70}, 2, 0);
  auto ctl = RenderAt(*f, 1);
  ASSERT_EQ(ctl->Batches.size(), 1u);
  const auto& tris = ctl->Batches[0].Triangles;
  ASSERT_EQ(tris.size(), 2u);
  double area = 0;
  for (const auto& tri : tris) {
    // Time 1 of 2 is a progress of 0.5, and 255 × 0.5 is kept as a fraction, not rounded to a
    // whole level.
    for (const auto& p : tri.Source) EXPECT_EQ(p.value, 127.5f);
    // Half the absolute cross product is the triangle's area whichever way it winds; the two must
    // add up to the 100 × 50 rectangle.
    area += std::fabs((tri.Source[1].x - tri.Source[0].x) * (tri.Source[2].y - tri.Source[0].y) -
                      (tri.Source[2].x - tri.Source[0].x) * (tri.Source[1].y - tri.Source[0].y)) /
            2;
  }
  EXPECT_DOUBLE_EQ(area, 100.0 * 50);
}

TEST(QxDrawFilterTest, SCurveTable) {
  StartCompositorUnits();
  // The knots lie 255 / 14 = 18.21 apart. Knot 7 would be exactly 127.5, but it reads slightly
  // less and so falls in the lower half of the curve: 127.0019 and not 127.998.
  EXPECT_FLOAT_EQ(SCurveX(7), 127.49999f);
  const std::pair<int, float> knots[] = {{0, 0},        {1, 2.59f},     {3, 23.33f},
                                         {5, 64.80f},   {7, 127.0019f}, {9, 190.20f},
                                         {11, 231.67f}, {13, 252.41f},  {14, 255}};
  for (auto [i, y] : knots) EXPECT_NEAR(SCurveY(i), y, 0.01) << i;
}

// Every pixel of a rectangle against the mask's own definition: the shape's distance d from its
// centre line, a solid core up to r − e and the soft edge 255 − S((d − (r − e)) × 255 / e).
struct MaskCase {
  std::string name;
  std::function<TCommonFilter*()> make;
  // This is the radius at full progress: the distance of the farthest point plus the edge width,
  // so that the soft edge has left the rectangle by then. For the gate it is 200 + 60 = 260.
  double extent;
  std::function<double(double x, double y)> distance;  // negative: not covered
};

TEST(QxDrawFilterTest, ShapeMasksFollowTheirFormula) {
  const TRect rect{0, 0, 400, 300};
  const double e = 60;
  // The distances come from the centre in pixels. The rhomb's (0.3, 0.6) is (120, 180), leaving
  // 280 + 180 to the farthest corner; the circle reaches hypot(200, 150) = 250; the diagonals span
  // 400 + 300 = 700. The rectangle scales its vertical distance by 4/3 so that all four sides
  // arrive together.
  const MaskCase cases[] = {
      {"gate", [] { return new THLines(0.5f, 0.5f); }, 200 + e,
       [](double x, double) { return std::fabs(x - 200); }},
      {"horizontal gate", [] { return new TVLines(0.5f, 0.5f); }, 150 + e,
       [](double, double y) { return std::fabs(y - 150); }},
      {"page from the bottom edge", [] { return new TVLines(0.0f, 1.0f); }, 300 + e,
       [](double, double y) { return 300 - y; }},
      {"rhomb", [] { return new TRhombFilter(0.3f, 0.6f); }, 280 + 180 + e,
       [](double x, double y) { return std::fabs(x - 120) + std::fabs(y - 180); }},
      {"rectangle", [] { return new TSquareFilter(0.5f, 0.5f); }, 200 + e,
       [](double x, double y) { return std::max(std::fabs(x - 200), std::fabs(y - 150) * 4 / 3); }},
      {"circle", [] { return new TCircleFilter(0.5f, 0.5f, false); }, 250 + e,
       [](double x, double y) { return std::hypot(x - 200, y - 150); }},
      {"diagonal from the left", [] { return new TDiagLines(10, 1); }, 700 + e,
       [](double x, double y) { return x + y; }},
      {"diagonal from the right, mirrored", [] { return new TDiagLines(10, 4); }, 700 + e,
       [](double x, double y) { return 400 + y - x; }},
      {"diagonal from the middle", [] { return new TDiagLines(8, 2); }, 350 + e,
       [](double x, double y) { return std::fabs(x + y - 350); }},
      {"diagonal closing on the middle, mirrored", [] { return new TDiagLines(8, 3); }, 350 + e,
       [](double x, double y) { return std::fabs(x - y - 50); }},
  };
  for (const MaskCase& c : cases) {
    for (bool flipReverse : {false, true}) {
      for (double p : {0.1, 0.5, 0.9}) {
        SCOPED_TRACE(c.name + (flipReverse ? " reversed" : "") + " at " + std::to_string(p));
        auto f = SetUpFilter(c.make(), rect, 1, static_cast<float>(e));
        EXPECT_NEAR(f->Extent, c.extent, 1e-3);
        // The flag is toggled and not set, because the diagonal of kind 3 already starts reversed
        // and both directions are wanted for each shape.
        if (flipReverse) f->Reverse = !f->Reverse;
        // For the gate at 0.1 the radius is 26, or 234 when reversed. With an edge of 60 the first
        // gives a = −34: there is no solid core yet, only the outer part of the soft edge.
        double r = c.extent * p;
        if (f->Reverse) r = c.extent - r;
        const double a = r - e;
        auto ctl = RenderAt(*f, static_cast<float>(p));
        TCpuPicture mask = MaskAlpha(*ctl);
        int worst = 0;
        for (int y = 0; y < 300; ++y) {
          for (int x = 0; x < 400; ++x) {
            double d = c.distance(x + 0.5, y + 0.5);
            // The outside test comes first, then the core. For the gate at 0.5, r is 130 and a is
            // 70: the pixel at x = 300 has d = 100.5, which lies 129.6 along the curve and gives
            // an alpha of about 123.
            double want = d < 0 || d >= r ? 0 : d <= a ? 255 : 255 - S((d - a) * 255 / e);
            // The cast cuts the difference to a whole number, so the limit of 2 below admits
            // differences of less than 3.
            worst = std::max(worst, static_cast<int>(std::fabs(AlphaAt(mask, x, y) - want)));
          }
        }
        EXPECT_LE(worst, 2);
      }
    }
  }
}

// Pixels clearly inside radius rIn … rOut around (cx, cy) are fully covered, those clearly outside
// are not.
void ExpectRing(const TCpuPicture& mask, double cx, double cy, double rIn, double rOut) {
  int wrong = 0;
  for (int y = 0; y < mask.Height; ++y) {
    for (int x = 0; x < mask.Width; ++x) {
      double d = std::hypot(x + 0.5 - cx, y + 0.5 - cy);
      int alpha = AlphaAt(mask, x, y);
      // Pixels within one of either radius are not judged, since the outline crosses them. With
      // rIn = 0 the inner test can't be true, and the ring becomes a disc.
      if (d > rIn + 1 && d < rOut - 1 && alpha != 255) ++wrong;
      if ((d < rIn - 1 || d > rOut + 1) && alpha != 0) ++wrong;
    }
  }
  EXPECT_EQ(wrong, 0);
}

TEST(QxDrawFilterTest, CircleWipeIsADisc) {
  auto f = SetUpFilter(new TCircleFilter(0.5f, 0.5f, false), {0, 0, 800, 600}, 1, 0);
  // The farthest corner is hypot(400, 300) = 500 away, so half time gives a radius of 250. A
  // centre inside the rectangle uses 128 segments, one outside 256.
  EXPECT_FLOAT_EQ(f->Extent, 500);
  EXPECT_EQ(f->Segments, 128);
  ExpectRing(MaskAlpha(*RenderAt(*f, 0.5f)), 400, 300, 0, 250);

  // A centre 100 pixels left of the rectangle: rings start at radius 100.
  auto outside = SetUpFilter(new TCircleFilter(-0.125f, 0.5f, false), {0, 0, 800, 600}, 1, 0);
  EXPECT_EQ(outside->Segments, 256);
  EXPECT_FLOAT_EQ(outside->NearDistance, 100);
  // The farthest corners are 900 across and 300 up or down from the centre, about 948.7 away. The
  // radius runs from 100 to there, so at half time it is 100 + 424.3 = 524.3.
  const double maxDistance = std::hypot(900, 300);
  EXPECT_NEAR(outside->Extent, maxDistance - 100, 1e-3);
  ExpectRing(MaskAlpha(*RenderAt(*outside, 0.5f)), -100, 300, 100, 100 + (maxDistance - 100) * 0.5);
}

// Records the bands a gate draws.
class TBandRecorder : public THLines {
 public:
  using THLines::THLines;
  struct Band {
    // Distances from the middle line, and the alpha at each of them.
    float from, to, aF, aT;
    std::int32_t index;
  };
  std::vector<Band> Bands;

 protected:
  // The band is recorded and then passed on, so the gate still draws as usual.
  void DrawBand(float from, float to, float aF, float aT, std::int32_t index) override {
    Bands.push_back({from, to, aF, aT, index});
    THLines::DrawBand(from, to, aF, aT, index);
  }
};

TEST(QxDrawFilterTest, SoftEdgeBands) {
  struct Case {
    float edge, time;
    std::size_t bands;
  };
  // Knots of the curve lie edge / 14 apart: 40 pixels give 2.86 and every knot closes a band;
  // 20 pixels give 1.43 and pieces merge by twos; 10 pixels give 0.71 and pieces merge by threes,
  // the last always closing.
  const Case cases[] = {{40, 0.5f, 14}, {20, 0.5f, 7}, {10, 0.5f, 5}};
  for (const Case& c : cases) {
    auto f = SetUpFilter(new TBandRecorder(0.5f, 0.5f), {0, 0, 400, 300}, 1, c.edge);
    RenderAt(*f, c.time);
    // One band more than the table says, because the solid core comes first, with index −1 and
    // full alpha. For an edge of 10, the 14 pieces make four groups of three and a last one of
    // two, hence five.
    ASSERT_EQ(f->Bands.size(), c.bands + 1) << c.edge;
    EXPECT_EQ(f->Bands[0].index, -1);
    EXPECT_EQ(f->Bands[0].aF, 255);
    for (std::size_t i = 1; i < f->Bands.size(); ++i) {
      EXPECT_EQ(f->Bands[i].index, static_cast<std::int32_t>(i - 1));
      // Neighbouring bands must share exactly the same float; a rounding difference would open a
      // hairline gap or overlap in the mask.
      EXPECT_EQ(f->Bands[i].from, f->Bands[i - 1].to);
    }
    EXPECT_NEAR(f->Bands.back().aT, 0, 1e-3);
  }
  // The edge still straddles radius 0: the first band starts there, part way down the curve.
  auto f = SetUpFilter(new TBandRecorder(0.5f, 0.5f), {0, 0, 400, 300}, 1, 100);
  RenderAt(*f, 0.1f);  // r = 30, a = −70
  ASSERT_FALSE(f->Bands.empty());
  EXPECT_EQ(f->Bands[0].from, 0);
  EXPECT_EQ(f->Bands[0].index, 0);
  // The first 70 of the edge's 100 pixels lie below radius 0. That is 178.5 along the curve, so
  // the band begins with an alpha of about 45.7.
  EXPECT_NEAR(f->Bands[0].aF, 255 - S(70 * 255.0 / 100), 1e-3);
}

TEST(QxDrawFilterTest, ReversedGateClosesOnTheMiddleLine) {
  auto f = SetUpFilter(new THLines(0.5f, 0.5f), {0, 0, 400, 300}, 1, 30);
  // Reverse is turned on after the set-up and before the first render; the gate then starts fully
  // covered and shrinks to nothing.
  f->Reverse = true;
  TCpuPicture start = MaskAlpha(*RenderAt(*f, 0));
  for (int y = 0; y < 300; y += 7)
    for (int x = 0; x < 400; x += 7) ASSERT_EQ(AlphaAt(start, x, y), 255) << x << "," << y;
  auto end = RenderAt(*f, 1);
  // Batches may still be opened for the tiles, but they must hold no triangles.
  for (const auto& b : end->Batches) EXPECT_TRUE(b.Triangles.empty());
}

TEST(QxDrawFilterTest, DiagonalVariants) {
  struct Case {
    std::int32_t variant, kind;
    std::uint8_t mode;
    bool flip, reverse;
  };
  // Kinds 3 and 4 are the flipped forms of 1 and 2. Variant 8 has mode 1 throughout and reverses
  // its odd kinds; variant 10 has mode 0 for odd kinds and 2 for even ones, and reverses none.
  const Case cases[] = {{8, 1, 1, false, true},   {8, 3, 1, true, true},    {8, 2, 1, false, false},
                        {8, 4, 1, true, false},   {10, 1, 0, false, false}, {10, 3, 0, true, false},
                        {10, 2, 2, false, false}, {10, 4, 2, true, false}};
  for (const Case& c : cases) {
    TDiagLines d(c.variant, c.kind);
    EXPECT_EQ(d.Mode, c.mode) << c.variant << "/" << c.kind;
    EXPECT_EQ(d.Flip, c.flip) << c.variant << "/" << c.kind;
    EXPECT_EQ(d.Reverse, c.reverse) << c.variant << "/" << c.kind;
  }
}

TEST(QxDrawFilterTest, RectangleWipeKeepsThePictureProportions) {
  auto f = SetUpFilter(new TSquareFilter(0.5f, 0.5f), {0, 0, 1600, 900}, 1, 0);
  EXPECT_DOUBLE_EQ(f->Ratio, 0.5625);
  // The half-height is 400 × 0.5625 = 225, so the samples lie about two pixels inside and outside
  // each border: 398 and 402 across, 223 and 227 down.
  auto ctl = RenderAt(*f, 0.5f);  // half-width 400
  TCpuPicture mask = MaskAlpha(*ctl);
  EXPECT_EQ(AlphaAt(mask, 800 + 398, 450), 255);
  EXPECT_EQ(AlphaAt(mask, 800 + 402, 450), 0);
  EXPECT_EQ(AlphaAt(mask, 800, 450 + 223), 255);
  EXPECT_EQ(AlphaAt(mask, 800, 450 + 227), 0);
}

TEST(QxDrawFilterTest, ShapesFromOutsideCentresFinish) {
  // Centres beyond a corner, a side, and far outside: at the end every pixel shows the picture.
  const std::pair<float, float> centres[] = {
      {-0.1f, -0.5f}, {1.3f, 1.1f}, {0.5f, -1.0f}, {-1.0f, 0.5f}};
  for (auto [cx, cy] : centres) {
    for (int shape = 0; shape < 3; ++shape) {
      // The casts give the branches of the conditional a common type, as two unrelated pointer
      // types would not compile.
      TCommonFilter* f = shape == 0   ? static_cast<TCommonFilter*>(new TSquareFilter(cx, cy))
                         : shape == 1 ? static_cast<TCommonFilter*>(new TRhombFilter(cx, cy))
                                      : new TCircleFilter(cx, cy, false);
      auto held = SetUpFilter(f, {0, 0, 160, 120}, 1, 16);
      TCpuPicture mask = MaskAlpha(*RenderAt(*held, 1));
      int uncovered = 0;
      for (int y = 0; y < 120; ++y)
        for (int x = 0; x < 160; ++x) uncovered += AlphaAt(mask, x, y) != 255;
      EXPECT_EQ(uncovered, 0) << "shape " << shape << " centre " << cx << "," << cy;
    }
  }
}

TEST(QxDrawFilterTest, EmptyRectangleDrawsNothing) {
  for (TCommonFilter* f : {static_cast<TCommonFilter*>(new TSquareFilter(0.5f, 0.5f)),
                           static_cast<TCommonFilter*>(new TCircleFilter(0.5f, 0.5f, false))}) {
    // The rectangle is 0 wide and 40 high, so a ratio of height to width would divide by zero.
    // Rendering has to stop before that, and also when there is no controller.
    auto held = SetUpFilter(f, {10, 10, 10, 50}, 1, 5);
    held->SetTime(0.5f);
    auto ctl = MakeRef<TCpuTriController>(TRect{0, 0, 100, 100});
    held->Render(ctl.Get());
    held->Render(nullptr);
    EXPECT_TRUE(ctl->Batches.empty());
  }
}

TEST(QxDrawFilterTest, SquareWipeFarOutKeepsItsProportions) {
  // Beyond 2^24 single precision cannot tell neighbouring integers apart: both sides of this
  // one-pixel-wide rectangle read as 2^25.
  auto f = SetUpFilter(new TSquareFilter(0.5f, 0.5f), {33554433, 0, 33554434, 3}, 1, 0);
  // The sides must be subtracted as integers or doubles: as floats they are equal, the width would
  // be 0 and the ratio infinite.
  EXPECT_DOUBLE_EQ(f->Ratio, 3.0);  // height / width
  for (float t : {0.25f, 0.5f, 1.0f}) {
    auto ctl = MakeRef<TCpuTriController>(TRect{0, 0, 10, 10});
    f->SetTime(t);
    f->Render(ctl.Get());
    for (const auto& b : ctl->Batches)
      for (const auto& tri : b.Triangles)
        for (const auto& p : tri.Source)
          ASSERT_TRUE(std::isfinite(p.x) && std::isfinite(p.y) && std::isfinite(p.value)) << t;
  }
}

// A controller before its owner has given it a grid (the owner's rectangle is still empty).
class TNoGridController : public TEffController {
 public:
  // Asking for a tile is itself the failure, reported here with a null result in place of a tile.
  TEffTile* CreateTile(const TRect&, TTileIndex) override {
    ADD_FAILURE() << "a tile of a controller without a grid";
    return nullptr;
  }
  void GetBounds(TRect& rect) override { rect = {}; }
};

TEST(QxDrawFilterTest, NoGridNoDrawing) {
  StartCompositorUnits();
  testing::TransitionConfigs configs;
  configs.Add("fade", 1, {});
  configs.Add("clock", 2, {6});
  configs.Add("broom", 2, {5}, {}, {0.1f});
  for (int f : {2, 3, 4}) configs.Add("shape" + std::to_string(f), 3, {f}, {50, 50});
  configs.Add("gate", 4, {0});
  configs.Add("page", 5, {2});
  configs.Add("mosaic", 6, {}, {4, 3, 10, 7});
  configs.Add("push", 7, {0});
  configs.Add("roll", 9, {3});
  configs.Add("flip", 10, {0});
  configs.Add("swap", 11, {0});
  for (const auto& c : configs.List) {
    auto f = MakeTransitionFilter({0, 0, 160, 120}, c.Effect().Get(), 1, 0.1, nullptr);
    ASSERT_TRUE(f) << c.Name;
    // The place rectangle is filled in, so the missing grid is the only thing that can keep the
    // filter from drawing.
    f->PlaceRect = {0, 0, 160, 120};
    auto ctl = MakeRef<TNoGridController>();
    for (float t : {0.0f, 0.5f, 1.0f}) {
      f->SetTime(t);
      EXPECT_NO_THROW(RenderFrameCalls(*f, ctl.Get())) << c.Name << " at " << t;
    }
    EXPECT_FALSE(ctl->MultiTile) << c.Name;
  }
}

// --- Mosaic dissolve

using testing::MakeMosaic;

// One entry per triangle, taken from its first corner, so a drawn cell appears twice and a skipped
// cell not at all.
std::vector<float> CellAlphas(const TCpuTriController& ctl) {
  std::vector<float> alphas;
  for (const auto& b : ctl.Batches)
    for (const auto& t : b.Triangles) alphas.push_back(t.Source[0].value);
  return alphas;
}

TEST(QxDrawFilterTest, MosaicDelaysPerSeed) {
  const TRect rect{0, 0, 300, 200};
  auto a = MakeMosaic(7, 5, 1234, 99, rect);
  auto b = MakeMosaic(7, 5, 1234, 99, rect);
  auto c = MakeMosaic(7, 5, 1235, 99, rect);
  // Equal seeds must give equal delays, so that a transition looks the same each time it is drawn.
  EXPECT_EQ(a->Delays, b->Delays);
  EXPECT_NE(a->Delays, c->Delays);
  // The first cell's delay from the generator's first step, by hand: seed × 1664525 + 1013904223.
  std::uint32_t state = 1234u * 1664525u + 1013904223u;
  // The low 23 bits over 2^23 give a fraction below 1. For seed 1234 the state is 3067928073 and
  // the fraction 0.7255, so the delay is 7182 out of 9900, a hundred times the spread of 99.
  double first = (state & 0x7FFFFF) / 8388608.0;
  EXPECT_EQ(a->Delays[0][0], static_cast<std::int32_t>(first * 9900));
  for (const auto& column : a->Delays)
    for (std::int32_t d : column) {
      EXPECT_GE(d, 0);
      EXPECT_LT(d, 9900);
    }
}

TEST(QxDrawFilterTest, MosaicWithoutSpreadIsAUniformFade) {
  auto f = MakeMosaic(3, 2, 77, 0, {0, 0, 300, 200});
  for (const auto& column : f->Delays)
    for (std::int32_t d : column) EXPECT_EQ(d, 0);
  // At 1/256 the alpha works out as −255 + 255 = 0, and cells with no alpha are not drawn.
  EXPECT_TRUE(CellAlphas(*RenderAt(*f, 1.0f / 256)).empty());
  for (float p : {0.25f, 0.5f, 1.0f}) {
    auto alphas = CellAlphas(*RenderAt(*f, p));
    ASSERT_EQ(alphas.size(), 12u) << p;  // six cells of two triangles
    // With no delays the cells share one alpha: 63 at a quarter, 127 at half and 255 at the end.
    for (float a : alphas) EXPECT_EQ(a, std::trunc(256 * p - 256) + 255) << p;
  }
}

TEST(QxDrawFilterTest, MosaicCellsAndEnds) {
  auto f = MakeMosaic(3, 2, 5, 50, {0, 0, 300, 200});
  EXPECT_TRUE(CellAlphas(*RenderAt(*f, 0)).empty());
  auto end = RenderAt(*f, 1);
  std::vector<float> alphas = CellAlphas(*end);
  ASSERT_FALSE(alphas.empty());
  for (float a : alphas) EXPECT_EQ(a, 255);
  // Cells of 100 × 100: every vertex lies on the lattice.
  for (const auto& t : end->Batches[0].Triangles)
    for (const auto& p : t.Source) {
      EXPECT_EQ(std::fmod(p.x, 100.0f), 0);
      EXPECT_EQ(std::fmod(p.y, 100.0f), 0);
    }
  // No columns means no cells to draw, and the cell width must not be computed by dividing by
  // zero.
  auto none = MakeMosaic(0, 4, 5, 50, {0, 0, 300, 200});
  EXPECT_TRUE(CellAlphas(*RenderAt(*none, 0.7f)).empty());
}

// --- Slide and push

TEST(QxDrawFilterTest, SlideMovesThePictureIn) {
  struct Case {
    std::int32_t direction;
    float p, dx, dy;
  };
  // The offset is the remaining progress times the picture's size, coming from the left, right,
  // top or bottom. Direction 2 at 0.25 still has 0.75 × 1000 = 750 to go; at progress 1 it is 0.
  const Case cases[] = {{1, 0.5f, -500, 0}, {2, 0.25f, 750, 0}, {3, 0.5f, 0, -200},
                        {4, 0.75f, 0, 100}, {1, 0, -1000, 0},   {4, 1, 0, 0}};
  for (const Case& c : cases) {
    auto f = SetUpFilter(new TSlideFilter(c.direction), {0, 0, 1000, 400}, 1, 0);
    EXPECT_TRUE(f->MovesPictures);
    auto ctl = RenderAt(*f, c.p);
    ASSERT_EQ(ctl->Batches.size(), 1u);
    ASSERT_EQ(ctl->Batches[0].Triangles.size(), 2u);
    for (const auto& t : ctl->Batches[0].Triangles) {
      EXPECT_EQ(t.Kind, TTriangleKind::Textured);
      for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(t.Source[i].value, 255);
        EXPECT_FLOAT_EQ(t.Dest[i].x - t.Source[i].x, c.dx) << c.direction << " at " << c.p;
        EXPECT_FLOAT_EQ(t.Dest[i].y - t.Source[i].y, c.dy) << c.direction << " at " << c.p;
      }
    }
  }
}

TEST(QxDrawFilterTest, PushReversedMovesTheOutgoingPictureOut) {
  auto f = SetUpFilter(new TPushFilter(3), {0, 0, 800, 400}, 2, 0);
  f->SetTime(0.5f);  // p = 0.25
  // For the outgoing picture the direction is turned round and the time becomes 2 − 0.5 = 1.5, a
  // progress of 0.75.
  f->ReverseSlide();
  EXPECT_EQ(f->Direction, 4);
  EXPECT_EQ(f->Time, 1.5f);
  auto ctl = MakeRef<TCpuTriController>(f->PlaceRect);
  f->Render(ctl.Get());
  // The outgoing picture is 0.25 × 400 = 100 down. The incoming one at progress 0.25 would be 300
  // up, so the two touch exactly, being 400 apart.
  for (const auto& t : ctl->Batches.at(0).Triangles)
    for (int i = 0; i < 3; ++i) EXPECT_FLOAT_EQ(t.Dest[i].y - t.Source[i].y, 100);
  // A second call undoes the first, so the filter can go on with the incoming picture.
  f->ReverseSlide();
  EXPECT_EQ(f->Direction, 3);
  EXPECT_EQ(f->Time, 0.5f);
}

TEST(QxDrawFilterTest, MovingFiltersSkipTilesOutsideTheBounds) {
  auto f = SetUpFilter(new TSlideFilter(2), {0, 0, 100, 100}, 1, 0);
  auto ctl = MakeRef<TCpuTriController>(TRect{0, 0, 100, 100});
  // Two columns and one row; the second column, 100 to 200, lies outside the rectangle. At half
  // time the picture reaches x = 150, but that tile must get no batch.
  const float xs[] = {0, 100, 200}, ys[] = {0, 100};
  ctl->SetGrid(xs, 2, ys, 1);
  f->SetTime(0.5f);
  f->Render(ctl.Get());
  ASSERT_EQ(ctl->Batches.size(), 1u);
  EXPECT_EQ(ctl->Batches[0].Tile.Column, 0);
}

}  // namespace
}  // namespace kyv
