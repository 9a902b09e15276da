// Independent probes of the vector icons (fitting, quarter turns, layer offsets) and of the
// conversion between font parameters and logical fonts.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "image/store/qxImage.h"
#include "tests/text/TextTestEnv.h"
#include "text/fonts/qxTextServices.h"
#include "text/fonts/winFontUtils.h"
#include "text/vector/qxVectorIcons.h"

using namespace kyv;

namespace {

// Renders small vector icons and short texts to images and checks their sizes, placement and
// single pixels, and checks the conversion of font parameters to a logical font and back. In the
// icon tests, Icon() turns a text description into the object that TVectorIcon loads, Render()
// makes an image from it, and PixelAt() samples that image. The font tests call the conversion
// functions and the shared font utilities directly. The text environment is started once, before
// the first test of the suite, while each test gets its own FDoc.
class IconFontProbe : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { kyvtest::StartTextTests(); }

  // The tests pass the returned pointer straight to LoadFromIni and do not keep it across another
  // call, since every call works on the same FDoc.
  TIniObject* Icon(const std::string& body) { return kyvtest::FirstIcon(FDoc, body); }
  TRef<TIniFile> FDoc;
};

// The relative steps add up to zero (5 - 5 + 0 and 4.5 + 4.5 - 9), so the outline closes on its
// start. The triangle spans the whole 5 × 9 design space.
const char* const Arrow =
    "object Arrow:vi\r\n  size=5,9\r\n  object L1:vl\r\n    path=m 0,0 l 5,4.5 l -5,4.5 l 0,-9\r\n"
    "  end\r\nend\r\n";

// Reads the full row and picks one entry. Neither x nor y is checked here, so callers must stay
// inside the bitmap.
TFColorA PixelAt(TImage* image, int x, int y) {
  TBitmap* b = image->GetBitmap();
  std::vector<TFColorA> row(b->Width);
  b->GetPixels32(row, 0, 0, y, b->Width);
  return row[x];
}

using Pixels = std::vector<std::pair<int, int>>;

TEST_F(IconFontProbe, ArrowTurnedInQuarterSteps) {
  // The arrow (0,0)-(5,4.5)-(0,9) doubled; each turn worked out by hand from the mapper.
  struct Case {
    int Rotation, Width, Height;
    // Only pixels clear of the slanted edges qualify, because the checks want the exact colour or
    // zero alpha. In the unturned arrow the edge reaches x = 1.1 at y = 1, so (0,1) is fully
    // covered, while (0,0) is cut by the slope.
    Pixels Inside, Outside;
  };
  // At 90 degrees a point (x, y) of the 10 × 18 image goes to (18 - y, x). The tip (10, 9) lands
  // at (9, 10), the middle of the bottom edge, so (9,7) is inside and (2,8) is outside. Angles
  // beyond one turn and negative ones wrap: 450 acts as 90 and -90 as 270.
  const Case cases[] = {
      {0, 10, 18, {{0, 1}, {5, 9}, {0, 9}}, {{9, 1}, {9, 17}}},
      {360, 10, 18, {{0, 1}, {5, 9}, {0, 9}}, {{9, 1}, {9, 17}}},
      {90, 18, 10, {{9, 1}, {2, 1}, {9, 7}}, {{2, 8}, {0, 9}, {17, 9}}},
      {450, 18, 10, {{9, 1}, {2, 1}, {9, 7}}, {{2, 8}, {0, 9}, {17, 9}}},
      {180, 10, 18, {{9, 1}, {5, 9}}, {{0, 1}, {0, 0}}},
      {270, 18, 10, {{9, 2}, {9, 8}, {2, 8}}, {{2, 1}, {0, 0}, {17, 0}}},
      {-90, 18, 10, {{9, 2}, {9, 8}, {2, 8}}, {{2, 1}, {0, 0}, {17, 0}}},
  };
  auto icon = MakeRef<TVectorIcon>();
  ASSERT_TRUE(icon->LoadFromIni(Icon(Arrow)));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Rotation);
    TRef<TImage> image = icon->Render(10, 18, 0xFF336699, c.Rotation);
    ASSERT_TRUE(image);
    // These must be fatal checks: the samples below index rows by the expected size.
    ASSERT_EQ(image->GetBitmap()->Width, c.Width);
    ASSERT_EQ(image->GetBitmap()->Height, c.Height);
    for (auto [x, y] : c.Inside) {
      TFColorA p = PixelAt(image.Get(), x, y);
      EXPECT_EQ(FColorAToColor(p), 0xFF336699u) << x << "," << y;
    }
    for (auto [x, y] : c.Outside) {
      TFColorA p = PixelAt(image.Get(), x, y);
      EXPECT_EQ(p.A, 0) << x << "," << y;
    }
  }
  // A box wider than the design space: fitted by height, the image is the fitted size.
  TRef<TImage> wide = icon->Render(40, 18, 0xFF336699, 0);
  ASSERT_TRUE(wide);
  EXPECT_EQ(wide->GetBitmap()->Width, 10);
  EXPECT_EQ(wide->GetBitmap()->Height, 18);
}

