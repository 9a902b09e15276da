// Independent probe of text elements whose lines mix right-to-left and left-to-right text:
// the visual order of the characters, the room every character keeps (spaces beside numbers
// and beside symbols of another face), the carets and the mirrored brackets, checked against
// the bidi algorithm resolved by hand for each line.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <limits>
#include <numeric>
#include <string>
#include <vector>

#include "platform/gdi/WinFont.h"
#include "tests/text/TextTestEnv.h"
#include "text/fonts/winFontUtils.h"
#include "text/layout/winTextElement.h"

using namespace kyv;

namespace {

class MixedDirectionProbe : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { kyvtest::StartTextTests(); }
};

TRef<TWinTextElement> MixedElement(const std::u16string& text) {
  TFontParams f;
  MakeFontParams(f, u"Arial", 14, 0, TFColor{}, TFColor{255, 255, 255}, true);
  auto e = MakeRef<TWinTextElement>(f, tdNone);
  e->InsertText(1, text, 1, static_cast<std::int32_t>(text.size()));
  return e;
}

// The glyph the font of the run holding character i gives to c, read from the platform.
win::WORD GlyphOf(const TWinTextElement& e, std::int32_t i, char16_t c) {
  for (const TTextRun& r : e.Runs())
    if (r.Start <= i && i < r.Start + r.Length) {
      TScreenFont font(r.Font);
      win::WORD g = 0;
      if (!font.DC() || win::GetGlyphIndicesW(font.DC(), &c, 1, &g, 0) == win::GDI_ERROR) return 0;
      return g;
    }
  return 0;
}

struct Line {
  const char* Name;
  std::u16string Text;
  // Logical indexes from left to right, and the embedding level of each character, both
  // resolved by hand (paragraph level 0: the platform's placement starts left to right).
  std::vector<int> Visual;
  std::vector<int> Levels;
  // Characters drawn with the glyph of their mirror image, and the mirror character.
  std::vector<std::pair<int, char16_t>> Mirrored;
  // Brackets that keep their own glyph.
  std::vector<std::pair<int, char16_t>> Unmirrored;
};

// "Hello שלום 123 עולם world": the number is European (level 2 inside the right-to-left
// stretch), the spaces beside it lie between right-to-left text and the number, so they take
// level 1 (N1 counts the number as right-to-left); the spaces next to Latin take level 0.
// "שלום ★ עולם": the star and both spaces sit between Hebrew, so the whole line is level 1.
// "مرحبا بالعالم (نص) end": the brackets hold Arabic and follow Arabic, so N0 makes the pair
// right to left; both are drawn mirrored. The space before "end" lies between R and L: level 0.
// "Hello (שלום) world": the brackets hold Hebrew but follow Latin, so they take the paragraph's
// direction and keep their glyphs.
std::vector<Line> Lines() {
  std::vector<Line> lines;
  {
    Line l{
        "latin hebrew number",
        u"Hello \u05e9\u05dc\u05d5\u05dd 123 \u05e2\u05d5\u05dc\u05dd world",
        {0, 1, 2, 3, 4, 5, 18, 17, 16, 15, 14, 11, 12, 13, 10, 9, 8, 7, 6, 19, 20, 21, 22, 23, 24},
        {},
        {},
        {}};
    l.Levels.assign(25, 0);
    for (int i = 6; i <= 18; ++i) l.Levels[i] = 1;
    for (int i = 11; i <= 13; ++i) l.Levels[i] = 2;
    lines.push_back(l);
  }
  {
    Line l{"hebrew star",
           u"\u05e9\u05dc\u05d5\u05dd \u2605 \u05e2\u05d5\u05dc\u05dd",
           {10, 9, 8, 7, 6, 5, 4, 3, 2, 1, 0},
           std::vector<int>(11, 1),
           {},
           {}};
    lines.push_back(l);
  }
  {
    Line l{"arabic brackets",
           u"\u0645\u0631\u062d\u0628\u0627 \u0628\u0627\u0644\u0639\u0627\u0644\u0645 "
           u"(\u0646\u0635) end",
           {},
           {},
           {{14, u')'}, {17, u'('}},
           {}};
    for (int i = 17; i >= 0; --i) l.Visual.push_back(i);
    for (int i = 18; i <= 21; ++i) l.Visual.push_back(i);
    l.Levels.assign(22, 0);
    for (int i = 0; i <= 17; ++i) l.Levels[i] = 1;
    lines.push_back(l);
  }
  {
    Line l{"latin brackets around hebrew",
           u"Hello (\u05e9\u05dc\u05d5\u05dd) world",
           {0, 1, 2, 3, 4, 5, 6, 10, 9, 8, 7, 11, 12, 13, 14, 15, 16, 17},
           {},
           {},
           {{6, u'('}, {11, u')'}}};
    l.Levels.assign(18, 0);
    for (int i = 7; i <= 10; ++i) l.Levels[i] = 1;
    lines.push_back(l);
  }
  return lines;
}

