/*
 * Checks a GDI text layer against independent answers: numbers from the font files' tables, the
 * output of hb-shape and fribidi, or the layer's own result for a shorter or isolated text.
 * FontTest gives each test a fresh device context and one current font, which Use replaces; the
 * measuring, placement and outline calls then work on the font selected there. HbShape,
 * ReadFaceTables, Scaled and FromUtf8 build the expected side. The drawing tests add a memory
 * context over a TopDown32 bitmap and select the same font into it.
 */
#include "platform/gdi/WinFont.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "tests/support/TestSupport.h"

using namespace win;

namespace {

// A top-down 32-bit DIB header of the given size.
BITMAPINFO TopDown32(LONG width, LONG height) {
  BITMAPINFO info{};
  info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
  info.bmiHeader.biWidth = width;
  // A negative height means rows run from top to bottom, so the first pixel in memory is the upper
  // left one.
  info.bmiHeader.biHeight = -height;
  info.bmiHeader.biPlanes = 1;
  info.bmiHeader.biBitCount = 32;
  return info;
}

class FontTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { kyvtest::PinTestFonts(); }
  void SetUp() override { FDC = CreateDCW(u"DISPLAY", nullptr, nullptr, nullptr); }
  void TearDown() override {
    if (FFont) DeleteObject(FFont);
    DeleteDC(FDC);
  }
  // Creates a font and makes it the one the next calls measure. The face name may have at most 31
  // UTF-16 units, since lfFaceName holds 32 and the terminator is copied too. A weight of 0 leaves
  // the weight to the font mapper.
  void Use(const char16_t* face, LONG height, LONG weight = 0, BYTE italic = 0) {
    LOGFONTW lf;
    lf.lfHeight = height;
    lf.lfWeight = weight;
    lf.lfItalic = italic;
    std::u16string name = face;
    std::memcpy(lf.lfFaceName, name.c_str(), (name.size() + 1) * 2);
    if (FFont) {
      SelectObject(FDC, CreateFontIndirectW(&lf));
      DeleteObject(FFont);
      FFont = nullptr;
    }
    FFont = CreateFontIndirectW(&lf);
    // A failed ASSERT leaves only this helper; the calling test goes on with its next line.
    ASSERT_NE(FFont, nullptr);
    SelectObject(FDC, FFont);
  }
  // Asks for the size first, because the names are stored behind the fixed structure.
  // otmpFamilyName is a byte offset from the start of that block. On failure the result is empty,
  // which matches no expected family.
  std::string FamilyOfSelected() {
    UINT size = GetOutlineTextMetricsA(FDC, 0, nullptr);
    std::vector<char> buf(size);
    auto* m = reinterpret_cast<OUTLINETEXTMETRICA*>(buf.data());
    if (size == 0 || GetOutlineTextMetricsA(FDC, size, m) != size) return {};
    return std::string(buf.data() + m->otmpFamilyName);
  }
  HDC FDC = nullptr;
  // The font last made by Use, or null before its first call; TearDown relies on that to know
  // whether there is one to delete.
  HFONT FFont = nullptr;
};

// Sizes: a negative height is the em, a positive one ascent + descent. Expected values from
// the faces' OS/2 tables (Liberation Sans: 2048 units, win ascent 1854, descent 434).
TEST_F(FontTest, LogFontSizingAndMetrics) {
  struct Case {
    const char16_t* Face;
    LONG Height;
    LONG Ascent, Descent;
  } cases[] = {
      {u"Arial", -12, 11, 3},  // 10.86, 2.54
      {u"Arial", 14, 11, 3},   // em 12.53: 11.34, 2.66
      {u"Arial", -2048, 1854, 434},
      {u"Arial", -100, 91, 21},  // 90.53, 21.19
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Height);
    Use(c.Face, c.Height);
    TEXTMETRICW tm;
    ASSERT_TRUE(GetTextMetricsW(FDC, &tm));
    EXPECT_EQ(tm.tmAscent, c.Ascent);
    EXPECT_EQ(tm.tmDescent, c.Descent);
    // The height is the sum of the two rounded parts, not a rounded sum: at -12 it is 11 + 3 = 14,
    // although the unrounded total is only 13.41.
    EXPECT_EQ(tm.tmHeight, c.Ascent + c.Descent);
    EXPECT_EQ(tm.tmPitchAndFamily & (TMPF_TRUETYPE | TMPF_VECTOR), TMPF_TRUETYPE | TMPF_VECTOR);
    // The bit means the opposite of its name: it is set for fonts of variable pitch and clear for
    // fixed pitch.
    EXPECT_EQ(tm.tmPitchAndFamily & TMPF_FIXED_PITCH, TMPF_FIXED_PITCH);  // variable pitch
  }
}

