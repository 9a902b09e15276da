#include <gtest/gtest.h>

#include <cmath>
#include <functional>

#include "DrawFixture.h"
#include "DrawReference.h"
#include "GradeTables.h"
#include "compositor/draw/YUVImage3D.h"
#include "image/store/SysImage.h"

namespace kyv {
namespace {

using namespace kyvtest;
using Pictures = ItemDrawerScreen;

constexpr std::uint32_t PicturesBackground = 0xFF303030;

// A photo of 6000 × 4000 pixels made of 16 × 16 blocks of one colour each, so that its level 4
// (375 × 250, every block one texel) is known exactly whatever the halving rounds; the colours
// change slowly from block to block.
RefRgba BlockColor(int bx, int by) {
  return {std::round(40 + 170.0 * bx / 374), std::round(30 + 190.0 * by / 249),
          std::round(128 + 90 * std::sin(bx / 40.0) * std::cos(by / 30.0)), 255};
}

TRef<TSysBitmap> MakePhoto() {
  const int W = 6000, H = 4000;
  auto photo = CreateSysBitmap(W, H, PixelFormatA8R8G8B8);
  std::vector<TFColorA> row(W);
  for (int by = 0; by < H / 16; ++by) {
    for (int bx = 0; bx < W / 16; ++bx) {
      RefRgba c = BlockColor(bx, by);
      TFColorA p{std::uint8_t(c.B), std::uint8_t(c.G), std::uint8_t(c.R), 255};
      std::fill(row.begin() + bx * 16, row.begin() + bx * 16 + 16, p);
    }
    for (int y = by * 16; y < by * 16 + 16; ++y)
      std::copy(row.begin(), row.end(), photo->View32(y));
  }
  return photo;
}

// The photo through the texture store: its level 4, cropped to (1600, 800)-(5600, 3800) and
// fitted to the screen's width (0.064 screen pixels per photo pixel, so the level is magnified
// 1.024 times), tinted, graded with two tables mixed half and half, at 80 % opacity.
TEST_F(Pictures, LargePhotoAtFitSizeWithCropMipLevelTintAndGrading) {
  auto photo = MakePhoto();
  auto image = ImageFromBitmap(photo.Get(), false, u"photo.bmp");
  ASSERT_TRUE(image);
  auto identity = MakeRef<TVolumeTable>(S.Get(), IdentityEntry);
  auto rotated = MakeRef<TVolumeTable>(S.Get(), [](int x, int y, int z) {
    return RefRgba{double(GridValue(y)), double(GridValue(z)), double(GridValue(x)), 255};
  });
  TPictureParams params = DefaultPictureParams;
  params.MipLevel = 4;
  params.Crop = {1600, 800, 5600, 3800};
  params.Tinted = 1;
  params.TintColor = {100, 150, 200};  // blue, green, red
  params.GradeMode = 1;
  params.GradeBlend = 0.5f;
  params.GradeTableA = identity.Get();
  params.GradeTableB = rotated.Get();
  params.Opacity = 80;
  const double scale = 256.0 / 4000;  // screen pixels per photo pixel
  const float oy = 32;
  auto shot = Frame(PicturesBackground, [&](T3DDrawer* d) {
    d->DrawImage(image.Get(), {0, oy, 0}, {1600, 800}, {float(scale), 0, 0}, {0, float(scale), 0},
                 params);
  });
  const RefRgba background = FromArgb(PicturesBackground);
  const double texel = 16 * scale;  // screen pixels per texel of level 4
  const double alpha = std::nearbyint(80 * 2.55);
  ExpectPicture(
      shot.Get(),
      [&](int x, int y) {
        if (y < oy || y >= oy + 192) return background;
        // Bilinear between the texel centres of level 4.
        double u = (x + 0.5) / texel + 100 - 0.5, v = (y + 0.5 - oy) / texel + 50 - 0.5;
        int u0 = int(std::floor(u)), v0 = int(std::floor(v));
        double fu = u - u0, fv = v - v0;
        RefRgba c = Mix(Mix(BlockColor(u0, v0), BlockColor(u0 + 1, v0), fu),
                        Mix(BlockColor(u0, v0 + 1), BlockColor(u0 + 1, v0 + 1), fu), fv);
        RefRgba s{c.R * 200 / 255, c.G * 150 / 255, c.B * 100 / 255, alpha};
        RefRgba graded = Mix(identity->Lookup(s.R, s.G, s.B), rotated->Lookup(s.R, s.G, s.B), 0.5);
        return Over({graded.R, graded.G, graded.B, alpha}, background);
      },
      2);
}

// A texture holding a bitmap: the render target a transition would attach to a picture.
class TBitmapTexture : public TCustomTexture {
 public:
  TBitmapTexture(T3DScreen* screen, TSysBitmap* bitmap) : TCustomTexture(screen), Bitmap(bitmap) {
    SetSize(bitmap->Width, bitmap->Height);
  }
  void UpdateContent(TBitmap* bitmap) override {
    static_cast<TSysBitmap*>(bitmap)->CopyRect({0, 0, Size.cx, Size.cy}, Bitmap.Get(), {0, 0}, 0);
  }
  TRef<TSysBitmap> Bitmap;
};

// Neighbouring texels differ, so that a shifted crop shows.
RefRgba Texel(int x, int y) {
  return {double((x * 37 + y * 11) & 255), double((x * 5 + y * 53 + 90) & 255),
          double(((x * 71) ^ (y * 29)) & 255), 255};
}

TRef<TSysBitmap> MakeTexels(int w, int h) {
  auto b = CreateSysBitmap(w, h, PixelFormatA8R8G8B8);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      RefRgba c = Texel(x, y);
      b->View32(y)[x] = {std::uint8_t(c.B), std::uint8_t(c.G), std::uint8_t(c.R), 255};
    }
  return b;
}

// The crop selects texels of the drawn level (a crop at mip level 1 is halved), the pivot is
// in picture pixels, and the opacity byte is rounded for both sources: 100 % opaque, 25 % 64.
// Each texel covers 8 × 8 screen pixels, point-sampled, so every pixel shows one texel.
TEST_F(Pictures, CropPivotAndOpacityOfTiledAndAttachedPictures) {
  auto texels = MakeTexels(16, 16);
  auto picture = MakeTexels(32, 32);
  struct Case {
    bool Attached;
    float Opacity;
    int MipLevel;
    TFloatRect Crop;  // picture pixels
    TRect Texels;     // the texels expected on the screen
  } cases[] = {
      {false, 100, 1, {10, 10, 20, 20}, {5, 5, 10, 10}}, {false, 25, 1, {}, {0, 0, 16, 16}},
      {false, 100, 0, {4, 8, 12, 30}, {4, 8, 12, 30}},   {true, 100, 0, {}, {0, 0, 16, 16}},
      {true, 25, 0, {2, 3, 9, 12}, {2, 3, 9, 12}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << (c.Attached ? "attached" : "tiled") << " opacity "
                                    << c.Opacity << " level " << c.MipLevel);
    auto image = ImageFromBitmap(c.Attached ? texels.Get() : picture.Get(), false, u"p.bmp");
    ASSERT_TRUE(image);
    // The screen pixels per texel of the drawn level.
    const int k = 8;
    if (c.Attached) {
      auto texture = MakeRef<TBitmapTexture>(S.Get(), texels.Get());
      image->GetTagList()->Add(texture.Detach());
    }
    TPictureParams params = DefaultPictureParams;
    params.Filtering = TFilteringMode::fm_Nearest;
    params.Opacity = c.Opacity;
    params.MipLevel = c.MipLevel;
    params.Crop = c.Crop;
    const float m = float(1 << c.MipLevel);
    const float axis = k / m;  // screen pixels per picture pixel
    // The crop's corner (or the picture's) lands on (8, 16).
    const TFloatPoint pivot{c.Crop.left, c.Crop.top};
    auto shot = Frame(PicturesBackground, [&](T3DDrawer* d) {
      d->DrawImage(image.Get(), {8, 16, 0}, pivot, {axis, 0, 0}, {0, axis, 0}, params);
    });
    const RefRgba background = FromArgb(PicturesBackground);
    const double alpha = c.Opacity == 100 ? 255 : 64;
    // The texels of the drawn level, as the picture's store makes them.
    auto* level = dynamic_cast<TSysBitmap*>(image->Store->GetBitmap(c.MipLevel));
    ASSERT_TRUE(level && level->PixelFormat->BytesPerPixel == 4);
    ExpectPicture(
        shot.Get(),
        [&](int x, int y) {
          int tx = c.Texels.left + (x - 8) / k, ty = c.Texels.top + (y - 16) / k;
          if (x < 8 || y < 16 || tx >= c.Texels.right || ty >= c.Texels.bottom) return background;
          TFColorA p = level->View32(ty)[tx];
          RefRgba t{double(p.R), double(p.G), double(p.B), alpha};
          return Over(t, background);
        },
        2);
  }
}

// Antialiased pictures fade out over one pixel beyond each edge (of the corners between two
// soft edges, the top-left and bottom-right at half alpha, the other two not at all).
TEST_F(Pictures, AntialiasedPicturesHaveSoftEdges) {
  const std::uint32_t color = 0xFFC05020;
  // A texture without padding (64 × 32), so that filtering at its edges clamps to them.
  auto bitmap = CreateSysBitmap(64, 32, PixelFormatA8R8G8B8);
  for (int y = 0; y < 32; ++y)
    for (int x = 0; x < 64; ++x) bitmap->View32(y)[x] = {0x20, 0x50, 0xC0, 255};
  const int L = 50, T = 60, W = 128, H = 64;
  for (bool attached : {false, true}) {
    SCOPED_TRACE(attached ? "attached" : "tiled");
    auto image = ImageFromBitmap(bitmap.Get(), false, u"soft.bmp");
    if (attached) image->GetTagList()->Add(MakeRef<TBitmapTexture>(S.Get(), bitmap.Get()).Detach());
    TPictureParams params = DefaultPictureParams;
    params.Antialias = 1;
    auto shot = Frame(PicturesBackground, [&](T3DDrawer* d) {
      d->DrawImage(image.Get(), {float(L), float(T), 0}, {0, 0}, {2, 0, 0}, {0, 2, 0}, params);
    });
    const RefRgba background = FromArgb(PicturesBackground);
    RefRgba ring = FromArgb(color);
    ring.A = 127.5;
    ExpectPicture(
        shot.Get(),
        [&](int x, int y) {
          int u = x - L, v = y - T;
          bool inX = u >= 0 && u < W, inY = v >= 0 && v < H;
          if (inX && inY) return FromArgb(color);
          bool colRing = inY && (u == -1 || u == W), rowRing = inX && (v == -1 || v == H);
          bool corner = (u == -1 && v == -1) || (u == W && v == H);
          return colRing || rowRing || corner ? Over(ring, background) : background;
        },
        2);
  }
}

// A picture with alpha through each shader path: premultiplied content (premul4), per-channel
// curves on straight and premultiplied content, and the height-map shader on a flat height.
TEST_F(Pictures, ShaderPathsOfPicturesWithAlpha) {
  // Alpha falls from left to right; the colour changes from top to bottom.
  const int W = 64, H = 64;
  auto straight = [&](int x, int y) {
    return RefRgba{double(40 + 3 * y), double(200 - 2 * y), 90, double(255 - 3 * x)};
  };
  auto bitmap = CreateSysBitmap(W, H, PixelFormatA8R8G8B8);
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W; ++x) {
      RefRgba c = straight(x, y);
      bitmap->View32(y)[x] = {std::uint8_t(c.B), std::uint8_t(c.G), std::uint8_t(c.R),
                              std::uint8_t(c.A)};
    }
  auto inverse = MakeRef<TRampTable>(S.Get(), [](int i) { return 255.0 - i; });
  auto identity = MakeRef<TRampTable>(S.Get(), [](int i) { return double(i); });
  struct Case {
    const char* Name;
    std::uint8_t Premultiplied, GradeMode;
    std::int32_t ShaderKind;
  } cases[] = {{"premul4", 1, 0, 0},
               {"color_grade_linear", 0, 2, 0},
               {"color_grade_linear_prem", 1, 2, 0},
               {"heightmap", 0, 0, 2}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    auto image = ImageFromBitmap(bitmap.Get(), false, u"alpha.bmp");
    TPictureParams params = DefaultPictureParams;
    params.Premultiplied = c.Premultiplied;
    params.GradeMode = c.GradeMode;
    params.GradeTableA = inverse.Get();
    params.GradeTableB = identity.Get();
    params.GradeBlend = 0.3f;
    params.ShaderKind = c.ShaderKind;
    params.Opacity = 90;
    params.Filtering = TFilteringMode::fm_Nearest;
    // Four screen pixels per picture pixel, point-sampled.
    auto shot = Frame(PicturesBackground, [&](T3DDrawer* d) {
      d->DrawImage(image.Get(), {0, 0, 0}, {0, 0}, {4, 0, 0}, {0, 4, 0}, params);
    });
    const RefRgba background = FromArgb(PicturesBackground);
    const double opacity = std::nearbyint(90 * 2.55) / 255;
    ExpectPicture(
        shot.Get(),
        [&](int x, int y) {
          RefRgba p = straight(x / 4, y / 4);
          RefRgba out{p.R, p.G, p.B, p.A * opacity};
          if (c.GradeMode == 2) {
            for (double* ch : {&out.R, &out.G, &out.B})
              *ch = inverse->Lookup(*ch) + (identity->Lookup(*ch) - inverse->Lookup(*ch)) * 0.3;
          } else if (c.ShaderKind == 2) {
            // A flat height: the normal (0, 0, 1) as colour, the picture's own alpha.
            out = {127.5, 127.5, 255, p.A};
          }
          return Over(out, background);
        },
        // Premultiplied content is stored as bytes of rgb × alpha, rounded down, before the
        // shader divides by the alpha: up to one level more.
        c.Premultiplied ? 3 : 2);
  }
}

