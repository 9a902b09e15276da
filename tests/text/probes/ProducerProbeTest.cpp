// Independent probes of the text producer on a vector text of box glyphs whose metrics are
// chosen by hand: layout, image size, alignment, bars, background, cancel and per-glyph items.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "image/store/qxImage.h"
#include "tests/text/TextTestEnv.h"
#include "text/vector/qxTextProducer2.h"

using namespace kyv;

namespace {

// The text environment is started once, before the first test of the suite, and the tests share
// it.
class ProducerProbe : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { kyvtest::StartTextTests(); }
};

// Font ascent 8, descent 2. 'x': ink box 0..4 × -6..0, advance 5 (A 0, B 4, C 1); ' ': no ink,
// advance 3.
class BoxText : public TVectorText {
 public:
  // The count is read from FLines, not from the parameter, which has already been moved from when
  // the body runs.
  explicit BoxText(std::vector<std::string> lines) : FLines(std::move(lines)) {
    LineCount = static_cast<std::int32_t>(FLines.size());
    Metrics.Ascent = 8;
    Metrics.Descent = 2;
    // Bar positions count upwards from the baseline. In an image the first baseline is at row 9
    // (margin 1 + ascent 8), so -2 puts the underline on row 11 and 3 puts the strike-out on row
    // 6.
    Metrics.UnderlinePosition = -2;
    Metrics.UnderlineSize = 1;
    Metrics.StrikeOutPosition = 3;
    Metrics.StrikeOutSize = 1;
  }
  TLineExtent GetLineExtent(std::int32_t line) override {
    TLineExtent e;
    e.Ascent = 8;
    e.Descent = 2;
    e.Height = 10;
    int adv = 0;
    for (char c : FLines[line]) adv += c == 'x' ? 5 : 3;
    // An empty line keeps the default advance and widths. For "xx" the advance 10 splits into B 9
    // and C 1; the fixed C fits a line ending in 'x', as the non-empty lines used here do.
    if (adv > 0) {
      e.Advance = adv;
      e.C = 1;
      e.B = adv - 1;
    }
    return e;
  }
  std::int32_t GetGlyphCount(std::int32_t line) override {
    return static_cast<std::int32_t>(FLines[line].size());
  }
  void GetGlyphPath(TPath& path, std::int32_t line, std::int32_t glyph) override {
    // The path is emptied first, so one that still holds an earlier glyph can be passed in again.
    // A blank leaves it empty. y grows downwards: the box starts at -6 and ends on the baseline.
    path.Count = 0;
    if (FLines[line][glyph] == 'x') PathAddRect(path, 0, -6, 4, 6);
  }
  void GetGlyphInfo(TVectorGlyphMetrics& m, std::int32_t line, std::int32_t glyph) override {
    m = {};
    int x = 0;
    // X is the sum of the advances before the glyph, so glyph 2 of "x x" starts at 5 + 3 = 8.
    for (int i = 0; i < glyph; ++i) x += FLines[line][i] == 'x' ? 5 : 3;
    bool ink = FLines[line][glyph] == 'x';
    m.A = 0;
    m.B = ink ? 4 : 0;
    m.C = ink ? 1 : 3;
    m.Advance = ink ? 5 : 3;
    m.Ascent = 8;
    m.Descent = 2;
    m.Height = 10;
    m.X = x;
  }

 private:
  std::vector<std::string> FLines;
};

