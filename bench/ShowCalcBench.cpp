// The expression calculator: a compiled formula beside the same expression written in C++, and an
// easing curve whose control points are constants (folded into a lookup in a flattened curve when
// the formula is compiled) beside calling the registered spline function, which solves the curve
// on every call. Each iteration evaluates 1024 values rising through 0 .. 1, as an animation
// does frame by frame.
#include <benchmark/benchmark.h>

#include <cmath>
#include <numbers>
#include <string_view>

#include "show/calc/qxCalc.h"
#include "show/calc/qxCalcSplines.h"

namespace {

using namespace kyv;

// A power of two, so the step 1/1024 is exact in binary. The inputs run from 0 to 1023/1024 and
// never reach 1.
constexpr int Values = 1024;

// The formula's variable, written as a function without arguments. It pushes whatever Value holds
// when the commands run, so a benchmark changes the input between runs without compiling again.
class TValue : public TCalcFunc {
 public:
  TValue() : TCalcFunc("value", 0, false) {}
  void Execute(TCalcStack& stack) override { stack.Push(Value); }
  double Value = 0;
};

// Compiles a text on construction and keeps the commands beside the variable they read; set
// value->Value, then run commands.
struct TFormula {
  TRef<TValue> value = MakeRef<TValue>();
  TCalcCmdList commands;

  explicit TFormula(std::string_view text) {
    // Registers the spline once per process, on the first TFormula built, and before parsing so
    // that the parser can find the name.
    static const bool registered = (RegisterQSplineGraph("QSplineGraph"), true);
    (void)registered;
    TExpressionParser parser;
    parser.Text = TByteString(text);
    parser.Parse(0, parser.Text.Length(), TCalcResolver{&Resolve, this});
    commands = parser.Commands;
  }
  static TRef<TCalcFunc> Resolve(void* data, const TByteString& text, std::int32_t start,
                                 std::int32_t length) {
    auto* self = static_cast<TFormula*>(data);
    // An exact, case-sensitive match on the slice of the text. In "Sin(value*2*Pi)" the name is at
    // start 4, length 5. Other names get nullptr here.
    if (text.View().substr(start, length) == "value") return self->value;
    return nullptr;
  }
};

constexpr std::string_view Expression =
    "Sin(value*2*Pi)*0.5+0.5+Lerp(value, 1, 0.25)*value-Sqr(value)/3";

// Must be kept in step with Expression, or the two benchmarks compare different work. Lerp's first
// argument is the weight of its second: Lerp(v, 1, 0.25) is (1 - v) * 0.25 + v. At v = 0.5 the
// whole comes to about 0.729.
double ExpressionInCpp(double v) {
  return std::sin(v * 2 * std::numbers::pi) * 0.5 + 0.5 + ((1 - v) * 0.25 + v) * v - v * v / 3;
}

void BM_FormulaCompiled(benchmark::State& state) {
  TFormula f(Expression);
  TCalcStack stack;
  TCalcValue result;
  for (auto _ : state) {
    double sum = 0;
    for (int i = 0; i < Values; ++i) {
      f.value->Value = i * (1.0 / Values);
      CalcRunFormula(f.commands, stack, result);
      sum += result.Number;
    }
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(state.iterations() * Values);
  state.SetLabel(f.commands.DebugText());
}
BENCHMARK(BM_FormulaCompiled);

void BM_FormulaInCpp(benchmark::State& state) {
  for (auto _ : state) {
    double sum = 0;
    for (int i = 0; i < Values; ++i) {
      double v = i * (1.0 / Values);
      // Makes the compiler treat v as unknown, so it cannot work out the results ahead of time.
      benchmark::DoNotOptimize(v);
      sum += ExpressionInCpp(v);
    }
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(state.iterations() * Values);
}
BENCHMARK(BM_FormulaInCpp);

void BM_SplineFolded(benchmark::State& state) {
  TFormula f("QSplineGraph(value, 0.42, 0, 0.58, 1)");
  TCalcStack stack;
  TCalcValue result;
  for (auto _ : state) {
    double sum = 0;
    for (int i = 0; i < Values; ++i) {
      f.value->Value = i * (1.0 / Values);
      CalcRunFormula(f.commands, stack, result);
      sum += result.Number;
    }
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(state.iterations() * Values);
  state.SetLabel(f.commands.DebugText());
}
BENCHMARK(BM_SplineFolded);

void BM_SplineCalledDirectly(benchmark::State& state) {
  // Needed even though f is never run: with only this benchmark selected, nothing else would have
  // registered the name looked up next.
  TFormula f("0");  // registers the spline function
  TRef<TCalcFunc> spline = FindCalcFunctionByName("QSplineGraph");
  TCalcStack stack;
  for (auto _ : state) {
    double sum = 0;
    for (int i = 0; i < Values; ++i) {
      // Drops the previous result, so each call finds just its own five arguments, pushed in the
      // order the formula text gives them.
      stack.Count = 0;
      for (double a : {i * (1.0 / Values), 0.42, 0.0, 0.58, 1.0}) stack.Push(a);
      spline->Execute(stack);
      sum += stack.Top;
    }
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(state.iterations() * Values);
}
BENCHMARK(BM_SplineCalledDirectly);

// The one-time price of the folded curve: each iteration builds a new variable and parser and
// compiles the formula again. Registration happens only once and is not repeated.
void BM_SplineCompile(benchmark::State& state) {
  for (auto _ : state) {
    TFormula f("QSplineGraph(value, 0.42, 0, 0.58, 1)");
    benchmark::DoNotOptimize(f.commands.Count());
  }
}
BENCHMARK(BM_SplineCompile);

}  // namespace
