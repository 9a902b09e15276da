// Independent probes of the text vectorizer: font keys, and glyph outlines of the installed
// test faces kept inside their A and B widths.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "tests/text/TextTestEnv.h"
#include "text/fonts/winFontUtils.h"
#include "text/vector/qxTextProducer2.h"
#include "text/vector/qxTextVectorizer.h"

using namespace kyv;

namespace {

class VectorizerProbe : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { kyvtest::StartTextTests(); }
};

// Style is a set of bits, so several names add up: Bold is 1 and Italic 2, and "Bold,Italic" gives
// 3. Names match by exact case. Blanks before a name are skipped, but one behind it spoils the
// match, so "Bold ,Italic" yields only 2. A fifth name is not counted, and a second colon ends the
// usable part.
TEST_F(VectorizerProbe, FontKeys) {
  struct Case {
    const char16_t* Key;
    const char16_t* Family;
    int Style;
  };
  const Case cases[] = {
      {u"Arial:Bold,Italic", u"Arial", 3},
      {u"Arial:bold,italic", u"Arial", 0},
      {u"Arial: Bold,\tItalic", u"Arial", 3},
      {u"Arial:Bold ,Italic", u"Arial", 2},
      {u"Arial:Underline,StrikeOut", u"Arial", 12},
      {u"Arial:Italic,Italic,Italic,Italic,Bold", u"Arial", 2},
      {u"Arial:Bold:Italic", u"Arial", 1},
      {u"Arial", u"Arial", 0},
      {u":Bold", u"", 1},
      {u"", u"", 0},
  };
  for (const Case& c : cases) {
    // Both outputs start with junk, so a parser that leaves one unset for an empty key or a key
    // without styles fails here.
    std::u16string family = u"junk";
    std::uint8_t style = 77;
    ParseFontKey(c.Key, family, style);
    EXPECT_EQ(family, c.Family);
    EXPECT_EQ(style, c.Style) << std::string(c.Key, c.Key + std::u16string(c.Key).size());
  }
}

TEST_F(VectorizerProbe, OutlinesStayWithinTheirWidths) {
  for (std::uint8_t style : {std::uint8_t(0), fsItalic, std::uint8_t(fsBold | fsItalic)}) {
    TFontParams font;
    // Sizes are in points; this one comes to an em of 40 pixels at whatever resolution the screen
    // reports, for instance 30 points at 96 dpi.
    MakeFontParams(font, u"Arial", 40.0f * 72 / ScreenDpiY(), style, TFColor{255, 255, 255},
                   TFColor{}, true);
    TRef<TSimpleVectorText> text = CreateVectorText(font, {u"H fj/J", u""});
    ASSERT_TRUE(text);
    EXPECT_EQ(text->LineCount, 2);
    EXPECT_EQ(text->GetGlyphCount(1), 0);
    // One glyph per character, so "fj" must not merge into a ligature; the glyph indexes below
    // rely on it.
    ASSERT_EQ(text->GetGlyphCount(0), 6);
    for (int g = 0; g < 6; ++g) {
      SCOPED_TRACE(g);
      TPath path;
      TVectorGlyphMetrics m;
      text->GetGlyphPath(path, 0, g);
      text->GetGlyphInfo(m, 0, g);
      if (g == 1) {
        EXPECT_EQ(path.Count, 0);  // the space
        continue;
      }
      ASSERT_GT(path.Count, 0);
      EXPECT_EQ(path.Points[0].Kind, PathMove);
      float minX = 1e9f, maxX = -1e9f, minY = 1e9f;
      for (int i = 0; i < path.Count; ++i) {
        minX = std::min(minX, path.Points[i].X);
        maxX = std::max(maxX, path.Points[i].X);
        minY = std::min(minY, path.Points[i].Y);
      }
      // A is the offset from the origin to the ink and B the width of the ink, which puts the
      // outline between A and A + B.
      EXPECT_GE(minX, m.A - 0.01f);
      EXPECT_LE(maxX, m.A + m.B + 0.01f);
      EXPECT_LT(minY, -20);  // above the baseline, y downwards
      EXPECT_GT(minY, -40);
    }
    // H of the regular face: its cap height is 1409/2048 of the em.
    if (style == 0) {
      TPath h;
      text->GetGlyphPath(h, 0, 0);
      float top = 0, bottom = -1e9f;
      for (int i = 0; i < h.Count; ++i) {
        top = std::min(top, h.Points[i].Y);
        bottom = std::max(bottom, h.Points[i].Y);
      }
      // 40 * 1409 / 2048 is about 27.5 pixels, negative because y grows downwards. The bottom must
      // be 0, as H stands on the baseline.
      EXPECT_NEAR(top, -40 * 1409.0f / 2048, 0.6f);
      EXPECT_NEAR(bottom, 0, 0.01f);
    }
  }
}

}  // namespace
