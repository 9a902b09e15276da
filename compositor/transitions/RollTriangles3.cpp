/*
 * Computes a sheet being rolled up, both as triangle strips and as a mapping for single points.
 * The constructor turns the code into a direction with near and far sides; SetPosition stores the
 * roll line and walks the sheet from near to far, sending strips to OnTriangle. Transform reads
 * the same Position, Radius and AngleSpan, so its points match the strips only while these stay as
 * SetPosition left them. Radius and CurlStep must be above zero by then: angles are divided by the
 * one, the walk advances by the other.
 */
#include "compositor/transitions/RollTriangles3.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace kyv {

namespace {

constexpr float MaxAngleSpan = 4.712389f;  // 3π/2
constexpr double Tiny = 2.94e-39;
constexpr float Diagonal = 0.70710677f;

double Sign(double v) {
  return v > 0 ? 1 : v < 0 ? -1 : 0;
}

double AngleFromRatio(double e) {
  return std::fabs(e) < Tiny ? std::numbers::pi / 2 : std::numbers::pi - 2 * std::atan(1 / e);
}

// Turns the wound point (along, depth) as a whole by turn about the anchor; along is measured
// from the anchor in the direction of travel, depth is the (negative) z before the depth factor.
void TurnAboutAnchor(double& along, double& z, double volume, double turn) {
  // Dividing the depth factor out first puts lift and along on one scale, so the turn keeps the
  // distance rho. With volume 0.5, along 0 and z −50 the lift is 100, and a quarter turn gives
  // along −100 and z 0.
  const double lift = -z / volume;
  const double rho = std::hypot(lift, along);
  const double beta = std::fabs(along) < Tiny ? std::numbers::pi / 2 : std::atan2(lift, along);
  const double gamma = beta + turn;
  along = std::cos(gamma) * rho;
  z = -volume * rho * std::sin(gamma);
}

}  // namespace

// With e as the tangent of half the angle this solves (2a − b)e² + 2ce + b = 0. For a = 4, b = 3,
// c = −4, d is 1, the ratios are 1 and 0.6, the angles about 1.57 and 1.08, and 1.08 is returned.
double LiftAngle(double a, double b, double c) {
  const double d = c * c - (a - b / 2) * 2 * b;
  const double denominator = 2 * a - b;
  if (d < 0 || !IsFloatNonZero(static_cast<float>(denominator))) return std::numbers::pi / 2;
  const double e1 = (std::sqrt(d) - c) / denominator;
  const double e2 = (-c - std::sqrt(d)) / denominator;
  return std::min(AngleFromRatio(e1), AngleFromRatio(e2));
}

TRoller3::TRoller3(float left, float top, float right, float bottom, std::int32_t code,
                   bool useVolume, float volume)
    : UseVolume(useVolume && volume > 0 && std::isfinite(volume)), Volume(volume) {
  static const float dirs[8][2] = {{1, 0},
                                   {-1, 0},
                                   {0, -1},
                                   {0, 1},
                                   {Diagonal, Diagonal},
                                   {Diagonal, -Diagonal},
                                   {-Diagonal, Diagonal},
                                   {-Diagonal, -Diagonal}};
  // A code outside 1 … 8 falls back to the first direction.
  const std::int32_t index = code >= 1 && code <= 8 ? code - 1 : 0;
  DirX = dirs[index][0];
  DirY = dirs[index][1];
  SheetWidth = right - left;
  SheetHeight = bottom - top;
  NearX = DirX < 0 ? right : left;
  FarX = DirX < 0 ? left : right;
  NearY = DirY < 0 ? bottom : top;
  FarY = DirY < 0 ? top : bottom;
  AxisSign = DirY != 0 ? DirY : DirX;
}

void TRoller3::GetRange(float& start, float& finish) const {
  // The start lies one radius before the near side, or a quarter turn of arc with depth: radius
  // 100 gives 100 or about 157.
  const double k = UseVolume ? std::numbers::pi / 2 : 1;
  if (IsDiagonal()) {
    // A diagonal position is an x coordinate that ends at FarX; on that scale the near corner of a
    // 400 × 300 sheet starting at x = 0 sits at 50.
    start = static_cast<float>(
        NearX - (Radius * k / 1.41421356 + (SheetHeight - SheetWidth) / 2.0) * Sign(DirX));
    finish = FarX;
  } else if (DirY == 0) {
    start = static_cast<float>(NearX - Sign(DirX) * Radius * k);
    finish = FarX;
  } else {
    start = static_cast<float>(NearY - Sign(DirY) * Radius * k);
    finish = FarY;
  }
}

void TRoller3::SetPosition(float pos) {
  Position = pos;
  if (IsDiagonal())
    BuildDiagonal();
  else
    BuildAxis();
}

