#include "text/vector/qxTextProducer2.h"

#include <gtest/gtest.h>

// FreeType's own rasteriser is the reference for the coverage of glyph outlines.
#include <ft2build.h>
#include FT_FREETYPE_H

#include <cmath>
#include <limits>
#include <set>

#include "image/store/qxImage.h"
#include "tests/text/TextTestEnv.h"
#include "text/fonts/winFontUtils.h"

using namespace kyv;

namespace {

class ProducerTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { kyvtest::StartTextTests(); }
};

TFontParams Arial(float size) {
  TFontParams f;
  MakeFontParams(f, u"Arial", size, 0, TFColor{255, 255, 255}, TFColor{}, true);
  return f;
}

TEST_F(ProducerTest, FontKeys) {
  struct Case {
    const char16_t* Key;
    const char16_t* Family;
    std::uint8_t Style;
  } cases[] = {
      {u"Arial:Bold,Italic", u"Arial", 3},
      {u"Arial:bold", u"Arial", 0},
      {u"Times New Roman: Underline,\tStrikeOut", u"Times New Roman", 12},
      {u"Arial", u"Arial", 0},
      {u"Arial:", u"Arial", 0},
  };
  for (const Case& c : cases) {
    std::u16string family;
    std::uint8_t style = 99;
    ParseFontKey(c.Key, family, style);
    EXPECT_EQ(family, c.Family);
    EXPECT_EQ(style, c.Style);
  }
}

// Glyph outlines filled by the raster helper against FreeType's rasteriser on the same
// unhinted outlines. Ours samples 16 sub-scanlines per pixel and flattens curves into chords
// under 2 pixels, FreeType integrates exact areas: the mean absolute difference per inked
// pixel stays under 3 of 255, and the signed mean (a shifted or thickened glyph) under 1.
TEST_F(ProducerTest, GlyphCoverageMatchesFreeType) {
  const int ppem = 48;
  FT_Library lib;
  ASSERT_EQ(FT_Init_FreeType(&lib), 0);
  FT_Face face;
  ASSERT_EQ(FT_New_Face(lib, kyvtest::TestFontFile("LiberationSans-Regular.ttf").c_str(), 0, &face),
            0);
  FT_Set_Char_Size(face, 0, ppem * 64, 72, 72);
  TRef<TVectorizer> v = CreateVectorizer();
  ASSERT_TRUE(v);
  TFontParams font = Arial(ppem * 72.0f / ScreenDpiY());
  for (char16_t c : std::u16string(u"ag&@Qs")) {
    SCOPED_TRACE(static_cast<char>(c));
    TRef<TTextElementEx> e = v->CreateTextElement(font, std::u16string(1, c));
    TGlyphInfo info;
    e->GetGlyphInfo(0, info);
    TPath path;
    ASSERT_TRUE(v->GetGlyphOutline(info, path));
    ASSERT_GT(path.Count, 0);
    ASSERT_EQ(FT_Load_Glyph(face, info.Glyph, FT_LOAD_NO_HINTING | FT_LOAD_NO_BITMAP), 0);
    ASSERT_EQ(FT_Render_Glyph(face->glyph, FT_RENDER_MODE_NORMAL), 0);
    const FT_Bitmap& ref = face->glyph->bitmap;
    const int W = 80, H = 80, ox = 10, oy = 60;
    auto helper = MakeRef<TRasterHelper>();
    helper->Color = 0xFFFFFFFF;
    helper->PointMapper = [](const TPathItem& p) { return TFloatPoint{p.X + ox, p.Y + oy}; };
    helper->BeginPaint(W, H, 0);
    ASSERT_TRUE(helper->DrawPath(path, false));
    TRef<TDirectBitmap> ours = helper->EndPaint();
    double total = 0, signedTotal = 0;
    int ink = 0;
    for (int y = 0; y < H; ++y) {
      for (int x = 0; x < W; ++x) {
        int rx = x - ox - face->glyph->bitmap_left, ry = y - oy + face->glyph->bitmap_top;
        int expected = (rx >= 0 && ry >= 0 && rx < static_cast<int>(ref.width) &&
                        ry < static_cast<int>(ref.rows))
                           ? ref.buffer[ry * ref.pitch + rx]
                           : 0;
        int got = ours->Rows32[y][x].A;
        total += std::abs(got - expected);
        signedTotal += got - expected;
        if (expected > 0) ++ink;
      }
    }
    ASSERT_GT(ink, 100);
    EXPECT_LT(total / ink, 3.0);
    EXPECT_LT(std::abs(signedTotal / ink), 1.0);
  }
  FT_Done_Face(face);
  FT_Done_FreeType(lib);
}

