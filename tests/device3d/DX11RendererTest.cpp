/*
 * Drives a Direct3D 11 renderer on an off-screen device and checks the pixels it produces. The
 * tests mostly follow one path: make textures and shaders through Renderer, clear or draw through
 * R, then fetch the result with Read and compare single texels with Pixel as 0xAARRGGBB values.
 * The render target, viewport, transforms and bound textures are state held by R, so a test binds
 * its target first and sets the pixel view after it, before drawing. Later tests also look inside
 * the texture and shader objects to see which path the renderer took, such as a clear in place of
 * a draw.
 */
#include <cstring>
#include <functional>

#include "DeviceFixture.h"
#include "device3d/DX11BuiltinShaders.h"

namespace kyvtest {
namespace {

using DX11Renderer = OffscreenDevice;

// Opaque white reads the same in every channel order, so it serves both as a neutral vertex colour
// and as an expected pixel.
constexpr std::uint32_t White = 0xFFFFFFFFu;

// A pixel shader of the test's own, in the container the device takes.
std::string PixelShader(const std::string& body) {
  // The four letters in front mark the container and the GLSL ES source follows them directly. The
  // prefix declares only the inputs vTex and vColor, so the body has to declare its own uniforms
  // and outputs as well as main.
  return "DXBC#version 300 es\nprecision highp float;\nin vec4 vTex;\nin vec4 vColor;\n" + body;
}

// Two paths of ClearRects are told apart: a rectangle covering the whole target stores the colour
// as it is, a smaller one is blended over what is there.
TEST_F(DX11Renderer, WholeTargetClearReplacesWhileRectanglesBlend) {
  // One pixel past every edge still counts as the whole target.
  const TRect all{-1, -1, W + 1, H + 1};
  ASSERT_TRUE(R->ClearRects({&all, 1}, 1, 0xFF0000FFu, 0, 1));
  const TRect rect{10, 10, 20, 20};
  ASSERT_TRUE(R->ClearRects({&rect, 1}, 1, 0x80FF0000u, 0, 1));
  auto shot = Read(R->CurrentTarget, W, H);
  ASSERT_TRUE(shot);
  // Straight alpha over opaque blue: 128/255 red, the rest blue; the alpha stays opaque.
  const std::uint32_t blended = 0xFF80007Fu;
  // Rectangles are half open: 10 and 19 lie inside the 10 to 20 range, 20 is already outside, and
  // 9 is just before it.
  struct Case {
    int x, y;
    std::uint32_t want;
  } cases[] = {{15, 15, blended},   {10, 10, blended},     {19, 19, blended},
               {9, 9, 0xFF0000FFu}, {20, 20, 0xFF0000FFu}, {20, 15, 0xFF0000FFu}};
  for (auto c : cases) {
    std::uint32_t got = Pixel(shot.Get(), c.x, c.y);
    // Compares byte by byte with a tolerance of 1, since the blend may round 127.5 or the like
    // either way. Comparing the whole words would let a difference of one in red count as 65536.
    for (int shift = 0; shift < 32; shift += 8)
      EXPECT_NEAR(int((got >> shift) & 0xFF), int((c.want >> shift) & 0xFF), 1)
          << "pixel " << c.x << "," << c.y << std::hex << " got " << got;
  }
  // The whole-target case replaces, also with a translucent colour.
  ASSERT_TRUE(R->ClearRects({&all, 1}, 1, 0x80FF0000u, 0, 1));
  // A blend would have left the alpha at 0xFF, so finding 0x80 at a pixel shows that alpha was
  // replaced too.
  shot = Read(R->CurrentTarget, W, H);
  EXPECT_EQ(Pixel(shot.Get(), 15, 15), 0x80FF0000u);
}

// One marker pixel at (1, 0) of a 4 × 4 texture, drawn one texel per pixel, proves that row 0
// is the top row and that the channels stay in place, for every texture kind.
struct KindCase {
  // Shown through SCOPED_TRACE, so that a failure names the texture kind.
  const char* Name;
  std::uint8_t Kind;
  std::function<void(TBitmap*)> Fill;  // the rows of a 4 × 4 LockRect bitmap
  std::uint32_t Marker, Other;         // expected read-back at (1, 0) and elsewhere
};

// Calls px with the address and position of each pixel, row by row. Rows are found through
// ScanLines, so no row pitch is assumed, but bytes must equal the pixel size of the bitmap's
// format, or the writes land between pixels or beyond the row. The bitmap must really be a
// TSysBitmap, as the cast is unchecked.
void FillRows(TBitmap* b, int bytes, const std::function<void(std::uint8_t*, int, int)>& px) {
  auto* sys = static_cast<TSysBitmap*>(b);
  for (int y = 0; y < b->Height; ++y)
    for (int x = 0; x < b->Width; ++x) px(sys->ScanLines[y] + x * bytes, x, y);
}

// Each kind gets the same picture in its own memory layout, is drawn into one 8-bit target and
// must read back as the colours listed with it.
TEST_F(DX11Renderer, MarkerKeepsRowAndChannelOrderInEveryTextureKind) {
  const KindCase cases[] = {
      {"plain", TextureKind::Plain,
       [](TBitmap* b) {
         FillRows(b, 4, [](std::uint8_t* p, int x, int y) {
           // As a little-endian word these bytes are 0xFF102030, the expected marker. Three
           // different colour values make any swap of channels visible.
           const std::uint8_t m[4] = {0x30, 0x20, 0x10, 0xFF};  // B, G, R, A
           // The literal supplies four 0xFF bytes; the cast gives both arms of the conditional the
           // same pointer type.
           std::memcpy(p, x == 1 && y == 0 ? m : (const std::uint8_t*)"\xFF\xFF\xFF\xFF", 4);
         });
       },
       0xFF102030u, White},
      {"render target", TextureKind::Target1,
       [](TBitmap* b) {
         FillRows(b, 4, [](std::uint8_t* p, int x, int y) {
           // The same bytes as for the plain kind: a render target must take uploads in the same
           // channel order.
           const std::uint8_t m[4] = {0x30, 0x20, 0x10, 0xFF};
           std::memcpy(p, x == 1 && y == 0 ? m : (const std::uint8_t*)"\xFF\xFF\xFF\xFF", 4);
         });
       },
       0xFF102030u, White},
      {"one channel", TextureKind::OneChannel,
       [](TBitmap* b) {
         // The single byte is expected back as alpha with black colour: 0x80 becomes 0x80000000
         // and 0xFF becomes 0xFF000000.
         FillRows(b, 1, [](std::uint8_t* p, int x, int y) { *p = x == 1 && y == 0 ? 0x80 : 0xFF; });
       },
       0x80000000u, 0xFF000000u},
      {"5-6-5", TextureKind::Color16,
       [](TBitmap* b) {
         FillRows(b, 2, [](std::uint8_t* p, int x, int y) {
           // The top five bits are red and the lowest five blue. A full field of 31 must widen to
           // 255, not to 31 × 8 = 248.
           std::uint16_t w = x == 1 && y == 0 ? 0xF800 : 0x001F;  // red : blue
           std::memcpy(p, &w, 2);
         });
       },
       0xFFFF0000u, 0xFF0000FFu},
      {"16 bits per channel", TextureKind::Target16,
       [](TBitmap* b) {
         // 0x8080 is 128 × 257 and 0xFFFF is 255 × 257, so the blue word comes down to exactly
         // 0x80 in the 8-bit target, with no rounding to allow for.
         FillRows(b, 8, [](std::uint8_t* p, int x, int y) {
           // Blue, green, red, alpha words.
           std::uint16_t m[4] = {0x8080, 0, 0xFFFF, 0xFFFF},
                         o[4] = {0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF};
           std::memcpy(p, x == 1 && y == 0 ? m : o, 8);
         });
       },
       0xFFFF0080u, White},
  };
  // One target serves all the kinds. It is an 8-bit one because the read-back cannot take 16 bits
  // per channel.
  auto target = Renderer->CreateTexture(TextureKind::Target1, {4, 4}, {4, 4}, false);
  // Built-in shader 2 returns the texel unchanged, so the vertex colour plays no part in the
  // result.
  auto copy = Renderer->CreateShader(BuiltinShader(2), 2, 0);
  ASSERT_TRUE(target && copy);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    auto tex = Renderer->CreateTexture(c.Kind, {4, 4}, {4, 4}, false);
    ASSERT_TRUE(tex);
    T3DSurface* s = tex->GetSurface(0);
    auto bmp = s->LockRect({0, 0, 4, 4}, 0);
    ASSERT_TRUE(bmp);
    // The pixel size must match the one that Fill hands to FillRows for this kind, as the bitmap
    // is written through raw pointers.
    EXPECT_EQ(bmp->PixelFormat->BytesPerPixel, c.Kind == TextureKind::OneChannel ? 1
                                               : c.Kind == TextureKind::Color16  ? 2
                                               : c.Kind == TextureKind::Target16 ? 8
                                                                                 : 4);
    c.Fill(bmp.Get());
    // Unlocking uploads the bitmap and also empties the caller's variable, which the next check
    // relies on.
    ASSERT_TRUE(s->UnlockRect(bmp));
    EXPECT_FALSE(bmp);
    ASSERT_TRUE(R->SetRenderTarget(target->GetSurface(0), 0));
    // Four units across four pixels, so that each texel lands on exactly one pixel and no
    // filtering mixes neighbours.
    SetPixelView(4, 4);
    Draw(Quad(0, 0, 4, 4, White), {tex.Get()}, copy.Get());
    auto shot = Read(target->GetSurface(0), 4, 4);
    ASSERT_TRUE(shot);
    EXPECT_EQ(Pixel(shot.Get(), 1, 0), c.Marker) << std::hex << Pixel(shot.Get(), 1, 0);
    // (1, 3) is where the marker would turn up if the rows were upside down; (0, 0) would show it
    // if the picture were shifted by one texel.
    EXPECT_EQ(Pixel(shot.Get(), 1, 3), c.Other) << std::hex << Pixel(shot.Get(), 1, 3);
    EXPECT_EQ(Pixel(shot.Get(), 0, 0), c.Other);
  }
}

// Slice 0 holds the marker picture and slice 1 is all green, so a wrong slice, row or channel
// order each gives a different wrong colour.
TEST_F(DX11Renderer, VolumeTextureKeepsSlicesRowsAndChannels) {
  auto vol = Renderer->CreateVolumeTexture(4, 4, 2);
  ASSERT_TRUE(vol);
  // GetSurface returns the base type. The checked cast confirms that a volume texture hands out
  // the surface type that has LockBox.
  auto* s = dynamic_cast<TVolumeSurface*>(vol->GetSurface(0));
  ASSERT_TRUE(s);
  auto box = s->LockBox(0, 0, 0, 0, 4, 4, 2);
  ASSERT_TRUE(box);
  ASSERT_EQ(box->Height, 8);  // slices stacked
  // Both slices are filled in one pass: rows 0 to 3 belong to slice 0 and rows 4 to 7 to slice 1.
  FillRows(box.Get(), 4, [](std::uint8_t* p, int x, int y) {
    const std::uint8_t marker[4] = {0x30, 0x20, 0x10, 0xFF}, white[4] = {255, 255, 255, 255},
                       green[4] = {0, 255, 0, 255};
    std::memcpy(p, y >= 4 ? green : (x == 1 && y == 0 ? marker : white), 4);
  });
  ASSERT_TRUE(s->UnlockBox(0, box));
  EXPECT_FALSE(box);  // the caller's variable is cleared
  auto shader = Renderer->CreateShader(
      PixelShader("uniform highp sampler3D V0;\nlayout(location = 0) out vec4 SV_TARGET0;\n"
                  "void main() { SV_TARGET0 = texture(V0, vec3(vTex.xy, vTex.z)); }\n"),
      2, 0);
  auto target = Renderer->CreateTexture(TextureKind::Target1, {4, 4}, {4, 4}, false);
  ASSERT_TRUE(shader && target);
  R->SetRenderTarget(target->GetSurface(0), 0);
  SetPixelView(4, 4);
  // With two slices, the centres in depth are at 0.25 and 0.75. Sampling exactly there returns one
  // slice without a share of the other, even under linear filtering.
  Draw(Quad(0, 0, 4, 4, White, 0.25f), {vol.Get()}, shader.Get());
  auto shot = Read(target->GetSurface(0), 4, 4);
  EXPECT_EQ(Pixel(shot.Get(), 1, 0), 0xFF102030u);
  EXPECT_EQ(Pixel(shot.Get(), 1, 3), White);
  // The same pixel now comes from the second slice, where the marker must not appear.
  Draw(Quad(0, 0, 4, 4, White, 0.75f), {vol.Get()}, shader.Get());
  shot = Read(target->GetSurface(0), 4, 4);
  EXPECT_EQ(Pixel(shot.Get(), 1, 0), 0xFF00FF00u);
}

// Only the size of the locked rectangle counts, not its position: {10, 20, 110, 70} gives a 100 ×
// 50 bitmap whose pixels are uploaded at (0, 0).
TEST_F(DX11Renderer, LockRectUploadsItsSizeAtTheTopLeftCorner) {
  auto tex = Renderer->CreateTexture(TextureKind::Target1, {128, 128}, {128, 128}, false);
  R->SetRenderTarget(tex->GetSurface(0), 0);
  const TRect all{0, 0, 128, 128};
  R->ClearRects({&all, 1}, 1, 0xFF000000u, 0, 1);
  auto bmp = tex->GetSurface(0)->LockRect({10, 20, 110, 70}, 0);
  ASSERT_TRUE(bmp);
  EXPECT_EQ(bmp->Width, 100);
  EXPECT_EQ(bmp->Height, 50);
  // Each pixel carries its own coordinates, blue for x and green for y. Both stay below 256, so
  // any shift can be read off the result.
  FillRows(bmp.Get(), 4, [](std::uint8_t* p, int x, int y) {
    p[0] = static_cast<std::uint8_t>(x);
    p[1] = static_cast<std::uint8_t>(y);
    p[2] = 7;
    p[3] = 255;
  });
  ASSERT_TRUE(tex->GetSurface(0)->UnlockRect(bmp));
  auto shot = Read(tex->GetSurface(0), 128, 128);
  ASSERT_TRUE(shot);
  EXPECT_EQ(Pixel(shot.Get(), 0, 0), 0xFF070000u);
  // The last uploaded pixel: x 99 is 0x63 and y 49 is 0x31. The two checks after it lie one pixel
  // past the right and bottom edges and must still be the black of the clear.
  EXPECT_EQ(Pixel(shot.Get(), 99, 49), 0xFF073163u);
  EXPECT_EQ(Pixel(shot.Get(), 100, 0), 0xFF000000u);
  EXPECT_EQ(Pixel(shot.Get(), 0, 50), 0xFF000000u);
  // Larger than the level, or empty: no bitmap.
  EXPECT_FALSE(tex->GetSurface(0)->LockRect({0, 0, 129, 10}, 0));
  // Left equals right, so the width is zero.
  EXPECT_FALSE(tex->GetSurface(0)->LockRect({5, 5, 5, 10}, 0));
}

TEST_F(DX11Renderer, MipChainLevelsSurfacesAndReadBackSizes) {
  // A full chain halves the side down to 1: 256, 128, 64, 32, 16, 8, 4, 2, 1 make nine levels.
  EXPECT_EQ(
      Renderer->CreateTexture(TextureKind::Plain, {256, 256}, {256, 256}, true)->GetMipLevels(), 9);
  EXPECT_EQ(
      Renderer->CreateTexture(TextureKind::Plain, {256, 256}, {256, 256}, false)->GetMipLevels(),
      1);
  auto rt = Renderer->CreateTexture(TextureKind::Target1, {256, 256}, {256, 256}, false);
  // Callers may hold on to the pointer, since asking again for a level returns the same object.
  EXPECT_EQ(rt->GetSurface(0), rt->GetSurface(0));
  T3DSurface* level2 = rt->GetSurface(2);
  EXPECT_EQ(level2, rt->GetSurface(2));  // kept, and released with the texture
  auto small = CreateSysBitmap(100, 100, PixelFormatA8R8G8B8);
  // A bitmap smaller than the surface is refused, not filled with a cropped picture.
  EXPECT_FALSE(rt->GetSurface(0)->CopyToBitmap(small.Get()));
  auto big = CreateSysBitmap(300, 300, PixelFormatA8R8G8B8);
  // The filler colour shows how far the copy reaches: a larger bitmap is accepted, but only its
  // top left 256 × 256 pixels are written, so x 256 keeps the filler.
  SysBitmapFillRect(big.Get(), {0, 0, 300, 300}, 0xFF123456u);
  R->SetRenderTarget(rt->GetSurface(0), 0);
  const TRect all{0, 0, 256, 256};
  R->ClearRects({&all, 1}, 1, 0xFF00FF00u, 0, 1);
  ASSERT_TRUE(rt->GetSurface(0)->CopyToBitmap(big.Get()));
  EXPECT_EQ(Pixel(big.Get(), 255, 255), 0xFF00FF00u);
  EXPECT_EQ(Pixel(big.Get(), 256, 0), 0xFF123456u);
  // 16 bits per channel do not fit the 8-bit read-back.
  auto deep = Renderer->CreateTexture(TextureKind::Target16, {4, 4}, {4, 4}, false);
  EXPECT_FALSE(deep->GetSurface(0)->CopyToBitmap(big.Get()));
  // The off-screen device's own surface reads its off-screen texture.
  R->SetRenderTarget(nullptr, 0);
  const TRect device{0, 0, W, H};
  R->ClearRects({&device, 1}, 1, 0xFFABCDEFu, 0, 1);
  T3DSurface* back = nullptr;
  ASSERT_TRUE(R->GetBackBuffer(back));
  auto shot = Read(back, W, H);
  ASSERT_TRUE(shot);
  EXPECT_EQ(Pixel(shot.Get(), W - 1, H - 1), 0xFFABCDEFu);
}

// The second output is the complement of the first, so that neither target can pass with the
// other's picture.
TEST_F(DX11Renderer, TwoRenderTargetsReceiveTheirOwnOutputs) {
  auto a = Renderer->CreateTexture(TextureKind::Target1, {4, 4}, {4, 4}, false);
  auto b = Renderer->CreateTexture(TextureKind::Target1, {4, 4}, {4, 4}, false);
  auto shader = Renderer->CreateShader(
      PixelShader("layout(location = 0) out vec4 SV_TARGET0;\n"
                  "layout(location = 1) out vec4 SV_TARGET1;\n"
                  "void main() { SV_TARGET0 = vColor; SV_TARGET1 = vec4(1.0) - vColor; }\n"),
      2, 0);
  ASSERT_TRUE(shader);
  T3DSurface* targets[] = {a->GetSurface(0), b->GetSurface(0)};
  ASSERT_TRUE(R->SetRenderTargets(targets, 2));
  SetPixelView(4, 4);
  Draw(Quad(0, 0, 4, 4, 0xFF336699u), {}, shader.Get());
  EXPECT_EQ(Pixel(Read(a->GetSurface(0), 4, 4).Get(), 2, 2), 0xFF336699u);
  // Complement of each byte of 0xFF336699: FF gives 00, 33 gives CC, 66 gives 99 and 99 gives 66.
  EXPECT_EQ(Pixel(Read(b->GetSurface(0), 4, 4).Get(), 2, 2), 0x00CC9966u);
}

// The last argument of CreateShader is the number of constants, here two. The buffer for them
// appears only once constant 1, the last, has been set.
TEST_F(DX11Renderer, ShaderConstantsAreWrittenWhenTheLastArrivesAndReachLaterDraws) {
  auto shader = Renderer->CreateShader(
      PixelShader("uniform vec4 PCB0[2];\nlayout(location = 0) out vec4 SV_TARGET0;\n"
                  "void main() { SV_TARGET0 = PCB0[1]; }\n"),
      2, 2);
  auto target = Renderer->CreateTexture(TextureKind::Target1, {4, 4}, {4, 4}, false);
  R->SetRenderTarget(target->GetSurface(0), 0);
  SetPixelView(4, 4);
  // First drawn before any constant exists.
  Draw(Quad(0, 0, 4, 4, White), {}, shader.Get());
  // SetShaderConstants works on the shader that is current, so it has to be bound before the
  // values are set.
  R->SetPixelShader(shader.Get());
  auto* s = static_cast<TDX11Shader*>(shader.Get());
  // The shader returns constant 1. Red therefore means the right one arrived; black would be
  // constant 0, and green would mean the value set past the end had got in.
  const float first[4] = {0, 0, 0, 0}, second[4] = {1, 0, 0, 1}, third[4] = {0, 1, 0, 1};
  EXPECT_TRUE(R->SetShaderConstants(0, first));
  EXPECT_FALSE(s->PixelConstants);
  EXPECT_TRUE(R->SetShaderConstants(1, second));
  EXPECT_TRUE(s->PixelConstants);
  // An index past the end still returns true, so the return value does not tell the caller that
  // the value was dropped.
  EXPECT_TRUE(R->SetShaderConstants(2, third));  // beyond the count: ignored
  EXPECT_EQ(s->Constants->Count(), 2);
  Draw(Quad(0, 0, 4, 4, White), {}, shader.Get());
  EXPECT_EQ(Pixel(Read(target->GetSurface(0), 4, 4).Get(), 1, 1), 0xFFFF0000u);
  R->SetPixelShader(nullptr);
}

// Source and destination rectangles have the same size but different places, so the copy must
// honour both positions.
TEST_F(DX11Renderer, CopyRectsCopiesBetweenRenderTargets) {
  auto a = Renderer->CreateTexture(TextureKind::Target1, {8, 8}, {8, 8}, false);
  auto b = Renderer->CreateTexture(TextureKind::Target1, {8, 8}, {8, 8}, false);
  const TRect all{0, 0, 8, 8};
  R->SetRenderTarget(a->GetSurface(0), 0);
  R->ClearRects({&all, 1}, 1, 0xFF112233u, 0, 1);
  R->SetRenderTarget(b->GetSurface(0), 0);
  R->ClearRects({&all, 1}, 1, 0xFF000000u, 0, 1);
  const TRect from{0, 0, 2, 2}, to{5, 6, 7, 8};
  ASSERT_TRUE(R->CopyRects(a.Get(), b.Get(), {&from, 1}, {&to, 1}, 1));
  auto shot = Read(b->GetSurface(0), 8, 8);
  // The first and last pixel of the half-open rectangle {5, 6, 7, 8}, then the pixel just left of
  // it, which must stay black.
  EXPECT_EQ(Pixel(shot.Get(), 5, 6), 0xFF112233u);
  EXPECT_EQ(Pixel(shot.Get(), 6, 7), 0xFF112233u);
  EXPECT_EQ(Pixel(shot.Get(), 4, 6), 0xFF000000u);
  auto plain = Renderer->CreateTexture(TextureKind::Plain, {8, 8}, {8, 8}, false);
  // A plain texture is refused as the source; copying needs a render target there.
  EXPECT_FALSE(R->CopyRects(plain.Get(), b.Get(), {&from, 1}, {&to, 1}, 1));
}

// After a loss Present keeps failing, but the callback runs once only and DeviceState stays at 1.
// Recovery here means a new renderer on the same device object.
TEST_F(DX11Renderer, ProvokedLossIsReportedOnceAndAFreshRendererWorks) {
  int calls = 0;
  // The callback is a plain function with a data pointer, so the lambda cannot capture and reaches
  // the counter through that pointer.
  Renderer->OnDeviceKilled = {[](void* data, T3DRenderer*) { ++*static_cast<int*>(data); }, &calls};
  EXPECT_TRUE(Renderer->Present(nullptr, nullptr, nullptr, nullptr, 0));
  win::D3D11ProvokeDeviceLoss(R->DXDevice->Device);
  EXPECT_FALSE(Renderer->Present(nullptr, nullptr, nullptr, nullptr, 0));
  EXPECT_FALSE(Renderer->Present(nullptr, nullptr, nullptr, nullptr, 0));
  EXPECT_EQ(Renderer->DeviceState.load(), 1);
  EXPECT_EQ(calls, 1);
  auto fresh = Engine->CreateRenderer(Device.Get(), {});
  EXPECT_EQ(fresh->DeviceState.load(), 0);
  EXPECT_TRUE(fresh->Present(nullptr, nullptr, nullptr, nullptr, 0));
}

// A texture bound with SetTexture (a look-up table) samples linearly with clamped edges, even
// when an earlier draw left a point-sampling, wrapping sampler in its slot.
TEST_F(DX11Renderer, SetTextureSamplesLinearlyWithClampedEdgesWhateverTheSlotHeld) {
  // Makes a texture two texels wide, black on the left and white on the right, both opaque.
  auto blackWhite = [&] {
    auto t = Renderer->CreateTexture(TextureKind::Plain, {2, 1}, {2, 1}, false);
    auto bmp = t->GetSurface(0)->LockRect({0, 0, 2, 1}, 0);
    FillRows(bmp.Get(), 4, [](std::uint8_t* p, int x, int) {
      // Only the three colour bytes take the black or white value; alpha is set apart so that it
      // stays 255.
      std::memset(p, x == 0 ? 0 : 255, 3);
      p[3] = 255;
    });
    EXPECT_TRUE(t->GetSurface(0)->UnlockRect(bmp));
    return t;
  };
  auto earlier = blackWhite(), table = blackWhite();
  ASSERT_TRUE(earlier && table);
  // These settings belong to the texture, and drawing with it carries them into the sampler of its
  // slot.
  earlier->SetFilter(0);
  earlier->SetAddressMode(0, 0);
  // Red: the table between its two texels; green: at its right edge.
  auto shader = Renderer->CreateShader(
      PixelShader("uniform highp sampler2D T1;\nlayout(location = 0) out vec4 SV_TARGET0;\n"
                  "void main() { SV_TARGET0 = vec4(texture(T1, vec2(0.5, 0.5)).r,\n"
                  "  texture(T1, vec2(1.0, 0.5)).r, 0.0, 1.0); }\n"),
      2, 0);
  ASSERT_TRUE(shader);
  // Binding the same texture in both slots puts its point-sampling, wrapping sampler into slot 1,
  // the one the table goes into next.
  Draw(Quad(0, 0, W, H, White), {earlier.Get(), earlier.Get()}, shader.Get());
  ASSERT_TRUE(R->SetTexture(1, table.Get()));
  // Only slot 0 is given here, so slot 1 has to keep the table set by SetTexture.
  Draw(Quad(0, 0, W, H, White), {earlier.Get()}, shader.Get());
  const std::uint32_t got = Pixel(Read(R->CurrentTarget, W, H).Get(), W / 2, H / 2);
  // The texel centres are at 0.25 and 0.75, so 0.5 is an even mix of 0 and 255, about 128. At 1.0
  // clamping keeps to the white texel.
  EXPECT_NEAR(int((got >> 16) & 0xFF), 128, 2) << std::hex << got;  // point sampling: 255
  EXPECT_EQ((got >> 8) & 0xFF, 0xFFu) << std::hex << got;           // wrapping: 0 or 128
  EXPECT_FALSE(R->SetTexture(1, nullptr));
}

// The end of a scene hands the frame out texel for texel, also when the frame ends inside a
// letterbox view and holds translucent pixels; the caller's view is left as it was.
TEST_F(DX11Renderer, EndOfSceneCopiesTheFrameExactlyWhateverViewIsInEffect) {
  // The marker and the glass are off centre and not square, so a scaled, shifted or flipped copy
  // cannot match by chance.
  const TRect all{-1, -1, W + 1, H + 1}, marker{4, 6, 12, 10}, glass{30, 30, 40, 44};
  ASSERT_TRUE(R->ClearRects({&all, 1}, 1, 0x80402010u, 0, 1));
  ASSERT_TRUE(R->ClearRects({&marker, 1}, 1, 0xFF00FF00u, 0, 1));
  ASSERT_TRUE(R->ClearRects({&glass, 1}, 1, 0x40FF0000u, 0, 1));
  auto frame = Read(R->CurrentTarget, W, H);
  ASSERT_TRUE(frame);
  // The frame must hold alpha below 255 here, otherwise a copy that blends would look the same as
  // an exact one.
  ASSERT_EQ(Pixel(frame.Get(), 0, 0), 0x80402010u);
  ASSERT_EQ(Pixel(frame.Get(), 5, 7), 0xFF00FF00u);

  const TRect box{0, 16, W, 48};  // a band across the middle, drawn at half width
  R->SetViewport(box, 0, 1);
  R->SetTransform(0, Identity());
  R->SetTransform(1, Identity());
  // Twice as many units as pixels across, so a unit is half a pixel wide. A frame copied through
  // this view instead of its own would come out squeezed into the band.
  R->SetTransform(2, PixelMatrix(2.0f * W, float(box.bottom - box.top)));
  ASSERT_TRUE(R->EndScene());

  // The frame is checked in two places: through the renderer's own back buffer and directly in the
  // swap chain.
  auto readBack = ReadBackBuffer(Renderer.Get(), W, H);
  std::vector<std::uint32_t> shown(std::size_t(W) * H);
  ASSERT_TRUE(win::D3D11ReadSwapChain(R->SwapChain, shown.data(), W * 4, W, H));
  int readDiffers = 0, shownDiffers = 0;
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W; ++x) {
      const std::uint32_t want = Pixel(frame.Get(), x, y);
      // The counter goes up only on a mismatch, since it stands behind the comparison, and the
      // message is written for the first one only. The totals are checked after the loops.
      if (Pixel(readBack.Get(), x, y) != want && readDiffers++ == 0)
        ADD_FAILURE() << "read back " << x << "," << y << std::hex << " got "
                      << Pixel(readBack.Get(), x, y) << " want " << want;
      if (shown[std::size_t(y) * W + x] != want && shownDiffers++ == 0)
        ADD_FAILURE() << "swap chain " << x << "," << y << std::hex << " got "
                      << shown[std::size_t(y) * W + x] << " want " << want;
    }
  EXPECT_EQ(readDiffers, 0);
  EXPECT_EQ(shownDiffers, 0);