TEST_F(MixedDirectionProbe, VisualOrderRoomCaretsAndMirrors) {
  for (const Line& line : Lines()) {
    SCOPED_TRACE(line.Name);
    const int n = static_cast<int>(line.Text.size());
    ASSERT_EQ(line.Visual.size(), std::size_t(n));
    ASSERT_EQ(line.Levels.size(), std::size_t(n));
    auto e = MixedElement(line.Text);
    ASSERT_EQ(e->CharCount(), n);
    ASSERT_EQ(e->CharBoxes().size(), std::size_t(n + 1));
    std::vector<int> left(n), right(n);
    for (int i = 0; i < n; ++i) {
      auto [a, b] = e->CharBoxes()[i];
      left[i] = std::min(a, b);
      right[i] = std::max(a, b);
      // Every character keeps room of its own: no space swallowed next to a number or symbol.
      EXPECT_GT(right[i], left[i]) << "character " << i;
    }
    std::vector<int> visual(n);
    std::iota(visual.begin(), visual.end(), 0);
    std::stable_sort(visual.begin(), visual.end(), [&](int a, int b) { return left[a] < left[b]; });
    EXPECT_EQ(visual, line.Visual);
    // The boxes abut from 0 to the advance, in visual order.
    EXPECT_EQ(left[line.Visual.front()], 0);
    for (int k = 1; k < n; ++k)
      EXPECT_EQ(left[line.Visual[k]], right[line.Visual[k - 1]]) << "after " << line.Visual[k - 1];
    EXPECT_EQ(right[line.Visual.back()], e->GetTextWidth());
    // The caret of a character is at the edge it starts from: the right edge at an odd level.
    for (int i = 0; i < n; ++i)
      EXPECT_EQ(e->Carets()[i], line.Levels[i] % 2 ? right[i] : left[i]) << "caret " << i;
    // Brackets: a right-to-left bracket shows its mirror image's glyph.
    for (auto [i, mirror] : line.Mirrored) {
      TGlyphInfo info;
      e->GetGlyphInfo(e->CharToGlyph()[i], info);
      const win::WORD want = GlyphOf(*e, i, mirror);
      ASSERT_NE(want, 0);
      EXPECT_NE(want, GlyphOf(*e, i, line.Text[i]));
      EXPECT_EQ(info.Glyph, want) << "bracket " << i;
    }
    for (auto [i, own] : line.Unmirrored) {
      TGlyphInfo info;
      e->GetGlyphInfo(e->CharToGlyph()[i], info);
      EXPECT_EQ(info.Glyph, GlyphOf(*e, i, own)) << "bracket " << i;
    }
  }
}

// Range widths of a mixed line: the whole line (also the sum of the character boxes), and
// ranges that reach past the end or start after it, however many characters they ask for.
TEST_F(MixedDirectionProbe, RangeWidthsOfMixedLines) {
  constexpr std::int32_t kMax = std::numeric_limits<std::int32_t>::max();
  for (const Line& line : Lines()) {
    SCOPED_TRACE(line.Name);
    auto e = MixedElement(line.Text);
    const std::int32_t n = e->CharCount(), whole = e->GetTextWidth();
    EXPECT_EQ(e->GetRangeWidth(1, n), whole);
    EXPECT_EQ(e->GetRangeWidth(1, kMax), whole);
    std::int32_t boxes = 0;
    for (std::int32_t i = 0; i < n; ++i)
      boxes += std::abs(e->CharBoxes()[i].second - e->CharBoxes()[i].first);
    EXPECT_EQ(boxes, whole);
    for (std::int32_t start : {n + 1, n + 2, kMax}) {
      EXPECT_EQ(e->GetRangeWidth(start, 1), 0) << start;
      EXPECT_EQ(e->GetRangeWidth(start, kMax), 0) << start;
    }
    EXPECT_GT(e->GetRangeWidth(n, kMax), 0);
  }
}

}  // namespace
