// Independent probes of the formula calculator: the compiled commands of example formulas,
// compile errors, built-in values (saturating integer conversions included), and the easing
// curve against a cubic Bézier solved here by bisection.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <limits>
#include <map>
#include <string>

#include "core/base/TRef.h"
#include "show/calc/CurveLinearInterpolation.h"
#include "show/calc/qxCalc.h"
#include "show/calc/qxCalcSplines.h"
#include "show/calc/qxCalcUtils.h"
#include "show/model/qxKyvObjectMods.h"

namespace kyv {
namespace {

// Compiles formula strings and checks both the commands they turn into and the numbers those
// commands give. CalcProbe carries the shared state: Compile starts a fresh parser that looks
// names up in Vars before the function table, Commands prints the outcome, Run executes it on a
// new stack, and Eval joins compiling and running. Variables are read when the commands run, so a
// test must set Vars before Run or Eval. The curve tests take their expected values from OwnEase,
// a separate bisection, not from the code under test. The function table outlives a test, and
// nothing here removes an entry again.
std::string NarrowCalc(std::u16string_view s) {
  return std::string(s.begin(), s.end());
}

// A caller's variable: not pure, so that it is never folded.
class Var : public TCalcFunc {
 public:
  // Zero is the argument count. The pointer is kept instead of the number, so a formula already
  // compiled sees later changes of the variable; the pointed-to value must outlive every run.
  Var(std::string_view name, const double* value) : TCalcFunc(name, 0, false), FValue(value) {}
  void Execute(TCalcStack& stack) override { stack.Push(*FValue); }

 private:
  const double* FValue;
};

class CalcProbe : public ::testing::Test {
 protected:
  // The table is shared by the fixtures of the process, so the spline function is added only if a
  // lookup does not find it yet.
  static void SetUpTestSuite() {
    if (!FindCalcFunctionByName("QSplineGraph")) RegisterSplineGraph();
  }

  // Variables x, y and a.b_c1; every name the resolver is asked for is recorded.
  static TRef<TCalcFunc> Resolve(void* data, const TByteString& text, std::int32_t start,
                                 std::int32_t length) {
    // The callback is a plain static function, so the fixture travels through the data pointer
    // that Compile passes along with it.
    auto* self = static_cast<CalcProbe*>(data);
    const std::string name(
        text.View().substr(static_cast<std::size_t>(start), static_cast<std::size_t>(length)));
    // Names pile up over all compiles of one test; Compile does not clear the list.
    self->Asked.push_back(name);
    // This lookup respects letter case, unlike the one in the function table. An empty reference
    // means "not mine" and lets the compiler go on to the table.
    auto it = self->Vars.find(name);
    if (it == self->Vars.end()) return {};
    return MakeRef<Var>(name, &it->second);
  }

  bool Compile(const std::string& formula) {
    // A new parser for each formula keeps commands, error code and error text of the previous one
    // out of the checks.
    Parser = TExpressionParser{};
    Parser.Text = TByteString(std::string_view(formula));
    return Parser.Parse(0, static_cast<std::int32_t>(formula.size()), {&Resolve, this});
  }

  // The commands as the examples write them: calls without their argument count.
  std::string Commands() const {
    // A call with arguments prints its count, as in "call(2) Hypot". With pos at the "c", the
    // bracket opens at pos + 4 and closes at pos + 6, so 6 - 3 = 3 characters go and "call Hypot"
    // remains. Calls without arguments have no brackets and are not touched.
    std::string text = Parser.Commands.DebugText();
    for (auto pos = text.find("call("); pos != std::string::npos; pos = text.find("call(", pos)) {
      const auto close = text.find(')', pos);
      text.erase(pos + 4, close - pos - 3);
      pos += 4;
    }
    return text;
  }