// The mask turns its brightest channel into alpha and tints the content by its colour unless it
// is grey; where the mask draws nothing (black) the viewport shows nothing.
TEST_F(Pictures, ViewportMasksTheContent) {
  const std::uint32_t content = 0xFF3080C0;
  struct Case {
    std::uint32_t Mask;
    double Opacity;
  } cases[] = {{0xFFFFFFFF, 100}, {0xFF808080, 100}, {0xFFFF0000, 100},
               {0xFF000000, 100}, {0xFFFFFFFF, 60},  {0xFF40C040, 100}};
  const TRect maskRect{60, 50, 200, 170};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << c.Mask << std::dec << " opacity " << c.Opacity);
    auto contentItem = MakeRef<TCallbackItem>();
    contentItem->Body = [&](T3DDrawer* d) { d->FillBox({0, 0}, {256, 0}, {0, 256}, content); };
    auto maskItem = MakeRef<TCallbackItem>();
    maskItem->Body = [&](T3DDrawer* d) {
      d->FillBox({float(maskRect.left), float(maskRect.top)},
                 {float(maskRect.right), float(maskRect.top)},
                 {float(maskRect.left), float(maskRect.bottom)}, c.Mask);
    };
    auto shot = Frame(PicturesBackground, [&](T3DDrawer* d) {
      d->DrawViewport(maskItem.Get(), contentItem.Get(), nullptr, c.Opacity, 0, {0, 0});
    });
    const RefRgba background = FromArgb(PicturesBackground);
    RefRgba m = FromArgb(c.Mask), k = FromArgb(content);
    for (double* ch : {&m.R, &m.G, &m.B}) *ch /= 255;
    double grey = (1 - std::abs(m.R - m.G)) * (1 - std::abs(m.G - m.B)) * (1 - std::abs(m.B - m.R));
    RefRgba tint{m.R + (1 - m.R) * grey, m.G + (1 - m.G) * grey, m.B + (1 - m.B) * grey, 0};
    RefRgba inside{tint.R * k.R, tint.G * k.G, tint.B * k.B,
                   std::max({m.R, m.G, m.B}) * 255 * std::nearbyint(c.Opacity * 2.55) / 255};
    ExpectPicture(
        shot.Get(),
        [&](int x, int y) {
          bool in =
              x >= maskRect.left && x < maskRect.right && y >= maskRect.top && y < maskRect.bottom;
          return in ? Over(inside, background) : background;
        },
        2);
  }
}

