// Visual order of mixed-direction lines laid out through text elements: each run of a line must
// keep the place, direction and mirroring it has in the resolution of the whole line, with one
// face and when fallback faces cut the line into runs of several fonts.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tests/text/TextTestEnv.h"
#include "text/fonts/winFontUtils.h"
#include "text/layout/winTextElement.h"

using namespace kyv;

namespace {

class TextElementBidiTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { kyvtest::StartTextTests(); }
};

TFontParams BidiFont(const char16_t* name) {
  TFontParams f;
  MakeFontParams(f, name, 12, 0, TFColor{}, TFColor{255, 255, 255}, true);
  return f;
}

TRef<TWinTextElement> BidiElement(const std::u16string& text, const TFontParams& font) {
  auto e = MakeRef<TWinTextElement>(font, tdNone);
  e->InsertText(1, text, 1, static_cast<std::int32_t>(text.size()));
  return e;
}

// Characters (UTF-16 indexes) from left to right as the element draws them: glyphs are numbered
// from left to right over the whole line; characters that share a glyph cluster follow their
// run's direction.
std::vector<std::int32_t> VisualOrder(const TWinTextElement& e) {
  auto count = static_cast<std::int32_t>(e.Text().size());
  std::vector<bool> rtl(static_cast<std::size_t>(count), false);
  for (const TTextRun& r : e.Runs())
    for (std::int32_t i = r.Start; i < r.Start + r.Length; ++i) rtl[i] = r.RightToLeft != 0;
  std::vector<std::int32_t> order(static_cast<std::size_t>(count));
  for (std::int32_t i = 0; i < count; ++i) order[i] = i;
  const auto& glyphOf = e.CharToGlyph();
  std::stable_sort(order.begin(), order.end(), [&](std::int32_t a, std::int32_t b) {
    if (glyphOf[a] != glyphOf[b]) return glyphOf[a] < glyphOf[b];
    return rtl[a] ? a > b : a < b;
  });
  return order;
}

std::u16string Utf16(const std::vector<std::uint32_t>& cps) {
  std::u16string s;
  for (std::uint32_t c : cps) {
    if (c >= 0x10000) {
      s += static_cast<char16_t>(0xD800 + ((c - 0x10000) >> 10));
      s += static_cast<char16_t>(0xDC00 + ((c - 0x10000) & 0x3FF));
    } else {
      s += static_cast<char16_t>(c);
    }
  }
  return s;
}

win::WORD NominalGlyph(const TFontParams& font, char16_t c) {
  TScreenFont screen(font);
  win::WORD g = 0;
  win::GetGlyphIndicesW(screen.DC(), &c, 1, &g, 0);
  return g;
}

// Hand-resolved lines: an embedded number with its spaces, a symbol another face draws between
// spaces of a right-to-left phrase, and brackets inside an Arabic phrase (at its right-to-left
// level, so drawn mirrored). "Verdana" covers every character; "Arial" leaves the Arabic and the
// star to fallback faces.
TEST_F(TextElementBidiTest, MixedLinesKeepSpacesAndMirrorBrackets) {
  struct Case {
    const char16_t* Text;
    std::vector<std::int32_t> Visual;
    std::vector<std::int32_t> Mirrored;  // characters drawn with their mirror's glyph
  };
  const Case cases[] = {
      {u"Hello \u05E9\u05DC\u05D5\u05DD 123 \u05E2\u05D5\u05DC\u05DD world",
       {0, 1, 2, 3, 4, 5, 18, 17, 16, 15, 14, 11, 12, 13, 10, 9, 8, 7, 6, 19, 20, 21, 22, 23, 24},
       {}},
      {u"\u05E9\u05DC\u05D5\u05DD \u2605 \u05E2\u05D5\u05DC\u05DD",
       {10, 9, 8, 7, 6, 5, 4, 3, 2, 1, 0},
       {}},
      {u"\u0645\u0631\u062D\u0628\u0627 \u0628\u0627\u0644\u0639\u0627\u0644\u0645 "
       u"(\u0646\u0635) end",
       {17, 16, 15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1, 0, 18, 19, 20, 21},
       {14, 17}},
  };
  for (const char16_t* face : {u"Verdana", u"Arial"}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(face[0] == u'V' ? "one face" : "fallback faces");
      auto e = BidiElement(c.Text, BidiFont(face));
      EXPECT_EQ(VisualOrder(*e), c.Visual);
      // Glyphs are handed out from left to right, each after the one before it.
      for (std::int32_t g = 1; g < e->GetGlyphCount(); ++g) {
        TGlyphInfo before, info;
        e->GetGlyphInfo(g - 1, before);
        e->GetGlyphInfo(g, info);
        EXPECT_GE(info.X, before.X + before.Advance - 1) << "glyph " << g;
      }
      for (std::int32_t i : c.Mirrored) {
        const TTextRun* run = nullptr;
        for (const TTextRun& r : e->Runs())
          if (i >= r.Start && i < r.Start + r.Length) run = &r;
        ASSERT_NE(run, nullptr);
        char16_t mirror = c.Text[i] == u'(' ? u')' : u'(';
        TGlyphInfo info;
        e->GetGlyphInfo(e->CharToGlyph()[i], info);
        EXPECT_EQ(info.Glyph, NominalGlyph(run->Font, mirror)) << "character " << i;
      }
    }
  }
}

