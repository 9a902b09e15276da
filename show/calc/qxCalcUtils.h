// The calculator's value stack, the base of every function a formula can call, the wrappers for
// constants and math routines, and the process-wide function table with its built-ins.
//
// The table is shared by all threads: registration is serialised by one lock and publishes each
// function atomically; lookups take no lock. Registered functions live until the process ends.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "core/base/TRef.h"
#include "core/text/qxByteString.h"

namespace kyv {

// The run-time stack of doubles. The top value is kept outside the array: items[0 .. count - 2]
// hold the values below it. A plain value used by one thread at a time.
struct TCalcStack {
  std::vector<double> Items;
  std::int32_t Count = 0;  // values on the stack, the top included
  double Top = 0.0;

  void Push(double value);
  // The old top; the value below becomes the top. Popping the last value leaves the count 0 and
  // the top unchanged.
  double Pop();
  // y = the old top, x = the value below it, both narrowed to singles; the value below those
  // becomes the top. Needs at least two values.
  void PopPair(float& x, float& y);
};

// The result of running a formula.
inline constexpr std::int32_t CalcValueNumber = 1;
struct TCalcValue {
  std::int32_t Kind = 0;  // CalcValueNumber when Number holds a result
  double Number = 0.0;
};

// Base of every calculator function: built-ins, the caller's variables and parameters, and the
// functions that folding makes. Execute pops its arguments (pushed in source order) and leaves
// its result as the top.
class TCalcFunc : public TRefObject {
 public:
  // The name is UTF-8; pure means the same arguments always give the same result, which lets the
  // compiler run the function on constant arguments once instead of every frame.
  TCalcFunc(std::string_view name, std::int32_t argCount, bool pure);

  virtual void Execute(TCalcStack& stack) = 0;
  // Offered the constant trailing arguments (in source order, the last one on top); answers true
  // with a function of fewer arguments that replaces this one on the remaining arguments.
  virtual bool PartialFold(TCalcStack& constants, TRef<TCalcFunc>& replacement);

  const TByteString& Name() const { return FName; }
  std::int32_t ArgCount() const { return FArgCount; }
  bool Pure() const { return FPure; }

 private:
  TByteString FName;
  std::int32_t FArgCount;
  bool FPure;
};

// A function the table can hold: chained through Next inside its bucket.
class TMathFunc : public TCalcFunc {
 public:
  using TCalcFunc::TCalcFunc;

 private:
  friend class TCalcFunctionTable;
  TMathFunc* FNext = nullptr;  // owned by the table once registered
};

class TMathConst : public TMathFunc {
 public:
  TMathConst(std::string_view name, double value);
  void Execute(TCalcStack& stack) override;
  double Value() const { return FValue; }

 private:
  double FValue;
};

using TMathRoutine0 = double (*)();
using TMathRoutine1 = double (*)(double x);
using TMathRoutine2 = double (*)(double x, double y);
using TMathRoutine3 = double (*)(double x, double y, double z);

class TMathWrapper0 : public TMathFunc {
 public:
  TMathWrapper0(std::string_view name, TMathRoutine0 routine, bool pure);
  void Execute(TCalcStack& stack) override;

 private:
  TMathRoutine0 FRoutine;
};

class TMathWrapper1 : public TMathFunc {
 public:
  TMathWrapper1(std::string_view name, TMathRoutine1 routine, bool pure);
  void Execute(TCalcStack& stack) override;

 private:
  TMathRoutine1 FRoutine;
};

// Routines of the extended float type, which is the double here: the same as the plain twin.
class TMathWrapper1Ext : public TMathWrapper1 {
 public:
  using TMathWrapper1::TMathWrapper1;
};

class TMathWrapper2 : public TMathFunc {
 public:
  TMathWrapper2(std::string_view name, TMathRoutine2 routine, bool pure);
  void Execute(TCalcStack& stack) override;

 private:
  TMathRoutine2 FRoutine;
};

class TMathWrapper2Ext : public TMathWrapper2 {
 public:
  using TMathWrapper2::TMathWrapper2;
};

class TMathWrapper3 : public TMathFunc {
 public:
  TMathWrapper3(std::string_view name, TMathRoutine3 routine, bool pure);
  void Execute(TCalcStack& stack) override;

 private:
  TMathRoutine3 FRoutine;
};

// Power(base, exponent); a constant exponent of 2 folds into a call of Sqr.
class TPowerOptFunc : public TMathFunc {
 public:
  explicit TPowerOptFunc(std::string_view name);
  void Execute(TCalcStack& stack) override;
  bool PartialFold(TCalcStack& constants, TRef<TCalcFunc>& replacement) override;
};

// The library power of the calculator: 1 for exponent 0, 0 for base 0 and a positive exponent,
// repeated multiplication for whole exponents within the 32-bit range, else exp(e × ln(base)).
double CalcPower(double base, double exponent);

// A new unregistered constant; the caller owns it.
TRef<TCalcFunc> MakeConstFunction(std::string_view name, double value);

// The registered function named text[start .. start + length) (UTF-8, compared without case), or
// nil. The built-ins are registered on first use.
TRef<TCalcFunc> FindCalcFunction(const TByteString& text, std::int32_t start, std::int32_t length);
TRef<TCalcFunc> FindCalcFunctionByName(std::string_view name);

// Adds a function to the table; a newer function of the same name hides the older one. A
// function with an empty name is ignored.
void RegisterCalcFunction(TRef<TMathFunc> function);

}  // namespace kyv
