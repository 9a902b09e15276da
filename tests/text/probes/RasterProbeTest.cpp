// Independent probes of the polygon rasterizer and the painter: coverage worked out by hand on
// the 16 × 16 sub-pixel grid, fill rules, strokes, gradient tables and path strings.
#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "image/bitmaps/qxPixelFormat.h"
#include "tests/text/TextTestEnv.h"
#include "text/vector/qxRasterizer.h"
#include "text/vector/qxRasterizerUtils.h"

using namespace kyv;

namespace {

// Like the producer's fixture, it starts the text environment once for the whole suite.
class RasterProbe : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { kyvtest::StartTextTests(); }
};

// Coverage per (row, column) and the spans as delivered.
struct Cells {
  // Keyed by row, then column. Coverage is summed, so a pixel delivered twice in one render would
  // show a total that is too high.
  std::map<std::pair<int, int>, int> At;
  int Spans = 0;
};

// The callback holds a reference to c, so c must outlive the renders that use this outline. Both
// ends of a span are inclusive and cov[0] belongs to column first. Full coverage is 256, one for
// each sub-pixel.
void Collect(TOutline& o, Cells& c) {
  o.SpanCallback = [&c](TOutline*, std::int32_t y, std::int32_t first, std::int32_t last,
                        const std::uint16_t* cov) {
    ++c.Spans;
    for (int x = first; x <= last; ++x) c.At[{y, x}] += cov[x - first];
  };
}

// Starts a contour with a move and does not add the line back to the first point. A second call on
// the same outline therefore adds another contour to the same figure.
void Poly(TOutline& o, std::initializer_list<TFloatPoint> pts) {
  bool first = true;
  for (const TFloatPoint& p : pts) {
    if (first)
      o.MoveTo(p);
    else
      o.AddPoint(p);
    first = false;
  }
}

// Clockwise is meant as seen on screen, with y growing downwards. The direction sets the sign of
// the winding number, which lets a nested box cut a hole under the non-zero rule.
void Box(TOutline& o, float x0, float y0, float x1, float y1, bool clockwise = true) {
  if (clockwise)
    Poly(o, {{x0, y0}, {x1, y0}, {x1, y1}, {x0, y1}});
  else
    Poly(o, {{x0, y0}, {x0, y1}, {x1, y1}, {x1, y0}});
}

using CellList = std::map<std::pair<int, int>, int>;

// Build is a plain function pointer, so the lambdas in the table cannot capture anything. It runs
// twice per case and has to add the same figure both times.
struct RasterCase {
  const char* Name;
  void (*Build)(TOutline&);
  bool EvenOdd;
  // The size passed to Render. Figures may reach beyond it on any side, and just the part inside
  // is expected.
  int Width, Height;
  CellList Expected;  // every non-zero cell
};