// A pattern fills the content layer with tiles from its corner, under the content item.
TEST_F(Pictures, ViewportPatternTilesTheContentLayer) {
  auto pattern = MakeTexels(100, 100);
  auto image = ImageFromBitmap(pattern.Get(), false, u"pattern.bmp");
  auto contentItem = MakeRef<TCallbackItem>();
  contentItem->Body = [](T3DDrawer* d) {
    d->FillBox({200, 200}, {256, 200}, {200, 256}, 0xFF00FF00);  // over the pattern
  };
  auto maskItem = MakeRef<TCallbackItem>();
  maskItem->Body = [](T3DDrawer* d) { d->FillBox({0, 0}, {256, 0}, {0, 256}, 0xFFFFFFFF); };
  auto shot = Frame(PicturesBackground, [&](T3DDrawer* d) {
    d->DrawViewport(maskItem.Get(), contentItem.Get(), image.Get(), 100, 0, {0, 0});
  });
  ExpectPicture(
      shot.Get(),
      [&](int x, int y) {
        if (x >= 200 && y >= 200) return FromArgb(0xFF00FF00);
        return Texel(x % 100, y % 100);
      },
      2);
}

// During a blur pass every picture, box and video frame grows the drawn bounds by the screen
// rectangle it covers (in the plane z = 0 the projection is the identity).
TEST_F(Pictures, DrawnAreasGrowTheBlurPassBounds) {
  auto picture = MakeTexels(64, 64);
  auto image = ImageFromBitmap(picture.Get(), false, u"b.bmp");
  auto video = Drawer->CreateVideoImage(64, 32, false);
  struct Case {
    const char* Name;
    std::function<void(T3DDrawer*)> Draw;
    TRect Want;
  } cases[] = {
      {"box",
       [](T3DDrawer* d) {
         TBoxParams p = DefaultBoxParams;
         p.Width = 30;
         p.Height = 20;
         d->DrawBox({10.5f, 20, 0}, {0, 0}, {2, 0, 0}, {0, 3, 0}, p);
       },
       {10, 20, 71, 80}},
      {"picture at mip level 1 with a crop",
       [&](T3DDrawer* d) {
         TPictureParams p = DefaultPictureParams;
         p.MipLevel = 1;
         p.Crop = {8, 4, 40, 24};
         d->DrawImage(image.Get(), {100, 50, 0}, {8, 4}, {2, 0, 0}, {0, 2, 0}, p);
       },
       {100, 50, 164, 90}},
      {"video frame",
       [&](T3DDrawer* d) {
         TVideoDrawParams p;
         p.Opacity = 100;
         p.Region = {0, 0, 64, 32};
         d->DrawVideo(video.Get(), {5, 6, 0}, {0, 0}, {1.5f, 0, 0}, {0, 1, 0}, p);
       },
       {5, 6, 101, 38}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    Drawer->InBlurPass = true;
    Drawer->DrawnBounds = EmptyDrawnBounds;
    Frame(PicturesBackground, c.Draw);
    Drawer->InBlurPass = false;
    EXPECT_EQ(Drawer->DrawnBounds, c.Want);
  }
}

// A mask read as normals displaces the content: a flat normal leaves it in place, a tilted one
// moves the reads by (red - 0.5) × strength pixels.
TEST_F(Pictures, NormalMappedViewportDisplacesTheContent) {
  const std::uint32_t c1 = 0xFF102040, c2 = 0xFFF0C080;
  struct Case {
    std::uint32_t Normal;
    float Strength;
  } cases[] = {{0xFF8080FF, 40}, {0xFFC080FF, 40}, {0xFF4080FF, 24}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << c.Normal);
    auto contentItem = MakeRef<TCallbackItem>();
    contentItem->Body = [&](T3DDrawer* d) {
      TBoxParams ramp = DefaultBoxParams;
      ramp.FillMode = 6;  // colour 1 on the left, colour 2 on the right
      ramp.Color1 = c1;
      ramp.Color2 = c2;
      ramp.Width = 256;
      ramp.Height = 256;
      d->DrawBox({0, 0, 0}, {0, 0}, {1, 0, 0}, {0, 1, 0}, ramp);
    };
    auto maskItem = MakeRef<TCallbackItem>();
    maskItem->Body = [&](T3DDrawer* d) { d->FillBox({0, 0}, {256, 0}, {0, 256}, c.Normal); };
    auto shot = Frame(PicturesBackground, [&](T3DDrawer* d) {
      d->DrawViewport(maskItem.Get(), contentItem.Get(), nullptr, 100, 1, {c.Strength, 0});
    });
    const double shift = (((c.Normal >> 16) & 255) / 255.0 - 0.5) * c.Strength;
    const RefRgba a = FromArgb(c1), b = FromArgb(c2);
    // Away from the edges, where the extended edge would show instead of the ramp.
    for (int y : {40, 128, 200}) {
      for (int x = 30; x < 226; ++x) {
        RefRgba want = Mix(a, b, (x + 0.5 + shift) / 256);
        TFColorA got = shot->View32(y)[x];
        ASSERT_NEAR(got.R, want.R, 2) << x << "," << y;
        ASSERT_NEAR(got.G, want.G, 2) << x << "," << y;
        ASSERT_NEAR(got.B, want.B, 2) << x << "," << y;
      }
    }
  }
}

