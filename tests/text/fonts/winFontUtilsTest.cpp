#include "text/fonts/winFontUtils.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

#include "core/base/kvExceptions.h"
#include "image/bitmaps/SysBitmap.h"
#include "image/store/qxImage.h"
#include "tests/text/TextTestEnv.h"
#include "text/fonts/winFontSubstitute.h"
#include "text/layout/winTextElement.h"
#include "text/vector/qxTextProducer2.h"

using namespace kyv;

namespace {

class FontUtilsTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { kyvtest::StartTextTests(); }
};

TFontParams Font(const char16_t* name, float size, std::uint8_t style = 0,
                 bool transparent = true) {
  TFontParams f;
  MakeFontParams(f, name, size, style, TFColor{0, 0, 0}, TFColor{255, 255, 255}, transparent);
  return f;
}

TEST_F(FontUtilsTest, FontParamsToLogFont) {
  struct Case {
    std::int32_t Dpi;
    float Size;
    std::uint8_t Style;
    win::LONG Height, Weight;
    win::BYTE Italic, Underline, StrikeOut;
  } cases[] = {
      {96, 9, 0, -12, 0, 0, 0, 0},
      {120, 8.25f, 0, -14, 0, 0, 0, 0},
      {96, 72, fsBold | fsItalic, -96, 700, 1, 0, 0},
      {96, 12, fsUnderline | fsStrikeOut, -16, 0, 0, 1, 1},
  };
  for (const Case& c : cases) {
    win::LOGFONTW lf;
    EXPECT_TRUE(FontParamsToLogFont(lf, c.Dpi, u"Arial", c.Size, c.Style));
    EXPECT_EQ(lf.lfHeight, c.Height);
    EXPECT_EQ(lf.lfWeight, c.Weight);
    EXPECT_EQ(lf.lfItalic, c.Italic);
    EXPECT_EQ(lf.lfUnderline, c.Underline);
    EXPECT_EQ(lf.lfStrikeOut, c.StrikeOut);
    EXPECT_EQ(lf.lfCharSet, win::DEFAULT_CHARSET);
    EXPECT_EQ(lf.lfQuality, win::PROOF_QUALITY);
  }
  std::u16string name31(31, u'x'), name32(32, u'x');
  win::LOGFONTW lf;
  EXPECT_TRUE(FontParamsToLogFont(lf, 96, name31, 9, 0));
  EXPECT_EQ(std::u16string(lf.lfFaceName), name31);
  EXPECT_FALSE(FontParamsToLogFont(lf, 96, name32, 9, 0));
  EXPECT_EQ(std::u16string(lf.lfFaceName), u"Arial");
  // Too long for a logical font: a font of the default face, not a failure.
  win::HFONT handle = CreateFontFor(name32, 96, 9, 0);
  EXPECT_NE(handle, nullptr);
  win::DeleteObject(handle);
}

// Heights are -round(dpi × size / 72); beyond the 32-bit range they take the largest height
// of their sign instead of wrapping round.
TEST_F(FontUtilsTest, HeightsOfHugeSizesStayInRange) {
  const struct {
    float Size;
    win::LONG Height;
  } cases[] = {
      {1.6e9f, -2133333333},  // 2133333333.3: still fits
      {2e9f, -2147483647},
      {-2e9f, 2147483647},
      {3.4e38f, -2147483647},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Size);
    win::LOGFONTW lf;
    EXPECT_TRUE(FontParamsToLogFont(lf, 96, u"Arial", c.Size, 0));
    EXPECT_EQ(lf.lfHeight, c.Height);
  }
  // 0.75 × 2^32 points is 2^32 pixels at 96 DPI, which wrapped round to a height of 0, the
  // default size.
  TFontMetrics m;
  GetFontUtils()->GetFontMetrics(m, Font(u"Arial", 3221225472.0f));
  EXPECT_GT(m.Height, 1000);
}

