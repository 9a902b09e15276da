#include <gtest/gtest.h>

#include "show/objects/qxKyvActions.h"

namespace kyv {
namespace {

struct ActionCase {
  const char16_t* Text;
  std::int32_t Word;
  std::int32_t Kind;
  std::int32_t Number;
  const char16_t* Arg;
};

// Every word of the vocabulary with its record, and the edges of matching.
const ActionCase Cases[] = {
    {u"exit", 1, 1, 0, u""},
    {u"nextslide", 2, 3, 0, u""},
    {u"prevslide", 3, 2, 0, u""},
    {u"help", 4, 4, 0, u""},
    {u"gotofirstslide", 5, 7, 0, u""},
    {u"gotoslide(12)", 6, 7, 12, u"12"},
    {u"pause", 7, 5, 0, u""},
    {u"openwebsite(\"www.Example.org/A\")", 8, 8, 0, u"www.Example.org/A"},
    {u"writeemail(\"Me@Example.org\")", 9, 9, 0, u"Me@Example.org"},
    {u"runapp(\"C:\\Apps\\Tool.exe\")", 10, 10, 0, u"C:\\Apps\\Tool.exe"},
    {u"print", 11, 6, 0, u""},
    {u"runappandexit(\"tool\")", 12, 11, 0, u"tool"},
    {u"runpresentation(\"Other.kyshow\")", 13, 12, 0, u"Other.kyshow"},
    {u"stop", 14, 13, 0, u""},
    {u"runpresentationandreturn(\"b.kyshow\")", 15, 14, 0, u"b.kyshow"},
    {u"opendialog(\"Dlg\")", 16, 15, 0, u"Dlg"},
    {u"closedialog", 17, 16, 0, u""},
    {u"saveslide", 18, 17, 0, u""},
    {u"changeprinter", 19, 18, 0, u""},
    // Case does not matter for the words; the argument keeps its own.
    {u"NextSlide", 2, 3, 0, u""},
    {u"NEXTSLIDE", 2, 3, 0, u""},
    {u"OpenWebSite(\"Mixed.Case\")", 8, 8, 0, u"Mixed.Case"},
    // Whole words match exactly: no trimming, nothing after them.
    {u" nextslide", 0, 0, 0, u""},
    {u"nextslide ", 0, 0, 0, u""},
    {u"exit now", 0, 0, 0, u""},
    {u"", 0, 0, 0, u""},
    {u"gotoslide", 0, 0, 0, u""},
    {u"nonsense(\"x\")", 0, 0, 0, u""},
    // Go to slide: the argument as written, its number or -1.
    {u"gotoslide(x)", 6, 7, -1, u"x"},
    {u"GotoSlide(3)", 6, 7, 3, u"3"},
    {u"gotoslide( 3)", 6, 7, -1, u" 3"},
    {u"gotoslide(-2)", 6, 7, -2, u"-2"},
    {u"gotoslide(99999999999)", 6, 7, -1, u"99999999999"},
    {u"gotoslide()", 6, 7, -1, u""},
    {u"gotoslide(", 6, 7, -1, u""},
    // The delimiters are dropped by position, whatever they are.
    {u"runapp(tool.exe)", 10, 10, 0, u"ool.ex"},
    {u"gotoslide(5]", 6, 7, 5, u"5"},
    {u"runapp(\"\")", 10, 10, 0, u""},
    {u"runapp(\")", 10, 10, 0, u""},
    {u"runapp(", 10, 10, 0, u""},
    {u"runapp(x", 10, 10, 0, u""},
    // The longer words are not taken for their shorter prefixes.
    {u"runappandexit(\"a\")", 12, 11, 0, u"a"},
    {u"runpresentationandreturn(\"a\")", 15, 14, 0, u"a"},
};

class ActionParse : public testing::TestWithParam<ActionCase> {};

TEST_P(ActionParse, GivesWordCodeAndRecord) {
  const ActionCase& c = GetParam();
  std::int32_t word = -99;
  std::u16string arg = u"stale";
  ParseActionWord(c.Text, word, arg);
  EXPECT_EQ(word, c.Word);
  EXPECT_EQ(arg, std::u16string(c.Arg));

  TKyvActionInfo info{77, 88, u"stale"};
  ParseAction(info, c.Text);
  EXPECT_EQ(info.code, c.Kind);
  EXPECT_EQ(info.number, c.Number);
  EXPECT_EQ(info.text, std::u16string(c.Arg));
}

INSTANTIATE_TEST_SUITE_P(Table, ActionParse, testing::ValuesIn(Cases));

TEST(ActionRecord, SetActionFillsAllThreeFields) {
  TKyvActionInfo info;
  SetAction(info, 7, 4, u"four");
  EXPECT_EQ(info.code, 7);
  EXPECT_EQ(info.number, 4);
  EXPECT_EQ(info.text, u"four");
  SetAction(info, 0, 0, {});
  EXPECT_EQ(info.code, 0);
  EXPECT_TRUE(info.text.empty());
}

}  // namespace
}  // namespace kyv