TEST_F(FontTest, FamiliesMapThroughTheTable) {
  // The family reported is that of the face really used, not the name asked for. The lower-case,
  // bold italic row shows that case does not matter and that a style stays within its family.
  struct Case {
    const char16_t* Face;
    LONG Weight;
    BYTE Italic;
    const char* Family;
  } cases[] = {
      {u"Arial", 0, 0, "Liberation Sans"},
      {u"arial", 700, 1, "Liberation Sans"},
      {u"Times New Roman", 0, 0, "Liberation Serif"},
      {u"Courier New", 0, 0, "Liberation Mono"},
      {u"Segoe UI Symbol", 0, 0, "DejaVu Sans"},
      {u"Microsoft YaHei UI", 0, 0, "WenQuanYi Zen Hei"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Family);
    Use(c.Face, -20, c.Weight, c.Italic);
    EXPECT_EQ(FamilyOfSelected(), c.Family);
  }
  Use(u"Courier New", -20);
  TEXTMETRICW tm;
  ASSERT_TRUE(GetTextMetricsW(FDC, &tm));
  EXPECT_EQ(tm.tmPitchAndFamily & TMPF_FIXED_PITCH, 0);  // fixed pitch
}

TEST_F(FontTest, UnknownNamesAndExtremeSizesStillGiveAFont) {
  // 0 asks for the default height, and 1 and -1 for the smallest fonts. The two extreme sizes must
  // be cut down to something usable instead of failing, here at most 40000 pixels high.
  for (LONG h : {0, 1, -1, 1000000, -1000000}) {
    SCOPED_TRACE(h);
    Use(u"No Such Family Anywhere", h);
    TEXTMETRICW tm;
    ASSERT_TRUE(GetTextMetricsW(FDC, &tm));
    EXPECT_GT(tm.tmHeight, 0);
    EXPECT_LE(tm.tmHeight, 40000);
    SIZE size;
    EXPECT_TRUE(GetTextExtentPoint32W(FDC, u"Wg", 2, &size));
  }
}

TEST_F(FontTest, OutlineMetricsAreTheFaceTablesScaled) {
  Use(u"Arial", -2048);  // one pixel per design unit
  UINT size = GetOutlineTextMetricsA(FDC, 0, nullptr);
  // Larger than the structure alone, because the family, face and style names follow it in the
  // same block.
  ASSERT_GT(size, sizeof(OUTLINETEXTMETRICA));
  std::vector<char> buf(size);
  auto* m = reinterpret_cast<OUTLINETEXTMETRICA*>(buf.data());
  ASSERT_EQ(GetOutlineTextMetricsA(FDC, size, m), size);
  EXPECT_EQ(m->otmsUnderscorePosition, -67);
  EXPECT_EQ(m->otmsUnderscoreSize, 150);
  EXPECT_EQ(m->otmsStrikeoutPosition, 530);
  EXPECT_EQ(m->otmsStrikeoutSize, 102u);
  EXPECT_EQ(m->otmEMSquare, 2048u);
}

// One glyph as hb-shape reports it. Advance is in 64ths of a pixel, because the font size handed
// to the tool is in that unit.
struct HbGlyph {
  unsigned Gid;
  unsigned Cluster;
  int Advance;
};

// hb-shape's answer for a face file at an em of 64 × ppem units (26.6 pixels).
std::vector<HbGlyph> HbShape(const std::string& file, int ppem, const std::string& utf8,
                             const char* direction) {
  // File name and text stand between single quotes for the shell, so neither may contain one.
  // Glyph names are switched off to get numeric ids, which the scan below reads as numbers. For 24
  // pixels the font size passed is 1536.
  std::string cmd =
      "hb-shape --font-size=" + std::to_string(ppem * 64) +
      " --font-funcs=ot --no-glyph-names --output-format=json --direction=" + direction + " '" +
      file + "' '" + utf8 + "'";
  std::string out = kyvtest::RunCommand(cmd);
  std::vector<HbGlyph> glyphs;
  // Finds each glyph object by its opening text. The offsets dx and dy are read only to reach the
  // advance behind them. Output in any other form yields an empty list, which the caller treats as
  // a failure.
  for (std::size_t p = out.find("{\"g\":"); p != std::string::npos;
       p = out.find("{\"g\":", p + 1)) {
    HbGlyph g{};
    int dx = 0, dy = 0;
    if (std::sscanf(out.c_str() + p, "{\"g\":%u,\"cl\":%u,\"dx\":%d,\"dy\":%d,\"ax\":%d", &g.Gid,
                    &g.Cluster, &dx, &dy, &g.Advance) == 5)
      glyphs.push_back(g);
  }
  return glyphs;
}

