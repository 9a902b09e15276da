/*
 * Checks the built-in functions of formulas, the table they are found in, and the stack they
 * compute on. A function is looked up by name, takes its arguments from a TCalcStack and leaves
 * one result on top. The table is shared by the process and the tests add entries to it without
 * taking them out, so the names they register must not clash with names that other tests look up.
 */
#include "show/calc/qxCalcUtils.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <limits>
#include <numbers>
#include <string>
#include <thread>
#include <vector>

namespace kyv {
namespace {

constexpr double NaN = std::numeric_limits<double>::quiet_NaN();
constexpr double Inf = std::numeric_limits<double>::infinity();

// Runs a registered function on arguments pushed in source order.
double Call(std::string_view name, std::vector<double> args) {
  TRef<TCalcFunc> f = FindCalcFunctionByName(name);
  EXPECT_TRUE(f) << name;
  // EXPECT_TRUE does not end the function, so a missing name has to return here before f is used.
  if (!f) return NaN;
  EXPECT_EQ(f->ArgCount(), static_cast<std::int32_t>(args.size())) << name;
  TCalcStack stack;
  for (double a : args) stack.Push(a);
  f->Execute(stack);
  // The arguments have to be consumed: the result alone is left on the stack.
  EXPECT_EQ(stack.Count, 1) << name;
  return stack.Top;
}

struct TBuiltinCase {
  const char* name;
  std::vector<double> args;
  double expected;
};

class CalcBuiltin : public testing::TestWithParam<TBuiltinCase> {};

TEST_P(CalcBuiltin, ComputesItsValue) {
  const TBuiltinCase& c = GetParam();
  const double got = Call(c.name, c.args);
  // NaN equals nothing, not even itself, and the tolerance of an infinite value would be infinite,
  // so both are compared on their own. For finite values the tolerance is relative, which makes it
  // 0, an exact match, where 0 is expected.
  if (std::isnan(c.expected))
    EXPECT_TRUE(std::isnan(got)) << got;
  else if (std::isinf(c.expected))
    EXPECT_EQ(got, c.expected);
  else
    EXPECT_NEAR(got, c.expected, std::fabs(c.expected) * 1e-15) << c.name;
}

// Round takes halves to the even neighbour: 2.5 gives 2 and 3.5 gives 4. Min and Max give their
// second argument when either one is NaN, so the order of the arguments matters.
INSTANTIATE_TEST_SUITE_P(
    Values, CalcBuiltin,
    testing::Values(
        TBuiltinCase{"Pi", {}, std::numbers::pi}, TBuiltinCase{"Sin", {std::numbers::pi / 2}, 1},
        TBuiltinCase{"Cos", {0}, 1}, TBuiltinCase{"Tan", {std::numbers::pi / 4}, 1},
        TBuiltinCase{"Cotan", {std::numbers::pi / 4}, 1},
        TBuiltinCase{"ArcSin", {1}, std::numbers::pi / 2},
        TBuiltinCase{"ArcCos", {-1}, std::numbers::pi},
        TBuiltinCase{"ArcTan", {1}, std::numbers::pi / 4},
        // ArcTan2(y, x): the angle of the point (0, 1) and of (-1, 0).
        TBuiltinCase{"ArcTan2", {1, 0}, std::numbers::pi / 2},
        TBuiltinCase{"ArcTan2", {0, -1}, std::numbers::pi}, TBuiltinCase{"Hypot", {3, 4}, 5},
        TBuiltinCase{"Sqrt", {2.25}, 1.5}, TBuiltinCase{"Sqr", {-3}, 9},
        TBuiltinCase{"Abs", {-2}, 2}, TBuiltinCase{"Frac", {-2.75}, -0.75},
        TBuiltinCase{"Round", {2.5}, 2}, TBuiltinCase{"Round", {3.5}, 4},
        TBuiltinCase{"Round", {-2.5}, -2}, TBuiltinCase{"Round", {-2.6}, -3},
        TBuiltinCase{"Trunc", {-2.7}, -2}, TBuiltinCase{"Ceil", {-2.7}, -2},
        TBuiltinCase{"Ceil", {2.1}, 3}, TBuiltinCase{"Lerp", {2, 4, 0.25}, 2.5},
        TBuiltinCase{"Min", {NaN, 1}, 1}, TBuiltinCase{"Min", {1, NaN}, NaN},
        TBuiltinCase{"Min", {2, 1}, 1}, TBuiltinCase{"Max", {NaN, 1}, 1},
        TBuiltinCase{"Max", {1, NaN}, NaN}, TBuiltinCase{"Max", {2, 1}, 2},
        TBuiltinCase{"Power", {2, 10}, 1024}, TBuiltinCase{"Pow", {2, -2}, 0.25},
        TBuiltinCase{"Power", {-2, 3}, -8}, TBuiltinCase{"Power", {0, 3}, 0},
        TBuiltinCase{"Power", {0, 0}, 1}, TBuiltinCase{"Power", {NaN, 0}, 1},
        TBuiltinCase{"Power", {4, 0.5}, 2}, TBuiltinCase{"Power", {-8, 1.0 / 3}, NaN},
        TBuiltinCase{"Power", {0, -1}, Inf},
        // Integer conversions saturate at the ends of their range; NaN gives 0.
        TBuiltinCase{"Ceil", {3e9}, 2147483647}, TBuiltinCase{"Ceil", {-3e9}, -2147483648.0},
        TBuiltinCase{"Ceil", {Inf}, 2147483647}, TBuiltinCase{"Ceil", {NaN}, 0},
        TBuiltinCase{"Round", {1e300}, 9223372036854775807.0},
        TBuiltinCase{"Round", {-Inf}, -9223372036854775808.0}, TBuiltinCase{"Round", {NaN}, 0},
        TBuiltinCase{"Trunc", {-1e19}, -9223372036854775808.0},
        TBuiltinCase{"Trunc", {1e19}, 9223372036854775807.0}, TBuiltinCase{"Trunc", {NaN}, 0}));

TEST(CalcFunctionTable, FindsNamesWithoutCaseInsideATextRange) {
  const TByteString text(std::string_view("1+SQRT(x)*Sqrt2"));
  TRef<TCalcFunc> f = FindCalcFunction(text, 2, 4);
  // Offset 2 with length 4 is SQRT; the name returned is spelled as registered, not as in the
  // text.
  ASSERT_TRUE(f);
  EXPECT_EQ(f->Name().View(), "Sqrt");
  EXPECT_FALSE(FindCalcFunction(text, 10, 5));  // Sqrt2
  // The range alone decides: its first three letters are Sqr, a function of its own.
  EXPECT_EQ(FindCalcFunction(text, 2, 3)->Name().View(), "Sqr");
  // 12 + 10 reaches past the 15 characters of the text, and such a range finds nothing instead of
  // being cut.
  EXPECT_FALSE(FindCalcFunction(text, 12, 10));
  EXPECT_FALSE(FindCalcFunction(text, -1, 3));
  EXPECT_FALSE(FindCalcFunction(text, 0, 0));
  EXPECT_FALSE(FindCalcFunctionByName(""));
  TRef<TCalcFunc> rnd = FindCalcFunctionByName("rnd");
  ASSERT_TRUE(rnd);
  EXPECT_FALSE(rnd->Pure());
  EXPECT_TRUE(FindCalcFunctionByName("Sin")->Pure());
}

TEST(CalcFunctionTable, NewerFunctionHidesTheOlderOfTheSameName) {
  RegisterCalcFunction(MakeRef<TMathConst>("TestConstA", 1));
  EXPECT_EQ(Call("testconsta", {}), 1);
  RegisterCalcFunction(MakeRef<TMathConst>("TESTCONSTA", 2));
  EXPECT_EQ(Call("TestConstA", {}), 2);
  RegisterCalcFunction(MakeRef<TMathConst>("", 3));  // ignored
  RegisterCalcFunction(nullptr);
  EXPECT_FALSE(FindCalcFunctionByName(""));
}

TEST(CalcFunctionTable, ConstantsOfTheCallerAreNotRegistered) {
  TRef<TCalcFunc> c = MakeConstFunction("TestOwnConst", 2.5);
  EXPECT_TRUE(c->Pure());
  EXPECT_EQ(c->ArgCount(), 0);
  // The caller's reference is the only one, so the table has not kept the constant.
  EXPECT_EQ(c->RefCount(), 1);
  EXPECT_FALSE(FindCalcFunctionByName("TestOwnConst"));
}

TEST(CalcFunctionTable, PowerFoldsAConstantSquareIntoSqr) {
  TRef<TCalcFunc> power = FindCalcFunctionByName("Power");
  // The exponents lie on both sides of the tolerance around 2: a distance of 0.0000009 still
  // folds, 0.000002 does not.
  const struct {
    double exponent;
    bool folds;
  } cases[] = {{2, true}, {2.0000009, true}, {1.9999991, true}, {2.000002, false}, {3, false}};
  for (const auto& c : cases) {
    // Holds only the constant last argument, as for Power(x, 2), where x is not known while
    // compiling.
    TCalcStack constants;
    constants.Push(c.exponent);
    TRef<TCalcFunc> replacement;
    EXPECT_EQ(power->PartialFold(constants, replacement), c.folds) << c.exponent;
    // The replacement has to be the registered Sqr object itself, and stay null when nothing was
    // folded.
    EXPECT_EQ(replacement.Get(), c.folds ? FindCalcFunctionByName("Sqr").Get() : nullptr);
  }
  TCalcStack none;
  TRef<TCalcFunc> replacement;
  EXPECT_FALSE(power->PartialFold(none, replacement));
  EXPECT_FALSE(FindCalcFunctionByName("Sin")->PartialFold(none, replacement));
}

TEST(CalcFunctionTable, RndIsUniformInTheUnitInterval) {
  double lo = 1, hi = 0;
  for (int i = 0; i < 2000; ++i) {
    const double r = Call("Rnd", {});
    ASSERT_GE(r, 0);
    ASSERT_LT(r, 1);
    lo = std::min(lo, r);
    hi = std::max(hi, r);
  }
  // With 2000 uniform draws the chance that none falls below 0.01 is 0.99^2000, about 2 in a
  // billion, so bad luck alone will hardly break these bounds.
  EXPECT_LT(lo, 0.01);
  EXPECT_GT(hi, 0.99);
}

// Registration from several threads while others look names up: every registered name is found
// afterwards and the built-ins are found throughout.
TEST(CalcFunctionTable, RegistersAndFindsFromSeveralThreads) {
  constexpr int Threads = 4, PerThread = 50;
  std::atomic<int> misses{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < Threads; ++t) {
    threads.emplace_back([t, &misses] {
      for (int i = 0; i < PerThread; ++i) {
        // Each thread puts its own number in the name, so the 200 names are distinct and none
        // hides another.
        RegisterCalcFunction(
            MakeRef<TMathConst>("TestThread" + std::to_string(t) + "_" + std::to_string(i), i));
        if (!FindCalcFunctionByName("Lerp")) ++misses;
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(misses.load(), 0);
  for (int t = 0; t < Threads; ++t)
    for (int i = 0; i < PerThread; ++i)
      EXPECT_EQ(Call("testthread" + std::to_string(t) + "_" + std::to_string(i), {}), i);
}

TEST(CalcStack, KeepsTheTopApartAndGrows) {
  TCalcStack s;
  for (int i = 1; i <= 100; ++i) s.Push(i);
  EXPECT_EQ(s.Count, 100);
  EXPECT_EQ(s.Top, 100);
  // Stops at 3, leaving 1 and 2 for PopPair, which gives the lower value first and the top second.
  for (int i = 100; i >= 3; --i) ASSERT_EQ(s.Pop(), i);
  float x = 0, y = 0;
  s.PopPair(x, y);
  EXPECT_EQ(x, 1);
  EXPECT_EQ(y, 2);
  EXPECT_EQ(s.Count, 0);
  s.Push(7);
  s.Push(1.0 / 3);
  s.Push(0.1);
  s.PopPair(x, y);
  EXPECT_EQ(x, static_cast<float>(1.0 / 3));  // narrowed to single precision
  EXPECT_EQ(y, 0.1f);
  EXPECT_EQ(s.Count, 1);
  EXPECT_EQ(s.Top, 7);
  // Popping the last value leaves the top as it was.
  EXPECT_EQ(s.Pop(), 7);
  EXPECT_EQ(s.Count, 0);
  EXPECT_EQ(s.Top, 7);
}

}  // namespace
}  // namespace kyv
