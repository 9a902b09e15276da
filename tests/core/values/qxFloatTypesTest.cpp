/*
 * Pins the numeric edge cases of the float geometry helpers: conversion to 16.16 fixed point,
 * guarded division, vectors, rectangles and the two basis types. Most inputs are small integers or
 * binary fractions, so results can be compared exactly instead of within a tolerance. A basis must
 * be set up by Init before it converts points; Init also stores the inverse determinant that the
 * way back from global to local relies on.
 */
#include "core/values/qxFloatTypes.h"

#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <limits>

namespace kyv {
namespace {

constexpr float NaN = std::numeric_limits<float>::quiet_NaN();

TEST(QxFloatTypesTest, FixedPoint) {
  struct {
    float x;
    std::int32_t fixed;
  } cases[] = {
      {3.0f / 65536, 2},    // odd multiple: k − 1
      {1.5f / 65536, 1},    // between multiples: the floor
      {2.0f / 65536, 2},    // even multiple: k
      {-1.0f, -65536},      //
      {0.3f, 19660},        // floor(19660.8)
      {-0.3f, -19661},      // floor(−19660.8)
      {1.0f, 65536},        //
      {1e10f, INT32_MAX},   // no 16.16 value: saturated
      {-1e10f, INT32_MIN},  //
      {NaN, 0},
  };
  for (const auto& c : cases) EXPECT_EQ(FloatToFixed(c.x), c.fixed) << c.x;
  EXPECT_EQ(FixedToFloat(65536), 1.0f);
  EXPECT_EQ(FixedToFloat(-32768), -0.5f);
  // The way back is exact, but 1/65536 is an odd multiple, so by the rule in the table it would
  // not return as 1.
  EXPECT_EQ(FixedToFloat(1), 1.0f / 65536);
  EXPECT_EQ(FloatPointToFixed({0.5f, -2.0f}), (TPoint{32768, -131072}));
}

TEST(QxFloatTypesTest, ZeroGuardAndMinMax) {
  EXPECT_FALSE(IsFloatNonZero(0.0f));
  // The limit lies between 1e-39 and 3e-39. Both are subnormal but not zero, so a plain comparison
  // with 0 would give another answer here.
  EXPECT_FALSE(IsFloatNonZero(1e-39f));
  EXPECT_FALSE(IsFloatNonZero(-1e-39f));
  EXPECT_TRUE(IsFloatNonZero(3e-39f));
  EXPECT_TRUE(IsFloatNonZero(-3e-39f));
  EXPECT_FALSE(IsFloatNonZero(NaN));

  TFlatVector v{3, -6};
  // A divisor that counts as zero leaves the vector unchanged; 3 / 1e-39 would overflow a float to
  // infinity.
  TFlatVector same = FlatVectorDiv(v, 1e-39f);
  EXPECT_EQ(same.x, 3);
  EXPECT_EQ(same.y, -6);
  TFlatVector half = FlatVectorDiv(v, 2);
  EXPECT_EQ(half.x, 1.5f);
  EXPECT_EQ(half.y, -3);
  // Divides by the largest magnitude and keeps the signs: 3 / 6 = 0.5 and -6 / 6 = -1. The zero
  // vector below stays zero instead of becoming NaN.
  TFlatVector m = FlatVectorNormalizeMax(v);
  EXPECT_EQ(m.x, 0.5f);
  EXPECT_EQ(m.y, -1);
  TFlatVector z = FlatVectorNormalizeMax({0, 0});
  EXPECT_EQ(z.x, 0);

  // The first argument is returned only if it wins the comparison, which fails with a NaN on
  // either side. The second is then the result, so swapping the arguments changes the outcome.
  EXPECT_TRUE(std::isnan(MinFloat(1, NaN)));
  EXPECT_EQ(MinFloat(NaN, 1), 1);
  EXPECT_EQ(MaxFloat(NaN, 1), 1);
  EXPECT_TRUE(std::isnan(MaxFloat(1, NaN)));
  EXPECT_EQ(MinFloat(2, 3), 2);
  EXPECT_EQ(MaxFloat(2, 3), 3);
  // Equal values: the second one, which tells +0 from −0.
  EXPECT_TRUE(std::signbit(MinFloat(0.0f, -0.0f)));
  EXPECT_FALSE(std::signbit(MaxFloat(-0.0f, 0.0f)));
  EXPECT_EQ(ClampFloat(-1, 0, 1), 0);
  EXPECT_EQ(ClampFloat(2, 0, 1), 1);
  // A NaN passes through the clamp and does not land on a bound.
  EXPECT_TRUE(std::isnan(ClampFloat(NaN, 0, 1)));
}

TEST(QxFloatTypesTest, VectorArithmetic) {
  T3DPoint c = CrossProduct3D({1, 0, 0}, {0, 1, 0});
  EXPECT_EQ(c.x, 0);
  EXPECT_EQ(c.y, 0);
  EXPECT_EQ(c.z, 1);
  c = CrossProduct3D({1, 2, 3}, {4, 5, 6});  // (2·6 − 5·3, 3·4 − 6·1, 1·5 − 4·2)
  EXPECT_EQ(c.x, -3);
  EXPECT_EQ(c.y, 6);
  EXPECT_EQ(c.z, -3);

  // The result runs from the first point to the second: 4 - 1 = 3 and 5 - 1 = 4. MakeFlatVector
  // below uses the same order.
  T3DPoint d = Sub3DPoints({1, 1, 1}, {4, 5, 1});
  EXPECT_EQ(d.x, 3);
  EXPECT_EQ(d.y, 4);
  EXPECT_EQ(Distance3D({1, 1, 1}, {4, 5, 1}), 5);
  EXPECT_EQ(FloatPointLength({-3, 4}), 5);
  TFlatVector mv = MakeFlatVector({1, 2}, {4, 0});
  EXPECT_EQ(mv.x, 3);
  EXPECT_EQ(mv.y, -2);

  T3DPoint n = Normalize3DVector({0, 3, 4});
  EXPECT_FLOAT_EQ(n.y, 0.6f);
  EXPECT_FLOAT_EQ(n.z, 0.8f);
  // A vector too short to divide by its length comes back as it was, so callers cannot count on a
  // unit result.
  T3DPoint tiny = Normalize3DVector({1e-40f, 0, 0});
  EXPECT_EQ(tiny.x, 1e-40f);

  // Clockwise holds for a y axis pointing up: (x, y) becomes (y, -x), and the other turn gives
  // (-y, x).
  TFlatVector cw = FlatVectorRotateCW({1, 2});
  TFlatVector ccw = FlatVectorRotateCCW({1, 2});
  EXPECT_EQ(cw.x, 2);
  EXPECT_EQ(cw.y, -1);
  EXPECT_EQ(ccw.x, -2);
  EXPECT_EQ(ccw.y, 1);
  EXPECT_EQ(FlatVectorDot({1, 2}, {3, 4}), 11);

  // Weighted sum: 1 * 2 + 10 * 0.5 = 7 and 2 * 2 + 20 * 0.5 = 14.
  TFloatPoint comb = FloatPointCombine({1, 2}, {10, 20}, 2, 0.5f);
  EXPECT_EQ(comb.x, 7);
  EXPECT_EQ(comb.y, 14);
  T3DPoint c3 = Combine3DPoints3({1, 0, 0}, {0, 1, 0}, {0, 0, 1}, 2, 3, 4);
  EXPECT_EQ(c3.x, 2);
  EXPECT_EQ(c3.y, 3);
  EXPECT_EQ(c3.z, 4);

  EXPECT_TRUE(SameFloatPoint({1, 2}, {1, 2}));
  EXPECT_FALSE(SameFloatPoint({NaN, 2}, {NaN, 2}));
}

TEST(QxFloatTypesTest, RectanglesAndConversions) {
  EXPECT_TRUE(FloatRectIsEmpty({5, 0, 5, 10}));
  EXPECT_TRUE(FloatRectIsEmpty({0, 3, 10, 2}));
  EXPECT_FALSE(FloatRectIsEmpty({0, 0, 1, 1}));

  TFloatRect out;
  EXPECT_TRUE(IntersectFloatRect(out, {0, 0, 10, 10}, {5, -5, 15, 8}));
  EXPECT_TRUE(FloatRectEqual(out, {5, 0, 10, 8}));
  // Rectangles that only touch, here at x = 10, do not intersect. The output is still overwritten,
  // with left and top far above right and bottom, so it reads as empty.
  EXPECT_FALSE(IntersectFloatRect(out, {0, 0, 10, 10}, {10, 0, 20, 10}));
  EXPECT_EQ(out.left, 3.4e38f);
  EXPECT_EQ(out.top, 3.4e38f);
  EXPECT_EQ(out.right, std::numeric_limits<float>::denorm_min());
  EXPECT_EQ(out.bottom, std::numeric_limits<float>::denorm_min());
  // A NaN side of b is not taken.
  EXPECT_TRUE(IntersectFloatRect(out, {0, 0, 10, 10}, {NaN, 2, 8, NaN}));
  EXPECT_TRUE(FloatRectEqual(out, {0, 2, 8, 10}));

  TFloatRect r{1, 2, 3, 4};
  EXPECT_TRUE(OffsetFloatRect(r, 0.5, -2));
  EXPECT_TRUE(FloatRectEqual(r, {1.5f, 0, 3.5f, 2}));
  // The sum is formed in double precision: 1 + (2^-24 + 2^-40) lies just above the half-way
  // point and rounds up, where the single-precision offset (2^-24) would tie down to 1.
  TFloatRect fine{1, 0, 1, 0};
  OffsetFloatRect(fine, std::ldexp(1.0, -24) + std::ldexp(1.0, -40), 0);
  EXPECT_EQ(fine.left, 1.0f + std::ldexp(1.0f, -23));

  // The last two arguments are width and height, giving right = 1 + 3 and bottom = 2 + 4.
  EXPECT_TRUE(FloatRectEqual(FloatRectBounds(1, 2, 3, 4), {1, 2, 4, 6}));
  EXPECT_TRUE(FloatRectEqual(RectToFloatRect({-1, 2, 3, 4}), {-1, 2, 3, 4}));
  EXPECT_TRUE(FloatRectEqual(SizeToFloatRect({640, 480}), {0, 0, 640, 480}));
  EXPECT_EQ(FloatRectWidth({1, 2, 4, 8}), 3);
  EXPECT_EQ(FloatRectHeight({1, 2, 4, 8}), 6);

  TFloatPoint cp = RectCenterPoint({1, 1, 2, 4});
  EXPECT_EQ(cp.x, 1.5f);
  EXPECT_EQ(cp.y, 2.5f);
  cp = RectCenterPoint({INT32_MAX, INT32_MIN, INT32_MAX, INT32_MIN});  // sums need 64 bits
  // The centre is 2147483647, which a float can only hold as 2147483648.
  EXPECT_EQ(cp.x, 2147483648.0f);
  EXPECT_EQ(cp.y, -2147483648.0f);
}

TEST(QxFloatTypesTest, FlatBasis) {
  TFlatBasis f;
  ASSERT_TRUE(f.Init({10, 20}, {1, 1}, {-1, 1}));  // det 2
  EXPECT_EQ(f.InvDet, 0.5);
  TFloatPoint g = f.LocalToGlobal({3, 2});  // (10 + 3 − 2, 20 + 3 + 2)
  EXPECT_EQ(g.x, 11);
  EXPECT_EQ(g.y, 25);
  // Relative to the origin g is (1, 5), so x = (1 * 1 + 5 * 1) / 2 = 3 and y = (1 * 5 - 1 * 1) / 2
  // = 2.
  TFloatPoint l = f.GlobalToLocal(g);
  EXPECT_EQ(l.x, 3);
  EXPECT_EQ(l.y, 2);

  TFlatBasis d;
  // The second axis is twice the first, so the determinant is 1 * 4 - 2 * 2 = 0. InvDet stays 0
  // and every conversion to local yields zero.
  EXPECT_FALSE(d.Init({0, 0}, {1, 2}, {2, 4}));
  EXPECT_EQ(d.InvDet, 0);
  TFloatPoint z = d.GlobalToLocal({5, 5});
  EXPECT_EQ(z.x, 0);
  EXPECT_EQ(z.y, 0);
}

TEST(QxFloatTypesTest, SpaceBasis) {
  T3DBasis b;
  ASSERT_TRUE(b.Init({1, 1, 1}, {1, 1, 0}, {0, 1, 1}, {1, 0, 1}));  // det 2
  EXPECT_EQ(b.InvDet, 0.5);
  // origin + 1·A1 + 2·A2 + 3·A3 = (1 + 1 + 0 + 3, 1 + 1 + 2 + 0, 1 + 0 + 2 + 3)
  T3DPoint g = b.LocalToGlobal({1, 2, 3});
  EXPECT_EQ(g.x, 5);
  EXPECT_EQ(g.y, 4);
  EXPECT_EQ(g.z, 6);
  // Leaves out the origin, hence 4 where LocalToGlobal gave 5.
  T3DPoint a = b.AxesToGlobal({1, 2, 3});
  EXPECT_EQ(a.x, 4);
  T3DPoint l = b.GlobalToLocal(g);
  EXPECT_EQ(l.x, 1);
  EXPECT_EQ(l.y, 2);
  EXPECT_EQ(l.z, 3);
  // The factor divides z alone: 12 / 2 = 6 gives the point (5, 4, 6) from above.
  T3DPoint s = b.GlobalToLocalScaled({5, 4, 12}, 2);
  EXPECT_EQ(s.x, 1);
  EXPECT_EQ(s.y, 2);
  EXPECT_EQ(s.z, 3);

  T3DBasis c = b;
  // InvDet follows from the axes, and the comparison ignores it.
  c.InvDet = 7;
  EXPECT_TRUE(T3DBasisEqual(b, c));
  c.A3.z = 2;
  EXPECT_FALSE(T3DBasisEqual(b, c));

  T3DBasis p;
  EXPECT_FALSE(p.Init({1, 2, 3}, {1, 0, 0}, {2, 0, 0}, {0, 0, 1}));
  EXPECT_EQ(p.InvDet, 0);
  T3DPoint z = p.GlobalToLocal({9, 9, 9});
  EXPECT_EQ(z.x, 0);
  EXPECT_EQ(z.y, 0);
  EXPECT_EQ(z.z, 0);
}

}  // namespace
}  // namespace kyv
