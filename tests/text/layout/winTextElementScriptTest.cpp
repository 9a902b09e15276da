// Words of scripts whose clusters hold several glyphs (Indic conjuncts and reordered vowel
// signs, Thai marks) laid out through text elements: each word must be shaped whole, as the
// face's own shaping draws it, whether the requested family is the script's face or a Latin one
// that falls back to it.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <utility>
#include <vector>

#include "tests/text/TextTestEnv.h"
#include "text/fonts/winFontUtils.h"
#include "text/layout/winTextElement.h"

using namespace kyv;

namespace {

class TextElementScriptTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { kyvtest::StartTextTests(); }
};

struct TShapedWord {
  const char16_t* Text;
  std::vector<const char16_t*> Requested;  // families asked for
  const char* Installed;                   // the face that must draw the word
  int UnitsPerEm;
  // hb-shape's glyphs from left to right with their advances in design units, from
  //   hb-shape --font-file=<face> --font-funcs=ot --no-glyph-names '<word>'
  // on Lohit-Devanagari.ttf (1024 units), Garuda.ttf (1000) and Lohit-Tamil.ttf (1024).
  std::vector<std::pair<win::WORD, int>> Glyphs;
};

TEST_F(TextElementScriptTest, WordsAreShapedWholeAsTheFaceShapesThem) {
  const std::vector<const char16_t*> hindi = {u"Mangal", u"Arial"};
  const std::vector<const char16_t*> thai = {u"Leelawadee UI", u"Arial"};
  const TShapedWord words[] = {
      // न्द is one half form before द; ि is drawn before ह.
      {u"\u0939\u093F\u0928\u094D\u0926\u0940",
       hindi,
       "Lohit Devanagari",
       1024,
       {{368, 266}, {362, 527}, {541, 394}, {343, 541}, {369, 266}}},
      // क्ष is one ligature; ि moves before त्र.
      {u"\u0915\u094D\u0937\u0924\u094D\u0930\u093F\u092F",
       hindi,
       "Lohit Devanagari",
       1024,
       {{520, 657}, {368, 266}, {593, 539}, {352, 596}}},
      // The reph of र् is drawn after म.
      {u"\u0915\u0930\u094D\u092E",
       hindi,
       "Lohit Devanagari",
       1024,
       {{326, 749}, {351, 579}, {513, 0}}},
      {u"\u0E20\u0E32\u0E29\u0E32\u0E44\u0E17\u0E22",
       thai,
       "Garuda",
       1000,
       {{241, 712}, {259, 438}, {250, 666}, {259, 438}, {273, 449}, {232, 691}, {243, 622}}},
      {u"\u0E2A\u0E27\u0E31\u0E2A\u0E14\u0E35",
       thai,
       "Garuda",
       1000,
       {{251, 579}, {248, 545}, {258, 0}, {251, 579}, {229, 614}, {262, 0}}},
      // Sara am splits into nikhahit, which stacks over the tone mark, and sara aa.
      {u"\u0E19\u0E49\u0E33\u0E43\u0E08",
       thai,
       "Garuda",
       1000,
       {{234, 668}, {282, 0}, {278, 0}, {259, 438}, {272, 400}, {217, 551}}},
      // ொ is drawn in two parts around க.
      {u"\u0B95\u0BCA\u0B9F\u0BC1",
       {u"Latha"},
       "Lohit Tamil",
       1024,
       {{98, 797}, {70, 655}, {93, 535}, {194, 914}}},
  };
  for (const TShapedWord& w : words) {
    for (const char16_t* requested : w.Requested) {
      const std::u16string text = w.Text;
      std::string trace = "asked for in ";
      for (const char16_t* c = requested; *c; ++c) trace += static_cast<char>(*c);
      trace += ":";
      for (char16_t c : text) trace += " " + std::to_string(c);
      SCOPED_TRACE(trace);
      TFontParams font;
      MakeFontParams(font, requested, 12, 0, TFColor{}, TFColor{255, 255, 255}, true);
      auto e = MakeRef<TWinTextElement>(font, tdNone);
      e->InsertText(1, text, 1, static_cast<std::int32_t>(text.size()));
      ASSERT_FALSE(e->Runs().empty());
      const TFontParams& runFont = e->Runs()[0].Font;
      for (const TTextRun& run : e->Runs()) {
        EXPECT_EQ(run.Covered, 1);
        EXPECT_EQ(run.Font.Size, runFont.Size);
        EXPECT_STREQ(win::MapFontFamily(run.Font.Name.c_str()), w.Installed);
      }
      EXPECT_EQ(e->GetGlyphCount(), static_cast<std::int32_t>(w.Glyphs.size()));
      if (e->GetGlyphCount() != static_cast<std::int32_t>(w.Glyphs.size())) continue;
      // Positions are hb-shape's pen positions at an em of 64 x ppem units (26.6 pixels, what
      // --font-size=64*ppem prints), rounded to whole pixels.
      const double ppem = std::lround(ScreenDpiY() * runFont.Size / 72.0);
      std::int64_t pen = 0;
      for (std::size_t g = 0; g < w.Glyphs.size(); ++g) {
        TGlyphInfo info;
        e->GetGlyphInfo(static_cast<std::int32_t>(g), info);
        EXPECT_NE(info.Glyph, 0) << "glyph " << g;
        EXPECT_EQ(info.Glyph, w.Glyphs[g].first) << "glyph " << g;
        EXPECT_EQ(info.X, (pen + 32) >> 6) << "glyph " << g;
        pen += std::lround(w.Glyphs[g].second * ppem * 64 / w.UnitsPerEm);
      }
      EXPECT_EQ(e->GetTextWidth(), (pen + 32) >> 6);
    }
  }
}

}  // namespace
