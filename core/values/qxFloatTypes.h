// The system's single-precision geometry: points, vectors, rectangles, 2D and 3D frames and
// 16.16 fixed point. Every formula fixes its precision (single unless noted) because glyph,
// path and transition geometry elsewhere depends on the exact results.
#pragma once

#include <cstdint>

#include "core/base/kvTypes.h"

namespace kyv {

struct TFloatPoint {
  float x = 0;
  float y = 0;
};

// Same layout as TFloatPoint, used for directions.
struct TFlatVector {
  float x = 0;
  float y = 0;
};

// A point or a vector in space.
struct T3DPoint {
  float x = 0;
  float y = 0;
  float z = 0;
};

struct TFloatRect {
  float left = 0;
  float top = 0;
  float right = 0;
  float bottom = 0;
};

// True when x is farther from 0 than 1/3.4e38 (NaN is not). Every division guard uses it.
bool IsFloatNonZero(float x);

// A 2D frame: origin and two axes. InvDet is 1/det of the axes, 0 when they are degenerate.
struct TFlatBasis {
  TFloatPoint Origin;
  TFlatVector U;
  TFlatVector V;
  double InvDet = 0;

  // Stores the frame; false (and InvDet 0) when the axes are degenerate.
  bool Init(const TFloatPoint& origin, const TFlatVector& u, const TFlatVector& v);
  TFloatPoint LocalToGlobal(const TFloatPoint& uv) const;
  TFloatPoint GlobalToLocal(const TFloatPoint& p) const;
};

// A 3D frame: origin and three axes, with the reciprocal determinant as for TFlatBasis.
struct T3DBasis {
  T3DPoint Origin;
  T3DPoint A1;
  T3DPoint A2;
  T3DPoint A3;
  double InvDet = 0;

