// Independent probes of object action texts: every word of the vocabulary with its word code and
// action kind, letter case, argument forms and their edges, and texts that are no action.
#include <gtest/gtest.h>

#include <string>

#include "show/objects/qxKyvActions.h"

namespace kyv {
namespace {

std::string Narrow(std::u16string_view s) {
  return std::string(s.begin(), s.end());
}

struct ActionCase {
  const char16_t* Text;
  std::int32_t Word;  // word code
  std::int32_t Kind;
  std::int32_t Number;
  const char16_t* Arg;
};

const ActionCase Cases[] = {
    // Whole words.
    {u"exit", 1, 1, 0, u""},
    {u"nextslide", 2, 3, 0, u""},
    {u"prevslide", 3, 2, 0, u""},
    {u"help", 4, 4, 0, u""},
    {u"gotofirstslide", 5, 7, 0, u""},
    {u"pause", 7, 5, 0, u""},
    {u"print", 11, 6, 0, u""},
    {u"stop", 14, 13, 0, u""},
    {u"closedialog", 17, 16, 0, u""},
    {u"saveslide", 18, 17, 0, u""},
    {u"changeprinter", 19, 18, 0, u""},
    // Any mix of case.
    {u"NextSlide", 2, 3, 0, u""},
    {u"NEXTSLIDE", 2, 3, 0, u""},
    {u"nExTsLiDe", 2, 3, 0, u""},
    {u"ChangePrinter", 19, 18, 0, u""},
    // Whole words must match exactly.
    {u" nextslide", 0, 0, 0, u""},
    {u"nextslide ", 0, 0, 0, u""},
    {u"exit now", 0, 0, 0, u""},
    {u"exi", 0, 0, 0, u""},
    {u"", 0, 0, 0, u""},
    {u"gotoslide", 0, 0, 0, u""},
    {u"runapp", 0, 0, 0, u""},
    // Go to a slide: the argument as written, the number or -1.
    {u"gotoslide(12)", 6, 7, 12, u"12"},
    {u"GoToSlide(0)", 6, 7, 0, u"0"},
    {u"gotoslide(-3)", 6, 7, -3, u"-3"},
    {u"gotoslide(x)", 6, 7, -1, u"x"},
    {u"gotoslide(12x)", 6, 7, -1, u"12x"},
    {u"gotoslide()", 6, 7, -1, u""},
    {u"gotoslide(", 6, 7, -1, u""},
    {u"gotoslide(99999999999)", 6, 7, -1, u"99999999999"},
    // Quoted forms: the text between the quotes, in its own case.
    {u"openwebsite(\"http://Example.org/A\")", 8, 8, 0, u"http://Example.org/A"},
    {u"OpenWebSite(\"x\")", 8, 8, 0, u"x"},
    {u"writeemail(\"Me@Example.org\")", 9, 9, 0, u"Me@Example.org"},
    {u"runapp(\"Tool.exe -a\")", 10, 10, 0, u"Tool.exe -a"},
    {u"runappandexit(\"b.exe\")", 12, 11, 0, u"b.exe"},
    {u"runpresentation(\"Show 2.exe\")", 13, 12, 0, u"Show 2.exe"},
    {u"runpresentationandreturn(\"c\")", 15, 14, 0, u"c"},
    {u"opendialog(\"  two  words \")", 16, 15, 0, u"  two  words "},
    // Without quotes the argument loses its first and last characters.
    {u"openwebsite(http://x)", 8, 8, 0, u"ttp://"},
    {u"runapp(ab)", 10, 10, 0, u""},
    // Too short to hold quotes: an empty argument, never a read outside the text.
    {u"runapp(", 10, 10, 0, u""},
    {u"runapp()", 10, 10, 0, u""},
    {u"runapp(\")", 10, 10, 0, u""},
    {u"opendialog(\"\")", 16, 15, 0, u""},
    // An argument form must start the text.
    {u" runapp(\"a\")", 0, 0, 0, u""},
    {u"xgotoslide(1)", 0, 0, 0, u""},
};

TEST(ActionProbe, WordsKindsAndArguments) {
  for (const auto& c : Cases) {
    SCOPED_TRACE(Narrow(c.Text));
    std::int32_t word = -7;
    std::u16string arg = u"junk";
    ParseActionWord(c.Text, word, arg);
    EXPECT_EQ(word, c.Word);
    TKyvActionInfo info{99, 99, u"junk"};
    ParseAction(info, c.Text);
    EXPECT_EQ(info.code, c.Kind);
    EXPECT_EQ(info.number, c.Number);
    EXPECT_EQ(info.text, c.Arg);
    if (c.Word == 0) {
      EXPECT_TRUE(arg.empty());
    }
  }
}

TEST(ActionProbe, SetActionAndTheEmptyRecord) {
  TKyvActionInfo info;
  EXPECT_EQ(info.code, 0);
  EXPECT_EQ(info.number, 0);
  EXPECT_TRUE(info.text.empty());
  SetAction(info, 7, 12, u"12");
  EXPECT_EQ(info.code, 7);
  EXPECT_EQ(info.number, 12);
  EXPECT_EQ(info.text, u"12");
  ParseAction(info, u"no action");
  EXPECT_EQ(info.code, 0);
  EXPECT_EQ(info.number, 0);
  EXPECT_TRUE(info.text.empty());
}

}  // namespace
}  // namespace kyv