TEST_F(IconFontProbe, LayerOffsetsScalesAndDroppedLayers) {
  // A unit square placed at (1, 2) and stretched 2 × 1: pixels (1,2) and (2,2).
  auto icon = MakeRef<TVectorIcon>();
  ASSERT_TRUE(icon->LoadFromIni(
      Icon("object Box:vi\r\n  size=4,4\r\n"
           "  object Bad:vl\r\n    path=l 1,1 l 1,0\r\n  end\r\n"
           "  object Empty:vl\r\n    pen=3\r\n  end\r\n"
           "  object Sq:vl\r\n    path=M 0,0 h 1 v 1 h -1 z\r\n    pos=1,2\r\n    scale=2,1\r\n"
           "  end\r\nend\r\n")));
  // Bad draws a line before any move and Empty has no path, so only Sq counts.
  EXPECT_EQ(icon->LayerCount(), 1);
  TRef<TImage> image = icon->Render(4, 4, 0xFF00FF00, 0);
  ASSERT_TRUE(image);
  // The scale applies before the offset: x runs from 0..1 to 0..2 and then to 1..3. Scaling the
  // offset as well would fill columns 2 and 3 instead.
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 4; ++x)
      EXPECT_EQ(PixelAt(image.Get(), x, y).A, (y == 2 && (x == 1 || x == 2)) ? 255 : 0)
          << x << "," << y;
  // Loading again reuses the layers and starts from none.
  EXPECT_FALSE(icon->LoadFromIni(Icon("object None:vi\r\n  size=4,4\r\nend\r\n")));
  EXPECT_EQ(icon->LayerCount(), 0);
}

TEST_F(IconFontProbe, IconsWithoutADesignSpaceRenderNothingVisible) {
  for (const char* size : {"0,9", "-5,9", "5,0"}) {
    SCOPED_TRACE(size);
    auto icon = MakeRef<TVectorIcon>();
    EXPECT_FALSE(icon->LoadFromIni(Icon(std::string("object A:vi\r\n  size=") + size +
                                        "\r\n  object L1:vl\r\n    path=M 0,0 l 5,4.5 l -5,4.5\r\n"
                                        "  end\r\nend\r\n")));
    // Declared outside the macro so that it outlives the macro's own block. Either no image or a
    // fully transparent one is accepted.
    TRef<TImage> image;
    EXPECT_NO_THROW(image = icon->Render(10, 18, 0xFF336699, 0));
    if (image) {
      TBitmap* b = image->GetBitmap();
      for (int y = 0; y < b->Height; ++y)
        for (int x = 0; x < b->Width; ++x) EXPECT_EQ(PixelAt(image.Get(), x, y).A, 0);
    }
  }
}

TEST_F(IconFontProbe, FontParamsAndLogicalFonts) {
  struct Case {
    int Dpi;
    float Size;
    std::uint8_t Style;
    int Height, Weight, Italic, Underline, StrikeOut;
  };
  // The height is size × DPI / 72, rounded and negated: 8.25 × 120 / 72 = 13.75 gives -14. A
  // negative height asks for the em size rather than the cell height. Text that is not bold leaves
  // the weight at 0, not 400.
  const Case cases[] = {
      {96, 9, 0, -12, 0, 0, 0, 0},
      {120, 8.25f, 0, -14, 0, 0, 0, 0},
      {96, 12, fsBold, -16, 700, 0, 0, 0},
      {72, 10, fsItalic | fsUnderline, -10, 0, 1, 1, 0},
      {96, 30, fsStrikeOut, -40, 0, 0, 0, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Size);
    win::LOGFONTW lf;
    EXPECT_TRUE(FontParamsToLogFont(lf, c.Dpi, u"Test Sans", c.Size, c.Style));
    EXPECT_EQ(lf.lfHeight, c.Height);
    EXPECT_EQ(lf.lfWidth, 0);
    EXPECT_EQ(lf.lfWeight, c.Weight);
    EXPECT_EQ(lf.lfItalic != 0, c.Italic != 0);
    EXPECT_EQ(lf.lfUnderline != 0, c.Underline != 0);
    EXPECT_EQ(lf.lfStrikeOut != 0, c.StrikeOut != 0);
    EXPECT_EQ(std::u16string(lf.lfFaceName), u"Test Sans");
  }
  // The face name field holds 32 characters including the terminator, so 31 is the longest name
  // that fits.
  const std::u16string name31(31, u'a'), name32(32, u'a');
  win::LOGFONTW lf;
  EXPECT_TRUE(FontParamsToLogFont(lf, 96, name31, 9, 0));
  EXPECT_EQ(std::u16string(lf.lfFaceName), name31);
  EXPECT_FALSE(FontParamsToLogFont(lf, 96, name32, 9, 0));
  EXPECT_EQ(std::u16string(lf.lfFaceName), u"Arial");

  // Back: bold from weight 700 up, size from the height.
  struct Back {
    int Weight;
    bool Bold;
  };
  for (const Back& b : {Back{400, false}, Back{600, false}, Back{700, true}, Back{900, true}}) {
    win::LOGFONTW in;
    // 16 pixels at 96 DPI are 16 × 72 / 96 = 12 points.
    in.lfHeight = -16;
    in.lfWeight = b.Weight;
    in.lfItalic = 1;
    TFontParams font;
    LogFontToFontParams(in, 96, font);
    EXPECT_EQ((font.Style & fsBold) != 0, b.Bold) << b.Weight;
    EXPECT_NE(font.Style & fsItalic, 0);
    EXPECT_FLOAT_EQ(font.Size, 12);
  }
}

