/*
 * Checks the coverage that TRasterizer computes for small figures whose exact areas are known.
 * Each figure is built as a TOutline, and Render reports it back in horizontal spans through the
 * outline's SpanCallback. Collecting installs a callback that adds these spans into a Coverage
 * map, which the tests compare with expected cells or sums. Coverage is counted in 1/256 of a
 * pixel, so 256 is a full one.
 */
#include "text/vector/qxRasterizer.h"

#include <gtest/gtest.h>

#include <map>
#include <vector>

#include "core/base/TRef.h"

using namespace kyv;

namespace {

// Coverage per (row, column) collected from the span callback.
struct Coverage {
  std::map<std::pair<int, int>, int> Cells;
  int Spans = 0;
};

// The callback holds a reference to c, so the Coverage has to outlive every Render of this
// outline.
TRef<TOutline> Collecting(Coverage& c) {
  auto outline = MakeRef<TOutline>();
  outline->SpanCallback = [&c](TOutline*, std::int32_t y, std::int32_t first, std::int32_t last,
                               const std::uint16_t* cov) {
    ++c.Spans;
    // last is inclusive, and cov is indexed from the start of the span, not from column 0. Adding
    // instead of assigning makes a cell painted twice show up as too much coverage.
    for (int x = first; x <= last; ++x) c.Cells[{y, x}] += cov[x - first];
  };
  return outline;
}

// The fourth side is never added: rendering closes an open contour by itself.
void Square(TOutline& o, float x0, float y0, float x1, float y1) {
  o.MoveTo({x0, y0});
  o.AddPoint({x1, y0});
  o.AddPoint({x1, y1});
  o.AddPoint({x0, y1});
}

TEST(Rasterizer, SquaresGiveExactCoverage) {
  struct Case {
    float X0, Y0, X1, Y1;
    std::map<std::pair<int, int>, int> Expected;
  } cases[] = {
      {0, 0, 1, 1, {{{0, 0}, 256}}},
      {0.5f, 0, 1.5f, 1, {{{0, 0}, 128}, {{0, 1}, 128}}},
      {0, 0.5f, 1, 1.5f, {{{0, 0}, 128}, {{1, 0}, 128}}},
      {0.25f, 0.25f, 0.75f, 0.75f, {{{0, 0}, 64}}},
      {1, 1, 3, 2, {{{1, 1}, 256}, {{1, 2}, 256}}},
      // Left of column 0 the span is cut; right of the clip width nothing is painted.
      {-1, 0, 1, 1, {{{0, 0}, 256}}},
      {3, 0, 5, 1, {{{0, 3}, 256}}},
  };
  TRasterizer r;
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.X0 << "," << c.Y0);
    Coverage cov;
    auto o = Collecting(cov);
    Square(*o, c.X0, c.Y0, c.X1, c.Y1);
    r.Render(o.Get(), 4, 4);
    EXPECT_EQ(cov.Cells, c.Expected);
  }
}

TEST(Rasterizer, NestedSquaresUnderBothRules) {
  TRasterizer r;
  for (bool evenOdd : {false, true}) {
    Coverage cov;
    auto o = Collecting(cov);
    o->EvenOdd = evenOdd;
    // The inner square is wound the same way as the outer one, so its pixels have winding number
    // 2: filled under the non-zero rule, a hole under even-odd.
    Square(*o, 0, 0, 4, 4);
    Square(*o, 1, 1, 3, 3);  // same direction
    r.Render(o.Get(), 4, 4);
    // Looks before indexing, since operator[] would insert an empty cell.
    auto at = [&cov](int y, int x) { return cov.Cells.count({y, x}) ? cov.Cells[{y, x}] : 0; };
    EXPECT_EQ(at(0, 0), 256);
    EXPECT_EQ(at(1, 1), evenOdd ? 0 : 256);
    EXPECT_EQ(at(2, 2), evenOdd ? 0 : 256);
  }
}

TEST(Rasterizer, NothingOutsideOrFlat) {
  TRasterizer r;
  Coverage cov;
  auto o = Collecting(cov);
  Square(*o, 5, 0, 6, 1);  // right of the clip width
  Square(*o, 0, 5, 1, 6);  // below the height
  r.Render(o.Get(), 4, 4);
  EXPECT_EQ(cov.Spans, 0);
  auto flat = Collecting(cov);
  flat->MoveTo({0, 1});
  flat->AddPoint({3, 1});
  flat->AddPoint({2, 1});
  flat->Close();
  // Points on a single scanline enclose nothing, and horizontal segments leave no edge behind.
  EXPECT_EQ(flat->EdgeCount(), 0);
  r.Render(flat.Get(), 4, 4);
  EXPECT_EQ(cov.Spans, 0);
}

TEST(Rasterizer, ContoursAfterClose) {
  auto o = MakeRef<TOutline>();
  EXPECT_THROW(o->AddPoint({1, 1}), std::exception);  // no start point
  Coverage cov;
  o = Collecting(cov);
  Square(*o, 0, 0, 1, 1);
  o->Close();
  EXPECT_THROW(o->AddPoint({1, 1}), std::exception);
  Square(*o, 2, 0, 3, 1);  // MoveTo after Close adds a contour to the figure
  TRasterizer r;
  r.Render(o.Get(), 4, 4);
  EXPECT_EQ(cov.Cells[std::make_pair(0, 0)], 256);
  EXPECT_EQ(cov.Cells[std::make_pair(0, 2)], 256);
}

// A triangle's total coverage is its area in 1/256 pixel units, within the sampling error.
TEST(Rasterizer, CoverageSumsToTheArea) {
  Coverage cov;
  auto o = Collecting(cov);
  o->MoveTo({1.3f, 0.7f});
  o->AddPoint({30.1f, 5.2f});
  o->AddPoint({12.6f, 28.9f});
  TRasterizer r;
  r.Render(o.Get(), 32, 32);
  // Half the cross product of two sides: (28.8 * 28.2 - 11.3 * 4.5) / 2 is about 380.7 pixels, so
  // the sum may be off by about 3.8.
  double area = 0.5 * std::abs((30.1 - 1.3) * (28.9 - 0.7) - (12.6 - 1.3) * (5.2 - 0.7));
  int total = 0;
  for (auto& [cell, v] : cov.Cells) {
    EXPECT_LE(v, 256);
    total += v;
  }
  EXPECT_NEAR(total / 256.0, area, area * 0.01);
}

}  // namespace