TEST_F(RasterProbe, CoverageOfHandComputedFigures) {
  const RasterCase cases[] = {
      {"unit square", [](TOutline& o) { Box(o, 0, 0, 1, 1); }, false, 4, 4, {{{0, 0}, 256}}},
      {"half-shifted square",
       [](TOutline& o) { Box(o, 0.5f, 0, 1.5f, 1); },
       false,
       4,
       4,
       {{{0, 0}, 128}, {{0, 1}, 128}}},
      {"quarter-area centred square",
       [](TOutline& o) { Box(o, 0.25f, 0.25f, 0.75f, 0.75f); },
       false,
       4,
       4,
       {{{0, 0}, 64}}},
      // Right edge x = 2y: sub-scanline s crosses at 2s + 1 sixteenths.
      {"triangle clockwise",
       [](TOutline& o) {
         // Sub-scanlines 0..7 cover 1 + 3 + … + 15 = 64 samples of column 0, and 8..15 fill it
         // with 8 * 16 = 128, giving 192. In column 1 the lower eight add 1 + 3 + … + 15 = 64.
         Poly(o, {{0, 0}, {2, 1}, {0, 1}});
       },
       false,
       4,
       4,
       {{{0, 0}, 192}, {{0, 1}, 64}}},
      {"triangle counter-clockwise",
       [](TOutline& o) {
         // The same triangle drawn the other way round has winding -1 instead of 1, which the
         // non-zero rule must fill just the same.
         Poly(o, {{0, 0}, {0, 1}, {2, 1}});
       },
       false,
       4,
       4,
       {{{0, 0}, 192}, {{0, 1}, 64}}},
      {"two rows tall",
       [](TOutline& o) { Box(o, 0, 0, 1, 2); },
       false,
       4,
       4,
       {{{0, 0}, 256}, {{1, 0}, 256}}},
      {"nested same direction, non-zero",
       [](TOutline& o) {
         // Column 1 has winding 2, which is not zero, so the inner box leaves no mark.
         Box(o, 0, 0, 3, 1);
         Box(o, 1, 0, 2, 1);
       },
       false,
       4,
       4,
       {{{0, 0}, 256}, {{0, 1}, 256}, {{0, 2}, 256}}},
      {"nested same direction, even-odd",
       [](TOutline& o) {
         // The same winding of 2 is even, so under this rule column 1 becomes a hole.
         Box(o, 0, 0, 3, 1);
         Box(o, 1, 0, 2, 1);
       },
       true,
       4,
       4,
       {{{0, 0}, 256}, {{0, 2}, 256}}},
      {"nested opposite direction, non-zero",
       [](TOutline& o) {
         // The inner box runs against the outer one, so column 1 sums to 1 - 1 = 0 and stays empty
         // even under the non-zero rule.
         Box(o, 0, 0, 3, 1);
         Box(o, 1, 0, 2, 1, false);
       },
       false,
       4,
       4,
       {{{0, 0}, 256}, {{0, 2}, 256}}},
      {"overlapping same direction, even-odd",
       [](TOutline& o) {
         // Neither box contains the other, but the shared column 1 again has winding 2.
         Box(o, 0, 0, 2, 1);
         Box(o, 1, 0, 3, 1);
       },
       true,
       4,
       4,
       {{{0, 0}, 256}, {{0, 2}, 256}}},
      {"cut at the clip width",
       [](TOutline& o) { Box(o, 0, 0, 3, 1); },
       false,
       2,
       4,
       {{{0, 0}, 256}, {{0, 1}, 256}}},
      {"cut at column 0",
       [](TOutline& o) { Box(o, -1.5f, 0, 1, 1); },
       false,
       4,
       4,
       {{{0, 0}, 256}}},
      {"cut at row 0", [](TOutline& o) { Box(o, 0, -3, 1, 1); }, false, 4, 4, {{{0, 0}, 256}}},
      {"cut at the height",
       [](TOutline& o) { Box(o, 0, 0, 1, 9); },
       false,
       4,
       2,
       {{{0, 0}, 256}, {{1, 0}, 256}}},
      {"right of the clip width", [](TOutline& o) { Box(o, 5, 0, 6, 1); }, false, 4, 4, {}},
      {"below the height", [](TOutline& o) { Box(o, 0, 5, 1, 6); }, false, 4, 4, {}},
      {"above row 0", [](TOutline& o) { Box(o, 0, -3, 1, -1); }, false, 4, 4, {}},
      {"horizontal lines only",
       [](TOutline& o) {
         // No line here changes y, so no sub-scanline is crossed and nothing may be delivered.
         Poly(o, {{0, 1}, {3, 1}, {1, 1}});
       },
       false,
       4,
       4,
       {}},
      {"far column of a wide row",
       [](TOutline& o) { Box(o, 30, 1, 35, 2); },
       false,
       40,
       3,
       {{{1, 30}, 256}, {{1, 31}, 256}, {{1, 32}, 256}, {{1, 33}, 256}, {{1, 34}, 256}}},
      {"far-out coordinates",
       [](TOutline& o) { Box(o, -3e9f, 0, 3e9f, 1); },
       false,
       3,
       2,
       {{{0, 0}, 256}, {{0, 1}, 256}, {{0, 2}, 256}}},
  };
  // One rasterizer for every case: its cells are reused across widths.
  auto raster = MakeRef<TRasterizer>();
  for (const RasterCase& c : cases) {
    SCOPED_TRACE(c.Name);
    auto outline = MakeRef<TOutline>();
    Cells cells;
    Collect(*outline, cells);
    c.Build(*outline);
    outline->EvenOdd = c.EvenOdd;
    raster->Render(outline.Get(), c.Width, c.Height);
    // Cells with coverage 0 are left out, so a span may carry zeros here; the random polygon test
    // is the one that forbids them.
    CellList got;
    for (const auto& [k, v] : cells.At)
      if (v != 0) got[k] = v;
    EXPECT_EQ(got, c.Expected);
    // A renderer reused for a second figure starts from clean cells.
    Cells again;
    Collect(*outline, again);
    // EvenOdd is not set again for the second pass, and the callback was attached before this
    // call. Reset therefore has to drop the contours but keep both, or the even-odd cases would
    // lose their holes and the second map would stay empty.
    outline->Reset();
    c.Build(*outline);
    raster->Render(outline.Get(), c.Width, c.Height);
    CellList got2;
    for (const auto& [k, v] : again.At)
      if (v != 0) got2[k] = v;
    EXPECT_EQ(got2, c.Expected);
  }
}