void TRoller3::ForEachCell(const std::function<void(std::int32_t, std::int32_t)>& callback,
                           std::int32_t cols, std::int32_t rows) const {
  for (std::int32_t ci = 0; ci < cols; ++ci) {
    const std::int32_t c = DirX >= 0 ? ci : cols - 1 - ci;
    for (std::int32_t ri = 0; ri < rows; ++ri) callback(c, DirY >= 0 ? ri : rows - 1 - ri);
  }
}

float TRoller3::Shade(double angle) const {
  const double a = std::clamp(angle, 0.0, static_cast<double>(AngleSpan));
  return static_cast<float>(std::fabs(std::cos(a)) * (ShadeMax - ShadeMin) + ShadeMin);
}

void TRoller3::BuildAxis() {
  // The limit is written back to the field so that Transform bends points over the same arc as the
  // strips.
  AngleSpan = std::min(AngleSpan, MaxAngleSpan);
  const bool vertical = DirY != 0;
  const double s = AxisSign, near = vertical ? NearY : NearX, far = vertical ? FarY : FarX;
  const double r = Radius, p = Position;
  double g = std::numbers::pi / 2;
  if (UseVolume) {
    // m is how far the roll line still lies before the near edge. There the cylinder is turned as
    // a whole by m / r, which moves its centre; at m = 0 both forms give a = p and b = r.
    const double m = (near - p) * s;
    double a = p, b = r;
    if (m > 0) {
      a = near - std::sin(m / r) * s * r;
      b = std::cos(m / r) * r;
    }
    g = LiftAngle(r, std::fabs(SheetHeight) / Volume + r - b, (a - (near + far) / 2) * s);
  }
  const double split = p + s * r * g;
  auto line = [&](double u, TPointInfo& nearPoint, TPointInfo& farPoint) {
    const float shade = Shade((u - p) * s / r);
    const float fu = static_cast<float>(u);
    nearPoint = vertical ? TPointInfo{NearX, fu, shade} : TPointInfo{fu, NearY, shade};
    farPoint = vertical ? TPointInfo{FarX, fu, shade} : TPointInfo{fu, FarY, shade};
  };
  const bool forward = DirY < 0 || DirX > 0;
  double u = near;
  while ((u - far) * s < 0) {
    // Wide steps suffice where the shade is constant: a whole step before the roll line, or beyond
    // the end of the arc. With p = 120 and near 0 the walk goes 0, 50, 100 and then on by
    // CurlStep.
    const bool plain = (50 * s + u - p) * s < 0 || (u - (s * r * AngleSpan + p)) * s > 0;
    double next = u + s * (plain ? 50 : CurlStep);
    // No strip crosses the split, so one curled flag holds for both its triangles. The cut at far
    // ends the loop exactly on the edge.
    if ((u - split) * s < 0 && (next - split) * s > 0) next = split;
    if ((next - far) * s > 0) next = far;
    TPointInfo n0, f0, n1, f1;
    line(u, n0, f0);
    line(next, n1, f1);
    const bool curled = (u - split) * s >= 0;
    EmitStrip(n0, f0, n1, f1, curled, forward);
    u = next;
  }
}

void TRoller3::BuildDiagonal() {
  AngleSpan = std::min(AngleSpan, MaxAngleSpan);
  const double sx = Sign(DirX), sy = Sign(DirY), dx = DirX;
  const double r = Radius, p = Position;
  DiagHalfW = static_cast<float>(NearX + sx * SheetWidth / 2);
  DiagHalfH = static_cast<float>(NearX + sx * SheetHeight / 2);
  DiagPosition = static_cast<float>(p - (std::fabs(SheetWidth) - std::fabs(SheetHeight)) / 2 * sx);
  double g = std::numbers::pi / 2;
  if (UseVolume) {
    const double t = NearX - (SheetHeight - SheetWidth) * sx / 2;
    const double m = (t - p) / dx;
    double a = DiagPosition, b = r;
    if (m > 0) {
      a = (t + NearX) / 2 - std::sin(m / r) * dx * r;
      b = std::cos(m / r) * r;
    }
    g = LiftAngle(r, std::fabs(SheetHeight) / Volume + r - b, (a - DiagHalfW) / dx);
  }
  // At c1 and c2 an end of the cross line passes a corner and changes sides; a strip running
  // across would slice that corner off. For 400 × 300 from x = 0 they are 150 and 200, and end is
  // 350.
  const double c1 = NearX + sx * std::min(SheetWidth, SheetHeight) / 2;
  const double c2 = NearX + sx * std::max(SheetWidth, SheetHeight) / 2;
  const double end = c1 + c2 - NearX;
  const double split = dx * r * g + DiagPosition;
  auto line = [&](double u, TPointInfo& pp, TPointInfo& qq) {
    const float shade = Shade((u - DiagPosition) / dx / r);
    if ((u - DiagHalfH) * dx > 0)
      pp = {static_cast<float>(NearX + sx * 2 * std::fabs(u - DiagHalfH)), FarY, shade};
    else
      pp = {NearX, static_cast<float>(NearY + sy * 2 * std::fabs(u - NearX)), shade};
    if ((u - DiagHalfW) * dx >= 0)
      qq = {FarX, static_cast<float>(NearY + sy * 2 * std::fabs(u - DiagHalfW)), shade};
    else
      qq = {static_cast<float>(NearX + sx * 2 * std::fabs(u - NearX)), NearY, shade};
  };
  const bool same = DirX * DirY > 0;
  double u = NearX;
  while ((u - end) * sx < 0) {
    const bool plain =
        (50 * sx + u - DiagPosition) * dx < 0 || (u - (dx * r * AngleSpan + DiagPosition)) * dx > 0;
    double next = u + (plain ? 50 : CurlStep) * sx;
    // Each cut may shorten next again, so the nearest one ahead of u wins whatever their order.
    for (double cut : {c1, c2, split, end})
      if ((u - cut) * sx < 0 && (next - cut) * sx > 0) next = cut;
    TPointInfo p0, q0, p1, q1;
    line(u, p0, q0);
    line(next, p1, q1);
    const bool curled = (u - split) * dx >= 0;
    EmitStrip(p0, q0, p1, q1, curled, !same);
    u = next;
  }
}

