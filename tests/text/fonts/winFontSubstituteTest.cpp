/*
 * Checks how a text is cut into font runs when the requested face lacks some of its characters:
 * the order of the fallback names, the paged sets of covered characters, and the range, face and
 * size each run gets. The splitting tests go through SplitRuns, which collects what the font
 * replacer reports to its callback. The last test works one layer up, on a text element, and
 * compares its glyphs and positions with what hb-shape prints for the same characters. Expected
 * faces and sizes depend on the pinned fonts, so the suite's start-up has to run before any test.
 */
#include "text/fonts/winFontSubstitute.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "core/text/qxUTF8.h"
#include "tests/text/TextTestEnv.h"
#include "text/fonts/winFontUtils.h"
#include "text/layout/winTextElement.h"

using namespace kyv;

namespace {

class FontSubstituteTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { kyvtest::StartTextTests(); }
};

struct Run {
  // Start counts from 1, in UTF-16 units, as Split reports it.
  std::int32_t Start, Count;
  TFontParams Font;
  bool Covered;
};

// Returns the accepted runs in the order Split reports them. A run offered in a face named in
// refuse is turned down through the callback's accepted flag and not recorded, so the result shows
// only what replaced it.
std::vector<Run> SplitRuns(const std::u16string& text, const TFontParams& font,
                           const std::vector<std::u16string>& refuse = {}) {
  std::vector<Run> runs;
  GetFontReplacer()->Split(text, 1, static_cast<std::int32_t>(text.size()), font,
                           [&](const std::u16string&, std::int32_t start, std::int32_t count,
                               const TFontParams& runFont, bool covered, bool& accepted) {
                             for (const auto& r : refuse)
                               if (r == runFont.Name) {
                                 accepted = false;
                                 return;
                               }
                             runs.push_back({start, count, runFont, covered});
                           });
  return runs;
}

TFontParams Arial(float size) {
  TFontParams f;
  MakeFontParams(f, u"Arial", size, 0, TFColor{}, TFColor{}, true);
  return f;
}

TEST_F(FontSubstituteTest, FallbackNamesByVersionAndLanguage) {
  auto names = FallbackFontNames(13, 9);
  ASSERT_EQ(names.size(), 16u);
  EXPECT_EQ(names[0], u"Arial");
  EXPECT_EQ(names[5], u"Gadugi");
  EXPECT_EQ(names[6], u"EmojiOne Color");
  // Language 4 puts two names ahead of EmojiOne Color, which moves from index 6 to 8.
  EXPECT_EQ(FallbackFontNames(13, 4)[6], u"Malgun Gothic");
  EXPECT_EQ(FallbackFontNames(13, 4)[7], u"Microsoft JhengHei UI");
  EXPECT_EQ(FallbackFontNames(13, 4)[8], u"EmojiOne Color");
  EXPECT_EQ(FallbackFontNames(13, 17)[6], u"Nirmala UI");
  EXPECT_EQ(FallbackFontNames(13, 18)[6], u"Leelawadee UI");
  EXPECT_EQ(FallbackFontNames(11, 9).size(), 23u);
  // The leading tab is part of the expected entry.
  EXPECT_EQ(FallbackFontNames(10, 9)[15], u"\tDFKai-SB");
}

TEST_F(FontSubstituteTest, CoveragePages) {
  auto set = MakeRef<TFontUnicodeChars>();
  // A page holds 256 code points, so 0x100 to 0x2FF fills pages 1 and 2 exactly. Full pages are
  // compared by identity: both must be the one shared page.
  set->AddRange(0x100, 0x2FF);  // two whole pages
  set->AddRange(0x41, 0x43);
  set->AddRange(0x1F600, 0x1F600);
  EXPECT_EQ(set->Page(1), winDWTextUtils::SharedFullPage());
  EXPECT_EQ(set->Page(2), winDWTextUtils::SharedFullPage());
  set->AddRange(0x150, 0x160);  // a full page stays full
  EXPECT_EQ(set->Page(1), winDWTextUtils::SharedFullPage());
  EXPECT_TRUE(set->Contains(0x42));
  EXPECT_FALSE(set->Contains(0x44));
  EXPECT_TRUE(set->Contains(0x2FF));
  EXPECT_FALSE(set->Contains(0x300));
  EXPECT_TRUE(set->Contains(0x1F600));
  EXPECT_FALSE(set->Contains(0x1F601));
  // Lies far beyond the last range added, so the lookup must cope with a page that was never
  // filled.
  EXPECT_FALSE(set->Contains(0x10FFFF));
}