// Random polygons (self-crossing ones too) against a point-sampled reference: the winding number
// at the centre of each of the 16 × 16 sub-pixels. Away from edges a pixel must match exactly;
// a pixel that an edge passes through may differ by one sample per sub-scanline per edge.
TEST_F(RasterProbe, RandomPolygonsMatchAPointSampledReference) {
  // A fixed seed makes every run draw the same polygons, so a failing round can be repeated.
  std::uint32_t seed = 12345;
  auto next = [&seed](int n) {
    seed = seed * 1103515245u + 12345u;
    // The low bits of such a generator repeat after short periods, so the lowest eight are dropped
    // before the remainder is taken.
    return int((seed >> 8) % std::uint32_t(n));
  };
  constexpr int W = 24, H = 20;
  auto raster = MakeRef<TRasterizer>();
  for (int round = 0; round < 60; ++round) {
    SCOPED_TRACE(round);
    const int n = 3 + next(10);
    std::vector<TFloatPoint> pts;
    // x runs from -3 to just under 27 and y from -3 to just under 23, past all sides of the 24 ×
    // 20 raster. The braces fix the order of evaluation, so x is drawn before y with any compiler.
    for (int i = 0; i < n; ++i)  // on the 1/16 grid, partly outside the raster
      pts.push_back({(next(30 * 16) - 3 * 16) / 16.0f, (next(26 * 16) - 3 * 16) / 16.0f});
    const bool evenOdd = round % 2;
    auto outline = MakeRef<TOutline>();
    std::vector<int> got(W * H, 0), delivered(W * H, 0);
    outline->SpanCallback = [&](TOutline*, std::int32_t y, std::int32_t first, std::int32_t last,
                                const std::uint16_t* cov) {
      // A failed ASSERT leaves just the callback, not the test, but it does so before a wrong
      // index could write outside the two arrays.
      ASSERT_TRUE(y >= 0 && y < H && first >= 0 && last < W && first <= last);
      for (int x = first; x <= last; ++x) {
        EXPECT_NE(cov[x - first], 0);
        EXPECT_LE(cov[x - first], 256);
        got[y * W + x] += cov[x - first];
        ++delivered[y * W + x];
      }
    };
    outline->EvenOdd = evenOdd;
    outline->MoveTo(pts[0]);
    for (int i = 1; i < n; ++i) outline->AddPoint(pts[i]);
    raster->Render(outline.Get(), W, H);
    for (int py = 0; py < H; ++py)
      for (int px = 0; px < W; ++px) {
        int want = 0;
        for (int sy = 0; sy < 16; ++sy)
          for (int sx = 0; sx < 16; ++sx) {
            // Vertices lie on whole sixteenths and samples halfway between them, so no sample
            // shares its y with a vertex and the crossing test has no ties.
            const double x = px + (sx + 0.5) / 16, y = py + (sy + 0.5) / 16;
            int winding = 0;
            for (int i = 0; i < n; ++i) {
              const TFloatPoint& a = pts[i];
              const TFloatPoint& b = pts[(i + 1) % n];
              // True when the edge's ends lie on different sides of the sample's row. This also
              // rules out horizontal edges, so the division below cannot be by zero.
              if ((a.y <= y) != (b.y <= y)) {
                const double cx = a.x + (y - a.y) * (b.x - a.x) / (b.y - a.y);
                // Crossings to the left of the sample are counted, +1 for an edge going down and
                // -1 for one going up.
                if (cx < x) winding += b.y > a.y ? 1 : -1;
              }
            }
            // The lowest bit gives the parity for negative windings too: -1 & 1 is 1.
            want += evenOdd ? (winding & 1) : (winding != 0);
          }
        // Counts edges whose bounding box comes within 0.2 of the pixel. A slanted edge may be
        // counted without touching it, which only widens the tolerance; with a count of 0 the
        // match must be exact.
        int edges = 0;
        for (int i = 0; i < n; ++i) {
          const TFloatPoint& a = pts[i];
          const TFloatPoint& b = pts[(i + 1) % n];
          if (std::max(a.x, b.x) >= px - 0.2f && std::min(a.x, b.x) <= px + 1.2f &&
              std::max(a.y, b.y) >= py - 0.2f && std::min(a.y, b.y) <= py + 1.2f)
            ++edges;
        }
        // Within one render a pixel may be delivered once at most, as a painter blending each span
        // would otherwise apply it twice.
        EXPECT_LE(delivered[py * W + px], 1) << px << "," << py;
        EXPECT_LE(std::abs(got[py * W + px] - want), 16 * edges) << px << "," << py;
      }
  }
}

// Twenty one-pixel bars added right to left: the active list starts fully reversed.
TEST_F(RasterProbe, ManyCrossingsOutOfOrder) {
  auto outline = MakeRef<TOutline>();
  Cells cells;
  Collect(*outline, cells);
  // Bar i covers column 2i. Each bar adds two upright edges, so every sub-scanline has 40
  // crossings to sort.
  for (int i = 19; i >= 0; --i) Box(*outline, 2.0f * i, 0, 2.0f * i + 1, 2);
  auto raster = MakeRef<TRasterizer>();
  raster->Render(outline.Get(), 40, 2);
  CellList want;
  for (int y = 0; y < 2; ++y)
    for (int i = 0; i < 20; ++i) want[{y, 2 * i}] = 256;
  CellList got;
  for (const auto& [k, v] : cells.At)
    if (v != 0) got[k] = v;
  EXPECT_EQ(got, want);
}

TEST_F(RasterProbe, OutlineContoursAndEdges) {
  auto o = MakeRef<TOutline>();
  // Horizontal edges are dropped; the closing line is added by Close.
  Poly(*o, {{0, 0}, {2, 0}, {2, 1}});
  o->Close();
  // (0,0)-(2,0) is horizontal and is not stored. That leaves the edge down to (2,1) as index 0 and
  // the closing line back to (0,0) as index 1.
  EXPECT_EQ(o->EdgeCount(), 2);
  // Close ends the contour, so a further point needs a move first.
  EXPECT_THROW(o->AddPoint({5, 5}), std::exception);
  // A move after Close starts another contour of the same figure.
  Poly(*o, {{0, 2}, {1, 2}, {1, 3}, {0, 3}});
  o->Close();
  // The square has two horizontal and two upright sides, so it adds two edges to the earlier two.
  EXPECT_EQ(o->EdgeCount(), 4);
  // The edge drawn upwards: top is its end, dy negative; slope dx per unit going down.
  const TRasterEdge& up = o->Edge(1);
  EXPECT_EQ(up.TopX, 0);
  EXPECT_EQ(up.TopY, 0);
  // Dy is in sixteenths of a unit: one unit upwards is -16. Slope is 2 because x grows from 0 to 2
  // on the way down from the top end, whichever way the edge was drawn.
  EXPECT_EQ(up.Dy, -16);
  EXPECT_FLOAT_EQ(up.Slope, 2.0f);
  // Order by top y, then index.
  EXPECT_EQ(o->Order(), (std::vector<std::int32_t>{0, 1, 2, 3}));
  o->Reset();
  EXPECT_EQ(o->EdgeCount(), 0);
  // Reset also forgets the current point, so the outline needs a move before it takes points
  // again.
  EXPECT_THROW(o->AddPoint({1, 1}), std::exception);
}

