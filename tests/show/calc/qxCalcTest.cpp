/*
 * Checks the formula compiler from source text to result: a formula is parsed into a command list,
 * the list is compared by its debug text and then run on a stack. Both views are needed, since the
 * text shows what was folded and the run shows that folding kept the value. Variables come from
 * TVars, whose resolver the parser asks about identifiers, and command lists hold counted
 * references to them. Further tests cover error codes, text ranges, reference counts, nesting
 * depth and numbers outside the double range.
 */
#include "show/calc/qxCalc.h"

#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <numbers>
#include <string>
#include <vector>

namespace kyv {
namespace {

// A variable of the caller: pushes its current value.
class TVar : public TCalcFunc {
 public:
  // Passing false marks the function as not pure, so the compiler emits a call that reads Value at
  // run time instead of folding it into a constant.
  explicit TVar(std::string_view name) : TCalcFunc(name, 0, false) {}
  void Execute(TCalcStack& stack) override { stack.Push(Value); }
  double Value = 0;
};

// Knows the variables x and y and records every identifier it was asked about.
struct TVars {
  TRef<TVar> x = MakeRef<TVar>("x");
  TRef<TVar> y = MakeRef<TVar>("y");
  // Kept in the order of the questions, so a test can tell where parsing stopped.
  std::vector<std::string> asked;

