// Probes of the draw manager's frame and item drawing: one scene per frame, nested opacity and
// grading layers, the blur and sharpening thresholds, blur modes the filters do not know, the
// transition's time limits, one motion-blur sub-frame and the strips outside the show, written
// against the public headers with expected values worked out by hand. The back buffer's red
// channel is read (its alpha is not what these probes are about).
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "compositor/draw/DrawManager3D3.h"
#include "compositor/draw/YUVImage3D.h"
#include "compositor/gpu/Dev3DRTPool.h"
#include "compositor/transitions/qxKyvTypes2.h"
#include "image/bitmaps/SysBitmap.h"
#include "image/store/SysImage.h"
#include "tests/device3d/DeviceFixture.h"

namespace kyv {
namespace {

// An item that runs a drawing routine and answers the compositing queries it is given.
class ProbeItem : public TDrawItem {
 public:
  std::function<void(T3DDrawer*)> Body;
  float Blur = 0, Opacity = 100;
  bool NestedOpacity = false, NestedColor = false;
  std::int32_t BlurMode = 1;

  float GetBlur() override { return Blur; }
  float GetOpacity() override { return Opacity; }
  bool IsNestedOpacity() override { return NestedOpacity; }
  bool IsNestedColorisation() override { return NestedColor; }
  std::int32_t GetBlurMode() override { return BlurMode; }
  void Draw(T3DDrawer* drawer) override {
    if (Body) Body(drawer);
  }
};

TRef<ProbeItem> Item(std::function<void(T3DDrawer*)> body) {
  auto i = MakeRef<ProbeItem>();
  i->Body = std::move(body);
  return i;
}

class DrawerProbe : public kyvtest::OffscreenScreen {
 protected:
  void SetUp() override {
    OffscreenScreen::SetUp();
    D = MakeRef<T3DDrawer>(S.Get());
    D->InitShaders();
    D->NoPresent = true;
    S->GetView(ScreenView);
  }
  void TearDown() override {
    D.Reset();
    OffscreenScreen::TearDown();
  }

  // A solid quad in view units, drawn as a box would be (growing the drawn area of a blur).
  void Quad(T3DDrawer* d, float l, float t, float r, float b, std::uint32_t c) {
    d->GrowDrawnBounds({l, t, 0}, {r, t, 0}, {r, b, 0}, {l, b, 0});
    S->DrawQuad({l, t, 0}, {r, t, 0}, {l, b, 0}, {r, b, 0}, c, c, c, c);
  }

  // Draws a root item that clears the frame to opaque black and then runs body; the frame's red
  // channel.
  TRef<TSysBitmap> Frame(const std::function<void(T3DDrawer*)>& body,
                         const T3DViewParams* view = nullptr) {
    auto root = Item([&](T3DDrawer* d) {
      S->Clear(0xFF000000, true);
      body(d);
    });
    EXPECT_TRUE(D->DrawItemInView(root.Get(), view ? *view : ScreenView));
    return Shot();
  }
  static int R(TSysBitmap* b, int x, int y) { return b->View32(y)[x].R; }
  static int G(TSysBitmap* b, int x, int y) { return b->View32(y)[x].G; }