// Ideographs that the requested face lacks come as outlines of the scalable fallback face.
TEST_F(ProducerTest, FallbackGlyphsHaveOutlines) {
  TRef<TSimpleVectorText> text = CreateVectorText(Arial(24), {u"Hello, \u4E16\u754C"});
  ASSERT_EQ(text->GetGlyphCount(0), 9);
  TPath path;
  text->GetGlyphPath(path, 0, 7);
  EXPECT_GT(path.Count, 20);
  TVectorGlyphMetrics latin, cjk;
  text->GetGlyphInfo(latin, 0, 0);
  text->GetGlyphInfo(cjk, 0, 7);
  EXPECT_GT(cjk.Advance, latin.Advance);
  // The ink of the ideograph stays inside the cell the metrics give it.
  float minX = 1e9f, maxX = -1e9f;
  for (std::int32_t i = 0; i < path.Count; ++i) {
    minX = std::min(minX, path.Points[i].X);
    maxX = std::max(maxX, path.Points[i].X);
  }
  EXPECT_GE(minX, cjk.A);
  EXPECT_LE(maxX, cjk.A + cjk.B);
}

TEST_F(ProducerTest, SpaceHasNoOutline) {
  TRef<TVectorizer> v = CreateVectorizer();
  TRef<TTextElementEx> e = v->CreateTextElement(Arial(20), u" ");
  TGlyphInfo info;
  e->GetGlyphInfo(0, info);
  TPath path;
  EXPECT_TRUE(v->GetGlyphOutline(info, path));
  EXPECT_EQ(path.Count, 0);
}

TEST_F(ProducerTest, TwoLinesFillExactlyTheComputedSize) {
  TRef<TSimpleVectorText> text = CreateVectorText(Arial(72), {u"Ag", u"Hello"});
  ASSERT_TRUE(text);
  auto producer = MakeRef<TTextProducer>();
  producer->SetVectorText(text.Get(), true);
  TPoint size = GetVectorTextSize(text.Get(), 1, 0);
  TRef<TImage> image = producer->RenderImage(0xFFFFFFFF, 0x00FFFFFF, 1);
  ASSERT_TRUE(image);
  EXPECT_EQ(image->GetBitmap()->Width, size.x);
  EXPECT_EQ(image->GetBitmap()->Height, size.y);
  ASSERT_EQ(producer->LineRects.size(), 2u);
  EXPECT_EQ(producer->LineRects[1].top - producer->LineRects[0].top,
            text->Metrics.Ascent + text->Metrics.Descent);
  // Spacing 200 adds one line height between the lines.
  TPoint spaced = GetVectorTextSize(text.Get(), 1, 200);
  EXPECT_EQ(spaced.y - size.y, text->Metrics.Ascent + text->Metrics.Descent);
}