// Each line is 10 units high; spacing 100 adds 5 to the line step and 200 adds 10. No spacing
// follows the last line: three lines at spacing 100 give 2 * 15 + 10 = 40. The image is 2 pixels
// larger both ways, and the line rectangles are relative to their own baselines.
TEST_F(ProducerProbe, LayoutAndSizes) {
  struct Case {
    std::vector<std::string> Lines;
    float Scale, Spacing;
    std::vector<TFloatPoint> Origins;
    TFloatPoint Size;
    TPoint ImageSize;
    std::vector<TRect> Rects;
  };
  const Case cases[] = {
      {{"xx", "x"}, 1, 0, {{0, 0}, {0, 10}}, {10, 20}, {12, 22}, {{0, -8, 10, 2}, {0, -8, 5, 2}}},
      {{"xx", "x"}, 1, 200, {{0, 0}, {0, 20}}, {10, 30}, {12, 32}, {{0, -8, 10, 2}, {0, -8, 5, 2}}},
      {{"xx", "x"},
       2,
       0,
       {{0, 0}, {0, 20}},
       {20, 40},
       {22, 42},
       {{0, -16, 20, 4}, {0, -16, 10, 4}}},
      {{"x", "x", "x"},
       1,
       100,
       {{0, 0}, {0, 15}, {0, 30}},
       {5, 40},
       {7, 42},
       {{0, -8, 5, 2}, {0, -8, 5, 2}, {0, -8, 5, 2}}},
      {{""}, 1, 0, {{0, 0}}, {0, 10}, {2, 12}, {{0, -8, 0, 2}}},
  };
  for (const Case& c : cases) {
    // The number identifies the case in a failure message: 2201 is two lines, spacing 200, scale
    // 1.
    SCOPED_TRACE(c.Lines.size() * 1000 + c.Spacing + c.Scale);
    auto text = MakeRef<BoxText>(c.Lines);
    // The overhangs start at -1, so the zeros expected below prove that the call wrote them.
    float asc = 0, desc = 0, lo = -1, ro = -1;
    std::vector<TRect> rects(c.Lines.size());
    std::vector<TFloatPoint> origins(c.Lines.size());
    TFloatPoint size;
    LayoutVectorText(text.Get(), c.Scale, c.Spacing, asc, desc, lo, ro, rects, origins, size);
    EXPECT_FLOAT_EQ(asc, 8 * c.Scale);
    EXPECT_FLOAT_EQ(desc, 2 * c.Scale);
    EXPECT_FLOAT_EQ(lo, 0);
    EXPECT_FLOAT_EQ(ro, 0);
    EXPECT_EQ(rects, c.Rects);
    for (size_t i = 0; i < origins.size(); ++i) {
      EXPECT_FLOAT_EQ(origins[i].x, c.Origins[i].x);
      EXPECT_FLOAT_EQ(origins[i].y, c.Origins[i].y);
    }
    EXPECT_FLOAT_EQ(size.x, c.Size.x);
    EXPECT_FLOAT_EQ(size.y, c.Size.y);
    EXPECT_EQ(GetVectorTextSize(text.Get(), c.Scale, c.Spacing), c.ImageSize);
    TFloatRect r = GetVectorTextRect(text.Get(), c.Scale, c.Spacing);
    EXPECT_FLOAT_EQ(r.left, 0);
    EXPECT_FLOAT_EQ(r.top, 0);
    // The rectangle is at least 1 wide: the empty line has layout width 0 but right edge 1.
    EXPECT_FLOAT_EQ(r.right, std::max(c.Size.x, 1.0f));
    EXPECT_FLOAT_EQ(r.bottom, c.Size.y);
    EXPECT_FLOAT_EQ(GetVectorTextLineHeight(text.Get(), c.Scale), 10 * c.Scale);
  }
  auto text = MakeRef<BoxText>(std::vector<std::string>{"x", "x"});
  float a, d, l, r;
  std::vector<TRect> one(1);
  std::vector<TFloatPoint> two(2);
  TFloatPoint size;
  // One rectangle for two lines must be refused, as the output arrays need an entry per line.
  EXPECT_THROW(LayoutVectorText(text.Get(), 1, 0, a, d, l, r, one, two, size), std::exception);
}

// Fetches the whole row and picks one pixel from it; x is not checked and must be below the
// bitmap's width.
TColorARGB Px(TImage* image, int x, int y) {
  TBitmap* b = image->GetBitmap();
  std::vector<TFColorA> row(b->Width);
  b->GetPixels32(row, 0, 0, y, b->Width);
  return FColorAToColor(row[x]);
}

// Clear keeps the colour channels of Red under alpha 0, so comparing with it also checks the
// colour of transparent pixels; transparent black would not match.
constexpr TColorARGB Red = 0xFFFF0000, Clear = 0x00FF0000;