  bool Init(const T3DPoint& origin, const T3DPoint& a1, const T3DPoint& a2, const T3DPoint& a3);
  // u·A1 + v·A2 + w·A3, without the origin.
  T3DPoint AxesToGlobal(const T3DPoint& uvw) const;
  T3DPoint LocalToGlobal(const T3DPoint& uvw) const;
  // The (u, v, w) with Origin + u·A1 + v·A2 + w·A3 = p; (0, 0, 0) for a degenerate frame.
  T3DPoint GlobalToLocal(const T3DPoint& p) const;
  // GlobalToLocal of (p.x, p.y, p.z / k).
  T3DPoint GlobalToLocalScaled(const T3DPoint& p, double k) const;
};

// Exact equality of origin and axes (the reciprocal is not compared).
bool T3DBasisEqual(const T3DBasis& a, const T3DBasis& b);

// Constructors and conversions.
inline TFloatPoint FloatPoint(float x, float y) {
  return {x, y};
}
inline TFlatVector FlatVector(float x, float y) {
  return {x, y};
}
// A size is kept as a point: width in x, height in y.
inline TFloatPoint FloatSize(float w, float h) {
  return {w, h};
}
inline T3DPoint Point3D(float x, float y, float z) {
  return {x, y, z};
}
inline T3DPoint Vector3D(float x, float y, float z) {
  return {x, y, z};
}
inline T3DPoint Point3DFromPoint(const TFloatPoint& p, float z) {
  return {p.x, p.y, z};
}
inline T3DPoint Make3DPointXY(const TFloatPoint& p, float z) {
  return {p.x, p.y, z};
}
TFloatPoint PointToFloatPoint(const TPoint& p);
inline TFloatRect FloatRect(float left, float top, float right, float bottom) {
  return {left, top, right, bottom};
}
TFloatRect FloatRectBounds(float x, float y, float width, float height);
TFloatRect RectToFloatRect(const TRect& r);
TFloatRect SizeToFloatRect(const TSize& size);
// The centre, with the sums taken in 64-bit integers and halved in double precision.
TFloatPoint RectCenterPoint(const TRect& r);

// 16.16 fixed point.
float FixedToFloat(std::int32_t value);
// round-to-nearest-even of 65536·x − 0.5 (both in single precision): the floor of 65536·x except
// at exact multiples of 1/65536, where odd multiples give k − 1.
std::int32_t FloatToFixed(float x);
TPoint FloatPointToFixed(const TFloatPoint& p);

// Vector and point arithmetic.
TFloatPoint OffsetFloatPoint(const TFloatPoint& p, float dx, float dy);
TFloatPoint AddPointVector(const TFloatPoint& p, const TFlatVector& v);
TFloatPoint FloatPointAddVector(const TFloatPoint& p, const TFlatVector& v);
TFloatPoint AddFloatPoints(const TFloatPoint& p, const TFloatPoint& q);
// b − a.
TFlatVector MakeFlatVector(const TFloatPoint& a, const TFloatPoint& b);
// b − a.
T3DPoint Sub3DPoints(const T3DPoint& a, const T3DPoint& b);
T3DPoint Add3DPoints(const T3DPoint& a, const T3DPoint& b);
T3DPoint OffsetPoint3D(const T3DPoint& p, const T3DPoint& offset);
TFloatPoint ScaleFloatPoint(const TFloatPoint& p, float k);
TFlatVector FlatVectorScale(const TFlatVector& v, float k);
T3DPoint Scale3DPoint(const T3DPoint& p, float k);
// a·p + b·q.
TFloatPoint FloatPointCombine(const TFloatPoint& p, const TFloatPoint& q, float a, float b);
T3DPoint Combine3DPoints(const T3DPoint& p, const T3DPoint& q, float a, float b);
T3DPoint Combine3DPoints3(const T3DPoint& p, const T3DPoint& q, const T3DPoint& r, float a, float b,
                          float c);
float FlatVectorDot(const TFlatVector& u, const TFlatVector& v);
T3DPoint CrossProduct3D(const T3DPoint& a, const T3DPoint& b);
float FloatPointLength(const TFloatPoint& v);
float Distance3D(const T3DPoint& a, const T3DPoint& b);
// (y, −x).
TFlatVector FlatVectorRotateCW(const TFlatVector& v);
// (−y, x).
TFlatVector FlatVectorRotateCCW(const TFlatVector& v);
// v × (1/k); v unchanged when k is zero by IsFloatNonZero.
TFlatVector FlatVectorDiv(const TFlatVector& v, float k);
T3DPoint Normalize3DVector(const T3DPoint& v);
// v scaled so that its larger component magnitude is 1.
TFlatVector FlatVectorNormalizeMax(const TFlatVector& v);
// Exact equality (NaN is never equal).
bool SameFloatPoint(const TFloatPoint& p, const TFloatPoint& q);
// a when b > a, else b (b on equality and when either is NaN).
inline float MinFloat(float a, float b) {
  return b > a ? a : b;
}
// a when a > b, else b (b on equality and NaN).
inline float MaxFloat(float a, float b) {
  return a > b ? a : b;
}
// lo when v < lo, else hi when v > hi, else v (NaN passes through).
inline float ClampFloat(float v, float lo, float hi) {
  if (v < lo) return lo;
  if (v > hi) return hi;
  return v;
}

// Float rectangles.
inline float FloatRectWidth(const TFloatRect& r) {
  return r.right - r.left;
}
inline float FloatRectHeight(const TFloatRect& r) {
  return r.bottom - r.top;
}
inline bool FloatRectIsEmpty(const TFloatRect& r) {
  return r.right <= r.left || r.bottom <= r.top;
}
bool FloatRectEqual(const TFloatRect& a, const TFloatRect& b);
// Each sum is formed in double precision and stored as single; answers true.
bool OffsetFloatRect(TFloatRect& r, double dx, double dy);
// The empty result of IntersectFloatRect: left and top near 3.4e38, right and bottom the
// smallest positive single, so that it also serves as the start of a bounds accumulation.
constexpr TFloatRect EmptyFloatRect = {3.4e38f, 3.4e38f, 1.4e-45f, 1.4e-45f};
// The intersection of a and b; false with EmptyFloatRect when it is empty.
bool IntersectFloatRect(TFloatRect& out, const TFloatRect& a, const TFloatRect& b);

}  // namespace kyv
