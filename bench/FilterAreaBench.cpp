// Whether a GPU filter's time grows with the area it changes rather than with the screen, on
// the software GL driver. Each case applies one filter to a 640 × 360 picture centred on a
// 1920 × 1080 screen and, in the same iteration, the same filter at the same amount to the same
// picture on its limit: a device of exactly the picture plus the filter's halo (the reach of its
// passes, the margin of repeated edges included), so that nothing but the picture and its halo
// is there to be drawn. The halo is the filter's own worst case, so for large amounts the limit
// can be larger than the screen. The goal, a ratio of at most 1.3, is for the filter's own time:
// a frame of a larger screen costs more before anything is drawn in it (the scene, the finish
// and the device's copy of its back buffer), so each iteration also times an empty frame on
// both devices and net_ratio compares the two frames less their empty ones.
//
// Counters: median_ms (screen), limit_ms (tight device), ratio (median over limit), empty_ms and
// limit_empty_ms (the empty frames), net_ratio. Frames are finished on the device. The software
// driver draws with LP_NUM_THREADS threads.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "compositor/gpu/Dev3DFilters2.h"
#include "device3d/DX11Wrapper.h"

using namespace kyv;

namespace {

constexpr int ScreenWidth = 1920, ScreenHeight = 1080;
constexpr int PictureWidth = 640, PictureHeight = 360;

// One device with a layer holding the picture at `at`, the rest of the layer transparent.
struct Rig {
  int Width, Height;
  TRect Picture;
  TRef<TRendererDevice> Device;
  TRef<T3DScreen> Screen;
  TRef<TRenderTargetManager> Sources;
  TRef<TRenderTargetTexture> Source;
  TRef<TBlurFilter> Blur;
  TRef<TDirectionBlurFilter> Direction;

  Rig(int w, int h, int x, int y)
      : Width(w), Height(h), Picture{x, y, x + PictureWidth, y + PictureHeight} {
    Device = Get3DEngine()->CreateOffscreenDevice(w, h);
    Screen = MakeRef<T3DScreen>();
    Screen->SetDrawDevice(Device.Get());
    Sources = MakeRef<TRenderTargetManager>(true, false, true);
    Sources->SetSize(w, h);
    Source = Sources->Acquire(Screen.Get());
    T3DSurface* surface = Source->CreateDeviceTexture()->GetSurface(0);
    const int tw = Source->Size.cx, th = Source->Size.cy;
    auto bmp = surface->LockRect({0, 0, tw, th}, 0);
    std::uint32_t seed = 12345;
    for (int row = 0; row < th; ++row) {
      auto* p =
          reinterpret_cast<std::uint32_t*>(static_cast<TSysBitmap*>(bmp.Get())->ScanLines[row]);
      for (int col = 0; col < tw; ++col) {
        seed = seed * 1664525u + 1013904223u;
        const bool inside = col >= Picture.left && col < Picture.right && row >= Picture.top &&
                            row < Picture.bottom;
        p[col] = inside ? (seed | 0xFF000000u) : 0;
      }
    }
    surface->UnlockRect(bmp);
    Blur = MakeRef<TBlurFilter>(Screen.Get());
    Direction = MakeRef<TDirectionBlurFilter>(Screen.Get());
  }

  TFloatRect Clip() const {
    return {float(Picture.left), float(Picture.top), float(Picture.right), float(Picture.bottom)};
  }

