/*
 * Tests how pictures are cut into bordered texture tiles, drawn, recycled and cached. SetBitmap
 * tells a TMultiTexture6 which part of a picture to show, PrepareTiles takes tiles from the
 * TTextureManager6 and fills them, and DrawRect draws them between BeginScene and EndScene. The
 * generated picture has a known colour at each position, so tile contents and screenshots can be
 * compared with values computed in the test.
 */
#include <gtest/gtest.h>

#include "DeviceFixture.h"

#include <cmath>
#include <cstdlib>
#include <vector>

#include "device3d/Dev3DExt2.h"
#include "device3d/StartUp.h"
#include "device3d/qxDev3DImageUtils.h"

namespace kyv {
namespace {

struct Rgb {
  int R, G, B;
};

// A picture whose every pixel differs from its neighbours, so that a seam or a shifted tile
// shows.
Rgb PictureColor(int x, int y) {
  // The masks keep each channel within a byte. Pixel (0, 0) is {0, 40, 0} and its right neighbour
  // (1, 0) is {7, 45, 1}, so a shift by one pixel changes the colour.
  return {(x * 7 + y * 3) & 255, (x * 5 + y * 11 + 40) & 255, (x ^ y) & 255};
}

TRef<TSysBitmap> MakePicture(int w, int h) {
  auto b = CreateSysBitmap(w, h, PixelFormatA8R8G8B8);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      // The pixel is initialised in the order blue, green, red, alpha. Alpha 255 makes the whole
      // picture opaque.
      Rgb c = PictureColor(x, y);
      b->View32(y)[x] = {std::uint8_t(c.B), std::uint8_t(c.G), std::uint8_t(c.R), 255};
    }
  return b;
}

class Tiles : public kyvtest::OffscreenScreen {
 protected:
  void SetUp() override {
    OffscreenScreen::SetUp();
    // The manager needs the screen that the base SetUp creates, and TearDown therefore releases it
    // before the base class takes the screen away.
    Manager = MakeRef<TTextureManager6>(S.Get());
  }
  void TearDown() override {
    Manager.Reset();
    OffscreenScreen::TearDown();
  }
  TRef<TTextureManager6> Manager;
};

// A tile carries a border of one texel on each side, so a 512 tile shows 510 picture pixels. For a
// width of 1000 the first tile starts at -1 and the second at 510 - 1 = 509, using 490 + 2 = 492
// texels. For a height of 700 the second row uses 190 + 2 = 192 texels and fits a 256 tile. The 30
// pixel picture uses 32 texels of a 64 tile.
TEST_F(Tiles, SplitFollowsTheTileMenu) {
  struct Expect {
    TSize Tile;
    TPoint Source;
    TSize Used;
  };
  struct Case {
    int W, H;
    std::vector<Expect> Tiles;
  } cases[] = {
      {1000,
       700,
       {{{512, 512}, {-1, -1}, {512, 512}},
        {{512, 512}, {509, -1}, {492, 512}},
        {{512, 256}, {-1, 509}, {512, 192}},
        {{512, 256}, {509, 509}, {492, 192}}}},
      {30, 30, {{{64, 64}, {-1, -1}, {32, 32}}}},
  };
  for (const auto& c : cases) {
    auto picture = MakePicture(c.W, c.H);
    auto multi = MakeRef<TMultiTexture6>(Manager.Get());
    multi->SetBitmap(picture.Get(), false, {0, 0, c.W, c.H}, 1, 1, false, false);
    multi->PrepareTiles();
    // A wrong count must stop the test, because the loop indexes the expected tiles by the actual
    // tile number.
    ASSERT_EQ(multi->TileCount(), static_cast<int>(c.Tiles.size())) << c.W << "x" << c.H;
    for (int i = 0; i < multi->TileCount(); ++i) {
      TTextureTile* t = multi->Tile(i);
      EXPECT_EQ(t->Size, c.Tiles[i].Tile) << i;
      EXPECT_EQ((TPoint{t->SourcePos.x, t->SourcePos.y}), c.Tiles[i].Source) << i;
      EXPECT_EQ(t->UsedSize, c.Tiles[i].Used) << i;
      EXPECT_FALSE(t->Dirty);
    }
  }
}

TEST_F(Tiles, BordersRepeatThePictureEdges) {
  auto picture = MakePicture(40, 20);
  auto multi = MakeRef<TMultiTexture6>(Manager.Get());
  multi->SetBitmap(picture.Get(), false, {0, 0, 40, 20}, 1, 1, false, false);
  multi->PrepareTiles();
  ASSERT_EQ(multi->TileCount(), 1);
  TTextureTile* t = multi->Tile(0);
  // The bitmap has the full tile size, not just the used 42 × 22 texels. Tile texel (x, y) shows
  // picture pixel (x - 1, y - 1), clamped to the picture at the borders.
  auto level = CreateSysBitmap(t->Size.cx, t->Size.cy, PixelFormatA8R8G8B8);
  t->UpdateContent(level.Get());
  auto at = [&](int x, int y) { return level->View32(y)[x]; };
  auto pic = [&](int x, int y) { return picture->View32(y)[x]; };
  EXPECT_EQ(at(1, 1), pic(0, 0));
  EXPECT_EQ(at(0, 5), pic(0, 4));    // left border repeats column 0
  EXPECT_EQ(at(41, 5), pic(39, 4));  // right border repeats the last column
  EXPECT_EQ(at(7, 0), pic(6, 0));    // top border repeats row 0
  EXPECT_EQ(at(7, 21), pic(6, 19));  // bottom border repeats the last row
  EXPECT_EQ(at(0, 0), pic(0, 0));
}

// A 1000 × 700 picture drawn at scale 1 so that both tile seams (x 510, y 510) and the
// picture's bottom edge fall into the 256 × 256 device, with a coloured clear rectangle and a
// translucent quad over it, against a reference computed here.
TEST_F(Tiles, LargePictureDrawsWithoutSeamsAndWithAFeatheredEdge) {
  auto picture = MakePicture(1000, 700);
  auto multi = MakeRef<TMultiTexture6>(Manager.Get());
  multi->SetBitmap(picture.Get(), false, {0, 0, 1000, 700}, 1, 1, false, false);
  multi->Antialiased = true;
  // The seams at 510 land on device column 510 - 400 = 110 and row 510 - 450 = 60, and the bottom
  // edge on row 700 - 450 = 250. The right edge, at column 600, stays outside.
  const int ox = -400, oy = -450;  // the picture's origin on the device
  const Rgb background{0, 0, 255};
  const TRect clearRect{10, 20, 40, 50};
  const Rgb clearColor{255, 255, 0};
  const TRect quad{100, 100, 140, 120};  // translucent red, alpha 0x80
  S->BeginScene();
  S->Clear(0xFF0000FFu, false);
  multi->DrawRect({float(ox), float(oy)}, {1, 0}, {0, 1}, {0, 0}, {128, 128, -1000});
  S->ClearRect(0xFFFFFF00u, clearRect);
  const std::uint32_t red = 0x80FF0000u;
  S->DrawQuad({100, 100, 0}, {140, 100, 0}, {100, 120, 0}, {140, 120, 0}, red, red, red, red);
  ASSERT_TRUE(S->EndScene(true));
  auto shot = Shot();
  // Gives the colour a the weight t and b the rest, rounded to the nearest integer. With t = 128 /
  // 255, a = 0 and b = 200 the result is 100.
  auto mix = [](int a, int b, double t) { return int(std::lround(a * t + b * (1 - t))); };
  int worst = 0, wx = 0, wy = 0;
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W; ++x) {
      int px = x - ox, py = y - oy;
      Rgb want = background;
      // The device shows picture columns from 400 and rows from 450 on, so px and py are never
      // negative and need no lower check.
      if (px < 1000 && py < 700) {
        want = PictureColor(px, py);
      } else if (px < 1000 && py == 700) {
        // The feather ring: half way between the edge row and the background.
        Rgb e = PictureColor(px, 699);
        want = {mix(e.R, background.R, 0.5), mix(e.G, background.G, 0.5),
                mix(e.B, background.B, 0.5)};
      }
      // The reference repeats the drawing order: the clear rectangle replaces what the picture
      // left, and the quad is blended over the result.
      if (x >= clearRect.left && x < clearRect.right && y >= clearRect.top && y < clearRect.bottom)
        want = clearColor;
      if (x >= quad.left && x < quad.right && y >= quad.top && y < quad.bottom) {
        double a = 128 / 255.0;
        want = {mix(255, want.R, a), mix(0, want.G, a), mix(0, want.B, a)};
      }
      TFColorA got = shot->View32(y)[x];
      // The largest difference of the four channels counts, and the screenshot must be opaque
      // everywhere. One step of difference is allowed below for rounding in the blending.
      int d = std::max({std::abs(got.R - want.R), std::abs(got.G - want.G),
                        std::abs(got.B - want.B), std::abs(got.A - 255)});
      if (d > worst) {
        worst = d;
        wx = x;
        wy = y;
      }
    }
  EXPECT_LE(worst, 1) << "worst pixel " << wx << "," << wy;
}