// ---- The painter ----

TPath MakePath(std::initializer_list<TPathItem> items) {
  return kyvtest::PathOf(items);
}

// The row comes first in the index, and neither coordinate is checked against the bitmap.
TColorARGB RasterPx(TDirectBitmap* b, int x, int y) {
  return FColorAToColor(b->Rows32[y][x]);
}

// Kind 0 moves and kind 1 draws a line. The last side is not given, so DrawPath has to close the
// figure itself.
TPath RectPath(float x0, float y0, float x1, float y1) {
  return MakePath({{x0, y0, 0}, {x1, y0, 1}, {x1, y1, 1}, {x0, y1, 1}});
}

// Checks the return value and every pixel of a 4 × 3 bitmap. A refused path must leave the
// background untouched. Kind 2 needs an end point after it, kind 3 needs more points after it, and
// after kind 9 a new figure has to start with a move.
TEST_F(RasterProbe, PainterClipsLimitsAndRefusals) {
  constexpr TColorARGB bg = 0xFF000000, red = 0xFFFF0000;
  struct Case {
    const char* Name;
    TPath Path;
    // ClipLeft and ClipTop are the first column and row that may be painted; the maximum size
    // limits the other side. 1 << 30 is far beyond the bitmap and so sets no limit.
    int ClipLeft, ClipTop, MaxW, MaxH;
    bool Ok;
    std::vector<std::pair<int, int>> Painted;  // of the 4 × 3 bitmap, every other pixel is bg
  };
  const Case cases[] = {
      {"plain", RectPath(1, 1, 3, 2), 0, 0, 1 << 30, 1 << 30, true, {{1, 1}, {2, 1}}},
      {"clip left and top", RectPath(0, 0, 3, 2), 1, 1, 1 << 30, 1 << 30, true, {{1, 1}, {2, 1}}},
      {"maximum size", RectPath(0, 0, 4, 3), 0, 0, 2, 1, true, {{0, 0}, {1, 0}}},
      {"far-out coordinates",
       RectPath(-1e30f, 0, 1e30f, 1),
       0,
       0,
       1 << 30,
       1 << 30,
       true,
       {{0, 0}, {1, 0}, {2, 0}, {3, 0}}},
      {"starts with a line",
       MakePath({{0, 0, 1}, {3, 0, 1}, {3, 3, 1}}),
       0,
       0,
       1 << 30,
       1 << 30,
       false,
       {}},
      {"quadratic missing its end",
       MakePath({{0, 0, 0}, {3, 0, 1}, {3, 3, 2}}),
       0,
       0,
       1 << 30,
       1 << 30,
       false,
       {}},
      {"cubic missing its end",
       MakePath({{0, 0, 0}, {3, 0, 3}, {3, 3, 3}}),
       0,
       0,
       1 << 30,
       1 << 30,
       false,
       {}},
      {"line after a figure end",
       MakePath({{0, 0, 0}, {3, 0, 1}, {3, 3, 9}, {0, 3, 1}}),
       0,
       0,
       1 << 30,
       1 << 30,
       false,
       {}},
      {"two figures",
       MakePath({{0, 0, 0},
                 {1, 0, 1},
                 {1, 1, 1},
                 {0, 1, 1},
                 {0, 0, 9},
                 {3, 2, 0},
                 {4, 2, 1},
                 {4, 3, 1},
                 {3, 3, 1}}),
       0,
       0,
       1 << 30,
       1 << 30,
       true,
       {{0, 0}, {3, 2}}},
  };
  auto h = MakeRef<TRasterHelper>();
  h->Color = red;
  // One helper serves all cases, so each sets all four limits and none carries over from the case
  // before.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    h->ClipLeft = c.ClipLeft;
    h->ClipTop = c.ClipTop;
    h->MaxWidth = c.MaxW;
    h->MaxHeight = c.MaxH;
    h->BeginPaint(4, 3, bg);
    EXPECT_EQ(h->DrawPath(c.Path, false), c.Ok);
    TRef<TDirectBitmap> b = h->EndPaint();
    for (int y = 0; y < 3; ++y)
      for (int x = 0; x < 4; ++x) {
        bool painted = false;
        for (auto [px, py] : c.Painted) painted |= px == x && py == y;
        EXPECT_EQ(RasterPx(b.Get(), x, y), painted ? red : bg) << x << "," << y;
      }
  }
}