  TRef<T3DDrawer> D;
  T3DViewParams ScreenView;
};

TEST_F(DrawerProbe, NestedItemsShareOneSceneAndInitShadersMakesNothingTwice) {
  TShader* unsharp = D->UnsharpShader.Get();
  TBlurFilter* blur = D->BlurFilter.Get();
  TRenderTargetManager* layers = D->LayerPool.Get();
  D->InitShaders();
  EXPECT_EQ(D->UnsharpShader.Get(), unsharp);
  EXPECT_EQ(D->BlurFilter.Get(), blur);
  EXPECT_EQ(D->LayerPool.Get(), layers);
  EXPECT_EQ(D->TargetRect, (TRect{0, 0, W, H}));

  auto leaf = Item([&](T3DDrawer* d) { Quad(d, 10, 10, 20, 20, 0xFFFFFFFF); });
  auto inner = Item([&](T3DDrawer* d) {
    d->DrawItem(leaf.Get());
    d->DrawItem(leaf.Get());
  });
  std::int32_t frames = S->FrameCounter.load();
  auto shot = Frame([&](T3DDrawer* d) {
    EXPECT_EQ(S->SceneDepth, 1);
    d->DrawItem(inner.Get());
    d->DrawItem(leaf.Get());
  });
  EXPECT_EQ(S->FrameCounter.load(), frames + 1);
  EXPECT_EQ(S->SceneDepth, 0);
  EXPECT_EQ(D->Depth, 0);
  EXPECT_EQ(R(shot.Get(), 15, 15), 255);
}

TEST_F(DrawerProbe, NestedOpacityAndColourisationLayers) {
  struct Case {
    float Opacity;
    bool Nested, Color;
    int Red;  // of a white quad over black
  } cases[] = {
      {100, true, false, 255},  // not below 100: direct
      {50, true, false, 127},   // trunc(50 × 2.55) = 127 through a layer
      {99, true, false, 252},   // trunc(252.45)
      {50, false, false, 255},  // the item's own business: drawn directly at full colour
      {0, true, false, 255},    // nothing above 0 and no grading: direct, no layer
      {100, false, true, 255},  // grading mode 0: through a layer, no shader
      {50, true, true, 127},    // both: the layer at alpha 127
  };
  for (const auto& c : cases) {
    auto item = Item([&](T3DDrawer* d) { Quad(d, 40, 40, 120, 120, 0xFFFFFFFF); });
    item->Opacity = c.Opacity;
    item->NestedOpacity = c.Nested;
    item->NestedColor = c.Color;
    auto shot = Frame([&](T3DDrawer* d) { d->DrawItem(item.Get()); });
    std::string what =
        std::to_string(c.Opacity) + (c.Nested ? " nested" : "") + (c.Color ? " colourised" : "");
    EXPECT_NEAR(R(shot.Get(), 80, 80), c.Red, 1) << what;
    EXPECT_EQ(R(shot.Get(), 20, 80), 0) << what;
  }
}

TEST_F(DrawerProbe, BlurAndSharpeningThresholds) {
  // A one-pixel white line: drawn directly it stays one pixel wide; any blur pass goes through
  // half resolution and spreads it.
  auto line = Item([&](T3DDrawer* d) { Quad(d, 100, 50, 101, 150, 0xFFFFFFFF); });
  const struct {
    float Blur;
    bool Blurred;
  } cases[] = {{0, false}, {0.000009f, false}, {0.000011f, true}, {3000, true}};
  for (const auto& c : cases) {
    line->Blur = c.Blur;
    auto shot = Frame([&](T3DDrawer* d) { d->DrawItem(line.Get()); });
    if (c.Blurred)
      EXPECT_LT(R(shot.Get(), 100, 100), 200) << c.Blur;
    else
      EXPECT_EQ(R(shot.Get(), 100, 100), 255) << c.Blur;
  }

  // Sharpening: a grey line (128) on grey (64). Blur −20000 reaches the shader as strength 2:
  // the 3 × 3 mean at the line is 96, so the line becomes 128 + 2 × 32 = 192 and its neighbour
  // (mean 80) 64 − 2 × 16 = 32.
  auto grey = Item([&](T3DDrawer* d) {
    Quad(d, 60, 40, 140, 160, 0xFF404040);
    Quad(d, 100, 40, 101, 160, 0xFF808080);
  });
  grey->Blur = -20000;
  auto shot = Frame([&](T3DDrawer* d) { d->DrawItem(grey.Get()); });
  EXPECT_NEAR(R(shot.Get(), 100, 100), 192, 2);
  EXPECT_NEAR(R(shot.Get(), 99, 100), 32, 2);
  EXPECT_NEAR(R(shot.Get(), 80, 100), 64, 1);
  // Inside an open sharpening layer (closed with strength 0) the negative blur is ignored.
  shot = Frame([&](T3DDrawer* d) {
    d->BeginUnsharpLayer();
    d->DrawItem(grey.Get());
    d->EndUnsharpLayer(0);
  });
  EXPECT_NEAR(R(shot.Get(), 100, 100), 128, 1);
  EXPECT_NEAR(R(shot.Get(), 99, 100), 64, 1);
}

TEST_F(DrawerProbe, BlurModesAboveFiveAreDrawnAsTheDefaultMode) {
  // White up to the visible area's left edge: mode 1 extends that edge before blurring, so the
  // first column stays white; mode 0 blurs it with the black beyond.
  auto item = Item([&](T3DDrawer* d) { Quad(d, 0, 60, 128, 200, 0xFFFFFFFF); });
  item->Blur = 14000;  // amount 14
  std::vector<TRef<TSysBitmap>> shots;
  for (int mode : {1, 0, 6, 9}) {
    item->BlurMode = mode;
    // Another item first leaves the direction filter set up differently.
    auto other = Item([&](T3DDrawer* d) { Quad(d, 200, 10, 250, 30, 0xFFFFFFFF); });
    other->Blur = 40000;
    other->BlurMode = 3;
    shots.push_back(Frame([&](T3DDrawer* d) {
      d->DrawItem(other.Get());
      S->Clear(0xFF000000, true);
      d->DrawItem(item.Get());
    }));
  }
  EXPECT_GT(R(shots[0].Get(), 0, 130), 240);
  EXPECT_LT(R(shots[1].Get(), 0, 130), 200);
  for (int k : {2, 3})
    for (int y = 0; y < H; y += 3)
      for (int x = 0; x < W; x += 3)
        ASSERT_NEAR(R(shots[k].Get(), x, y), R(shots[0].Get(), x, y), 1)
            << "mode " << (k == 2 ? 6 : 9) << " at " << x << "," << y;
}

TEST_F(DrawerProbe, TransitionTimeLimits) {
  auto a = Item([&](T3DDrawer* d) { Quad(d, 0, 0, 256, 256, 0xFFFF0000); });
  auto b = Item([&](T3DDrawer* d) { Quad(d, 0, 0, 256, 256, 0xFF00FF00); });
  auto rec = MakeRef<TKyvFilter>();
  rec->Effect = MakeRef<TKyvEffect>(0);  // the cross-fade
  rec->Duration = 1000;
  struct Case {
    bool Record;
    double Time;
    int Red, Green;
  } cases[] = {
      {false, 500, 255, 0},                       // no record: A only
      {true, 1000, 0, 255},                       // at the duration: B only
      {true, 1500, 0, 255},  {true, -1, 0, 255},  // negative time: B only
      {true, 500, 128, 128},                      // half-way: the even mix
  };
  for (const auto& c : cases) {
    rec->Time = c.Time;
    auto shot = Frame([&](T3DDrawer* d) {
      d->DrawTransition(a.Get(), b.Get(), c.Record ? rec.Get() : nullptr, ScreenView,
                        {float(W), float(H)});
    });
    std::string what = std::string(c.Record ? "record" : "none") + " t " + std::to_string(c.Time);
    EXPECT_NEAR(R(shot.Get(), 128, 128), c.Red, 2) << what;
    EXPECT_NEAR(G(shot.Get(), 128, 128), c.Green, 2) << what;
    EXPECT_NEAR(R(shot.Get(), 3, 250), c.Red, 2) << what;
  }
}

TEST_F(DrawerProbe, OneMotionBlurSubFrame) {
  // (opaque black + white × 0.6) × 0.625: red 0.375 where the sub-frame is white, black
  // elsewhere; alpha stays 1 ((1 + 0.6) × 0.625), so the blending of the sum changes nothing.
  auto shot = Frame([&](T3DDrawer* d) {
    d->BeginMotionBlur();
    Quad(d, 0, 0, 128, 256, 0xFFFFFFFF);
    d->AddMotionBlurFrame(0.6, 0.625);
    d->EndMotionBlur();
  });
  EXPECT_NEAR(R(shot.Get(), 64, 128), 95.6, 1.5);
  EXPECT_EQ(R(shot.Get(), 192, 128), 0);
  EXPECT_FALSE(D->MotionAccum || D->MotionTarget) << "the targets went back";
}

TEST_F(DrawerProbe, FillOutsideAScaledShowArea) {
  const TFColor colour{0xC0, 0x80, 0x40};  // B, G, R: red 0x40
  // A show area of (20, 30)–(200, 150): four strips around it.
  T3DViewParams v = ScreenView;
  v.VisibleArea = {20, 30, 200, 150};
  v.Scale = {180, 120};
  auto shot = Frame([&](T3DDrawer* d) { d->FillOutsideArea(colour); }, &v);
  const struct {
    int X, Y, Red;
  } px[] = {{0, 0, 0x40},     {255, 29, 0x40}, {19, 100, 0x40},  {20, 100, 0},     {199, 100, 0},
            {200, 100, 0x40}, {100, 149, 0},   {100, 150, 0x40}, {255, 255, 0x40}, {100, 30, 0}};
  for (const auto& p : px) EXPECT_EQ(R(shot.Get(), p.X, p.Y), p.Red) << p.X << "," << p.Y;
}

TEST_F(DrawerProbe, FillOutsideTheShowArea) {
  const TFColor colour{0xC0, 0x80, 0x40};
  // The show area equal to the viewport: the strips lie outside the target.
  auto shot = Frame([&](T3DDrawer* d) { d->FillOutsideArea(colour); });
  for (int i = 0; i < W; ++i) {
    EXPECT_EQ(R(shot.Get(), i, 0), 0) << i;
    EXPECT_EQ(R(shot.Get(), 0, i), 0) << i;
    EXPECT_EQ(R(shot.Get(), i, H - 1), 0) << i;
    EXPECT_EQ(R(shot.Get(), W - 1, i), 0) << i;
  }
}

// --- boxes and video frames --------------------------------------------------------------------

TEST_F(DrawerProbe, BoxCornerColoursByFillMode) {
  // Red and blue, opaque; m = per-channel (a + b) shr 1 = (127, 0, 127).
  const int red[2] = {255, 0}, blue[2] = {0, 255};
  const int mr = 127, mb = 127;
  struct Corner {
    int R, B;
  };
  auto c1 = Corner{red[0], blue[0]}, c2 = Corner{red[1], blue[1]}, m = Corner{mr, mb};
  // Top-left, top-right, bottom-left, bottom-right.
  const Corner table[9][4] = {{c1, m, m, c2},   {m, c1, c2, m},   {c2, m, m, c1},
                              {m, c2, c1, m},   {c2, c2, c1, c1}, {c1, c1, c2, c2},
                              {c1, c2, c1, c2}, {c2, c1, c2, c1}, {c1, c1, c1, c1}};
  const int px[4][2] = {{20, 20}, {219, 20}, {20, 219}, {219, 219}};
  for (int mode = 0; mode <= 8; ++mode) {
    TBoxParams p = DefaultBoxParams;
    p.FillMode = mode;
    p.Color1 = 0xFFFF0000;
    p.Color2 = 0xFF0000FF;
    p.Width = 200;
    p.Height = 200;
    auto shot = Frame([&](T3DDrawer* d) {
      d->DrawBox({20, 20, 0}, {0, 0}, {1, 0, 0}, {0, 1, 0}, p);
    });
    for (int k = 0; k < 4; ++k) {
      const TFColorA c = shot->View32(px[k][1])[px[k][0]];
      EXPECT_NEAR(c.R, table[mode][k].R, 3) << "mode " << mode << " corner " << k;
      EXPECT_NEAR(c.B, table[mode][k].B, 3) << "mode " << mode << " corner " << k;
    }
    EXPECT_EQ(R(shot.Get(), 19, 100) + R(shot.Get(), 220, 100), 0) << mode;
  }
}

TEST_F(DrawerProbe, BoxOpacitySoftEdgesAndBorders) {
  auto box = [&](const TBoxParams& p) {
    return Frame([&](T3DDrawer* d) { d->DrawBox({20, 20, 0}, {0, 0}, {1, 0, 0}, {0, 1, 0}, p); });
  };
  TBoxParams p = DefaultBoxParams;
  p.Color1 = 0xFFFFFFFF;
  p.Width = 100;
  p.Height = 100;
  // Opacity 50 of an opaque colour: alpha trunc(255 × 50 × 0.01) = 127.
  p.Opacity = 50;
  EXPECT_NEAR(R(box(p).Get(), 70, 70), 127, 1);
  p.Opacity = 0;
  EXPECT_EQ(R(box(p).Get(), 70, 70), 0);
  p.Opacity = 100;

  // Soft left edge only: the left side fades, the other three stay hard.
  p.SoftLeft = 1;
  auto shot = box(p);
  bool fades = false;
  for (int x = 18; x <= 21; ++x) fades |= R(shot.Get(), x, 70) > 0 && R(shot.Get(), x, 70) < 250;
  EXPECT_TRUE(fades);
  EXPECT_EQ(R(shot.Get(), 119, 70), 255);
  EXPECT_EQ(R(shot.Get(), 120, 70), 0);
  EXPECT_EQ(R(shot.Get(), 70, 19), 0);
  EXPECT_EQ(R(shot.Get(), 70, 20), 255);
  EXPECT_EQ(R(shot.Get(), 70, 119), 255);
  EXPECT_EQ(R(shot.Get(), 70, 120), 0);

  // FillBox takes the colour's alpha once: alpha 128 draws as 128, not 64.
  shot = Frame([&](T3DDrawer* d) { d->FillBox({20, 20}, {120, 20}, {20, 120}, 0x80FFFFFF); });
  EXPECT_NEAR(R(shot.Get(), 70, 70), 128, 1);
  EXPECT_EQ(R(shot.Get(), 121, 70), 0);

  // A border of no width draws nothing; a border 10 wide frames a 100 × 80 rectangle.
  T3DBasis basis;
  basis.Origin = {20, 20, 0};
  basis.A1 = {1, 0, 0};
  basis.A2 = {0, 1, 0};
  basis.A3 = {0, 0, 1};
  basis.InvDet = 1;
  shot = Frame([&](T3DDrawer* d) {
    d->DrawImageBorder(basis, {0, 0}, {0, 10}, {100, 80}, 0xFFFFFFFF, 100, false);
  });
  for (int y = 15; y < 105; y += 5)
    for (int x = 15; x < 125; x += 5) ASSERT_EQ(R(shot.Get(), x, y), 0) << x << "," << y;
  shot = Frame([&](T3DDrawer* d) {
    d->DrawImageBorder(basis, {0, 0}, {10, 10}, {100, 80}, 0xFFFFFFFF, 100, false);
  });
  const struct {
    int X, Y, Red;
  } border[] = {{25, 60, 255}, {29, 60, 255},  {30, 60, 0},  {70, 25, 255},
                {70, 30, 0},   {115, 60, 255}, {109, 60, 0}, {70, 95, 255},
                {70, 89, 0},   {19, 60, 0},    {120, 60, 0}, {70, 100, 0}};
  for (const auto& b : border) EXPECT_EQ(R(shot.Get(), b.X, b.Y), b.Red) << b.X << "," << b.Y;
}

TEST_F(DrawerProbe, VideoFrameAtFullOpacityIsOpaque) {
  TRef<T3DYUV> img = D->CreateVideoImage(64, 64, true);
  ASSERT_TRUE(img && img->RgbaTexture);
  TSysBitmap* b = img->BeginPlane(4);
  ASSERT_TRUE(b);
  for (int y = 0; y < 64; ++y)
    for (int x = 0; x < 64; ++x) b->View32(y)[x] = {255, 255, 255, 255};
  ASSERT_TRUE(img->EndPlane(4, b));
  // Opacity 100 → alpha 255 (not 254); 50 → 128 (127.5 rounded).
  for (auto [opacity, red] : {std::pair{100.0f, 255}, std::pair{50.0f, 128}}) {
    TVideoDrawParams v;
    v.Opacity = opacity;
    v.Region = {0, 0, 64, 64};
    auto shot = Frame([&](T3DDrawer* d) {
      d->DrawVideo(img.Get(), {100, 100, 0}, {0, 0}, {1, 0, 0}, {0, 1, 0}, v);
    });
    EXPECT_NEAR(R(shot.Get(), 130, 130), red, opacity == 100 ? 0 : 1) << opacity;
    EXPECT_EQ(R(shot.Get(), 99, 130), 0);
  }
  img.Reset();
  EXPECT_EQ(D->VideoImages->Count(), 0);
}

TEST_F(DrawerProbe, PictureOpacityAndCrop) {
  // 64 × 64, opaque: red 4x, green 4y, blue 255.
  auto bmp = CreateSysBitmap(64, 64, PixelFormatA8R8G8B8);
  for (int y = 0; y < 64; ++y)
    for (int x = 0; x < 64; ++x)
      bmp->View32(y)[x] = {255, std::uint8_t(4 * y), std::uint8_t(4 * x), 255};
  TRef<TImage> img = ImageFromBitmap(bmp.Get(), false, u"probe.png");
  auto draw = [&](const TPictureParams& p) {
    return Frame([&](T3DDrawer* d) {
      d->DrawImage(img.Get(), {100, 100, 0}, {0, 0}, {1, 0, 0}, {0, 1, 0}, p);
    });
  };
  // A tiled texture takes the rounded opacity: 100 → 255, 25 → 64 (63.75).
  for (auto [opacity, blue] : {std::pair{100.0f, 255}, std::pair{25.0f, 64}}) {
    TPictureParams p = DefaultPictureParams;
    p.Opacity = opacity;
    auto shot = draw(p);
    EXPECT_NEAR(shot->View32(130)[130].B, blue, 1) << opacity;
    EXPECT_EQ(shot->View32(130)[99].B, 0);
  }
  // A crop draws only that part, where it lies in the picture.
  TPictureParams p = DefaultPictureParams;
  p.Crop = {10, 10, 20, 20};
  auto shot = draw(p);
  for (int y = 100; y < 130; ++y)
    for (int x = 100; x < 130; ++x) {
      const TFColorA c = shot->View32(y)[x];
      const bool in = x >= 110 && x < 120 && y >= 110 && y < 120;
      EXPECT_EQ(c.B, in ? 255 : 0) << x << "," << y;
      if (in) {
        EXPECT_NEAR(c.R, 4 * (x - 100), 1) << x << "," << y;
        EXPECT_NEAR(c.G, 4 * (y - 100), 1) << x << "," << y;
      }
    }
}

TEST_F(DrawerProbe, ViewHelpersAndTheShaderStack) {
  T3DViewParams v;
  v.Viewport = {10, 20, 210, 170};
  v.VisibleArea = {30, 40, 130, 90};
  v.Scale = {400, 300};
  v.PixelOrigin = {1, 2};
  const T3DViewParams t = D->MakeTargetView(v);
  EXPECT_EQ(t.Viewport, (TRect{0, 0, 200, 150}));
  EXPECT_FLOAT_EQ(t.PixelOrigin.x, -9);
  EXPECT_FLOAT_EQ(t.PixelOrigin.y, -18);
  EXPECT_FLOAT_EQ(t.VisibleArea.left, 30);
  EXPECT_FLOAT_EQ(t.Scale.x, 400);
  // Centred: origin at the viewport's corner, the 100 × 50 visible size centred in 200 × 150.
  const T3DViewParams c = D->MakeCenteredView(v);
  EXPECT_EQ(c.Viewport, v.Viewport);
  EXPECT_FLOAT_EQ(c.PixelOrigin.x, 10);
  EXPECT_FLOAT_EQ(c.PixelOrigin.y, 20);
  EXPECT_FLOAT_EQ(c.VisibleArea.left, 50);
  EXPECT_FLOAT_EQ(c.VisibleArea.top, 50);
  EXPECT_FLOAT_EQ(c.VisibleArea.right, 150);
  EXPECT_FLOAT_EQ(c.VisibleArea.bottom, 100);
  EXPECT_FLOAT_EQ(c.Scale.x, 100);
  EXPECT_FLOAT_EQ(c.Scale.y, 50);

  D->View = v;
  EXPECT_DOUBLE_EQ(D->GetViewScale(), 0.25);
  D->View.Scale.x = 0;
  EXPECT_DOUBLE_EQ(D->GetViewScale(), 1);
  D->View.VisibleArea = {10.4f, 11.6f, 20.2f, 30.7f};
  EXPECT_EQ(D->GetTargetRect(), (TRect{10, 12, 20, 31}));

  D->SelectShader(D->UnsharpShader.Get());
  D->SelectShader(D->MotionBlurShader.Get());
  EXPECT_EQ(D->ShaderStack->Count(), 2);
  D->SelectShader(nullptr);
  ASSERT_EQ(D->ShaderStack->Count(), 1);
  EXPECT_EQ(D->ShaderStack->Get(0), static_cast<void*>(D->UnsharpShader.Get()));
  D->SelectShader(nullptr);
  D->SelectShader(nullptr);  // an empty stack binds no shader and stays empty
  EXPECT_EQ(D->ShaderStack->Count(), 0);
}

TEST_F(DrawerProbe, MaskedViewport) {
  // White content; the mask is white on the left, grey 0x80 bottom right, blue top right, and
  // black (the mask layer's clear colour) elsewhere.
  auto content = Item([&](T3DDrawer* d) { Quad(d, 0, 0, 256, 256, 0xFFFFFFFF); });
  auto mask = Item([&](T3DDrawer* d) {
    Quad(d, 0, 0, 128, 200, 0xFFFFFFFF);
    Quad(d, 128, 128, 256, 200, 0xFF808080);
    Quad(d, 128, 0, 256, 128, 0xFF0000FF);
  });
  for (auto [opacity, full] : {std::pair{100.0, 255}, std::pair{50.0, 128}}) {
    auto shot = Frame([&](T3DDrawer* d) {
      d->DrawViewport(mask.Get(), content.Get(), nullptr, opacity, 0, {0, 0});
    });
    const TFColorA white = shot->View32(100)[60], grey = shot->View32(160)[190];
    const TFColorA blue = shot->View32(60)[190], black = shot->View32(230)[60];
    EXPECT_NEAR(white.R, full, 1) << opacity;  // grey mask: the brightest channel is the alpha
    EXPECT_NEAR(grey.R, full * 128 / 255.0, 1.5) << opacity;
    EXPECT_NEAR(blue.B, full, 1) << opacity;  // a coloured mask tints the content
    EXPECT_LE(blue.R, 1) << opacity;
    EXPECT_EQ(black.R + black.G + black.B, 0) << opacity;
  }
}

TEST_F(DrawerProbe, DrawnBoundsOfABlurPass) {
  // Camera (128, 128, −256) from the 256² viewport; points on z = 0 project onto themselves.
  EXPECT_FLOAT_EQ(D->Camera.z, -256);
  auto quad = [&](float l, float t, float r, float b, float z = 0) {
    D->GrowDrawnBounds({l, t, 0}, {r, t, 0}, {r, b, 0}, {l, b, z});
  };
  D->View = ScreenView;
  D->DrawnBounds = EmptyDrawnBounds;
  quad(10.7f, 20.2f, 100.3f, 60.9f);  // not in a blur pass: nothing grows
  EXPECT_EQ(D->DrawnBounds, EmptyDrawnBounds);

  D->InBlurPass = true;
  quad(10.7f, 20.2f, 100.3f, 60.9f);  // truncated outward
  EXPECT_EQ(D->DrawnBounds, (TRect{10, 20, 101, 61}));
  quad(200.5f, 5.5f, 300, 70);  // the union, cut at the target's right edge
  EXPECT_EQ(D->DrawnBounds, (TRect{10, 5, 256, 70}));

  D->DrawnBounds = EmptyDrawnBounds;
  quad(-20, -5, 30, 40);  // cut at the target's left and top
  EXPECT_EQ(D->DrawnBounds, (TRect{0, 0, 30, 40}));

  // Twice the units across the view: x and y double.
  D->DrawnBounds = EmptyDrawnBounds;
  D->View.VisibleArea = {0, 0, 512, 512};
  quad(10.7f, 20.2f, 100.3f, 60.9f);
  EXPECT_EQ(D->DrawnBounds, (TRect{21, 40, 201, 122}));
  D->View = ScreenView;

  // A corner behind the eye: the widening toward the eye takes the whole target.
  D->DrawnBounds = EmptyDrawnBounds;
  quad(50, 50, 60, 60, -300);
  EXPECT_EQ(D->DrawnBounds, (TRect{0, 0, 256, 256}));
  D->InBlurPass = false;
}

TEST_F(DrawerProbe, SlideLayerDrawnBackWithItsOpacity) {
  // A white quad in a slide layer, drawn back through premul4 at opacity 128 over black: 128.
  // At opacity 0 nothing reaches the frame but its clear, which must not keep the frame before.
  for (auto [opacity, red] : {std::pair{255, 255}, std::pair{0, 0}, std::pair{0, 0},
                              std::pair{128, 128}, std::pair{77, 77}, std::pair{0, 0}}) {
    auto shot = Frame([&](T3DDrawer* d) {
      TRef<TRenderTargetTexture> layer = d->BeginSlideLayer();
      Quad(d, 40, 40, 120, 120, 0xFFFFFFFF);
      d->EndSlideLayer();
      TRenderTargetTexture* raw = layer.Get();
      const std::uint8_t before = raw->Opacity;
      const std::int32_t free = d->LayerPool->FreeList->Count();
      d->DrawLayer(std::move(layer), std::uint8_t(opacity), ScreenView);
      EXPECT_EQ(raw->Opacity, before);
      EXPECT_EQ(d->LayerPool->FreeList->Count(), free + 1);  // given back
    });
    EXPECT_NEAR(R(shot.Get(), 80, 80), red, 1) << opacity;
    EXPECT_EQ(R(shot.Get(), 30, 80), 0) << opacity;
  }
}

TEST_F(DrawerProbe, ViewportPatternTiles) {
  // A 100 × 100 pattern, green with a red first column and a blue first row, tiled under a
  // white mask: tiles start at 0, 100 and 200 in both directions.
  auto bmp = CreateSysBitmap(100, 100, PixelFormatA8R8G8B8);
  for (int y = 0; y < 100; ++y)
    for (int x = 0; x < 100; ++x)
      bmp->View32(y)[x] = x == 0   ? TFColorA{0, 0, 255, 255}
                          : y == 0 ? TFColorA{255, 0, 0, 255}
                                   : TFColorA{0, 255, 0, 255};
  TRef<TImage> pattern = ImageFromBitmap(bmp.Get(), false, u"pattern.png");
  auto nothing = Item([](T3DDrawer*) {});
  auto mask = Item([&](T3DDrawer* d) { Quad(d, 0, 0, 256, 256, 0xFFFFFFFF); });
  auto shot = Frame([&](T3DDrawer* d) {
    d->DrawViewport(mask.Get(), nothing.Get(), pattern.Get(), 100, 0, {0, 0});
  });
  for (int x : {0, 100, 200}) EXPECT_GT(R(shot.Get(), x, 50), 200) << x;
  for (int x : {1, 50, 99, 101, 199, 201, 255}) EXPECT_LT(R(shot.Get(), x, 50), 60) << x;
  for (int y : {0, 100, 200}) EXPECT_GT(shot->View32(y)[50].B, 200) << y;
  EXPECT_GT(G(shot.Get(), 250, 250), 200);
}

}  // namespace
}  // namespace kyv