TEST_F(Tiles, TilesAreRecycledAndOrphansStayDrawable) {
  auto picture = MakePicture(100, 100);
  auto multi = MakeRef<TMultiTexture6>(Manager.Get());
  multi->SetBitmap(picture.Get(), false, {0, 0, 100, 100}, 1, 1, false, false);
  multi->PrepareTiles();
  TTextureTile* first = multi->Tile(0);
  // Choosing another part of the picture gives up the tiles at once; new ones come only with the
  // next PrepareTiles or drawing.
  multi->SetBitmap(picture.Get(), false, {0, 0, 50, 50}, 1, 1, false, false);
  EXPECT_EQ(multi->TileCount(), 0);
  auto other = MakeRef<TMultiTexture6>(Manager.Get());
  other->SetBitmap(picture.Get(), false, {0, 0, 100, 100}, 1, 1, false, false);
  other->PrepareTiles();
  EXPECT_EQ(other->Tile(0), first);  // the released tile came back
  EXPECT_FALSE(first->Dirty);
  // From here on the tile held by other has no manager, yet it must still draw.
  Manager.Reset();
  S->BeginScene();
  other->DrawRect({0, 0}, {1, 0}, {0, 1}, {0, 0}, {0, 0, -1000});
  multi->DrawRect({0, 0}, {1, 0}, {0, 1}, {0, 0}, {0, 0, -1000});
  S->EndScene(false);
  EXPECT_EQ(other->TileCount(), 1);
  EXPECT_EQ(multi->TileCount(), 0);  // no manager: nothing allocated
  EXPECT_EQ(other->Tile(0)->Screen, S.Get());
}

