// Probes of the compositor's render-target pools, the transition effecter's capture, copies,
// slide targets and tile vertices, the texture store's keys, the video image's padded planes and
// the fit sizes, written against the public headers with expected values worked out by hand.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "compositor/draw/Dev3DTexStore.h"
#include "compositor/draw/DrawManager3D3.h"
#include "compositor/draw/YUVImage3D.h"
#include "compositor/gpu/Dev3DEffects2.h"
#include "compositor/gpu/Dev3DRTPool.h"
#include "core/base/kvExceptions.h"
#include "device3d/Dev3DExt2.h"
#include "image/bitmaps/SysBitmap.h"
#include "image/store/SysImage.h"
#include "tests/device3d/DeviceFixture.h"

namespace kyv {
namespace {

using ProbeScreen = kyvtest::OffscreenScreen;

// --- Render-target pools ----------------------------------------------------------------------

TEST_F(ProbeScreen, PoolRoundsUpReusesLastReturnedAndDropsFreeTargetsOnResize) {
  auto pool = MakeRef<TRenderTargetManager>(true, false, true);
  pool->SetSize(1920, 1080);
  EXPECT_EQ(pool->Size, (TSize{2048, 2048}));

  TRef<TRenderTargetTexture> a = pool->Acquire(S.Get());
  TRef<TRenderTargetTexture> b = pool->Acquire(S.Get());
  ASSERT_TRUE(a && b);
  EXPECT_NE(a.Get(), b.Get());
  EXPECT_EQ(a->Size, (TSize{2048, 2048}));
  EXPECT_EQ(a->Kind, 3);
  EXPECT_TRUE(a->Premultiplied);
  EXPECT_EQ(a->Pool.Get(), pool.Get());  // checked out
  TRenderTargetTexture* pa = a.Get();
  TRenderTargetTexture* pb = b.Get();

  // Last in, first out.
  pool->Release(std::move(a));
  pool->Release(std::move(b));
  EXPECT_EQ(pool->FreeList->Count(), 2);
  EXPECT_EQ(pb->Pool.Get(), nullptr);  // free
  a = pool->Acquire(S.Get());
  EXPECT_EQ(a.Get(), pb);
  b = pool->Acquire(S.Get());
  EXPECT_EQ(b.Get(), pa);
  EXPECT_EQ(pool->FreeList->Count(), 0);

  // Release(nil) does nothing.
  pool->Release(nullptr);
  EXPECT_EQ(pool->FreeList->Count(), 0);

  // The same rounded size keeps the free targets.
  pool->Release(std::move(a));
  pool->SetSize(2048, 2048);
  EXPECT_EQ(pool->FreeList->Count(), 1);
  a = pool->Acquire(S.Get());
  EXPECT_EQ(a.Get(), pb);

  // A new size drops them; the next target has the new size.
  pool->Release(std::move(a));
  pool->SetSize(1000, 513);
  EXPECT_EQ(pool->Size, (TSize{1024, 1024}));
  EXPECT_EQ(pool->FreeList->Count(), 0);
  TRef<TRenderTargetTexture> c = pool->Acquire(S.Get());
  EXPECT_EQ(c->Size, (TSize{1024, 1024}));

  // The target kept across the resize no longer fits the pool.
  EXPECT_THROW(pool->Release(std::move(b)), EAssertionFailed);
  pool->Release(std::move(c));
}

TEST_F(ProbeScreen, PoolTargetKindsFollowTheFlags) {
  struct Case {
    bool Prem, Sixteen, Third;
    int Kind;
  } cases[] = {{false, false, false, 1}, {false, false, true, 1}, {true, false, false, 2},
               {true, false, true, 3},   {false, true, false, 6}, {true, true, true, 6}};
  for (const auto& c : cases) {
    auto pool = MakeRef<TRenderTargetManager>(c.Prem, c.Sixteen, c.Third);
    pool->SetSize(0, 3);
    EXPECT_EQ(pool->Size, (TSize{0, 4}));
    pool->SetSize(64, 64);
    auto t = pool->Acquire(S.Get());
    EXPECT_EQ(t->Kind, c.Kind) << c.Prem << c.Sixteen << c.Third;
    EXPECT_EQ(t->Premultiplied, c.Prem);
    EXPECT_TRUE(t->DeviceTexture);
    pool->Release(std::move(t));
  }
}

// --- Rectangle copies through the staging texture ---------------------------------------------

TEST(CopyBatchProbe, RegionsAreCutIntoBlocksAndPackedIntoTheStagingCorner) {
  struct Flush {
    std::vector<TRect> Sources, Places, Destinations;
  };
  struct Case {
    int X, Y, W, H, DX, DY;
    std::vector<Flush> Flushes;
  };
  const Case cases[] = {
      // 600 × 10: three blocks of one band, 256, 256 and 88 wide, stacked in one batch.
      {0,
       0,
       600,
       10,
       0,
       20,
       {{{{0, 0, 256, 10}, {256, 0, 512, 10}, {512, 0, 600, 10}},
         {{0, 0, 256, 10}, {0, 10, 256, 20}, {0, 20, 88, 30}},
         {{0, 20, 256, 30}, {256, 20, 512, 30}, {512, 20, 600, 30}}}}},
      // A column 1 × 600: three bands; tall blocks take from the free width.
      {99,
       0,
       1,
       600,
       100,
       0,
       {{{{99, 0, 100, 256}, {99, 256, 100, 512}, {99, 512, 100, 600}},
         {{0, 0, 1, 256}, {1, 0, 2, 256}, {2, 0, 3, 88}},
         {{100, 0, 101, 256}, {100, 256, 101, 512}, {100, 512, 101, 600}}}}},
      // 300 × 300: a full block empties the free height, so each next block flushes first.
      {0,
       0,
       300,
       300,
       1,
       1,
       {{{{0, 0, 256, 256}}, {{0, 0, 256, 256}}, {{1, 1, 257, 257}}},
        {{{256, 0, 300, 256}}, {{0, 0, 44, 256}}, {{257, 1, 301, 257}}},
        {{{0, 256, 256, 300}, {256, 256, 300, 300}},
         {{0, 0, 256, 44}, {0, 44, 44, 88}},
         {{1, 257, 257, 301}, {257, 257, 301, 301}}}}},
  };
  for (const auto& c : cases) {
    std::vector<Flush> got;
    TCopyBatch batch([&](const TRect* s, const TRect* p, const TRect* d, std::int32_t n) {
      got.push_back({{s, s + n}, {p, p + n}, {d, d + n}});
    });
    batch.CopyRegion(c.X, c.Y, c.W, c.H, c.DX, c.DY);
    ASSERT_EQ(got.size(), c.Flushes.size()) << c.W << "x" << c.H;
    for (std::size_t i = 0; i < got.size(); ++i) {
      EXPECT_EQ(got[i].Sources, c.Flushes[i].Sources) << c.W << "x" << c.H << " flush " << i;
      EXPECT_EQ(got[i].Places, c.Flushes[i].Places) << c.W << "x" << c.H << " flush " << i;
      EXPECT_EQ(got[i].Destinations, c.Flushes[i].Destinations) << c.W << "x" << c.H;
    }
    EXPECT_EQ(batch.Count, 0);
    EXPECT_EQ(batch.FreeWidth, 256);
    EXPECT_EQ(batch.FreeHeight, 256);
  }
}

TEST(CopyBatchProbe, TheTwentiethBlockFlushesTheBatch) {
  std::vector<int> counts;
  TCopyBatch batch([&](const TRect*, const TRect* p, const TRect*, std::int32_t n) {
    counts.push_back(n);
    EXPECT_EQ(p[n - 1].left, n - 1);  // narrow tall blocks side by side
  });
  batch.CopyRegion(0, 0, 1, 21 * 256, 1, 0);
  EXPECT_EQ(counts, (std::vector<int>{20, 1}));
}

// --- The effecter ------------------------------------------------------------------------------

class EffecterProbe : public ProbeScreen {
 protected:
  void SetUp() override {
    ProbeScreen::SetUp();
    SlidePool = MakeRef<TRenderTargetManager>(true, false, true);
    SlidePool->SetSize(W, H);
    E = MakeRef<TCustomD3DEffecter>(S.Get(), SlidePool.Get());
  }
  void TearDown() override {
    E.Reset();
    SlidePool.Reset();
    ProbeScreen::TearDown();
  }
  TRef<TSysBitmap> ReadTarget(TRenderTargetTexture* t) {
    auto bmp = CreateSysBitmap(t->Size.cx, t->Size.cy, PixelFormatA8R8G8B8);
    EXPECT_TRUE(t->DeviceTexture->GetSurface(0)->CopyToBitmap(bmp.Get()));
    return bmp;
  }
  static std::uint32_t Px(TSysBitmap* b, int x, int y) { return kyvtest::Argb(b->View32(y)[x]); }