// Glyphs and advances of character placement against hb-shape on the same face file and size.
TEST_F(FontTest, PlacementMatchesHbShape) {
  if (kyvtest::RunCommand("command -v hb-shape").empty()) KYV_SKIP_MISSING("hb-shape missing");
  // Text and Utf8 must spell the same characters. hb-shape lists right-to-left glyphs in visual
  // order, which is also what GCP_REORDER asks for, so the two lists can be compared index by
  // index.
  struct Case {
    const char16_t* Face;
    const char* File;
    const char16_t* Text;
    const char* Utf8;
    const char* Direction;
  } cases[] = {
      {u"Arial", "LiberationSans-Regular.ttf", u"AVAfi office Tea", "AVAfi office Tea", "ltr"},
      {u"Times New Roman", "LiberationSerif-Regular.ttf", u"Waffle, LTAV", "Waffle, LTAV", "ltr"},
      {u"Verdana", "DejaVuSans.ttf", u"\u05E9\u05DC\u05D5\u05DD", "\u05E9\u05DC\u05D5\u05DD",
       "rtl"},
      {u"Verdana", "DejaVuSans.ttf", u"\u0633\u0644\u0627\u0645", "\u0633\u0644\u0627\u0645",
       "rtl"},
      {u"Verdana", "DejaVuSans.ttf", u"e\u0301a\u0308", "e\u0301a\u0308", "ltr"},
      {u"Verdana", "DejaVuSans.ttf", u"x\U0001D400y", "x\U0001D400y", "ltr"},
  };
  const int ppem = 24;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Utf8);
    Use(c.Face, -ppem);
    auto expected = HbShape(kyvtest::TestFontFile(c.File), ppem, c.Utf8, c.Direction);
    ASSERT_FALSE(expected.empty());
    int count = static_cast<int>(std::u16string(c.Text).size());
    // Twice the character count, since shaping can turn one character into several glyphs. nGlyphs
    // goes in as this capacity and comes back as the number used.
    std::vector<char16_t> glyphs(count * 2);
    std::vector<int> dx(count * 2);
    GCP_RESULTSW r;
    r.lpGlyphs = glyphs.data();
    r.lpDx = dx.data();
    r.nGlyphs = static_cast<UINT>(glyphs.size());
    ASSERT_NE(GetCharacterPlacementW(
                  FDC, c.Text, count, 0, &r,
                  GCP_CLASSIN | GCP_DIACRITIC | GCP_LIGATE | GCP_GLYPHSHAPE | GCP_REORDER),
              0u);
    ASSERT_EQ(r.nGlyphs, expected.size());
    // Advances are whole pixels of the 26.6 pen positions: each pen position is hb-shape's,
    // rounded.
    int hbPen = 0, pen = 0;
    for (std::size_t g = 0; g < expected.size(); ++g) {
      EXPECT_EQ(glyphs[g], expected[g].Gid) << g;
      // Comparing running sums catches rounding each advance by itself. Two advances of 90 (1.41
      // pixels) put the pen at 90 and 180, which round to 1 and 3, so the widths are 1 and 2;
      // rounded singly they would be 1 and 1.
      hbPen += expected[g].Advance;
      pen += dx[g];
      EXPECT_EQ(pen, (hbPen + 32) >> 6) << g;
    }
  }
}

// Converts well-formed UTF-8 to UTF-16. The input is not validated: the first byte alone decides
// how many bytes are taken.
std::u16string FromUtf8(const std::string& s) {
  std::u16string out;
  for (std::size_t i = 0; i < s.size();) {
    unsigned char c = s[i];
    std::uint32_t cp;
    int n;
    if (c < 0x80)
      cp = c, n = 1;
    else if (c < 0xE0)
      cp = c & 0x1F, n = 2;
    else if (c < 0xF0)
      cp = c & 0x0F, n = 3;
    else
      cp = c & 0x07, n = 4;
    // Each further byte adds six bits. D7 90 starts as 0x17 and becomes 0x17 << 6 | 0x10 = 0x5D0,
    // the letter ALEF.
    for (int k = 1; k < n; ++k) cp = (cp << 6) | (s[i + k] & 0x3F);
    i += n;
    if (cp >= 0x10000) {
      // Splits a character beyond 16 bits into a surrogate pair. For U+1F600 the rest is 0xF600:
      // its upper bits 0x3D give D83D and its lower ten bits 0x200 give DE00.
      out += static_cast<char16_t>(0xD800 + ((cp - 0x10000) >> 10));
      out += static_cast<char16_t>(0xDC00 + ((cp - 0x10000) & 0x3FF));
    } else {
      out += static_cast<char16_t>(cp);
    }
  }
  return out;
}

// The visual order of mixed texts against the fribidi command (left-to-right paragraphs).
TEST_F(FontTest, VisualOrderMatchesFribidi) {
  if (kyvtest::RunCommand("command -v fribidi").empty()) KYV_SKIP_MISSING("fribidi missing");
  const char* texts[] = {
      "abc \u05D0\u05D1\u05D2 def",
      "\u05E9\u05DC\u05D5\u05DD 123 world",
      "one \u05D2\u05D3 12 \u05D4 two \u05D0\u05D1 three",
      "\u05D0 (b) \u05D1",
      "x \u202B\u05D0\u05D1 yz\u202C w",
  };
  Use(u"Verdana", -16);
  for (const char* t : texts) {
    SCOPED_TRACE(t);
    // The options make the tool's answer comparable: no padding, a left-to-right paragraph, and
    // brackets left unmirrored. --clean removes the direction marks, so they have to be taken out
    // of our string as well.
    std::string visual = kyvtest::RunCommand(std::string("printf '%s' '") + t +
                                             "' | fribidi --nopad --ltr --nomirror --clean");
    while (!visual.empty() && (visual.back() == '\n')) visual.pop_back();
    std::u16string text = FromUtf8(t);
    std::vector<char16_t> out(text.size());
    GCP_RESULTSW r;
    r.lpOutString = out.data();
    ASSERT_NE(GetCharacterPlacementW(FDC, text.c_str(), static_cast<int>(text.size()), 0, &r,
                                     GCP_REORDER),
              0u);
    std::u16string ours(out.begin(), out.end());
    // U+202A to U+202E are the embedding and override controls; the last text contains two of
    // them, which take part in the ordering but are absent from the tool's output.
    std::u16string clean;
    for (char16_t c : ours)
      if (!(c >= 0x202A && c <= 0x202E)) clean += c;
    EXPECT_EQ(clean, FromUtf8(visual));
  }
}

