// Curves flattened into straight pieces for fast lookup of y by x, and the direct solve of y by x
// on an unflattened curve. Used by the easing functions of the calculator.
#pragma once

#include <atomic>
#include <cstdint>
#include <vector>

#include "core/base/TRef.h"
#include "core/values/qxFloatTypes.h"

namespace kyv {

// One straight piece of a flattened curve: its value at x is (x - x0) × slope + y0.
struct TKusochek {
  double x0 = 0;
  double x1 = 0;
  double slope = 0;
  double y0 = 0;
};

// Subdivision of a parameter interval stops at this depth even when the interval is not flat
// yet (control points far outside the unit square, or values that single precision cannot
// resolve), so a curve never has more than 2^CurveMaxDepth pieces and a solve never takes more
// than CurveMaxDepth halvings.
inline constexpr std::int32_t CurveMaxDepth = 12;

class TCurveSeparator : public TRefObject {
 public:
  virtual TFloatPoint PointAt(double t) const = 0;

  // Replaces the pieces by those of the parameter interval [a, b], each within the tolerance
  // (a squared distance) of the curve.
  void Flatten(double a, double b, double tolerance);
  // The piece for x, starting the search at the piece found last. Needs a flattened curve.
  const TKusochek& FindPiece(double x) const;
  // y at x; outside the curve's x range the first or last piece is extended.
  double Evaluate(double x) const;
  // y at x by halving [a, b] until the part that holds x is flat, without flattening.
  double SolveY(double a, double b, double x, double tolerance) const;

  const std::vector<TKusochek>& Pieces() const { return FPieces; }
  std::int32_t Cursor() const { return FCursor.load(std::memory_order_relaxed); }

 private:
  std::vector<TKusochek> FPieces;
  // Only a hint for where to start the search: formulas may run on several threads at once.
  mutable std::atomic<std::int32_t> FCursor{0};
};

// The control points of a cubic Bézier curve and its point at a parameter (computed in double,
// stored as singles). A plain value, so that a solve can work on its own copy.
struct TCubicBezierPoints {
  TFloatPoint P0, P1, P2, P3;
  TFloatPoint PointAt(double t) const;
};

// SolveY on a curve given by value.
double SolveCubicBezierY(const TCubicBezierPoints& curve, double a, double b, double x,
                         double tolerance);

class TCubicBezier : public TCurveSeparator {
 public:
  TCubicBezier() = default;
  explicit TCubicBezier(const TCubicBezierPoints& points) : Points(points) {}
  TFloatPoint PointAt(double t) const override { return Points.PointAt(t); }

  TCubicBezierPoints Points;
};

}  // namespace kyv