  TRef<TRenderTargetManager> SlidePool;
  TRef<TCustomD3DEffecter> E;
};

constexpr TRect Sentinel{2147483647, 2147483647, -2147483647 - 1, -2147483647 - 1};

TEST_F(EffecterProbe, SlideTargetsAndTheirPools) {
  E->SetBounds({0, 0, W, H});
  E->AcquireTargets(true);
  EXPECT_EQ(E->GetSlideTarget(0), E->TargetA.Get());
  EXPECT_EQ(E->GetSlideTarget(1), E->TargetB.Get());
  ASSERT_TRUE(E->TargetA && E->TargetB);
  EXPECT_EQ(E->TargetA->Pool.Get(), SlidePool.Get());
  EXPECT_THROW(E->GetSlideTarget(2), EAssertionFailed);
  EXPECT_THROW(E->GetSlideTarget(-1), EAssertionFailed);
  E->ReleaseTargets();
  EXPECT_FALSE(E->TargetA || E->TargetB);
  EXPECT_EQ(SlidePool->FreeList->Count(), 2);

  E->AcquireTargets(false);
  ASSERT_TRUE(E->TargetA);
  EXPECT_FALSE(E->TargetB);
  EXPECT_EQ(E->TargetA->Pool.Get(), E->CapturePool.Get());
  E->ReleaseTargets();
  EXPECT_EQ(E->CapturePool->FreeList->Count(), 1);
  EXPECT_EQ(SlidePool->FreeList->Count(), 2);
}

TEST_F(EffecterProbe, RenderSlideAndCaptureHandTheVisiblePartOrTheSentinel) {
  // The slide targets are the slide pool's 256 × 256; the capture pool follows the bounds
  // (100 × 100 → 128 × 128).
  struct Case {
    TRect Draw, Clip, Slide, Capture;
  } cases[] = {
      {{10, 20, 110, 120}, {0, 0, W, H}, {10, 20, W, H}, {10, 20, 138, 148}},
      {{-30, 5, 70, 105}, {0, 0, 200, 100}, {0, 5, 200, 100}, {0, 5, 98, 100}},
      {{300, 300, 400, 400}, {0, 0, W, H}, Sentinel, Sentinel},   // entirely outside
      {{0, 0, 100, 100}, {256, 0, 300, 10}, Sentinel, Sentinel},  // touching only: empty
  };
  S->BeginScene();
  for (const auto& c : cases) {
    E->SetBounds(c.Draw);
    E->SetClipRect(c.Clip);
    E->AcquireTargets(true);
    std::vector<TRect> got;
    E->RenderSlide([&](const TRect& r) { got.push_back(r); });
    E->ToggleTarget();
    E->RenderSlide([&](const TRect& r) { got.push_back(r); });
    E->ToggleTarget();
    E->ReleaseTargets();
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0], c.Slide) << c.Draw.left << "," << c.Draw.top;
    EXPECT_EQ(got[1], c.Slide);

