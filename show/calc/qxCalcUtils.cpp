/*
 * Supplies the value stack, the wrappers that let plain math routines work on it, and the table
 * that finds functions by name. The stack keeps its top value in a field of its own, and functions
 * rely on that by overwriting Top in place. The table fills itself with the built-ins on first
 * use, and later registrations join the same chains. Lookups take no lock. Folding a power goes
 * back through the table, so it depends on Sqr being found there.
 */
#include "show/calc/qxCalcUtils.h"

#include <array>
#include <atomic>
#include <cmath>
#include <limits>
#include <mutex>

#include "core/base/kvExceptions.h"
#include "core/base/kvTypes.h"

namespace kyv {

// ---- Stack ----

void TCalcStack::Push(double value) {
  // Items holds only the values below the top: with Count 3 they are Items[0], Items[1] and Top. A
  // push therefore first spills the old Top to Items[Count - 1]; on an empty stack there is
  // nothing to save.
  if (Count > 0) {
    const auto below = static_cast<std::size_t>(Count - 1);
    // Count grows by one per push, so a single doubling is enough: index 8 with size 8 makes 16.
    if (below >= Items.size()) Items.resize(Items.empty() ? 8 : Items.size() * 2);
    Items[below] = Top;
  }
  Top = value;
  ++Count;
}

double TCalcStack::Pop() {
  const double old = Top;
  // Popping the last value leaves Top as it was and only drops Count to 0; popping an empty stack
  // returns that leftover and keeps Count at 0.
  if (Count > 1) Top = Items[static_cast<std::size_t>(Count - 2)];
  if (Count > 0) --Count;
  return old;
}

// The second value of the pair lies on top. With Count 4, y is Top, x is Items[2] and Items[1]
// becomes the new Top. Both are narrowed to float.
void TCalcStack::PopPair(float& x, float& y) {
  KYV_ASSERT(Count >= 2, "calculator stack: a pair needs two values");
  y = static_cast<float>(Top);
  x = static_cast<float>(Items[static_cast<std::size_t>(Count - 2)]);
  if (Count > 2) Top = Items[static_cast<std::size_t>(Count - 3)];
  Count -= 2;
}

// ---- Functions ----

TCalcFunc::TCalcFunc(std::string_view name, std::int32_t argCount, bool pure)
    : FName(name), FArgCount(argCount), FPure(pure) {
  KYV_ASSERT(argCount >= 0, "calculator function with a negative argument count");
}

// The default offers no shortcut; the reset makes sure the caller does not keep an earlier
// replacement.
bool TCalcFunc::PartialFold(TCalcStack&, TRef<TCalcFunc>& replacement) {
  replacement.Reset();
  return false;
}

TMathConst::TMathConst(std::string_view name, double value)
    : TMathFunc(name, 0, true), FValue(value) {}

void TMathConst::Execute(TCalcStack& stack) {
  stack.Push(FValue);
}

TMathWrapper0::TMathWrapper0(std::string_view name, TMathRoutine0 routine, bool pure)
    : TMathFunc(name, 0, pure), FRoutine(routine) {
  KYV_ASSERT(routine, "calculator wrapper without routine");
}

void TMathWrapper0::Execute(TCalcStack& stack) {
  // Without arguments there is no slot to overwrite, so the result is pushed and Count grows by
  // one.
  stack.Push(FRoutine());
}

TMathWrapper1::TMathWrapper1(std::string_view name, TMathRoutine1 routine, bool pure)
    : TMathFunc(name, 1, pure), FRoutine(routine) {
  KYV_ASSERT(routine, "calculator wrapper without routine");
}

void TMathWrapper1::Execute(TCalcStack& stack) {
  stack.Top = FRoutine(stack.Top);
}

TMathWrapper2::TMathWrapper2(std::string_view name, TMathRoutine2 routine, bool pure)
    : TMathFunc(name, 2, pure), FRoutine(routine) {
  KYV_ASSERT(routine, "calculator wrapper without routine");
}

void TMathWrapper2::Execute(TCalcStack& stack) {
  // Arguments are pushed left to right, so the last one comes off first. The first stays in Top
  // and is overwritten by the result.
  const double y = stack.Pop();
  stack.Top = FRoutine(stack.Top, y);
}

TMathWrapper3::TMathWrapper3(std::string_view name, TMathRoutine3 routine, bool pure)
    : TMathFunc(name, 3, pure), FRoutine(routine) {
  KYV_ASSERT(routine, "calculator wrapper without routine");
}

void TMathWrapper3::Execute(TCalcStack& stack) {
  const double z = stack.Pop();
  const double y = stack.Pop();
  stack.Top = FRoutine(stack.Top, y, z);
}

// The order of the tests matters. Exponent 0 gives 1 for every base, even 0 or NaN. Whole
// exponents that fit 32 bits avoid the logarithm, which has no real value for a negative base: -2
// to the 3 takes the integer route, while -2 to the 0.5 ends as NaN. The size check also keeps the
// cast in range.
double CalcPower(double base, double exponent) {
  if (exponent == 0.0) return 1.0;
  if (base == 0.0 && exponent > 0.0) return 0.0;
  if (std::trunc(exponent) == exponent && std::fabs(exponent) <= 2147483647.0)
    return IntPowerFloat(base, static_cast<std::int32_t>(exponent));
  return std::exp(exponent * std::log(base));
}

TPowerOptFunc::TPowerOptFunc(std::string_view name) : TMathFunc(name, 2, true) {}

void TPowerOptFunc::Execute(TCalcStack& stack) {
  const double exponent = stack.Pop();
  stack.Top = CalcPower(stack.Top, exponent);
}

bool TPowerOptFunc::PartialFold(TCalcStack& constants, TRef<TCalcFunc>& replacement) {
  replacement.Reset();
  // Top is the trailing constant, the exponent. Anything closer than 1e-6 to 2 counts, so
  // 2.0000005 folds as well; the negated comparison turns NaN away. The replacement takes the base
  // alone.
  if (constants.Count < 1 || !(std::fabs(constants.Top - 2.0) < 1e-6)) return false;
  replacement = FindCalcFunctionByName("Sqr");
  return static_cast<bool>(replacement);
}

// The new constant is not entered in the table; it lives by the references handed out.
TRef<TCalcFunc> MakeConstFunction(std::string_view name, double value) {
  return TRef<TCalcFunc>::Adopt(new TMathConst(name, value));
}

// ---- Built-in routines ----

namespace {

// Integer conversions of the built-ins saturate at the ends of their range and take NaN as 0:
// a formula may hand them anything.
template <class TInt>
double SaturatedInt(double x) {
  // NaN and the limits are handled before the cast, since converting a double outside the
  // integer's range is undefined. As a 32-bit integer, 3e9 gives 2147483647.
  if (std::isnan(x)) return 0.0;
  constexpr double lo = static_cast<double>(std::numeric_limits<TInt>::min());
  // 2^31 and 2^63 are exact doubles one above the largest value.
  constexpr double hi = -lo;
  if (x <= lo) return lo;
  if (x >= hi) return static_cast<double>(std::numeric_limits<TInt>::max());
  return static_cast<double>(static_cast<TInt>(x));
}

double CalcSin(double x) {
  return std::sin(x);
}
double CalcCos(double x) {
  return std::cos(x);
}
double CalcTan(double x) {
  return std::tan(x);
}
double CalcCotan(double x) {
  return 1.0 / std::tan(x);
}
double CalcArcSin(double x) {
  return std::asin(x);
}
double CalcArcCos(double x) {
  return std::acos(x);
}
double CalcArcTan(double x) {
  return std::atan(x);
}
double CalcArcTan2(double y, double x) {
  return std::atan2(y, x);
}
double CalcHypot(double x, double y) {
  return std::hypot(x, y);
}
double CalcSqrt(double x) {
  return std::sqrt(x);
}
double CalcSqr(double x) {
  return x * x;
}
double CalcAbs(double x) {
  return std::fabs(x);
}
double CalcFrac(double x) {
  // The sign is kept: -1.25 gives -0.25.
  return x - std::trunc(x);
}
// nearbyint rounds halves to even in the default rounding mode.
double CalcRound(double x) {
  return SaturatedInt<std::int64_t>(std::nearbyint(x));
}
double CalcTrunc(double x) {
  return SaturatedInt<std::int64_t>(std::trunc(x));
}
double CalcCeil(double x) {
  // Saturates at 32 bits, unlike Round and Trunc: 3e9 becomes 2147483647 here but stays 3e9 there.
  return SaturatedInt<std::int32_t>(std::ceil(x));
}
double CalcLerp(double a, double b, double t) {
  // t is not clamped: Lerp(10, 20, 1.5) gives 25.
  return (b - a) * t + a;
}
double CalcRnd() {
  // The factor is the reciprocal of the bound passed to Random.
  return Random(2147483647) * 4.656612877414201e-10;
}
double CalcMin(double a, double b) {
  return a < b ? a : b;
}
double CalcMax(double a, double b) {
  // A NaN on either side yields b, just as the failed comparison does in CalcMin: (NaN, 1) gives 1
  // and (1, NaN) gives NaN.
  if (a <= b || std::isnan(a) || std::isnan(b)) return b;
  return a;
}

}  // namespace

// ---- Function table ----

// Sixteen buckets of functions chained through TMathFunc::FNext, heads published atomically so
// that lookups need no lock. Made once and never destroyed: functions stay valid until exit.
class TCalcFunctionTable {
 public:
  static constexpr std::uint32_t BucketCount = 16;