struct TConformanceLine {
  std::vector<std::uint32_t> CodePoints;
  std::vector<bool> Removed;  // level "x": no place in the visual order
  std::vector<std::int32_t> Visual;
};

// Lines of a left-to-right paragraph (direction 0, or automatic resolving to level 0): a text
// element's paragraph is always left to right.
bool ParseLine(const std::string& line, TConformanceLine& out) {
  if (line.empty() || line[0] == '#') return false;
  std::vector<std::string> fields;
  std::stringstream ss(line);
  for (std::string f; std::getline(ss, f, ';');) fields.push_back(f);
  if (fields.size() != 5 || fields[2].find('0') == std::string::npos) return false;
  if (fields[1] != "0" && fields[1] != "2") return false;
  out = TConformanceLine();
  std::stringstream cps(fields[0]), levels(fields[3]), visual(fields[4]);
  for (std::string t; cps >> t;) out.CodePoints.push_back(std::stoul(t, nullptr, 16));
  for (std::string t; levels >> t;) out.Removed.push_back(t == "x");
  for (std::int32_t t; visual >> t;) out.Visual.push_back(t);
  return out.CodePoints.size() == out.Removed.size() && !out.CodePoints.empty();
}

// The visual order of the Unicode Bidi Character Test, every line a text element can express.
// A sample runs by default; KYV_BIDI_ALL=1 runs the whole file.
TEST_F(TextElementBidiTest, VisualOrderMatchesBidiCharacterTest) {
  std::ifstream file("/usr/share/unicode/BidiCharacterTest.txt");
  if (!file) GTEST_SKIP() << "BidiCharacterTest.txt of the unicode-data package is not installed";
  const char* all = std::getenv("KYV_BIDI_ALL");
  const int step = all && std::string(all) == "1" ? 1 : 97;
  for (const char16_t* face : {u"Verdana", u"Arial"}) {
    file.clear();
    file.seekg(0);
    int lines = 0, expressible = 0, checked = 0, passed = 0, multiFont = 0;
    int failures = 0;
    std::string shown;
    for (std::string line; std::getline(file, line);) {
      TConformanceLine t;
      if (line.empty() || line[0] == '#') continue;
      ++lines;
      if (!ParseLine(line, t)) continue;
      if (expressible++ % step != 0) continue;
      ++checked;
      auto e = BidiElement(Utf16(t.CodePoints), BidiFont(face));
      const auto& runs = e->Runs();
      if (std::any_of(runs.begin(), runs.end(),
                      [&](const TTextRun& r) { return r.Font.Name != runs[0].Font.Name; }))
        ++multiFont;
      std::vector<std::int32_t> got;
      for (std::int32_t i : VisualOrder(*e))
        if (!t.Removed[static_cast<std::size_t>(i)]) got.push_back(i);
      if (got == t.Visual) {
        ++passed;
      } else if (failures++ < 3) {
        shown += "\n" + line + " drawn as";
        for (std::int32_t i : got) shown += " " + std::to_string(i);
      }
    }
    std::printf(
        "%s: %d lines, %d of a left-to-right paragraph, %d checked (%d in several faces), "
        "%d passed\n",
        face[0] == u'V' ? "one face (Verdana)" : "fallback faces (Arial)", lines, expressible,
        checked, multiFont, passed);
    EXPECT_EQ(passed, checked) << "failing lines:" << shown;
  }
}

}  // namespace
