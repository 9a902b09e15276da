#include "show/calc/qxCalcSplines.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "show/calc/qxCalc.h"

namespace kyv {
namespace {

// A variable of the caller, so that control points can be kept out of folding.
class TSplineVar : public TCalcFunc {
 public:
  explicit TSplineVar(std::string_view name) : TCalcFunc(name, 0, false) {}
  void Execute(TCalcStack& stack) override { stack.Push(Value); }
  double Value = 0;
};

// Variables x, a, b, c, d of one formula.
struct TSplineVars {
  std::vector<TRef<TSplineVar>> vars;
  TSplineVars() {
    for (const char* n : {"x", "a", "b", "c", "d"}) vars.push_back(MakeRef<TSplineVar>(n));
  }
  TRef<TCalcFunc> Resolve(const TByteString& text, std::int32_t start, std::int32_t length) {
    for (const auto& v : vars)
      if (ByteStrCompareNoCase(v->Name(), text, start, length) == 0) return v;
    return nullptr;
  }
  void Set(double x, double a = 0, double b = 0, double c = 0, double d = 0) {
    const double values[] = {x, a, b, c, d};
    for (std::size_t i = 0; i < vars.size(); ++i) vars[i]->Value = values[i];
  }
};

class CalcSplines : public testing::Test {
 protected:
  static void SetUpTestSuite() { RegisterQSplineGraph("QSplineGraph"); }

  TCalcCmdList Compile(const std::string& formula) {
    TExpressionParser parser;
    parser.Text = TByteString(formula);
    EXPECT_TRUE(parser.Parse(0, parser.Text.Length(),
                             TCalcResolver::Bind<TSplineVars, &TSplineVars::Resolve>(&vars)))
        << formula << ": " << parser.ErrorCode;
    return parser.Commands;
  }
  double Run(const TCalcCmdList& commands) {
    TCalcStack stack;
    TCalcValue result;
    CalcRunFormula(commands, stack, result);
    return result.Kind == CalcValueNumber ? result.Number : NAN;
  }