  double Run() {
    TCalcStack stack;
    TCalcValue result;
    // EXPECT is used because the fatal ASSERT macros cannot stand in a function that returns a
    // value. A failed run therefore still returns result.Number, with the failure recorded.
    EXPECT_TRUE(CalcRunFormula(Parser.Commands, stack, result));
    EXPECT_EQ(result.Kind, CalcValueNumber);
    return result.Number;
  }

  double Eval(const std::string& formula) {
    // The failure has to be recorded here: the NaN returned would by itself satisfy tests that
    // expect NaN.
    if (!Compile(formula)) {
      ADD_FAILURE() << formula << ": error " << Parser.ErrorCode;
      return std::nan("");
    }
    return Run();
  }

  // Var objects point at the values in this map. Map nodes do not move on insertion, and because
  // Vars is declared before Parser it is destroyed after the commands that point into it.
  std::map<std::string, double> Vars{{"x", 0}, {"y", 0}, {"a.b_c1", 0}};
  std::vector<std::string> Asked;
  TExpressionParser Parser;
};

// In the expected text a "c" marks an operation with a constant. For csub and cdiv the constant is
// the left operand: "1-x" is csub 1, and "-x+5" becomes csub 5, that is 5 - x. Neighbouring
// constants merge (x*2*3 gives mulc 6), steps without effect vanish (x-3+3), and an exponent
// within a small distance of 2 counts as 2.
TEST_F(CalcProbe, CompiledCommandsOfTheExamples) {
  struct {
    const char* Formula;
    const char* Commands;
  } cases[] = {
      {"2*3+x", "call x, addc 6"},
      {"x*2*3", "call x, mulc 6"},
      {"-(x)", "call x, neg"},
      {"1-x", "call x, csub 1"},
      {"x/4", "call x, mulc 0.25"},
      {"x-0", "call x"},
      {"Power(x, 2)", "call x, call Sqr"},
      {"1+(x+2)", "call x, addc 3"},
      {"-(x*2)", "call x, mulc 2, neg"},
      {"--2", "load 2"},
      {"---x", "call x, neg"},
      {"Min(1, 2)", "load 1"},
      {"Rnd*2", "call Rnd, mulc 2"},
      {"Power(2, 10)", "load 1024"},
      {"POWER(x, 2.0000005)", "call x, call Sqr"},
      {"x*1", "call x"},
      {"x*-1", "call x, neg"},
      {"-x*3", "call x, mulc -3"},
      {"-x+5", "call x, csub 5"},
      {"x-3+3", "call x"},
      {"2/x", "call x, cdiv 2"},
      {"x*y", "call x, call y, mul"},
      {"x-y", "call x, call y, sub"},
      {"x/y", "call x, call y, div"},
      {"x+y", "call x, call y, add"},
      {"Hypot(x, y)", "call x, call y, call Hypot"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Formula);
    ASSERT_TRUE(Compile(c.Formula)) << Parser.ErrorCode << " " << NarrowCalc(Parser.ErrorText);
    EXPECT_EQ(Commands(), c.Commands);
  }
  // Pi * 2 folds, the constant without arguments too.
  ASSERT_TRUE(Compile("Pi*2"));
  // One load proves that the multiplication was done while compiling; otherwise a call and a mulc
  // would remain.
  ASSERT_EQ(Parser.Commands.Count(), 1);
  EXPECT_EQ(Parser.Commands.Item(0).Op, CalcOpLoad);
  EXPECT_EQ(Parser.Commands.Item(0).Value, 6.283185307179586);
  // Power(x, 3) keeps its call.
  ASSERT_TRUE(Compile("Power(x, 3)"));
  ASSERT_EQ(Parser.Commands.Count(), 3);
  // The opcode of a call is CalcOpCall plus its number of arguments. Item 0 pushes x, item 1 the
  // 3, and item 2 calls with both.
  EXPECT_EQ(Parser.Commands.Item(2).Op, CalcOpCall + 2);
  EXPECT_EQ(std::string(Parser.Commands.Item(2).Func->Name().View()), "Power");
  EXPECT_EQ(CalcOpName(CalcOpCall), "call");
  EXPECT_EQ(CalcOpName(CalcOpCall + 2), "call(2)");
  EXPECT_EQ(CalcOpName(CalcOpCDiv), "cdiv");
}

// In these cases code 1 comes with the text of what was expected at that place, 2 is a number with
// an incomplete exponent, 3 a division by a constant zero, and 4 an unknown name. "x/(1-1)" gets
// code 3 because the divisor is folded to 0 first. "1+2e" reports a missing operator, not code 2.
TEST_F(CalcProbe, CompileErrors) {
  struct {
    const char* Formula;
    std::int32_t Code;
    const char16_t* Text;  // nullptr: not checked
  } cases[] = {
      {"x/0", 3, nullptr},       {"x/(1-1)", 3, nullptr},         {"2e", 2, nullptr},
      {"2e+", 2, nullptr},       {"1+2e", 1, u"Operator"},        {".5", 1, u"Expression"},
      {"x +", 1, u"Expression"}, {"(x", 1, u"Operator or \")\""}, {"x y", 1, u"Operator"},
      {"", 1, u"Expression"},    {"Hypot(x)", 1, u","},           {"Hypot x", 1, u"("},
      {"Hypot(x, y", 1, u")"},   {"nosuch", 4, nullptr},          {"Sqrt2", 4, nullptr},
      {"x % 2", 1, u"Operator"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Formula);
    EXPECT_FALSE(Compile(c.Formula));
    EXPECT_EQ(Parser.ErrorCode, c.Code);
    if (c.Text) {
      EXPECT_EQ(Parser.ErrorText, c.Text) << NarrowCalc(Parser.ErrorText);
    }
    // A failed compile must leave no commands behind, so that half a formula can never be run.
    EXPECT_EQ(Parser.Commands.Count(), 0);
  }
}

TEST_F(CalcProbe, IdentifiersAndRuns) {
  // A dotted name is one identifier handed to the resolver; names it does not know go to the
  // table without regard to case.
  Vars["a.b_c1"] = 7;
  EXPECT_EQ(Eval("a.b_c1*2"), 14);
  EXPECT_NE(std::find(Asked.begin(), Asked.end(), "a.b_c1"), Asked.end());
  EXPECT_EQ(Eval("SQRT(16)"), 4);
  EXPECT_TRUE(FindCalcFunctionByName("sqrt"));
  EXPECT_FALSE(FindCalcFunctionByName("Sqrt2"));
  const TByteString text(std::string_view("xxSQRTyy"));
  // The lookup takes a slice, start 2 and length 4, so only "SQRT" counts and not the letters
  // around it. The name returned has the registered spelling.
  auto sqrt = FindCalcFunction(text, 2, 4);
  ASSERT_TRUE(sqrt);
  EXPECT_EQ(std::string(sqrt->Name().View()), "Sqrt");

  // The commands of x on an empty stack: one value, x.
  Vars["x"] = 3.5;
  ASSERT_TRUE(Compile("x"));
  TCalcStack stack;
  EXPECT_TRUE(Parser.Commands.Run(stack));
  EXPECT_EQ(stack.Count, 1);
  EXPECT_EQ(stack.Top, 3.5);

  // Evaluation order and signs.
  Vars["x"] = 2;
  Vars["y"] = 8;
  // With x = 2 and y = 8, y/x/2 groups from the left: 8 / 2 / 2 = 2, where grouping from the right
  // would give 8. Division is real, so Pow(y, 1/3) is the cube root and not the power 0.
  struct {
    const char* Formula;
    double Value;
  } runs[] = {{"x-y-1", -7},
              {"y/x/2", 2},
              {"x-(y-1)", -5},
              {"-x*-y", 16},
              {"x*y+x/y", 16.25},
              {"1-x*3", -5},
              {"2/x+1", 2},
              {"-(x-y)", 6},
              {"Lerp(x, y, 0.25)", 3.5},
              {"Hypot(x*3, y)", 10},
              {"ArcTan2(x, 0)", M_PI / 2},
              {"Pow(y, 1/3)", 2}};
  for (const auto& r : runs) {
    EXPECT_NEAR(Eval(r.Formula), r.Value, 1e-12) << r.Formula;
  }
}

// Halves round to the even neighbour: 2.5 gives 2 and 3.5 gives 4. Ceil saturates at the 32-bit
// limits, Round and Trunc at the 64-bit ones.
TEST_F(CalcProbe, BuiltInValues) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  const double i32max = 2147483647.0, i32min = -2147483648.0;
  const double i64max = 9223372036854775807.0, i64min = -9223372036854775808.0;
  struct {
    const char* Formula;
    double X;
    double Value;
  } cases[] = {
      {"Round(x)", 2.5, 2},
      {"Round(x)", 3.5, 4},
      {"Round(x)", -2.5, -2},
      {"Round(x)", 2.4999, 2},
      {"Trunc(x)", -2.7, -2},
      {"Ceil(x)", -2.7, -2},
      {"Ceil(x)", 2.1, 3},
      {"Frac(x)", -2.75, -0.75},
      {"Sqr(x)", -3, 9},
      {"Abs(x)", -2, 2},
      {"Cotan(x)", 1, 1 / std::tan(1.0)},
      {"Sin(x)", M_PI / 2, 1},
      {"ArcCos(x)", -1, M_PI},
      {"Power(x, 0)", nan, 1},
      {"Power(x, 3)", 0, 0},
      {"Power(x, -2)", 2, 0.25},
      {"Power(x, 0.5)", 2, std::sqrt(2.0)},
      {"Min(x, 1)", nan, 1},
      {"Max(x, 1)", nan, 1},
      // Integer conversions saturate instead of overflowing; NaN gives 0.
      {"Ceil(x)", 1e10, i32max},
      {"Ceil(x)", -1e10, i32min},
      {"Ceil(x)", nan, 0},
      {"Ceil(x)", inf, i32max},
      {"Round(x)", 1e300, i64max},
      {"Round(x)", -1e300, i64min},
      {"Round(x)", nan, 0},
      {"Trunc(x)", -inf, i64min},
      {"Trunc(x)", 1e19, i64max},
      {"Trunc(x)", nan, 0},
      {"Trunc(x)", 4e9, 4e9},  // 64 bits: no 32-bit cut
      {"Round(x)", -5e9, -5e9},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.Formula << " at " << c.X);
    Vars["x"] = c.X;
    const double got = Eval(c.Formula);
    // Near the 64-bit limits neighbouring doubles lie about a thousand or more apart, so a
    // tolerance of 1e-12 means nothing there and the values must match exactly.
    if (std::fabs(c.Value) < 1e15)
      EXPECT_NEAR(got, c.Value, 1e-12);
    else
      EXPECT_EQ(got, c.Value);
  }
  // NaN stays in the second place of Max and Min.
  Vars["x"] = nan;
  // Together with the cases above this fixes the order: when one argument is NaN the second one is
  // returned, so Min(x, 1) gives 1 but Min(1, x) gives NaN.
  EXPECT_TRUE(std::isnan(Eval("Max(1, x)")));
  EXPECT_TRUE(std::isnan(Eval("Min(1, x)")));
  // The same values when the compiler folds constant arguments.
  EXPECT_EQ(Eval("Round(2.5)"), 2);
  EXPECT_EQ(Eval("Ceil(-2.7)"), -2);
  EXPECT_EQ(Eval("Ceil(1e10)"), i32max);
  EXPECT_EQ(Eval("Trunc(Sqrt(-1))"), 0);
  // The range is half open: 0 may occur, 1 may not.
  for (int i = 0; i < 100; ++i) {
    const double r = Eval("Rnd");
    ASSERT_GE(r, 0);
    ASSERT_LT(r, 1);
  }
}

