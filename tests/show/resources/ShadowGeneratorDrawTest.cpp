#include <gtest/gtest.h>

#include "image/bitmaps/SysBitmap.h"
#include "image/bitmaps/qxPixelFormat.h"
#include "image/store/SysImage.h"
#include "show/resources/ShadowGenerator2.h"
#include "tests/compositor/draw/DrawFixture.h"

namespace kyv {
namespace {

using ShadowDraw = kyvtest::ItemDrawerScreen;

// A 16 x 16 opaque white shadow picture of a 10 x 10 shape (3 pixels of blur border around it),
// drawn one screen pixel per picture pixel: the corner (20, 20) moves by distance 10 percent of
// the size reference 100 along the angle, then back by the border, so the picture covers
// (27..43) x (17..33) in screen pixels, tinted and at the opacity asked for.
TEST_F(ShadowDraw, TintedPictureLandsAtTheOffsetCorner) {
  struct Case {
    float Opacity;
    TFColor Color;  // B, G, R
    double WantR, WantG, WantB;
  } cases[] = {
      {100, {0, 0, 255}, 255, 0, 0},
      {50, {200, 100, 0}, 0, 50, 100},
      {0, {255, 255, 255}, 0, 0, 0},  // nothing drawn
  };
  TRef<TSysBitmap> white = CreateSysBitmap(16, 16, PixelFormatA8R8G8B8);
  SysBitmapFillRect(white.Get(), {0, 0, 16, 16}, 0xFFFFFFFFu);
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "opacity " << c.Opacity);
    auto shadow = MakeRef<TShadow>();
    shadow->Params.Rect = {0, 0, 10, 10};
    shadow->Scale = 100;
    shadow->Image = ImageFromBitmap(white.Get(), false, u"shadow");
    auto shot = Frame(0xFF000000u, [&](T3DDrawer* d) {
      shadow->Draw(d, {20, 20, 0}, {0, 0}, {1, 0, 0}, {0, 1, 0}, 10, 0, c.Opacity, c.Color);
    });
    auto at = [&](int x, int y) { return shot->View32(y)[x]; };
    const TFColorA inside = at(35, 25);
    EXPECT_NEAR(inside.R, c.WantR, 2);
    EXPECT_NEAR(inside.G, c.WantG, 2);
    EXPECT_NEAR(inside.B, c.WantB, 2);
    for (auto [x, y] : {std::pair{25, 25}, {45, 25}, {35, 15}, {35, 35}}) {
      const TFColorA outside = at(x, y);
      EXPECT_EQ(outside.R | outside.G | outside.B, 0) << x << "," << y;
    }
    // The picture's top-left pixel is drawn as well.
    const TFColorA corner = at(28, 18);
    EXPECT_EQ(corner.R + corner.G + corner.B > 0, c.Opacity > 0);
  }
}

}  // namespace
}  // namespace kyv
