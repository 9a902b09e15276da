/*
 * Does the single-precision arithmetic for points, vectors, rectangles and 2D or 3D frames, and
 * converts to and from 16.16 fixed point. A frame has to pass through Init before GlobalToLocal is
 * used: Init stores the axes and caches the reciprocal determinant as a double, and GlobalToLocal
 * multiplies its numerators by that value. Writing to an axis field directly therefore leaves
 * InvDet out of step. Init, FlatVectorDiv and the two normalizing functions take a reciprocal only
 * after IsFloatNonZero has accepted the divisor. The remaining functions keep no state.
 */
#include "core/values/qxFloatTypes.h"

#include <cmath>
#include <limits>

namespace kyv {

bool IsFloatNonZero(float x) {
  // The double nearest to 1/3.4e38.
  constexpr double Eps = 2.9411764705882355e-39;
  // Comparing in double keeps Eps exact, as it lies below the smallest normal float. Any x that
  // passes has a reciprocal below 3.4e38, which still fits in a float.
  double d = x;
  return d < -Eps || d > Eps;
}

namespace {

// The 3×3 determinant of three column vectors, in single precision.
float Det3(const T3DPoint& a, const T3DPoint& b, const T3DPoint& c) {
  // These are the 2×2 minors of the y and z rows, one for each x component. The middle term is
  // subtracted in the sum below, so swapping two arguments flips the sign of the result.
  float m1 = b.y * c.z - c.y * b.z;
  float m2 = a.y * c.z - c.y * a.z;
  float m3 = a.y * b.z - b.y * a.z;
  return a.x * m1 - b.x * m2 + c.x * m3;
}

float ToSingle(double d) {
  return static_cast<float>(d);
}

}  // namespace

bool TFlatBasis::Init(const TFloatPoint& origin, const TFlatVector& u, const TFlatVector& v) {
  // The frame is stored even when Init fails, so LocalToGlobal still works on degenerate axes;
  // only the way back is lost.
  Origin = origin;
  U = u;
  V = v;
  // Each product is rounded to single before the subtraction. U = (2, 0) and V = (0, 4) give 8 - 0
  // = 8 and InvDet 0.125.
  float p1 = U.x * V.y;
  float p2 = V.x * U.y;
  float det = p1 - p2;
  if (IsFloatNonZero(det)) {
    InvDet = 1.0 / det;
    return true;
  }
  // A zero here turns GlobalToLocal of finite points into (0, 0) without a separate test there.
  InvDet = 0;
  return false;
}

TFloatPoint TFlatBasis::LocalToGlobal(const TFloatPoint& uv) const {
  return {Origin.x + (uv.x * U.x + uv.y * V.x), Origin.y + (uv.x * U.y + uv.y * V.y)};
}

// Solves the two axis equations by Cramer's rule. With Origin (1, 1), U = (2, 0), V = (0, 4) and p
// = (5, 9), the offset is (4, 8), both numerators are 16, and 16 × 0.125 gives (2, 2).
TFloatPoint TFlatBasis::GlobalToLocal(const TFloatPoint& p) const {
  float dx = p.x - Origin.x;
  float dy = p.y - Origin.y;
  float nu = dx * V.y - dy * V.x;
  float nv = dy * U.x - dx * U.y;
  return {ToSingle(nu * InvDet), ToSingle(nv * InvDet)};
}

bool T3DBasis::Init(const T3DPoint& origin, const T3DPoint& a1, const T3DPoint& a2,
                    const T3DPoint& a3) {
  Origin = origin;
  A1 = a1;
  A2 = a2;
  A3 = a3;
  float det = Det3(A1, A2, A3);
  if (IsFloatNonZero(det)) {
    InvDet = 1.0 / det;
    return true;
  }
  InvDet = 0;
  return false;
}

T3DPoint T3DBasis::AxesToGlobal(const T3DPoint& uvw) const {
  return Combine3DPoints3(A1, A2, A3, uvw.x, uvw.y, uvw.z);
}

T3DPoint T3DBasis::LocalToGlobal(const T3DPoint& uvw) const {
  return Add3DPoints(Origin, AxesToGlobal(uvw));
}

T3DPoint T3DBasis::GlobalToLocal(const T3DPoint& p) const {
  // Sub3DPoints takes its first argument from its second, so this is p - Origin; swapping the
  // arguments would negate the result.
  T3DPoint d = Sub3DPoints(Origin, p);
  // Cramer's rule again: each coordinate replaces its own axis by d. Axes of length 2, 3 and 4
  // along x, y and z with d = (2, 3, 4) give three determinants of 24, and times 1/24 that is (1,
  // 1, 1).
  return {ToSingle(Det3(d, A2, A3) * InvDet), ToSingle(Det3(A1, d, A3) * InvDet),
          ToSingle(Det3(A1, A2, d) * InvDet)};
}

T3DPoint T3DBasis::GlobalToLocalScaled(const T3DPoint& p, double k) const {
  return GlobalToLocal({p.x, p.y, ToSingle(p.z / k)});
}

// Init derives InvDet from the axes alone, so equal axes already imply an equal reciprocal. A
// frame holding a NaN is not equal even to itself.
bool T3DBasisEqual(const T3DBasis& a, const T3DBasis& b) {
  auto same = [](const T3DPoint& p, const T3DPoint& q) {
    return p.x == q.x && p.y == q.y && p.z == q.z;
  };
  return same(a.Origin, b.Origin) && same(a.A1, b.A1) && same(a.A2, b.A2) && same(a.A3, b.A3);
}

TFloatPoint PointToFloatPoint(const TPoint& p) {
  return {static_cast<float>(p.x), static_cast<float>(p.y)};
}

TFloatRect FloatRectBounds(float x, float y, float width, float height) {
  return {x, y, x + width, y + height};
}

TFloatRect RectToFloatRect(const TRect& r) {
  return {static_cast<float>(r.left), static_cast<float>(r.top), static_cast<float>(r.right),
          static_cast<float>(r.bottom)};
}

TFloatRect SizeToFloatRect(const TSize& size) {
  return {0, 0, static_cast<float>(size.cx), static_cast<float>(size.cy)};
}

TFloatPoint RectCenterPoint(const TRect& r) {
  // Two large coordinates of the same sign could overflow a 32-bit sum. Halving happens after the
  // conversion to double, so edges 1 and 4 give 2.5.
  std::int64_t sx = std::int64_t{r.left} + r.right;
  std::int64_t sy = std::int64_t{r.top} + r.bottom;
  return {ToSingle(static_cast<double>(sx) * 0.5), ToSingle(static_cast<double>(sy) * 0.5)};
}

float FixedToFloat(std::int32_t value) {
  // The product is exact in double, so the only rounding is the final one to single: 98304 becomes
  // 1.5.
  return ToSingle(value * (1.0 / 65536.0));
}

std::int32_t FloatToFixed(float x) {
  // The factor is a power of two, so scaling adds no rounding error of its own. An x of 2/65536
  // gives y = 1.5 and the result 2, while 3/65536 gives 2.5 and also the result 2.
  float scaled = 65536.0f * x;
  float y = scaled - 0.5f;
  // Out of range and NaN have no 16.16 value; saturate instead of the undefined conversion.
  if (std::isnan(y)) return 0;
  // 2^31 is exact as a float but the largest int32 is not, so the test is made against 2^31 with
  // >=. The lower limit -2^31 is itself a valid result, hence the strict < below.
  if (y >= 2147483648.0f) return std::numeric_limits<std::int32_t>::max();
  if (y < -2147483648.0f) return std::numeric_limits<std::int32_t>::min();
  // nearbyint follows the current rounding mode: round to nearest, ties to even.
  return static_cast<std::int32_t>(std::nearbyint(y));
}

TPoint FloatPointToFixed(const TFloatPoint& p) {
  return {FloatToFixed(p.x), FloatToFixed(p.y)};
}

TFloatPoint OffsetFloatPoint(const TFloatPoint& p, float dx, float dy) {
  return {p.x + dx, p.y + dy};
}

TFloatPoint AddPointVector(const TFloatPoint& p, const TFlatVector& v) {
  return {p.x + v.x, p.y + v.y};
}

TFloatPoint FloatPointAddVector(const TFloatPoint& p, const TFlatVector& v) {
  return {p.x + v.x, p.y + v.y};
}

TFloatPoint AddFloatPoints(const TFloatPoint& p, const TFloatPoint& q) {
  return {p.x + q.x, p.y + q.y};
}

TFlatVector MakeFlatVector(const TFloatPoint& a, const TFloatPoint& b) {
  return {b.x - a.x, b.y - a.y};
}

T3DPoint Sub3DPoints(const T3DPoint& a, const T3DPoint& b) {
  return {b.x - a.x, b.y - a.y, b.z - a.z};
}

T3DPoint Add3DPoints(const T3DPoint& a, const T3DPoint& b) {
  return {a.x + b.x, a.y + b.y, a.z + b.z};
}

T3DPoint OffsetPoint3D(const T3DPoint& p, const T3DPoint& offset) {
  return Add3DPoints(p, offset);
}

TFloatPoint ScaleFloatPoint(const TFloatPoint& p, float k) {
  return {p.x * k, p.y * k};
}

TFlatVector FlatVectorScale(const TFlatVector& v, float k) {
  return {v.x * k, v.y * k};
}

T3DPoint Scale3DPoint(const T3DPoint& p, float k) {
  return {p.x * k, p.y * k, p.z * k};
}

TFloatPoint FloatPointCombine(const TFloatPoint& p, const TFloatPoint& q, float a, float b) {
  return {a * p.x + b * q.x, a * p.y + b * q.y};
}

T3DPoint Combine3DPoints(const T3DPoint& p, const T3DPoint& q, float a, float b) {
  return {a * p.x + b * q.x, a * p.y + b * q.y, a * p.z + b * q.z};
}

T3DPoint Combine3DPoints3(const T3DPoint& p, const T3DPoint& q, const T3DPoint& r, float a, float b,
                          float c) {
  return {a * p.x + b * q.x + c * r.x, a * p.y + b * q.y + c * r.y, a * p.z + b * q.z + c * r.z};
}

float FlatVectorDot(const TFlatVector& u, const TFlatVector& v) {
  return u.x * v.x + u.y * v.y;
}

// Follows the right-hand rule: (1, 0, 0) and (0, 1, 0) give (0, 0, 1). Swapping the arguments
// negates the result.
T3DPoint CrossProduct3D(const T3DPoint& a, const T3DPoint& b) {
  return {a.y * b.z - b.y * a.z, a.z * b.x - b.z * a.x, a.x * b.y - b.x * a.y};
}

float FloatPointLength(const TFloatPoint& v) {
  return std::sqrt(v.x * v.x + v.y * v.y);
}

float Distance3D(const T3DPoint& a, const T3DPoint& b) {
  float dx = b.x - a.x;
  float dy = b.y - a.y;
  float dz = b.z - a.z;
  return std::sqrt(dx * dx + dy * dy + dz * dz);
}

// Clockwise holds for a y axis that points up: (1, 0) becomes (0, -1). Where y points down, the
// same turn looks counterclockwise.
TFlatVector FlatVectorRotateCW(const TFlatVector& v) {
  return {v.y, -v.x};
}

TFlatVector FlatVectorRotateCCW(const TFlatVector& v) {
  return {-v.y, v.x};
}

TFlatVector FlatVectorDiv(const TFlatVector& v, float k) {
  if (!IsFloatNonZero(k)) return v;
  // Multiplying by a rounded reciprocal can differ in the last bit from dividing each component,
  // so the two forms are not interchangeable.
  return FlatVectorScale(v, 1.0f / k);
}

T3DPoint Normalize3DVector(const T3DPoint& v) {
  float len = std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z);
  // A zero vector comes back unchanged, so callers can't rely on the result having length 1.
  // Otherwise (0, 3, 4) has length 5 and becomes about (0, 0.6, 0.8).
  if (!IsFloatNonZero(len)) return v;
  return Scale3DPoint(v, 1.0f / len);
}