TEST_F(CalcProbe, NestingIsBounded) {
  // Deep parentheses and sign runs from show data fail the compile instead of the stack.
  for (const char* open : {"(", "-(", "Abs("}) {
    SCOPED_TRACE(open);
    std::string deep;
    // The brackets are balanced, so depth is the only reason to refuse the text. The limit itself
    // is not fixed here, only that 100 levels pass and 100000 do not.
    for (int i = 0; i < 100000; ++i) deep += open;
    deep += "x";
    deep += std::string(100000, ')');
    EXPECT_FALSE(Compile(deep));
    EXPECT_NE(Parser.ErrorCode, CalcErrorNone);
    std::string fine;
    for (int i = 0; i < 100; ++i) fine += open;
    fine += "x" + std::string(100, ')');
    EXPECT_TRUE(Compile(fine)) << Parser.ErrorCode;
  }
  // A long flat formula is no nesting.
  const int terms =
      std::getenv("KYV_PROBE_TERMS") ? std::atoi(std::getenv("KYV_PROBE_TERMS")) : 5000;
  // The sum starts with one x and the loop adds terms - 1 more, so with x = 1 the result equals
  // terms. A count taken from the environment must be at least 1.
  std::string sum = "x";
  for (int i = 1; i < terms; ++i) sum += "+x";
  Vars["x"] = 1;
  EXPECT_EQ(Eval(sum), terms);
}