  // The next frame draws through the view the caller left: a quad over the left half of the
  // view's units covers the left half of the band.
  ASSERT_TRUE(R->BeginScene());
  auto colour = Renderer->CreateShader(BuiltinShader(9), 2, 0);
  ASSERT_TRUE(colour);
  Draw(Quad(0, 0, W, H, White), {}, colour.Get());
  auto next = Read(R->CurrentTarget, W, H);
  // W units are W / 2 pixels in this view, so the quad ends there. Row 20 is inside the band; (5,
  // 7) lies above it and keeps the marker from the frame before.
  EXPECT_EQ(Pixel(next.Get(), W / 2 - 1, 20), White);
  EXPECT_EQ(Pixel(next.Get(), W / 2 + 1, 20), 0x80402010u);
  EXPECT_EQ(Pixel(next.Get(), 5, 7), 0xFF00FF00u);
}

// The texture object outlives the device. Releasing the device drops its Texture2D, locks then
// fail, and once a device exists again and the surface is bound, there is a Texture2D again.
TEST_F(DX11Renderer, TexturesComeBackEmptyAfterTheDeviceIsMadeAgain) {
  auto tex = Renderer->CreateTexture(TextureKind::Target1, {4, 4}, {4, 4}, false);
  auto* t = static_cast<TDX11Texture*>(tex.Get());
  ASSERT_TRUE(t->Texture2D);
  R->ReleaseDevice();
  EXPECT_FALSE(t->Texture2D);
  // With no device behind it, a lock must give no bitmap.
  EXPECT_FALSE(tex->GetSurface(0)->LockRect({0, 0, 4, 4}, 0));
  ASSERT_EQ(R->CreateDevice(Device->Handle, W, H), 0);
  R->SetRenderTarget(tex->GetSurface(0), 0);
  EXPECT_TRUE(t->Texture2D);
}