    // The capture takes the same rectangle from the capture target.
    E->AcquireTargets(false);
    got.clear();
    E->CaptureLayer([&](const TRect& r) { got.push_back(r); }, true);
    E->ReleaseTargets();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0], c.Capture) << c.Draw.left << "," << c.Draw.top;
  }
  S->EndScene(false);
}

// Paints bands of colour into the capture target; (99, 79) is the last pixel of the picture.
void PaintPicture(T3DScreen* s, int right, int bottom) {
  s->ClearRect(0xFFFF0000, {0, 0, right / 2, bottom - 1});               // red, left
  s->ClearRect(0xFF00FF00, {right / 2, 0, right, bottom / 2});           // green, right top
  s->ClearRect(0xFF0000FF, {right / 2, bottom / 2, right, bottom - 1});  // blue, right bottom
  s->ClearRect(0xFFFFFF00, {0, bottom - 1, right - 1, bottom});          // yellow last row
  s->ClearRect(0xFFFF00FF, {right - 1, bottom - 1, right, bottom});      // magenta corner
}

TEST_F(EffecterProbe, CaptureWithEdgeExtensionDuplicatesOneColumnAndOneRow) {
  const std::uint32_t grey = 0x00808080;  // the capture's clear colour
  E->SetBounds({0, 0, W, H});
  S->BeginScene();

  // A picture that ends inside the target: one duplicated column, then one duplicated row
  // one pixel wider (it takes the new column along).
  E->SetClipRect({0, 0, 100, 80});
  E->AcquireTargets(false);
  E->CaptureLayer([&](const TRect&) { PaintPicture(S.Get(), 100, 80); }, true);
  auto b = ReadTarget(E->TargetA.Get());
  E->ReleaseTargets();
  for (int y = 0; y < 80; ++y) EXPECT_EQ(Px(b.Get(), 100, y), Px(b.Get(), 99, y)) << y;
  for (int x = 0; x <= 100; ++x) EXPECT_EQ(Px(b.Get(), x, 80), Px(b.Get(), x, 79)) << x;
  EXPECT_EQ(Px(b.Get(), 99, 10), 0xFF00FF00u);
  EXPECT_EQ(Px(b.Get(), 99, 50), 0xFF0000FFu);
  EXPECT_EQ(Px(b.Get(), 100, 80), 0xFFFF00FFu);
  EXPECT_EQ(Px(b.Get(), 10, 80), 0xFFFFFF00u);
  for (int y = 0; y <= 81; ++y) EXPECT_EQ(Px(b.Get(), 101, y), grey) << y;
  for (int x = 0; x <= 101; ++x) EXPECT_EQ(Px(b.Get(), x, 81), grey) << x;

  // Without extension nothing is duplicated.
  E->AcquireTargets(false);
  E->CaptureLayer([&](const TRect&) { PaintPicture(S.Get(), 100, 80); }, false);
  b = ReadTarget(E->TargetA.Get());
  E->ReleaseTargets();
  EXPECT_EQ(Px(b.Get(), 100, 10), grey);
  EXPECT_EQ(Px(b.Get(), 10, 80), grey);

  // A picture that reaches the target's right edge: no column copy, the row copy only.
  E->SetClipRect({0, 0, 300, 80});
  E->AcquireTargets(false);
  E->CaptureLayer([&](const TRect&) { PaintPicture(S.Get(), W, 80); }, true);
  b = ReadTarget(E->TargetA.Get());
  E->ReleaseTargets();
  for (int x = 0; x < W; ++x) EXPECT_EQ(Px(b.Get(), x, 80), Px(b.Get(), x, 79)) << x;
  EXPECT_EQ(Px(b.Get(), W - 1, 80), 0xFFFF00FFu);
  EXPECT_EQ(Px(b.Get(), 10, 81), grey);
  S->EndScene(false);
}

