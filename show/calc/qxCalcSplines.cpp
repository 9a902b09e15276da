/*
 * Evaluates easing curves for formulas along two paths. With variable control points, a call pops
 * them and solves a fresh curve each time. With constant ones, folding builds and flattens the
 * curve once and returns a one-argument function that holds it. Both paths read the control points
 * through the same helper.
 */
#include "show/calc/qxCalcSplines.h"

namespace kyv {

namespace {

constexpr double SplineTolerance = 1e-6;

// Pops (x2, y2) and then (x1, y1), in single precision, into the inner control points of the
// unit easing curve.
TCubicBezierPoints PopEasingCurve(TCalcStack& stack) {
  TCubicBezierPoints curve;
  curve.P3 = {1, 1};
  stack.PopPair(curve.P2.x, curve.P2.y);
  stack.PopPair(curve.P1.x, curve.P1.y);
  return curve;
}

}  // namespace

TQSplineGraph::TQSplineGraph(std::string_view name) : TMathFunc(name, 5, true) {}

void TQSplineGraph::Execute(TCalcStack& stack) {
  // The control points must come off first: only then is Top the argument x, which the result
  // replaces, so five values become one.
  const TCubicBezierPoints curve = PopEasingCurve(stack);
  stack.Top = SolveCubicBezierY(curve, 0, 1, stack.Top, SplineTolerance);
}

bool TQSplineGraph::PartialFold(TCalcStack& constants, TRef<TCalcFunc>& replacement) {
  replacement.Reset();
  // Four trailing constants cover x1 to y2 and leave only x open.
  if (constants.Count < 4) return false;
  auto curve = MakeRef<TCubicBezier>(PopEasingCurve(constants));
  curve->Flatten(0, 1, SplineTolerance);
  const TCubicBezierPoints& p = curve->Points;
  TByteStringBuilder name;
  name.InsertByteStr(-1, TByteString(std::string_view("QSplineGraph-opt(")));
  name.InsertFloat(-1, p.P1.x, 5);
  name.AddByte(':');
  name.InsertFloat(-1, p.P1.y, 5);
  name.AddByte(';');
  name.InsertFloat(-1, p.P2.x, 5);
  name.AddByte(':');
  name.InsertFloat(-1, p.P2.y, 5);
  name.AddByte(')');
  replacement = MakeRef<TQSplineGraph_opt>(name.GetResult().View(), std::move(curve));
  return true;
}

TQSplineGraph_opt::TQSplineGraph_opt(std::string_view name, TRef<TCubicBezier> curve)
    : TCalcFunc(name, 1, true), FCurve(std::move(curve)) {}

void TQSplineGraph_opt::Execute(TCalcStack& stack) {
  stack.Top = FCurve->Evaluate(stack.Top);
}

void RegisterQSplineGraph(std::string_view name) {
  RegisterCalcFunction(MakeRef<TQSplineGraph>(name));
}

}  // namespace kyv