// A refused size shows up as a missing Texture2D, not as a null texture object, so callers get
// something they can still call.
TEST_F(DX11Renderer, SizesBeyondTheDeviceAreRefusedNotCrashed) {
  // Direct3D 11 allows at most 16384 texels a side for 2D textures.
  auto huge = Renderer->CreateTexture(TextureKind::Plain, {40000, 40000}, {40000, 40000}, false);
  ASSERT_TRUE(huge);
  EXPECT_FALSE(static_cast<TDX11Texture*>(huge.Get())->Texture2D);
  auto block = huge->GetSurface(0)->LockRect({0, 0, 16, 16}, 0);
  EXPECT_FALSE(huge->GetSurface(0)->UnlockRect(block));
  // A plain file name does not begin with the container mark, so no shader comes of it.
  EXPECT_FALSE(Renderer->CreateShader("plain.hlsl", 0, 0));
  // A renderer of its own, so that the failed creation with width 0 leaves the fixture's device
  // alone.
  auto broken = MakeRef<TDX11Renderer>(Device.Get());
  EXPECT_EQ(broken->CreateDevice(Device->Handle, 0, 10), win::E_FAIL);
  EXPECT_FALSE(broken->Initialised);
}

TEST_F(DX11Renderer, ATextureTheDeviceRefusedLocksNothing) {
  // Each level would take gigabytes (up to more than the machine has), the last two with a row
  // pitch beyond 32 bits.
  struct TCase {
    // The row lengths in bytes must not be worked out in 32-bit signed arithmetic: INT32_MAX × 4
    // is 8589934588, and INT32_MAX / 4 × 8 is 4294967288, which would come out as -8.
    std::uint8_t Kind;
    std::int32_t W, H;
  } cases[] = {
      {TextureKind::Plain, 20000, 20000},
      {TextureKind::Plain, 100000, 100000},
      {TextureKind::Plain, INT32_MAX, 1},
      {TextureKind::Target16, INT32_MAX / 4, 1},
  };
  for (const TCase& c : cases) {
    auto tex = Renderer->CreateTexture(c.Kind, {c.W, c.H}, {c.W, c.H}, false);
    ASSERT_TRUE(tex);
    EXPECT_FALSE(static_cast<TDX11Texture*>(tex.Get())->Texture2D);
    EXPECT_FALSE(tex->GetSurface(0)->LockRect({0, 0, c.W, c.H}, 0)) << c.W << " x " << c.H;
  }
  // A Direct3D 11 volume texture may have at most 2048 texels a side, so this one is refused as
  // well.
  auto volume = Renderer->CreateVolumeTexture(4096, 4096, 4096);
  ASSERT_TRUE(volume);
  auto* box = dynamic_cast<TVolumeSurface*>(volume->GetSurface(0));
  ASSERT_TRUE(box);
  EXPECT_FALSE(box->LockBox(0, 0, 0, 0, 4096, 4096, 4096));
}

