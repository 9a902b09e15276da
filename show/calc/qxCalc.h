// The formula compiler and its command list. A formula is compiled once into a flat list of
// stack commands (names resolved, argument counts checked, constants folded) and that list is run
// every frame on a stack of doubles.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/base/TRef.h"
#include "core/text/qxByteString.h"
#include "show/calc/qxCalcUtils.h"

namespace kyv {

// Command ops; a call of a function with n arguments has the op CalcOpCall + n.
inline constexpr std::int32_t CalcOpLoad = 0;  // push k
inline constexpr std::int32_t CalcOpNeg = 1;   // t := -t
inline constexpr std::int32_t CalcOpAdd = 2;   // pop b, t := t + b
inline constexpr std::int32_t CalcOpSub = 3;
inline constexpr std::int32_t CalcOpMul = 4;
inline constexpr std::int32_t CalcOpDiv = 5;
inline constexpr std::int32_t CalcOpAddC = 6;  // t := t + k
inline constexpr std::int32_t CalcOpMulC = 7;  // t := t × k
inline constexpr std::int32_t CalcOpCSub = 8;  // t := k - t
inline constexpr std::int32_t CalcOpCDiv = 9;  // t := k / t
inline constexpr std::int32_t CalcOpCall = 10;

// The debug name of an op: "load", "neg", …, "call", "call(2)".
std::string CalcOpName(std::int32_t op);

struct TCalcCmd {
  std::int32_t Op = CalcOpLoad;
  union {
    double Value = 0.0;  // ops with a constant
    TCalcFunc* Func;     // calls; the list holds one reference
  };
};

// A compiled formula. Copies share the called functions by reference.
class TCalcCmdList {
 public:
  TCalcCmdList() = default;
  TCalcCmdList(const TCalcCmdList& other);
  TCalcCmdList(TCalcCmdList&& other) noexcept;
  TCalcCmdList& operator=(const TCalcCmdList& other);
  TCalcCmdList& operator=(TCalcCmdList&& other) noexcept;
  ~TCalcCmdList();

  void Clear();
  std::int32_t Count() const { return static_cast<std::int32_t>(FItems.size()); }
  const TCalcCmd& Item(std::int32_t index) const { return FItems[static_cast<std::size_t>(index)]; }
  std::int32_t Add(std::int32_t op, double constant);
  // Takes over the caller's reference.
  std::int32_t AddCall(TRef<TCalcFunc> function);
  void Delete(std::int32_t index);

  // Runs the commands on the stack; true once all ran. An empty list leaves the stack untouched.
  bool Run(TCalcStack& stack) const;

  // The commands as "call x, addc 6" (calls by function name), for logs and tests.
  std::string DebugText() const;

 private:
  friend class TExpressionParser;
  std::vector<TCalcCmd> FItems;
};

// Runs a compiled formula from an empty stack; when exactly one value is left it becomes the
// result (a number). An empty formula succeeds and leaves the result as it was.
bool CalcRunFormula(const TCalcCmdList& commands, TCalcStack& stack, TCalcValue& result);

// Answers an identifier of a formula (text[start .. start + length), UTF-8) with a function
// whose reference goes to the compiler, or nil when the name is not the caller's.
struct TCalcResolver {
  using TCode = TRef<TCalcFunc> (*)(void* data, const TByteString& text, std::int32_t start,
                                    std::int32_t length);
  TCode Code = nullptr;
  void* Data = nullptr;

  bool Assigned() const { return Code != nullptr; }
  TRef<TCalcFunc> operator()(const TByteString& text, std::int32_t start,
                             std::int32_t length) const {
    return Code(Data, text, start, length);
  }
  template <class T, TRef<TCalcFunc> (T::*Method)(const TByteString&, std::int32_t, std::int32_t)>
  static TCalcResolver Bind(T* object) {
    return {[](void* data, const TByteString& text, std::int32_t start, std::int32_t length) {
              return (static_cast<T*>(data)->*Method)(text, start, length);
            },
            object};
  }
};

// Compile errors.
inline constexpr std::int32_t CalcErrorNone = 0;
inline constexpr std::int32_t CalcErrorSyntax = 1;    // ErrorText says what was expected
inline constexpr std::int32_t CalcErrorExponent = 2;  // an exponent mark without digits
inline constexpr std::int32_t CalcErrorDivZero = 3;   // division by the constant 0
inline constexpr std::int32_t CalcErrorUnknown = 4;   // unknown identifier or operator
inline constexpr std::int32_t CalcErrorTooDeep = 5;   // nesting beyond CalcMaxNesting
// Parentheses, signs-then-parentheses and call arguments nest at most this deep; the compiler
// recurses once per level.
inline constexpr std::int32_t CalcMaxNesting = 256;

// Token kinds.
inline constexpr std::int32_t CalcTokenEnd = -1;
inline constexpr std::int32_t CalcTokenUnknown = 0;
inline constexpr std::int32_t CalcTokenOperator = 1;
inline constexpr std::int32_t CalcTokenNumber = 2;
inline constexpr std::int32_t CalcTokenIdentifier = 3;

class TExpressionParser {
 public:
  TCalcResolver Resolver;
  std::int32_t TokenStart = 0;  // byte position of the current token
  std::int32_t Position = 0;    // byte position after the current token
  std::int32_t End = 0;         // byte position after the last byte to compile
  std::int32_t TokenKind = CalcTokenEnd;
  TByteString Text;  // UTF-8, set before compiling
  TCalcCmdList Commands;
  std::int32_t ErrorCode = CalcErrorNone;
  std::u16string ErrorText;

  // Compiles Text[start .. start + length) (clamped to the text) into Commands. On failure the
  // commands are empty and ErrorCode and ErrorText say why.
  bool Parse(std::int32_t start, std::int32_t length, TCalcResolver resolver);

 private:
  bool NextToken();
  bool Fail(std::int32_t code, std::u16string text);
  bool ParseExpression(std::int32_t depth);
  bool ParseTerm(std::int32_t depth);
  bool ParseFactor(std::int32_t depth);
  bool ParsePrimary(std::int32_t depth);
  bool ParseCall(TRef<TCalcFunc> function, std::int32_t depth);
  bool EmitBinary(std::uint8_t op);
  void EmitNegate();
  void EmitMulConst(double k);
  void EmitAddConst(double k);
  std::int32_t OperandStart() const;

  std::int32_t FPreviousKind = CalcTokenEnd;
};

}  // namespace kyv
