/*
 * Renders icons parsed from style-sheet text and checks the resulting pixels. A test loads a
 * definition through Icon into a TVectorIcon, calls Render with a size, colour and rotation, and
 * reads the bitmap as an alpha grid through Alpha or as colours through GetPixels32. The expected
 * values follow from the geometry of a simple triangle, so no reference images are needed.
 */
#include "text/vector/qxVectorIcons.h"

#include <gtest/gtest.h>

#include "core/documents/qxIni.h"
#include "core/streams/qxStream.h"
#include "image/store/qxImage.h"
#include "tests/text/TextTestEnv.h"

using namespace kyv;

namespace {

class VectorIconTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { kyvtest::StartTextTests(); }

  // The first object of the [icons] section of a style-sheet text.
  TIniObject* Icon(const std::string& body) { return kyvtest::FirstIcon(FDoc, body); }
  TRef<TIniFile> FDoc;
};

// The relative steps lead from (0,0) to (5,4.5), (0,9) and back: a triangle with its base on the
// left edge and its apex at the right middle, filling half of the 5 by 9 box.
const char* const Arrow =
    "object Arrow:vi\r\n  size=5,9\r\n  object L1:vl\r\n    path=m 0,0 l 5,4.5 l -5,4.5 l 0,-9\r\n"
    "  end\r\nend\r\n";

// Indexed as [y][x], so a[9][1] is the second pixel of the tenth row.
std::vector<std::vector<std::uint8_t>> Alpha(TImage* image) {
  TBitmap* b = image->GetBitmap();
  std::vector<std::vector<std::uint8_t>> out(b->Height);
  std::vector<TFColorA> row(b->Width);
  for (int y = 0; y < b->Height; ++y) {
    b->GetPixels32(row, 0, 0, y, b->Width);
    for (auto& p : row) out[y].push_back(p.A);
  }
  return out;
}

// Partly covered edge pixels count as fractions (alpha 51 adds 0.2), so the sum approximates the
// shape's area in pixels.
double Area(const std::vector<std::vector<std::uint8_t>>& a) {
  double sum = 0;
  for (auto& row : a)
    for (auto v : row) sum += v / 255.0;
  return sum;
}

TEST_F(VectorIconTest, ArrowAtTenByEighteen) {
  auto icon = MakeRef<TVectorIcon>();
  ASSERT_TRUE(icon->LoadFromIni(Icon(Arrow)));
  TRef<TImage> image = icon->Render(10, 18, 0xFF336699, 0);
  ASSERT_EQ(image->GetBitmap()->Width, 10);
  ASSERT_EQ(image->GetBitmap()->Height, 18);
  auto a = Alpha(image.Get());
  EXPECT_NEAR(Area(a), 10 * 18 / 2.0, 0.5);  // the triangle scaled by 2
  EXPECT_EQ(a[9][1], 255);
  EXPECT_EQ(a[1][9], 0);
  std::vector<TFColorA> row(10);
  image->GetBitmap()->GetPixels32(row, 0, 0, 9, 10);
  EXPECT_EQ(FColorAToColor(row[1]), 0xFF336699u);  // no layer colour: the context colour
  // Row 0 touches only the triangle's top left corner, so column 9 is empty; it still carries the
  // context colour, with alpha 0.
  image->GetBitmap()->GetPixels32(row, 0, 0, 0, 10);
  EXPECT_EQ(FColorAToColor(row[9]), 0x00336699u);
}

TEST_F(VectorIconTest, QuarterTurns) {
  auto icon = MakeRef<TVectorIcon>();
  ASSERT_TRUE(icon->LoadFromIni(Icon(Arrow)));
  // Width and height are given before the turn, so 10 by 18 comes out as 18 by 10.
  TRef<TImage> turned = icon->Render(10, 18, 0xFF000000, 90);
  ASSERT_EQ(turned->GetBitmap()->Width, 18);
  ASSERT_EQ(turned->GetBitmap()->Height, 10);
  auto a = Alpha(turned.Get());
  EXPECT_NEAR(Area(a), 90, 0.5);
  // A quarter turn of a right-pointing arrow points down: the apex is at the bottom middle.
  EXPECT_EQ(a[1][9], 255);
  EXPECT_EQ(a[8][1], 0);
  EXPECT_EQ(a[8][16], 0);
  auto minus = Alpha(icon->Render(10, 18, 0xFF000000, -90).Get());
  auto back = Alpha(icon->Render(10, 18, 0xFF000000, 270).Get());
  EXPECT_EQ(minus, back);
  EXPECT_EQ(minus.size(), 10u);
  EXPECT_NE(minus, a);
}

// Rotations at the ends of the integer range turn like the small angle they stand for:
// 2147483647 is 127 past a multiple of 360 (a quarter turn), 2147483430 is 90 short of one.
TEST_F(VectorIconTest, RotationsNearTheIntegerLimits) {
  auto icon = MakeRef<TVectorIcon>();
  ASSERT_TRUE(icon->LoadFromIni(Icon(Arrow)));
  // 127 lies nearer to 90 than to 180. Rounding by first adding half a quarter turn would
  // overflow: 2147483647 + 45 does not fit the type.
  const struct {
    std::int32_t Rotation, Same;
  } cases[] = {{2147483647, 90}, {2147483430, 270}, {2147483647 - 127, 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Rotation);
    EXPECT_EQ(Alpha(icon->Render(10, 18, 0xFF000000, c.Rotation).Get()),
              Alpha(icon->Render(10, 18, 0xFF000000, c.Same).Get()));
  }
}

TEST_F(VectorIconTest, BadLayersAndSizes) {
  auto icon = MakeRef<TVectorIcon>();
  EXPECT_FALSE(icon->LoadFromIni(
      Icon("object A:vi\r\n  size=5,9\r\n  color=#FF0000\r\n  object L:vl\r\n    path=l 1,1\r\n"
           "  end\r\nend\r\n")));
  TRef<TImage> image = icon->Render(4, 4, 0xFF000000, 0);
  std::vector<TFColorA> row(4);
  image->GetBitmap()->GetPixels32(row, 0, 0, 1, 4);
  // A failed load keeps the colour it had read: the empty image has the icon's own red, not the
  // black passed to Render.
  EXPECT_EQ(FColorAToColor(row[1]), 0x00FF0000u);
  EXPECT_FALSE(
      icon->LoadFromIni(Icon("object A:vi\r\n  size=0,9\r\n  object L:vl\r\n    path=m 0,0 l 1,1 l "
                             "0,1\r\n  end\r\nend\r\n")));
  EXPECT_TRUE(icon->Render(4, 4, 0xFF000000, 0));
  // A resolver decides the layer colours.
  ASSERT_TRUE(icon->LoadFromIni(Icon(Arrow)));
  icon->ColorResolver = [](const std::u16string&, TColorARGB) { return 0xFF00FF00u; };
  image = icon->Render(10, 18, 0xFF000000, 0);
  row.resize(10);
  image->GetBitmap()->GetPixels32(row, 0, 0, 9, 10);
  EXPECT_EQ(FColorAToColor(row[1]), 0xFF00FF00u);
}

}  // namespace