// A render target remembers what was written into it since its last whole clear, so that the
// next whole clear of the same colour clears that alone. Whatever writes it, every texel must
// come out of a whole clear as the colour: each write below lands away from the others and
// from what the previous clears knew of, and the whole clear after it must undo it.
TEST_F(DX11Renderer, AWholeClearUndoesEveryKindOfWriteSinceTheLast) {
  constexpr int N = 128;  // larger than the device, so the clears reach past its rectangle
  // The grey has alpha 0, so a leftover in any channel, alpha included, differs from it.
  const std::uint32_t grey = 0x00808080u, red = 0xFFFF0000u;
  auto target = Renderer->CreateTexture(TextureKind::Target1, {N, N}, {N, N}, false);
  auto second = Renderer->CreateTexture(TextureKind::Target1, {N, N}, {N, N}, false);
  auto source = Renderer->CreateTexture(TextureKind::Target1, {8, 8}, {8, 8}, false);
  auto color = Renderer->CreateShader(BuiltinShader(9), 0, 0);
  ASSERT_TRUE(target && second && source && color);
  const TRect whole{-1, -1, N + 1, N + 1};
  R->SetRenderTarget(source->GetSurface(0), 0);
  ASSERT_TRUE(R->ClearRects({&whole, 1}, 1, red, 0, 1));

  // Draws with one vertex behind the eye: clip w is the vertex's z.
  const TMatrix4 perspective{{{0.5f, 0, 0, 0}, {0, 0.5f, 0, 0}, {0, 0, 0, 1}, {0, 0, 0, 0}}};
  struct Write {
    const char* Name;
    std::function<void()> Do;
  };
  // Run in order, each starting from a target that is grey throughout, as the previous round left
  // it. The first entry writes nothing and covers a whole clear directly after another.
  const Write writes[] = {
      {"nothing", [] {}},
      {"a quad", [&] { Draw(Quad(100, 100, 108, 108, red), {}, color.Get()); }},
      {"a quad at a fraction of a pixel",
       [&] { Draw(Quad(20.5f, 100.25f, 21.0f, 100.75f, red), {}, color.Get()); }},
      {"a blended rectangle",
       [&] {
         const TRect r{5, 60, 13, 68};
         ASSERT_TRUE(R->ClearRects({&r, 1}, 1, red, 0, 1));
       }},
      {"a copy",
       [&] {
         const TRect from{0, 0, 8, 8}, to{60, 5, 68, 13};
         ASSERT_TRUE(R->CopyRects(source.Get(), target.Get(), {&from, 1}, {&to, 1}, 1));
       }},
      {"an upload",
       [&] {
         auto bmp = target->GetSurface(0)->LockRect({0, 0, 4, 4}, 0);
         ASSERT_TRUE(bmp);
         FillRows(bmp.Get(), 4, [](std::uint8_t* p, int, int) { std::memset(p, 0xFF, 4); });
         ASSERT_TRUE(target->GetSurface(0)->UnlockRect(bmp));
       }},
      {"a vertex behind the eye",
       [&] {
         R->SetTransform(2, perspective);
         std::vector<TVertexParams> v(3);
         // The third vertex has w -1. Dividing by it would put the point at y -1.5, below the
         // other two at -0.5, although the visible part of the triangle runs upwards. Bounds taken
         // from the divided corners would therefore miss what is drawn.
         const float xyz[3][3] = {{-1, -1, 1}, {1, -1, 1}, {0, 3, -1}};
         for (int i = 0; i < 3; ++i) {
           v[i].X = xyz[i][0];
           v[i].Y = xyz[i][1];
           v[i].Z = xyz[i][2];
           v[i].Color = red;
         }
         Draw(v, {}, color.Get());
         SetPixelView(N, N);
       }},
      {"a draw into two targets",
       [&] {
         // With two targets bound, both can be written, so what is remembered has to be kept for
         // each of them.
         T3DSurface* both[] = {target->GetSurface(0), second->GetSurface(0)};
         ASSERT_TRUE(R->SetRenderTargets(both, 2));
         Draw(Quad(110, 10, 118, 18, red), {}, color.Get());
       }},
  };
  T3DSurface* both[] = {target->GetSurface(0), second->GetSurface(0)};
  ASSERT_TRUE(R->SetRenderTargets(both, 2));
  SetPixelView(N, N);
  // Gives both targets a known clear colour before the first write.
  ASSERT_TRUE(R->ClearRects({&whole, 1}, 1, grey, 0, 1));
  for (const Write& w : writes) {
    SCOPED_TRACE(w.Name);
    // Back to one target, so that the writes other than the last cannot touch the second.
    R->SetRenderTarget(target->GetSurface(0), 0);
    SetPixelView(N, N);
    w.Do();
    auto written = Read(target->GetSurface(0), N, N);
    int changed = 0;
    for (int y = 0; y < N; ++y)
      for (int x = 0; x < N; ++x) changed += Pixel(written.Get(), x, y) != grey;
    // Guards against an empty test: a write that missed the target would leave the clear nothing
    // to undo.
    if (std::strcmp(w.Name, "nothing") != 0) {
      EXPECT_GT(changed, 0) << "the write must change something for the clear to undo";
    }
    // Clears both together although their histories differ: one was just written, the other mostly
    // not.
    ASSERT_TRUE(R->SetRenderTargets(both, 2));
    ASSERT_TRUE(R->ClearRects({&whole, 1}, 1, grey, 0, 1));
    for (auto* t : {target.Get(), second.Get()}) {
      auto shot = Read(t->GetSurface(0), N, N);
      int wrong = 0;
      for (int y = 0; y < N; ++y)
        for (int x = 0; x < N; ++x) wrong += Pixel(shot.Get(), x, y) != grey;
      EXPECT_EQ(wrong, 0) << (t == target.Get() ? "target" : "second target");
    }
  }
  // A quad's rectangle is what it covers and a pixel round it; a clear of another colour is
  // whole again.
  R->SetRenderTarget(target->GetSurface(0), 0);
  SetPixelView(N, N);
  auto* t = static_cast<TDX11Texture*>(target.Get());
  Draw(Quad(40, 40, 48.5f, 48, red), {}, color.Get());
  // 40 less one is 39 on the left and top; on the right 48.5 rounds up to 49 and one more makes
  // 50; at the bottom 48 and one make 49.
  EXPECT_EQ(t->Dirty, (TRect{39, 39, 50, 49}));
  ASSERT_TRUE(R->ClearRects({&whole, 1}, 1, red, 0, 1));
  EXPECT_EQ(t->ClearColor, red);
  // An empty rectangle, right not beyond left, stands for nothing written since the clear.
  EXPECT_TRUE(t->Dirty.right <= t->Dirty.left);
  auto shot = Read(target->GetSurface(0), N, N);
  EXPECT_EQ(Pixel(shot.Get(), 0, 0), red);
  EXPECT_EQ(Pixel(shot.Get(), N - 1, N - 1), red);
}

