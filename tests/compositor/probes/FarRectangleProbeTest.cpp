// Independent probe of transitions on rectangles at the ends of the integer range: sizes the
// factory takes from rectangles wider than 32 bits, the rectangle wipe far from the origin
// (where single precision no longer tells neighbouring integers apart), grids whose edges lie
// beyond the integers, and mask filters on a controller without a grid.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

#include "compositor/transitions/qxDrawFilter2.h"
#include "compositor/transitions/qxTransitionFactory.h"
#include "tests/compositor/probes/ProbeSupport.h"

namespace kyv {
namespace {

constexpr std::int32_t kMin = std::numeric_limits<std::int32_t>::min();
constexpr std::int32_t kMax = std::numeric_limits<std::int32_t>::max();

TRef<TKyvEffect> FarEffect(int code, std::vector<int> on, std::vector<float> floats) {
  StartCompositorUnits();
  return testing::MakeEffect(code, std::move(on), {0, 0}, std::move(floats), 12);
}

// A width or height beyond 32 bits reaches the filters as the largest 32-bit size: the roll's
// radius is w × R[0] and the broom's pivot offset (w + h) × 0.5 × R[0], both in single precision.
TEST(FarRectangleProbe, SizesBeyond32BitsSaturate) {
  struct Case {
    TRect R;
    std::int64_t W, H;  // the sizes the factory should see
  };
  const Case cases[] = {
      {Rect(kMin, kMin, kMax, kMax), kMax, kMax}, {Rect(-2000000000, 0, 2000000000, 10), kMax, 10},
      {Rect(0, kMin, 640, kMax), 640, kMax},      {Rect(0, 0, kMax, kMax), kMax, kMax},
      {Rect(10, 20, 410, 320), 400, 300},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message()
                 << c.R.left << "," << c.R.top << " .. " << c.R.right << "," << c.R.bottom);
    auto roll = FarEffect(9, {1}, {0.3f, 1.0f});
    auto f = MakeTransitionFilter(c.R, roll.Get(), 1.0, 0.1, nullptr);
    auto* r = dynamic_cast<TRollEffect2*>(f.Get());
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->Radius, static_cast<std::int32_t>(static_cast<float>(c.W) * 0.3f));
    EXPECT_GE(r->Radius, 0);

    auto broom = FarEffect(2, {5}, {0.1f});
    auto g = MakeTransitionFilter(c.R, broom.Get(), 1.0, 0.1, nullptr);
    auto* b = dynamic_cast<TBroomEffect*>(g.Get());
    ASSERT_NE(b, nullptr);
    const float offset = static_cast<float>(c.W + c.H) * 0.5f * 0.1f;
    EXPECT_NEAR(b->Offset, offset, std::fabs(offset) * 1e-6);
    EXPECT_GT(b->Offset, 0);
    // The soft edge is the rectangle's width times the smoothness: never negative.
    EXPECT_GE(g->EdgeWidth, 0.0f);
    EXPECT_TRUE(std::isfinite(g->EdgeWidth));
  }
}