// Carets and classes of a right-to-left word: each caret at its cluster's right edge.
TEST_F(FontTest, RightToLeftCaretsAndClasses) {
  Use(u"Verdana", -16);
  const char16_t text[] = u"ab\u05D0\u05D1";
  int carets[4];
  char classes[4];
  // order[i] is the visual position of character i. ALEF is character 2 but stands at the far
  // right, so its entry is 3, while BET gets 2.
  UINT order[4];
  int dx[8];
  char16_t glyphs[8];
  GCP_RESULTSW r;
  r.lpCaretPos = carets;
  r.lpClass = classes;
  r.lpOrder = order;
  r.lpDx = dx;
  r.lpGlyphs = glyphs;
  // Capacity for twice the four characters; the call replaces it with the number of glyphs it
  // wrote.
  r.nGlyphs = 8;
  ASSERT_NE(GetCharacterPlacementW(FDC, text, 4, 0, &r, GCP_REORDER | GCP_GLYPHSHAPE), 0u);
  ASSERT_EQ(r.nGlyphs, 4u);
  EXPECT_EQ(classes[0], GCPCLASS_LATIN);
  EXPECT_EQ(classes[2], GCPCLASS_HEBREW);
  // Visual: a b BET ALEF.
  EXPECT_EQ(order[0], 0u);
  EXPECT_EQ(order[1], 1u);
  EXPECT_EQ(order[2], 3u);
  EXPECT_EQ(order[3], 2u);
  EXPECT_EQ(carets[0], 0);
  EXPECT_EQ(carets[1], dx[0]);
  EXPECT_EQ(carets[2], dx[0] + dx[1] + dx[2] + dx[3]);  // right edge of ALEF
  // Widths are in visual order, so dx[2] belongs to BET and dx[3] to ALEF. This is BET's right
  // edge, and leaves out the ALEF drawn after it.
  EXPECT_EQ(carets[3], dx[0] + dx[1] + dx[2]);
}

// A letter with a long row of marks (shaped in pieces) is still one cluster: every character of
// it is placed, ordered and caret-positioned like the letter, and the whole width goes to the
// letter. The neighbours on both sides keep their own clusters.
TEST_F(FontTest, ALongRowOfMarksStaysOneCluster) {
  Use(u"Verdana", -16);
  // One left-to-right and one right-to-left row, so that the cluster is checked in both
  // directions.
  const struct {
    char16_t Before, Base, Mark, After;
  } cases[] = {{u'x', u'a', u'\u0301', u'b'}, {u'\u05D2', u'\u05D0', u'\u05B8', u'\u05D1'}};
  const int marks = 100;
  for (const auto& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.Base));
    const std::u16string text =
        std::u16string(1, c.Before) + c.Base + std::u16string(marks, c.Mark) + c.After;
    const int n = static_cast<int>(text.size());
    std::vector<int> carets(n), dx(n);
    std::vector<char16_t> glyphs(n);
    std::vector<UINT> orderOut(n);
    GCP_RESULTSW r;
    r.lpCaretPos = carets.data();
    r.lpDx = dx.data();
    r.lpOrder = orderOut.data();
    ASSERT_NE(GetCharacterPlacementW(FDC, text.data(), n, 0, &r, GCP_REORDER), 0u);
    // The text has 103 characters: Before at 0, Base at 1, the marks at 2 to 101 and After at 102.
    // The loop visits just the marks.
    for (int u = 2; u <= marks + 1; ++u) {
      EXPECT_EQ(carets[u], carets[1]) << u;
      EXPECT_EQ(orderOut[u], orderOut[1]) << u;
      EXPECT_EQ(dx[u], 0) << u;
    }
    EXPECT_NE(carets[0], carets[1]);
    EXPECT_NE(carets[n - 1], carets[1]);
    SIZE letters{};
    // The same three letters without marks. Marks must add no width, so the totals may differ only
    // by rounding.
    const std::u16string plain = std::u16string(1, c.Before) + c.Base + c.After;
    ASSERT_TRUE(GetTextExtentPoint32W(FDC, plain.data(), 3, &letters));
    int sum = 0;
    for (int w : dx) sum += w;
    EXPECT_NEAR(sum, letters.cx, 2);
    // Every mark is drawn (the letter and the first accent may become one composed glyph).
    r = GCP_RESULTSW();
    // The fresh structure no longer points at the caret, width and order arrays, so this second
    // call writes glyphs alone.
    r.lpGlyphs = glyphs.data();
    r.nGlyphs = static_cast<UINT>(n);
    ASSERT_NE(GetCharacterPlacementW(FDC, text.data(), n, 0, &r, GCP_REORDER | GCP_GLYPHSHAPE), 0u);
    EXPECT_GE(r.nGlyphs, static_cast<UINT>(n - 1));
  }
}