  TSplineVars vars;
};

// The easing curve's y at x by bisection on its own polynomial in long double: x(t) rises for
// inner control x values within [0, 1].
double ReferenceY(double x1, double y1, double x2, double y2, double x) {
  auto b = [](long double p1, long double p2, long double t) {
    const long double s = 1 - t;
    return 3 * t * s * s * p1 + 3 * t * t * s * p2 + t * t * t;
  };
  long double lo = 0, hi = 1;
  for (int i = 0; i < 200; ++i) {
    const long double m = (lo + hi) / 2;
    (b(x1, x2, m) < x ? lo : hi) = m;
  }
  return static_cast<double>(b(y1, y2, (lo + hi) / 2));
}

// Curves whose graph is nowhere steep, so that the curve's distance bound holds for y at x too.
struct TCurve {
  double x1, y1, x2, y2;
};
const TCurve Curves[] = {{0.42, 0, 0.58, 1},
                         {0.25, 0.1, 0.25, 1},
                         {0, 0, 1, 1},
                         {0.68, -0.55, 0.265, 1.55},
                         {0.4, 0, 0.2, 1}};

// The flattening bounds the distance between curve and chord at three points of each piece, not
// the error of y at a given x, which grows with the slope there: the easing curves below are
// checked within 0.0025 of the exact curve. The folded lookup and the direct solve end on the
// same flat parameter interval, so they agree far more closely.
TEST_F(CalcSplines, FoldedAndSolvedCurvesFollowTheEasingCurve) {
  EXPECT_NEAR(Run(Compile("QSplineGraph(0.5, 0.42, 0, 0.58, 1)")), 0.5, 0.001);
  for (const TCurve& c : Curves) {
    char text[160];
    std::snprintf(text, sizeof text, "QSplineGraph(x, %.17g, %.17g, %.17g, %.17g)", c.x1, c.y1,
                  c.x2, c.y2);
    const TCalcCmdList folded = Compile(text);
    ASSERT_EQ(folded.Count(), 2);
    EXPECT_EQ(folded.Item(1).Op, CalcOpCall + 1);
    const TCalcCmdList solved = Compile("QSplineGraph(x, a, b, c, d)");
    for (double x = 0; x <= 1.0; x += 1.0 / 64) {
      vars.Set(x, c.x1, c.y1, c.x2, c.y2);
      const double want = ReferenceY(c.x1, c.y1, c.x2, c.y2, x);
      const double y = Run(folded);
      EXPECT_NEAR(y, want, 0.0025) << text << " at " << x;
      EXPECT_NEAR(Run(solved), y, 1e-6) << text << " at " << x;
    }
  }
}

TEST_F(CalcSplines, FoldingNamesTheFlattenedCurve) {
  EXPECT_EQ(Compile("QSplineGraph(x, 0.25, 0.1, 0.25, 1)").DebugText(),
            "call x, call(1) QSplineGraph-opt(0.25:0.1;0.25:1)");
  EXPECT_EQ(Compile("QSplineGraph(x, 1/3, 0, 0.5, 2)").DebugText(),
            "call x, call(1) QSplineGraph-opt(0.33333:0;0.5:2)");
  // A control value that is not constant keeps the direct solve.
  EXPECT_EQ(Compile("QSplineGraph(x, a, 0, 1, 1)").DebugText(),
            "call x, call a, load 0, load 1, load 1, call(5) QSplineGraph");
}

TEST_F(CalcSplines, StraightCurveIsTheLineYEqualsX) {
  const TCalcCmdList line = Compile("QSplineGraph(x, 0, 0, 1, 1)");
  ASSERT_EQ(line.Count(), 2);
  const auto* opt = dynamic_cast<const TQSplineGraph_opt*>(line.Item(1).Func);
  ASSERT_TRUE(opt);
  EXPECT_GT(opt->Curve().Pieces().size(), 1u);  // the parameter runs unevenly along the line
  for (const TKusochek& p : opt->Curve().Pieces()) {
    EXPECT_NEAR(p.y0, p.x0, 1e-6);
    EXPECT_NEAR(p.slope, 1, 1e-3);
  }
  for (const double x : {0.3, 2.0, -1.0}) {
    vars.Set(x);
    EXPECT_NEAR(Run(line), x, 1e-5) << x;
  }
}

TEST_F(CalcSplines, LookupCursorFollowsTheQueries) {
  auto curve = MakeRef<TCubicBezier>(TCubicBezierPoints{{0, 0}, {0.42, 0}, {0.58, 1}, {1, 1}});
  curve->Flatten(0, 1, 1e-6);
  const std::vector<TKusochek>& pieces = curve->Pieces();
  ASSERT_GT(pieces.size(), 4u);
  auto holds = [&](std::int32_t i, double x) {
    return x >= pieces[static_cast<std::size_t>(i)].x0 &&
           x <= pieces[static_cast<std::size_t>(i)].x1;
  };
  std::vector<std::int32_t> cursors;
  for (const double x : {0.9, 0.1, 0.9, 0.0, 1.0, 0.5}) {
    curve->Evaluate(x);
    cursors.push_back(curve->Cursor());
    EXPECT_TRUE(holds(cursors.back(), x)) << x;
  }
  EXPECT_LT(cursors[1], cursors[0]);
  EXPECT_EQ(cursors[2], cursors[0]);
  // Pieces join without gaps and rise in x.
  for (std::size_t i = 1; i < pieces.size(); ++i) EXPECT_EQ(pieces[i].x0, pieces[i - 1].x1);
  curve->Evaluate(-5);
  EXPECT_EQ(curve->Cursor(), 0);
  curve->Evaluate(5);
  EXPECT_EQ(curve->Cursor(), static_cast<std::int32_t>(pieces.size()) - 1);
}

// Control points no single float resolves, or not numbers at all: flattening and solving stop at
// their depth, so a formula from a show cannot make a compile or a frame take without end.
TEST_F(CalcSplines, HostileControlPointsStayBounded) {
  for (const char* formula :
       {"QSplineGraph(x, 1e30, -1e30, 1e30, 1e30)", "QSplineGraph(x, 1e6, 3, -1e6, 7)",
        "QSplineGraph(x, Sqrt(-1), 0, 1, 1)", "QSplineGraph(x, 1e300, 1e300, 0, 0)"}) {
    const TCalcCmdList folded = Compile(formula);
    ASSERT_EQ(folded.Count(), 2) << formula;
    const auto* opt = dynamic_cast<const TQSplineGraph_opt*>(folded.Item(1).Func);
    ASSERT_TRUE(opt);
    EXPECT_LE(opt->Curve().Pieces().size(), std::size_t{1} << CurveMaxDepth);
    vars.Set(0.5);
    Run(folded);
  }
  const TCalcCmdList solved = Compile("QSplineGraph(x, a, b, c, d)");
  vars.Set(0.5, 1e30, -1e30, 1e30, 1e30);
  Run(solved);
}

// The registered function is shared by every formula; each call must solve on its own curve
// while formulas with other control points run on other threads.
TEST_F(CalcSplines, SolvesOnSeveralThreadsAtOnce) {
  const char* env = std::getenv("KYV_CALC_THREAD_ROUNDS");
  const int rounds = env ? std::max(1, std::atoi(env)) : 200;
  constexpr int Threads = 4;
  const double xs[] = {0.1, 0.35, 0.5, 0.8};
  // One shared folded formula too: its lookup cursor moves under every thread.
  const TCalcCmdList shared = Compile("QSplineGraph(x, 0.42, 0, 0.58, 1)");
  const TCubicBezier& sharedCurve =
      static_cast<const TQSplineGraph_opt*>(shared.Item(1).Func)->Curve();
  // The answers of one thread alone.
  std::vector<std::vector<double>> want(Threads);
  std::vector<double> wantShared;
  const TCalcCmdList solved = Compile("QSplineGraph(x, a, b, c, d)");
  for (int t = 0; t < Threads; ++t) {
    const TCurve& c = Curves[t];
    for (double x : xs) {
      vars.Set(x, c.x1, c.y1, c.x2, c.y2);
      want[t].push_back(Run(solved));
    }
  }
  for (double x : xs) wantShared.push_back(sharedCurve.Evaluate(x));
  std::vector<int> wrong(Threads, 0);
  std::vector<std::thread> threads;
  for (int t = 0; t < Threads; ++t) {
    threads.emplace_back([&, t] {
      TSplineVars own;
      TExpressionParser parser;
      parser.Text = TByteString(std::string_view("QSplineGraph(x, a, b, c, d)"));
      parser.Parse(0, parser.Text.Length(),
                   TCalcResolver::Bind<TSplineVars, &TSplineVars::Resolve>(&own));
      const TCurve& c = Curves[t];
      TCalcStack stack;
      for (int r = 0; r < rounds; ++r) {
        for (std::size_t i = 0; i < std::size(xs); ++i) {
          own.Set(xs[i], c.x1, c.y1, c.x2, c.y2);
          TCalcValue result;
          CalcRunFormula(parser.Commands, stack, result);
          if (result.Number != want[t][i]) ++wrong[t];
          if (sharedCurve.Evaluate(xs[i]) != wantShared[i]) ++wrong[t];
        }
      }
    });
  }
  for (auto& th : threads) th.join();
  for (int t = 0; t < Threads; ++t) EXPECT_EQ(wrong[t], 0) << "thread " << t;
}

}  // namespace
}  // namespace kyv
