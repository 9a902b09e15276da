#include "show/objects/qxKyvActions.h"

#include <array>

#include "core/text/kvStringUtils.h"
#include "core/text/qxStringUtils.h"

namespace kyv {

namespace {

struct TActionWord {
  std::u16string_view Word;
  std::int32_t Code;
};

// In the order they are tried.
constexpr std::array<TActionWord, 11> WholeWords{{{u"exit", 1},
                                                  {u"nextslide", 2},
                                                  {u"prevslide", 3},
                                                  {u"help", 4},
                                                  {u"gotofirstslide", 5},
                                                  {u"pause", 7},
                                                  {u"print", 11},
                                                  {u"stop", 14},
                                                  {u"closedialog", 17},
                                                  {u"saveslide", 18},
                                                  {u"changeprinter", 19}}};

struct TArgumentWord {
  std::u16string_view Prefix;
  std::int32_t Code;
  // The argument sits between quotes inside the parentheses.
  bool Quoted;
};

// In the order they are tried; "runapp(" before "runappandexit(" cannot shadow it, as the
// prefixes are compared with their parenthesis.
constexpr std::array<TArgumentWord, 8> ArgumentWords{{{u"gotoslide(", 6, false},
                                                      {u"openwebsite(", 8, true},
                                                      {u"writeemail(", 9, true},
                                                      {u"runapp(", 10, true},
                                                      {u"runappandexit(", 12, true},
                                                      {u"runpresentation(", 13, true},
                                                      {u"runpresentationandreturn(", 15, true},
                                                      {u"opendialog(", 16, true}}};

// Word code -> record kind (index = word code).
constexpr std::array<std::int32_t, 20> KindOfWord{0,  1, 3,  2,  4,  7,  7,  5,  8,  9,
                                                  10, 6, 11, 12, 13, 14, 15, 16, 17, 18};

}  // namespace

void ParseActionWord(std::u16string_view text, std::int32_t& code, std::u16string& argument) {
  code = 0;
  argument.clear();
  const std::u16string lower = LowerCaseText(text);
  for (const auto& w : WholeWords) {
    if (lower == w.Word) {
      code = w.Code;
      return;
    }
  }
  for (const auto& w : ArgumentWords) {
    if (lower.size() < w.Prefix.size() ||
        std::u16string_view(lower).substr(0, w.Prefix.size()) != w.Prefix)
      continue;
    code = w.Code;
    // The delimiters are dropped by position only: a quoted form without its quotes loses the
    // argument's first and last characters, as stored shows have always had it.
    const std::size_t skip = w.Quoted ? 1 : 0;
    const std::size_t first = w.Prefix.size() + skip;
    const std::size_t tail = 1 + skip;
    if (text.size() >= first + tail) argument = text.substr(first, text.size() - tail - first);
    return;
  }
}

void ParseAction(TKyvActionInfo& info, std::u16string_view text) {
  std::int32_t word = 0;
  std::u16string argument;
  ParseActionWord(text, word, argument);
  switch (word) {
    case 0:
      SetAction(info, 0, 0, {});
      break;
    case 6:
      SetAction(info, KindOfWord[word], StrToIntOr(argument, -1), argument);
      break;
    default:
      SetAction(info, KindOfWord[word], 0, std::move(argument));
      break;
  }
}

void SetAction(TKyvActionInfo& info, std::int32_t kind, std::int32_t intArg,
               std::u16string textArg) {
  info.code = kind;
  info.number = intArg;
  info.text = std::move(textArg);
}

}  // namespace kyv