  TRef<TCalcFunc> Resolve(const TByteString& text, std::int32_t start, std::int32_t length) {
    // The parser hands over the entire text with a range, so the name has to be cut out first. The
    // comparison below respects case, so X would not be found.
    const std::string name(
        text.View().substr(static_cast<std::size_t>(start), static_cast<std::size_t>(length)));
    asked.push_back(name);
    if (name == "x") return x;
    if (name == "y") return y;
    return nullptr;
  }
  TCalcResolver Resolver() { return TCalcResolver::Bind<TVars, &TVars::Resolve>(this); }
};

bool Compile(TExpressionParser& parser, std::string_view formula, TVars& vars) {
  parser.Text = TByteString(formula);
  return parser.Parse(0, parser.Text.Length(), vars.Resolver());
}

// Sets only x; y keeps its initial 0 in the formula cases, so (x-y)/(x+1) at 3 gives 3/4 = 0.75.
// The checks are EXPECT because ASSERT cannot be used in a function that returns a value.
double RunAt(const TCalcCmdList& commands, TVars& vars, double x) {
  vars.x->Value = x;
  TCalcStack stack;
  TCalcValue result;
  EXPECT_TRUE(CalcRunFormula(commands, stack, result));
  EXPECT_EQ(result.Kind, CalcValueNumber);
  return result.Number;
}

struct TCompileCase {
  const char* formula;
  const char* commands;
  double at3;  // the value with x = 3, by hand
};

class CalcCompile : public testing::TestWithParam<TCompileCase> {};

TEST_P(CalcCompile, EmitsFoldedCommandsThatComputeTheFormula) {
  const TCompileCase& c = GetParam();
  TVars vars;
  TExpressionParser parser;
  ASSERT_TRUE(Compile(parser, c.formula, vars)) << parser.ErrorCode;
  EXPECT_EQ(parser.Commands.DebugText(), c.commands);
  EXPECT_DOUBLE_EQ(RunAt(parser.Commands, vars, 3), c.at3);
}

// In the expected text csub k stands for k − t and cdiv k for k / t, with t the value on top: -x+5
// becomes csub 5, which gives 5 − 3 = 2, and 6/x*2 becomes cdiv 12, which gives 12 / 3 = 4. An
// exponent of 2.0000005 is near enough to 2 to become Sqr, while an exponent of 3 stays a call of
// Power.
INSTANTIATE_TEST_SUITE_P(
    Formulas, CalcCompile,
    testing::Values(
        TCompileCase{"2*3+x", "call x, addc 6", 9}, TCompileCase{"x*2*3", "call x, mulc 6", 18},
        TCompileCase{"-(x)", "call x, neg", -3}, TCompileCase{"1-x", "call x, csub 1", -2},
        TCompileCase{"x/4", "call x, mulc 0.25", 0.75}, TCompileCase{"x-0", "call x", 3},
        TCompileCase{"Power(x, 2)", "call x, call(1) Sqr", 9},
        TCompileCase{"Pi*2", "load 6.283185307179586", 2 * std::numbers::pi},
        TCompileCase{"1+(x+2)", "call x, addc 3", 6},
        TCompileCase{"-(x*2)", "call x, mulc 2, neg", -6}, TCompileCase{"--2", "load 2", 2},
        TCompileCase{"---x", "call x, neg", -3}, TCompileCase{"Min(1, 2)", "load 1", 1},
        TCompileCase{"Power(2, 10)", "load 1024", 1024},
        TCompileCase{"Power(x, 3)", "call x, load 3, call(2) Power", 27},
        TCompileCase{"pow(x, 2.0000005)", "call x, call(1) Sqr", 9},
        TCompileCase{"SQRT(16)+x", "call x, addc 4", 7},
        // Folding through signs and earlier constants, by the rules of the
        // constant ops: k × (−t), (t + c) + k, c / t, k − t.
        TCompileCase{"x*-1", "call x, neg", -3}, TCompileCase{"-x*2", "call x, mulc -2", -6},
        TCompileCase{"2*-x", "call x, mulc -2", -6}, TCompileCase{"-x+5", "call x, csub 5", 2},
        TCompileCase{"(x+1)-1", "call x", 3}, TCompileCase{"(1-x)+1", "call x, csub 2", -1},
        TCompileCase{"(1-x)-1", "call x, neg", -3}, TCompileCase{"6/x*2", "call x, cdiv 12", 4},
        TCompileCase{"x*2/4", "call x, mulc 0.5", 1.5},
        TCompileCase{"x+x*y", "call x, call x, call y, mul, add", 3},
        TCompileCase{"(x-y)/(x+1)", "call x, call y, sub, call x, addc 1, div", 0.75},
        TCompileCase{"Max(x, 1)*2", "call x, load 1, call(2) Max, mulc 2", 6},
        TCompileCase{"Lerp(0, x, 0.5)", "load 0, call x, load 0.5, call(3) Lerp", 1.5},
        TCompileCase{"1e2+x", "call x, addc 100", 103},
        TCompileCase{"2.5E-1*x", "call x, mulc 0.25", 0.75},
        TCompileCase{" \t\n x \r", "call x", 3}));

struct TErrorCase {
  const char* formula;
  std::int32_t code;
  const char16_t* text;  // nullptr: not checked
};

class CalcCompileError : public testing::TestWithParam<TErrorCase> {};

TEST_P(CalcCompileError, FailsWithTheCodeAndLeavesNoCommands) {
  const TErrorCase& c = GetParam();
  TVars vars;
  TExpressionParser parser;
  EXPECT_FALSE(Compile(parser, c.formula, vars));
  EXPECT_EQ(parser.ErrorCode, c.code);
  if (c.text) {
    EXPECT_EQ(parser.ErrorText, c.text);
  }
  // The list has to be empty even when an earlier part of the formula had compiled, like the x in
  // "x +".
  EXPECT_EQ(parser.Commands.Count(), 0);
}

// For a syntax error the text names what the parser expected at that place; for an unknown name it
// is the name itself. A broken exponent depends on its place: 2e at the start gives
// CalcErrorExponent, but in x+2e the parser reports that it expected an operator.
INSTANTIATE_TEST_SUITE_P(Formulas, CalcCompileError,
                         testing::Values(TErrorCase{"x/0", CalcErrorDivZero, nullptr},
                                         TErrorCase{"x/(1-1)", CalcErrorDivZero, nullptr},
                                         TErrorCase{"2e", CalcErrorExponent, nullptr},
                                         TErrorCase{"3E+", CalcErrorExponent, nullptr},
                                         TErrorCase{"x+2e", CalcErrorSyntax, u"Operator"},
                                         TErrorCase{".5", CalcErrorSyntax, u"Expression"},
                                         TErrorCase{"x +", CalcErrorSyntax, u"Expression"},
                                         TErrorCase{"", CalcErrorSyntax, u"Expression"},
                                         TErrorCase{"(x", CalcErrorSyntax, u"Operator or \")\""},
                                         TErrorCase{"x y", CalcErrorSyntax, u"Operator"},
                                         TErrorCase{"x)", CalcErrorSyntax, u"Operator"},
                                         TErrorCase{"Pi()", CalcErrorSyntax, u"Operator"},
                                         TErrorCase{"x ? 1", CalcErrorSyntax, u"Operator"},
                                         TErrorCase{"Sin x", CalcErrorSyntax, u"("},
                                         TErrorCase{"Min(1", CalcErrorSyntax, u","},
                                         TErrorCase{"Min(1, 2", CalcErrorSyntax, u")"},
                                         TErrorCase{"Sin(1, 2)", CalcErrorSyntax, u")"},
                                         TErrorCase{"Sqrt2", CalcErrorUnknown, u"Sqrt2"},
                                         TErrorCase{"Sin(x) + nothing", CalcErrorUnknown,
                                                    u"nothing"}));

TEST(Calc, ResolverIsAskedFirstWithTheWholeDottedIdentifier) {
  TVars vars;
  TExpressionParser parser;
  // a.b_c1 is one identifier, unknown to both the resolver and the table.
  EXPECT_FALSE(Compile(parser, "x + a.b_c1 * 0 + Sin(y)", vars));
  EXPECT_EQ(parser.ErrorCode, CalcErrorUnknown);
  EXPECT_EQ(parser.ErrorText, u"a.b_c1");
  // Neither Sin nor y was asked about, because parsing ends at the first unknown name.
  EXPECT_EQ(vars.asked, (std::vector<std::string>{"x", "a.b_c1"}));

  // A name the resolver answers hides the table's function of that name.
  struct TOwnPi {
    static TRef<TCalcFunc> Resolve(void*, const TByteString& text, std::int32_t start,
                                   std::int32_t length) {
      // Answers with 3 instead of the real constant, so the folded load 6 below can come only from
      // this function.
      return text.View().substr(start, length) == "Pi" ? MakeConstFunction("Pi", 3) : nullptr;
    }
  };
  parser.Text = TByteString(std::string_view("Pi*2"));
  ASSERT_TRUE(parser.Parse(0, 4, TCalcResolver{&TOwnPi::Resolve, nullptr}));
  EXPECT_EQ(parser.Commands.DebugText(), "load 6");
}

TEST(Calc, CompilesOnlyTheGivenRangeOfTheText) {
  TExpressionParser parser;
  parser.Text = TByteString(std::string_view("zz(1+2)*3yy"));
  // Seven characters from offset 2 are (1+2)*3, so the letters around them are not read as names.
  ASSERT_TRUE(parser.Parse(2, 7, {}));
  EXPECT_EQ(parser.Commands.DebugText(), "load 9");
  parser.Text = TByteString(std::string_view("1+2"));
  // A range that sticks out at both ends is cut to the text, so this compiles the full 1+2.
  ASSERT_TRUE(parser.Parse(-5, 100, {}));
  EXPECT_EQ(parser.Commands.DebugText(), "load 3");
  EXPECT_FALSE(parser.Parse(0, 2, {}));  // "1+"
  ASSERT_TRUE(parser.Parse(2, 1, {}));
  EXPECT_EQ(parser.Commands.DebugText(), "load 2");
}

TEST(Calc, RunsOnTheStackAsTheCallerLeftIt) {
  TVars vars;
  TExpressionParser parser;
  ASSERT_TRUE(Compile(parser, "x", vars));
  vars.x->Value = 7;
  TCalcStack stack;
  ASSERT_TRUE(parser.Commands.Run(stack));
  EXPECT_EQ(stack.Count, 1);
  EXPECT_EQ(stack.Top, 7);

  // An empty list touches nothing, and a formula result is kept as it was.
  TCalcCmdList empty;
  // Set by hand with no values pushed, so that a Run which pushed or popped would show in these
  // fields.
  stack.Count = 3;
  stack.Top = 5;
  ASSERT_TRUE(empty.Run(stack));
  EXPECT_EQ(stack.Count, 3);
  EXPECT_EQ(stack.Top, 5);
  TCalcValue result{0, 42};
  ASSERT_TRUE(CalcRunFormula(empty, stack, result));
  EXPECT_EQ(result.Kind, 0);

  // Division by a run-time 0 follows the floating-point rules.
  ASSERT_TRUE(Compile(parser, "1/x", vars));
  EXPECT_EQ(RunAt(parser.Commands, vars, 0), HUGE_VAL);
  ASSERT_TRUE(Compile(parser, "x/x", vars));
  EXPECT_TRUE(std::isnan(RunAt(parser.Commands, vars, 0)));
}

TEST(Calc, CommandListsOwnTheirFunctions) {
  TVars vars;
  const std::int32_t before = vars.x->RefCount();
  TCalcCmdList copy;
  {
    TExpressionParser parser;
    ASSERT_TRUE(Compile(parser, "x*x+Rnd", vars));
    // One reference for each of the two calls of x; Rnd is not pure and stays a call as well.
    EXPECT_EQ(vars.x->RefCount(), before + 2);
    copy = parser.Commands;
    EXPECT_EQ(vars.x->RefCount(), before + 4);
    // A failed compile releases what it had already resolved.
    EXPECT_FALSE(Compile(parser, "x + x + nothing", vars));
    // The copy keeps its two references; the failed compile has dropped both the parser's earlier
    // list and the two x it had resolved.
    EXPECT_EQ(vars.x->RefCount(), before + 2);
  }
  EXPECT_EQ(vars.x->RefCount(), before + 2);
  // 3*3 plus a random number from 0 up to 1 lies within 0.5 of 9.5.
  EXPECT_NEAR(RunAt(copy, vars, 3), 9.5, 0.5);
  copy.Delete(0);
  EXPECT_EQ(vars.x->RefCount(), before + 1);
  TCalcCmdList moved = std::move(copy);
  moved.Clear();
  EXPECT_EQ(vars.x->RefCount(), before);
}

TEST(Calc, FoldingLeavesNoObjectsBehind) {
  TVars vars;
  TExpressionParser warm;
  Compile(warm, "Pi", vars);  // the built-ins exist from here on
  const std::size_t live = LiveObjectCount();
  // The list mixes successful folds, a call replaced by Sqr, and formulas that fail halfway. Each
  // parser is gone at the end of its round, so an object still alive afterwards was leaked.
  for (const char* formula :
       {"Pi*2+Min(1,2)", "Power(x, 2)", "Power(3, x)", "Sin(Cos(1))*x", "Sin(1,2)", "x/0", "Rnd"}) {
    TExpressionParser parser;
    Compile(parser, formula, vars);
  }
  EXPECT_EQ(LiveObjectCount(), live);
}

// Outside formulas may nest without end: the compiler refuses past its depth instead of
// overflowing the stack, and long flat formulas compile and run in one pass.
TEST(Calc, DeepAndLongFormulas) {
  TVars vars;
  TExpressionParser parser;
  const auto nested = [](const std::string& open, std::int32_t n, const std::string& close) {
    std::string s;
    for (std::int32_t i = 0; i < n; ++i) s += open;
    s += "x";
    for (std::int32_t i = 0; i < n; ++i) s += close;
    return s;
  };
  // The last entry has no closing brackets at all: the depth error has to come before the parser
  // can notice that they are missing.
  for (const std::string& f :
       {nested("(", 10000, ")"), nested("-(", 10000, ")"), nested("Sin(", 10000, ")"),
        nested("Max(1,", 10000, ")"), nested("(", 10000, "")}) {
    EXPECT_FALSE(Compile(parser, f, vars));
    EXPECT_EQ(parser.ErrorCode, CalcErrorTooDeep);
  }
  ASSERT_TRUE(Compile(parser, nested("(", CalcMaxNesting, ")"), vars));
  EXPECT_EQ(parser.Commands.DebugText(), "call x");
  ASSERT_TRUE(Compile(parser, nested("-(x*", CalcMaxNesting, ")"), vars));
  EXPECT_EQ(RunAt(parser.Commands, vars, 1), 1);  // an even count of minus signs

  std::string sum = "x";
  for (int i = 0; i < 100000; ++i) sum += "+x";
  ASSERT_TRUE(Compile(parser, sum, vars));
  EXPECT_EQ(RunAt(parser.Commands, vars, 0.5), 50000.5);
  // A run of minus signs does not count as nesting: 100000 of them compile where 10000 brackets
  // are refused, and an even number cancels out to a plain call.
  ASSERT_TRUE(Compile(parser, std::string(100000, '-') + "x", vars));
  EXPECT_EQ(parser.Commands.DebugText(), "call x");
}

TEST(Calc, NumbersBeyondTheDoubleRange) {
  TVars vars;
  TExpressionParser parser;
  // A literal too large for a double becomes infinity and one too small becomes 0, neither being
  // an error. Adding that 0 is then folded away, which leaves just call x.
  ASSERT_TRUE(Compile(parser, "1e999+x", vars));
  EXPECT_EQ(RunAt(parser.Commands, vars, 1), HUGE_VAL);
  ASSERT_TRUE(Compile(parser, "1e-999+x", vars));
  EXPECT_EQ(parser.Commands.DebugText(), "call x");
  ASSERT_TRUE(Compile(parser, std::string(400, '9') + "-x", vars));
  EXPECT_EQ(RunAt(parser.Commands, vars, 1), HUGE_VAL);
  ASSERT_TRUE(Compile(parser, "0." + std::string(400, '0') + "1", vars));
  EXPECT_EQ(parser.Commands.DebugText(), "load 0");
}

}  // namespace
}  // namespace kyv