// Renders the same two lines in every case, so the image stays 12 × 22 whatever the alignment or
// offset. LineRects are not cut to the image: with offset (2, 3) the second one ends at row 24.
TEST_F(ProducerProbe, WholeTextImages) {
  struct Case {
    const char* Name;
    // 0 is left, 1 centre, 2 right. Centring the 5 wide line in 10 leaves 2.5 on its left; with
    // the margin that is 3.5, which shows up as column 4.
    std::uint8_t Alignment;
    TColorARGB Back;
    bool Underline, StrikeOut, CancelFirst;
    TFloatPoint Offset;
    std::vector<TRect> Rects;
    std::vector<std::pair<TPoint, TColorARGB>> Pixels;
  };
  // Line 0 "xx": ink columns 1..4 and 6..9, rows 3..8; line 1 "x": rows 13..18.
  const Case cases[] = {
      {"left",
       0,
       Clear,
       false,
       false,
       false,
       {0, 0},
       {{1, 1, 11, 11}, {1, 11, 6, 21}},
       {{{1, 3}, Red},
        {{4, 8}, Red},
        {{5, 3}, Clear},
        {{6, 3}, Red},
        {{1, 13}, Red},
        {{6, 13}, Clear},
        {{0, 0}, Clear},
        {{1, 2}, Clear},
        {{1, 9}, Clear}}},
      {"right",
       2,
       Clear,
       false,
       false,
       false,
       {0, 0},
       {{1, 1, 11, 11}, {6, 11, 11, 21}},
       {{{1, 13}, Clear}, {{6, 13}, Red}, {{9, 18}, Red}}},
      {"centre",
       1,
       Clear,
       false,
       false,
       false,
       {0, 0},
       {{1, 1, 11, 11}, {4, 11, 9, 21}},
       {{{4, 13}, Red}, {{6, 18}, Red}, {{2, 13}, Clear}, {{8, 13}, Clear}}},
      {"offset",
       0,
       Clear,
       false,
       false,
       false,
       {2, 3},
       {{3, 4, 13, 14}, {3, 14, 8, 24}},
       {{{3, 6}, Red}, {{2, 6}, Clear}, {{3, 5}, Clear}}},
      {"opaque background",
       0,
       0xFF000000,
       false,
       false,
       false,
       {0, 0},
       {{1, 1, 11, 11}, {1, 11, 6, 21}},
       {{{0, 0}, 0xFF000000}, {{5, 3}, 0xFF000000}, {{1, 3}, Red}}},
      {"bars",
       0,
       Clear,
       true,
       true,
       false,
       {0, 0},
       {{1, 1, 11, 11}, {1, 11, 6, 21}},
       {{{1, 11}, Red},
        {{10, 11}, Red},
        {{11, 11}, Clear},
        {{5, 11}, Red},
        {{5, 10}, Clear},
        {{5, 12}, Clear},
        {{5, 6}, Red},
        {{5, 5}, Clear},
        {{5, 7}, Clear},
        {{5, 21}, Red},
        {{6, 21}, Clear}}},
      {"cancel after the first line",
       0,
       Clear,
       false,
       false,
       true,
       {0, 0},
       {{1, 1, 11, 11}},
       {{{1, 3}, Red}, {{1, 13}, Clear}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    auto producer = MakeRef<TTextProducer>();
    // The temporary reference ends with this statement, so the test relies on the producer keeping
    // the text alive until it renders.
    producer->SetVectorText(MakeRef<BoxText>(std::vector<std::string>{"xx", "x"}).Get(), true);
    producer->Alignment = c.Alignment;
    // The first line is still expected in the image and in LineRects, so a cancel stops the lines
    // after it and the partly drawn image is returned.
    if (c.CancelFirst) producer->OnCancel = [](TTextProducer*, bool& cancel) { cancel = true; };
    TRef<TImage> image =
        producer->RenderImageEx(Red, c.Back, 1, c.Underline, c.StrikeOut, c.Offset, u"probe");
    ASSERT_TRUE(image);
    EXPECT_EQ(image->GetBitmap()->Width, 12);
    EXPECT_EQ(image->GetBitmap()->Height, 22);
    EXPECT_EQ(producer->LineRects, c.Rects);
    for (const auto& [p, col] : c.Pixels)
      EXPECT_EQ(Px(image.Get(), p.x, p.y), col) << p.x << "," << p.y;
  }
}

TEST_F(ProducerProbe, GlyphItemsAndEmptyText) {
  auto producer = MakeRef<TTextProducer>();
  producer->SetVectorText(MakeRef<BoxText>(std::vector<std::string>{"x x", "x"}).Get(), true);
  TTxtBmpList list;
  producer->RenderGlyphImages(Red, Clear, 1, {0, 0}, list);
  ASSERT_EQ(TxtBmpListCount(list), 3);
  struct Want {
    int Line, Word, Glyph, Left, Top;
    TFloatPoint CellTL, CellBR;
  };
  // The second 'x' has X 8, so with the margin its cell covers columns 9..14, the right edge
  // excluded.
  const Want want[] = {{0, 0, 0, 1, 1, {1, 1}, {6, 11}},
                       {0, 1, 2, 9, 1, {9, 1}, {14, 11}},
                       {1, 2, 0, 1, 11, {1, 11}, {6, 21}}};
  for (int i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    TTxtBmpItem* item = TxtBmpListGet(list, i);
    ASSERT_TRUE(item);
    EXPECT_EQ(item->Line, want[i].Line);
    EXPECT_EQ(item->Word, want[i].Word);
    EXPECT_EQ(item->Glyph, want[i].Glyph);
    EXPECT_EQ(item->Left, want[i].Left);
    EXPECT_EQ(item->Top, want[i].Top);
    EXPECT_FLOAT_EQ(item->CellTopLeft.x, want[i].CellTL.x);
    EXPECT_FLOAT_EQ(item->CellTopLeft.y, want[i].CellTL.y);
    EXPECT_FLOAT_EQ(item->CellBottomRight.x, want[i].CellBR.x);
    EXPECT_FLOAT_EQ(item->CellBottomRight.y, want[i].CellBR.y);
    ASSERT_TRUE(item->Image);
    // An item's image covers the whole cell, advance by line height, not just the ink. Its
    // baseline is at row 8, so the ink takes rows 2..7 and columns 0..3.
    EXPECT_EQ(item->Image->GetBitmap()->Width, 5);
    EXPECT_EQ(item->Image->GetBitmap()->Height, 10);
    EXPECT_EQ(Px(item->Image.Get(), 0, 2), Red);
    EXPECT_EQ(Px(item->Image.Get(), 3, 7), Red);
    EXPECT_EQ(Px(item->Image.Get(), 4, 2), Clear);
    EXPECT_EQ(Px(item->Image.Get(), 0, 1), Clear);
  }
  // An index equal to the count or below zero gives null instead of throwing.
  EXPECT_EQ(TxtBmpListGet(list, 3), nullptr);
  EXPECT_EQ(TxtBmpListGet(list, -1), nullptr);
  TxtBmpListClear(list);
  EXPECT_EQ(TxtBmpListCount(list), 0);

  // A single empty line: a transparent image 2 pixels wide and no items.
  producer->SetVectorText(MakeRef<BoxText>(std::vector<std::string>{""}).Get(), true);
  TRef<TImage> image = producer->RenderImage(Red, Clear, 1);
  ASSERT_TRUE(image);
  EXPECT_EQ(image->GetBitmap()->Width, 2);
  for (int y = 0; y < image->GetBitmap()->Height; ++y)
    for (int x = 0; x < 2; ++x) EXPECT_EQ(Px(image.Get(), x, y) >> 24, 0u);
  // Layout gives an empty line a rectangle of zero width, but the rendered text records none for
  // it.
  EXPECT_TRUE(producer->LineRects.empty());
  producer->RenderGlyphImages(Red, Clear, 1, {0, 0}, list);
  EXPECT_EQ(TxtBmpListCount(list), 0);
}

}  // namespace