// A size that is no number makes no font: every path that measures answers nothing rather
// than the metrics of a default size.
TEST_F(FontUtilsTest, SizesThatAreNoNumberMakeNoFont) {
  const float inf = std::numeric_limits<float>::infinity();
  const std::u16string text = u"Measure";
  for (float size : {std::nanf(""), inf, -inf}) {
    SCOPED_TRACE(size);
    EXPECT_EQ(CreateFontFor(u"Arial", 96, size, 0), nullptr);
    TFontParams font = Font(u"Arial", size);
    TFontMetrics m;
    GetFontUtils()->GetFontMetrics(m, font);
    EXPECT_EQ(m.Height, 0);
    EXPECT_EQ(GetFontUtils()->GetTextWidth(font, text, 1, 7), 0);
    TPoint position{5, 5};
    EXPECT_FALSE(GetFontUtils()->RenderTextImage(font, text, 1, 7, position));
    // A text element takes sizes not above 0 as 8 points, -inf among them.
    if (size < 0) continue;
    auto element = MakeRef<TWinTextElement>(font, 0);
    element->InsertText(1, text, 1, 7);
    EXPECT_EQ(element->GetTextWidth(), 0);
    EXPECT_EQ(element->GetGlyphCount(), 0);
  }
}

// A family name too long for a logical font is drawn in the default face on every path that
// makes fonts: the font services (image text elements), text elements and vector text.
TEST_F(FontUtilsTest, FamilyNamesTooLongForALogicalFontUseTheDefaultFace) {
  const std::u16string text = u"Wavy text", longName(40, u'N');
  const TFontParams named = Font(u"Arial", 20), tooLong = Font(longName.c_str(), 20);
  std::int32_t left = 0, right = 0;
  EXPECT_EQ(GetFontUtils()->GetTextWidthEx(tooLong, text, 1, 9, left, right),
            GetFontUtils()->GetTextWidthEx(named, text, 1, 9, left, right));
  TPoint position;
  EXPECT_TRUE(GetFontUtils()->RenderTextImage(tooLong, text, 1, 9, position));
  auto width = [&text](const TFontParams& font) {
    auto element = MakeRef<TWinTextElement>(font, 0);
    element->InsertText(1, text, 1, 9);
    return element->GetTextWidth();
  };
  EXPECT_EQ(width(tooLong), width(named));
  TRef<TSimpleVectorText> vector = CreateVectorText(tooLong, {text});
  EXPECT_EQ(vector->GetGlyphCount(0), 9);
  auto producer = MakeRef<TTextProducer>();
  producer->SetVectorText(vector.Get(), true);
  EXPECT_TRUE(producer->RenderImage(0xFF000000, 0x00000000, 1));
}

TEST_F(FontUtilsTest, LogFontToFontParamsBoldFromWeight700) {
  win::LOGFONTW lf;
  lf.lfHeight = -16;
  lf.lfItalic = 1;
  std::copy_n(u"Tahoma", 7, lf.lfFaceName);
  TFontParams f;
  for (auto [weight, bold] : {std::pair{600, false}, {700, true}, {900, true}}) {
    lf.lfWeight = weight;
    LogFontToFontParams(lf, 96, f);
    EXPECT_EQ(f.Name, u"Tahoma");
    EXPECT_FLOAT_EQ(f.Size, 12);
    EXPECT_EQ(f.Style, (bold ? fsBold : 0) | fsItalic) << weight;
  }
}

TEST_F(FontUtilsTest, SystemUIFontIsTheMessageFont) {
  TFontParams f;
  GetSystemUIFont(f);
  EXPECT_EQ(f.Name, u"Segoe UI");
  EXPECT_FLOAT_EQ(f.Size, 9);
  EXPECT_EQ(f.TextColor, (TFColor{0, 0, 0}));
  EXPECT_EQ(f.BackColor, (TFColor{240, 240, 240}));
  EXPECT_FALSE(f.TransparentBack);
  GetFontUtils()->GetDefaultFontParams(f);
  EXPECT_TRUE(f.TransparentBack);
}