TEST_F(EffecterProbe, CopyRegionMovesA600By10Block) {
  E->SetBounds({0, 0, W, H});
  S->BeginScene();
  E->SetClipRect({0, 0, W, H});
  E->AcquireTargets(false);
  E->CaptureLayer(
      [&](const TRect&) {
        S->ClearRect(0xFF102030, {0, 0, W, 10});
        S->ClearRect(0xFF405060, {200, 0, 240, 10});
      },
      false);
  // The target is 256 wide: copy what fits of a wide band, cut into blocks, ten rows down.
  E->CopyRegion(E->TargetA.Get(), 0, 0, W, 10, 0, 100);
  auto b = ReadTarget(E->TargetA.Get());
  E->ReleaseTargets();
  S->EndScene(false);
  for (int y = 100; y < 110; ++y)
    for (int x = 0; x < W; ++x) EXPECT_EQ(Px(b.Get(), x, y), Px(b.Get(), x, y - 100)) << x;
  EXPECT_EQ(Px(b.Get(), 210, 105), 0xFF405060u);
  EXPECT_EQ(Px(b.Get(), 10, 110), 0x00808080u);
}

TEST_F(EffecterProbe, MaskTrianglesMoveVerticesOnTheTopLeftEdgesByTwo) {
  const TRect draw{40, 30, 140, 130};
  E->SetBounds(draw);
  E->SetClipRect({0, 0, W, H});
  S->BeginScene();
  E->AcquireTargets(false);
  TEffTile* tile = E->Controller->GetTile(0, 0);
  ASSERT_TRUE(tile);
  tile->BeginDraw(true, false);
  EXPECT_THROW(tile->BeginDraw(true, false), EAssertionFailed);
  auto* t = static_cast<TD3DTriTile*>(tile);
  ASSERT_TRUE(t->Batch);
  // (x, y, value) → (x', y', colour): x equal to the left and y equal to the top move by 2;
  // values are truncated and taken modulo 256.
  const TPointInfo pts[3] = {{40, 30, 255}, {90.5f, 30, 128.9f}, {40.25f, 80, 300}};
  const float ex[3] = {38, 90.5f, 40.25f}, ey[3] = {28, 28, 80};
  const std::uint32_t ec[3] = {0xFFFFFFFF, 0x80FFFFFF, 0x2CFFFFFF};
  tile->DrawTriangles(pts);
  TVertexBuffer* vb = t->Batch;
  ASSERT_EQ(vb->Count, 1);  // triangles in the batch
  const float pw = float(E->TargetA->PaddedSize.cx), ph = float(E->TargetA->PaddedSize.cy);
  for (int i = 0; i < 3; ++i) {
    const TVertexParams& v = vb->Vertices[i];
    EXPECT_FLOAT_EQ(v.X, ex[i]) << i;
    EXPECT_FLOAT_EQ(v.Y, ey[i]) << i;
    EXPECT_FLOAT_EQ(v.Z, 0) << i;
    EXPECT_NEAR(v.UV[0][0] * pw, ex[i], 1e-3) << i;  // samples the target where it is drawn
    EXPECT_NEAR(v.UV[0][1] * ph, ey[i], 1e-3) << i;
    EXPECT_EQ(v.Color, ec[i]) << i;
  }
  tile->EndDraw();
  EXPECT_EQ(t->Batch, nullptr);
  EXPECT_THROW(tile->EndDraw(), EAssertionFailed);
  E->ReleaseTargets();
  S->EndScene(false);
}