TEST_F(RasterProbe, StrokesBandsRingsAndZeroWidth) {
  constexpr TColorARGB bg = 0xFF000000, c = 0xFF00FF00;
  auto h = MakeRef<TRasterHelper>();
  h->Color = c;
  // An open line of width 2 is a band of square-cut ends: x 2..8, y 4..6.
  h->BeginPaint(10, 10, bg);
  // Half the width goes to either side of y 5, which fills rows 4 and 5. The ends are not
  // extended, so columns 2..7 are painted and no more.
  EXPECT_TRUE(h->StrokePath(MakePath({{2, 5, 0}, {8, 5, 1}}), 2, false));
  TRef<TDirectBitmap> b = h->EndPaint();
  for (int y = 0; y < 10; ++y)
    for (int x = 0; x < 10; ++x)
      EXPECT_EQ(RasterPx(b.Get(), x, y), (x >= 2 && x < 8 && (y == 4 || y == 5)) ? c : bg)
          << x << "," << y;
  // A closed square stroked: a ring, the inside left alone.
  h->BeginPaint(10, 10, bg);
  EXPECT_TRUE(
      h->StrokePath(MakePath({{2, 2, 0}, {8, 2, 1}, {8, 8, 1}, {2, 8, 1}, {2, 2, 1}}), 2, true));
  b = h->EndPaint();
  // The stroke reaches 1 to both sides of the square 2..8: the ring lies between the outer square
  // 1..9 and the inner one 3..7. Rows 0 and 9 are just outside it.
  EXPECT_EQ(RasterPx(b.Get(), 5, 1), c);
  EXPECT_EQ(RasterPx(b.Get(), 5, 2), c);
  EXPECT_EQ(RasterPx(b.Get(), 1, 5), c);
  EXPECT_EQ(RasterPx(b.Get(), 8, 5), c);
  EXPECT_EQ(RasterPx(b.Get(), 5, 5), bg);
  EXPECT_EQ(RasterPx(b.Get(), 4, 4), bg);
  EXPECT_EQ(RasterPx(b.Get(), 5, 0), bg);
  EXPECT_EQ(RasterPx(b.Get(), 5, 9), bg);
  // Width 0 draws nothing and succeeds; the helper is back in fill mode afterwards.
  h->BeginPaint(4, 4, bg);
  // Row 1 is checked below for background, since success alone would not show that nothing was
  // drawn.
  EXPECT_TRUE(h->StrokePath(MakePath({{0, 1, 0}, {4, 1, 1}}), 0, false));
  EXPECT_TRUE(h->DrawPath(RectPath(0, 3, 1, 4), false));
  b = h->EndPaint();
  for (int x = 0; x < 4; ++x) EXPECT_EQ(RasterPx(b.Get(), x, 1), bg);
  EXPECT_EQ(RasterPx(b.Get(), 0, 3), c);
}

TEST_F(RasterProbe, GradientTables) {
  constexpr TColorARGB red = 0xFFFF0000, blue = 0xFF0000FF;
  {
    // Stops at 0.25 and 0.75: entries outside them keep 0.
    auto g = MakeRef<TLinearGradient>();
    // Stops are added in descending order on purpose: the table has to come out by position, not
    // by order of adding.
    g->AddStop(0.75f, blue);
    g->AddStop(0.25f, red);
    g->BuildTable(1);
    // The table has 1025 entries, and position p belongs to entry p * 1024: 0.25 is 256 and 0.75
    // is 768.
    for (int i : {0, 100, 255, 769, 900, 1024}) EXPECT_EQ(g->Entry(i), 0u) << i;
    EXPECT_EQ(g->Entry(256), red);
    EXPECT_EQ(g->Entry(768), blue);
    // Entry 512 is halfway between 256 and 768, hence the weight 128 of 256.
    EXPECT_EQ(g->Entry(512), ColorLerp(red, blue, 128));
  }
  {
    // Fewer than two stops: every entry the first colour (opaque black without stops), alpha
    // scaled by the opacity.
    auto g = MakeRef<TLinearGradient>();
    g->BuildTable(1);
    EXPECT_EQ(g->Entry(0), 0xFF000000u);
    EXPECT_EQ(g->Entry(1024), 0xFF000000u);
    g->AddStop(0.3f, 0xFF123456);
    g->BuildTable(0.5f);
    // Opacity 0.5 turns alpha 255 into 127.5, rounded to 128 or 0x80; the colour channels are left
    // unscaled.
    EXPECT_EQ(g->Entry(0), 0x80123456u);
    EXPECT_EQ(g->Entry(700), 0x80123456u);
  }
  {
    // Stops at one position: the later one wins there.
    auto g = MakeRef<TLinearGradient>();
    g->AddStop(0, red);
    g->AddStop(0.5f, red);
    g->AddStop(0.5f, blue);
    g->AddStop(1, blue);
    g->BuildTable(1);
    // Entry 511 lies between the two red stops and is still pure red, so the change to blue is
    // sharp and nothing is mixed.
    EXPECT_EQ(g->Entry(511), red);
    EXPECT_EQ(g->Entry(512), blue);
  }
}