// Black ink on white with a transparent background: the colour stays black and the alpha carries
// the ink, from none around the glyph to full inside its stems.
TEST_F(IconFontProbe, TextImagesCarryTheInkInTheirAlpha) {
  TFontUtils* services = GetFontUtils();
  ASSERT_TRUE(services);
  TFontParams font;
  MakeFontParams(font, u"Arial", 30, fsBold, TFColor{0, 0, 0}, TFColor{255, 255, 255}, true);
  // A preset value that the call must overwrite, not add to; the later resets to (7, 7) serve the
  // same end.
  TPoint position{7, 7};
  // Start 0 must give the size and place that the bounds have from position 1, so a start before
  // the first character counts as 1.
  TRef<TImage> image = services->RenderTextImage(font, u"aHb", 0, 2, position);
  ASSERT_TRUE(image);
  TBitmap* b = image->GetBitmap();
  TRect bounds;
  GetTextBounds(services, bounds, font, u"aHb", 1, 2);
  EXPECT_EQ(b->Width, bounds.right - bounds.left);
  EXPECT_EQ(b->Height, bounds.bottom - bounds.top);
  EXPECT_EQ(position, (TPoint{bounds.left, bounds.top}));
  int clear = 0, full = 0;
  std::vector<TFColorA> row(b->Width);
  for (int y = 0; y < b->Height; ++y) {
    b->GetPixels32(row, 0, 0, y, b->Width);
    for (const TFColorA& p : row) {
      // Colour matters only where there is some ink, so fully transparent pixels are passed over.
      if (p.A > 0) {
        EXPECT_EQ(p.R + p.G + p.B, 0);
      }
      clear += p.A == 0;
      full += p.A == 255;
    }
  }
  EXPECT_GT(clear, 0);
  EXPECT_GT(full, 0);
  // An empty range: no image, position (0, 0).
  position = {7, 7};
  EXPECT_FALSE(services->RenderTextImage(font, u"aHb", 4, 3, position));
  EXPECT_EQ(position, (TPoint{0, 0}));
  position = {7, 7};
  EXPECT_FALSE(services->RenderTextImage(font, u"aHb", 1, 0, position));
  EXPECT_EQ(position, (TPoint{0, 0}));
}

// Italic text whose last character reaches past its advance: the image holds all of its ink,
// so the last column stays clear.
TEST_F(IconFontProbe, TextImagesKeepTheInkBeyondTheAdvance) {
  TFontParams font;
  MakeFontParams(font, u"Arial", 40, fsItalic, TFColor{0, 0, 0}, TFColor{255, 255, 255}, true);
  for (const char16_t* text : {u"f", u"fff", u"Vf", u"jf"}) {
    SCOPED_TRACE(std::string(text, text + std::u16string(text).size()));
    TTextMeasure m;
    MeasureText(m, font, text, 1, 10);
    // A negative overhang means ink beyond the advance. Without this check a text that ends within
    // its advance would pass without testing anything. The 10 exceeds the length of every sample,
    // so each is taken whole.
    ASSERT_LT(m.RightOverhang, 0);
    TPoint position;
    TRef<TImage> image = GetFontUtils()->RenderTextImage(font, text, 1, 10, position);
    ASSERT_TRUE(image);
    TBitmap* b = image->GetBitmap();
    std::vector<TFColorA> row(b->Width);
    int lastColumn = 0;
    for (int y = 0; y < b->Height; ++y) {
      b->GetPixels32(row, 0, 0, y, b->Width);
      lastColumn = std::max<int>(lastColumn, row[b->Width - 1].A);
    }
    // Ink in the last column would suggest that the glyph was cut off at the image's edge.
    EXPECT_EQ(lastColumn, 0);
  }
}

}  // namespace