void TRoller3::EmitStrip(const TPointInfo& a0, const TPointInfo& b0, const TPointInfo& a1,
                         const TPointInfo& b1, bool curled, bool alongFirst) const {
  if (!OnTriangle) return;
  if (alongFirst) {
    OnTriangle(a0, a1, b0, curled);
    OnTriangle(a1, b1, b0, curled);
  } else {
    OnTriangle(a0, b0, a1, curled);
    OnTriangle(a1, b0, b1, curled);
  }
}

T3DPoint TRoller3::Transform(float x, float y) const {
  return IsDiagonal() ? TransformDiagonal(x, y) : TransformAxis(x, y);
}

T3DPoint TRoller3::TransformAxis(float x, float y) const {
  const bool vertical = DirY != 0;
  const double s = AxisSign, r = Radius, p = Position;
  const double near = vertical ? NearY : NearX;
  const double u = vertical ? y : x;
  const bool fromNear = UseVolume && (near - p) * s > 0;
  const double c = fromNear ? near : p;
  const double f = (u - c) * s;
  // On the arc f equals phi × r and only the sine counts; past AngleSpan the rest runs along the
  // tangent. With r = 100 and a span of π, f = 400 gives along ≈ −86, folded back over the sheet.
  const double phi = std::min(f / r, static_cast<double>(AngleSpan));
  if (!(phi > 0)) return {x, y, 0};
  double along = r * std::sin(phi) + std::cos(phi) * (f - phi * r);  // from c, along s
  double z = UseVolume ? -Volume * r * (1 - std::cos(phi)) : 0;
  if (fromNear && z != 0) TurnAboutAnchor(along, z, Volume, (near - p) * s / r);
  const float moved = static_cast<float>(c + s * along);
  return vertical ? T3DPoint{x, moved, static_cast<float>(z)}
                  : T3DPoint{moved, y, static_cast<float>(z)};
}

T3DPoint TRoller3::TransformDiagonal(float x, float y) const {
  const double sx = Sign(DirX), sy = Sign(DirY), dx = DirX, r = Radius, p = Position;
  // Splits the point into u along the travel and v across it: in a 400 × 300 sheet from the
  // origin, rolled along (+,+), (100, 100) gives ax 300, ay 200, u 150 and v 50. Only u is bent;
  // the return statement puts v back.
  const double ax = std::fabs(x - FarX), ay = std::fabs(y - FarY);
  const double u = FarX - sx * (ax + ay) / 2;
  const double v = (ax - ay) / 2;
  const double nearAnchor = NearX - (SheetHeight - SheetWidth) * sx / 2;
  const bool fromNear = UseVolume && (nearAnchor - p) / dx > 0;
  const double c = fromNear ? nearAnchor : p;
  const double f = (u - c) / dx;
  const double phi = std::min(f / r, static_cast<double>(AngleSpan));
  if (!(phi > 0)) return {x, y, 0};
  double along = r * std::sin(phi) + std::cos(phi) * (f - phi * r);  // from c, along the travel
  double z = UseVolume ? -Volume * r * (1 - std::cos(phi)) : 0;
  if (fromNear && z != 0) TurnAboutAnchor(along, z, Volume, (c - p) / dx / r);
  const double moved = c + dx * along;
  return {static_cast<float>(moved - sx * v),
          static_cast<float>(FarY - sy * std::fabs(FarX - moved) + sy * v), static_cast<float>(z)};
}

}  // namespace kyv