TEST_F(RasterProbe, GradientLookUpAndPainting) {
  constexpr TColorARGB red = 0xFFFF0000, blue = 0xFF0000FF;
  auto g = MakeRef<TLinearGradient>();
  g->AddStop(0, red);
  g->AddStop(1, blue);
  g->BuildTable(1);
  struct Look {
    TFloatPoint Start, End, At;
    int Entry;
  };
  // The point is projected onto the line from Start to End, cut to that range and scaled to
  // 0..1024. For (512, 0) on the diagonal to (512, 512) this is 512 * 512 / (2 * 512 * 512) = 0.5,
  // entry 512. Movement across the line changes nothing.
  const Look looks[] = {
      {{0, 0}, {1024, 0}, {300, 77}, 300},   {{0, 0}, {1024, 0}, {-5, 0}, 0},
      {{0, 0}, {1024, 0}, {2000, 3}, 1024},  {{0, 0}, {0, 1024}, {50, 400}, 400},
      {{10, 10}, {10, 1034}, {0, 522}, 512}, {{1024, 0}, {0, 0}, {1000, 0}, 24},
      {{0, 0}, {512, 512}, {512, 0}, 512},
  };
  for (const Look& l : looks) {
    // New points do not need a new table: it depends on the stops and opacity, and the points only
    // choose the entry.
    EXPECT_TRUE(g->SetPoints(l.Start, l.End));
    EXPECT_EQ(g->ColorAt(l.At.x, l.At.y), g->Entry(l.Entry)) << l.At.x << "," << l.At.y;
  }
  // Equal points give no direction, so the call reports false and every look-up then falls on the
  // first colour.
  EXPECT_FALSE(g->SetPoints({3, 3}, {3, 3}));
  EXPECT_EQ(g->ColorAt(900, 900), red);

  // A gradient from column 0 to column 4 over a 5-pixel row.
  EXPECT_TRUE(g->SetPoints({0, 0}, {4, 0}));
  auto h = MakeRef<TRasterHelper>();
  h->Gradient = g.Get();
  h->BeginPaint(5, 1, 0xFF000000);
  EXPECT_TRUE(h->DrawPath(RectPath(0, 0, 5, 1), false));
  TRef<TDirectBitmap> b = h->EndPaint();
  EXPECT_EQ(RasterPx(b.Get(), 0, 0), red);
  // Column 2 of 4 gives 0.5 and entry 512, so the look-up uses the pixel's left edge; its centre
  // at 2.5 would give 640.
  EXPECT_EQ(RasterPx(b.Get(), 2, 0), g->Entry(512));
  EXPECT_EQ(RasterPx(b.Get(), 4, 0), blue);
  h->Gradient = nullptr;
}

TEST_F(RasterProbe, TransparentBackgroundAndBevelFrames) {
  auto h = MakeRef<TRasterHelper>();
  h->Color = 0xFF123456;
  h->BeginPaintTransparent(2, 2);
  TRef<TDirectBitmap> b = h->EndPaint();
  // The transparent background takes its colour channels from Color and sets alpha to 0.
  EXPECT_EQ(RasterPx(b.Get(), 1, 1), 0x00123456u);

  constexpr TColorARGB bg = 0xFF000000, c1 = 0xFFFFFFFF, c2 = 0xFF808080;
  struct Frame {
    TRect Clip;
    std::vector<std::pair<std::pair<int, int>, TColorARGB>> Expect;
  };
  // The right and bottom edges of the frame are excluded, so it covers 0..3. c1 takes the top row
  // and left column up to 2; c2 takes column 3 and row 3, including the corners where they meet
  // c1. A clip from 1 removes row and column 0, and a clip from 5 leaves nothing.
  const Frame frames[] = {
      {{0, 0, 10, 10},
       {{{0, 0}, c1},
        {{2, 0}, c1},
        {{0, 2}, c1},
        {{3, 0}, c2},
        {{0, 3}, c2},
        {{3, 3}, c2},
        {{3, 2}, c2},
        {{1, 1}, bg},
        {{2, 2}, bg},
        {{4, 4}, bg}}},
      {{1, 1, 10, 10},
       {{{0, 0}, bg}, {{2, 0}, bg}, {{1, 1}, bg}, {{3, 1}, c2}, {{1, 3}, c2}, {{0, 3}, bg}}},
      {{5, 5, 10, 10}, {{{0, 0}, bg}, {{3, 3}, bg}}},
  };
  for (const Frame& f : frames) {
    h->BeginPaint(5, 5, bg);
    // The frame is drawn straight into the target bitmap, so it has to come between BeginPaint and
    // EndPaint.
    DrawBevelFrame(h->Target(), {0, 0, 4, 4}, c1, c2, f.Clip);
    b = h->EndPaint();
    for (const auto& [p, col] : f.Expect)
      EXPECT_EQ(RasterPx(b.Get(), p.first, p.second), col) << p.first << "," << p.second;
  }
}

TEST_F(RasterProbe, SelfCrossingStarUnderBothRules) {
  // A pentagram of radius 45 round (50, 50): its inner pentagon has winding 2.
  TPath star;
  for (int k = 0; k < 5; ++k) {
    // Steps of 144 degrees are two fifths of a turn, so each line skips a corner and the lines
    // cross. Starting at -90 puts the first corner at the top, (50, 5), as y grows downwards.
    double a = (-90 + 144 * k) * 3.14159265358979 / 180;
    PathAddPoint(star, float(50 + 45 * std::cos(a)), float(50 + 45 * std::sin(a)), k ? 1 : 0);
  }
  auto h = MakeRef<TRasterHelper>();
  h->Color = 0xFFFFFFFF;
  for (bool evenOdd : {false, true}) {
    h->BeginPaint(100, 100, 0xFF000000);
    EXPECT_TRUE(h->DrawPath(star, evenOdd));
    TRef<TDirectBitmap> b = h->EndPaint();
    // The centre has winding 2: filled under the non-zero rule, a hole under even-odd.
    EXPECT_EQ(RasterPx(b.Get(), 50, 50), evenOdd ? 0xFF000000u : 0xFFFFFFFFu);
    EXPECT_EQ(RasterPx(b.Get(), 50, 12), 0xFFFFFFFFu);  // a point of the star: winding 1
    EXPECT_EQ(RasterPx(b.Get(), 10, 90), 0xFF000000u);
  }
}

