#include "text/layout/winTextElement.h"

#include <gtest/gtest.h>

#include <cmath>

#include "tests/text/TextTestEnv.h"
#include "text/fonts/winFontUtils.h"

using namespace kyv;

namespace {

class TextElementTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { kyvtest::StartTextTests(); }
};

TFontParams Font(const char16_t* name, float size) {
  TFontParams f;
  MakeFontParams(f, name, size, 0, TFColor{}, TFColor{255, 255, 255}, true);
  return f;
}

TRef<TWinTextElement> Element(const std::u16string& text, const TFontParams& font,
                              std::int32_t direction = 0) {
  auto e = MakeRef<TWinTextElement>(font, direction);
  e->InsertText(1, text, 1, static_cast<std::int32_t>(text.size()));
  return e;
}

TEST_F(TextElementTest, EmptyText) {
  auto e = Element(u"", Font(u"Arial", 12));
  TTextExtent x;
  x.A = 7;
  e->GetTextExtent(x);
  EXPECT_EQ(x.A, 0);
  EXPECT_EQ(x.B, 0);
  EXPECT_EQ(x.C, 0);
  EXPECT_EQ(x.Advance, 0);
  EXPECT_TRUE(e->Runs().empty());
  EXPECT_EQ(e->GetGlyphCount(), 0);
  EXPECT_EQ(e->GetTextWidth(), 0);
  EXPECT_EQ(e->GetCaretPos(3), (std::pair{0, 0}));
}

TEST_F(TextElementTest, LatinCaretsExtentAndWidths) {
  TFontParams font = Font(u"Arial", 18);  // 24 px
  auto e = Element(u"Wave", font);
  ASSERT_EQ(e->Runs().size(), 1u);
  TTextExtent x;
  e->GetTextExtent(x);
  win::SIZE size;
  {
    TScreenFont screen(font);
    ASSERT_TRUE(win::GetTextExtentPoint32W(screen.DC(), u"Wave", 4, &size));
  }
  EXPECT_EQ(x.Advance, size.cx);
  EXPECT_EQ(x.A + x.B + x.C, x.Advance);
  const auto& carets = e->Carets();
  ASSERT_EQ(carets.size(), 5u);
  EXPECT_EQ(carets[0], 0);
  for (int i = 0; i < 4; ++i) EXPECT_LT(carets[i], carets[i + 1]);
  EXPECT_EQ(carets[4], x.Advance);
  EXPECT_EQ(e->GetCaretPos(2), (std::pair{carets[1], carets[2]}));
  EXPECT_EQ(e->GetCaretPos(9), (std::pair{carets[3], carets[4]}));
  // Range widths agree with the layout for the prefix; the fit count steps back.
  EXPECT_EQ(e->GetRangeWidth(1, 4), x.Advance);
  EXPECT_GT(e->GetRangeWidth(2, 2), 0);
  EXPECT_EQ(e->GetFitCount(1, x.Advance, nullptr), 4);
  EXPECT_EQ(e->GetFitCount(1, e->GetRangeWidth(1, 2), nullptr), 2);
  EXPECT_EQ(e->GetFitCount(1, 0, nullptr), 0);
  TRect layout;
  e->GetLayoutRect(10, 20, layout);
  EXPECT_EQ(layout.right - layout.left, x.Advance);
}

TEST_F(TextElementTest, SizeZeroIsEightPoints) {
  auto zero = Element(u"abc", Font(u"Arial", 0));
  auto eight = Element(u"abc", Font(u"Arial", 8));
  EXPECT_FLOAT_EQ(zero->Font().Size, 8);
  EXPECT_EQ(zero->GetTextWidth(), eight->GetTextWidth());
}

TEST_F(TextElementTest, RightToLeftCarets) {
  auto e = Element(u"ab\u05D0\u05D1", Font(u"Verdana", 12));
  const auto& carets = e->Carets();
  // The caret after the last (right-to-left) character lies left of the caret before it.
  EXPECT_LT(carets[4], carets[3]);
  // Each right-to-left caret sits at the right edge of its cluster.
  EXPECT_GT(carets[2], carets[3]);
  std::int32_t total = 0;
  for (const TTextRun& r : e->Runs()) total += r.Length;
  EXPECT_EQ(total, 4);
}

TEST_F(TextElementTest, RunsCutWhereTheOrderJumps) {
  std::u16string text = u"one \u05D0\u05D1\u05D2 two \u4E16\u754C three";
  auto e = Element(text, Font(u"Arial", 12));
  std::vector<bool> seen(text.size(), false);
  for (const TTextRun& r : e->Runs()) {
    for (std::int32_t i = r.Start; i < r.Start + r.Length; ++i) {
      EXPECT_FALSE(seen[i]) << i;
      seen[i] = true;
    }
  }
  for (bool s : seen) EXPECT_TRUE(s);
  EXPECT_GE(e->Runs().size(), 3u);
}

TEST_F(TextElementTest, FallbackGlyphsCarryTheirFaces) {
  auto e = Element(u"Hello, \u4E16\u754C", Font(u"Arial", 24));
  ASSERT_EQ(e->Runs().size(), 2u);
  ASSERT_EQ(e->GetGlyphCount(), 9);
  TGlyphInfo first, cjk, last;
  e->GetGlyphInfo(0, first);
  e->GetGlyphInfo(7, cjk);
  e->GetGlyphInfo(8, last);
  EXPECT_EQ(first.FontKey, u"Arial:");
  EXPECT_EQ(cjk.FontKey, u"Malgun Gothic:");
  EXPECT_EQ(first.X, 0);
  EXPECT_EQ(cjk.X, e->Runs()[0].Advance);
  EXPECT_EQ(last.X, cjk.X + cjk.Advance);
  EXPECT_GT(cjk.Ascent, 0);
  EXPECT_EQ(cjk.Height, cjk.Ascent + cjk.Descent);
}

