// A headless screen with a pool for source pictures, shared by the GPU filter tests.
#pragma once

#include <gtest/gtest.h>

#include <cmath>

#include "GpuModel.h"
#include "compositor/gpu/Dev3DRTPool.h"
#include "tests/device3d/DeviceFixture.h"

namespace kyvtest {

// A square screen of Side pixels.
template <int Side>
class FilterScreenOf : public ::testing::Test {
 protected:
  static constexpr int W = Side, H = Side;

  void SetUp() override {
    StartDevice3DUnits();
    Device = Get3DEngine()->CreateOffscreenDevice(W, H);
    S = MakeRef<T3DScreen>();
    S->SetDrawDevice(Device.Get());
    Sources = MakeRef<TRenderTargetManager>(true, false, true);
    Sources->SetSize(W, H);
  }
  void TearDown() override {
    Sources.Reset();
    S.Reset();
    Device.Reset();
  }

  static T3DViewParams WholeView() {
    T3DViewParams v;
    v.Viewport = {0, 0, W, H};
    v.VisibleArea = {0, 0, float(W), float(H)};
    v.Scale = {float(W), float(H)};
    return v;
  }

  // A pooled target holding the picture (premultiplied).
  TRef<TRenderTargetTexture> Source(const Picture& p) {
    auto t = Sources->Acquire(S.Get());
    T3DTexture* device = t->CreateDeviceTexture();
    EXPECT_TRUE(device);
    if (!device) return t;
    auto bmp = device->GetSurface(0)->LockRect({0, 0, p.W, p.H}, 0);
    EXPECT_TRUE(bmp);
    if (!bmp) return t;
    auto* sys = static_cast<TSysBitmap*>(bmp.Get());
    for (int y = 0; y < p.H; ++y)
      for (int x = 0; x < p.W; ++x) {
        Rgba c = Stored(p.Px[std::size_t(y) * p.W + x]);
        std::uint8_t* q = sys->ScanLines[y] + 4 * x;
        q[0] = std::uint8_t(std::lround(c.B * 255)), q[1] = std::uint8_t(std::lround(c.G * 255));
        q[2] = std::uint8_t(std::lround(c.R * 255)), q[3] = std::uint8_t(std::lround(c.A * 255));
      }
    EXPECT_TRUE(device->GetSurface(0)->UnlockRect(bmp));
    return t;
  }

  // Runs the drawing in a scene with a pooled target of the screen's size as the render target,
  // cleared to transparent black, and answers that target's pixels.
  template <class F>
  TRef<TSysBitmap> Frame(F draw) {
    auto out = Sources->Acquire(S.Get());
    S->BeginScene();
    S->SetRenderTarget(out->CreateDeviceTexture(), 0, 0, 0);
    S->Clear(0, false);
    S->SetView(WholeView());
    draw();
    S->SetRenderTarget(nullptr, 0, 0, 0);
    S->EndScene(false);
    auto shot = CreateSysBitmap(W, H, PixelFormatA8R8G8B8);
    EXPECT_TRUE(out->CreateDeviceTexture()->GetSurface(0)->CopyToBitmap(shot.Get()));
    Sources->Release(std::move(out));
    return shot;
  }

  // Prepares the filter in a frame, sets it up, applies it to the picture (in a pooled source
  // target) through the screen's view, and answers the frame.
  // The caller's viewport may start at `origin`.
  template <class Filter, class Setup>
  TRef<TSysBitmap> ApplyFilter(Filter* filter, const Picture& picture, Setup setup,
                               TPoint origin = {}) {
    auto source = Source(picture);
    auto shot = Frame([&] {
      filter->Prepare();
      setup();
      T3DViewParams view;
      S->GetView(view);
      view.Viewport.left += origin.x;
      view.Viewport.top += origin.y;
      filter->Apply(source.Get(), view);
    });
    Sources->Release(std::move(source));
    return shot;
  }

  // Every pixel against the model within ±2; answers the largest difference.
  static int Compare(TSysBitmap* shot, const Picture& want) {
    int worst = 0;
    for (int y = 0; y < H; ++y)
      for (int x = 0; x < W; ++x) {
        std::uint32_t got = Argb(shot->View32(y)[x]);
        const Rgba& m = want.Px[std::size_t(y) * W + x];
        EXPECT_TRUE(NearPixel(got, m, 2, &worst))
            << "at " << x << "," << y << " got " << std::hex << got << std::dec << " want "
            << m.R * 255 << " " << m.G * 255 << " " << m.B * 255 << " " << m.A * 255;
      }
    return worst;
  }

  TRef<TRendererDevice> Device;
  TRef<T3DScreen> S;
  TRef<TRenderTargetManager> Sources;
};

using FilterScreen = FilterScreenOf<64>;

// The last pass draws through the caller's view: units are pixels from its viewport's
// origin, and through the clip's view only the clip (its viewport rounded to whole pixels) is
// drawn.
inline Picture ThroughCallerView(const Picture& at, const TFloatRect& clip, bool clipView,
                                 TPoint origin) {
  const double left = std::nearbyint(clip.left), top = std::nearbyint(clip.top);
  const double right = left + std::nearbyint(clip.right - clip.left);
  const double bottom = top + std::nearbyint(clip.bottom - clip.top);
  Picture out(at.W, at.H);
  for (int y = 0; y < at.H; ++y)
    for (int x = 0; x < at.W; ++x) {
      const int sx = x - origin.x, sy = y - origin.y;
      if (sx < 0 || sy < 0 || sx >= at.W || sy >= at.H) continue;
      if (clipView && (sx < left || sx >= right || sy < top || sy >= bottom)) continue;
      out.At(x, y) = at.Px[std::size_t(sy) * at.W + sx];
    }
  return out;
}

// An opaque test card of coloured 8 × 8 blocks, some of them transparent.
inline Picture BlockCard(int w, int h) {
  Picture p(w, h);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      int bx = x / 8, by = y / 8;
      if ((bx * 3 + by * 5) % 7 == 0) continue;
      p.At(x, y) = {((bx * 70) % 256) / 255.0, ((by * 90 + 40) % 256) / 255.0,
                    (((bx + by) * 50 + 100) % 256) / 255.0, 1};
    }
  return p;
}

}  // namespace kyvtest