// The rectangle wipe far from the origin draws the same frame as near it, moved: the same
// alphas, and every vertex within what single precision there allows. With s the spacing of
// singles at the offset (4 at 2^25), the centre and the sides are each off by up to s / 2, so
// the reach (a vertical distance times 1600 / 900) by up to 1.78 s, and a vertex by up to
// 1.78 s + s / 2 + s / 2.
TEST(FarRectangleProbe, RectangleWipeFarFromTheOriginIsTheSameFrameMoved) {
  const std::int32_t offsets[] = {1 << 25, (1 << 25) + 3, 1 << 28, -(1 << 28) - 5};
  for (std::int32_t d : offsets) {
    SCOPED_TRACE(d);
    const TRect nearRect = Rect(0, 0, 1600, 900), farRect = Rect(d, d, d + 1600, d + 900);
    auto nearWipe = testing::SetUpFilter(new TSquareFilter(0.5f, 0.5f), nearRect, 1, 100);
    auto farWipe = testing::SetUpFilter(new TSquareFilter(0.5f, 0.5f), farRect, 1, 100);
    // The ratio comes from the integer sizes: 900 / 1600.
    EXPECT_EQ(farWipe->Ratio, 0.5625);
    EXPECT_EQ(farWipe->NearDistance, 0.0f);
    const double spacing = std::ldexp(1.0, std::ilogb(std::fabs(double(d))) - 23);
    EXPECT_NEAR(farWipe->Extent, nearWipe->Extent, 1.78 * spacing);
    // Times at which the whole frame lies inside the rectangle (at its edges the two reaches
    // may cut a band differently).
    for (float t : {0.3f, 0.5f, 0.8f}) {
      SCOPED_TRACE(t);
      auto a = probes::Render(*nearWipe, t, nearRect);
      auto b = probes::Render(*farWipe, t, farRect);
      const auto ta = probes::AllTriangles(*a, TTriangleKind::Mask);
      const auto tb = probes::AllTriangles(*b, TTriangleKind::Mask);
      ASSERT_EQ(ta.size(), tb.size());
      ASSERT_FALSE(ta.empty());
      for (std::size_t i = 0; i < ta.size(); ++i)
        for (int v = 0; v < 3; ++v) {
          const TPointInfo &p = ta[i].Source[v], &q = tb[i].Source[v];
          ASSERT_TRUE(std::isfinite(q.x) && std::isfinite(q.y) && std::isfinite(q.value));
          ASSERT_NEAR(double(q.x) - d, p.x, 2.8 * spacing) << i << "/" << v;
          ASSERT_NEAR(double(q.y) - d, p.y, 2.8 * spacing) << i << "/" << v;
          ASSERT_NEAR(q.value, p.value, 0.01) << i << "/" << v;
        }
    }
  }
  // A few pixels far out: single precision cannot even tell the sides apart, yet the ratio is
  // the integer one and every vertex is a number.
  for (const TRect& r :
       {Rect(33554433, 33554433, 33554436, 33554435), Rect(kMax - 3, kMax - 2, kMax, kMax),
        Rect(kMin, kMin, kMin + 2, kMin + 3)}) {
    auto wipe = testing::SetUpFilter(new TSquareFilter(0.5f, 0.5f), r, 1, 1);
    EXPECT_EQ(wipe->Ratio, double(r.bottom - r.top) / double(r.right - r.left));
    for (float t : {0.0f, 0.5f, 1.0f}) {
      auto ctl = probes::Render(*wipe, t, r);
      for (const auto& tri : probes::AllTriangles(*ctl, TTriangleKind::Mask))
        for (int v = 0; v < 3; ++v)
          ASSERT_TRUE(std::isfinite(tri.Source[v].x) && std::isfinite(tri.Source[v].y) &&
                      std::isfinite(tri.Source[v].value));
    }
  }
}

TEST(FarRectangleProbe, GridEdgesBeyondTheIntegersSaturate) {
  StartCompositorUnits();
  auto ctl = MakeRef<TCpuTriController>(Rect(0, 0, 10, 10));
  struct Case {
    std::vector<float> Xs, Ys;
    TRect Bounds;
  };
  const Case cases[] = {
      {{-1e10f, 0, 1e10f}, {-3e9f, 3e9f}, Rect(kMin, kMin, kMax, kMax)},
      {{-2.5f, 7.9f}, {1e20f, 1e30f}, Rect(-2, kMax, 7, kMax)},
      {{0, 100}, {-1e38f, -5.5f}, Rect(0, kMin, 100, -5)},
  };
  for (const Case& c : cases) {
    ctl->SetGrid(c.Xs.data(), static_cast<std::int32_t>(c.Xs.size()) - 1, c.Ys.data(),
                 static_cast<std::int32_t>(c.Ys.size()) - 1);
    EXPECT_EQ(ctl->GetGridBounds(), c.Bounds);
  }
}

// A controller whose grid has no cells yet: the mask filters draw nothing and raise nothing.
TEST(FarRectangleProbe, MaskFiltersOnAControllerWithoutAGridDrawNothing) {
  StartCompositorUnits();
  const TRect r = Rect(0, 0, 160, 120);
  std::vector<TRef<TDrawFilter>> filters;
  filters.push_back(testing::SetUpFilter<TDrawFilter>(new TAlphaFilter(), r, 1, 10));
  filters.push_back(
      testing::SetUpFilter<TDrawFilter>(new TCircleFilter(0.5f, 0.5f, false), r, 1, 10));
  filters.push_back(testing::SetUpFilter<TDrawFilter>(new TSquareFilter(0.5f, 0.5f), r, 1, 10));
  filters.push_back(testing::SetUpFilter<TDrawFilter>(new TRhombFilter(0.5f, 0.5f), r, 1, 10));
  filters.push_back(testing::SetUpFilter<TDrawFilter>(new THLines(0.5f, 0.5f), r, 1, 10));
  filters.push_back(testing::SetUpFilter<TDrawFilter>(new TDiagLines(8, 1), r, 1, 10));
  for (const auto& f : filters) {
    SCOPED_TRACE(f->ClassName());
    auto ctl = MakeRef<TCpuTriController>(r);
    const float edge = 0;
    ctl->SetGrid(&edge, 0, &edge, 0);
    f->SetTime(0.5f);
    f->Render(ctl.Get());
    std::size_t triangles = 0;
    for (const auto& b : ctl->Batches) triangles += b.Triangles.size();
    EXPECT_EQ(triangles, 0u);
  }
}

}  // namespace
}  // namespace kyv
