// Caption macros: the input up to its first zero byte is a text line (UTF-8), the rest the
// value every macro answers, so values may hold macro text of their own. Expansion must end,
// give a non-empty line and never grow it by more than its insertion budget.
#include <algorithm>
#include <stdexcept>
#include <string>
#include <string_view>

#include "core/text/qxUTF8.h"
#include "fuzz/FuzzTarget.h"
#include "show/text/Kyv_MacrosToTextParser.h"

void kyv::fuzz::ReadInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const std::size_t zero = std::min(input.find('\0'), input.size());
  struct TAnswer {
    std::u16string Value;
    std::size_t Calls = 0;
  } answer{fuzz::TextOf(input.substr(std::min(zero + 1, input.size()))), 0};
  const std::u16string text = fuzz::TextOf(input.substr(0, zero));
  fuzz::Read([&] {
    TRef<TMTParser> parser = MakeRef<TMTParser>();
    parser->CallbackData = &answer;
    parser->Callback = [](void* data, const std::u16string&, std::int32_t, std::u16string& value) {
      auto* a = static_cast<TAnswer*>(data);
      ++a->Calls;
      value = a->Value;
    };
    const std::u16string result = parser->Expand(text);
    if (result.empty()) throw std::logic_error("an expanded line is never empty");
    if (result.size() > std::max<std::size_t>(text.size(), 1) + MaxInsertedMacroText)
      throw std::logic_error("expansion grew past its budget");
    if (Verbose()) std::fprintf(stderr, "%zu answers, %zu units\n", answer.Calls, result.size());
  });
}
