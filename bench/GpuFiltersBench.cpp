// The draw manager's GPU filters on the software GL driver at 1920 × 1080: one blurred layer per
// frame through the separable blur at several radii (its pass count grows with the logarithm of
// the radius) and through the directional, hexagonal and bokeh blurs.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>

#include "compositor/gpu/Dev3DFilters2.h"
#include "device3d/DX11Wrapper.h"

using namespace kyv;

namespace {

constexpr int Width = 1920, Height = 1080;

struct Bench {
  TRef<TRendererDevice> Device;
  TRef<T3DScreen> Screen;
  TRef<TRenderTargetManager> Sources;
  TRef<TRenderTargetTexture> Source;
  TRef<TBlurFilter> Blur;
  TRef<TDirectionBlurFilter> Direction;

  Bench() {
    Device = Get3DEngine()->CreateOffscreenDevice(Width, Height);
    Screen = MakeRef<T3DScreen>();
    Screen->SetDrawDevice(Device.Get());
    Sources = MakeRef<TRenderTargetManager>(true, false, true);
    Sources->SetSize(Width, Height);
    Source = Sources->Acquire(Screen.Get());
    // An opaque picture of pseudo-random pixels fills the layer.
    T3DSurface* surface = Source->CreateDeviceTexture()->GetSurface(0);
    auto bmp = surface->LockRect({0, 0, Width, Height}, 0);
    std::uint32_t seed = 12345;
    for (int y = 0; y < Height; ++y) {
      auto* row =
          reinterpret_cast<std::uint32_t*>(static_cast<TSysBitmap*>(bmp.Get())->ScanLines[y]);
      for (int x = 0; x < Width; ++x) {
        seed = seed * 1664525u + 1013904223u;
        row[x] = seed | 0xFF000000u;
      }
    }
    surface->UnlockRect(bmp);
    Blur = MakeRef<TBlurFilter>(Screen.Get());
    Direction = MakeRef<TDirectionBlurFilter>(Screen.Get());
  }

  // One frame: the filter's passes into the screen, finished on the device.
  template <class Draw>
  void Frame(Draw draw) {
    Screen->BeginScene();
    T3DViewParams view;
    view.Viewport = {0, 0, Width, Height};
    view.VisibleArea = {0, 0, float(Width), float(Height)};
    view.Scale = {float(Width), float(Height)};
    Screen->SetView(view);
    draw(view);
    Screen->EndScene(false);
    win::D3D11Finish();
  }
};

Bench& Shared() {
  static Bench* b = new Bench();
  return *b;
}

const TRect Picture{0, 0, Width, Height};
const TFloatRect Clip{0, 0, float(Width), float(Height)};

// Blur mode 1 (edges extended at the clip), the draw manager's default.
void BM_Blur1080(benchmark::State& state) {
  Bench& b = Shared();
  const double amount = double(state.range(0));
  for (auto _ : state)
    b.Frame([&](const T3DViewParams& view) {
      b.Blur->Prepare();
      b.Blur->Setup(amount, Picture, Clip, 1, 0, 0);
      b.Blur->Apply(b.Source.Get(), view);
    });
}
BENCHMARK(BM_Blur1080)->Arg(14)->Arg(60)->Arg(240)->Unit(benchmark::kMillisecond)->UseRealTime();

// Kinds: 0 motion, 3 hexagon of 15 taps, 4 hexagon of 5 × 5 taps, 1 and 2 bokeh.
void BM_DirectionBlur1080(benchmark::State& state) {
  Bench& b = Shared();
  const auto kind = std::uint8_t(state.range(0));
  const double blur = double(state.range(1));
  for (auto _ : state)
    b.Frame([&](const T3DViewParams& view) {
      b.Direction->Prepare();
      b.Direction->Setup(blur, Picture, Clip, kind, 0.5, 0.3, 0, kind == 0 || kind == 2, 0);
      b.Direction->Apply(b.Source.Get(), view);
    });
}
BENCHMARK(BM_DirectionBlur1080)
    ->Args({0, 40})
    ->Args({0, 100})
    ->Args({3, 40})
    ->Args({4, 40})
    ->Args({1, 100})
    ->Args({2, 100})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace
