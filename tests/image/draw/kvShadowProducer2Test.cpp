/*
 * Tests a blurred drop shadow at two levels: the 8-bit mask that TDropShadow makes from a bitmap,
 * and the coloured image that TShadowProducer paints from such a mask. The mask tests set radius
 * and contour first, then call Generate, and compare Mask with fixed numbers or with another
 * shadow's mask. The producer tests call MakeShadowImage and read the pixels back from the image's
 * store. The mask is larger than the source by ceil(2.5 × (radius + 1)) on each side: 3 for radius
 * 0, 5 for 1, 8 for 2.
 */
#include "image/draw/kvShadowProducer2.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "core/base/kvExceptions.h"
#include "image/bitmaps/qxPixelFormat.h"
#include "image/store/SysImage.h"
#include "image/store/qxImage.h"

namespace kyv {
namespace {

using TRows = std::vector<std::vector<int>>;

TRef<TSysBitmap> Square(int w, int h, std::uint8_t alpha) {
  InitImageUnits();
  TRef<TSysBitmap> b = CreateSysBitmap(w, h, PixelFormatA8R8G8B8);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) b->View32(y)[x] = TFColorA{10, 20, 30, alpha};
  return b;
}

TRef<TImage> SquareImage(int w, int h) {
  return ImageFromBitmap(Square(w, h, 255).Detach(), true, u"square.png");
}

std::vector<int> Row(TSysBitmap* b, int y) {
  return std::vector<int>(b->View8(y), b->View8(y) + b->Width);
}

// Expected masks from an independent Python model of the stretch in single precision.
TEST(DropShadowTest, RadiusZeroIsALightBlurThreePixelsAround) {
  InitImageUnits();
  TRef<TSysBitmap> src = CreateSysBitmap(1, 1, PixelFormatA8);
  src->View8(0)[0] = 255;
  auto shadow = MakeRef<TDropShadow>();
  shadow->SetRadius(0);
  EXPECT_EQ(shadow->Border(), 3);
  shadow->Generate(src.Get());
  ASSERT_EQ(shadow->Mask->Width, 7);
  ASSERT_EQ(shadow->Mask->Height, 7);
  // A single covered pixel shows the blur kernel itself. The entries add up to 251 against the
  // source's 255, so the blur spreads the coverage instead of adding to it.
  const TRows expected = {{0, 0, 0, 0, 0, 0, 0},    {0, 0, 2, 3, 2, 0, 0},
                          {0, 2, 12, 28, 12, 2, 0}, {0, 3, 28, 63, 28, 3, 0},
                          {0, 2, 12, 28, 12, 2, 0}, {0, 0, 2, 3, 2, 0, 0},
                          {0, 0, 0, 0, 0, 0, 0}};
  for (int y = 0; y < 7; ++y) EXPECT_EQ(Row(shadow->Mask.Get(), y), expected[y]) << "row " << y;
  // The shrunk canvas of scale 1 is one pixel larger than the canvas.
  EXPECT_EQ(shadow->Small->Width, 8);
}

TEST(DropShadowTest, RadiusTwoShrinksByThree) {
  auto shadow = MakeRef<TDropShadow>();
  shadow->SetRadius(2);
  TRef<TSysBitmap> src = Square(4, 4, 255);
  shadow->Generate(src.Get());
  // Border ceil(3 × 2.5) = 8: 20 × 20; the shrunk canvas is round(20 / 3) + 1 = 8 wide.
  ASSERT_EQ(shadow->Mask->Width, 20);
  ASSERT_EQ(shadow->Mask->Height, 20);
  EXPECT_EQ(shadow->Small->Width, 8);
  // Row 9 crosses the 4 × 4 square, which fills rows 8 to 11 of the mask. The square is narrow
  // against the blur, so the peak stays at 87; the sides differ slightly (87 beside 85), which
  // fixes the sampling position too.
  EXPECT_EQ(Row(shadow->Mask.Get(), 9), (std::vector<int>{0,  0,  1,  5,  12, 22, 38, 57, 76, 87,
                                                          85, 73, 57, 39, 23, 11, 4,  1,  0,  0}));
}

TEST(DropShadowTest, ConeContourMakesARing) {
  // Without a contour the inside of a 20 × 20 square stays covered; through the cone (0 at
  // both ends, 255 in the middle) it turns clear and the half-covered edge turns dense.
  const std::vector<int> ring = {1,  2,   7,   22,  52,  102, 171, 241, 241, 171, 101, 50,
                                 20, 5,   1,   0,   0,   0,   0,   0,   0,   1,   4,   17,
                                 49, 105, 177, 241, 244, 177, 100, 47,  19,  8,   3,   0};
  const std::vector<int> plain = {0,   1,   3,   9,   20,  39,  68,  106, 149, 187, 216, 235,
                                  246, 252, 254, 255, 255, 255, 255, 255, 255, 254, 252, 247,
                                  235, 214, 185, 149, 109, 70,  39,  19,  8,   3,   1,   0};
  TRef<TSysBitmap> src = Square(20, 20, 255);
  auto shadow = MakeRef<TDropShadow>();
  shadow->SetRadius(2);
  shadow->Generate(src.Get());
  EXPECT_EQ(Row(shadow->Mask.Get(), 17), plain);
  shadow->Curves->LoadPreset(1);
  shadow->Generate(src.Get());
  // The canvas is 20 + 2 × 8 = 36 wide. The contour cannot be a lookup on the finished mask: the
  // plain value 39 becomes 102 in column 5 but 100 in column 30.
  EXPECT_EQ(Row(shadow->Mask.Get(), 17), ring);
}

TEST(DropShadowTest, UnknownPresetStillAppliesTheKeptCurve) {
  TRef<TSysBitmap> src = Square(6, 6, 200);
  auto gaussian = MakeRef<TDropShadow>();
  gaussian->Curves->LoadPreset(5);
  gaussian->Generate(src.Get());
  auto kept = MakeRef<TDropShadow>();
  kept->Curves->LoadPreset(5);
  kept->Curves->LoadPreset(-1);
  kept->Generate(src.Get());
  auto linear = MakeRef<TDropShadow>();
  linear->Generate(src.Get());
  for (int y = 0; y < gaussian->Mask->Height; ++y)
    ASSERT_EQ(Row(kept->Mask.Get(), y), Row(gaussian->Mask.Get(), y));
  // Without this check the comparison above would also pass if contours had no effect at all.
  bool differs = false;
  for (int y = 0; y < linear->Mask->Height; ++y)
    differs = differs || Row(linear->Mask.Get(), y) != Row(gaussian->Mask.Get(), y);
  EXPECT_TRUE(differs);
}

TEST(DropShadowTest, MisuseAndOversizeAreAssertions) {
  InitImageUnits();
  TRef<TSysBitmap> rgb = CreateSysBitmap(4, 4, PixelFormatR8G8B8);
  auto shadow = MakeRef<TDropShadow>();
  try {
    shadow->Generate(rgb.Get());
    FAIL() << "no assertion";
  } catch (const EAssertionFailed& e) {
    EXPECT_STREQ(e.what(), " (DropShadow2, line 138)");
  }
  // A radius whose canvas would exceed 2^28 pixels is refused before anything is made.
  TRef<TSysBitmap> src = Square(2, 2, 255);
  shadow->SetRadius(1e7);
  EXPECT_THROW(shadow->Generate(src.Get()), EAssertionFailed);
  // Neither the wrong format nor the oversize left a mask behind. For radius 1e7 the border is
  // about 25 million pixels, so each side of the canvas would be about 50 million.
  EXPECT_FALSE(shadow->Mask);
  // A radius that is not a number counts as a negative one: scale 1.
  shadow->SetRadius(NAN);
  shadow->Generate(src.Get());
  EXPECT_EQ(shadow->Mask->Width, 8);
}

TEST(ShadowProducerTest, PaintsTheMaskInTheColour) {
  auto producer = MakeRef<TShadowProducer>();
  producer->Color = static_cast<std::int32_t>(0x80112233u);
  producer->Radius = 1;
  TRef<TImage> image = SquareImage(5, 3);
  TRef<TImage> shadow = producer->MakeShadowImage(image.Get());
  ASSERT_TRUE(shadow);
  EXPECT_EQ(shadow->Params.FileName, u"square.png");
  // Border ceil(2 × 2.5) = 5.
  TSysBitmap* mask = producer->DropShadow->Mask.Get();
  ASSERT_EQ(shadow->Params.Size.cx, 15);
  ASSERT_EQ(shadow->Params.Size.cy, 13);
  auto* out = dynamic_cast<TSysBitmap*>(
      shadow->Store->GetBitmap(0, PixelFormatA8R8G8B8, TSysBitmap::ClassRef()));
  ASSERT_TRUE(out);
  int zeros = 0;
  for (int y = 0; y < out->Height; ++y)
    for (int x = 0; x < out->Width; ++x) {
      const TFColorA p = out->View32(y)[x];
      const int m = mask->View8(y)[x];
      EXPECT_EQ(p.B, 0x33);
      EXPECT_EQ(p.G, 0x22);
      EXPECT_EQ(p.R, 0x11);
      ASSERT_LE(p.A, 128);
      // The colour's alpha 128 is scaled by the mask, rounding down: a mask value of 100 gives
      // 12800 / 255 = 50. The colour bytes are not scaled, so they hold even where alpha is 0.
      EXPECT_EQ(p.A, m == 255 ? 128 : 128 * m / 255);
      zeros += m == 0;
    }
  EXPECT_GT(zeros, 0);
}

TEST(ShadowProducerTest, CancelLeavesAPartialShadow) {
  // Once the callback cancels, every later question cancels too: the painting stops after its
  // first row and the rows below stay as the new bitmap was made.
  int asked = 0;
  // The counter is captured by reference and declared before the producer, so it outlives the
  // callback. Questions 1 to 100 let the work go on; from 101 the answer is to cancel.
  auto producer =
      MakeRef<TShadowProducer>([&asked](TRefObject*, bool& cancel) { cancel = ++asked > 100; });
  producer->Color = static_cast<std::int32_t>(0xFF0000FFu);
  TRef<TImage> image = SquareImage(40, 40);
  TRef<TImage> shadow = producer->MakeShadowImage(image.Get());
  ASSERT_TRUE(shadow);
  auto* out = dynamic_cast<TSysBitmap*>(
      shadow->Store->GetBitmap(0, PixelFormatA8R8G8B8, TSysBitmap::ClassRef()));
  ASSERT_TRUE(out);
  // Blue is tested rather than alpha because the mask may be 0 in this corner, while the colour is
  // written there all the same.
  EXPECT_EQ(out->View32(0)[0].B, 255);
  for (int y = 1; y < out->Height; ++y)
    for (int x = 0; x < out->Width; ++x) ASSERT_EQ(out->View32(y)[x], (TFColorA{0, 0, 0, 0}));
}

}  // namespace
}  // namespace kyv