// The layout's working memory is kept from call to call (and given back after a very long
// line): a line placed after longer ones is placed as it is alone.
TEST_F(FontTest, PlacementDoesNotDependOnEarlierLines) {
  Use(u"Verdana", -16);
  const std::u16string line = u"ab (12) \u05D0\u05D1\u05B8 e\u0301 3.5%";
  const int n = static_cast<int>(line.size());
  // Everything one placement call returns. The defaulted comparison covers all the fields, so a
  // difference in a single entry is enough to fail.
  struct Placed {
    std::vector<UINT> Order;
    std::vector<int> Dx, Carets;
    std::vector<char> Classes;
    std::vector<char16_t> Glyphs, Out;
    UINT GlyphCount = 0;
    DWORD Size = 0;
    bool operator==(const Placed&) const = default;
  };
  auto place = [&] {
    // Each run starts with zeroed arrays, so entries that the call leaves untouched compare equal
    // and cannot cause a false difference.
    Placed p;
    p.Order.assign(n, 0);
    p.Dx.assign(2 * n, 0);
    p.Carets.assign(n, 0);
    p.Classes.assign(n, 0);
    p.Glyphs.assign(2 * n, 0);
    p.Out.assign(n, 0);
    GCP_RESULTSW r;
    r.lpOrder = p.Order.data();
    r.lpDx = p.Dx.data();
    r.lpCaretPos = p.Carets.data();
    r.lpClass = p.Classes.data();
    r.lpGlyphs = p.Glyphs.data();
    r.lpOutString = p.Out.data();
    r.nGlyphs = static_cast<UINT>(p.Glyphs.size());
    p.Size = GetCharacterPlacementW(FDC, line.data(), n, 0, &r,
                                    GCP_CLASSIN | GCP_LIGATE | GCP_GLYPHSHAPE | GCP_REORDER);
    p.GlyphCount = r.nGlyphs;
    return p;
  };
  const Placed alone = place();
  ASSERT_NE(alone.Size, 0u);
  // Longer than the working memory that is kept, then merely longer.
  for (std::size_t length : {std::size_t{1} << 17 | 1, std::size_t{5000}}) {
    std::u16string longer;
    while (longer.size() < length) longer += u"\u05D2\u05D3 4567 x\u0308yz ";
    // Cuts the filler to the exact length, first 131073 characters (the shift binds before the or)
    // and then 5000. The filler has no surrogate pairs, so the cut cannot split one.
    longer.resize(length);
    SIZE size;
    ASSERT_TRUE(GetTextExtentPoint32W(FDC, longer.data(), static_cast<int>(length), &size));
    // The short line is placed again after each long one and must equal the first result, which
    // was taken before any long line in this test.
    EXPECT_TRUE(place() == alone) << "after " << length << " characters";
  }
}

TEST_F(FontTest, GlyphOutlinesInTheNativeRecords) {
  Use(u"Arial", -2048);
  WORD gid = 0;
  ASSERT_EQ(GetGlyphIndicesW(FDC, u"O", 1, &gid, GGI_MARK_NONEXISTING_GLYPHS), 1u);
  // The matrix keeps x and negates y. Each entry is a fraction followed by a whole part, so {0, 1}
  // is 1 and {0, -1} is -1.
  MAT2 flip{{0, 1}, {0, 0}, {0, 0}, {0, -1}};
  GLYPHMETRICS gm;
  UINT format = GGO_GLYPH_INDEX | GGO_BEZIER | GGO_UNHINTED;
  // A call without a buffer returns the number of bytes needed; the second call must return the
  // same number.
  DWORD size = GetGlyphOutlineW(FDC, gid, format, &gm, 0, nullptr, &flip);
  ASSERT_NE(size, GDI_ERROR);
  ASSERT_GT(size, 0u);
  std::vector<BYTE> buf(size);
  ASSERT_EQ(GetGlyphOutlineW(FDC, gid, format, &gm, size, buf.data(), &flip), size);
  // "O" is two contours; its ink lies above the baseline, so y (flipped) is below 0.
  int contours = 0;
  double minY = 0, maxY = -1e9;
  // The data is a chain of contours. Each header's cb counts the header and its curve records, so
  // adding it leads to the next contour. Headers and points are copied out with memcpy, as the
  // byte buffer promises no alignment for them.
  for (std::size_t p = 0; p + sizeof(TTPOLYGONHEADER) <= size;) {
    TTPOLYGONHEADER h;
    std::memcpy(&h, buf.data() + p, sizeof(h));
    ASSERT_EQ(h.dwType, TT_POLYGON_TYPE);
    ++contours;
    for (std::size_t q = p + sizeof(h); q + 4 <= p + h.cb;) {
      WORD type, n;
      std::memcpy(&type, buf.data() + q, 2);
      std::memcpy(&n, buf.data() + q + 2, 2);
      EXPECT_TRUE(type == TT_PRIM_LINE || type == TT_PRIM_CSPLINE);
      // A cubic piece takes three points, two controls and an end point, so their number must
      // divide by 3.
      if (type == TT_PRIM_CSPLINE) {
        EXPECT_EQ(n % 3, 0);
      }
      for (WORD k = 0; k < n; ++k) {
        POINTFX pt;
        std::memcpy(&pt, buf.data() + q + 4 + 8 * k, 8);
        // A fixed-point number has a signed whole part and a fraction that is always added: whole
        // -2 with fraction 32768 is -1.5. Control points count here too, so the limits can lie
        // slightly outside the ink.
        double y = pt.y.value + pt.y.fract / 65536.0;
        minY = std::min(minY, y);
        maxY = std::max(maxY, y);
      }
      // A record is a type and a count of 2 bytes each, then 8 bytes a point: 28 bytes for one
      // cubic piece.
      q += 4 + 8 * static_cast<std::size_t>(n);
    }
    p += h.cb;
  }
  EXPECT_EQ(contours, 2);
  EXPECT_LT(minY, -1400);  // cap height of Liberation Sans is 1409 units
  EXPECT_LE(maxY, 40);     // overshoot below the baseline is small
  ABC abc;
  ASSERT_TRUE(GetCharABCWidthsI(FDC, 0, 1, &gid, &abc));
  // abcB is unsigned, so it is cast first to keep the sum signed when a side bearing is negative.
  EXPECT_EQ(gm.gmCellIncX, abc.abcA + static_cast<int>(abc.abcB) + abc.abcC);
  // A space has no outline.
  ASSERT_EQ(GetGlyphIndicesW(FDC, u" ", 1, &gid, 0), 1u);
  // Zero bytes is a valid answer here and differs from GDI_ERROR: the glyph exists but has nothing
  // to draw.
  EXPECT_EQ(GetGlyphOutlineW(FDC, gid, format, &gm, 0, nullptr, &flip), 0u);
}