  // One frame through the filter into the screen, finished on the device; answers ms.
  double Frame(const std::function<void(Rig&, const T3DViewParams&)>& draw) {
    const auto start = std::chrono::steady_clock::now();
    Screen->BeginScene();
    T3DViewParams view;
    view.Viewport = {0, 0, Width, Height};
    view.VisibleArea = {0, 0, float(Width), float(Height)};
    view.Scale = {float(Width), float(Height)};
    Screen->SetView(view);
    draw(*this, view);
    Screen->EndScene(false);
    win::D3D11Finish();
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
        .count();
  }
};

// The screen rig, and a tight rig per halo.
Rig& ScreenRig() {
  static Rig* r = new Rig(ScreenWidth, ScreenHeight, (ScreenWidth - PictureWidth) / 2,
                          (ScreenHeight - PictureHeight) / 2);
  return *r;
}

std::unique_ptr<Rig> TightRig(int halo) {
  return std::make_unique<Rig>(PictureWidth + 2 * halo, PictureHeight + 2 * halo, halo, halo);
}

// The separable blur's halo in full pixels at an amount, edges extended at the clip: the margin
// of repeated edges (the radius) plus three steps per pass of seven taps, the passes run at half
// resolution with steps doubling until the last pair (see the blur's pass plan).
int BlurHalo(double amount) {
  const double r = amount * 0.5;
  int n = 0;
  if (r > 7) {
    const double l = std::log2(r / 7);
    n = int(std::trunc(l));
    if (l - n > 0) ++n;
  }
  const double reach = 3 * (std::ldexp(1.0, n + 1) - 1);  // half pixels
  return int(std::ceil(2 * (r + reach))) + 2;
}

// The directional filters' halo in full pixels: the repeated edges plus the runs of taps.
// Motion runs both ways along the direction; the hexagons and the bokeh run three directions
// one after the other, each up to the amount, behind the binomial prefilter.
int DirectionHalo(int kind, double blur) {
  double amount = blur * 0.5;
  if (kind == 1 || kind == 2) amount *= 0.5;
  const double reach = kind == 0 ? 2 * amount : 3 * 2 * amount + 2;
  return int(std::ceil(amount + reach)) + 2;
}

double Median(std::vector<double>& v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

void Measure(benchmark::State& state, int halo,
             const std::function<void(Rig&, const T3DViewParams&)>& draw) {
  Rig& big = ScreenRig();
  auto tight = TightRig(halo);
  const auto nothing = [](Rig&, const T3DViewParams&) {};
  // Warm both: shaders, pools and targets are made on first use.
  big.Frame(draw);
  tight->Frame(draw);
  std::vector<double> screen, limit, screenEmpty, limitEmpty;
  for (auto _ : state) {
    const double a = big.Frame(draw);
    const double b = tight->Frame(draw);
    screenEmpty.push_back(big.Frame(nothing));
    limitEmpty.push_back(tight->Frame(nothing));
    screen.push_back(a);
    limit.push_back(b);
    state.SetIterationTime((a + b) / 1000);
  }
  const double s = Median(screen), l = Median(limit);
  const double se = Median(screenEmpty), le = Median(limitEmpty);
  state.counters["median_ms"] = s;
  state.counters["limit_ms"] = l;
  state.counters["ratio"] = s / l;
  state.counters["empty_ms"] = se;
  state.counters["limit_empty_ms"] = le;
  state.counters["net_ratio"] = (s - se) / std::max(l - le, 0.001);
}

// Blur mode 1 (edges extended at the clip), the draw manager's default.
void BM_BlurArea(benchmark::State& state) {
  const double amount = double(state.range(0));
  Measure(state, BlurHalo(amount), [&](Rig& r, const T3DViewParams& view) {
    r.Blur->Prepare();
    r.Blur->Setup(amount, r.Picture, r.Clip(), 1, 0, 0);
    r.Blur->Apply(r.Source.Get(), view);
  });
}
BENCHMARK(BM_BlurArea)
    ->Arg(14)
    ->Arg(60)
    ->Arg(240)
    ->Iterations(9)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime();

// Kinds: 0 motion, 3 hexagon of 15 taps, 1 and 2 bokeh.
void BM_DirectionBlurArea(benchmark::State& state) {
  const int kind = int(state.range(0));
  const double blur = double(state.range(1));
  Measure(state, DirectionHalo(kind, blur), [&](Rig& r, const T3DViewParams& view) {
    r.Direction->Prepare();
    r.Direction->Setup(blur, r.Picture, r.Clip(), std::uint8_t(kind), 0.5, 0.3, 0,
                       kind == 0 || kind == 2, 0);
    r.Direction->Apply(r.Source.Get(), view);
  });
}
BENCHMARK(BM_DirectionBlurArea)
    ->Args({0, 40})
    ->Args({3, 40})
    ->Args({1, 100})
    ->Args({2, 100})
    ->Iterations(9)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime();

}  // namespace
