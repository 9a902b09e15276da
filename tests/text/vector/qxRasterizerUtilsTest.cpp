/*
 * Exercises the path drawing built on the rasterizer: filling and stroking through TRasterHelper,
 * the colour table of TLinearGradient, the ParsePath text parser and DrawBevelFrame. Painting runs
 * as a session in which BeginPaint sets up a picture, DrawPath and StrokePath add to it, and
 * EndPaint hands over the bitmap whose pixels are then checked. Paths are lists of points with a
 * kind, either written out by hand or produced by the parser. The last test feeds random input
 * through parser and helper together.
 */
#include "text/vector/qxRasterizerUtils.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <random>
#include <vector>

#include "image/bitmaps/qxPixelFormat.h"
#include "tests/text/TextTestEnv.h"

using namespace kyv;

namespace {

class RasterHelperTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { kyvtest::StartTextTests(); }
};

TPath Path(std::initializer_list<TPathItem> items) {
  return kyvtest::PathOf(items);
}

// Takes x before y, while Rows32 is indexed by row first.
TColorARGB Pixel(TDirectBitmap* b, int x, int y) {
  return FColorAToColor(b->Rows32[y][x]);
}

TEST_F(RasterHelperTest, FillsAUnitSquareAndRefusesMalformedPaths) {
  auto helper = MakeRef<TRasterHelper>();
  helper->Color = 0xFFFF0000;
  helper->BeginPaint(2, 2, 0x00000000);
  EXPECT_TRUE(helper->DrawPath(Path({{0, 0, 0}, {1, 0, 1}, {1, 1, 1}, {0, 1, 1}}), false));
  // A path that starts with a line, or a curve without its points, paints nothing.
  EXPECT_FALSE(helper->DrawPath(Path({{1, 1, 1}, {2, 1, 1}, {2, 2, 1}}), false));
  // The kind of a segment's first point tells how many points it takes: 3 opens a cubic, but only
  // two points are left here.
  EXPECT_FALSE(helper->DrawPath(Path({{1, 0, 0}, {2, 1, 3}, {2, 2, 2}}), false));
  EXPECT_FALSE(helper->DrawPath(Path({{1, 0, 0}, {2, 0, 1}, {2, 2, 9}, {1, 2, 1}}), false));
  EXPECT_THROW(helper->DrawPath(Path({{1, 0, 0}, {2, 0, 5}}), false), std::exception);
  TRef<TDirectBitmap> b = helper->EndPaint();
  EXPECT_EQ(Pixel(b.Get(), 0, 0), 0xFFFF0000u);
  EXPECT_EQ(Pixel(b.Get(), 1, 0), 0u);
  EXPECT_EQ(Pixel(b.Get(), 1, 1), 0u);
  // EndPaint closed the session, so a second call without a new BeginPaint throws.
  EXPECT_THROW(helper->EndPaint(), std::exception);
  EXPECT_THROW(helper->BeginPaint(0, 5, 0), std::exception);
}

TEST_F(RasterHelperTest, StrokesHaveTheirPenWidth) {
  auto helper = MakeRef<TRasterHelper>();
  helper->Color = 0xFF0000FF;
  helper->BeginPaint(20, 10, 0);
  TPath line = Path({{2, 5, 0}, {18, 5, 1}});
  EXPECT_TRUE(helper->StrokePath(line, 0, false));  // pen width 0 draws nothing
  EXPECT_TRUE(helper->StrokePath(line, 2, false));
  TRef<TDirectBitmap> b = helper->EndPaint();
  int total = 0;
  for (int y = 0; y < 10; ++y)
    for (int x = 0; x < 20; ++x) total += b->Rows32[y][x].A;
  // The pen is centred on y = 5 and covers 4 to 6, which fills rows 4 and 5 completely. The ends
  // are cut flat at x = 2 and 18, giving 32 opaque pixels and an alpha sum of 8160.
  EXPECT_EQ(total, 16 * 2 * 255);  // a 16 × 2 band
  EXPECT_EQ(Pixel(b.Get(), 10, 4), 0xFF0000FFu);
  EXPECT_EQ(Pixel(b.Get(), 10, 5), 0xFF0000FFu);
  EXPECT_EQ(b->Rows32[3][10].A, 0);
  EXPECT_EQ(b->Rows32[6][10].A, 0);
  // A closed square stroked as a ring leaves its middle empty.
  helper->BeginPaint(20, 20, 0);
  EXPECT_TRUE(helper->StrokePath(Path({{2, 2, 0}, {18, 2, 1}, {18, 18, 1}, {2, 18, 1}, {2, 2, 1}}),
                                 2, true));
  b = helper->EndPaint();
  EXPECT_EQ(b->Rows32[10][10].A, 0);
  EXPECT_EQ(b->Rows32[10][2].A, 255);
  EXPECT_EQ(b->Rows32[2][10].A, 255);
}