// A one-pixel checkerboard across two tiles, drawn antialiased from the texture store at level
// 0. Drawn 1:1 every texel shows as it is (only level 0 is read); shrunk to 0.4 pixels per
// texel, by the item's axes or by a view of 0.4 pixels per scene unit, its levels 1 and 2 are
// read and they are flat grey. Reading level 0 there instead gives stripes of a quarter and
// three quarters.
TEST_F(Pictures, MipLevelsAreReadOnlyWhereThePictureShrinks) {
  const int W = 600, H = 300;  // wider than the largest tile
  auto bitmap = CreateSysBitmap(W, H, PixelFormatA8R8G8B8);
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W; ++x) {
      const std::uint8_t v = (x + y) % 2 ? 255 : 0;
      bitmap->View32(y)[x] = {v, v, v, 255};
    }
  auto image = ImageFromBitmap(bitmap.Get(), false, u"checker.bmp");
  ASSERT_TRUE(image);
  TPictureParams params = DefaultPictureParams;
  params.Antialias = 1;
  const int N = 256;  // the screen's size
  struct Case {
    const char* Name;
    float Scale;       // item units per texel
    float UnitPixels;  // screen pixels per item unit
  };
  const Case cases[] = {
      {"1:1", 1, 1}, {"shrunk by the axes", 0.4f, 1}, {"shrunk by the view", 1, 0.4f}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    const float at = c.Scale == 1 && c.UnitPixels == 1 ? 0 : 8;  // item units
    auto shot = Frame(PicturesBackground, [&](T3DDrawer* d) {
      T3DViewParams view;
      d->Screen->GetView(view);
      view.VisibleArea = {0, 0, N * c.UnitPixels, N * c.UnitPixels};
      d->Screen->SetView(view);
      d->DrawImage(image.Get(), {at, at, 0}, {0, 0}, {c.Scale, 0, 0}, {0, c.Scale, 0}, params);
    });
    const double pixelsPerTexel = c.Scale * c.UnitPixels;
    const int first = int(std::ceil(at * c.UnitPixels)) + 2;
    const int last = std::min(N, int(at * c.UnitPixels + H * pixelsPerTexel)) - 2;
    ExpectPixels(
        shot.Get(),
        {first, first, std::min(N, int(at * c.UnitPixels + W * pixelsPerTexel)) - 2, last},
        [&](int x, int y) {
          if (pixelsPerTexel < 1) return RefRgba{127.5, 127.5, 127.5, 255};
          const double v = (x + y) % 2 ? 255 : 0;
          return RefRgba{v, v, v, 255};
        },
        3);
  }
}

}  // namespace
}  // namespace kyv
