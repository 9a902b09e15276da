// Shared by the device tests: an off-screen renderer of the Direct3D 11 back end, a pixel
// projection, quads and read-back of targets.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "device3d/DX11Wrapper.h"
#include "device3d/Dev3DApp2.h"
#include "device3d/StartUp.h"
#include "image/bitmaps/SysBitmap.h"

namespace kyvtest {

using namespace kyv;

// Maps pixel coordinates of a w × h viewport (y down) to the device's clip space, as row
// vectors multiplied from the left.
inline TMatrix4 PixelMatrix(float w, float h) {
  return {{{2.0f / w, 0, 0, 0}, {0, -2.0f / h, 0, 0}, {0, 0, 1, 0}, {-1, 1, 0, 1}}};
}

inline TMatrix4 Identity() {
  return {{{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}}};
}

// Two triangles covering the rectangle, texture coordinates 0..1 across it (u1 = slice).
inline std::vector<TVertexParams> Quad(float l, float t, float r, float b, std::uint32_t color,
                                       float slice = 0) {
  const float xs[6] = {l, l, r, l, r, r}, ys[6] = {t, b, b, t, b, t};
  const float us[6] = {0, 0, 1, 0, 1, 1}, vs[6] = {0, 1, 1, 0, 1, 0};
  std::vector<TVertexParams> v(6);
  for (int i = 0; i < 6; ++i) {
    v[i].X = xs[i];
    v[i].Y = ys[i];
    v[i].UV[0][0] = us[i];
    v[i].UV[0][1] = vs[i];
    v[i].UV[1][0] = slice;
    v[i].Color = color;
  }
  return v;
}

inline std::uint32_t Argb(const TFColorA& c) {
  return (std::uint32_t(c.A) << 24) | (std::uint32_t(c.R) << 16) | (std::uint32_t(c.G) << 8) | c.B;
}

// The renderer's own target (the off-screen texture of an off-screen device) in a new bitmap.
inline TRef<TSysBitmap> ReadBackBuffer(T3DRenderer* renderer, std::int32_t w, std::int32_t h) {
  T3DSurface* back = nullptr;
  renderer->GetBackBuffer(back);
  auto b = CreateSysBitmap(w, h, PixelFormatA8R8G8B8);
  EXPECT_TRUE(back && back->CopyToBitmap(b.Get()));
  return b;
}

class OffscreenDevice : public ::testing::Test {
 protected:
  static constexpr std::int32_t W = 64, H = 64;

  void SetUp() override {
    StartDevice3DUnits();
    ASSERT_TRUE(EngineFactory);
    Engine = EngineFactory();
    Device = Engine->CreateOffscreenDevice(W, H);
    Renderer = Engine->CreateRenderer(Device.Get(), {});
    R = dynamic_cast<TDX11Renderer*>(Renderer.Get());
    ASSERT_TRUE(R && R->Initialised);
    ASSERT_TRUE(R->BeginScene());
    SetPixelView(W, H);
  }
  void TearDown() override {
    Renderer.Reset();
    Device.Reset();
    Engine.Reset();
  }

  void SetPixelView(std::int32_t w, std::int32_t h) {
    R->SetViewport({0, 0, w, h}, 0, 1);
    R->SetTransform(0, Identity());
    R->SetTransform(1, Identity());
    R->SetTransform(2, PixelMatrix(float(w), float(h)));
  }

  // Draws the quad with the textures through the shader.
  void Draw(const std::vector<TVertexParams>& v, std::vector<T3DTexture*> textures,
            TDrawOperator* shader) {
    auto list = Renderer->CreateVertexList(0, 0, 0);
    ASSERT_TRUE(list->SetIndexCount(0, static_cast<std::int32_t>(v.size() / 3), 3));
    ASSERT_TRUE(list->SetVertices(0, v, 0, static_cast<std::int32_t>(v.size())));
    EXPECT_TRUE(Renderer->DrawPrimitives(textures, static_cast<std::int32_t>(textures.size()),
                                         list.Get(), shader));
  }

  // The surface's pixels in a new w × h bitmap; nil when CopyToBitmap refuses.
  TRef<TSysBitmap> Read(T3DSurface* surface, std::int32_t w, std::int32_t h) {
    auto bmp = CreateSysBitmap(w, h, PixelFormatA8R8G8B8);
    if (!surface->CopyToBitmap(bmp.Get())) return nullptr;
    return bmp;
  }

  static std::uint32_t Pixel(TSysBitmap* b, std::int32_t x, std::int32_t y) {
    return Argb(b->View32(y)[x]);
  }

  TRef<T3DEngine> Engine;
  TRef<TRendererDevice> Device;
  TRef<T3DRenderer> Renderer;
  TDX11Renderer* R = nullptr;
};

// A 256 × 256 off-screen device with a screen bound to it, ready to draw.
class OffscreenScreen : public ::testing::Test {
 protected:
  static constexpr int W = 256, H = 256;
  void SetUp() override {
    StartDevice3DUnits();
    Device = Get3DEngine()->CreateOffscreenDevice(W, H);
    S = MakeRef<T3DScreen>();
    S->SetDrawDevice(Device.Get());
    ASSERT_TRUE(S->IsDeviceReady());
  }
  void TearDown() override {
    S.Reset();
    Device.Reset();
  }
  TRef<TSysBitmap> Shot() { return ReadBackBuffer(S->Renderer.Get(), W, H); }
  TRef<TRendererDevice> Device;
  TRef<T3DScreen> S;
};

}  // namespace kyvtest