TEST_F(RasterHelperTest, CubicsFlattenAndALoopVanishes) {
  auto helper = MakeRef<TRasterHelper>();
  helper->BeginPaint(40, 40, 0);
  // A cubic whose end is its start is a single point.
  EXPECT_TRUE(helper->DrawPath(Path({{5, 5, 0}, {35, 5, 3}, {35, 35, 3}, {5, 5, 3}}), false));
  TRef<TDirectBitmap> b = helper->EndPaint();
  int total = 0;
  for (auto& row : b->Rows32)
    for (auto& p : row) total += p.A;
  EXPECT_EQ(total, 0);
  // A quarter disc through a cubic covers close to π r² / 4.
  helper->BeginPaint(40, 40, 0);
  // 0.5523 is the usual ratio of control arm to radius for a quarter circle drawn as one cubic.
  // The path runs from the centre to (32, 0), along the arc to (0, 32) and back, with an area of
  // about 804 pixels.
  const float r = 32, k = 0.5523f * r;
  EXPECT_TRUE(helper->DrawPath(
      Path({{0, 0, 0}, {r, 0, 1}, {r, k, 3}, {k, r, 3}, {0, r, 3}, {0, 0, 1}}), false));
  b = helper->EndPaint();
  double area = 0;
  for (auto& row : b->Rows32)
    for (auto& p : row) area += p.A / 255.0;
  EXPECT_NEAR(area, 3.14159265 * r * r / 4, 4);
}

TEST_F(RasterHelperTest, GradientTable) {
  auto g = MakeRef<TLinearGradient>();
  // The stops are added in descending order on purpose; the table must come out by position all
  // the same.
  g->AddStop(0.75f, 0xFF0000FF);
  g->AddStop(0.25f, 0xFFFF0000);
  g->BuildTable(1);
  // The table spans positions 0 to 1 in entries 0 to 1024, so the stops fall on 256 and 768. With
  // two stops, entries outside them stay transparent instead of repeating the end colours.
  EXPECT_EQ(g->Entry(0), 0u);
  EXPECT_EQ(g->Entry(255), 0u);
  EXPECT_EQ(g->Entry(769), 0u);
  EXPECT_EQ(g->Entry(1024), 0u);
  EXPECT_EQ(g->Entry(256), 0xFFFF0000u);
  EXPECT_EQ(g->Entry(768), 0xFF0000FFu);
  EXPECT_EQ(g->Entry(512), ColorLerp(0xFFFF0000, 0xFF0000FF, 128));
  // The argument scales the alpha: 255 * 0.5 = 127.5.
  g->BuildTable(0.5f);
  EXPECT_EQ(g->Entry(256) >> 24, 128u);  // 127.5 rounds up
  // Positions along the start-end line in 1/1024 steps, clamped.
  ASSERT_TRUE(g->SetPoints({0, 0}, {1024, 0}));
  // Only the projection onto the line counts, so y has no effect on a horizontal gradient, nor x
  // on the vertical one below, where y = 50 of 100 gives entry 512.
  EXPECT_EQ(g->ColorAt(256, 77), g->Entry(256));
  EXPECT_EQ(g->ColorAt(-50, 0), g->Entry(0));
  EXPECT_EQ(g->ColorAt(5000, 0), g->Entry(1024));
  ASSERT_TRUE(g->SetPoints({0, 0}, {0, 100}));
  EXPECT_EQ(g->ColorAt(9, 50), g->Entry(512));
  // Equal end points give no direction. The call is refused, and from then on each position asked
  // for gets entry 0.
  EXPECT_FALSE(g->SetPoints({3, 3}, {3, 3}));
  EXPECT_EQ(g->ColorAt(100, 100), g->Entry(0));
  auto single = MakeRef<TLinearGradient>();
  single->AddStop(0.5f, 0x80112233);
  single->BuildTable(1);
  // A lone stop colours the whole table, unlike the outer ranges of a table with two stops.
  EXPECT_EQ(single->Entry(0), 0x80112233u);
  EXPECT_EQ(single->Entry(1024), 0x80112233u);
}

