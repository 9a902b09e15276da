/*
 * Exercises a Direct3D 11 layer end to end: it creates a device and swap chain, queues clears and
 * uploads, and compares the bytes that come back with the colours that went in. Device holds the
 * chain, device and context; SmallTarget makes a texture to draw into, and ReadBack copies it to a
 * staging texture and maps that, while the back buffer is read through D3D11ReadSwapChain. Views
 * and textures are raw pointers that a test releases before its Device goes out of scope. The last
 * two tests need no device: they run tables through the choice of presentation path and the check
 * for local X display names.
 */
#include "platform/d3d11/D3D11.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

using namespace win;

namespace {

// A plain number cast to a handle. No window is created behind it, so the tests can only check
// pixels through read-back, not on a screen.
HWND FakeWindow() {
  return reinterpret_cast<HWND>(std::uintptr_t(0x1234));
}

// Owns one reference to each of the three interfaces. Helpers take it by reference, because a copy
// would release the same references a second time.
struct Device {
  IDXGISwapChain* Chain = nullptr;
  ID3D11Device* Dev = nullptr;
  ID3D11DeviceContext* Ctx = nullptr;

  explicit Device(UINT w = 64, UINT h = 32) {
    DXGI_SWAP_CHAIN_DESC d;
    d.BufferDesc.Width = w;
    d.BufferDesc.Height = h;
    d.BufferDesc.Format = DXGI_FORMAT_R8G8B8A8_UNORM;
    d.BufferUsage = DXGI_USAGE_RENDER_TARGET_OUTPUT;
    d.BufferCount = 2;
    d.OutputWindow = FakeWindow();
    d.SwapEffect = DXGI_SWAP_EFFECT_SEQUENTIAL;
    // Only one feature level is offered, so creation either gives 10_0 or fails; there is no lower
    // level to fall back to.
    D3D_FEATURE_LEVEL level = D3D_FEATURE_LEVEL_10_0, got{};
    HRESULT hr =
        D3D11CreateDeviceAndSwapChain(nullptr, D3D_DRIVER_TYPE_HARDWARE, nullptr, 0, &level, 1,
                                      D3D11_SDK_VERSION, &d, &Chain, &Dev, &got, &Ctx);
    // A constructor cannot use ASSERT, which returns from the function. After a failure the
    // pointers may still be null, which is why the destructor tests each one.
    EXPECT_EQ(hr, S_OK);
  }
  ~Device() {
    if (Ctx) Ctx->Release();
    if (Dev) Dev->Release();
    if (Chain) Chain->Release();
  }
};

// A staging copy of a texture's level 0 as B, G, R, A bytes.
std::vector<std::uint8_t> ReadBack(Device& d, ID3D11Texture2D* t, UINT w, UINT h) {
  D3D11_TEXTURE2D_DESC sd;
  // CopyResource needs source and destination of equal size, so w and h must be the full size of
  // the texture being read, not a part of it.
  sd.Width = w;
  sd.Height = h;
  sd.Format = DXGI_FORMAT_B8G8R8A8_UNORM;
  sd.Usage = D3D11_USAGE_STAGING;
  sd.CPUAccessFlags = D3D11_CPU_ACCESS_READ;
  ID3D11Texture2D* staging = nullptr;
  EXPECT_EQ(d.Dev->CreateTexture2D(&sd, nullptr, &staging), S_OK);
  d.Ctx->CopyResource(staging, t);
  D3D11_MAPPED_SUBRESOURCE m;
  // With no flags, Map waits until the copy queued above has finished, so no flush is needed in
  // between.
  EXPECT_EQ(d.Ctx->Map(staging, 0, D3D11_MAP_READ, 0, &m), S_OK);
  std::vector<std::uint8_t> out(std::size_t(w) * h * 4);
  // Mapped rows may be padded: RowPitch can be larger than w * 4. Copying row by row drops the
  // padding, so for an 8 × 4 texture row y starts at byte y * 32 of the result.
  for (UINT y = 0; y < h; ++y)
    std::memcpy(&out[std::size_t(y) * w * 4], static_cast<std::uint8_t*>(m.pData) + y * m.RowPitch,
                w * 4);
  d.Ctx->Unmap(staging, 0);
  staging->Release();
  return out;
}

TEST(D3D11Layer, ClearedBackBufferReadsBackAsBlueGreenRedAlpha) {
  Device d;
  ASSERT_TRUE(d.Chain);
  ID3D11Texture2D* buffer = nullptr;
  ASSERT_EQ(d.Chain->GetBuffer(0, IID_ID3D11Texture2D, reinterpret_cast<void**>(&buffer)), S_OK);
  ID3D11RenderTargetView* view = nullptr;
  ASSERT_EQ(d.Dev->CreateRenderTargetView(buffer, nullptr, &view), S_OK);
  const float color[4] = {1.0f, 0.5f, 0.0f, 1.0f};  // red, green, blue, alpha
  d.Ctx->ClearRenderTargetView(view, color);
  std::vector<std::uint8_t> px(64 * 32 * 4);
  // The array, the pitch of 256 bytes and the size all follow Device's default of 64 × 32; change
  // them together.
  ASSERT_TRUE(D3D11ReadSwapChain(d.Chain, px.data(), 64 * 4, 64, 32));
  // The colour goes in red first and comes back blue first, so blue 0.0 is byte 0 and red 1.0 is
  // byte 2. Green 0.5 is 127.5 of 255 and may round either way, hence the tolerance of 1.
  EXPECT_EQ(px[0], 0);
  EXPECT_NEAR(px[1], 128, 1);
  EXPECT_EQ(px[2], 255);
  EXPECT_EQ(px[3], 255);
  EXPECT_EQ(d.Chain->Present(1, 0), S_OK);
  view->Release();
  buffer->Release();
}

// An 8 × 4 render target that shaders can also read; nil when the device refuses it.
ID3D11Texture2D* SmallTarget(Device& d) {
  D3D11_TEXTURE2D_DESC td;
  td.Width = 8;
  td.Height = 4;
  td.Format = DXGI_FORMAT_B8G8R8A8_UNORM;
  td.BindFlags = D3D11_BIND_RENDER_TARGET | D3D11_BIND_SHADER_RESOURCE;
  ID3D11Texture2D* t = nullptr;
  // ASSERT cannot be used in a function that returns a value, so a failure is only recorded here
  // and callers must check the pointer.
  EXPECT_EQ(d.Dev->CreateTexture2D(&td, nullptr, &t), S_OK);
  return t;
}

// Render targets convert at upload; the bytes must come back as they went in, row 0 first.
TEST(D3D11Layer, UploadToRenderTargetReadsBackUnchanged) {
  Device d;
  ID3D11Texture2D* t = SmallTarget(d);
  ASSERT_TRUE(t);
  std::vector<std::uint8_t> src(8 * 4 * 4);
  // Multiplying by 7 gives 128 different byte values, so swapped channels, shifted columns or
  // flipped rows all show. Row 0 starts with 3, 10, 17, 24 and row 1 with 227.
  for (std::size_t i = 0; i < src.size(); ++i) src[i] = static_cast<std::uint8_t>(i * 7 + 3);
  // The box is left, top, front, right, bottom, back with exclusive ends, so this covers the whole
  // texture. The source pitch of 32 is 8 pixels of 4 bytes.
  D3D11_BOX box{0, 0, 0, 8, 4, 1};
  d.Ctx->UpdateSubresource(t, 0, &box, src.data(), 32, 0);
  EXPECT_EQ(ReadBack(d, t, 8, 4), src);
  t->Release();
}

// The one context moves between threads without a flush at each hand-over: what one thread
// queued (a clear, then an upload over part of it; a clear of the back buffer) must be what the
// next thread reads back, through a staging copy and from the swap chain.
TEST(D3D11Layer, WorkQueuedOnOneThreadIsWhatTheNextThreadReads) {
  Device d;
  ID3D11Texture2D* back = nullptr;
  ASSERT_EQ(d.Chain->GetBuffer(0, IID_ID3D11Texture2D, reinterpret_cast<void**>(&back)), S_OK);
  ID3D11RenderTargetView* backView = nullptr;
  ASSERT_EQ(d.Dev->CreateRenderTargetView(back, nullptr, &backView), S_OK);
  ID3D11Texture2D* t = SmallTarget(d);
  ASSERT_TRUE(t);
  ID3D11RenderTargetView* view = nullptr;
  ASSERT_EQ(d.Dev->CreateRenderTargetView(t, nullptr, &view), S_OK);
  for (int round = 0; round < 6; ++round) {
    // Runs from 15 to 215 in steps of 40, so it fits a byte and differs each round; pixels left
    // over from the round before cannot pass.
    const std::uint8_t level = static_cast<std::uint8_t>(40 * round + 15);
    std::thread writer([&] {
      const float c = level / 255.0f;
      const float color[4] = {c, c, c, 1.0f};
      d.Ctx->ClearRenderTargetView(view, color);
      const float backColor[4] = {1.0f - c, c, 0.0f, 1.0f};
      d.Ctx->ClearRenderTargetView(backView, backColor);
      // Four pixels with the same value in all four bytes, alpha included. They go to columns 2 to
      // 5 of row 1, and must be queued after the clear, which would otherwise overwrite them.
      const std::vector<std::uint8_t> row(4 * 4, static_cast<std::uint8_t>(255 - level));
      D3D11_BOX box{2, 1, 0, 6, 2, 1};
      d.Ctx->UpdateSubresource(t, 0, &box, row.data(), 16, 0);
    });
    // Joining before the reader starts keeps the context in one thread at a time, which an
    // immediate context requires.
    writer.join();
    std::vector<std::uint8_t> got, screen(64 * 32 * 4);
    bool read = false;
    std::thread reader([&] {
      read = D3D11ReadSwapChain(d.Chain, screen.data(), 64 * 4, 64, 32);
      got = ReadBack(d, t, 8, 4);
    });
    reader.join();
    ASSERT_TRUE(read);
    // In round 0 the level is 15, so green reads about 15 and red about 240. The tolerance covers
    // the conversion from float to byte.
    for (std::size_t i = 0; i < screen.size(); i += 4) {
      ASSERT_EQ(screen[i], 0) << "round " << round;  // blue
      ASSERT_NEAR(screen[i + 1], level, 1) << "round " << round;
      ASSERT_NEAR(screen[i + 2], 255 - level, 1) << "round " << round;
    }
    for (int y = 0; y < 4; ++y)
      for (int x = 0; x < 8; ++x) {
        const bool uploaded = y == 1 && x >= 2 && x < 6;
        const std::uint8_t* px = &got[(std::size_t(y) * 8 + x) * 4];
        // Uploaded bytes must match exactly, as they never were floats; cleared ones may be off by
        // one from rounding.
        EXPECT_NEAR(px[0], uploaded ? 255 - level : level, uploaded ? 0 : 1)
            << "round " << round << " at " << x << "," << y;
        EXPECT_EQ(px[3], uploaded ? 255 - level : 255);
      }
  }
  view->Release();
  t->Release();
  backView->Release();
  back->Release();
}

TEST(D3D11Layer, RefusesSizesBeyondTheLimitsAndLostDeviceFailsPresent) {
  Device d;
  D3D11_TEXTURE2D_DESC td;
  td.Format = DXGI_FORMAT_B8G8R8A8_UNORM;
  td.BindFlags = D3D11_BIND_SHADER_RESOURCE;
  ID3D11Texture2D* t = nullptr;
  // A zero width, a zero height, and a width above the 16384 that Direct3D 11 allows for a texture
  // side.
  const std::array<std::array<UINT, 2>, 3> bad = {{{0, 4}, {4, 0}, {100000, 4}}};
  for (auto [w, h] : bad) {
    td.Width = w;
    td.Height = h;
    EXPECT_EQ(d.Dev->CreateTexture2D(&td, nullptr, &t), E_INVALIDARG) << w << "x" << h;
    EXPECT_EQ(t, nullptr);
  }
  D3D11_BUFFER_DESC bd;
  // Sixteen bytes short of 2 GiB: still positive as a signed 32-bit number, so it must be refused
  // for its size and not for its sign.
  bd.ByteWidth = 0x7FFFFFF0u;
  bd.Usage = D3D11_USAGE_DYNAMIC;
  bd.BindFlags = D3D11_BIND_VERTEX_BUFFER;
  ID3D11Buffer* b = nullptr;
  EXPECT_EQ(d.Dev->CreateBuffer(&bd, nullptr, &b), E_INVALIDARG);

  EXPECT_EQ(d.Dev->GetDeviceRemovedReason(), S_OK);
  D3D11ProvokeDeviceLoss(d.Dev);
  EXPECT_EQ(d.Chain->Present(1, 0), DXGI_ERROR_DEVICE_REMOVED);
  EXPECT_EQ(d.Dev->GetDeviceRemovedReason(), DXGI_ERROR_DEVICE_REMOVED);
  // Created while the lost device still exists: the loss must stay with that device and not spread
  // to new ones.
  Device fresh;
  EXPECT_EQ(fresh.Chain->Present(1, 0), S_OK);
}

TEST(D3D11Layer, ShaderCodeWithoutTheContainerMagicIsRefused) {
  Device d;
  ID3D11PixelShader* ps = nullptr;
  const std::string bad = "void main() {}";
  EXPECT_EQ(d.Dev->CreatePixelShader(bad.data(), bad.size(), nullptr, &ps), E_INVALIDARG);
  // This text does begin with DXBC but cannot compile, so the prefix alone must not be enough. The
  // pointer has to stay null after both refusals.
  const std::string broken = "DXBC#version 300 es\nvoid main() { syntax error }";
  EXPECT_EQ(d.Dev->CreatePixelShader(broken.data(), broken.size(), nullptr, &ps), E_INVALIDARG);
  EXPECT_EQ(ps, nullptr);
}

// Only a software rasteriser on a local X server presents through the window's shared pixels; a
// GPU, or any driver on a remote server, keeps its EGL window surface.
TEST(D3D11Present, WindowPixelsOnlyForASoftwareRasteriserOnALocalServer) {
  // The table holds near misses: a GPU string that mentions LLVM must not count as software, while
  // zink running on top of llvmpipe must. An empty renderer name keeps the window surface.
  const struct {
    const char* Renderer;
    bool Local, Pixels;
  } cases[] = {
      {"llvmpipe (LLVM 15.0.6, 256 bits)", true, true},
      {"llvmpipe (LLVM 15.0.6, 256 bits)", false, false},
      {"softpipe", true, true},
      {"swrast", true, true},
      {"Software Rasterizer", true, true},
      {"zink Vulkan 1.3(llvmpipe (LLVM 15.0.6, 256 bits) (MESA_LLVMPIPE))", true, true},
      {"Mesa Intel(R) UHD Graphics 620 (KBL GT2)", true, false},
      {"AMD Radeon RX 6600 (navi23, LLVM 15.0.6, DRM 3.49, 6.1.0-13-amd64)", true, false},
      {"NVIDIA GeForce RTX 3060/PCIe/SSE2", true, false},
      {"virgl (Mesa Intel(R) UHD Graphics 620)", true, false},
      {"", true, false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(D3D11PresentsThroughWindowPixels(c.Renderer, c.Local), c.Pixels)
        << c.Renderer << (c.Local ? " on a local server" : " on a remote server");
}

TEST(D3D11Present, DisplayNamesOfALocalServer) {
  // Local are names without a host, with a unix or local transport, or given as a socket path.
  // localhost:10.0 names a host and so goes over TCP. The empty name and a bare number without a
  // colon are not local either.
  const struct {
    const char* Display;
    bool Local;
  } cases[] = {
      {":0", true},
      {":14.0", true},
      {"unix:0", true},
      {"unix/:1", true},
      {"local/myhost:0", true},
      {"/tmp/.X11-unix/X0", true},
      {"localhost:10.0", false},
      {"myhost:0", false},
      {"tcp/myhost:0", false},
      {"192.168.1.4:0", false},
      {"[::1]:0", false},
      {"node::0", false},
      {"", false},
      {"0", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(XDisplayIsLocal(c.Display), c.Local) << '"' << c.Display << '"';
}

}  // namespace
