// Shared by the compositor's device tests: an off-screen screen drawn 1:1 in pixels, textures
// made from CPU pictures, and read-back of the screen and of render targets.
#pragma once

#include <gtest/gtest.h>

#include "compositor/gpu/Dev3DEffects2.h"
#include "compositor/transitions/CpuTriController.h"
#include "tests/device3d/DeviceFixture.h"
#include "tools/DeviceTransition.h"

namespace kyvtest {

using namespace kyv;

using PictureTexture = kyvtools::TPictureTexture;

inline TCpuPicture ToPicture(TSysBitmap* b) {
  return kyvtools::PictureOfBitmap(b);
}

// The largest difference of one channel between two colours.
inline int ChannelDistance(TColorARGB a, TColorARGB b) {
  int d = 0;
  for (int shift = 0; shift < 32; shift += 8)
    d = std::max(d, std::abs(int((a >> shift) & 0xFF) - int((b >> shift) & 0xFF)));
  return d;
}

class PixelScreen : public ::testing::Test {
 protected:
  void Open(std::int32_t w, std::int32_t h) {
    W = w;
    H = h;
    StartDevice3DUnits();
    Device = Get3DEngine()->CreateOffscreenDevice(W, H);
    S = MakeRef<T3DScreen>();
    S->SetDrawDevice(Device.Get());
    ASSERT_TRUE(S->IsDeviceReady());
    S->BeginScene();
    SetPixelView();
  }
  void TearDown() override {
    S.Reset();
    Device.Reset();
  }
  // One scene unit per pixel over the whole screen. Drawn into a render target, the same view
  // puts a unit at the target's pixel of that number, as the draw manager's target views do.
  void SetPixelView() { SetPixelView({0, 0, W, H}, {0, 0, W, H}); }
  void SetPixelView(const TRect& viewport, const TRect& units) {
    T3DViewParams v;
    S->GetView(v);
    v.Viewport = viewport;
    v.VisibleArea = {float(units.left), float(units.top), float(units.right), float(units.bottom)};
    v.Scale = {float(units.right - units.left), float(units.bottom - units.top)};
    v.PixelOrigin = {0, 0};
    v.OffsetX = v.OffsetY = 0;
    S->SetView(v);
  }
  void DrawPicture(TCustomTexture* t, float x = 0, float y = 0) {
    TFloatRect r{0, 0, float(t->Size.cx), float(t->Size.cy)};
    S->DrawTextureQuad(t, {x, y, 0}, {0, 0}, {1, 0, 0}, {0, 1, 0}, r);
  }
  TCpuPicture Shot() {
    auto b = ReadBackBuffer(S->Renderer.Get(), W, H);
    return ToPicture(b.Get());
  }
  // The level 0 of a render target, its whole padded size.
  TCpuPicture ReadTarget(TCustomTexture* t) {
    T3DTexture* d = t->CreateDeviceTexture();
    EXPECT_TRUE(d && d->GetSurface(0));
    if (!d || !d->GetSurface(0)) return {};
    TSize size = d->GetSurface(0)->GetSize();
    auto b = CreateSysBitmap(size.cx, size.cy, PixelFormatA8R8G8B8);
    EXPECT_TRUE(d->GetSurface(0)->CopyToBitmap(b.Get()));
    return ToPicture(b.Get());
  }

  std::int32_t W = 0, H = 0;
  TRef<TRendererDevice> Device;
  TRef<T3DScreen> S;
};

// The pixel screen with an effecter over all of it, its slide targets from a layer pool.
class EffecterScreen : public PixelScreen {
 protected:
  void OpenEffecter(std::int32_t w, std::int32_t h) {
    Open(w, h);
    Layers = MakeRef<TRenderTargetManager>(true, false, true);
    Layers->SetSize(W, H);
    E = MakeRef<TCustomD3DEffecter>(S.Get(), Layers.Get());
    E->SetBounds({0, 0, W, H});
    E->SetClipRect({0, 0, W, H});
  }
  void TearDown() override {
    E.Reset();
    Layers.Reset();
    PixelScreen::TearDown();
  }
  TRef<TRenderTargetManager> Layers;
  TRef<TCustomD3DEffecter> E;
};

}  // namespace kyvtest
