/*
 * Draws through a T3DDrawer on a 320 by 240 screen and checks the pixels that come out and the
 * state the drawer leaves behind. The fixture supplies the drawer as D and its screen as S. A test
 * draws either inside the callback given to Frame or by handing an item to DrawItemInView, then
 * reads the picture back with Shot or GrabScreen, or looks at the drawer's fields. Tests of the
 * view, shader and bounds arithmetic skip drawing and set or read those fields directly, so they
 * must first put View, Camera or InBlurPass into the state they need.
 */
#include "compositor/draw/DrawManager3D3.h"

#include <gtest/gtest.h>

#include <cmath>

#include "compositor/draw/Dev3DTexStore.h"
#include "compositor/transitions/qxKyvTypes2.h"
#include "device3d/Dev3DExt2.h"
#include "image/store/SysImage.h"
#include "image/store/qxImage.h"
#include "platform/d3d11/D3D11.h"
#include "tests/compositor/draw/DrawerFixture.h"

namespace kyvtest {
namespace {

using DrawerTest = DrawerScreen<320, 240>;

constexpr std::uint32_t Background = 0xFF204060;

// The callback already runs inside an outer item, hence Depth 1 on entry. The inner item must join
// the scene that is open: SceneDepth is still 1 after it, and the frame counter moves by one for
// both items together.
TEST_F(DrawerTest, NestedItemsShareOneScene) {
  auto inner = MakeRef<TFillItem>();
  inner->Rect = FloatRect(10, 10, 50, 50);
  // The counter is compared with its value here, not with a fixed number, so frames drawn before
  // this point don't matter.
  const std::int32_t frames = S->FrameCounter.load();
  bool innerResult = false;
  ASSERT_TRUE(Frame([&](T3DDrawer* d) {
    EXPECT_EQ(d->Depth, 1);
    innerResult = d->DrawItemInView(inner.Get(), FullView(W, H));
    EXPECT_EQ(S->SceneDepth, 1);
  }));
  EXPECT_TRUE(innerResult);
  EXPECT_EQ(inner->Draws, 1);
  EXPECT_EQ(S->FrameCounter.load(), frames + 1);
  EXPECT_EQ(D->Depth, 0);
  EXPECT_EQ(S->SceneDepth, 0);
}

// A view is a viewport and three transforms; an item's scope sets its view and restores the
// one before, and each setting takes the device's GL context once (four times, call by call,
// when every setting was one hand-over per device call).
TEST_F(DrawerTest, ViewsTakeTheDeviceOncePerSetting) {
  // The item draws nothing, so the hand-overs counted around it come from its scope alone: at most
  // one to set its view and one to restore the view before.
  auto empty = MakeRef<TCallItem>([](T3DDrawer*) {});
  std::uint64_t scope = 0, origin = 0;
  ASSERT_TRUE(Frame([&](T3DDrawer* d) {
    std::uint64_t before = win::D3D11ContextHandovers();
    EXPECT_TRUE(d->DrawItemInView(empty.Get(), FullView(W / 2, H / 2)));
    scope = win::D3D11ContextHandovers() - before;
    before = win::D3D11ContextHandovers();
    d->SetOriginView({10, 20});
    origin = win::D3D11ContextHandovers() - before;
  }));
  EXPECT_LE(scope, 2u);
  EXPECT_LE(origin, 1u);
  // So do a layer's target with its view and clear, and going back from it (the pool's target
  // made by a first layer).
  std::uint64_t begin = 0, end = 0;
  ASSERT_TRUE(Frame([&](T3DDrawer* d) {
    // This first layer runs uncounted, and its target goes back to the pool, so the counted
    // BeginSlideLayer below can take a target that exists already.
    d->LayerPool->Release(d->BeginSlideLayer());
    d->EndSlideLayer();
    std::uint64_t before = win::D3D11ContextHandovers();
    TRef<TRenderTargetTexture> layer = d->BeginSlideLayer();
    begin = win::D3D11ContextHandovers() - before;
    before = win::D3D11ContextHandovers();
    d->EndSlideLayer();
    end = win::D3D11ContextHandovers() - before;
    // The layer is given back only after both counts are taken, which keeps the pool's own work
    // out of them.
    d->LayerPool->Release(std::move(layer));
  }));
  EXPECT_LE(begin, 1u);
  EXPECT_LE(end, 1u);
}

// Calling InitShaders again must keep the shader objects, since the pointers taken first are
// compared with those afterwards, yet fit everything that depends on size to the screen's current
// view.
TEST_F(DrawerTest, SecondInitShadersKeepsShadersAndPreparesTargetsAgain) {
  TShader* unsharp = D->UnsharpShader.Get();
  TShader* normalmap = D->NormalMapShader.Get();
  ASSERT_TRUE(unsharp && normalmap && D->BlurFilter && D->Effecter && D->LayerPool);
  EXPECT_EQ(D->TargetRect, (TRect{0, 0, W, H}));
  T3DViewParams small = FullView(100, 60);
  S->SetView(small);
  D->InitShaders();
  EXPECT_EQ(D->UnsharpShader.Get(), unsharp);
  EXPECT_EQ(D->NormalMapShader.Get(), normalmap);
  EXPECT_EQ(D->TargetRect, (TRect{0, 0, 100, 60}));
  // The layer pool's size is rounded up from the target, 100 by 60 becoming 128 by 64, while the
  // small pool has 256 by 256 even for a target smaller than that.
  EXPECT_EQ(D->LayerPool->Size, (TSize{128, 64}));
  EXPECT_EQ(D->SmallPool->Size, (TSize{256, 256}));
  // The camera stands over the middle of the target, 100 / 2 and 60 / 2, and one target height in
  // front of it, at z -60.
  EXPECT_EQ(D->Camera.x, 50.0f);
  EXPECT_EQ(D->Camera.y, 30.0f);
  EXPECT_EQ(D->Camera.z, -60.0f);
}

TEST_F(DrawerTest, ViewsBuiltForTargetsAndLayers) {
  T3DViewParams v;
  v.Viewport = {100, 50, 900, 650};
  v.VisibleArea = FloatRect(10, 20, 410, 320);
  v.Scale = {1600, 1200};
  v.PixelOrigin = {130, 70};

  // A target view moves the viewport to 0, 0 and takes its old corner off the pixel origin: 130 -
  // 100 = 30 and 70 - 50 = 20. The visible area and the scale stay as they were.
  const T3DViewParams t = D->MakeTargetView(v);
  EXPECT_EQ(t.Viewport, (TRect{0, 0, 800, 600}));
  EXPECT_EQ(t.PixelOrigin.x, 30.0f);
  EXPECT_EQ(t.PixelOrigin.y, 20.0f);
  EXPECT_EQ(t.VisibleArea.right, 410.0f);
  EXPECT_EQ(t.Scale.x, 1600.0f);

  // A centred view keeps the viewport and puts the visible area's size, 400 by 300, in the middle
  // of its 800 by 600 pixels: (800 - 400) / 2 = 200 and (600 - 300) / 2 = 150. The scale becomes
  // that same size, and the pixel origin the viewport's corner.
  const T3DViewParams c = D->MakeCenteredView(v);
  EXPECT_EQ(c.Viewport, v.Viewport);
  EXPECT_EQ(c.PixelOrigin.x, 100.0f);
  EXPECT_EQ(c.PixelOrigin.y, 50.0f);
  EXPECT_EQ(c.VisibleArea.left, 200.0f);
  EXPECT_EQ(c.VisibleArea.top, 150.0f);
  EXPECT_EQ(c.VisibleArea.right, 600.0f);
  EXPECT_EQ(c.VisibleArea.bottom, 450.0f);
  EXPECT_EQ(c.Scale.x, 400.0f);
  EXPECT_EQ(c.Scale.y, 300.0f);

  // The offset is added and the edges go to the nearest pixel: 10.4 + 5 gives 15 and 20.6 + 7
  // gives 28. The visible area then starts from zero, so its right edge is the width, 100.
  D->SetViewForRect(FloatRect(10.4f, 20.6f, 110.4f, 70.6f), {5, 7});
  EXPECT_EQ(S->View.Viewport, (TRect{15, 28, 115, 78}));
  EXPECT_EQ(S->View.VisibleArea.right, 100.0f);
  EXPECT_EQ(S->View.Scale.y, 50.0f);
  EXPECT_EQ(S->View.PixelOrigin.x, 5.0f);

  // Ties round to even: 12.5 → 12, 3.5 → 4.
  D->SetOriginView({12.5f, 3.5f});
  // The viewport keeps the full target size and is only shifted, so it reaches past the right and
  // bottom edges. The pixel origin keeps the unrounded 12.5.
  EXPECT_EQ(S->View.Viewport, (TRect{12, 4, 12 + W, 4 + H}));
  EXPECT_EQ(S->View.VisibleArea.right, float(W));
  EXPECT_EQ(S->View.Scale.y, float(H));
  EXPECT_EQ(S->View.PixelOrigin.x, 12.5f);

  // These two getters read the drawer's own View, not the screen's. Ties go to even here too: 10.5
  // gives 10, 20.5 gives 20 and 99.5 gives 100.
  D->View.VisibleArea = FloatRect(10.5f, 20.5f, 99.5f, 100.4f);
  D->View.Scale = {178, 50};
  EXPECT_EQ(D->GetTargetRect(), (TRect{10, 20, 100, 100}));
  // The scale is the visible width over Scale.x, 89 / 178 = 0.5. A Scale.x of 0 must give 1
  // instead of a division by zero.
  EXPECT_DOUBLE_EQ(D->GetViewScale(), 0.5);
  D->View.Scale = {0, 50};
  EXPECT_DOUBLE_EQ(D->GetViewScale(), 1.0);
}

TEST_F(DrawerTest, ShaderStackPopsBackToThePreviousShader) {
  D->SelectShader(nullptr);  // an empty stack binds the default and stays empty
  EXPECT_EQ(D->ShaderStack->Count(), 0);
  // A shader is pushed and a null pops, so after two pushes and one null the first shader is on
  // top again. Each push needs its own null to leave the stack empty.
  D->SelectShader(D->UnsharpShader.Get());
  D->SelectShader(D->Premul4Shader.Get());
  EXPECT_EQ(D->ShaderStack->Count(), 2);
  D->SelectShader(nullptr);
  ASSERT_EQ(D->ShaderStack->Count(), 1);
  EXPECT_EQ(D->ShaderStack->Last(), static_cast<void*>(D->UnsharpShader.Get()));
  D->SelectShader(nullptr);
  EXPECT_EQ(D->ShaderStack->Count(), 0);
}

TEST_F(DrawerTest, DrawnBoundsGrowByProjectedCorners) {
  D->View = FullView(W, H);
  // The eye is centred one target height, 240, in front of the plane z = 0. The expected
  // rectangles hold only for this camera and the full view.
  D->Camera = {W * 0.5f, H * 0.5f, -float(H)};
  struct Case {
    const char* what;
    T3DPoint c[4];
    TRect expected;
  };
  const Case cases[] = {
      // In the picture plane the projection is 1:1: truncated and rounded-up edges.
      {"flat",
       {{100.3f, 50.7f, 0}, {200.2f, 50.7f, 0}, {200.2f, 150.1f, 0}, {100.3f, 150.1f, 0}},
       {100, 50, 201, 151}},
      {"clipped to the target",
       {{-20, -5, 0}, {400, -5, 0}, {400, 300, 0}, {-20, 300, 0}},
       {0, 0, W, H}},
      // Two corners behind the eye (z −700 < −240) reach the target's top-left edges; the
      // nearest depth (the eye's) then widens to the whole target.
      {"behind the eye",
       {{100, 100, 0}, {200, 100, 0}, {200, 200, -700}, {100, 200, -700}},
       {0, 0, W, H}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    D->DrawnBounds = EmptyDrawnBounds;
    D->InBlurPass = false;
    D->GrowDrawnBounds(c.c[0], c.c[1], c.c[2], c.c[3]);
    // Outside a blur pass the bounds must not move, so the same quad is offered twice, first with
    // the flag off and then with it on.
    EXPECT_EQ(D->DrawnBounds, EmptyDrawnBounds);
    D->InBlurPass = true;
    D->GrowDrawnBounds(c.c[0], c.c[1], c.c[2], c.c[3]);
    EXPECT_EQ(D->DrawnBounds, c.expected);
  }
  // Bounds only grow: a second quad adds to the first.
  D->DrawnBounds = EmptyDrawnBounds;
  // InBlurPass is still true from the loop's last round, which these calls need. The first quad
  // covers 10, 20 to 40, 60. The second has its anchor at 2, 1 and an x axis of length 2, so it
  // runs from 100 - 2 * 2 = 96 to 100 + 8 * 2 = 116 across and from 4 to 14 down. The union is 10,
  // 4, 116, 60.
  D->TrackQuadBounds({10, 20, 0}, {0, 0}, {1, 0, 0}, {0, 1, 0}, FloatRect(0, 0, 30, 40));
  D->TrackQuadBounds({100, 5, 0}, {2, 1}, {2, 0, 0}, {0, 1, 0}, FloatRect(0, 0, 10, 10));
  EXPECT_EQ(D->DrawnBounds, (TRect{10, 4, 116, 60}));
  D->InBlurPass = false;
}

// Which items take a blur or sharpening pass, seen from inside their drawing.
TEST_F(DrawerTest, BlurThresholdAndSharpeningInsideAnOpenLayer) {
  // The threshold is 0.00001 itself: the next smaller float takes no pass. A negative value
  // sharpens, and takes no pass of its own inside a sharpening layer that is already open, whereas
  // a blur still does.
  struct Case {
    float blur;
    bool insideSharpening;
    bool pass;
  };
  const Case cases[] = {
      {0.0f, false, false},    {std::nextafter(0.00001f, 0.0f), false, false},
      {0.00001f, false, true}, {3.0f, false, true},
      {-2.0f, false, true},    {-2.0f, true, false},
      {3.0f, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.blur << (c.insideSharpening ? " inside" : ""));
    auto item = MakeRef<TFillItem>();
    item->Rect = FloatRect(20, 20, 60, 60);
    item->Blur = c.blur;
    Frame([&](T3DDrawer* d) {
      if (c.insideSharpening) d->BeginUnsharpLayer();
      // This is null unless the case opened a sharpening layer. The item's own pass may use the
      // field meanwhile but must put back what it found, or the outer layer would end on the wrong
      // target.
      TRenderTargetTexture* open = d->UnsharpTarget.Get();
      d->DrawItemInView(item.Get(), FullView(W, H));
      EXPECT_EQ(d->UnsharpTarget.Get(), open);
      if (c.insideSharpening) d->EndUnsharpLayer(0);
    });
    EXPECT_EQ(item->Draws, 1);
    EXPECT_EQ(item->SawBlurPass, c.pass);
    EXPECT_FALSE(D->InBlurPass);
    EXPECT_FALSE(D->UnsharpTarget);
  }
}

TEST_F(DrawerTest, NestedOpacityAndColorisationLayers) {
  struct Case {
    const char* what;
    float opacity;
    bool nestedOpacity, nestedColorisation;
    // The fraction is dropped: 50 % of 255 is 127.5 and counts as 127, 25 % is 63.75 and counts as
    // 63.
    double alpha;  // of the finished layer over the background
    bool layer;
  };
  const Case cases[] = {
      {"half opacity", 50, true, false, 127.0 / 255, true},
      {"quarter opacity", 25, true, false, 63.0 / 255, true},
      {"full opacity draws directly", 100, true, false, 1, false},
      {"opacity without nesting", 50, false, false, 1, false},
      // Kept as drawn directly: show objects stop their subtree at 0 themselves.
      {"zero opacity", 0, true, false, 1, false},
      {"colorisation without a grade", 100, false, true, 1, true},
      {"colorisation with opacity", 50, true, true, 127.0 / 255, true},
  };
  const Rgba bg = Unpack(Background), fill = Unpack(0xFFC08040);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // With the pool emptied first, the free list afterwards tells whether a layer was used: one
    // target returned, or none. Opacity and colorisation together must also leave just one.
    D->LayerPool->Clear();
    auto item = MakeRef<TFillItem>();
    item->Rect = FloatRect(40, 30, 200, 150);
    item->Left = item->Right = 0xFFC08040;
    item->Opacity = c.opacity;
    item->NestedOpacity = c.nestedOpacity;
    item->NestedColorisation = c.nestedColorisation;
    ASSERT_TRUE(Frame([&](T3DDrawer* d) {
      d->ClearRect(Background, {0, 0, W, H});
      d->DrawItemInView(item.Get(), FullView(W, H));
    }));
    EXPECT_EQ(D->LayerPool->FreeList->Count(), c.layer ? 1 : 0);
    auto shot = Shot();
    EXPECT_EQ(CountMismatches(
                  shot.Get(),
                  [&](int x, int y) { return item->Covers(x, y) ? Mix(bg, fill, c.alpha) : bg; },
                  [](int, int) { return false; }),
              0);
  }
}

TEST_F(DrawerTest, TransitionsThatDrawOnlyOneItem) {
  struct Case {
    const char* what;
    bool record;
    double time;
    bool drawsA, drawsB;
  };
  // The record lasts 2, so a time of exactly 2 already belongs to the second item. Without a
  // record the first item is drawn.
  const Case cases[] = {
      {"no record", false, 0.5, true, false},
      {"time at the duration", true, 2.0, false, true},
      {"time past the duration", true, 3.0, false, true},
      // Kept: the show never asks before a transition starts.
      {"negative time", true, -0.25, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto a = MakeRef<TFillItem>(), b = MakeRef<TFillItem>();
    a->Rect = b->Rect = FloatRect(0, 0, W, H);
    a->Left = a->Right = 0xFFFF0000;
    b->Left = b->Right = 0xFF0000FF;
    auto record = MakeRef<TKyvFilter>();
    record->Effect = MakeRef<TKyvEffect>(1);
    record->Duration = 2;
    record->Time = c.time;
    ASSERT_TRUE(Frame([&](T3DDrawer* d) {
      d->DrawTransition(a.Get(), b.Get(), c.record ? record.Get() : nullptr, FullView(W, H),
                        {float(W), float(H)});
    }));
    EXPECT_EQ(a->Draws, c.drawsA ? 1 : 0);
    EXPECT_EQ(b->Draws, c.drawsB ? 1 : 0);
    auto shot = Shot();
    EXPECT_EQ(PackArgb(PixelAt(shot.Get(), W / 2, H / 2)) & 0xFFFFFF,
              c.drawsA ? 0xFF0000u : 0x0000FFu);
    if (c.record) {
      // The record must hold a Filter after the call even though these times draw just one item.
      EXPECT_TRUE(record->Filter);
    }
  }
}

TEST_F(DrawerTest, FillOutsideAreaPaintsAroundTheShow) {
  struct Case {
    const char* what;
    T3DViewParams view;
    TRect show;  // in screen pixels
  };
  T3DViewParams letterbox = FullView(W, H);
  letterbox.VisibleArea = FloatRect(100, 50, 300, 200);
  letterbox.Scale = {200, 150};
  // Where the show fills its viewport the strips fall outside it and nothing changes.
  T3DViewParams filled;
  filled.Viewport = {20, 10, 300, 230};
  filled.VisibleArea = FloatRect(0, 0, 280, 220);
  filled.Scale = {280, 220};
  const Case cases[] = {{"letterbox", letterbox, {100, 50, 300, 200}},
                        {"show fills the viewport", filled, {0, 0, W, H}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto root = MakeRef<TCallItem>([&](T3DDrawer* d) {
      // The clear takes screen pixels and reaches the whole target, also where the case's viewport
      // is smaller; the second case relies on this, expecting black right up to the edges.
      d->ClearRect(0xFF000000, {0, 0, W, H});
      d->FillOutsideArea(TFColor{0, 255, 0});
    });
    // The item is drawn with the case's view directly, because FillOutsideArea works out its
    // strips from the view in force.
    ASSERT_TRUE(D->DrawItemInView(root.Get(), c.view));
    auto shot = Shot();
    EXPECT_EQ(CountMismatches(
                  shot.Get(),
                  [&](int x, int y) {
                    const bool inside = x >= c.show.left && x < c.show.right && y >= c.show.top &&
                                        y < c.show.bottom;
                    return inside ? Rgba{0, 0, 0} : Rgba{0, 255, 0};
                  },
                  [](int, int) { return false; }, 0),
              0);
  }
}

TEST_F(DrawerTest, PreloadUploadsThePicturesTilesAheadOfDrawing) {
  auto bitmap = CreateSysBitmap(700, 300, PixelFormatA8R8G8B8);
  SysBitmapFillRect(bitmap.Get(), {0, 0, 700, 300}, 0x80402010);
  TRef<TImage> image = ImageFromBitmap(bitmap.Get(), false, u"slide.png");
  TPictureParams params = DefaultPictureParams;
  params.MipLevel = 1;
  params.Premultiplied = 1;
  D->PreloadTexture(image.Get(), params);
  // The key has to agree with the parameters preloaded above, so that the lookup asks for the same
  // variant of the picture. Mip level 1 halves 700 by 300 to 350 by 150.
  TMultiTexture6* texture = D->TextureSource->GetTexture(image.Get(), {1, 1, 1, 0, 1});
  ASSERT_TRUE(texture);
  EXPECT_TRUE(texture->Mipmaps);
  EXPECT_TRUE(texture->Premultiplied);
  EXPECT_EQ(texture->SourceRect, (TRect{0, 0, 350, 150}));
  ASSERT_GT(texture->TileCount(), 0);
  for (std::int32_t i = 0; i < texture->TileCount(); ++i) {
    // No item is drawn in this test, so a tile that has its device texture and is no longer dirty
    // was uploaded ahead of any drawing.
    EXPECT_TRUE(texture->Tile(i)->DeviceTexture);
    EXPECT_FALSE(texture->Tile(i)->Dirty);
  }
  image.Reset();
}

TEST_F(DrawerTest, GrabScreenReadsTheFrameWhilePresentingIsOff) {
  auto item = MakeRef<TFillItem>();
  item->Rect = FloatRect(0, 0, W, H);
  item->Left = item->Right = 0xFF336699;
  ASSERT_TRUE(D->DrawItemInView(item.Get(), FullView(W, H)));
  TRef<TImage> grabbed = D->GrabScreen();
  ASSERT_TRUE(grabbed);
  EXPECT_EQ(grabbed->Params.Size, (TSize{W, H}));
  EXPECT_EQ(grabbed->GetPixel(W / 3, H / 4), 0xFF336699u);

  // A frame that ends inside a letterbox view, translucent around the show: the grab holds
  // exactly what was drawn.
  T3DViewParams letterbox = FullView(W, H);
  letterbox.VisibleArea = FloatRect(100, 50, 300, 200);
  letterbox.Scale = {200, 150};
  auto root = MakeRef<TCallItem>([&](T3DDrawer* d) {
    d->Screen->Clear(0x80336699, false);
    d->ClearRect(0xFF00FF00, {100, 50, 300, 200});  // the show's area, in screen pixels
  });
  ASSERT_TRUE(D->DrawItemInView(root.Get(), letterbox));
  grabbed = D->GrabScreen();
  ASSERT_TRUE(grabbed);
  // The points sit on both sides of the show's edges: 100, 50 and 299, 199 are its first and last
  // pixels, while 99, 300 and row 200 lie just outside. There the alpha of 0x80 must survive the
  // grab.
  const struct {
    int x, y;
    std::uint32_t want;
  } cases[] = {{0, 0, 0x80336699u},        {99, 120, 0x80336699u},  {100, 50, 0xFF00FF00u},
               {299, 199, 0xFF00FF00u},    {300, 120, 0x80336699u}, {200, 200, 0x80336699u},
               {W - 1, H - 1, 0x80336699u}};
  for (const auto& c : cases) EXPECT_EQ(grabbed->GetPixel(c.x, c.y), c.want) << c.x << "," << c.y;
}

}  // namespace
}  // namespace kyvtest