// No pixel or result is compared; what matters is that every call returns. In the first string the
// relative step of -1e999 from an infinite x gives NaN, as infinity minus infinity has no value.
TEST_F(RasterProbe, HostilePathsFinish) {
  // Overflowing numbers in path strings give infinite or NaN coordinates; huge curves must not
  // be halved into millions of points.
  const char16_t* texts[] = {
      u"m 0,0 l 1e999,0 l -1e999,5 l 0,5",
      u"M 0,0 C 1e30,0 -1e30,1e30 5,5 Z",
      u"M 0,0 Q 1e999,1e999 5,5 Z",
      u"M -1e999,-1e999 L 1e999,1e999 L 0,1e999 Z",
  };
  auto h = MakeRef<TRasterHelper>();
  for (const char16_t* t : texts) {
    for (bool chained : {false, true}) {
      // Parsing appends to the path, so each round needs a fresh one.
      TPath path;
      ParsePath(t, path, chained);
      h->BeginPaint(64, 64, 0);
      h->DrawPath(path, false);
      h->StrokePath(path, 3, false);
      h->StrokePath(path, 3, true);
      h->EndPaint();
    }
  }
}

// ---- Curves ----

TEST_F(RasterProbe, BezierValuesAndFlattening) {
  EXPECT_DOUBLE_EQ(QuadraticBezierValue(0, 1, 0, 0.5), 0.5);
  // Evenly spaced control values make the curve linear in t: 2 + 4 * 0.25 = 3. The cubic over 0,
  // 1, 2, 3 works the same way.
  EXPECT_DOUBLE_EQ(QuadraticBezierValue(2, 4, 6, 0.25), 3);
  EXPECT_DOUBLE_EQ(CubicBezierValue(0, 0, 1, 1, 0.5), 0.5);
  EXPECT_DOUBLE_EQ(CubicBezierValue(0, 1, 2, 3, 0.25), 0.75);
  // The two middle values weigh 3/8 each at t 0.5, which adds up to 0.75.
  EXPECT_DOUBLE_EQ(CubicBezierValue(0, 1, 1, 0, 0.5), 0.75);

  std::vector<TFloatPoint> pts;
  TPointEmitter emit = [&pts](const TFloatPoint& p) { pts.push_back(p); };
  // A straight quadratic 10 pixels long halves down to chords of 1.25.
  FlattenQuadratic(emit, {0, 0}, {5, 0}, {10, 0}, {0, 0}, {10, 0}, 0, 1, 32);
  // Three halvings take the chord from 10 to 1.25, giving 8 pieces. The end of each piece is
  // emitted but the start of the curve is not, so the first point is at 1.25 and the last at 10.
  ASSERT_EQ(pts.size(), 8u);
  for (int i = 0; i < 8; ++i) EXPECT_FLOAT_EQ(pts[i].x, 1.25f * (i + 1));
  // A closed cubic has a flat chord at once: its end point only.
  pts.clear();
  FlattenCubic(emit, {3, 3}, {40, 0}, {0, 40}, {3, 3}, {3, 3}, {3, 3}, 0, 1, 32);
  // Start and end coincide, so the chord has length 0 and halving stops although the control
  // points lie far away.
  ASSERT_EQ(pts.size(), 1u);
  EXPECT_FLOAT_EQ(pts[0].x, 3);
  // Depth below 2 emits nothing.
  pts.clear();
  FlattenQuadratic(emit, {0, 0}, {5, 0}, {10, 0}, {0, 0}, {10, 0}, 0, 1, 1);
  EXPECT_TRUE(pts.empty());
  // A cubic's flattened points lie on the curve, and the last is its end.
  pts.clear();
  FlattenCubic(emit, {0, 0}, {0, 30}, {30, 30}, {30, 0}, {0, 0}, {30, 0}, 0, 1, 32);
  ASSERT_FALSE(pts.empty());
  EXPECT_FLOAT_EQ(pts.back().x, 30);
  EXPECT_FLOAT_EQ(pts.back().y, 0);
  // The start of the curve is not emitted, so the comparison begins from it; the step to the first
  // point is checked too.
  TFloatPoint prev{0, 0};
  for (const TFloatPoint& p : pts) {
    EXPECT_LT(std::abs(p.x - prev.x), 2.0f);
    EXPECT_LT(std::abs(p.y - prev.y), 2.0f);
    prev = p;
  }
}

// ---- Path strings ----

struct Pt {
  float X, Y;
  int Kind;
  // Coordinates are compared exactly, so the expected values are ones a float holds without
  // rounding, such as 4.5 or -0.25.
  friend bool operator==(const Pt&, const Pt&) = default;
};

// Lets GoogleTest print points readably on a mismatch. It has to stay in the namespace of Pt,
// where the lookup by argument finds it.
std::ostream& operator<<(std::ostream& os, const Pt& p) {
  return os << "(" << p.X << "," << p.Y << " k" << p.Kind << ")";
}

