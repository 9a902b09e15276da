// Caption macro expansion with a callback that answers fixed values: slide macros, every file
// name split, EXIF date and time, picture numbers, unknown and broken macros, and values that
// hold macro text or are huge.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/base/TRef.h"
#include "core/base/kvExceptions.h"
#include "show/text/Kyv_MacrosToTextParser.h"

namespace kyvtest {
namespace {

using namespace kyv;

struct Asked {
  std::u16string Macro;
  std::int32_t Number;
};

struct FixedValues {
  std::vector<Asked> Calls;
  std::u16string Override;  // answered once instead of the table's value when set
  bool OverrideUsed = false;
};

void Answer(void* data, const std::u16string& macro, std::int32_t number, std::u16string& value) {
  auto& values = *static_cast<FixedValues*>(data);
  values.Calls.push_back({macro, number});
  if (!values.Override.empty() && !values.OverrideUsed) {
    values.OverrideUsed = true;
    value = values.Override;
    return;
  }
  if (macro == u"<%SlideIndex%>")
    value = u"3";
  else if (macro == u"<%SlidesCount%>")
    value = u"10";
  else if (number == 7)
    value = u"";  // no picture with that number
  else if (number == 2 && macro == u".PathNameExt%>")
    value = u"/srv/show/two.png";
  else if (macro == u".PathNameExt%>")
    value = u"C:\\Photos\\Trip\\beach.jpg";
  else if (macro == u".Width%>")
    value = number == 3 ? u"30" : u"1600";
  else if (macro == u".Height%>")
    value = u"1200";
  else if (macro == u".Exif.Date%>" || macro == u".Exif.Time%>")
    value = u"2019:05:04 10:11:12";
  else if (macro == u".IPTC.City%>")
    value = u"Zurich";
}

struct Case {
  const char16_t* Text;
  const char16_t* Expected;
};

class MacrosToTextParserTest : public ::testing::TestWithParam<Case> {};

TEST_P(MacrosToTextParserTest, Expands) {
  FixedValues values;
  TRef<TMTParser> parser = MakeRef<TMTParser>();
  parser->Callback = &Answer;
  parser->CallbackData = &values;
  EXPECT_EQ(parser->Expand(GetParam().Text), GetParam().Expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, MacrosToTextParserTest,
    ::testing::Values(
        Case{u"Slide <%slideindex%> of <%SLIDESCOUNT%>", u"Slide 3 of 10"},
        Case{u"<%SlideIndex%>/<%SlideIndex%>", u"3/3"},
        Case{u"<%MainImg.PathNameExt%>", u"C:\\Photos\\Trip\\beach.jpg"},
        Case{u"<%MainImg.FileNameExt%>", u"beach.jpg"},
        Case{u"<%MainImg.PathName%>", u"C:\\Photos\\Trip\\beach"},
        Case{u"[<%MainImg.FileName%>]", u"[beach]"},
        Case{u"<%MainImg.FolderPath%>", u"C:\\Photos\\Trip\\"},
        Case{u"<%MainImg.FolderName%>", u"Trip"},
        Case{u"<%mainimg2.foldername%> <%MainImg2.FileName%>", u"show two"},
        Case{u"<%MainImg.Width%>x<%MainImg.Height%>", u"1600x1200"},
        Case{u"<%MainImg.Exif.Date%> at <%MainImg.Exif.Time%>", u"2019:05:04 at 10:11:12"},
        Case{u"<%MainImg.IPTC.City%>", u"Zurich"},
        // No picture 7: empty, and an empty line becomes one blank.
        Case{u"<%MainImg7.Width%>", u" "}, Case{u"", u" "},
        // An unreadable number falls back to the main picture.
        Case{u"<%MainImgX.Height%>", u"1200"},
        // The slide number is a picture number once inserted.
        Case{u"<%MainImg<%SlideIndex%>.Width%>", u"30"},
        // The first suffix after the macro wins, whatever lies between.
        Case{u"<%MainImg and .Width%>", u"1600"},
        // Without any suffix after it the macro's head is removed; unknown macros stay.
        Case{u"a<%MainImg b", u"a b"}, Case{u"<%MainImg.Size%> <%Other%>", u".Size%> <%Other%>"}));

TEST(MacrosToTextParserRules, SplitMacrosAskForTheWholePathWithTheirNumber) {
  FixedValues values;
  TRef<TMTParser> parser = MakeRef<TMTParser>();
  parser->Callback = &Answer;
  parser->CallbackData = &values;
  parser->Expand(u"<%MainImg.FolderName%><%MainImg12.Exif.Time%><%MainImgX.FileName%>");
  ASSERT_EQ(values.Calls.size(), 3u);
  EXPECT_EQ(values.Calls[0].Macro, u".PathNameExt%>");
  EXPECT_EQ(values.Calls[0].Number, -1);
  EXPECT_EQ(values.Calls[1].Macro, u".Exif.Time%>");
  EXPECT_EQ(values.Calls[1].Number, 12);
  EXPECT_EQ(values.Calls[2].Number, -1);
}

TEST(MacrosToTextParserRules, ValuesHoldingMacroTextAreInsertedOnce) {
  // Rescanning inserted values would expand this comment for ever.
  FixedValues values;
  values.Override = u"<%MainImg.Exif.Comment%>!";
  TRef<TMTParser> parser = MakeRef<TMTParser>();
  parser->Callback = &Answer;
  parser->CallbackData = &values;
  EXPECT_EQ(parser->Expand(u"<%MainImg.Exif.Comment%>"), u"<%MainImg.Exif.Comment%>!");
  EXPECT_EQ(values.Calls.size(), 1u);
}

TEST(MacrosToTextParserRules, InsertedTextIsBounded) {
  struct Huge {
    static void Answer(void*, const std::u16string&, std::int32_t, std::u16string& value) {
      value.assign(MaxInsertedMacroText / 2 + 10, u'x');
    }
  };
  TRef<TMTParser> parser = MakeRef<TMTParser>();
  parser->Callback = &Huge::Answer;
  const std::u16string result =
      parser->Expand(u"<%MainImg.Exif.Comment%>|<%MainImg.Exif.Comment%>|<%MainImg.Exif.Comment%>");
  EXPECT_EQ(result.size(), MaxInsertedMacroText + 2);
}

TEST(MacrosToTextParserRules, ExpandWithoutCallbackIsAnInternalError) {
  TRef<TMTParser> parser = MakeRef<TMTParser>();
  EXPECT_THROW(parser->Expand(u"x"), EAssertionFailed);
}

}  // namespace
}  // namespace kyvtest