TEST_F(RasterHelperTest, PathStrings) {
  // Result is 0 on success, otherwise a 1-based position: just behind a command that may not stand
  // there, or at an unknown letter or the start of a bad number. Points read before the error are
  // kept. Chained makes each relative pair start from the previous point instead of from where the
  // command began. Curve points count down in kind, 3, 2, 1 for a cubic and 2, 1 for a quadratic.
  // S and T mirror the last control point: (2, 2) about (3, 3) gives (4, 4).
  struct Case {
    const char16_t* Text;
    bool Chained;
    std::int32_t Result;
    std::vector<TPathItem> Points;
  } cases[] = {
      {u"m 0,0 l 5,4.5 l -5,4.5 l 0,-9", true, 0, {{0, 0, 0}, {5, 4.5f, 1}, {0, 9, 1}, {0, 0, 1}}},
      {u"m 0,0 l 5,4.5 l -5,4.5 l 0,-9", false, 0, {{0, 0, 0}, {5, 4.5f, 1}, {0, 9, 1}, {0, 0, 1}}},
      {u"M 0,0 L 10,0 10,10", false, 0, {{0, 0, 0}, {10, 0, 1}, {10, 10, 1}}},
      {u"m 0,0 h 10 v 10", false, 0, {{0, 0, 0}, {10, 0, 1}, {10, 10, 1}}},
      {u"M 0,0 H 5 7", false, 0, {{0, 0, 0}, {5, 0, 1}, {7, 0, 1}}},
      {u"M1 1 2 2", false, 0, {{1, 1, 0}, {2, 2, 1}}},
      {u"m1 1 2 2", false, 0, {{1, 1, 0}, {3, 3, 1}}},
      {u"m 1,1 l 1,0 1,0", true, 0, {{1, 1, 0}, {2, 1, 1}, {3, 1, 1}}},
      {u"m 1,1 c 1,0 1,1 0,1", false, 0, {{1, 1, 0}, {2, 1, 3}, {2, 2, 2}, {1, 2, 1}}},
      {u"m 1,1 c 1,0 0,1 -1,0", true, 0, {{1, 1, 0}, {2, 1, 3}, {2, 2, 2}, {1, 2, 1}}},
      {u"M0 0 C1 1 2 2 3 3 S5 5 6 6",
       false,
       0,
       {{0, 0, 0}, {1, 1, 3}, {2, 2, 2}, {3, 3, 1}, {4, 4, 3}, {5, 5, 2}, {6, 6, 1}}},
      {u"M0 0 Q1 1 2 0 T4 0", false, 0, {{0, 0, 0}, {1, 1, 2}, {2, 0, 1}, {3, -1, 2}, {4, 0, 1}}},
      {u"M0 0 L1e1,-.5 z", false, 0, {{0, 0, 0}, {10, -0.5f, 1}}},
      {u"L 1,1", false, 2, {}},
      {u"M 0,0 S 1,1 2,2", false, 8, {{0, 0, 0}}},
      {u"M 0,0 z L 1,1", false, 10, {{0, 0, 0}}},
      {u"M 0,0 X", false, 7, {{0, 0, 0}}},
      {u"M 0,0 L 1,a", false, 11, {{0, 0, 0}}},
      {u"M 0,0 L 1,1-", false, 11, {{0, 0, 0}}},
      {u"5,5", false, 1, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.Text, c.Text + std::u16string(c.Text).size()));
    TPath path;
    EXPECT_EQ(ParsePath(c.Text, path, c.Chained), c.Result);
    // Has to stop the test on a mismatch, because the loop indexes both lists by the expected
    // size.
    ASSERT_EQ(path.Count, static_cast<std::int32_t>(c.Points.size()));
    for (std::size_t i = 0; i < c.Points.size(); ++i) {
      EXPECT_FLOAT_EQ(path.Points[i].X, c.Points[i].X) << i;
      EXPECT_FLOAT_EQ(path.Points[i].Y, c.Points[i].Y) << i;
      EXPECT_EQ(path.Points[i].Kind, c.Points[i].Kind) << i;
    }
  }
}