// Needs no squares or root and keeps the signs: (-4, 2) is divided by 4 and becomes (-1, 0.5).
TFlatVector FlatVectorNormalizeMax(const TFlatVector& v) {
  float m = MaxFloat(std::fabs(v.x), std::fabs(v.y));
  if (!IsFloatNonZero(m)) return v;
  return FlatVectorScale(v, 1.0f / m);
}

bool SameFloatPoint(const TFloatPoint& p, const TFloatPoint& q) {
  return p.x == q.x && p.y == q.y;
}

bool FloatRectEqual(const TFloatRect& a, const TFloatRect& b) {
  return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom;
}

bool OffsetFloatRect(TFloatRect& r, double dx, double dy) {
  // Each edge is rounded on its own, so the width and height may change in their last bits.
  r.left = ToSingle(r.left + dx);
  r.top = ToSingle(r.top + dy);
  r.right = ToSingle(r.right + dx);
  r.bottom = ToSingle(r.bottom + dy);
  return true;
}

bool IntersectFloatRect(TFloatRect& out, const TFloatRect& a, const TFloatRect& b) {
  // The result is built in a local, so out may be the same object as a or b.
  TFloatRect r;
  r.left = b.left > a.left ? b.left : a.left;
  r.top = b.top > a.top ? b.top : a.top;
  r.right = b.right < a.right ? b.right : a.right;
  r.bottom = b.bottom < a.bottom ? b.bottom : a.bottom;
  // Rectangles that only touch count as empty: 0..10 and 10..20 leave left = right = 10.
  // EmptyFloatRect is itself empty, so intersecting it further with finite rectangles stays empty.
  if (FloatRectIsEmpty(r)) {
    out = EmptyFloatRect;
    return false;
  }
  out = r;
  return true;
}

}  // namespace kyv
