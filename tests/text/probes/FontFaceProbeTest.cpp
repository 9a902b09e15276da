// Independent probe of font metrics and font creation: advances and ABC widths against the
// font file's own horizontal metrics (read by a small parser of this file), the widest advance,
// family names too long for a logical font, and sizes that are not finite or are huge.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "image/store/qxImage.h"
#include "platform/gdi/WinFont.h"
#include "tests/text/TextTestEnv.h"
#include "text/fonts/winFontUtils.h"
#include "text/layout/winTextElement.h"

using namespace kyv;

namespace {

class FontFaceProbe : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { kyvtest::StartTextTests(); }
};

// What a TrueType file says of its horizontal metrics.
struct Hmtx {
  std::uint32_t UnitsPerEm = 0;
  std::uint32_t AdvanceWidthMax = 0;   // hhea
  std::vector<std::uint32_t> Advance;  // one per glyph
};

std::uint32_t U16(const std::string& b, std::size_t at) {
  return at + 2 <= b.size() ? (std::uint8_t(b[at]) << 8) | std::uint8_t(b[at + 1]) : 0;
}
std::uint32_t U32(const std::string& b, std::size_t at) {
  return (U16(b, at) << 16) | U16(b, at + 2);
}

Hmtx ReadHmtx(const std::string& file) {
  Hmtx m;
  std::size_t head = 0, hhea = 0, maxp = 0, hmtx = 0;
  const std::uint32_t tables = U16(file, 4);
  for (std::uint32_t t = 0; t < tables; ++t) {
    const std::size_t rec = 12 + 16 * t;
    const std::string tag = file.substr(rec, 4);
    const std::size_t offset = U32(file, rec + 8);
    if (tag == "head") head = offset;
    if (tag == "hhea") hhea = offset;
    if (tag == "maxp") maxp = offset;
    if (tag == "hmtx") hmtx = offset;
  }
  if (!head || !hhea || !maxp || !hmtx) return m;
  m.UnitsPerEm = U16(file, head + 18);
  m.AdvanceWidthMax = U16(file, hhea + 10);
  const std::uint32_t metrics = U16(file, hhea + 34), glyphs = U16(file, maxp + 4);
  for (std::uint32_t g = 0; g < glyphs; ++g) {
    const std::uint32_t k = std::min(g, metrics - 1);
    m.Advance.push_back(U16(file, hmtx + 4 * k));
  }
  return m;
}

// The design value scaled to ppem pixels and rounded once; -1 for an exact half, which either
// rounding may take.
std::int64_t Scaled(std::int64_t design, std::int64_t ppem, std::int64_t upem) {
  const std::int64_t twice = 2 * design * ppem;
  if (twice % upem == 0 && (twice / upem) % 2 == 1) return -1;
  return (twice + upem) / (2 * upem);
}

TFontParams AtPixels(const char16_t* family, int ppem) {
  TFontParams f;
  // The screen's DPI turns points into pixels; this size gives exactly ppem.
  MakeFontParams(f, family, float(ppem) * 72.0f / float(ScreenDpiY()), 0, TFColor{},
                 TFColor{255, 255, 255}, true);
  return f;
}

TEST_F(FontFaceProbe, AdvancesAndWidestAdvanceFollowTheFontFile) {
  struct Face {
    const char16_t* Family;
    const char* File;
  };
  const Face faces[] = {{u"Liberation Sans", "LiberationSans-Regular.ttf"},
                        {u"DejaVu Sans", "DejaVuSans.ttf"},
                        {u"Liberation Serif", "LiberationSerif-Regular.ttf"}};
  for (const Face& face : faces) {
    const std::string path = kyvtest::TestFontFile(face.File);
    if (path.empty()) {
      KYV_SKIP_MISSING("font not installed: " << face.File);
    }
    const Hmtx m = ReadHmtx(kyvtest::ReadFileBytes(path));
    ASSERT_GT(m.UnitsPerEm, 0u) << face.File;
    ASSERT_FALSE(m.Advance.empty());
    std::uint32_t widest = 0;
    for (std::uint32_t a : m.Advance) widest = std::max(widest, a);
    EXPECT_EQ(widest, m.AdvanceWidthMax) << face.File;
    for (int ppem : {11, 13, 16, 37, 100}) {
      SCOPED_TRACE(::testing::Message() << face.File << " at " << ppem << " px");
      TScreenFont font(AtPixels(face.Family, ppem));
      ASSERT_NE(font.DC(), nullptr);
      win::TEXTMETRICW tm;
      ASSERT_TRUE(win::GetTextMetricsW(font.DC(), &tm));
      const std::int64_t maxWidth = Scaled(widest, ppem, m.UnitsPerEm);
      if (maxWidth >= 0) {
        EXPECT_EQ(tm.tmMaxCharWidth, maxWidth);
      }
      // Every glyph: A + B + C is the design advance scaled and rounded once.
      const std::uint32_t count = static_cast<std::uint32_t>(m.Advance.size());
      std::vector<win::ABC> abc(count);
      ASSERT_TRUE(win::GetCharABCWidthsI(font.DC(), 0, count, nullptr, abc.data()));
      int wrong = 0;
      for (std::uint32_t g = 0; g < count && wrong < 5; ++g) {
        const std::int64_t want = Scaled(m.Advance[g], ppem, m.UnitsPerEm);
        const std::int64_t got = std::int64_t(abc[g].abcA) + abc[g].abcB + abc[g].abcC;
        if (want >= 0 && got != want) {
          ++wrong;
          ADD_FAILURE() << "glyph " << g << ": A+B+C " << got << ", want " << want;
        }
      }
      // Characters reach the same widths through their glyphs.
      for (char16_t c = 0x20; c < 0x7f; ++c) {
        win::WORD g = 0;
        ASSERT_NE(win::GetGlyphIndicesW(font.DC(), &c, 1, &g, 0), win::GDI_ERROR);
        ASSERT_LT(g, count);
        win::ABC w;
        ASSERT_TRUE(win::GetCharABCWidthsW(font.DC(), c, c, &w));
        const std::int64_t want = Scaled(m.Advance[g], ppem, m.UnitsPerEm);
        if (want >= 0) {
          EXPECT_EQ(std::int64_t(w.abcA) + w.abcB + w.abcC, want) << int(c);
        }
      }
    }
  }
}

