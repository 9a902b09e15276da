// Probes of the polygon cutting and of the tile controller, from hand-walked cases.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "compositor/transitions/CpuTriController.h"
#include "compositor/transitions/qxTriController.h"
#include "compositor/transitions/qxTriangler2.h"
#include "core/base/TRef.h"
#include "core/base/kvExceptions.h"
#include "tests/compositor/probes/ProbeSupport.h"

namespace kyv {
namespace {

using Poly = testing::Polygon;
using testing::Polygons;

double PolyArea(const Poly& p) {
  double s = 0;
  for (std::size_t i = 0; i < p.size(); ++i) {
    const auto& a = p[i];
    const auto& b = p[(i + 1) % p.size()];
    s += double(a.x) * b.y - double(b.x) * a.y;
  }
  return std::fabs(s) / 2;
}

void ExpectPoly(const Poly& got, const Poly& want, const char* what) {
  ASSERT_EQ(got.size(), want.size()) << what;
  for (std::size_t i = 0; i < want.size(); ++i) {
    EXPECT_NEAR(got[i].x, want[i].x, 1e-4) << what << " point " << i;
    EXPECT_NEAR(got[i].y, want[i].y, 1e-4) << what << " point " << i;
    EXPECT_NEAR(got[i].value, want[i].value, 1e-4) << what << " point " << i;
  }
}

// Each case: column cuts, one triangle, and the polygons every cell must receive, walked by hand.
struct XCase {
  const char* name;
  std::vector<float> cuts;
  Poly triangle;
  std::vector<std::vector<Poly>> cells;  // per cell, its polygons in order
};

TEST(SeparatorProbe, ColumnCutsGiveTheHandWalkedPieces) {
  const XCase cases[] = {
      {"inside one cell",
       {0, 100, 200},
       {{10, 10, 1}, {90, 10, 2}, {50, 90, 3}},
       {{{{10, 10, 1}, {90, 10, 2}, {50, 90, 3}}}, {}}},
      // Crossing x = 100: the cut points (100, 0, 50) and (100, 50, 50) go to both sides.
      {"crossing one cut",
       {0, 100, 200},
       {{50, 0, 0}, {150, 0, 100}, {50, 100, 0}},
       {{{{50, 0, 0}, {100, 0, 50}, {100, 50, 50}, {50, 100, 0}}},
        {{{100, 0, 50}, {150, 0, 100}, {100, 50, 50}}}}},
      // The left vertex lies left of every cut and is dropped; the cut points on x = 0 carry
      // the value halfway between 0 and 100.
      {"clipped at the first cut",
       {0, 100},
       {{-50, 10, 0}, {50, 10, 100}, {50, 90, 100}},
       {{{{0, 10, 50}, {50, 10, 100}, {50, 90, 100}, {0, 50, 50}}}}},
      // A vertex on the cut x = 100 belongs to both neighbours.
      {"vertex on a cut",
       {0, 100, 200},
       {{50, 0, 7}, {100, 50, 8}, {50, 100, 9}},
       {{{{50, 0, 7}, {100, 50, 8}, {50, 100, 9}}}, {{{100, 50, 8}}}}},
      // Over two cuts at once, out and back: every cut point on both ways.
      {"across three cells",
       {0, 100, 200, 300},
       {{50, 0, 0}, {250, 0, 200}, {50, 100, 0}},
       {{{{50, 0, 0}, {100, 0, 50}, {100, 75, 50}, {50, 100, 0}}},
        {{{100, 0, 50}, {200, 0, 150}, {200, 25, 150}, {100, 75, 50}}},
        {{{200, 0, 150}, {250, 0, 200}, {200, 25, 150}}}}},
  };
  for (const auto& c : cases) {
    auto sep = MakeRef<TXSeparator>(c.cuts.data(), std::int32_t(c.cuts.size() - 1));
    sep->AddPolygon(c.triangle.data(), 0, 2);
    ASSERT_EQ(sep->Cells.size(), c.cells.size()) << c.name;
    for (std::size_t k = 0; k < c.cells.size(); ++k) {
      auto got = Polygons(sep->Cells[k]);
      ASSERT_EQ(got.size(), c.cells[k].size()) << c.name << " cell " << k;
      for (std::size_t j = 0; j < got.size(); ++j) ExpectPoly(got[j], c.cells[k][j], c.name);
    }
    // Clear empties and keeps the storage for the next polygon.
    auto capacity = sep->Cells[0].Points.size();
    sep->Clear();
    for (const auto& cell : sep->Cells) {
      EXPECT_EQ(cell.PointCount, 0);
      EXPECT_EQ(cell.EndCount, 0);
    }
    EXPECT_EQ(sep->Cells[0].Points.size(), capacity);
  }
}

TEST(SeparatorProbe, ANotANumberCoordinateStaysInItsInterval) {
  float xs[] = {0, 100, 200}, ys[] = {0, 100};
  auto sep = MakeRef<T2DSeparator>(xs, 2, ys, 1);
  const float nan = std::numeric_limits<float>::quiet_NaN();
  Poly tri = {{50, 10, 0}, {nan, 50, 0}, {150, nan, 0}, {150, 90, 0}};
  sep->AddPolygon(tri.data(), 0, 3);
  for (int c = 0; c < 2; ++c) {
    const TCell& cell = sep->GetCell(c, 0);
    EXPECT_LE(cell.PointCount, std::int32_t(cell.Points.size()));
    EXPECT_LE(cell.EndCount, 1);
  }
}

// A coordinate beyond the outermost edges (an infinity) cannot be located: the caller's fault,
// reported as an assertion rather than a read outside the edges.
TEST(SeparatorProbe, InfiniteCoordinatesAreAssertions) {
  float cuts[] = {0, 100};
  const float inf = std::numeric_limits<float>::infinity();
  for (float x : {inf, -inf}) {
    auto sep = MakeRef<TXSeparator>(cuts, 1);
    Poly tri = {{50, 0, 0}, {x, 10, 0}, {50, 20, 0}};
    EXPECT_THROW(sep->AddPolygon(tri.data(), 0, 2), EAssertionFailed) << x;
  }
}

TEST(SeparatorProbe, NoCellsIsAnAssertion) {
  float cuts[] = {0};
  EXPECT_THROW(MakeRef<TXSeparator>(cuts, 0), EAssertionFailed);
}

TEST(SeparatorProbe, GridClipsAnOversizedTriangleToTheSquare) {
  float xs[] = {0, 100}, ys[] = {0, 100};
  auto sep = MakeRef<T2DSeparator>(xs, 1, ys, 1);
  // The hypotenuse x + y = 200 passes through the corner (100, 100): the square is covered.
  Poly tri = {{-100, -100, 0}, {300, -100, 0}, {-100, 300, 0}};
  sep->AddPolygon(tri.data(), 0, 2);
  auto polys = Polygons(sep->GetCell(0, 0));
  ASSERT_EQ(polys.size(), 1u);
  EXPECT_NEAR(PolyArea(polys[0]), 10000, 1e-2);
  for (const auto& p : polys[0]) {
    EXPECT_GE(p.x, 0);
    EXPECT_LE(p.x, 100);
    EXPECT_GE(p.y, 0);
    EXPECT_LE(p.y, 100);
  }
}

TEST(SeparatorProbe, AUShapeBecomesOnePolygonPerRow) {
  float xs[] = {0, 300}, ys[] = {0, 50, 100};
  auto sep = MakeRef<T2DSeparator>(xs, 1, ys, 2);
  // A U opening upwards: both legs cross the row cut y = 50.
  Poly u = {{0, 0, 0},   {100, 0, 0}, {100, 80, 0},  {200, 80, 0},
            {200, 0, 0}, {300, 0, 0}, {300, 100, 0}, {0, 100, 0}};
  sep->AddPolygon(u.data(), 0, 7);
  auto top = Polygons(sep->GetCell(0, 0));
  auto bottom = Polygons(sep->GetCell(0, 1));
  ASSERT_EQ(top.size(), 1u);
  ASSERT_EQ(bottom.size(), 1u);
  EXPECT_NEAR(PolyArea(top[0]), 300 * 50 - 100 * 50, 1e-2);
  EXPECT_NEAR(PolyArea(bottom[0]), 300 * 50 - 100 * 30, 1e-2);
}

// A controller made only to count how often its tiles are used.
TEST(TileControllerProbe, GridAndTileRules) {
  auto ctl = MakeRef<TCpuTriController>(Rect(0, 0, 100, 100));
  float xs[] = {10.9f, 50, 90}, ys[] = {20.5f, 70};
  ctl->SetGrid(xs, 2, ys, 1);
  EXPECT_EQ(ctl->GetGridBounds(), Rect(10, 20, 90, 70));
  EXPECT_EQ(ctl->GetTile(0, 0)->Bounds, Rect(10, 20, 50, 70));
  EXPECT_THROW(ctl->GetTile(2, 0), EAssertionFailed);
  EXPECT_THROW(ctl->GetTile(-1, 0), EAssertionFailed);
  EXPECT_THROW(ctl->GetTile(0, 1), EAssertionFailed);

  // A second grid drops the tiles of the first one: nothing else holds them.
  TRef<TEffTile> old(ctl->GetTile(1, 0));
  ctl->SetGrid(xs, 2, ys, 1);
  EXPECT_EQ(old->RefCount(), 1);
  EXPECT_NE(ctl->GetTile(1, 0), old.Get());

  float none[] = {0};
  ctl->SetGrid(none, 0, none, 0);
  EXPECT_EQ(ctl->GetGridBounds(), Rect(0, 0, 0, 0));
}

TEST(TileControllerProbe, EmptyMultiTileBatchVisitsEveryCellInRowOrder) {
  auto ctl = MakeRef<TCpuTriController>(Rect(0, 0, 300, 200));
  float xs[] = {0, 100, 200, 300}, ys[] = {0, 100, 200};
  ctl->SetGrid(xs, 3, ys, 2);
  TMultiTile* m = ctl->GetMultiTile();
  EXPECT_EQ(m->Bounds, Rect(0, 0, 300, 200));
  m->BeginDraw(true, false);
  m->EndDraw();
  ASSERT_EQ(ctl->Batches.size(), 6u);
  const TTileIndex order[] = {{0, 0}, {1, 0}, {2, 0}, {0, 1}, {1, 1}, {2, 1}};
  for (int i = 0; i < 6; ++i) {
    EXPECT_EQ(ctl->Batches[i].Tile.Column, order[i].Column);
    EXPECT_EQ(ctl->Batches[i].Tile.Row, order[i].Row);
    EXPECT_TRUE(ctl->Batches[i].Triangles.empty());
  }
}

TEST(TileControllerProbe, MultiTileDrawsMasksOnly) {
  auto ctl = MakeRef<TCpuTriController>(Rect(0, 0, 10, 10));
  float xs[] = {0, 10};
  ctl->SetGrid(xs, 1, xs, 1);
  TMultiTile* m = ctl->GetMultiTile();
  TPointInfo p[3];
  T3DPointInfo q[3];
  TColorARGB c[3] = {};
  auto expectNotSupported = [](auto&& call) {
    try {
      call();
      ADD_FAILURE() << "no assertion";
    } catch (const EAssertionFailed& e) {
      EXPECT_NE(std::string(e.what()).find("Not Supported Yet"), std::string::npos) << e.what();
    }
  };
  m->BeginDraw(true, false);
  expectNotSupported([&] { m->DrawColoredTriangles(p, c); });
  expectNotSupported([&] { m->DrawTexturedTriangles(p, p); });
  expectNotSupported([&] { m->DrawColoredTexturedTriangles3D(q, c); });
  expectNotSupported([&] { m->DrawTexturedTriangles3D(p, q); });
  m->EndDraw();
}

}  // namespace
}  // namespace kyv