TEST_F(RasterProbe, PathStrings) {
  struct Case {
    const char16_t* Text;
    bool Chained;
    // 0 means success. In the failing cases it is the one-based position where parsing stopped: in
    // "M 0,0 L 1,x" the x is character 11. Points completed before that stay in the path.
    int Result;
    std::vector<Pt> Points;
  };
  // Chaining matters when a relative command takes several points: c 1,0 2,0 3,0 from x 1 gives 2,
  // 3, 4 from the start, but 2, 4, 7 from point to point. A mirrored control is twice the current
  // point minus the last control: (2, 1) about (3, 1) gives (4, 1). Closing a contour adds no item
  // of its own.
  const Case cases[] = {
      {u"m 0,0 l 5,4.5 l -5,4.5 l 0,-9", false, 0, {{0, 0, 0}, {5, 4.5f, 1}, {0, 9, 1}, {0, 0, 1}}},
      {u"m 0,0 l 5,4.5 l -5,4.5 l 0,-9", true, 0, {{0, 0, 0}, {5, 4.5f, 1}, {0, 9, 1}, {0, 0, 1}}},
      {u"M 0,0 L 10,0 10,10", false, 0, {{0, 0, 0}, {10, 0, 1}, {10, 10, 1}}},
      {u"m 0,0 h 10 v 10", false, 0, {{0, 0, 0}, {10, 0, 1}, {10, 10, 1}}},
      {u"M 0,0 H 5 7", false, 0, {{0, 0, 0}, {5, 0, 1}, {7, 0, 1}}},
      {u"M 1,2 V 5 7", false, 0, {{1, 2, 0}, {1, 5, 1}, {1, 7, 1}}},
      {u"L 1,1", false, 2, {}},
      // Pairs after a move are lines, relative after a relative move.
      {u"M 1,1 5,5", false, 0, {{1, 1, 0}, {5, 5, 1}}},
      {u"m 1,1 2,2", false, 0, {{1, 1, 0}, {3, 3, 1}}},
      // Relative curves: from the command's start, or chained from point to point.
      {u"M 1,1 c 1,0 2,0 3,0", false, 0, {{1, 1, 0}, {2, 1, 3}, {3, 1, 2}, {4, 1, 1}}},
      {u"M 1,1 c 1,0 2,0 3,0", true, 0, {{1, 1, 0}, {2, 1, 3}, {4, 1, 2}, {7, 1, 1}}},
      {u"M 1,1 q 1,1 2,0", false, 0, {{1, 1, 0}, {2, 2, 2}, {3, 1, 1}}},
      // Smooth curves mirror the last control about the current point.
      {u"M 0,0 C 1,0 2,1 3,1 S 5,2 6,2",
       false,
       0,
       {{0, 0, 0}, {1, 0, 3}, {2, 1, 2}, {3, 1, 1}, {4, 1, 3}, {5, 2, 2}, {6, 2, 1}}},
      {u"M 0,0 Q 1,1 2,0 T 4,0",
       false,
       0,
       {{0, 0, 0}, {1, 1, 2}, {2, 0, 1}, {3, -1, 2}, {4, 0, 1}}},
      {u"M 0,0 Q 1,1 2,0 T 4,0 6,0",
       false,
       0,
       {{0, 0, 0}, {1, 1, 2}, {2, 0, 1}, {3, -1, 2}, {4, 0, 1}, {5, 1, 2}, {6, 0, 1}}},
      {u"M 0,0 L 1,1 T 2,2", false, 0, {{0, 0, 0}, {1, 1, 1}, {2, 2, 2}, {2, 2, 1}}},
      {u"M 0,0 S 1,1 2,2", false, 8, {{0, 0, 0}}},
      {u"M 0,0 L 1,0 Z L 2,2", false, 16, {{0, 0, 0}, {1, 0, 1}}},
      {u"M 0,0 L 1,0 z M 5,5", false, 0, {{0, 0, 0}, {1, 0, 1}, {5, 5, 0}}},
      // After Z the current point is the contour's start again.
      {u"M 1,1 L 5,1 z m 1,1", false, 0, {{1, 1, 0}, {5, 1, 1}, {2, 2, 0}}},
      {u"M 0,0 L 1,x", false, 11, {{0, 0, 0}}},
      {u"M 0,,0", false, 5, {}},
      {u"M 1e1,-2.5E-1", false, 0, {{10, -0.25f, 0}}},
      {u"M\t1\n2\r", false, 0, {{1, 2, 0}}},
      {u"", false, 0, {}},
  };
  for (const Case& c : cases) {
    // Each UTF-16 unit is cut to one char, which keeps these texts intact because they hold plain
    // ASCII.
    SCOPED_TRACE(std::string(c.Text, c.Text + std::char_traits<char16_t>::length(c.Text)));
    TPath path;
    EXPECT_EQ(ParsePath(c.Text, path, c.Chained), c.Result);
    std::vector<Pt> got;
    for (int i = 0; i < path.Count; ++i)
      got.push_back({path.Points[i].X, path.Points[i].Y, path.Points[i].Kind});
    EXPECT_EQ(got, c.Points);
  }
  // A number running into the next (no separator) is one unreadable number.
  TPath path;
  EXPECT_NE(ParsePath(u"M1-2", path, false), 0);
  // The failed move leaves nothing behind, which is why the same path can serve the append check
  // that follows and end with exactly 2 points.
  EXPECT_EQ(path.Count, 0);
  // Points are appended to what the path holds.
  EXPECT_EQ(ParsePath(u"M 3,3", path, false), 0);
  EXPECT_EQ(ParsePath(u"M 4,4", path, false), 0);
  EXPECT_EQ(path.Count, 2);
}

}  // namespace