TEST_F(FontTest, TextDrawsIntoA32BitDib) {
  Use(u"Arial", -20);
  BITMAPINFO info = TopDown32(60, 30);
  void* bits = nullptr;
  HBITMAP bmp = CreateDIBSection(nullptr, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
  ASSERT_NE(bmp, nullptr);
  HDC mem = CreateCompatibleDC(nullptr);
  HGDIOBJ oldBmp = SelectObject(mem, bmp);
  auto* px = static_cast<std::uint32_t*>(bits);
  std::fill(px, px + 60 * 30, 0xFFFFFFFFu);
  // The font selected in FDC does not carry over; a memory context has its own selection, colours
  // and background mode.
  SelectObject(mem, FFont);
  SetTextColor(mem, RGB(0, 0, 0));
  SetBkMode(mem, TRANSPARENT);
  ASSERT_TRUE(ExtTextOutW(mem, 2, 2, 0, nullptr, u"Ink", 3, nullptr));
  int dark = 0, grey = 0;
  for (int i = 0; i < 60 * 30; ++i) {
    // The bitmap was filled with opaque white, so text drawing must leave the top byte at 0xFF in
    // each pixel.
    EXPECT_EQ(px[i] >> 24, 0xFFu);
    std::uint32_t b = px[i] & 0xFF;
    // Equal blue and green mean plain grey smoothing; subpixel rendering would tint the edges.
    EXPECT_EQ(b, (px[i] >> 8) & 0xFF);
    if (b == 0)
      ++dark;
    else if (b < 255)
      ++grey;
  }
  // Both kinds are needed: solid black shows that strokes were filled, and the greys show that
  // their edges were smoothed.
  EXPECT_GT(dark, 20);
  EXPECT_GT(grey, 10);
  SelectObject(mem, oldBmp);
  DeleteDC(mem);
  DeleteObject(bmp);
}

TEST_F(FontTest, EnumerationAndCoverage) {
  std::vector<std::string> names;
  EnumFontFamiliesA(
      FDC, nullptr,
      [](const LOGFONTA* lf, const TEXTMETRICA*, DWORD type, LPARAM data) {
        EXPECT_EQ(type, TRUETYPE_FONTTYPE);
        // The lambda must be a plain function pointer and so cannot capture; the vector travels
        // through the LPARAM instead.
        reinterpret_cast<std::vector<std::string>*>(data)->push_back(lf->lfFaceName);
        // Any value but zero asks for the next family; zero would end the enumeration.
        return 1;
      },
      reinterpret_cast<LPARAM>(&names));
  // Arial must be listed as well, although the face behind that name is Liberation Sans.
  for (const char* n : {"Liberation Sans", "DejaVu Sans", "WenQuanYi Zen Hei", "Arial"})
    EXPECT_NE(std::find(names.begin(), names.end(), n), names.end()) << n;
  Use(u"Arial", -12);
  DWORD size = GetFontUnicodeRanges(FDC, nullptr);
  ASSERT_GT(size, 0u);
  std::vector<BYTE> buf(size);
  auto* set = reinterpret_cast<GLYPHSET*>(buf.data());
  ASSERT_EQ(GetFontUnicodeRanges(FDC, set), size);
  auto covers = [&](char16_t c) {
    // A range is a first character and a count, so its end is exclusive: a first character of 0x20
    // with 95 glyphs covers 0x20 to 0x7E.
    for (DWORD i = 0; i < set->cRanges; ++i)
      if (c >= set->ranges[i].wcLow && c < set->ranges[i].wcLow + set->ranges[i].cGlyphs)
        return true;
    return false;
  };
  EXPECT_TRUE(covers(u'A'));
  EXPECT_TRUE(covers(u'\u00E9'));
  EXPECT_FALSE(covers(u'\u4E16'));
}

// What a face file's own tables say, read here without FreeType or HarfBuzz: units per em and
// font box (head), and the advance of every glyph (hhea, hmtx). Big-endian throughout.
struct FaceTables {
  int UnitsPerEm = 0;
  int XMin = 0, YMin = 0, XMax = 0, YMax = 0;
  std::vector<int> Advances;  // per glyph; the last long metric repeats
};

// Finds the tables through the directory of a file holding a single font. A short file or a
// missing table makes at() throw, which ends the test as a failure instead of giving wrong
// numbers.
FaceTables ReadFaceTables(const std::string& file) {
  std::string b = kyvtest::ReadFileBytes(file);
  auto u16 = [&b](std::size_t at) {
    // char may be signed, so each byte is made unsigned first; otherwise bytes from 0x80 up would
    // smear their sign over the result.
    return (static_cast<unsigned char>(b.at(at)) << 8) | static_cast<unsigned char>(b.at(at + 1));
  };
  auto s16 = [&u16](std::size_t at) {
    return static_cast<int>(static_cast<std::int16_t>(u16(at)));
  };
  auto u32 = [&u16](std::size_t at) { return (std::size_t(u16(at)) << 16) | u16(at + 2); };
  std::map<std::string, std::size_t> offsets;
  // The table count is at byte 4 and the 16-byte records start at byte 12; each has its tag first
  // and its file offset 8 bytes in.
  for (int i = 0, n = u16(4); i < n; ++i) offsets[b.substr(12 + 16 * i, 4)] = u32(12 + 16 * i + 8);
  FaceTables t;
  std::size_t head = offsets.at("head"), hhea = offsets.at("hhea"), hmtx = offsets.at("hmtx");
  t.UnitsPerEm = u16(head + 18);
  t.XMin = s16(head + 36);
  t.YMin = s16(head + 38);
  t.XMax = s16(head + 40);
  t.YMax = s16(head + 42);
  int longMetrics = u16(hhea + 34), glyphs = u16(offsets.at("maxp") + 4);
  // A record holds a 2-byte advance and a 2-byte bearing. Glyphs beyond the last record share its
  // advance: with 3 records, glyph 5 reads record 2, at hmtx + 8.
  for (int g = 0; g < glyphs; ++g)
    t.Advances.push_back(u16(hmtx + 4 * std::min(g, longMetrics - 1)));
  return t;
}

// Pixels of design units at an em of ppem pixels, rounded once (halves up).
int Scaled(int units, int ppem, int unitsPerEm) {
  return static_cast<int>(std::floor(double(units) * ppem / unitsPerEm + 0.5));
}

// The widest advance, the font box and every glyph's A + B + C against the face tables, at
// sizes where an advance rounded to 64ths first lands on the other side of a half.
TEST_F(FontTest, WidthsAreTheFaceTablesScaledOnce) {
  const struct {
    const char16_t* Face;
    const char* File;
  } faces[] = {{u"Arial", "LiberationSans-Regular.ttf"},
               {u"Times New Roman", "LiberationSerif-Regular.ttf"},
               {u"Verdana", "DejaVuSans.ttf"}};
  int compared = 0, wrong = 0;
  for (const auto& face : faces) {
    SCOPED_TRACE(face.File);
    FaceTables t = ReadFaceTables(kyvtest::TestFontFile(face.File));
    ASSERT_GT(t.UnitsPerEm, 0);
    const int widest = *std::max_element(t.Advances.begin(), t.Advances.end());
    for (int ppem : {9, 11, 13, 16, 17, 23, 29, 37, 50, 71}) {
      SCOPED_TRACE(ppem);
      Use(face.Face, -ppem);
      TEXTMETRICW tm;
      ASSERT_TRUE(GetTextMetricsW(FDC, &tm));
      EXPECT_EQ(tm.tmMaxCharWidth, Scaled(widest, ppem, t.UnitsPerEm));
      OUTLINETEXTMETRICA om;
      ASSERT_NE(GetOutlineTextMetricsA(FDC, sizeof(om), &om), 0u);
      // The box can have negative sides, and lround takes halves away from zero: -2.5 becomes -3,
      // where Scaled would give -2.
      EXPECT_EQ(om.otmrcFontBox.left, std::lround(double(t.XMin) * ppem / t.UnitsPerEm));
      EXPECT_EQ(om.otmrcFontBox.right, std::lround(double(t.XMax) * ppem / t.UnitsPerEm));
      std::vector<ABC> abc(t.Advances.size());
      // Without an index array the call covers consecutive glyphs from 0, so abc[g] lines up with
      // Advances[g].
      ASSERT_TRUE(GetCharABCWidthsI(FDC, 0, static_cast<UINT>(abc.size()), nullptr, abc.data()));
      for (std::size_t g = 0; g < abc.size(); ++g) {
        ++compared;
        int advance = abc[g].abcA + static_cast<int>(abc[g].abcB) + abc[g].abcC;
        // Mismatches are counted and reported once at the end, as one message for each glyph and
        // size would bury the result.
        if (advance != Scaled(t.Advances[g], ppem, t.UnitsPerEm)) ++wrong;
      }
    }
  }
  EXPECT_EQ(wrong, 0) << "of " << compared << " glyph advances";
}

}  // namespace

