// Shared by the draw manager tests: an off-screen screen with a drawer on it, items that fill
// rectangles with colours or gradients, and CPU references of what they draw.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <string>

#include "compositor/draw/DrawManager3D3.h"
#include "compositor/gpu/Dev3DRTPool.h"
#include "tests/device3d/DeviceFixture.h"

namespace kyvtest {

struct Rgba {
  double r = 0, g = 0, b = 0, a = 255;
};

inline std::uint32_t PackArgb(const Rgba& c) {
  auto ch = [](double v) {
    return static_cast<std::uint32_t>(std::clamp(std::lround(v), 0L, 255L));
  };
  return (ch(c.a) << 24) | (ch(c.r) << 16) | (ch(c.g) << 8) | ch(c.b);
}

inline Rgba Unpack(std::uint32_t argb) {
  return {double((argb >> 16) & 255), double((argb >> 8) & 255), double(argb & 255),
          double(argb >> 24)};
}

inline Rgba Mix(const Rgba& a, const Rgba& b, double t) {
  return {a.r + (b.r - a.r) * t, a.g + (b.g - a.g) * t, a.b + (b.b - a.b) * t,
          a.a + (b.a - a.a) * t};
}

// The whole screen in item units equal to pixels.
inline T3DViewParams FullView(std::int32_t w, std::int32_t h) {
  T3DViewParams v;
  v.Viewport = {0, 0, w, h};
  v.VisibleArea = FloatRect(0, 0, float(w), float(h));
  v.Scale = {float(w), float(h)};
  return v;
}

// Fills a rectangle (item units) with a horizontal gradient from Left to Right (equal colours
// give a solid fill); remembers how it was drawn.
class TFillItem : public TDrawItem {
 public:
  TFloatRect Rect;
  std::uint32_t Left = 0xFFFFFFFF, Right = 0xFFFFFFFF;
  bool Vertical = false;  // the gradient runs from top (Left) to bottom (Right)
  float Blur = 0;
  std::int32_t BlurMode = 1;
  float Opacity = 100;
  bool NestedOpacity = false;
  bool NestedColorisation = false;
  TColorGradeInfo Grade;
  int Draws = 0;
  bool SawBlurPass = false;
  std::function<void(T3DDrawer*)> Before;  // runs first in Draw

  float GetBlur() override { return Blur; }
  std::int32_t GetBlurMode() override { return BlurMode; }
  float GetOpacity() override { return Opacity; }
  bool IsNestedOpacity() override { return NestedOpacity; }
  bool IsNestedColorisation() override { return NestedColorisation; }
  void GetColorGrade(TColorGradeInfo& grade, T3DDrawer*) override { grade = Grade; }

  void Draw(T3DDrawer* drawer) override {
    ++Draws;
    SawBlurPass = drawer->InBlurPass;
    if (Before) Before(drawer);
    const T3DPoint tl{Rect.left, Rect.top, 0}, tr{Rect.right, Rect.top, 0},
        bl{Rect.left, Rect.bottom, 0}, br{Rect.right, Rect.bottom, 0};
    const std::uint32_t cTR = Vertical ? Left : Right, cBL = Vertical ? Right : Left;
    drawer->Screen->DrawQuad(tl, tr, bl, br, Left, cTR, cBL, Right);
    drawer->TrackQuadBounds({0, 0, 0}, {0, 0}, {1, 0, 0}, {0, 1, 0}, Rect);
  }

  // What the fill puts at the centre of pixel (x, y), or nothing outside it.
  bool Covers(int x, int y) const {
    return x + 0.5 > Rect.left && x + 0.5 < Rect.right && y + 0.5 > Rect.top &&
           y + 0.5 < Rect.bottom;
  }
  Rgba At(int x, int y) const {
    double t = Vertical ? (y + 0.5 - Rect.top) / (Rect.bottom - Rect.top)
                        : (x + 0.5 - Rect.left) / (Rect.right - Rect.left);
    return Mix(Unpack(Left), Unpack(Right), t);
  }
};

// Runs a function as its drawing.
class TCallItem : public TDrawItem {
 public:
  std::function<void(T3DDrawer*)> Body;
  explicit TCallItem(std::function<void(T3DDrawer*)> body) : Body(std::move(body)) {}
  void Draw(T3DDrawer* drawer) override { Body(drawer); }
};

template <int Width, int Height>
class DrawerScreen : public ::testing::Test {
 protected:
  static constexpr int W = Width, H = Height;

  void SetUp() override {
    StartDevice3DUnits();
    Device = Get3DEngine()->CreateOffscreenDevice(W, H);
    S = MakeRef<T3DScreen>();
    S->SetDrawDevice(Device.Get());
    ASSERT_TRUE(S->IsDeviceReady());
    D = MakeRef<T3DDrawer>(S.Get());
    D->NoPresent = true;  // no frame pacing; the back buffer stays readable
    D->InitShaders();
  }
  void TearDown() override {
    D.Reset();
    S.Reset();
    Device.Reset();
  }

  // Draws body as the frame's root item in the full view.
  bool Frame(std::function<void(T3DDrawer*)> body) {
    auto root = MakeRef<TCallItem>(std::move(body));
    return D->DrawItemInView(root.Get(), FullView(W, H));
  }

  TRef<TSysBitmap> Shot() { return ReadBackBuffer(S->Renderer.Get(), W, H); }

  static Rgba PixelAt(TSysBitmap* b, int x, int y) {
    const TFColorA c = b->View32(y)[x];
    return {double(c.R), double(c.G), double(c.B), double(c.A)};
  }

  // Counts the pixels whose colour differs from the reference by more than tolerance in a
  // channel (alpha ignored); skip excludes pixels on purpose. Reports the first few.
  template <class Reference, class Skip>
  int CountMismatches(TSysBitmap* shot, Reference reference, Skip skip, double tolerance = 2) {
    int bad = 0;
    for (int y = 0; y < H; ++y)
      for (int x = 0; x < W; ++x) {
        if (skip(x, y)) continue;
        const Rgba want = reference(x, y), got = PixelAt(shot, x, y);
        if (std::fabs(want.r - got.r) > tolerance || std::fabs(want.g - got.g) > tolerance ||
            std::fabs(want.b - got.b) > tolerance) {
          if (++bad <= 5)
            ADD_FAILURE() << "pixel (" << x << ", " << y << ") is " << got.r << "," << got.g << ","
                          << got.b << ", expected " << want.r << "," << want.g << "," << want.b;
        }
      }
    return bad;
  }

  TRef<TRendererDevice> Device;
  TRef<T3DScreen> S;
  TRef<T3DDrawer> D;
};

}  // namespace kyvtest