// One opaque colour drawn over every pixel of the target is done as a clear (the target then
// knows its clear colour); every other fill is drawn, and each gives the pixels of a draw.
TEST_F(DX11Renderer, AnOpaqueFillOfTheWholeTargetIsAClearAndNothingElseIs) {
  constexpr int N = 64;
  const std::uint32_t grey = 0xFF808080u, teal = 0xFF208090u;
  auto target = Renderer->CreateTexture(TextureKind::Target1, {N, N}, {N, N}, false);
  auto color = Renderer->CreateShader(BuiltinShader(9), 0, 0);
  ASSERT_TRUE(target && color);
  auto* t = static_cast<TDX11Texture*>(target.Get());
  const float n = N;
  // Two triangles over the four corners of the target sharing the bottom side, not a diagonal:
  // they overlap below and leave the top quarter (between the diagonals) uncovered.
  std::vector<TVertexParams> sharingASide = Quad(0, 0, n, n, teal);
  sharingASide[3] = sharingASide[2];  // then bottom right, top right, bottom left
  // Must come before the next line, which overwrites entry 5 and with it the top right corner.
  sharingASide[4] = sharingASide[5];
  sharingASide[5] = sharingASide[1];
  struct Case {
    const char* Name;
    std::vector<TVertexParams> Fill;
    TRect View;    // the viewport
    bool Scissor;  // a scissor round the whole viewport
    bool Clear;    // done as a clear
    std::function<std::uint32_t(int x, int y)> Want;
  };
  // The expected picture for the fills that cover the whole target.
  const auto all = [&](int, int) { return teal; };
  const Case cases[] = {
      {"beyond every edge", Quad(-2, -2, n + 2, n + 2, teal), {0, 0, N, N}, false, true, all},
      {"on the edges", Quad(0, 0, n, n, teal), {0, 0, N, N}, false, true, all},
      {"a pixel short",
       Quad(0, 0, n - 1, n, teal),
       {0, 0, N, N},
       false,
       false,
       [&](int x, int) { return x < N - 1 ? teal : grey; }},
      {"translucent",
       Quad(-2, -2, n + 2, n + 2, 0x80208090u),
       {0, 0, N, N},
       false,
       false,
       [&](int, int) { return 0xFF508088u; }},
      {"triangles sharing a side",
       sharingASide,
       {0, 0, N, N},
       false,
       false,
       [&](int x, int y) { return y < x && x + y + 1 < N ? grey : teal; }},
      {"a viewport inside the target",
       Quad(-2, -2, n + 2, n + 2, teal),
       {0, 0, N, N / 2},
       false,
       false,
       [&](int, int y) { return y < N / 2 ? teal : grey; }},
      {"scissored", Quad(-2, -2, n + 2, n + 2, teal), {0, 0, N, N}, true, false, all},
  };
  // Used to reset the target to grey before each case, which also makes grey its known clear
  // colour.
  const TRect whole{-1, -1, N + 1, N + 1};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    R->SetRenderTarget(target->GetSurface(0), 0);
    SetPixelView(N, N);
    ASSERT_TRUE(R->ClearRects({&whole, 1}, 1, grey, 0, 1));
    R->SetViewport(c.View, 0, 1);
    // The units follow the size of the viewport, so a unit stays one pixel even in the half-height
    // case.
    R->SetTransform(
        2, PixelMatrix(float(c.View.right - c.View.left), float(c.View.bottom - c.View.top)));
    if (c.Scissor) {
      // These corners enclose the whole viewport, so the scissor cuts nothing off, yet its
      // presence alone must keep the fill a draw.
      const T3DPoint corners[] = {{-n, -n, 0}, {n, n, 0}};
      ASSERT_TRUE(R->SetScissorToPoints(corners));
    }
    Draw(c.Fill, {}, color.Get());
    // An empty list takes the scissor off again, before it can affect the next case.
    if (c.Scissor) R->SetScissorToPoints({});
    // After the reset the known colour is grey. It can be teal only if the fill was carried out as
    // a clear; a draw leaves it alone.
    EXPECT_EQ(t->ClearKnown && t->ClearColor == teal, c.Clear);
    auto shot = Read(target->GetSurface(0), N, N);
    ASSERT_TRUE(shot);
    int wrong = 0;
    for (int y = 0; y < N; ++y)
      for (int x = 0; x < N; ++x) {
        const std::uint32_t got = Pixel(shot.Get(), x, y), want = c.Want(x, y);
        // Allows each channel a difference of 1, for the translucent case: red is 32 × 128/255 +
        // 128 × 127/255, about 79.8, expected as 0x50.
        bool same = true;
        for (int shift = 0; shift < 32; shift += 8)
          same &= std::abs(int((got >> shift) & 0xFF) - int((want >> shift) & 0xFF)) <= 1;
        // The diagonals run through pixel centres: either side may take those.
        if (!same && std::strcmp(c.Name, "triangles sharing a side") == 0 &&
            (x == y || x + y + 1 == N))
          continue;
        wrong += !same;
      }
    EXPECT_EQ(wrong, 0);
  }
}

}  // namespace
}  // namespace kyvtest