TEST_F(Tiles, PictureTooLargeForTheDeviceGetsNoTiles) {
  // 20000 × 20000 rows that all share one row of memory.
  std::vector<std::uint8_t> row(20000 * 4, 0x7F);
  // Real memory for such a picture would be 20000 × 20000 × 4 bytes, or 1.6 GB; one shared row
  // needs 80,000 bytes.
  TScanLines lines(20000, row.data());
  auto huge = MakeRef<TSysBitmap>(TPoint{20000, 20000}, PixelFormatA8R8G8B8, lines, 0);
  auto multi = MakeRef<TMultiTexture6>(Manager.Get());
  multi->SetBitmap(huge.Get(), false, {0, 0, 20000, 20000}, 1, 1, false, false);
  multi->PrepareTiles();
  EXPECT_EQ(multi->TileCount(), 0);
}

TEST_F(Tiles, ImageTexturesAreCachedPerScreen) {
  ASSERT_TRUE(ImageFromBitmapHook);
  auto rgb = CreateSysBitmap(20, 10, PixelFormatR8G8B8);
  auto image = ImageFromBitmapHook(rgb.Get(), false, u"opaque.bmp");
  TImageTexStore* store = GetImageTexStore(image.Get());
  ASSERT_TRUE(store);
  EXPECT_EQ(GetImageTexStore(image.Get()), store);
  TImageTex* a = GetImageTex(store, Manager.Get(), image.Get());
  EXPECT_EQ(GetImageTex(store, Manager.Get(), image.Get()), a);
  EXPECT_FALSE(a->Premultiplied);
  EXPECT_EQ(a->Source->PixelFormat, PixelFormatR8G8B8);
  // This manager belongs to the same screen as the first one, so it is the manager that separates
  // the entries in the store.
  auto second = MakeRef<TTextureManager6>(S.Get());
  TImageTex* b = GetImageTex(store, second.Get(), image.Get());
  EXPECT_NE(a, b);
  EXPECT_EQ(store->Count(), 2);
  // Releasing the manager does not shrink the store by itself; the next GetImageTex call removes
  // the stale entry. The new texture then takes slot 1, and its StoreIndex has to agree with that
  // slot.
  second.Reset();  // that screen is closed: its texture is stale
  auto third = MakeRef<TTextureManager6>(S.Get());
  TImageTex* c = GetImageTex(store, third.Get(), image.Get());
  EXPECT_EQ(store->Count(), 2);  // the stale one was dropped on the way
  EXPECT_EQ(store->GetObject(1), c);
  EXPECT_EQ(c->StoreIndex, 1);
  // An image with alpha is uploaded premultiplied.
  auto alpha = ImageFromBitmapHook(MakePicture(8, 8).Get(), false, u"alpha.png");
  // The picture's pixels all have alpha 255, so it is the format with an alpha channel that leads
  // to premultiplying, not any translucent pixel.
  TImageTex* d = GetImageTex(GetImageTexStore(alpha.Get()), Manager.Get(), alpha.Get());
  EXPECT_TRUE(d->Premultiplied);
  EXPECT_EQ(d->Source->PixelFormat, PixelFormatA8r8g8b8);
}

}  // namespace
}  // namespace kyv
