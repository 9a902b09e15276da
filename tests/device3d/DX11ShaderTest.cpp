/*
 * Checks the built-in pixel shaders against the same formulas worked out on the CPU in floating
 * point. A texture is filled with one texel value by a clear, each shader draws it into a second
 * target with a fixed vertex colour, and one pixel is read back and compared channel by channel. A
 * separate test covers the shader compiler entry points, which report failure and leave no code
 * behind.
 */
#include <cmath>
#include <functional>

#include "DeviceFixture.h"
#include "device3d/DX11BuiltinShaders.h"
#include "device3d/DX11Shader.h"

namespace kyvtest {
namespace {

using BuiltinShaders = OffscreenDevice;

// Channels as fractions from 0 to 1, not bytes.
struct Rgba {
  double R, G, B, A;
};

// The maths of each built-in pixel shader, computed here on the CPU.
Rgba Straight(Rgba c) {
  // Undoes premultiplication. Alpha 0 has no colour to recover, so it yields black in place of a
  // division by zero.
  return c.A > 0 ? Rgba{c.R / c.A, c.G / c.A, c.B / c.A, c.A} : Rgba{0, 0, 0, c.A};
}
Rgba Premultiply(Rgba c) {
  return {c.R * c.A, c.G * c.A, c.B * c.A, c.A};
}

TEST_F(BuiltinShaders, PixelShadersComputeTheirFormulas) {
  struct Case {
    int Shader;
    std::function<Rgba(Rgba texel, Rgba color)> Want;
  } cases[] = {
      {2, [](Rgba t, Rgba) { return t; }},
      {3,
       [](Rgba t, Rgba c) {
         // For texel 0x80402000, red 64 over alpha 128 is 0.5 straight. With vertex red 1 and
         // alpha 128/255, the new alpha is about 0.252 and the premultiplied red 0.126, or 32 of
         // 255.
         Rgba s = Straight(t);
         return Premultiply({s.R * c.R, s.G * c.G, s.B * c.B, s.A * c.A});
       }},
      {5,
       [](Rgba t, Rgba c) {
         Rgba s = Straight(t);
         return Premultiply({s.R * c.R, s.G * c.G, s.B * c.B, s.A * c.A});
       }},
      {4,
       [](Rgba t, Rgba c) {
         // Here only the alpha of the vertex colour counts; its red, green and blue are ignored.
         Rgba s = Straight(t);
         return Premultiply({s.R, s.G, s.B, s.A * c.A});
       }},
      {6,
       [](Rgba t, Rgba c) {
         // Multiplies the texel as stored, with no step through straight alpha.
         return Rgba{t.R * c.R, t.G * c.G, t.B * c.B, t.A * c.A};
       }},
      {8,
       [](Rgba t, Rgba c) {
         return Rgba{t.R * c.R, t.G * c.G, t.B * c.B, t.A * c.A};
       }},
      {7,
       [](Rgba t, Rgba c) {
         return Rgba{t.R, t.G, t.B, t.A * c.A};
       }},
      {9, [](Rgba, Rgba c) { return c; }},
  };
  // Texels: a premultiplied half-transparent one and a fully transparent one (whose colour
  // must come out black rather than 0/0).
  const std::uint32_t texels[] = {0x80402000u, 0x00000000u, 0xFF20A0E0u};
  // Four different channel values below the top one's full scale, so a swapped channel shows.
  const std::uint32_t color = 0x80FF8040u;
  auto unpack = [](std::uint32_t v) {
    return Rgba{((v >> 16) & 255) / 255.0, ((v >> 8) & 255) / 255.0, (v & 255) / 255.0,
                (v >> 24) / 255.0};
  };
  // A render target kind, so that a clear can fill it with the texel value.
  auto tex = Renderer->CreateTexture(TextureKind::Target1, {4, 4}, {4, 4}, false);
  auto target = Renderer->CreateTexture(TextureKind::Target1, {4, 4}, {4, 4}, false);
  // Covering the device's client area makes a whole-target clear, which replaces the pixels.
  const TRect all{0, 0, W, H};
  for (std::uint32_t texel : texels) {
    R->SetRenderTarget(tex->GetSurface(0), 0);
    R->ClearRects({&all, 1}, 1, texel, 0, 1);
    for (const auto& c : cases) {
      SCOPED_TRACE(testing::Message() << "shader " << c.Shader << " texel " << std::hex << texel);
      auto shader = Renderer->CreateShader(BuiltinShader(c.Shader), 2, 0);
      ASSERT_TRUE(shader);
      R->SetRenderTarget(target->GetSurface(0), 0);
      SetPixelView(4, 4);
      Draw(Quad(0, 0, 4, 4, color), {tex.Get()}, shader.Get());
      std::uint32_t got = Pixel(Read(target->GetSurface(0), 4, 4).Get(), 2, 2);
      Rgba want = c.Want(unpack(texel), unpack(color));
      // Blue first, so that index i matches the byte at bit 8 × i of the pixel.
      const double channels[4] = {want.B, want.G, want.R, want.A};
      for (int i = 0; i < 4; ++i)
        EXPECT_NEAR(int((got >> (8 * i)) & 255), std::lround(channels[i] * 255), 1)
            << "channel " << i;
    }
  }
}

TEST(ShaderCompiler, IsNeverLoadedAndSaysSoOnce) {
  // This test has no device fixture, so it starts the units itself.
  StartDevice3DUnits();
  // Filled beforehand to show that a failed compile empties the output.
  std::string code = "left over";
  EXPECT_EQ(CompileShader(u"color.hlsl", "VS", "vs_4_0", code), win::E_NOTIMPL);
  EXPECT_TRUE(code.empty());
  EXPECT_FALSE(LoadShaderCompiler());
  TShadersCode sc;
  CompileShaderCode(sc, u"color.hlsl", nullptr, "VS", "PS");
  EXPECT_FALSE(sc.Valid);
}

}  // namespace
}  // namespace kyvtest