TEST_F(RasterHelperTest, BevelFrame) {
  auto b = MakeRef<TDirectBitmap>(4, 3, PixelFormatA8R8G8B8);
  DrawBevelFrame(b.Get(), TRect{0, 0, 4, 3}, 0xFFFFFFFF, 0xFF000000, TRect{0, 0, 4, 3});
  // The first colour takes the top and left sides, the second the right and bottom ones, including
  // both corners they share. The dots are pixels the frame must not touch.
  const char* expected[] = {"WWWB", "W..B", "BBBB"};
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < 4; ++x) {
      TColorARGB c = Pixel(b.Get(), x, y);
      char got = c == 0xFFFFFFFF ? 'W' : c == 0xFF000000 ? 'B' : '.';
      EXPECT_EQ(got, expected[y][x]) << x << "," << y;
    }
}

// Random path texts and random point lists (huge, tiny, NaN coordinates, any kinds but the
// asserted ones) are parsed, filled and stroked without a fault. KYV_PATH_CASES sizes the run.
TEST_F(RasterHelperTest, RandomPathsNeverFault) {
  int cases = 40;
  if (const char* env = std::getenv("KYV_PATH_CASES")) cases = std::max(1, std::atoi(env));
  // The fixed seed keeps the run repeatable.
  std::mt19937 rng(20261214);
  const char16_t alphabet[] = u"MmLlHhVvCcQqSsTtZzX0123456789.,-+eE \t";
  const float values[] = {0, 1, -1, 0.5f, 3.25f, 1e9f, -1e9f, 1e30f, 7e-7f, NAN, INFINITY, 40, 17};
  auto helper = MakeRef<TRasterHelper>();
  for (int c = 0; c < cases; ++c) {
    std::u16string text;
    int length = static_cast<int>(rng() % 60);
    // The size in bytes halved gives the number of UTF-16 units; one less leaves out the
    // terminating zero.
    for (int i = 0; i < length; ++i) text += alphabet[rng() % (sizeof(alphabet) / 2 - 1)];
    TPath parsed;
    std::int32_t stop = ParsePath(text, parsed, rng() % 2 == 0);
    ASSERT_GE(stop, 0);
    // An error at the very end of the text may be reported one position behind its last character.
    ASSERT_LE(stop, static_cast<std::int32_t>(text.size()) + 1);
    TPath random;
    int points = static_cast<int>(rng() % 12);
    // 9 is an unknown kind that DrawPath refuses quietly. 5 must stay out of this list, because it
    // throws.
    const std::int32_t kinds[] = {0, 1, 2, 3, 9};
    for (int i = 0; i < points; ++i)
      PathAddPoint(random, values[rng() % 13], values[rng() % 13], kinds[rng() % 5]);
    // Adding 1 keeps both sides at 1 to 40, since BeginPaint throws on an empty picture.
    helper->BeginPaint(1 + static_cast<int>(rng() % 40), 1 + static_cast<int>(rng() % 40), 0);
    helper->DrawPath(parsed, rng() % 2 == 0);
    helper->DrawPath(random, rng() % 2 == 0);
    helper->StrokePath(random, values[rng() % 13], rng() % 2 == 0);
    helper->EndPaint();
  }
}

}  // namespace
