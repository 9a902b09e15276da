/*
 * Exercises a CPU-backed triangle controller that records its drawing as batches, each with a tile
 * index and the triangles clipped to that tile. SetGrid divides the area into cells, the
 * multi-tile takes triangles between BeginDraw and EndDraw, and the batches are read after
 * EndDraw. The other cases pin the grid's integer bounds, who holds references to tiles, and which
 * calls must throw.
 */
#include "compositor/transitions/qxTriController.h"

#include <gtest/gtest.h>

#include <cmath>

#include "compositor/transitions/CpuTriController.h"
#include "core/base/kvExceptions.h"

namespace kyv {
namespace {

// Half the absolute cross product of two edges, so winding does not matter and the pieces of a fan
// add up.
double TriangleArea(const TPointInfo* p) {
  return std::fabs((p[1].x - p[0].x) * (p[2].y - p[0].y) - (p[2].x - p[0].x) * (p[1].y - p[0].y)) /
         2;
}

TEST(QxTriControllerTest, MaskTriangleReachesTheCellClippedAsAFan) {
  auto ctl = MakeRef<TCpuTriController>(TRect{10, 20, 810, 620});
  TMultiTile* multi = ctl->GetMultiTile();
  EXPECT_EQ(multi->Bounds, (TRect{10, 20, 810, 620}));
  multi->BeginDraw(true, false);
  TPointInfo tri[3] = {{0, 0, 255}, {1000, 0, 255}, {0, 1000, 255}};
  multi->DrawTriangles(tri);
  multi->EndDraw();
  ASSERT_EQ(ctl->Batches.size(), 1u);
  const auto& triangles = ctl->Batches[0].Triangles;
  EXPECT_GE(triangles.size(), 1u);
  // Each of the four clip edges can add at most one vertex to a convex polygon, so there are at
  // most 3 + 4 = 7 vertices, and a fan over 7 has 5 triangles.
  EXPECT_LE(triangles.size(), 5u);
  double area = 0;
  for (const auto& t : triangles) {
    area += TriangleArea(t.Source);
    for (const auto& p : t.Source) {
      EXPECT_GE(p.x, 10);
      EXPECT_LE(p.x, 810);
      EXPECT_GE(p.y, 20);
      EXPECT_LE(p.y, 620);
      EXPECT_FLOAT_EQ(p.value, 255);
    }
  }
  // The rectangle minus its corner beyond x + y = 1000: legs of 430 from (810, 620).
  EXPECT_NEAR(area, 800.0 * 600 - 430.0 * 430 / 2, 1e-2);
}

TEST(QxTriControllerTest, EmptyMultiTileBatchStillVisitsEveryCell) {
  auto ctl = MakeRef<TCpuTriController>(TRect{0, 0, 100, 100});
  const float xs[] = {0, 50, 100}, ys[] = {0, 40, 100};
  ctl->SetGrid(xs, 2, ys, 2);
  ctl->GetMultiTile()->BeginDraw(true, false);
  ctl->GetMultiTile()->EndDraw();
  ASSERT_EQ(ctl->Batches.size(), 4u);
  const TTileIndex order[] = {{0, 0}, {1, 0}, {0, 1}, {1, 1}};
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(ctl->Batches[i].Tile.Column, order[i].Column);
    EXPECT_EQ(ctl->Batches[i].Tile.Row, order[i].Row);
    EXPECT_TRUE(ctl->Batches[i].Textured);
    EXPECT_TRUE(ctl->Batches[i].Triangles.empty());
  }
  EXPECT_EQ(ctl->GetTile(1, 1)->Bounds, (TRect{50, 40, 100, 100}));
}

TEST(QxTriControllerTest, GridBoundsTilesAndTheirRelease) {
  auto ctl = MakeRef<TCpuTriController>(TRect{0, 0, 1, 1});
  const float xs[] = {10.9f, 15.2f}, ys[] = {20.5f, 30.99f};
  ctl->SetGrid(xs, 1, ys, 1);
  // Edges are truncated, not rounded: 10.9 gives 10 and 30.99 gives 30, where rounding would give
  // 11 and 31.
  EXPECT_EQ(ctl->GetGridBounds(), (TRect{10, 20, 15, 30}));
  EXPECT_THROW(ctl->GetTile(1, 0), EAssertionFailed);
  EXPECT_THROW(ctl->GetTile(-1, 0), EAssertionFailed);
  EXPECT_THROW(ctl->GetTile(0, 1), EAssertionFailed);

  TRef<TEffTile> held(ctl->GetTile(0, 0));
  TRef<TMultiTile> multi(ctl->GetMultiTile());
  EXPECT_EQ(held->RefCount(), 2);
  // Even the same edges build new tiles: the controller drops its references, so a raw pointer
  // from GetTile or GetMultiTile may dangle after SetGrid unless a TRef holds it.
  ctl->SetGrid(xs, 1, ys, 1);
  EXPECT_EQ(held->RefCount(), 1);
  EXPECT_EQ(multi->RefCount(), 1);
  // held keeps the old tile alive, so the new one cannot reuse its address.
  EXPECT_NE(ctl->GetTile(0, 0), held.Get());

  ctl->SetGrid(xs, 0, ys, 0);
  EXPECT_EQ(ctl->GetGridBounds(), (TRect{0, 0, 0, 0}));
  EXPECT_THROW(TMultiTile(nullptr), EAssertionFailed);
}

TEST(QxTriControllerTest, GridOverTheWholeIntegerRange) {
  // The largest integer is not exact in single precision: its edge rounds up to 2^31.
  const TRect all{INT32_MIN, INT32_MIN, INT32_MAX, INT32_MAX};
  auto ctl = MakeRef<TCpuTriController>(all);
  // -2^31 is exact, but 2^31 lies one past INT32_MAX, so the upper bounds must come back clamped.
  EXPECT_EQ(ctl->GetGridBounds(), all);
  EXPECT_EQ(ctl->GetTile(0, 0)->Bounds, all);
}

TEST(QxTriControllerTest, MultiTileDrawsMasksOnly) {
  auto ctl = MakeRef<TCpuTriController>(TRect{0, 0, 10, 10});
  TMultiTile* m = ctl->GetMultiTile();
  TPointInfo p[3] = {};
  T3DPointInfo q[3] = {};
  TColorARGB c[3] = {};
  auto expectNotSupported = [](auto call) {
    try {
      call();
      ADD_FAILURE() << "no assertion";
    } catch (const EAssertionFailed& e) {
      // rfind at position 0 is a prefix test; the line number after it is left open.
      EXPECT_EQ(e.Message().rfind("Not Supported Yet (qxTriController, line", 0), 0u)
          << e.Message();
    }
  };
  expectNotSupported([&] { m->DrawColoredTriangles(p, c); });
  expectNotSupported([&] { m->DrawTexturedTriangles(p, p); });
  expectNotSupported([&] { m->DrawColoredTexturedTriangles3D(q, c); });
  expectNotSupported([&] { m->DrawTexturedTriangles3D(p, q); });
}

}  // namespace
}  // namespace kyv
