/*
 * Compiles an arithmetic formula into a list of stack commands and runs that list. The parser
 * works by recursive descent with one token read ahead, and appends an operator's command after
 * those of its operands. While appending, it looks back at the tail of the list and folds
 * constants, so the stored program is often shorter than the text. Running it keeps the current
 * value in the stack's Top, which the commands rewrite in place. A list holds one reference to the
 * function of each call command, so copying, deleting and clearing must keep those references
 * balanced.
 */
#include "show/calc/qxCalc.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <utility>

#include "core/base/kvExceptions.h"

namespace kyv {

namespace {

bool HasConstant(std::int32_t op) {
  return op == CalcOpLoad || (op >= CalcOpAddC && op <= CalcOpCDiv);
}

// Values a command takes from the stack; every command leaves one.
std::int32_t ValuesTaken(std::int32_t op) {
  // A call's opcode carries its argument count: CalcOpCall + 2 is a call that takes two values.
  if (op >= CalcOpCall) return op - CalcOpCall;
  if (op == CalcOpLoad) return 0;
  if (op >= CalcOpAdd && op <= CalcOpDiv) return 2;
  return 1;
}

// Gives up the function and leaves a plain load of zero, so that releasing the same command again
// frees nothing.
void ReleaseCall(TCalcCmd& cmd) {
  if (cmd.Op >= CalcOpCall) SafeFree(cmd.Func);
  cmd.Op = CalcOpLoad;
  cmd.Value = 0.0;
}

std::string NumberText(double value) {
  // The shortest text that reads back as the same double takes at most 24 characters, so it fits.
  char buf[32];
  const auto r = std::to_chars(buf, buf + sizeof buf, value);
  return std::string(buf, r.ptr);
}

bool IsDigit(std::uint8_t c) {
  return c >= '0' && c <= '9';
}
bool IsLetter(std::uint8_t c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
}

// A decimal literal the tokenizer accepted (digits, optional fraction, optional exponent).
// Values beyond the double range become infinity, values below it zero.
double LiteralValue(const char* first, const char* last) {
  double value = 0.0;
  const auto r = std::from_chars(first, last, value, std::chars_format::general);
  KYV_ASSERT(r.ptr == last, "calculator: a number that does not convert");
  // On a range error from_chars leaves value untouched and does not tell too large from too small,
  // so the text is examined again below.
  if (r.ec != std::errc::result_out_of_range) return value;
  // Out of range: decide by the decimal magnitude of the first significant digit.
  std::int64_t magnitude = 0;
  // Counts the decimal places of the first significant digit, then adds the exponent. "1e400"
  // gives 1 + 400 = 401 and so infinity; "0.001e-400" gives -2 - 400 = -402 and so zero.
  const char* p = first;
  while (p < last && (*p == '0')) ++p;
  if (p < last && IsDigit(static_cast<std::uint8_t>(*p))) {
    while (p < last && IsDigit(static_cast<std::uint8_t>(*p))) ++p, ++magnitude;
  }
  if (p < last && *p == '.') {
    ++p;
    if (magnitude == 0) {
      while (p < last && *p == '0') ++p, --magnitude;
    }
    while (p < last && IsDigit(static_cast<std::uint8_t>(*p))) ++p;
  }
  if (p < last && (*p == 'e' || *p == 'E')) {
    ++p;
    const bool negative = *p == '-';
    if (*p == '-' || *p == '+') ++p;
    // The cap is applied after each digit, so an exponent of any length cannot overflow the
    // integer.
    std::int64_t e = 0;
    while (p < last) e = std::min<std::int64_t>(e * 10 + (*p++ - '0'), 1000000);
    magnitude += negative ? -e : e;
  }
  return magnitude > 0 ? HUGE_VAL : 0.0;
}

}  // namespace

std::string CalcOpName(std::int32_t op) {
  // Indexed by opcode: the order has to follow the opcode numbers.
  static const char* const names[] = {"load", "neg",  "add",  "sub",  "mul",
                                      "div",  "addc", "mulc", "csub", "cdiv"};
  if (op >= 0 && op < CalcOpCall) return names[op];
  if (op == CalcOpCall) return "call";
  return "call(" + std::to_string(op - CalcOpCall) + ")";
}

// ---- Command list ----

TCalcCmdList::TCalcCmdList(const TCalcCmdList& other) : FItems(other.FItems) {
  // The vector copy duplicated the bare function pointers; each call in the copy needs a reference
  // of its own, because its destructor will give one up.
  for (TCalcCmd& cmd : FItems)
    if (cmd.Op >= CalcOpCall) SafeAddRef(cmd.Func);
}

TCalcCmdList::TCalcCmdList(TCalcCmdList&& other) noexcept : FItems(std::move(other.FItems)) {
  // The call references moved along with the items. The source must keep none of them, or both
  // lists would release them.
  other.FItems.clear();
}

TCalcCmdList& TCalcCmdList::operator=(const TCalcCmdList& other) {
  if (this != &other) {
    // The copy is complete before this list changes, so a failed allocation leaves the old
    // commands in place.
    TCalcCmdList copy(other);
    *this = std::move(copy);
  }
  return *this;
}

TCalcCmdList& TCalcCmdList::operator=(TCalcCmdList&& other) noexcept {
  if (this != &other) {
    // The own calls are released first, so the swap hands the source an empty list.
    Clear();
    FItems.swap(other.FItems);
  }
  return *this;
}

TCalcCmdList::~TCalcCmdList() {
  Clear();
}

void TCalcCmdList::Clear() {
  for (TCalcCmd& cmd : FItems) ReleaseCall(cmd);
  FItems.clear();
}

std::int32_t TCalcCmdList::Add(std::int32_t op, double constant) {
  KYV_ASSERT(op >= 0 && op < CalcOpCall, "calculator: a call needs its function");
  if (FItems.capacity() == 0) FItems.reserve(16);
  TCalcCmd cmd;
  cmd.Op = op;
  // A constant passed with an opcode that has no use for it is dropped.
  cmd.Value = HasConstant(op) ? constant : 0.0;
  FItems.push_back(cmd);
  return Count() - 1;
}

std::int32_t TCalcCmdList::AddCall(TRef<TCalcFunc> function) {
  KYV_ASSERT(function, "calculator: a call without function");
  if (FItems.capacity() == 0) FItems.reserve(16);
  TCalcCmd cmd;
  // The argument count is fixed into the opcode here, and Detach passes the function's reference
  // to the list, which returns it in ReleaseCall.
  cmd.Op = CalcOpCall + function->ArgCount();
  cmd.Func = function.Detach();
  FItems.push_back(cmd);
  return Count() - 1;
}

void TCalcCmdList::Delete(std::int32_t index) {
  // An index outside the list is ignored. Later commands move down by one, so whoever deletes
  // several must begin with the highest index.
  if (index < 0 || index >= Count()) return;
  ReleaseCall(FItems[static_cast<std::size_t>(index)]);
  FItems.erase(FItems.begin() + index);
}

bool TCalcCmdList::Run(TCalcStack& stack) const {
  if (FItems.empty()) return true;
  // Values already on the stack stay for the commands to use. Only when there are none is Top
  // cleared, so that no leftover of an earlier run is read.
  if (stack.Items.empty()) {
    stack.Count = 0;
    stack.Top = 0.0;
  } else if (stack.Count == 0) {
    stack.Top = 0.0;
  }
  for (const TCalcCmd& cmd : FItems) {
    switch (cmd.Op) {
      case CalcOpLoad:
        stack.Push(cmd.Value);
        break;
      case CalcOpNeg:
        stack.Top = -stack.Top;
        break;
      case CalcOpAdd: {
        const double b = stack.Pop();
        stack.Top += b;
        break;
      }
      case CalcOpSub: {
        // The right operand was pushed last, so Pop returns it and Top becomes the left one: for 7
        // - 2, b is 2 and Top goes from 7 to 5.
        const double b = stack.Pop();
        stack.Top -= b;
        break;
      }
      case CalcOpMul: {
        const double b = stack.Pop();
        stack.Top *= b;
        break;
      }
      case CalcOpDiv: {
        const double b = stack.Pop();
        stack.Top /= b;
        break;
      }
      case CalcOpAddC:
        stack.Top += cmd.Value;
        break;
      case CalcOpMulC:
        stack.Top *= cmd.Value;
        break;
      case CalcOpCSub:
        // The constant is the left operand here: 10 - x is stored as x followed by csub 10.
        // CalcOpCDiv does the same for a constant dividend.
        stack.Top = cmd.Value - stack.Top;
        break;
      case CalcOpCDiv:
        stack.Top = cmd.Value / stack.Top;
        break;
      default:
        // Every remaining opcode is a call. The function takes its arguments from the stack itself
        // and leaves its result in Top.
        cmd.Func->Execute(stack);
        break;
    }
  }
  return true;
}

// For the formula 2*x+1, where x is a function without arguments, the text is "call x, mulc 2,
// addc 1".
std::string TCalcCmdList::DebugText() const {
  std::string text;
  for (const TCalcCmd& cmd : FItems) {
    if (!text.empty()) text += ", ";
    text += CalcOpName(cmd.Op);
    if (cmd.Op >= CalcOpCall)
      text += " " + cmd.Func->Name().ToString();
    else if (HasConstant(cmd.Op))
      text += " " + NumberText(cmd.Value);
  }
  return text;
}

bool CalcRunFormula(const TCalcCmdList& commands, TCalcStack& stack, TCalcValue& result) {
  // Values of an earlier run are discarded, so that the count below tells what this formula alone
  // left.
  stack.Count = 0;
  if (!commands.Run(stack)) return false;
  // The caller's result stays as it was when the list is empty or does not end with exactly one
  // value, although the return is still true.
  if (commands.Count() > 0 && stack.Count == 1) result = {CalcValueNumber, stack.Top};
  return true;
}

// ---- Parser ----

bool TExpressionParser::Parse(std::int32_t start, std::int32_t length, TCalcResolver resolver) {
  Commands.Clear();
  ErrorCode = CalcErrorNone;
  ErrorText.clear();
  Resolver = resolver;
  const std::int32_t size = Text.Length();
  start = std::clamp(start, 0, size);
  // The sum is formed in 64 bits, so a huge length is cut to the text's end and does not overflow.
  // A length of zero or less gives an empty range, which fails with "Expression".
  End = length <= 0
            ? start
            : static_cast<std::int32_t>(std::min<std::int64_t>(std::int64_t{start} + length, size));
  Position = start;
  TokenStart = start;
  TokenKind = CalcTokenEnd;
  bool ok = NextToken() && ParseExpression(0);
  // A complete expression followed by another token is an error: in "2 3" an operator is expected
  // before the 3.
  if (ok && TokenKind != CalcTokenEnd) ok = Fail(CalcErrorSyntax, u"Operator");
  if (!ok) Commands.Clear();
  return ok;
}

// The return value is always false, so a caller can report and leave in one statement.
bool TExpressionParser::Fail(std::int32_t code, std::u16string text) {
  // The first error stands: later failures are its consequences.
  if (ErrorCode == CalcErrorNone) {
    ErrorCode = code;
    ErrorText = std::move(text);
  }
  return false;
}

// Reads the next token into TokenStart, Position and TokenKind. TokenStart up to Position is its
// text, so a caller must take what it needs from there before calling again.
bool TExpressionParser::NextToken() {
  FPreviousKind = TokenKind;
  const std::uint8_t* s = Text.Data();
  // Bytes below '!', the space and the control characters, separate tokens and are skipped.
  std::int32_t p = Position;
  while (p < End && s[p] < '!') ++p;
  TokenStart = p;
  if (p >= End) {
    Position = p;
    TokenKind = CalcTokenEnd;
    return true;
  }
  const std::uint8_t c = s[p];
  switch (c) {
    case '(':
    case ')':
    case '*':
    case '+':
    case ',':
    case '-':
    case '/':
      Position = p + 1;
      TokenKind = CalcTokenOperator;
      return true;
    default:
      break;
  }
  if (IsDigit(c)) {
    while (p < End && IsDigit(s[p])) ++p;
    if (p < End && s[p] == '.') {
      ++p;
      while (p < End && IsDigit(s[p])) ++p;
    }
    // An 'e' right after a number is taken as its exponent, so "2ex" is an error and not 2
    // followed by a name.
    if (p < End && (s[p] == 'e' || s[p] == 'E')) {
      ++p;
      if (p < End && (s[p] == '+' || s[p] == '-')) ++p;
      if (p >= End || !IsDigit(s[p])) {
        Position = p;
        TokenKind = CalcTokenNumber;
        // The report depends on what came before: "1+2e" fails with "Operator", while "2e" at the
        // start fails with "Exponent".
        if (FPreviousKind == CalcTokenOperator) return Fail(CalcErrorSyntax, u"Operator");
        return Fail(CalcErrorExponent, u"Exponent");
      }
      while (p < End && IsDigit(s[p])) ++p;
    }
    Position = p;
    TokenKind = CalcTokenNumber;
    return true;
  }
  if (IsLetter(c)) {
    while (p < End && (IsLetter(s[p]) || IsDigit(s[p]) || s[p] == '.')) ++p;
    Position = p;
    TokenKind = CalcTokenIdentifier;
    return true;
  }
  // An unknown byte is no error yet. It becomes one in the parser, as no rule accepts this kind of
  // token.
  Position = p + 1;
  TokenKind = CalcTokenUnknown;
  return true;
}

namespace {

bool IsOperator(const TExpressionParser& parser, char op) {
  return parser.TokenKind == CalcTokenOperator &&
         ByteStrByteAt(parser.Text, parser.TokenStart) == static_cast<std::uint8_t>(op);
}

}  // namespace

bool TExpressionParser::ParseExpression(std::int32_t depth) {
  // Only parentheses and call arguments raise the depth. The limit keeps deeply nested text from
  // exhausting the thread's stack through recursion.
  if (depth > CalcMaxNesting) return Fail(CalcErrorTooDeep, u"Nesting too deep");
  if (!ParseTerm(depth)) return false;
  while (IsOperator(*this, '+') || IsOperator(*this, '-')) {
    const std::uint8_t op = Text.Data()[TokenStart];
    // Each operator is emitted as soon as its right term is done, which groups from the left:
    // 8-3-2 is (8-3)-2 = 3.
    if (!NextToken() || !ParseTerm(depth) || !EmitBinary(op)) return false;
  }
  return true;
}

bool TExpressionParser::ParseTerm(std::int32_t depth) {
  if (!ParseFactor(depth)) return false;
  while (IsOperator(*this, '*') || IsOperator(*this, '/')) {
    const std::uint8_t op = Text.Data()[TokenStart];
    if (!NextToken() || !ParseFactor(depth) || !EmitBinary(op)) return false;
  }
  return true;
}

bool TExpressionParser::ParseFactor(std::int32_t depth) {
  bool negate = false;
  // Signs are gathered in a loop, without recursion, and pairs of minus cancel: "--x" emits
  // nothing beyond x.
  while (IsOperator(*this, '+') || IsOperator(*this, '-')) {
    if (Text.Data()[TokenStart] == '-') negate = !negate;
    if (!NextToken()) return false;
  }
  if (IsOperator(*this, '(')) {
    if (!NextToken() || !ParseExpression(depth + 1)) return false;
    if (!IsOperator(*this, ')')) return Fail(CalcErrorSyntax, u"Operator or \")\"");
    if (!NextToken()) return false;
  } else if (!ParsePrimary(depth)) {
    return false;
  }
  if (negate) EmitNegate();
  return true;
}

bool TExpressionParser::ParsePrimary(std::int32_t depth) {
  if (TokenKind == CalcTokenNumber) {
    const char* first = reinterpret_cast<const char*>(Text.Data()) + TokenStart;
    // The literal must be converted before NextToken moves TokenStart and Position on.
    Commands.Add(CalcOpLoad, LiteralValue(first, first + (Position - TokenStart)));
    return NextToken();
  }
  if (TokenKind != CalcTokenIdentifier) return Fail(CalcErrorSyntax, u"Expression");
  const std::int32_t start = TokenStart;
  const std::int32_t length = Position - TokenStart;
  TRef<TCalcFunc> function;
  // The resolver is asked first, so its names take precedence over the functions FindCalcFunction
  // knows.
  if (Resolver.Assigned()) function = Resolver(Text, start, length);
  if (!function) function = FindCalcFunction(Text, start, length);
  if (!function) return Fail(CalcErrorUnknown, ByteStrToUnicode(Text, start, length));
  if (!NextToken()) return false;
  return ParseCall(std::move(function), depth);
}

bool TExpressionParser::ParseCall(TRef<TCalcFunc> function, std::int32_t depth) {
  const std::int32_t n = function->ArgCount();
  const std::int32_t first = Commands.Count();
  // Where each argument's commands start; the arguments only ever touch their own commands.
  std::vector<std::int32_t> starts;
  // A function without arguments is written as a bare name, the way a variable is; a parenthesis
  // after it is left over and fails as a missing operator.
  if (n > 0) {
    if (!IsOperator(*this, '(')) return Fail(CalcErrorSyntax, u"(");
    if (!NextToken()) return false;
    starts.reserve(static_cast<std::size_t>(std::min(n, 64)));
    for (std::int32_t i = 0; i < n; ++i) {
      starts.push_back(Commands.Count());
      if (!ParseExpression(depth + 1)) return false;
      const bool last = i == n - 1;
      if (!IsOperator(*this, last ? ')' : ',')) return Fail(CalcErrorSyntax, last ? u")" : u",");
      if (!NextToken()) return false;
    }
  }
  // One extra entry marks the end of the last argument, so starts[i + 1] - starts[i] is the number
  // of commands of argument i.
  starts.push_back(Commands.Count());
  auto isLoad = [&](std::int32_t i) {
    return starts[i + 1] - starts[i] == 1 && Commands.Item(starts[i]).Op == CalcOpLoad;
  };
  // Trailing arguments that compiled to single loads.
  std::int32_t loads = 0;
  while (loads < n && isLoad(n - 1 - loads)) ++loads;

  // A pure function whose arguments are all constants is run now, and its commands are replaced by
  // one load of the result. With no arguments the test holds too, so such a function is also
  // folded.
  if (function->Pure() && loads == n) {
    TCalcStack scratch;
    for (std::int32_t i = 0; i < n; ++i) scratch.Push(Commands.Item(starts[i]).Value);
    function->Execute(scratch);
    while (Commands.Count() > first) Commands.Delete(Commands.Count() - 1);
    Commands.Add(CalcOpLoad, scratch.Top);
    return true;
  }
  // With only the trailing arguments constant, the function may offer a replacement that has
  // absorbed some of them. If the last four of five are constant and the replacement takes one
  // argument, four loads are deleted and the first argument's commands stay as its input.
  if (function->Pure() && loads >= 1) {
    TCalcStack scratch;
    for (std::int32_t i = n - loads; i < n; ++i) scratch.Push(Commands.Item(starts[i]).Value);
    TRef<TCalcFunc> replacement;
    if (function->PartialFold(scratch, replacement) && replacement) {
      const std::int32_t removed = n - replacement->ArgCount();
      KYV_ASSERT(removed >= 1 && removed <= loads,
                 "calculator: a folded function must take fewer arguments");
      for (std::int32_t i = 0; i < removed; ++i) Commands.Delete(Commands.Count() - 1);
      Commands.AddCall(std::move(replacement));
      return true;
    }
  }
  Commands.AddCall(std::move(function));
  return true;
}

// Walks back from the end until the commands passed account for one whole value. For x, y, add the
// need goes from 1 to 2 at add, to 1 at y and to 0 at x, so the operand starts at x.
std::int32_t TExpressionParser::OperandStart() const {
  std::int32_t i = Commands.Count();
  std::int32_t need = 1;
  while (need > 0) {
    --i;
    KYV_ASSERT(i >= 0, "calculator: an operand without commands");
    need += ValuesTaken(Commands.Item(i).Op) - 1;
  }
  return i;
}

bool TExpressionParser::EmitBinary(std::uint8_t op) {
  const std::int32_t r = OperandStart();
  // The left operand ends just before the right one starts. If its last command is a load, that
  // load is the whole operand, since an operator or call would have come after it.
  const std::int32_t l = r - 1;
  KYV_ASSERT(l >= 0, "calculator: a binary operator without left operand");
  const bool rightLoad = r == Commands.Count() - 1 && Commands.Item(r).Op == CalcOpLoad;
  const bool leftLoad = Commands.Item(l).Op == CalcOpLoad;
  const double rv = rightLoad ? Commands.Item(r).Value : 0.0;
  const double lv = leftLoad ? Commands.Item(l).Value : 0.0;
  auto replaceBoth = [&](double value) {
    // The right one goes first, because deleting the left would shift its index.
    Commands.Delete(r);
    Commands.Delete(l);
    Commands.Add(CalcOpLoad, value);
  };
  switch (op) {
    case '*':
      if (rightLoad && leftLoad) {
        replaceBoth(lv * rv);
      } else if (rightLoad) {
        Commands.Delete(r);
        EmitMulConst(rv);
      } else if (leftLoad) {
        // With the left load gone, the right operand's commands end the list, and the constant can
        // be applied after them because the order of factors does not matter.
        Commands.Delete(l);
        EmitMulConst(lv);
      } else {
        Commands.Add(CalcOpMul, 0.0);
      }
      return true;
    case '+':
      if (rightLoad && leftLoad) {
        replaceBoth(lv + rv);
      } else if (rightLoad) {
        Commands.Delete(r);
        EmitAddConst(rv);
      } else if (leftLoad) {
        Commands.Delete(l);
        EmitAddConst(lv);
      } else {
        Commands.Add(CalcOpAdd, 0.0);
      }
      return true;
    case '-':
      if (rightLoad && leftLoad) {
        replaceBoth(lv - rv);
      } else if (rightLoad) {
        Commands.Delete(r);
        // Subtracting a constant becomes adding its negative, so that it can merge with a
        // neighbouring addition.
        EmitAddConst(-rv);
      } else if (leftLoad) {
        Commands.Delete(l);
        Commands.Add(CalcOpCSub, lv);
      } else {
        Commands.Add(CalcOpSub, 0.0);
      }
      return true;
    case '/':
      // Catches a divisor already known to be constant, including a folded one such as (2-2). A
      // divisor computed while running is not tested here.
      if (rightLoad && rv == 0.0) return Fail(CalcErrorDivZero, u"Division by zero");
      if (rightLoad && leftLoad) {
        replaceBoth(lv / rv);
      } else if (rightLoad) {
        Commands.Delete(r);
        // Division by a constant becomes multiplication by its reciprocal, so x/4 is mulc 0.25 and
        // can merge with other factors. The last bit may differ from a true division.
        EmitMulConst(1.0 / rv);
      } else if (leftLoad) {
        Commands.Delete(l);
        Commands.Add(CalcOpCDiv, lv);
      } else {
        Commands.Add(CalcOpDiv, 0.0);
      }
      return true;
    default:
      return Fail(CalcErrorUnknown, std::u16string(1, static_cast<char16_t>(op)));
  }
}

void TExpressionParser::EmitNegate() {
  const std::int32_t last = Commands.Count() - 1;
  // A load at the end is the whole operand, so its sign can be flipped in place: "-2" compiles to
  // a single load of -2.
  if (last >= 0 && Commands.Item(last).Op == CalcOpLoad)
    Commands.FItems[static_cast<std::size_t>(last)].Value = -Commands.Item(last).Value;
  else
    Commands.Add(CalcOpNeg, 0.0);
}

// Multiplies the value the list leaves by k, merging k into the last command where that is
// possible: x*2*3 ends as mulc 6, -x*2 as mulc -2, and (12/x)*2 as cdiv 24.
void TExpressionParser::EmitMulConst(double k) {
  std::int32_t op = CalcOpMulC;
  const std::int32_t last = Commands.Count() - 1;
  const std::int32_t lastOp = last >= 0 ? Commands.Item(last).Op : -1;
  if (lastOp == CalcOpNeg) {
    Commands.Delete(last);
    k = -k;
  } else if (lastOp == CalcOpMulC || lastOp == CalcOpCDiv) {
    k *= Commands.Item(last).Value;
    op = lastOp;
    Commands.Delete(last);
  }
  // A factor within 1e-8 of 1 is dropped, and one as close to -1 becomes a negation. This holds
  // for mulc only: cdiv 1 is still a reciprocal.
  if (op == CalcOpMulC && std::fabs(k - 1.0) < 1e-8) return;
  if (op == CalcOpMulC && std::fabs(k + 1.0) < 1e-8)
    Commands.Add(CalcOpNeg, 0.0);
  else
    Commands.Add(op, k);
}

// Adds k to the value the list leaves, merging it likewise: -x+5 becomes csub 5, and (10-x)+3
// becomes csub 13.
void TExpressionParser::EmitAddConst(double k) {
  std::int32_t op = CalcOpAddC;
  const std::int32_t last = Commands.Count() - 1;
  const std::int32_t lastOp = last >= 0 ? Commands.Item(last).Op : -1;
  if (lastOp == CalcOpNeg) {
    Commands.Delete(last);
    op = CalcOpCSub;
  } else if (lastOp == CalcOpAddC || lastOp == CalcOpCSub) {
    k += Commands.Item(last).Value;
    op = lastOp;
    Commands.Delete(last);
  }
  // A constant below 1e-8 in size counts as zero. In x+2-2 both additions vanish, whereas a csub
  // of zero still has to negate.
  if (std::fabs(k) < 1e-8) {
    if (op == CalcOpCSub) Commands.Add(CalcOpNeg, 0.0);
    return;
  }
  Commands.Add(op, k);
}

}  // namespace kyv