std::int32_t Width(const std::u16string& family, float size, const std::u16string& text) {
  TFontParams f;
  MakeFontParams(f, family, size, 0, TFColor{}, TFColor{255, 255, 255}, true);
  auto e = MakeRef<TWinTextElement>(f, tdNone);
  e->InsertText(1, text, 1, static_cast<std::int32_t>(text.size()));
  return e->GetTextWidth();
}

TEST_F(FontFaceProbe, FamilyNamesTooLongForALogicalFontDrawInTheDefaultFace) {
  const std::u16string text = u"Quick brown fox";
  const std::int32_t arial = Width(u"Arial", 12, text);
  ASSERT_GT(arial, 0);
  const std::u16string names[] = {std::u16string(32, u'Q'), std::u16string(40, u'z'),
                                  u"Liberation Sans Liberation Sans Liberation Sans"};
  for (const auto& name : names) {
    SCOPED_TRACE(std::string(name.begin(), name.end()));
    win::LOGFONTW lf;
    EXPECT_FALSE(FontParamsToLogFont(lf, 96, name, 12, 0));
    EXPECT_EQ(std::u16string(lf.lfFaceName), u"Arial");
    win::HFONT h = CreateFontFor(name, 96, 12, 0);
    EXPECT_NE(h, nullptr);
    if (h) win::DeleteObject(h);
    EXPECT_EQ(Width(name, 12, text), arial);
    TFontParams f;
    MakeFontParams(f, name, 12, 0, TFColor{}, TFColor{255, 255, 255}, true);
    TPoint at;
    EXPECT_TRUE(GetFontUtils()->RenderTextImage(f, text, 1, 5, at));
  }
  // 31 characters still name a face of their own.
  win::LOGFONTW lf;
  EXPECT_TRUE(FontParamsToLogFont(lf, 96, std::u16string(31, u'Q'), 12, 0));
}

TEST_F(FontFaceProbe, SizesThatAreNotFiniteOrHugeMakeNoDefaultFont) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  const std::u16string text = u"Sample";
  // Not a number and +infinity make no font: nothing is measured, rather than the 16-pixel
  // default face of a device context.
  for (float size : {nan, inf}) {
    SCOPED_TRACE(size);
    EXPECT_EQ(CreateFontFor(u"Arial", 96, size, 0), nullptr);
    EXPECT_EQ(MeasureFontMetrics(AtPixels(u"Arial", 16)).Height > 0, true);
    TFontParams f;
    MakeFontParams(f, u"Arial", size, 0, TFColor{}, TFColor{255, 255, 255}, true);
    EXPECT_EQ(MeasureFontMetrics(f).Height, 0);
    TFontMetrics fm;
    GetFontUtils()->GetFontMetrics(fm, f);
    EXPECT_EQ(fm.Height, 0);
    EXPECT_EQ(GetFontUtils()->GetTextWidth(f, text, 1, 6), 0);
    EXPECT_EQ(Width(u"Arial", size, text), 0);
  }
  // A text element takes a size that is not above 0 (-infinity included) as 8 points.
  EXPECT_EQ(Width(u"Arial", -inf, text), Width(u"Arial", 8, text));
  // Heights of huge sizes saturate at the largest negative (em) height instead of wrapping.
  struct Huge {
    float Size;
    std::int64_t Height;  // 0: saturated
  };
  // A large but ordinary size (10000 pixels) to compare the huge ones with.
  TFontParams large;
  MakeFontParams(large, u"Arial", 7500, 0, TFColor{}, TFColor{255, 255, 255}, true);
  const std::int32_t largeHeight = MeasureFontMetrics(large).Height;
  const std::int32_t largeWidth = Width(u"Arial", 7500, text);
  ASSERT_GT(largeHeight, 10000);
  const Huge huge[] = {{1e6f, -1333333}, {1.7e9f, 0}, {1e30f, 0}, {3.4e38f, 0}};
  for (const Huge& h : huge) {
    SCOPED_TRACE(h.Size);
    win::LOGFONTW lf;
    EXPECT_TRUE(FontParamsToLogFont(lf, 96, u"Arial", h.Size, 0));
    if (h.Height) {
      EXPECT_EQ(lf.lfHeight, h.Height);
    } else {
      EXPECT_LE(lf.lfHeight, -std::numeric_limits<std::int32_t>::max());
    }
    TFontParams f;
    MakeFontParams(f, u"Arial", h.Size, 0, TFColor{}, TFColor{255, 255, 255}, true);
    const TTextMetricsRec m = MeasureFontMetrics(f);
    // Either the face refuses the size (nothing measured) or it is measured at least as large
    // as the large one; never the default face's 16 pixels and never a wrapped height.
    EXPECT_TRUE(m.Height == 0 || m.Height >= largeHeight) << m.Height;
    const std::int32_t w = Width(u"Arial", h.Size, text);
    EXPECT_TRUE(w == 0 || w >= largeWidth) << w;
  }
}

}  // namespace