// --- Texture store -------------------------------------------------------------------------------

TEST_F(ProbeScreen, TextureStoreKeys) {
  auto bmp = CreateSysBitmap(512, 512, PixelFormatA8R8G8B8);
  for (int y = 0; y < 512; ++y)
    for (int x = 0; x < 512; ++x) bmp->View32(y)[x] = {std::uint8_t(x), std::uint8_t(y), 9, 200};
  TRef<TImage> img = ImageFromBitmap(bmp.Get(), false, u"probe.png");
  auto src = MakeRef<TTextureSource>(S.Get());

  auto get = [&](int level, int tw, int th, int tiled, int prem) {
    TTexKey k;
    k.Level = level;
    k.TileWidth = tw;
    k.TileHeight = th;
    k.Tiled = std::uint8_t(tiled);
    k.Premultiplied = std::uint8_t(prem);
    return src->GetTexture(img.Get(), k);
  };
  TMultiTexture6* plain = get(0, 0, 0, 0, 0);
  ASSERT_TRUE(plain);
  EXPECT_EQ(get(0, 0, 0, 0, 0), plain);  // cached
  TMultiTexture6* prem = get(0, 0, 0, 0, 1);
  ASSERT_TRUE(prem);
  EXPECT_NE(prem, plain);  // the premultiplied flag tells them apart
  EXPECT_TRUE(prem->Premultiplied);
  EXPECT_FALSE(plain->Premultiplied);
  // Tiled off: the tile sizes are not compared.
  EXPECT_EQ(get(0, 64, 32, 0, 0), plain);
  EXPECT_EQ(get(0, 7, 9, 0, 1), prem);

  // Levels 1 and 9 share bucket 1 and are told apart by the level.
  TMultiTexture6* l1 = get(1, 0, 0, 0, 0);
  TMultiTexture6* l9 = get(9, 0, 0, 0, 0);
  ASSERT_TRUE(l1 && l9);
  EXPECT_NE(l1, l9);
  EXPECT_EQ(l1->SourceRect, (TRect{0, 0, 256, 256}));
  EXPECT_EQ(l9->SourceRect, (TRect{0, 0, 1, 1}));
  EXPECT_EQ(get(9, 0, 0, 0, 0), l9);
  EXPECT_EQ(get(1, 0, 0, 0, 0), l1);
  TTexStore* store = GetStore(img.Get());
  ASSERT_TRUE(store);
  EXPECT_EQ(GetStore(img.Get()), store);
  int inBucket1 = 0;
  for (TTexItem* it = store->Buckets[1].Get(); it; it = it->Next.Get()) {
    EXPECT_TRUE(it->Key.Level == 1 || it->Key.Level == 9);
    ++inBucket1;
  }
  EXPECT_EQ(inBucket1, 2);
  EXPECT_EQ(store->Find(src->Manager.Get(), TTexKey{17, 0, 0, 0, 0}), nullptr);

  // Another screen's manager does not share the textures.
  auto other = MakeRef<TTextureSource>(S.Get());
  TTexKey k0;
  EXPECT_NE(other->GetTexture(img.Get(), k0), plain);
  img.Reset();
}

// --- Video images
// ---------------------------------------------------------------------------------

