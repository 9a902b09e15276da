/*
 * Finds y by x on a parametric curve by replacing it with straight pieces: a parameter interval is
 * halved until its chord lies close enough to the curve. Flatten stores the pieces, which
 * FindPiece and Evaluate then search from a remembered cursor, while Solve follows only the half
 * that holds x and stores nothing. Both routes stop by the same flatness test and depth limit. The
 * lookups choose a side by comparing x, so they rely on x growing with the parameter.
 */
#include "show/calc/CurveLinearInterpolation.h"

#include <algorithm>
#include <cmath>

#include "core/base/kvExceptions.h"
#include "text/vector/qxRasterizerUtils.h"

namespace kyv {

namespace {

// The ends and the middle of a parameter interval, and whether the chord between the ends stays
// within the tolerance of the curve at a quarter, the half and three quarters.
struct TIntervalCheck {
  double m = 0;
  TFloatPoint L, R, F;
  bool flat = false;
};

TFloatPoint ChordPoint(const TFloatPoint& a, const TFloatPoint& b, double f) {
  return {static_cast<float>(a.x + (static_cast<double>(b.x) - a.x) * f),
          static_cast<float>(a.y + (static_cast<double>(b.y) - a.y) * f)};
}

bool Near(const TFloatPoint& p, const TFloatPoint& q, double tolerance) {
  const float dx = p.x - q.x;
  const float dy = p.y - q.y;
  const float d = dx * dx + dy * dy;
  // A NaN distance counts as near; otherwise a curve with NaN coordinates would be split down to
  // the depth limit everywhere.
  return std::isnan(d) || d <= tolerance;
}

template <class TAt>
TIntervalCheck CheckInterval(const TAt& at, double a, double b, double tolerance) {
  TIntervalCheck c;
  c.m = (a + b) / 2;
  c.F = at(c.m);
  // The quarter points are needed as well: an S-shaped curve can cross its chord right at the
  // middle and would pass as flat there.
  const TFloatPoint g = at(0.75 * a + 0.25 * b);
  const TFloatPoint h = at(0.25 * a + 0.75 * b);
  c.L = at(a);
  c.R = at(b);
  c.flat = Near(c.F, ChordPoint(c.L, c.R, 0.5), tolerance) &&
           Near(g, ChordPoint(c.L, c.R, 0.25), tolerance) &&
           Near(h, ChordPoint(c.L, c.R, 0.75), tolerance);
  return c;
}

template <class TAt>
void Subdivide(const TAt& at, double a, double b, double tolerance, std::int32_t depth,
               std::vector<TKusochek>& pieces) {
  const TIntervalCheck c = CheckInterval(at, a, b, tolerance);
  if (c.flat || depth >= CurveMaxDepth) {
    const double dx = static_cast<double>(c.R.x) - c.L.x;
    pieces.push_back({c.L.x, c.R.x, (static_cast<double>(c.R.y) - c.L.y) / dx, c.L.y});
    return;
  }
  // Left before right keeps the pieces in parameter order, and neighbours share the point at c.m,
  // so FindPiece can step from one to the next.
  Subdivide(at, a, c.m, tolerance, depth + 1, pieces);
  Subdivide(at, c.m, b, tolerance, depth + 1, pieces);
}

template <class TAt>
double Solve(const TAt& at, double a, double b, double x, double tolerance) {
  for (std::int32_t depth = 0;; ++depth) {
    const TIntervalCheck c = CheckInterval(at, a, b, tolerance);
    if (c.flat || depth >= CurveMaxDepth)
      return (static_cast<double>(c.R.y) - c.L.y) * (x - c.L.x) /
                 (static_cast<double>(c.R.x) - c.L.x) +
             c.L.y;
    if (x > c.F.x)
      a = c.m;
    else
      b = c.m;
  }
}

}  // namespace

void TCurveSeparator::Flatten(double a, double b, double tolerance) {
  // Must not overlap a lookup on another thread: the cursor is atomic, the piece list is not.
  FPieces.clear();
  FCursor.store(0, std::memory_order_relaxed);
  Subdivide([this](double t) { return PointAt(t); }, a, b, tolerance, 0, FPieces);
}

const TKusochek& TCurveSeparator::FindPiece(double x) const {
  KYV_ASSERT(!FPieces.empty(), "curve: lookup before flattening");
  const auto last = static_cast<std::int32_t>(FPieces.size()) - 1;
  std::int32_t i = std::clamp(FCursor.load(std::memory_order_relaxed), 0, last);
  // The walk goes either way from the hint, so an outdated cursor costs steps, not correctness. On
  // a border shared by two pieces, the one reached first is kept.
  if (x >= FPieces[static_cast<std::size_t>(i)].x0) {
    while (i < last && x > FPieces[static_cast<std::size_t>(i)].x1) ++i;
  } else {
    while (i > 0 && !(x >= FPieces[static_cast<std::size_t>(i)].x0)) --i;
  }
  FCursor.store(i, std::memory_order_relaxed);
  return FPieces[static_cast<std::size_t>(i)];
}

double TCurveSeparator::Evaluate(double x) const {
  const TKusochek& p = FindPiece(x);
  return (x - p.x0) * p.slope + p.y0;
}

double TCurveSeparator::SolveY(double a, double b, double x, double tolerance) const {
  return Solve([this](double t) { return PointAt(t); }, a, b, x, tolerance);
}

TFloatPoint TCubicBezierPoints::PointAt(double t) const {
  return {static_cast<float>(CubicBezierValue(P0.x, P1.x, P2.x, P3.x, t)),
          static_cast<float>(CubicBezierValue(P0.y, P1.y, P2.y, P3.y, t))};
}

double SolveCubicBezierY(const TCubicBezierPoints& curve, double a, double b, double x,
                         double tolerance) {
  return Solve([&curve](double t) { return curve.PointAt(t); }, a, b, x, tolerance);
}

}  // namespace kyv