TEST_F(ProducerTest, GlyphItemsCarryWordIndexes) {
  TRef<TSimpleVectorText> text = CreateVectorText(Arial(30), {u"a b", u"c"});
  auto producer = MakeRef<TTextProducer>();
  producer->SetVectorText(text.Get(), true);
  TTxtBmpList list;
  producer->RenderGlyphImages(0xFFFFFFFF, 0x00FFFFFF, 1, TFloatPoint{0, 0}, list);
  ASSERT_EQ(TxtBmpListCount(list), 3);
  int words[] = {0, 1, 2}, lines[] = {0, 0, 1}, glyphs[] = {0, 2, 0};
  for (int i = 0; i < 3; ++i) {
    TTxtBmpItem* item = TxtBmpListGet(list, i);
    EXPECT_EQ(item->Word, words[i]);
    EXPECT_EQ(item->Line, lines[i]);
    EXPECT_EQ(item->Glyph, glyphs[i]);
    ASSERT_TRUE(item->Bitmap);
    EXPECT_TRUE(item->Image);
    EXPECT_LE(item->Left, item->CellTopLeft.x);
    int inked = 0;
    for (auto& row : item->Bitmap->Rows32)
      for (auto& p : row) inked += p.A > 0;
    EXPECT_GT(inked, 10);
  }
  EXPECT_EQ(TxtBmpListGet(list, 3), nullptr);
  TxtBmpListClear(list);
  EXPECT_EQ(TxtBmpListCount(list), 0);
}

// Rows where a bar adds ink to the picture of the plain text.
std::set<int> BarRows(TTextProducer* producer, bool underline, bool strikeOut) {
  TRef<TImage> plain = producer->RenderImageEx(0xFFFFFFFF, 0x00FFFFFF, 1, false, false, {}, u"");
  TRef<TImage> barred =
      producer->RenderImageEx(0xFFFFFFFF, 0x00FFFFFF, 1, underline, strikeOut, {}, u"");
  std::set<int> rows;
  TBitmap* a = plain->GetBitmap();
  TBitmap* b = barred->GetBitmap();
  std::vector<TFColorA> ra(a->Width), rb(b->Width);
  for (int y = 0; y < a->Height; ++y) {
    a->GetPixels32(ra, 0, 0, y, a->Width);
    b->GetPixels32(rb, 0, 0, y, b->Width);
    for (int x = 0; x < a->Width; ++x)
      if (ra[x].A != rb[x].A) rows.insert(y);
  }
  return rows;
}

TEST_F(ProducerTest, BarsSitAtTheMetricsPositions) {
  TRef<TSimpleVectorText> text = CreateVectorText(Arial(72), {u"H"});  // 96 px em
  auto producer = MakeRef<TTextProducer>();
  producer->SetVectorText(text.Get(), true);
  // Liberation Sans: ascent 1854 → 87 px; underline at -67 → -3, 150 thick → 7; strike-out at
  // 530 → 25, 102 thick → 5. The baseline lies at 1 + 87.
  ASSERT_EQ(text->Metrics.Ascent, 87);
  std::set<int> under, strike;
  for (int y = 88 + 3; y < 88 + 10; ++y) under.insert(y);
  for (int y = 88 - 25; y < 88 - 20; ++y) strike.insert(y);
  EXPECT_EQ(BarRows(producer.Get(), true, false), under);
  EXPECT_EQ(BarRows(producer.Get(), false, true), strike);
}

TEST_F(ProducerTest, EmptyLineAndBackground) {
  TRef<TSimpleVectorText> text = CreateVectorText(Arial(20), {u""});
  auto producer = MakeRef<TTextProducer>();
  producer->SetVectorText(text.Get(), true);
  TRef<TImage> image = producer->RenderImage(0xFFFFFFFF, 0x00FFFFFF, 1);
  EXPECT_EQ(image->GetBitmap()->Width, 2);
  TTxtBmpList list;
  producer->RenderGlyphImages(0xFFFFFFFF, 0x00FFFFFF, 1, {}, list);
  EXPECT_EQ(list.Count, 0);
  // Any other background fills the transparent pixels.
  image = producer->RenderImage(0xFFFFFFFF, 0xFF102030, 1);
  std::vector<TFColorA> row(image->GetBitmap()->Width);
  image->GetBitmap()->GetPixels32(row, 0, 0, 0, static_cast<std::int32_t>(row.size()));
  EXPECT_EQ(FColorAToColor(row[0]), 0xFF102030u);
}