TEST(VideoProbe, PaddedSizes) {
  const int cases[][2] = {{1920, 1928}, {1080, 1088}, {960, 968}, {1024, 1024}, {1, 1},
                          {100, 108},   {125, 128},   {121, 128}, {120, 128},   {2040, 2048}};
  for (const auto& c : cases) EXPECT_EQ(VideoPaddedSize(c[0]), c[1]) << c[0];
}

TEST_F(ProbeScreen, YuvImageLocksPaddedPlanes) {
  auto img = MakeRef<T3DYUV>(S.Get(), 1920, 1080, false);
  ASSERT_TRUE(img->PlaneY && img->PlaneUV) << "the device runs the video shaders";
  EXPECT_FALSE(img->RgbaTexture || img->GrayTexture);
  EXPECT_EQ(img->PaddedWidth, 1928);
  EXPECT_EQ(img->PaddedHeight, 1088);
  const int sizes[3][2] = {{1928, 1088}, {964, 544}, {964, 544}};
  for (int p = 0; p < 3; ++p) {
    TSysBitmap* b = img->BeginPlane(p);
    ASSERT_TRUE(b) << p;
    EXPECT_EQ(b->Width, sizes[p][0]) << p;
    EXPECT_EQ(b->Height, sizes[p][1]) << p;
    EXPECT_EQ(img->LockCount, 1);
    EXPECT_TRUE(img->EndPlane(p, b));
    EXPECT_EQ(img->LockCount, 0);
  }
  auto rgba = MakeRef<T3DYUV>(S.Get(), 100, 60, true);
  EXPECT_TRUE(rgba->RgbaTexture);
  EXPECT_FALSE(rgba->PlaneY || rgba->GrayTexture);
}

TEST(VideoProbe, PaddingRepeatsTheLastColumnAndRow) {
  // 7 × 5 content in a 12 × 8 plane.
  auto b = CreateSysBitmap(12, 8, PixelFormatA8);
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 12; ++x) b->View8(y)[x] = std::uint8_t(y < 5 && x < 7 ? 10 * y + x : 250);
  PadPlane(b.Get(), 7, 5);
  // The rows below repeat the last row whole, the corner beyond both included.
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 12; ++x) {
      int sy = y < 5 ? y : 4, sx = x < 7 ? x : 6;
      EXPECT_EQ(b->View8(y)[x], 10 * sy + sx) << x << "," << y;
    }
  // Content that fills the plane is left as it is.
  auto full = CreateSysBitmap(4, 2, PixelFormatA8);
  for (int y = 0; y < 2; ++y)
    for (int x = 0; x < 4; ++x) full->View8(y)[x] = std::uint8_t(4 * y + x);
  PadPlane(full.Get(), 4, 2);
  for (int y = 0; y < 2; ++y)
    for (int x = 0; x < 4; ++x) EXPECT_EQ(full->View8(y)[x], 4 * y + x);
}

// --- Fit sizes
// ------------------------------------------------------------------------------------

TEST(FitSizeProbe, NoEnlargeAndInto) {
  struct Case {
    TSize Size, Bound, NoEnlarge, Into;
  } cases[] = {
      {{100, 50}, {400, 400}, {100, 50}, {400, 200}},
      {{400, 300}, {200, 200}, {200, 150}, {200, 150}},
      {{300, 400}, {200, 200}, {150, 200}, {150, 200}},
      {{100, 100}, {300, 200}, {100, 100}, {200, 200}},
      {{200, 100}, {100, 50}, {100, 50}, {100, 50}},  // equal aspect: the height branch
      // Ties round to even: 2.5 → 2, 3.5 → 4.
      {{4, 2}, {5, 5}, {4, 2}, {5, 2}},
      {{4, 2}, {7, 7}, {4, 2}, {7, 4}},
      {{2, 4}, {5, 5}, {2, 4}, {2, 5}},
      {{8, 4}, {5, 5}, {5, 2}, {5, 2}},
      {{8, 4}, {7, 7}, {7, 4}, {7, 4}},
      // An empty bound compares unordered: the height branch, nothing left.
      {{100, 50}, {0, 0}, {0, 0}, {0, 0}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(FitSizeNoEnlarge(c.Size, c.Bound), c.NoEnlarge)
        << c.Size.cx << "x" << c.Size.cy << " in " << c.Bound.cx << "x" << c.Bound.cy;
    EXPECT_EQ(FitSizeInto(c.Size, c.Bound), c.Into)
        << c.Size.cx << "x" << c.Size.cy << " in " << c.Bound.cx << "x" << c.Bound.cy;
  }
}

}  // namespace
}  // namespace kyv