  static TCalcFunctionTable& Get() {
    static TCalcFunctionTable* table = new TCalcFunctionTable();
    return *table;
  }

  void Register(TRef<TMathFunc> function) {
    // A null or nameless function is dropped silently.
    if (!function || function->Name().IsEmpty()) return;
    std::lock_guard guard(FLock);
    std::atomic<TMathFunc*>& head =
        FBuckets[BucketOf(function->Name(), 0, function->Name().Length())];
    // The table keeps this reference for good, which is why readers may walk a chain without a
    // lock.
    TMathFunc* f = function.Detach();
    TMathFunc* old = head.load(std::memory_order_relaxed);
    // The link is set before the head is released, so a reader that acquires the head also sees
    // the rest of the chain. New entries go in front and hide earlier ones of the same name.
    f->FNext = old;
    // Under the lock nothing else writes the head, so the exchange succeeds at once.
    while (
        !head.compare_exchange_weak(old, f, std::memory_order_release, std::memory_order_relaxed))
      f->FNext = old;
  }

  TRef<TCalcFunc> Find(const TByteString& text, std::int32_t start, std::int32_t length) const {
    for (TMathFunc* f = FBuckets[BucketOf(text, start, length)].load(std::memory_order_acquire); f;
         f = f->FNext) {
      // The caller gets a reference of its own; the table's stays.
      if (ByteStrCompareNoCase(f->Name(), text, start, length) == 0) return TRef<TCalcFunc>(f);
    }
    return nullptr;
  }

