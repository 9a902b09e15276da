/*
 * Checks how polygons are cut along grid lines: TXSeparator sorts them into columns, T2DSeparator
 * into columns and rows, with the value at each cut point interpolated linearly. Input goes in
 * through AddPolygon and accumulates in the cells until Clear, so tests that compare one polygon
 * after another clear in between. Exact vertex lists are compared for hand-made triangles; for
 * random ones the area and value integral summed over the cells must match the input.
 */
#include "compositor/transitions/qxTriangler2.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include "core/base/kvExceptions.h"
#include "tests/compositor/transitions/TransitionTestSupport.h"

namespace kyv {
namespace {

using testing::Polygon;
using testing::Polygons;

// Vertices are compared by index, so the same polygon starting at another corner fails.
void ExpectPolygon(const Polygon& got, const Polygon& want) {
  ASSERT_EQ(got.size(), want.size());
  for (std::size_t i = 0; i < want.size(); ++i) {
    EXPECT_NEAR(got[i].x, want[i].x, 1e-4) << i;
    EXPECT_NEAR(got[i].y, want[i].y, 1e-4) << i;
    EXPECT_NEAR(got[i].value, want[i].value, 1e-4) << i;
  }
}

// Area and the integral of the linearly interpolated value, by the shoelace formula over a fan.
struct TMoments {
  double Area = 0;
  double ValueIntegral = 0;
};
// Areas are signed: a cell polygon with reversed winding would subtract from the sum. Over a
// triangle a linear value integrates to the area times the mean of the corner values. Fewer than
// three points give zero.
TMoments Moments(const Polygon& p) {
  TMoments m;
  for (std::size_t i = 1; i + 1 < p.size(); ++i) {
    double a =
        ((p[i].x - p[0].x) * (p[i + 1].y - p[0].y) - (p[i + 1].x - p[0].x) * (p[i].y - p[0].y)) / 2;
    m.Area += a;
    m.ValueIntegral += a * (p[0].value + p[i].value + p[i + 1].value) / 3;
  }
  return m;
}

TEST(QxTriangler2Test, ColumnCutsOfOneTriangle) {
  const float cuts[] = {0, 100, 200};
  auto sep = MakeRef<TXSeparator>(cuts, 2);
  struct Case {
    const char* name;
    Polygon triangle;
    std::vector<Polygon> cell0, cell1;
  };
  // The crossing case traced: the edge from (50, 10, 0) to (150, 10, 100) meets x = 100 halfway,
  // giving (100, 10, 50), and the edge from (150, 90, 100) back to the start gives (100, 50, 50).
  const Case cases[] = {
      {"inside one cell arrives unchanged",
       {{110, 10, 1}, {190, 10, 2}, {150, 90, 3}},
       {},
       {{{110, 10, 1}, {190, 10, 2}, {150, 90, 3}}}},
      {"crossing a cut puts the two cut points on both sides",
       {{50, 10, 0}, {150, 10, 100}, {150, 90, 100}},
       {{{50, 10, 0}, {100, 10, 50}, {100, 50, 50}}},
       {{{100, 10, 50}, {150, 10, 100}, {150, 90, 100}, {100, 50, 50}}}},
      {"a vertex on a cut goes to both cells",
       {{100, 10, 7}, {150, 50, 7}, {50, 50, 7}},
       {{{100, 10, 7}, {100, 50, 7}, {50, 50, 7}}},
       {{{100, 10, 7}, {150, 50, 7}, {100, 50, 7}}}},
      {"outside the outer cuts is dropped, the cut points stay",
       {{-50, 10, 0}, {50, 10, 100}, {50, 90, 100}},
       {{{0, 10, 50}, {50, 10, 100}, {50, 90, 100}, {0, 50, 50}}},
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    sep->Clear();
    // The two indices are the first and last point, both included: 0 and 2 for three points.
    sep->AddPolygon(c.triangle.data(), 0, 2);
    const std::vector<Polygon>* want[] = {&c.cell0, &c.cell1};
    for (int k = 0; k < 2; ++k) {
      auto got = Polygons(sep->Cells[k]);
      ASSERT_EQ(got.size(), want[k]->size()) << "cell " << k;
      for (std::size_t i = 0; i < got.size(); ++i) ExpectPolygon(got[i], (*want[k])[i]);
    }
  }
}

TEST(QxTriangler2Test, GridCutsKeepAreaAndValueOfTrianglesInsideTheGrid) {
  const float xs[] = {0, 37.5f, 100, 101, 250};
  const float ys[] = {-20, 0, 66.25f, 200};
  auto sep = MakeRef<T2DSeparator>(xs, 4, ys, 3);
  std::mt19937 rng(12);
  std::uniform_real_distribution<float> x(0, 250), y(-20, 200), v(0, 255);
  for (int n = 0; n < 200; ++n) {
    Polygon tri = {{x(rng), y(rng), v(rng)}, {x(rng), y(rng), v(rng)}, {x(rng), y(rng), v(rng)}};
    sep->AddPolygon(tri.data(), 0, 2);
    TMoments want = Moments(tri), got;
    for (int r = 0; r < 3; ++r) {
      for (int c = 0; c < 4; ++c) {
        for (const Polygon& p : Polygons(sep->GetCell(c, r))) {
          for (const TPointInfo& q : p) {
            EXPECT_GE(q.x, xs[c] - 1e-3);
            EXPECT_LE(q.x, xs[c + 1] + 1e-3);
            EXPECT_GE(q.y, ys[r] - 1e-3);
            EXPECT_LE(q.y, ys[r + 1] + 1e-3);
          }
          TMoments m = Moments(p);
          got.Area += m.Area;
          got.ValueIntegral += m.ValueIntegral;
        }
      }
    }
    double tolerance = 1e-4 * (250 * 220);
    EXPECT_NEAR(got.Area, want.Area, tolerance) << n;
    EXPECT_NEAR(got.ValueIntegral, want.ValueIntegral, tolerance * 255) << n;
    sep->Clear();
  }
}

TEST(QxTriangler2Test, GridClipsWhatLiesOutside) {
  const float xs[] = {0, 50, 100};
  const float ys[] = {0, 100};
  auto sep = MakeRef<T2DSeparator>(xs, 2, ys, 1);
  // A triangle far larger than the grid covers both cells completely.
  Polygon tri = {{-1000, -1000, 0}, {3000, -1000, 0}, {-1000, 3000, 0}};
  // The long side lies on x + y = 2000 and the far grid corner (100, 100) only reaches 200, so
  // each 50 x 100 cell is filled.
  sep->AddPolygon(tri.data(), 0, 2);
  for (int c = 0; c < 2; ++c)
    EXPECT_NEAR(Moments(Polygons(sep->GetCell(c, 0))[0]).Area, 5000, 1e-2);
}

TEST(QxTriangler2Test, NonConvexPolygonIsOnePolygonPerRow) {
  const float xs[] = {0, 1000};
  const float ys[] = {0, 50, 100};
  auto sep = MakeRef<T2DSeparator>(xs, 1, ys, 2);
  // A U shape whose two arms both reach into the top row.
  Polygon u = {{10, 10, 0}, {20, 10, 0}, {20, 80, 0}, {80, 80, 0},
               {80, 10, 0}, {90, 10, 0}, {90, 90, 0}, {10, 90, 0}};
  sep->AddPolygon(u.data(), 0, 7);
  // Row 0 holds only the two separate arms, yet they count as one polygon, so a reader of the cell
  // must not assume a convex outline.
  EXPECT_EQ(sep->GetCell(0, 0).EndCount, 1);
  EXPECT_EQ(sep->GetCell(0, 1).EndCount, 1);
}

TEST(QxTriangler2Test, ClearKeepsCapacitiesAndCreateRefusesNoCells) {
  const float cuts[] = {0, 10};
  auto sep = MakeRef<TXSeparator>(cuts, 1);
  std::vector<TPointInfo> many;
  // 40 steps of 0.157 make nearly a full circle of radius 4 around (5, 5); the coordinates stay
  // within 1 to 9, so no cut adds points.
  for (int i = 0; i < 40; ++i)
    many.push_back({5 + 4 * std::sin(i * 0.157f), 5 + 4 * std::cos(i * 0.157f), 0});
  sep->AddPolygon(many.data(), 0, 39);
  EXPECT_EQ(sep->Cells[0].PointCount, 40);
  // The size of Points is capacity; PointCount says how many entries are in use.
  EXPECT_EQ(sep->Cells[0].Points.size(), 64u);
  sep->Clear();
  EXPECT_EQ(sep->Cells[0].PointCount, 0);
  EXPECT_EQ(sep->Cells[0].EndCount, 0);
  EXPECT_EQ(sep->Cells[0].Points.size(), 64u);
  EXPECT_THROW(MakeRef<TXSeparator>(cuts, 0), EAssertionFailed);
}

}  // namespace
}  // namespace kyv