TEST_F(CalcProbe, LaterRegistrationHidesEarlier) {
  // The entries stay in the table after the test, so the name must be one that no other formula
  // uses.
  RegisterCalcFunction(MakeRef<TMathConst>("ProbeValue", 1));
  EXPECT_EQ(Eval("probevalue"), 1);
  RegisterCalcFunction(MakeRef<TMathConst>("PROBEVALUE", 2));
  EXPECT_EQ(Eval("ProbeValue"), 2);
}

// --- the easing curve against a Bézier solved here

double Bezier(double p1, double p2, double t) {
  // The end points are 0 and 1, so the first Bernstein term drops out and the last is just t
  // cubed. For t = 0.5 and controls 0.42 and 0.58: 0.1575 + 0.2175 + 0.125 = 0.5.
  const double u = 1 - t;
  return 3 * t * u * u * p1 + 3 * t * t * u * p2 + t * t * t;
}

// y at x of the curve (0, 0), (x1, y1), (x2, y2), (1, 1) with x monotone in t.
double OwnEase(double x, double x1, double y1, double x2, double y2) {
  double lo = 0, hi = 1;
  // The halving needs x to grow with t. An x outside 0 to 1 ends at the nearer end point, so this
  // function cannot check the extension beyond 1.
  for (int i = 0; i < 200; ++i) {
    const double mid = (lo + hi) / 2;
    (Bezier(x1, x2, mid) < x ? lo : hi) = mid;
  }
  return Bezier(y1, y2, (lo + hi) / 2);
}

