// The draw manager's GPU filters on the software GL driver at 1920 × 1080: one blurred layer per
// frame through the separable blur at several radii (its pass count grows with the logarithm of
// the radius) and through the directional, hexagonal and bokeh blurs.
#include <benchmark/benchmark.h>

#include <cstring>

#include "bench/BenchSupport.h"
#include "compositor/gpu/Dev3DFilters2.h"
#include "device3d/DX11Wrapper.h"

using namespace kyv;

namespace {

constexpr int Width = 1920, Height = 1080;

struct Bench : kyvbench::TFilterLayer {
  Bench() : TFilterLayer(Width, Height) {
    // An opaque picture of pseudo-random pixels fills the layer.
    kyvbench::FillNoise(Source->CreateDeviceTexture()->GetSurface(0), Width, Height, 12345);
  }

  // One frame: the filter's passes into the screen, finished on the device.
  template <class Draw>
  void Frame(Draw draw) {
    kyvbench::ScreenFrame(Screen.Get(), Width, Height, draw);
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
    ->Apply(kyvbench::DirectionBlurCases)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace
