// The 3D device on the software GL driver: uploading a 24-megapixel picture into tiled textures
// beside one plain texture upload of the same bytes (the limit), the time of a 1920 × 1080
// frame drawing that picture scaled to fit, and the cost of handing the GL context from the
// device lock of one thread to the next.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <thread>

#include "device3d/DX11Wrapper.h"
#include "device3d/Dev3DExt2.h"
#include "device3d/StartUp.h"

using namespace kyv;

namespace {

constexpr int PictureWidth = 6000;
constexpr int PictureHeight = 4000;

TRef<TSysBitmap> MakePicture() {
  TRef<TSysBitmap> b = CreateSysBitmap(PictureWidth, PictureHeight, PixelFormatA8R8G8B8);
  std::uint32_t seed = 12345;
  for (int y = 0; y < PictureHeight; ++y) {
    auto* row = reinterpret_cast<std::uint32_t*>(b->ScanLines[y]);
    for (int x = 0; x < PictureWidth; ++x) {
      seed = seed * 1664525u + 1013904223u;
      row[x] = seed | 0xFF000000u;
    }
  }
  return b;
}

struct Bench {
  TRef<TRendererDevice> Device;
  TRef<T3DScreen> Screen;
  TRef<TTextureManager6> Manager;
  TRef<TSysBitmap> Picture = MakePicture();

  Bench(int w, int h) {
    StartDevice3DUnits();
    Device = Get3DEngine()->CreateOffscreenDevice(w, h);
    Screen = MakeRef<T3DScreen>();
    Screen->SetDrawDevice(Device.Get());
    Manager = MakeRef<TTextureManager6>(Screen.Get());
  }
};

Bench& Shared() {
  static Bench* b = new Bench(1920, 1080);
  return *b;
}

void BM_TiledUpload24MP(benchmark::State& state) {
  Bench& b = Shared();
  auto multi = MakeRef<TMultiTexture6>(b.Manager.Get());
  for (auto _ : state) {
    multi->SetBitmap(b.Picture.Get(), false, {0, 0, PictureWidth, PictureHeight}, 1, 1, false,
                     false);
    multi->PrepareTiles();
    win::D3D11Finish();
  }
  state.counters["tiles"] = multi->TileCount();
  state.SetBytesProcessed(state.iterations() * std::int64_t(PictureWidth) * PictureHeight * 4);
}
BENCHMARK(BM_TiledUpload24MP)->Unit(benchmark::kMillisecond)->UseRealTime();

// The same bytes into one texture through the layer's thinnest path: a single
// glTexSubImage2D of raw B, G, R, A rows.
void BM_PlainTexSubImage24MP(benchmark::State& state) {
  Bench& b = Shared();
  auto* r = static_cast<TDX11Renderer*>(b.Screen->Renderer.Get());
  win::D3D11_TEXTURE2D_DESC d;
  d.Width = PictureWidth;
  d.Height = PictureHeight;
  d.Format = win::DXGI_FORMAT_B8G8R8A8_UNORM;
  d.BindFlags = win::D3D11_BIND_SHADER_RESOURCE;
  win::ID3D11Texture2D* t = nullptr;
  TDX11LockGuard lock;
  if (win::FAILED(r->DXDevice->Device->CreateTexture2D(&d, nullptr, &t))) {
    state.SkipWithError("no texture of that size");
    return;
  }
  const win::D3D11_BOX box{0, 0, 0, PictureWidth, PictureHeight, 1};
  for (auto _ : state) {
    r->DXDevice->Context->UpdateSubresource(t, 0, &box, b.Picture->ScanLines[0], PictureWidth * 4,
                                            0);
    win::D3D11Finish();
  }
  t->Release();
  state.SetBytesProcessed(state.iterations() * std::int64_t(PictureWidth) * PictureHeight * 4);
}
BENCHMARK(BM_PlainTexSubImage24MP)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_Frame1080(benchmark::State& state) {
  Bench& b = Shared();
  auto multi = MakeRef<TMultiTexture6>(b.Manager.Get());
  multi->SetBitmap(b.Picture.Get(), false, {0, 0, PictureWidth, PictureHeight}, 1, 1, false, false);
  multi->Mipmaps = state.range(0) != 0;
  multi->Antialiased = true;
  multi->PrepareTiles();
  const float scale = 1080.0f / PictureHeight;
  const float left = (1920 - PictureWidth * scale) / 2;
  for (auto _ : state) {
    b.Screen->BeginScene();
    b.Screen->Clear(0xFF000000u, false);
    multi->DrawRect({left, 0}, {scale, 0}, {0, scale}, {0, 0}, {960, 540, -1000});
    b.Screen->EndScene(false);
    win::D3D11Finish();
  }
}
BENCHMARK(BM_Frame1080)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// One lock and unlock of the device by alternating threads: the GL context changes hands
// every time.
void BM_LockHandover(benchmark::State& state) {
  Shared();
  for (auto _ : state) {
    std::thread([] {
      DX11Lock();
      DX11Unlock();
    }).join();
    DX11Lock();
    DX11Unlock();
  }
}
BENCHMARK(BM_LockHandover)->UseRealTime();

}  // namespace
