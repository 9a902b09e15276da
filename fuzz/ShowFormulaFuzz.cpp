// Formulas of value modifiers: the input compiled as a formula with a resolver that knows the
// modifier's usual names, then run. A compile either fails with an error and no commands, or
// gives commands that leave exactly one value on the stack.
#include <stdexcept>
#include <string>

#include "fuzz/FuzzTarget.h"
#include "show/calc/qxCalc.h"
#include "show/calc/qxCalcSplines.h"

namespace {

using namespace kyv;

class TFuzzVar : public TCalcFunc {
 public:
  TFuzzVar(std::string_view name, double value) : TCalcFunc(name, 0, false), FValue(value) {}
  void Execute(TCalcStack& stack) override { stack.Push(FValue); }

 private:
  double FValue;
};

TRef<TCalcFunc> Resolve(void*, const TByteString& text, std::int32_t start, std::int32_t length) {
  static const struct {
    const char* name;
    double value;
  } known[] = {{"value", 0.25}, {"t", 0.5}, {"Group.x", -3}};
  for (const auto& k : known)
    if (ByteStrCompareNoCase(TByteString(std::string_view(k.name)), text, start, length) == 0)
      return TRef<TCalcFunc>::Adopt(new TFuzzVar(k.name, k.value));
  return nullptr;
}

}  // namespace

void kyv::fuzz::ReadInput(const std::uint8_t* data, std::size_t size) {
  static const bool registered = (RegisterQSplineGraph("QSplineGraph"), true);
  (void)registered;
  fuzz::Read([&] {
    TExpressionParser parser;
    parser.Text = TByteString(std::span<const std::uint8_t>(data, size));
    const bool ok = parser.Parse(0, parser.Text.Length(), TCalcResolver{&Resolve, nullptr});
    if (!ok) {
      if (parser.ErrorCode == CalcErrorNone || parser.Commands.Count() != 0)
        throw std::logic_error("a failed compile must say why and leave no commands");
      if (Verbose()) std::fprintf(stderr, "compile error %d\n", parser.ErrorCode);
      return;
    }
    const TCalcCmdList commands = parser.Commands;
    TCalcStack stack;
    TCalcValue result;
    CalcRunFormula(commands, stack, result);
    if (stack.Count != 1 || result.Kind != CalcValueNumber)
      throw std::logic_error("compiled commands left " + std::to_string(stack.Count) +
                             " values: " + commands.DebugText());
    if (Verbose()) std::fprintf(stderr, "%s = %g\n", commands.DebugText().c_str(), result.Number);
  });
}