TEST_F(ProducerTest, RightAlignment) {
  TRef<TSimpleVectorText> text = CreateVectorText(Arial(20), {u"long line", u"x"});
  auto producer = MakeRef<TTextProducer>();
  producer->SetVectorText(text.Get(), true);
  producer->Alignment = 2;
  producer->RenderImageEx(0xFFFFFFFF, 0x00FFFFFF, 1, false, false, TFloatPoint{3, 0}, u"");
  ASSERT_EQ(producer->LineRects.size(), 2u);
  TFloatRect r = GetVectorTextRect(text.Get(), 1, 0);
  std::int32_t right = static_cast<std::int32_t>(std::lround(r.right - r.left)) + 1 + 3;
  EXPECT_EQ(producer->LineRects[0].right, right);
  EXPECT_EQ(producer->LineRects[1].right, right);
}

// Sizes of 0 and far beyond what a picture can hold give a picture or none, never a failure.
TEST_F(ProducerTest, ExtremeSizesAndLongTexts) {
  for (float size : {0.0f, -5.0f, 1e6f}) {
    SCOPED_TRACE(size);
    TRef<TSimpleVectorText> text = CreateVectorText(Arial(size), {u"Ag"});
    auto producer = MakeRef<TTextProducer>();
    producer->SetVectorText(text.Get(), true);
    TRef<TImage> image = producer->RenderImage(0xFFFFFFFF, 0x00FFFFFF, 1);
    TTxtBmpList list;
    producer->RenderGlyphImages(0xFFFFFFFF, 0x00FFFFFF, 1, {}, list);
    if (image) {
      EXPECT_EQ(list.Count, 2);
    }
    TRef<TImage> scaled = producer->RenderImage(0xFFFFFFFF, 0x00FFFFFF, 1e5f);
    EXPECT_FALSE(scaled);
  }
  std::u16string longLine(20000, u'x');
  TRef<TSimpleVectorText> text = CreateVectorText(Arial(72), {longLine});
  auto producer = MakeRef<TTextProducer>();
  producer->SetVectorText(text.Get(), true);
  EXPECT_FALSE(producer->RenderImage(0xFFFFFFFF, 0x00FFFFFF, 1));  // about 1 M × 110 pixels
}

// A scale that is no number, or one far beyond any picture, gives no picture and no glyph
// items; the size questions still answer within the integer range.
TEST_F(ProducerTest, ScalesThatAreNoNumberOrHuge) {
  const float inf = std::numeric_limits<float>::infinity();
  TRef<TSimpleVectorText> text = CreateVectorText(Arial(20), {u"Ag", u"x"});
  auto producer = MakeRef<TTextProducer>();
  producer->SetVectorText(text.Get(), true);
  for (float scale : {std::nanf(""), inf, -inf, 1e30f}) {
    SCOPED_TRACE(scale);
    EXPECT_FALSE(producer->RenderImage(0xFFFFFFFF, 0x00FFFFFF, scale));
    TTxtBmpList list;
    producer->RenderGlyphImages(0xFFFFFFFF, 0x00FFFFFF, scale, {}, list);
    EXPECT_EQ(list.Count, 0);
    TPoint size = GetVectorTextSize(text.Get(), scale, 0);
    EXPECT_GE(size.x, 1);
    EXPECT_GE(size.y, 1);
  }
  // Mirrored far out of the picture: whatever remains of it, the coordinates stay in range.
  TTxtBmpList list;
  producer->RenderGlyphImages(0xFFFFFFFF, 0x00FFFFFF, -1e30f, {}, list);
  EXPECT_TRUE(producer->RenderImage(0xFFFFFFFF, 0x00FFFFFF, -1e30f));
}

// A font size that is no number is not measured in some default size: the vector text has
// no glyphs and no metrics.
TEST_F(ProducerTest, FontSizesThatAreNoNumber) {
  for (float size : {std::nanf(""), std::numeric_limits<float>::infinity()}) {
    SCOPED_TRACE(size);
    TRef<TSimpleVectorText> text = CreateVectorText(Arial(size), {u"Ag"});
    EXPECT_EQ(text->GetGlyphCount(0), 0);
    EXPECT_EQ(text->Metrics.Ascent, 0);
    EXPECT_EQ(text->Metrics.Descent, 0);
  }
}

}  // namespace