namespace {

// Kerned pairs, ligatures, combining marks, both directions, digits inside right-to-left text,
// a lone surrogate and a pair.
const char16_t* const PrefixTexts[] = {
    u"AVAWAY To. LT office \"fluffy\" Ta, Yo!",
    u"e\u0301e\u0308\u0301 o\u0323\u0302 n\u0303",
    u"abc \u05D0\u05D1\u05B8\u05D2 12 \u05D3 (x) ",
    u"\u0645\u0631\u062D\u0628\u0627 \u0628\u0643 123 abc \u0644\u0627",
    u"x\xD83D\xDE00y\xD800z",
    u"\u0928\u092E\u0938\u094D\u0924\u0947 \u0915\u094D\u0937",
};

}  // namespace

// Every partial extent is the extent of that prefix measured by itself, for one layout of the
// whole line.
TEST_F(FontTest, PartialExtentsAreThePrefixesMeasuredAlone) {
  for (const char16_t* face : {u"Arial", u"Verdana", u"Mangal"}) {
    Use(face, -15);
    for (std::size_t t = 0; t < std::size(PrefixTexts); ++t) {
      const std::u16string line = PrefixTexts[t];
      const int n = static_cast<int>(line.size());
      // Filled with -1, which no width equals, so an entry the call did not write is noticed.
      std::vector<int> dx(n, -1);
      int fit = -1;
      SIZE whole{};
      ASSERT_TRUE(GetTextExtentExPointW(FDC, line.data(), n, 40, &fit, dx.data(), &whole));
      SIZE alone{};
      ASSERT_TRUE(GetTextExtentPoint32W(FDC, line.data(), n, &alone));
      EXPECT_EQ(whole.cx, alone.cx);
      EXPECT_EQ(whole.cy, alone.cy);
      int fits = 0;
      for (int i = 0; i < n; ++i) {
        // The prefix may end inside a cluster or between the halves of a surrogate pair; those
        // lengths must agree too.
        ASSERT_TRUE(GetTextExtentPoint32W(FDC, line.data(), i + 1, &alone));
        EXPECT_EQ(dx[i], alone.cx) << "prefix of " << i + 1 << " in text " << t;
        // Keeps the last prefix that fits, not the one before the first overflow, since a prefix
        // can get narrower as it grows. Extents of 20, 41, 39 and 60 give 3.
        if (alone.cx <= 40) fits = i + 1;
      }
      EXPECT_EQ(fit, fits);
    }
  }
}