TEST_F(FontUtilsTest, MetricsAndOverhangs) {
  // Liberation Sans at 16 px: ascent 1854 / 2048 × 16 = 14.48, descent 3.39.
  TFontMetrics m;
  GetFontUtils()->GetFontMetrics(m, Font(u"Arial", 12));
  EXPECT_EQ(m.Ascent, 14);
  EXPECT_EQ(m.Descent, 3);
  EXPECT_EQ(m.Height, 17);
  // In Liberation Serif Italic, j reaches left of its origin and f right of its advance.
  std::u16string text = u"jxf";
  TTextMeasure measure;
  MeasureText(measure, Font(u"Times New Roman", 72, fsItalic), text, 1, 3);
  EXPECT_LT(measure.LeftOverhang, 0);
  EXPECT_LT(measure.RightOverhang, 0);
  std::int32_t width =
      GetFontUtils()->GetTextWidth(Font(u"Times New Roman", 72, fsItalic), text, 1, 3);
  EXPECT_EQ(measure.Width, width);
  EXPECT_EQ(measure.InnerWidth, width - measure.LeftOverhang - measure.RightOverhang);
  // Empty and out-of-range ranges measure nothing.
  std::int32_t l = 1, r = 1;
  EXPECT_EQ(GetFontUtils()->GetTextWidthEx(Font(u"Arial", 12), text, 4, 2, l, r), 0);
  EXPECT_EQ(l, 0);
  EXPECT_EQ(r, 0);
  std::int32_t position = 0, size = 0;
  GetFontUtils()->GetUnderlineMetrics(Font(u"Arial", 1536), position, size);  // 2048 px em
  EXPECT_EQ(position, -67);
  EXPECT_EQ(size, 150);
}

std::vector<TFColorA> Pixels(TImage* image) {
  TBitmap* b = image->GetBitmap();
  std::vector<TFColorA> out(static_cast<std::size_t>(b->Width) * b->Height);
  std::vector<TFColor> row(b->Width);
  for (std::int32_t y = 0; y < b->Height; ++y) {
    auto line = std::span(out).subspan(static_cast<std::size_t>(y) * b->Width, b->Width);
    if (b->BytesPerPixel() == 4) {
      b->GetPixels32(line, 0, 0, y, b->Width);
    } else {
      b->GetPixels24(row, 0, 0, y, b->Width);
      for (std::int32_t x = 0; x < b->Width; ++x) line[x] = {row[x].B, row[x].G, row[x].R, 255};
    }
  }
  return out;
}

TEST_F(FontUtilsTest, TextImageAlphaIsTheInkCoverage) {
  std::u16string text = u"Hello";
  TPoint position;
  TFontParams transparent = Font(u"Arial", 20);
  TRef<TImage> image = GetFontUtils()->RenderTextImage(transparent, text, 1, 5, position);
  ASSERT_TRUE(image);
  EXPECT_EQ(image->GetBitmap()->PixelFormat, PixelFormatA8R8G8B8);
  // The same text on an opaque white background: its darkness is the coverage.
  TFontParams opaque = Font(u"Arial", 20, 0, false);
  TPoint opaquePosition;
  TRef<TImage> reference = GetFontUtils()->RenderTextImage(opaque, text, 1, 5, opaquePosition);
  ASSERT_TRUE(reference);
  EXPECT_EQ(reference->GetBitmap()->PixelFormat, PixelFormatR8G8B8);
  EXPECT_EQ(opaquePosition.y, position.y);
  auto a = Pixels(image.Get()), b = Pixels(reference.Get());
  std::int32_t dx = position.x - opaquePosition.x;
  std::int32_t wa = image->GetBitmap()->Width, wb = reference->GetBitmap()->Width;
  int inked = 0;
  for (std::int32_t y = 0; y < image->GetBitmap()->Height; ++y) {
    for (std::int32_t x = 0; x < wa; ++x) {
      const TFColorA& p = a[y * wa + x];
      if (p.A > 0) {
        ++inked;
        EXPECT_EQ(p.R + p.G + p.B, 0);
      }
      std::int32_t xb = x + dx;
      std::uint8_t expected = (xb >= 0 && xb < wb) ? 255 - b[y * wb + xb].B : 0;
      EXPECT_EQ(p.A, expected) << x << "," << y;
    }
  }
  EXPECT_GT(inked, 50);
  // Empty ranges give no image and position (0, 0).
  position = TPoint{5, 5};
  EXPECT_FALSE(GetFontUtils()->RenderTextImage(transparent, text, 6, 1, position));
  EXPECT_EQ(position, (TPoint{0, 0}));
  EXPECT_FALSE(GetFontUtils()->RenderTextImage(transparent, text, 1, 0, position));
  EXPECT_FALSE(GetFontUtils()->RenderTextImage(transparent, u"", 1, 5, position));
}

