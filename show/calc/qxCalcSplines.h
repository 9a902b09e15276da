// Easing curves as calculator functions: QSplineGraph(x, x1, y1, x2, y2) is the y at x of the
// cubic Bézier from (0, 0) to (1, 1) with the inner control points (x1, y1) and (x2, y2).
#pragma once

#include <string_view>

#include "show/calc/CurveLinearInterpolation.h"
#include "show/calc/qxCalcUtils.h"

namespace kyv {

// Five arguments, pure. Each call solves on a curve of its own, so that formulas may run on
// several threads at once; constant control points fold into a TQSplineGraph_opt.
class TQSplineGraph : public TMathFunc {
 public:
  explicit TQSplineGraph(std::string_view name);
  void Execute(TCalcStack& stack) override;
  bool PartialFold(TCalcStack& constants, TRef<TCalcFunc>& replacement) override;
};

// One argument, pure: the lookup in a curve flattened when the formula was compiled. Made only
// by folding, never registered.
class TQSplineGraph_opt : public TCalcFunc {
 public:
  TQSplineGraph_opt(std::string_view name, TRef<TCubicBezier> curve);
  void Execute(TCalcStack& stack) override;
  const TCubicBezier& Curve() const { return *FCurve; }

 private:
  TRef<TCubicBezier> FCurve;
};

// Registers a TQSplineGraph under the name ("QSplineGraph" at start-up of the value modifiers).
void RegisterQSplineGraph(std::string_view name);

}  // namespace kyv
