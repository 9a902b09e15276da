// Independent probes of text elements over texts of several scripts: runs that partition the
// text, range widths through the caches equal to measured ones, fit counts and default sizes.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "tests/text/TextTestEnv.h"
#include "text/layout/winTextElement.h"

using namespace kyv;

namespace {

class TextElementProbe : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { kyvtest::StartTextTests(); }
};

TFontParams Font(float size) {
  TFontParams f;
  MakeFontParams(f, u"Arial", size, 0, TFColor{}, TFColor{255, 255, 255}, true);
  return f;
}

TRef<TWinTextElement> Element(const std::u16string& text, float size = 14) {
  auto e = MakeRef<TWinTextElement>(Font(size), 0);
  e->InsertText(1, text, 1, static_cast<std::int32_t>(text.size()));
  return e;
}

TEST_F(TextElementProbe, RunsAndRangeWidthsAgree) {
  const char16_t* texts[] = {
      u"Hello, world",
      u"abc \u65e5\u672c\u8a9e def",
      u"xy \u05e9\u05dc\u05d5\u05dd 12",
      u"\u0627\u0644\u0633\u0644\u0627\u0645",
      u"e\u0301a\u0300 o",
      u"a\U00020000b\U0001F600c",
      u"   ",
      u"A",
  };
  for (const char16_t* t : texts) {
    const std::u16string text = t;
    SCOPED_TRACE(testing::PrintToString(std::vector<int>(text.begin(), text.end())));
    auto e = Element(text);
    const int n = static_cast<int>(text.size());
    ASSERT_EQ(e->CharCount(), n);
    // The runs partition the text.
    std::vector<int> covered(n, 0);
    for (const TTextRun& r : e->Runs()) {
      ASSERT_GE(r.Start, 0);
      ASSERT_LE(r.Start + r.Length, n);
      for (int i = r.Start; i < r.Start + r.Length; ++i) ++covered[i];
    }
    EXPECT_EQ(std::count(covered.begin(), covered.end(), 1), n);
    EXPECT_EQ(e->Carets().size(), size_t(n + 1));
    // Range widths, whether answered by a cache or measured, agree with a direct measure.
    const int whole = e->GetTextWidth();
    TTextExtent x;
    e->GetTextExtent(x);
    EXPECT_EQ(whole, x.Advance);
    EXPECT_EQ(e->GetRangeWidth(1, n), whole);
    for (int s = 1; s <= n; ++s)
      for (int c : {1, n - s + 1, (n - s + 1) / 2}) {
        if (c < 1) continue;
        SCOPED_TRACE(s * 100 + c);
        const int w = e->GetRangeWidth(s, c);
        EXPECT_EQ(w, e->MeasureRange(s, c));
      }
    // Everything fits into the whole width.
    EXPECT_EQ(e->GetFitCount(1, whole, {}), n);
    EXPECT_EQ(e->GetFitCount(1, whole + 50, {}), n);
  }
  // A Latin text is one run in the requested font.
  auto latin1 = Element(u"Hello, world");
  ASSERT_EQ(latin1->Runs().size(), 1u);
  EXPECT_EQ(latin1->Runs()[0].Font.Name, u"Arial");
  EXPECT_EQ(latin1->Runs()[0].Length, 12);
  // The Japanese part comes from another face than the Latin one.
  auto mixed = Element(u"abc \u65e5\u672c\u8a9e def");
  ASSERT_GE(mixed->Runs().size(), 2u);
  std::u16string latin, japanese;
  for (const TTextRun& r : mixed->Runs()) {
    if (r.Start == 0) latin = r.Font.Name;
    if (r.Start <= 4 && 4 < r.Start + r.Length) japanese = r.Font.Name;
  }
  EXPECT_NE(latin, japanese);
}

// Ranges that start past the last character are empty, however many characters they ask for.
TEST_F(TextElementProbe, RangesPastTheEndHaveNoWidth) {
  auto e = Element(u"Wide M");
  EXPECT_GT(e->GetRangeWidth(6, 1), 0);
  const struct { std::int32_t Start, Count; } past[] = {{7, 1}, {7, 6}, {8, 1}, {1000, 2}};
  for (const auto& r : past) EXPECT_EQ(e->GetRangeWidth(r.Start, r.Count), 0) << r.Start;
}

TEST_F(TextElementProbe, EmptyAndDefaultSized) {
  auto empty = Element(u"");
  EXPECT_EQ(empty->GetTextWidth(), 0);
  EXPECT_TRUE(empty->Runs().empty());
  EXPECT_EQ(empty->GetGlyphCount(), 0);
  const int at8 = Element(u"Measure me", 8)->GetTextWidth();
  EXPECT_GT(at8, 0);
  for (float size : {0.0f, -3.0f}) EXPECT_EQ(Element(u"Measure me", size)->GetTextWidth(), at8);
}

}  // namespace