TEST_F(CalcProbe, EasingCurve) {
  // Symmetric about (0.5, 0.5).
  EXPECT_NEAR(OwnEase(0.5, 0.42, 0, 0.58, 1), 0.5, 1e-12);
  EXPECT_NEAR(Eval("QSplineGraph(0.5, 0.42, 0, 0.58, 1)"), 0.5, 0.001);
  // Folded (constant control points) and solved (a control point from a variable).
  ASSERT_TRUE(Compile("QSplineGraph(x, 0.25, 0.1, 0.25, 1)"));
  // With constant control points the call shrinks to one argument, and the points move into the
  // function's name.
  EXPECT_EQ(Commands(), "call x, call QSplineGraph-opt(0.25:0.1;0.25:1)");
  EXPECT_EQ(Parser.Commands.Item(1).Op, CalcOpCall + 1);
  ASSERT_TRUE(Compile("QSplineGraph(0.5, y, 0, 0.58, 1)"));
  EXPECT_EQ(Parser.Commands.DebugText().find("-opt"), std::string::npos);

  struct {
    double X1, Y1, X2, Y2;
  } curves[] = {{0.42, 0, 0.58, 1},
                {0.25, 0.1, 0.25, 1},
                {0.42, 0, 1, 1},
                {0, 0, 0.58, 1},
                {0.1, 0.9, 0.9, 0.1}};
  for (const auto& c : curves) {
    SCOPED_TRACE(testing::Message() << c.X1 << "," << c.Y1 << "," << c.X2 << "," << c.Y2);
    const std::string args = std::to_string(c.X1) + ", " + std::to_string(c.Y1) + ", " +
                             std::to_string(c.X2) + ", " + std::to_string(c.Y2) + ")";
    for (int i = 0; i <= 20; ++i) {
      const double x = i / 20.0;
      const double want = OwnEase(x, c.X1, c.Y1, c.X2, c.Y2);
      Vars["x"] = x;
      EXPECT_NEAR(Eval("QSplineGraph(x, " + args), want, 0.002) << "folded at " << x;
      // Passing the first control coordinate through y stops the folding while the curve stays the
      // same, so both ways are held to the same expected value.
      Vars["y"] = c.X1;
      const std::string solved = "QSplineGraph(x, y, " + std::to_string(c.Y1) + ", " +
                                 std::to_string(c.X2) + ", " + std::to_string(c.Y2) + ")";
      EXPECT_NEAR(Eval(solved), want, 0.002) << "solved at " << x;
    }
  }
  // The straight curve: y = x, the last piece extended beyond 1.
  for (double x : {0.0, 0.3, 0.77, 1.0, 2.0}) {
    Vars["x"] = x;
    EXPECT_NEAR(Eval("QSplineGraph(x, 0, 0, 1, 1)"), x, 1e-5) << x;
  }
}