 private:
  TCalcFunctionTable() {
    // Registers through this because Get() is still initialising its static and must not be
    // entered again.
    auto add = [this](TMathFunc* f) { Register(TRef<TMathFunc>::Adopt(f)); };
    add(new TMathConst("Pi", 3.141592653589793));
    add(new TMathWrapper1Ext("Sin", CalcSin, true));
    add(new TMathWrapper1Ext("Cos", CalcCos, true));
    add(new TMathWrapper1Ext("Tan", CalcTan, true));
    add(new TMathWrapper1Ext("Cotan", CalcCotan, true));
    add(new TMathWrapper1Ext("ArcSin", CalcArcSin, true));
    add(new TMathWrapper1Ext("ArcCos", CalcArcCos, true));
    add(new TMathWrapper1Ext("ArcTan", CalcArcTan, true));
    add(new TMathWrapper2Ext("ArcTan2", CalcArcTan2, true));
    add(new TMathWrapper2Ext("Hypot", CalcHypot, true));
    add(new TMathWrapper1Ext("Sqrt", CalcSqrt, true));
    add(new TPowerOptFunc("Power"));
    add(new TPowerOptFunc("Pow"));
    add(new TMathWrapper1("Sqr", CalcSqr, true));
    add(new TMathWrapper1("Abs", CalcAbs, true));
    add(new TMathWrapper1Ext("Frac", CalcFrac, true));
    add(new TMathWrapper1("Round", CalcRound, true));
    add(new TMathWrapper1("Trunc", CalcTrunc, true));
    add(new TMathWrapper1("Ceil", CalcCeil, true));
    add(new TMathWrapper3("Lerp", CalcLerp, true));
    // The only built-in not marked pure: its calls may differ, so its value must not be folded.
    add(new TMathWrapper0("Rnd", CalcRnd, false));
    add(new TMathWrapper2("Min", CalcMin, true));
    add(new TMathWrapper2("Max", CalcMax, true));
  }

  static std::uint32_t BucketOf(const TByteString& text, std::int32_t start, std::int32_t length) {
    // The hash ignores case as the comparison in Find does; otherwise "sin" could land in another
    // bucket than "Sin".
    return ByteStrHashNoCase(text, start, length) % BucketCount;
  }

  // Serialises writers only.
  std::mutex FLock;
  std::array<std::atomic<TMathFunc*>, BucketCount> FBuckets{};
};

TRef<TCalcFunc> FindCalcFunction(const TByteString& text, std::int32_t start, std::int32_t length) {
  // Subtracting start instead of adding length avoids overflow when length is huge.
  if (start < 0 || length <= 0 || start > text.Length() || length > text.Length() - start)
    return nullptr;
  return TCalcFunctionTable::Get().Find(text, start, length);
}

TRef<TCalcFunc> FindCalcFunctionByName(std::string_view name) {
  const TByteString text(name);
  return FindCalcFunction(text, 0, text.Length());
}

void RegisterCalcFunction(TRef<TMathFunc> function) {
  TCalcFunctionTable::Get().Register(std::move(function));
}

}  // namespace kyv
