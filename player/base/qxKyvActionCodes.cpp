/*
 * Answers questions about action codes from one constant table whose index is the code itself.
 * Lookups pass InTable first, so a number outside 0 to 20 ends as None, no effect or "unknown"
 * instead of reading past the table.
 */
#include "player/base/qxKyvActionCodes.h"

#include <array>
#include <utility>

namespace kyv {

namespace {

// Rows must stay in the order of TKyvActionCode: swapping two would swap their names and effects.
struct TActionCodeRow {
  std::u16string_view Name;
  bool HasEffect;
};

// Indexed by code.
constexpr std::array<TActionCodeRow, 21> ActionCodes{{
    {u"no action", false},
    {u"close", true},
    {u"previous slide", true},
    {u"next slide", true},
    {u"help", true},
    {u"pause or resume", true},
    {u"print the current slide", true},
    {u"go to slide", true},
    {u"open a web site", true},
    {u"write an e-mail", true},
    {u"run a program or open a file", true},
    {u"run and exit", true},
    {u"open another show", true},
    {u"stop", true},
    {u"open another show and return", true},
    {u"no effect", false},
    {u"exit", true},
    {u"no effect", false},
    {u"no effect", false},
    {u"seek to a time", true},
    {u"the pointer is on the navigation panel", false},
}};

bool InTable(std::int32_t code) {
  return code >= 0 && code < static_cast<std::int32_t>(ActionCodes.size());
}

}  // namespace

TKyvActionCode ActionCodeOf(const TKyvActionInfo& info) {
  // Codes 15, 17 and 18 have rows, so they come back unchanged, not as None.
  return InTable(info.code) ? static_cast<TKyvActionCode>(info.code) : TKyvActionCode::None;
}

bool ActionHasEffect(TKyvActionCode code) {
  // An enum value cast from a stray number can lie outside the table, hence the check here too.
  const auto n = static_cast<std::int32_t>(code);
  return InTable(n) && ActionCodes[static_cast<std::size_t>(n)].HasEffect;
}

std::u16string_view ActionCodeName(std::int32_t code) {
  return InTable(code) ? ActionCodes[static_cast<std::size_t>(code)].Name : u"unknown";
}

TKyvActionInfo MakeAction(TKyvActionCode code, std::int32_t number, std::u16string text) {
  TKyvActionInfo info;
  info.code = static_cast<std::int32_t>(code);
  info.number = number;
  info.text = std::move(text);
  return info;
}

}  // namespace kyv