// A line long enough that its 26.6 pen passes 32 bits measures, places and draws as the sum of
// its characters (the sanitizers catch an overflow).
TEST_F(FontTest, ALineLongerThan32BitPensMeasuresAndDraws) {
  // Spaces: no ink to render at this size.
  Use(u"Arial", -4096);
  SIZE one{};
  ASSERT_TRUE(GetTextExtentPoint32W(FDC, u" ", 1, &one));
  // In 64ths of a pixel, 40000 spaces pass a signed 32-bit pen once each is about 839 pixels wide:
  // 839 × 64 × 40000 is just over 2^31.
  const int n = 40000;
  const std::u16string line(n, u' ');
  SIZE size{};
  ASSERT_TRUE(GetTextExtentPoint32W(FDC, line.data(), n, &size));
  // The width of one space is already rounded, and that error repeats with each character, so the
  // tolerance grows with n.
  EXPECT_NEAR(size.cx, static_cast<double>(one.cx) * n, n);
  std::vector<int> dx(n), carets(n);
  SIZE whole{};
  // With no place for the count of fitting characters the limit of 0 has no effect, and the widths
  // of all prefixes are returned.
  ASSERT_TRUE(GetTextExtentExPointW(FDC, line.data(), n, 0, nullptr, dx.data(), &whole));
  EXPECT_EQ(dx[n - 1], size.cx);
  GCP_RESULTSW r;
  r.lpCaretPos = carets.data();
  ASSERT_NE(GetCharacterPlacementW(FDC, line.data(), n, 0, &r, GCP_REORDER), 0u);
  // A caret stands before its character, so the last one has n - 1 spaces to its left.
  EXPECT_NEAR(carets[n - 1], static_cast<double>(one.cx) * (n - 1), n);
  void* bits = nullptr;
  BITMAPINFO info = TopDown32(64, 64);
  HDC mem = CreateCompatibleDC(FDC);
  HBITMAP dib = CreateDIBSection(mem, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
  ASSERT_NE(dib, nullptr);
  HGDIOBJ oldBitmap = SelectObject(mem, dib);
  HGDIOBJ oldFont = SelectObject(mem, FFont);
  // An opaque background has to be filled behind the spaces, so drawing works with the huge line
  // width even though there is no ink.
  SetBkMode(mem, OPAQUE);
  EXPECT_TRUE(ExtTextOutW(mem, 100, -100, ETO_CLIPPED, nullptr, line.data(), static_cast<UINT>(n),
                          nullptr));
  // The fixture still owns the font and deletes it in TearDown, so it is taken out of this context
  // before the context goes away.
  SelectObject(mem, oldFont);
  SelectObject(mem, oldBitmap);
  DeleteObject(dib);
  DeleteDC(mem);
}