// Characters the requested face lacks are measured and drawn in the face the fallback finds
// for them, as text elements draw them: two different characters no longer give the same empty
// box, and the widths are those of the fallback faces.
TEST_F(FontUtilsTest, CharactersTheFaceLacksComeFromTheFallbackFaces) {
  const TFontParams font = Font(u"Arial", 20, 0, false);
  TFontUtils* services = GetFontUtils();
  auto ink = [&](const std::u16string& text) {
    TPoint position;
    TRef<TImage> image = services->RenderTextImage(font, text, 1, 1, position);
    std::vector<TFColorA> pixels;
    if (image) pixels = Pixels(image.Get());
    return pixels;
  };
  const std::u16string pairs[][2] = {{u"\u65E5", u"\u672C"}, {u"\u2605", u"\u263A"}};
  for (const auto& pair : pairs) {
    const std::vector<TFColorA> first = ink(pair[0]), second = ink(pair[1]);
    ASSERT_FALSE(first.empty());
    const bool same =
        first.size() == second.size() && std::equal(first.begin(), first.end(), second.begin(),
                                                    [](const TFColorA& a, const TFColorA& b) {
                                                      return a.R == b.R && a.G == b.G && a.B == b.B;
                                                    });
    EXPECT_FALSE(same) << "U+" << std::hex << static_cast<int>(pair[0][0]);
  }
  // A line of Latin and Japanese: its prefixes end where the runs' own widths put them.
  const std::u16string line = u"ab\u65E5\u672C\u8A9Ecd";
  std::vector<std::int32_t> prefixes;
  services->GetPrefixWidths(font, line, 1, 7, prefixes);
  ASSERT_EQ(prefixes.size(), 7u);
  for (std::int32_t k = 1; k <= 7; ++k)
    EXPECT_EQ(prefixes[k - 1], services->GetTextWidth(font, line, 1, k)) << k;
  const std::int32_t latin = services->GetTextWidth(font, u"ab", 1, 2);
  const std::int32_t square = services->GetTextWidth(font, u"\uFFFF", 1, 1);
  EXPECT_NE(prefixes[2] - latin, square);
}

// A text is handed to the fallback once however often it is measured, measured by prefixes or
// rendered, also as a range of a longer text and in other colours; the answers stay those of a
// fresh measurement.
TEST_F(FontUtilsTest, AMeasuredTextAsksTheFallbackOnce) {
  const TFontParams font = Font(u"Arial", 20, 0, false);
  TFontUtils* services = GetFontUtils();
  TFontReplacer* replacer = GetFontReplacer();
  ASSERT_NE(replacer, nullptr);
  const std::u16string line = u"ab\u65E5\u672C\ncd", framed = u"xy" + line + u"z";
  const auto n = static_cast<std::int32_t>(line.size());
  const std::int64_t before = replacer->Asked();
  const std::int32_t width = services->GetTextWidth(font, line, 1, n);
  const std::int64_t first = replacer->Asked();
  EXPECT_GT(first, before);
  std::vector<std::int32_t> prefixes, framedPrefixes;
  services->GetPrefixWidths(font, line, 1, n, prefixes);
  services->GetPrefixWidths(font, framed, 3, n, framedPrefixes);
  EXPECT_EQ(framedPrefixes, prefixes);
  EXPECT_EQ(prefixes.back(), width);
  EXPECT_EQ(services->GetTextWidth(font, framed, 3, n), width);
  TFontParams red = font;
  red.TextColor = TFColor{0, 0, 255};
  TPoint position;
  EXPECT_TRUE(services->RenderTextImage(red, framed, 3, n, position));
  EXPECT_EQ(replacer->Asked(), first);
  services->GetTextWidth(font, framed, 1, n + 3);
  EXPECT_GT(replacer->Asked(), first);
}

TEST_F(FontUtilsTest, ManyLiveDibsMoveTextImagesIntoPlainMemory) {
  std::int32_t before = LiveCountDibs();
  std::vector<TRef<TDibBitmap>> held;
  while (LiveCountDibs() <= 200) held.push_back(CreateCountDibBitmap(1, 1, 32));
  TPoint position;
  TRef<TImage> image = GetFontUtils()->RenderTextImage(Font(u"Arial", 10), u"x", 1, 1, position);
  ASSERT_TRUE(image);
  EXPECT_TRUE(dynamic_cast<TSysDirectWrapper*>(image->GetBitmap()));
  held.clear();
  EXPECT_EQ(LiveCountDibs(), before);
}

}  // namespace
