// Object actions: the "Action" text of a show object turned into the record the engine carries
// out. Only parsing lives here; nothing in this unit runs an action.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace kyv {

// The empty record (all zero or empty) is "no action".
struct TKyvActionInfo {
  // Action kind, 0 for none.
  std::int32_t code = 0;
  // The slide for go-to-slide (0 = the first slide, -1 = the argument was no number), else 0.
  std::int32_t number = 0;
  // The argument as written in the action text; empty when the action takes none.
  std::u16string text;
};

// The word code of an action text (0 when the text is no action) and its raw argument. Whole
// words must match exactly, in any mix of case; the argument forms keep the argument's own case.
void ParseActionWord(std::u16string_view text, std::int32_t& code, std::u16string& argument);
void ParseAction(TKyvActionInfo& info, std::u16string_view text);
void SetAction(TKyvActionInfo& info, std::int32_t kind, std::int32_t intArg,
               std::u16string textArg);

}  // namespace kyv