TEST_F(TextElementTest, UncoveredTextIsOneWingdingsRun) {
  auto e = Element(u"\U000F0000\U000F0001", Font(u"Arial", 12));
  ASSERT_EQ(e->Runs().size(), 1u);
  EXPECT_EQ(e->Runs()[0].Font.Name, u"Wingdings");
  EXPECT_EQ(e->Runs()[0].Covered, 0);
  TGlyphInfo a, b;
  e->GetGlyphInfo(0, a);
  e->GetGlyphInfo(1, b);
  auto l = Element(u"L", e->Runs()[0].Font);
  EXPECT_EQ(b.X - a.X, l->GetTextWidth());
}

TEST_F(TextElementTest, StyleText) {
  EXPECT_EQ(FontStyleText(0), u"");
  EXPECT_EQ(FontStyleText(1 | 2), u"Bold,Italic");
  EXPECT_EQ(FontStyleText(15), u"Bold,Italic,Underline,StrikeOut");
  EXPECT_EQ(FontStyleText(8), u"StrikeOut");
}

}  // namespace

namespace {

TEST_F(TextElementTest, FontThreadListsTheInstalledFamilies) {
  TRef<TFontThread> thread = CreateFontThread();
  ASSERT_TRUE(thread);
  thread->WaitFor();
  thread->Acquire();
  TStringList* list = thread->FontList();
  // Installed families come first from the font collection (no object); the Windows names that
  // the family table maps come from the GDI enumeration with their TFontInfo.
  EXPECT_GE(list->IndexOf(u"liberation sans"), 0);  // case-insensitive
  std::int32_t liberation = list->IndexOf(u"Arial");
  std::int32_t count = list->GetCount();
  auto* info = liberation >= 0 ? dynamic_cast<TFontInfo*>(list->GetObject(liberation)) : nullptr;
  std::int32_t mono = list->IndexOf(u"Courier New");
  auto* monoInfo = mono >= 0 ? dynamic_cast<TFontInfo*>(list->GetObject(mono)) : nullptr;
  thread->Unlock();
  EXPECT_GE(count, 4);
  ASSERT_GE(liberation, 0);
  ASSERT_TRUE(info);
  ASSERT_TRUE(monoInfo);
  EXPECT_TRUE(info->Scalable);
  // The flag is bit 0 of the pitch-and-family byte, which tells the two pitches apart.
  EXPECT_NE(info->FixedPitch, monoInfo->FixedPitch);
  thread->Stop();
}

TEST_F(TextElementTest, FontSizeForPixelHeight) {
  TFontParams f = Font(u"Arial", 9);
  float size = FontSizeForPixelHeight(f, 22);
  f.Size = size;
  std::int32_t h = MeasureFontMetrics(f).Height;
  EXPECT_GE(h, 21);
  EXPECT_LE(h, 22);
}

}  // namespace

namespace {

// A long text of mixed scripts lays out in one pass: every character is in exactly one run.
TEST_F(TextElementTest, LongMixedText) {
  std::u16string text;
  for (int i = 0; i < 2000; ++i) text += u"word \u4E16 \u05D0\u05D1 ";
  auto e = Element(text, Font(u"Arial", 12));
  std::int32_t covered = 0;
  for (const TTextRun& r : e->Runs()) covered += r.Length;
  EXPECT_EQ(covered, static_cast<std::int32_t>(text.size()));
  EXPECT_GT(e->GetTextWidth(), 0);
  EXPECT_EQ(e->GetGlyphCount(), static_cast<std::int32_t>(text.size()));
}

// Glyph infos of a line of many runs in several faces: each glyph belongs to the run that its
// number falls into, which starts at the advances of the runs before it and draws in its face.
TEST_F(TextElementTest, GlyphInfosOfManyRuns) {
  std::u16string text;
  for (int i = 0; i < 40; ++i) text += u"ab \u4E16 \u05D0\u05D1 12 ";
  auto e = Element(text, Font(u"Arial", 12));
  ASSERT_GT(e->Runs().size(), 100u);
  std::int32_t glyph = 0, x = 0;
  for (const TTextRun& run : e->Runs()) {
    std::u16string key = run.Font.Name + u":" + FontStyleText(run.Font.Style);
    for (std::int32_t k = 0; k < run.GlyphCount; ++k, ++glyph) {
      TGlyphInfo info;
      e->GetGlyphInfo(glyph, info);
      ASSERT_EQ(info.FontKey, key) << "glyph " << glyph;
      if (k == 0) {
        EXPECT_EQ(info.X, x) << "glyph " << glyph;
      }
      EXPECT_GE(info.X, x) << "glyph " << glyph;
      EXPECT_LE(info.X, x + run.Advance) << "glyph " << glyph;
    }
    x += run.Advance;
  }
  EXPECT_EQ(glyph, e->GetGlyphCount());
  TGlyphInfo past;
  e->GetGlyphInfo(glyph, past);
  EXPECT_EQ(past.FontKey, u"");
}

}  // namespace