TEST_F(CalcProbe, FlattenedPiecesAndCursor) {
  TCubicBezierPoints points{{0, 0}, {0.42f, 0}, {0.58f, 1}, {1, 1}};
  auto curve = MakeRef<TCubicBezier>(points);
  curve->Flatten(0, 1, 1e-6);
  // The pieces exist only after Flatten, and the cursor used below is an index into this list.
  const auto& pieces = curve->Pieces();
  ASSERT_GE(pieces.size(), 3u);
  EXPECT_EQ(pieces.front().x0, 0);
  EXPECT_NEAR(pieces.back().x1, 1, 1e-6);
  // Each piece must start where the one before ended and have a width above zero; a gap would
  // leave some x without a piece.
  for (std::size_t i = 1; i < pieces.size(); ++i) {
    EXPECT_NEAR(pieces[i].x0, pieces[i - 1].x1, 1e-6) << i;
    EXPECT_LT(pieces[i].x0, pieces[i].x1) << i;
  }
  for (int i = 0; i <= 100; ++i) {
    const double x = i / 100.0;
    EXPECT_NEAR(curve->Evaluate(x), OwnEase(x, 0.42, 0, 0.58, 1), 0.002) << x;
  }
  auto holds = [&](double x) {
    const TKusochek& p = pieces[static_cast<std::size_t>(curve->Cursor())];
    return p.x0 <= x && x <= p.x1;
  };
  // The cursor keeps its place between calls, so going up, down and up again shows that the search
  // works in both directions and that the result does not depend on where it started. Beyond the
  // ends it stops at the first or last piece.
  curve->FindPiece(0.9);
  const std::int32_t at09 = curve->Cursor();
  EXPECT_TRUE(holds(0.9));
  curve->FindPiece(0.01);
  EXPECT_EQ(curve->Cursor(), 0);
  curve->FindPiece(0.9);
  EXPECT_EQ(curve->Cursor(), at09);
  curve->FindPiece(-5);
  EXPECT_EQ(curve->Cursor(), 0);
  curve->FindPiece(5);
  EXPECT_EQ(curve->Cursor(), static_cast<std::int32_t>(pieces.size()) - 1);
}

}  // namespace
}  // namespace kyv
