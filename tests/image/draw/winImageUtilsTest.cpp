#include "image/draw/winImageUtils.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/base/kvExceptions.h"
#include "image/bitmaps/qxPixelFormat.h"
#include "image/store/SysImage.h"
#include "image/store/qxImage.h"

namespace kyv {
namespace {

constexpr TFColor Background{10, 20, 30};

class winImageUtilsTest : public ::testing::Test {
 protected:
  void SetUp() override { InitImageUnits(); }

  // An image of a picture filled with one colour; with alpha, its right half is transparent.
  static TRef<TImage> Solid(std::int32_t w, std::int32_t h, bool alpha) {
    TRef<TSysBitmap> b = CreateSysBitmap(w, h, alpha ? PixelFormatA8R8G8B8 : PixelFormatR8G8B8);
    for (std::int32_t y = 0; y < h; ++y)
      for (std::int32_t x = 0; x < w; ++x) {
        if (alpha)
          b->View32(y)[x] = TFColorA{200, 100, 50, std::uint8_t(x < w / 2 ? 255 : 0)};
        else
          b->View24(y)[x] = TFColor{200, 100, 50};
      }
    return ImageFromBitmap(b.Get(), false, u"solid.png");
  }

  // The DIB's pixel (x, y) counted from the top, as B, G, R(, A) bytes.
  static std::vector<std::uint8_t> Pixel(TFastDIB* dib, std::int32_t x, std::int32_t y) {
    const std::int32_t n = dib->BitCount() / 8;
    const std::uint8_t* p = dib->RowTable[dib->Height() - 1 - y] + n * x;
    return std::vector<std::uint8_t>(p, p + n);
  }
};

TEST_F(winImageUtilsTest, FitSize) {
  struct Case {
    std::int32_t Sw, Sh, Mw, Mh;
    TSize Expected;
  };
  const Case cases[] = {
      {400, 300, 200, 200, {200, 150}},
      {300, 400, 200, 200, {150, 200}},
      {100, 100, 300, 200, {200, 200}},
      {3, 2, 5, 100, {5, 3}},
      {4, 1, 2, 100, {2, 0}},  // 0.5 rounds to even
      {4, 3, 2, 100, {2, 2}},
      {4, 5, 2, 100, {2, 2}},
      {0, 5, 2, 2, {0, 0}},
  };
  for (const Case& c : cases)
    EXPECT_EQ(FitSize(c.Sw, c.Sh, c.Mw, c.Mh), c.Expected) << c.Sw << "x" << c.Sh;
}

TEST_F(winImageUtilsTest, KeepSmallAndEnlarge) {
  TRef<TImage> image = Solid(50, 40, false);
  TRef<TFastDIB> small = ImageToFastDIB(image.Get(), 200, 200, Background, true, false);
  ASSERT_TRUE(small);
  EXPECT_EQ(small->Width(), 50);
  EXPECT_EQ(small->Height(), 40);
  EXPECT_EQ(small->BitCount(), 24);

  TRef<TFastDIB> large = ImageToFastDIB(image.Get(), 200, 200, Background, false, false);
  ASSERT_TRUE(large);
  ASSERT_EQ(large->Width(), 200);
  ASSERT_EQ(large->Height(), 160);
  // Enlarged four times, every pixel up to the edges is the picture's.
  for (std::int32_t y = 0; y < 160; ++y)
    for (std::int32_t x = 0; x < 200; ++x)
      ASSERT_EQ(Pixel(large.Get(), x, y), (std::vector<std::uint8_t>{200, 100, 50}))
          << x << "," << y;
}

TEST_F(winImageUtilsTest, DepthFollowsAlphaAndOpaque) {
  // No alpha: 24 bits whatever the opaque flag.
  TRef<TImage> plain = Solid(8, 8, false);
  for (bool opaque : {false, true}) {
    TRef<TFastDIB> dib = ImageToFastDIB(plain.Get(), 8, 8, Background, false, opaque);
    ASSERT_TRUE(dib);
    EXPECT_EQ(dib->BitCount(), 24);
  }

  // Alpha composed over the opaque background in 24 bits.
  TRef<TImage> alpha = Solid(8, 8, true);
  TRef<TFastDIB> flat = ImageToFastDIB(alpha.Get(), 8, 8, Background, false, true);
  ASSERT_TRUE(flat);
  EXPECT_EQ(flat->BitCount(), 24);
  EXPECT_EQ(Pixel(flat.Get(), 0, 3), (std::vector<std::uint8_t>{200, 100, 50}));
  EXPECT_EQ(Pixel(flat.Get(), 7, 3), (std::vector<std::uint8_t>{10, 20, 30}));

  // Alpha kept in 32 bits; fully transparent pixels hold the background's colour.
  TRef<TFastDIB> kept = ImageToFastDIB(alpha.Get(), 8, 8, Background, false, false);
  ASSERT_TRUE(kept);
  EXPECT_EQ(kept->BitCount(), 32);
  EXPECT_EQ(Pixel(kept.Get(), 0, 3), (std::vector<std::uint8_t>{200, 100, 50, 255}));
  EXPECT_EQ(Pixel(kept.Get(), 7, 3), (std::vector<std::uint8_t>{10, 20, 30, 0}));
}

TEST_F(winImageUtilsTest, UsesTheMipLevelForTheBox) {
  // 800 × 600 into 100 × 100: level 2 (200 × 150) is the deepest still larger than the box.
  TRef<TImage> image = Solid(800, 600, false);
  TRef<TFastDIB> dib = ImageToFastDIB(image.Get(), 100, 100, Background, false, false);
  ASSERT_TRUE(dib);
  EXPECT_EQ(dib->Width(), 100);
  EXPECT_EQ(dib->Height(), 75);
  EXPECT_EQ(Pixel(dib.Get(), 99, 74), (std::vector<std::uint8_t>{200, 100, 50}));
}

TEST_F(winImageUtilsTest, NilAndAssertion) {
  EXPECT_FALSE(ImageToFastDIB(nullptr, 10, 10, Background, false, false));
  TRef<TImage> image = Solid(4, 4, false);
  try {
    ImageToFastDIB(image.Get(), 0, 10, Background, false, false);
    ADD_FAILURE() << "no assertion";
  } catch (const EAssertionFailed& e) {
    EXPECT_EQ(e.Message(), " (winImageUtils, line 186)");
  }
}

}  // namespace
}  // namespace kyv