TEST_F(FontSubstituteTest, LatinStaysInTheRequestedFont) {
  auto runs = SplitRuns(u"Hello, world", Arial(12));
  ASSERT_EQ(runs.size(), 1u);
  EXPECT_EQ(runs[0].Start, 1);
  EXPECT_EQ(runs[0].Count, 12);
  EXPECT_EQ(runs[0].Font.Name, u"Arial");
  EXPECT_FLOAT_EQ(runs[0].Font.Size, 12);
  EXPECT_TRUE(runs[0].Covered);
}

// "Hello, 世界": a Latin run and a run in the first fallback face that covers the ideographs
// (the CJK face), sized so that its ascent is just above the requested one.
TEST_F(FontSubstituteTest, IdeographsFallBackToTheCjkFaceAtAMatchingAscent) {
  TFontParams font = Arial(24);
  auto runs = SplitRuns(u"Hello, \u4E16\u754C", font);
  ASSERT_EQ(runs.size(), 2u);
  EXPECT_EQ(runs[0].Start, 1);
  // "Hello, " with its space is 7 units, so the ideographs start at 8.
  EXPECT_EQ(runs[0].Count, 7);
  EXPECT_EQ(runs[0].Font.Name, u"Arial");
  EXPECT_EQ(runs[1].Start, 8);
  EXPECT_EQ(runs[1].Count, 2);
  EXPECT_EQ(runs[1].Font.Name, u"Malgun Gothic");  // first CJK name of the list
  EXPECT_STREQ(win::MapFontFamily(runs[1].Font.Name.c_str()), "WenQuanYi Zen Hei");
  std::int32_t requested = MeasureFontMetrics(font).Ascent;
  std::int32_t fitted = MeasureFontMetrics(runs[1].Font).Ascent;
  TFontParams smaller = runs[1].Font;
  // One pixel is 72 / DPI points, 0.75 at 96 DPI. The two checks below pin the fitted size from
  // both sides: its ascent exceeds the requested one, and a pixel less no longer does.
  smaller.Size -= 72.0f / ScreenDpiY();  // one pixel less
  EXPECT_GT(fitted, requested);
  EXPECT_LE(MeasureFontMetrics(smaller).Ascent, requested);
}

TEST_F(FontSubstituteTest, RefusedRunsGoToTheNextFallbackFace) {
  auto runs = SplitRuns(u"a\u4E16", Arial(12), {u"Malgun Gothic"});
  ASSERT_EQ(runs.size(), 2u);
  EXPECT_EQ(runs[1].Font.Name, u"Microsoft JhengHei UI");
}

TEST_F(FontSubstituteTest, SupplementaryCharactersByTheirCodePoint) {
  auto runs = SplitRuns(u"x\U0001F600y", Arial(12));
  ASSERT_EQ(runs.size(), 3u);
  // The emoji is a surrogate pair: one character, but two units of the text. Splitting by unit
  // would break the pair or give a count of 1.
  EXPECT_EQ(runs[1].Start, 2);
  EXPECT_EQ(runs[1].Count, 2);
  EXPECT_EQ(runs[1].Font.Name, u"Verdana");  // the first face with the emoji
  // A character nothing covers is reported uncovered in the requested font.
  runs = SplitRuns(u"\U000F0000", Arial(12));
  ASSERT_EQ(runs.size(), 1u);
  EXPECT_FALSE(runs[0].Covered);
  EXPECT_EQ(runs[0].Font.Name, u"Arial");
}

