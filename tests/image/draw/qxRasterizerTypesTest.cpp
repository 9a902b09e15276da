/*
 * Tests how path points are stored and how rectangles, frames and round rectangles are turned into
 * them. The add functions append at Count, and PathGrow enlarges Points when it is full, so
 * Points.size() is the capacity and may exceed the number of valid points. Expected outlines are
 * compared point by point, and the sign of Shoelace checks their direction.
 */
#include "image/draw/qxRasterizerTypes.h"

#include <gtest/gtest.h>

#include <vector>

#include "core/base/kvExceptions.h"

namespace kyv {
namespace {

struct P {
  float x, y;
  // 0 starts a figure, 1 ends a straight line, 2 belongs to a curve.
  int kind;
};

void ExpectPoints(const TPath& path, int from, const std::vector<P>& expected) {
  // Stops before reading past the valid points. Points beyond the expected list are not looked at,
  // so callers check Count themselves.
  ASSERT_GE(path.Count, from + static_cast<int>(expected.size()));
  for (std::size_t i = 0; i < expected.size(); ++i) {
    const TPathItem& p = path.Points[from + i];
    EXPECT_FLOAT_EQ(p.X, expected[i].x) << "point " << from + i;
    EXPECT_FLOAT_EQ(p.Y, expected[i].y) << "point " << from + i;
    EXPECT_EQ(p.Kind, expected[i].kind) << "point " << from + i;
  }
}

// Twice the signed area of a closed figure; positive is clockwise on screen (y down).
double Shoelace(const TPath& path, int from, int count) {
  double sum = 0;
  for (int i = 0; i < count; ++i) {
    const TPathItem& a = path.Points[from + i];
    // The modulo joins the last point to the first. Where a figure already repeats its first
    // point, that step adds 0. A 30 × 40 rectangle gives 2 × 1200 = 2400.
    const TPathItem& b = path.Points[from + (i + 1) % count];
    sum += double(a.X) * b.Y - double(b.X) * a.Y;
  }
  return sum;
}

TEST(QxRasterizerTypesTest, GrowDoublesFromSixteen) {
  TPath path;
  for (int i = 0; i < 65; ++i) {
    EXPECT_EQ(PathGrow(path), i);
    std::size_t expected = i < 16 ? 16 : i < 32 ? 32 : i < 64 ? 64 : 128;
    EXPECT_EQ(path.Points.size(), expected) << "after point " << i + 1;
  }
  // Clearing keeps the capacity; new points start over at index 0.
  path.Count = 0;
  EXPECT_EQ(PathAddPoint(path, 1.5f, -2.5f, PathLine), 0);
  EXPECT_EQ(path.Points.size(), 128u);
  ExpectPoints(path, 0, {{1.5f, -2.5f, 1}});
}

TEST(QxRasterizerTypesTest, GrowAssertsOnACountBeyondTheStorage) {
  TPath path;
  PathGrow(path);
  path.Count = 40;  // capacity 16 → 32 is still not above it
  try {
    PathGrow(path);
    FAIL() << "no assertion";
  } catch (const EAssertionFailed& e) {
    EXPECT_EQ(e.Message(), " (qxRasterizerTypes, line 71)");
  }
  path.Count = -1;
  EXPECT_THROW(PathGrow(path), EAssertionFailed);
}

TEST(QxRasterizerTypesTest, RectIsOneClockwiseFigure) {
  TPath path;
  PathAddRect(path, 10, 20, 30, 40);
  EXPECT_EQ(path.Count, 5);
  ExpectPoints(path, 0, {{10, 20, 0}, {40, 20, 1}, {40, 60, 1}, {10, 60, 1}, {10, 20, 1}});
  EXPECT_GT(Shoelace(path, 0, 5), 0);
}

TEST(QxRasterizerTypesTest, FrameIsOuterClockwiseAndInnerCounterClockwise) {
  TPath path;
  PathAddPoint(path, 0, 0, PathMove);  // the frame appends after what is there
  // The inset of 2 works both ways: the outer outline runs from 10 − 2 = 8 to 40 + 2 = 42, the
  // inner one from 12 to 38.
  PathAddFrame(path, 10, 20, 30, 40, 2);
  EXPECT_EQ(path.Count, 11);
  ExpectPoints(path, 1,
               {{8, 18, 0},
                {42, 18, 1},
                {42, 62, 1},
                {8, 62, 1},
                {8, 18, 1},
                {12, 22, 0},
                {12, 58, 1},
                {38, 58, 1},
                {38, 22, 1},
                {12, 22, 1}});
  EXPECT_GT(Shoelace(path, 1, 5), 0);
  EXPECT_LT(Shoelace(path, 6, 5), 0);

  // Inset 0: one outline twice, in opposite directions, so the two cancel out.
  TPath flat;
  PathAddFrame(flat, 0, 0, 4, 3, 0);
  ASSERT_EQ(flat.Count, 10);
  EXPECT_DOUBLE_EQ(Shoelace(flat, 0, 5), -Shoelace(flat, 5, 5));
  EXPECT_DOUBLE_EQ(Shoelace(flat, 0, 5), 24.0);
}

TEST(QxRasterizerTypesTest, RoundRectHasThirteenPointsWithCornerControls) {
  TPath path;
  PathAddRoundRect(path, 0, 0, 100, 50, 10);
  EXPECT_EQ(path.Count, 13);
  // One start, four straight sides and two curve points per corner make 1 + 4 + 8 = 13. Each pair
  // is the square corner as control, then the curve's end: (100, 0), then (100, 10). The last
  // curve ends on the start point and closes the figure.
  ExpectPoints(path, 0,
               {{10, 0, 0},
                {90, 0, 1},
                {100, 0, 2},
                {100, 10, 2},
                {100, 40, 1},
                {100, 50, 2},
                {90, 50, 2},
                {10, 50, 1},
                {0, 50, 2},
                {0, 40, 2},
                {0, 10, 1},
                {0, 0, 2},
                {10, 0, 2}});

  // Radius 0 keeps all points; each curve collapses onto its corner.
  TPath square;
  PathAddRoundRect(square, 1, 2, 3, 4, 0);
  EXPECT_EQ(square.Count, 13);
  ExpectPoints(square, 2, {{4, 2, 2}, {4, 2, 2}});
  ExpectPoints(square, 11, {{1, 2, 2}, {1, 2, 2}});
}

}  // namespace
}  // namespace kyv