// hb-shape's glyphs and 26.6 advances for a face file at an em of ppem pixels.
struct HbGlyph {
  unsigned Gid;
  int Advance;
};
// Asking for a font size of ppem * 64 makes hb-shape print advances in 1/64 pixel. File and text
// are put between single quotes for the shell, so neither may contain one.
std::vector<HbGlyph> HbShape(const std::string& file, int ppem, const std::string& utf8) {
  std::string out = kyvtest::RunCommand("hb-shape --font-size=" + std::to_string(ppem * 64) +
                                        " --font-funcs=ot --no-glyph-names --output-format=json '" +
                                        file + "' '" + utf8 + "'");
  std::vector<HbGlyph> glyphs;
  for (std::size_t p = out.find("{\"g\":"); p != std::string::npos;
       p = out.find("{\"g\":", p + 1)) {
    HbGlyph g{};
    unsigned cluster = 0;
    int dx = 0, dy = 0;
    // Reads the fields in the order hb-shape prints them; cluster and offsets are read only to
    // reach the advance. An entry that doesn't yield all five is left out, which then shows up as
    // a differing glyph count.
    if (std::sscanf(out.c_str() + p, "{\"g\":%u,\"cl\":%u,\"dx\":%d,\"dy\":%d,\"ax\":%d", &g.Gid,
                    &cluster, &dx, &dy, &g.Advance) == 5)
      glyphs.push_back(g);
  }
  return glyphs;
}

std::string Utf8(const std::u16string& text) {
  return kyv::UTF16ToUTF8(text);
}

// Devanagari and Thai asked for in "Arial" are drawn by the fallback name that stands for their
// script, in the face fontconfig finds for the script's language: the glyphs and positions of
// every run of the text element are hb-shape's for the run's characters on that face's file,
// and none is the missing glyph.
TEST_F(FontSubstituteTest, IndicAndThaiFallBackToTheFaceThatCoversTheScript) {
  if (kyvtest::RunCommand("command -v hb-shape").empty() ||
      kyvtest::RunCommand("command -v fc-match").empty())
    KYV_SKIP_MISSING("hb-shape or fc-match missing");
  const struct {
    const char16_t* Text;
    const char* Language;
    const char16_t* Fallback;
  } cases[] = {
      {u"\u0939\u093F\u0928\u094D\u0926\u0940", "hi", u"Nirmala UI"},
      {u"\u0915\u094D\u0937\u0924\u094D\u0930\u093F\u092F", "hi", u"Nirmala UI"},
      {u"\u0E20\u0E32\u0E29\u0E32\u0E44\u0E17\u0E22", "th", u"Leelawadee UI"},
      {u"\u0E2A\u0E27\u0E31\u0E2A\u0E14\u0E35", "th", u"Leelawadee UI"},
  };
  for (const auto& c : cases) {
    const std::u16string text = c.Text;
    SCOPED_TRACE(Utf8(text));
    std::string file =
        kyvtest::RunCommand(std::string("fc-match -f '%{file}' ':lang=") + c.Language + "'");
    ASSERT_FALSE(file.empty());
    auto e = MakeRef<TWinTextElement>(Arial(14), 0);
    e->InsertText(1, text, 1, static_cast<std::int32_t>(text.size()));
    ASSERT_FALSE(e->Runs().empty());
    // Both run on across the runs: glyph numbers count over the whole element, and runX is the
    // pixel position where the current run begins.
    std::int32_t glyph = 0, runX = 0;
    for (const TTextRun& run : e->Runs()) {
      EXPECT_EQ(run.Font.Name, c.Fallback);
      EXPECT_EQ(run.Covered, 1);
      // Points to whole pixels per em: 14 points at 96 DPI are 18.67, so 19. It uses the run's own
      // size, which fallback may have changed from the requested one.
      const int ppem = static_cast<int>(std::lround(ScreenDpiY() * run.Font.Size / 72));
      // Run starts in a text element count from 0, unlike those Split reports.
      auto expected = HbShape(file, ppem, Utf8(text.substr(run.Start, run.Length)));
      // Stops here on a mismatch, since the loop below would otherwise compare glyphs of different
      // runs.
      ASSERT_EQ(run.GlyphCount, static_cast<std::int32_t>(expected.size()));
      int pen = 0;
      for (const HbGlyph& g : expected) {
        TGlyphInfo info;
        e->GetGlyphInfo(glyph++, info);
        EXPECT_NE(info.Glyph, 0);
        EXPECT_EQ(info.Glyph, g.Gid);
        // Rounds the pen from 1/64 pixel to the nearest pixel: 607 gives 9 and 608 gives 10. The
        // exact pen is summed and rounded only for comparison, so rounding errors don't add up
        // along the run.
        EXPECT_EQ(info.X - runX, (pen + 32) >> 6);
        pen += g.Advance;
      }
      runX += run.Advance;
    }
    // Each glyph of the element must have been reached through some run.
    EXPECT_EQ(glyph, e->GetGlyphCount());
  }
}

}  // namespace
