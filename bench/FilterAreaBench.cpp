// Whether a GPU filter's time, and a capture's, grows with the area it changes rather than with
// the screen, on the software GL driver. Each filter case applies one filter to a 640 × 360 picture
// centred on a 1920 × 1080 screen and, in the same iteration, the same filter at the same amount to
// the same picture on its limit: a device of exactly the picture plus the filter's halo (the reach
// of its passes, the margin of repeated edges included), so that nothing but the picture and its
// halo is there to be drawn. The halo is the filter's own worst case, cut at the screen's size
// (beyond it the screen's own passes are cut too). The goal, a ratio of at most 1.3, is for the
// filter's own time: a frame of a larger screen costs more before anything is drawn in it (the
// scene, the finish and the device's copy of its back buffer), so each iteration also times an
// empty frame on both devices and net_ratio compares the two frames less their empty ones.
//
// The capture case captures the same picture, drawn as a plain texture by the draw manager, into
// the transition effecter's target, beside the same on a device of exactly the picture's size.
// The cross-fade case draws a transition frame half way through a cross-fade of that picture
// (the outgoing picture laid on the screen, the incoming one captured and drawn through the
// effecter's tiles), beside the same on the picture's own device; uncut_ms is the screen's frame
// with the tiles drawing every triangle whole, as they did before they kept to what the capture
// holds (the effecter's comparison switch, in the same run).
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

#include "bench/BenchSupport.h"
#include "compositor/StartUp.h"
#include "compositor/draw/DrawManager3D3.h"
#include "compositor/gpu/Dev3DEffects2.h"
#include "compositor/gpu/Dev3DFilters2.h"
#include "compositor/transitions/qxTransitionFactory.h"
#include "device3d/DX11Wrapper.h"
#include "tools/DeviceTransition.h"

using namespace kyv;

namespace {

constexpr int ScreenWidth = 1920, ScreenHeight = 1080;
constexpr int PictureWidth = 640, PictureHeight = 360;

// One device with a layer holding the picture at `at`, the rest of the layer transparent.
struct Rig : kyvbench::TFilterLayer {
  int Width, Height;
  TRect Picture;

  Rig(int w, int h, int x, int y)
      : TFilterLayer(w, h),
        Width(w),
        Height(h),
        Picture{x, y, x + PictureWidth, y + PictureHeight} {
    kyvbench::FillNoise(Source->CreateDeviceTexture()->GetSurface(0), Source->Size.cx,
                        Source->Size.cy, 12345, &Picture);
  }

  TFloatRect Clip() const {
    return {float(Picture.left), float(Picture.top), float(Picture.right), float(Picture.bottom)};
  }

  // One frame through the filter into the screen, finished on the device; answers ms.
  double Frame(const std::function<void(Rig&, const T3DViewParams&)>& draw) {
    const auto start = std::chrono::steady_clock::now();
    kyvbench::ScreenFrame(Screen.Get(), Width, Height,
                          [&](const T3DViewParams& view) { draw(*this, view); });
    return kyvbench::MsSince(start);
  }
};

// The screen rig, and a tight rig per halo.
Rig& ScreenRig() {
  static Rig* r = new Rig(ScreenWidth, ScreenHeight, (ScreenWidth - PictureWidth) / 2,
                          (ScreenHeight - PictureHeight) / 2);
  return *r;
}

// Never larger than the screen: a halo reaching past the screen's edges is cut there on both
// devices alike, the picture centred on each.
std::unique_ptr<Rig> TightRig(int halo) {
  const int w = std::min(PictureWidth + 2 * halo, ScreenWidth);
  const int h = std::min(PictureHeight + 2 * halo, ScreenHeight);
  return std::make_unique<Rig>(w, h, (w - PictureWidth) / 2, (h - PictureHeight) / 2);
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

// The directional filters' halo in full pixels, the repeated edges (motion and the iterated
// bokeh, as the draw manager sets them) plus the runs of taps: motion runs the amount one way and
// then the other; the hexagons run three directions one after the other (15 taps of 1/15 of the
// amount; 5 taps of 1/25 and 5 of 1/5); the bokeh runs three directions of steps of two pixels
// up to the amount, behind the binomial prefilter. Each run is counted whole on every side.
int DirectionHalo(int kind, double blur) {
  double amount = blur * 0.5;
  if (kind == 1 || kind == 2) amount *= 0.5;
  const double edges = kind == 0 || kind == 2 ? amount : 0;
  double reach = 3 * 2 * amount + 2;
  if (kind == 0) reach = amount + 1;
  if (kind == 3) reach = 3 * 14 * amount / 15;
  if (kind == 4) reach = 3 * 4 * (amount / 25 + amount / 5);
  return int(std::ceil(edges + reach)) + 2;
}

void Report(benchmark::State& state, const std::vector<double>& screen,
            const std::vector<double>& limit, const std::vector<double>& screenEmpty,
            const std::vector<double>& limitEmpty) {
  const double s = kyvbench::Rank(screen, 0.5), l = kyvbench::Rank(limit, 0.5);
  const double se = kyvbench::Rank(screenEmpty, 0.5), le = kyvbench::Rank(limitEmpty, 0.5);
  state.counters["median_ms"] = s;
  state.counters["limit_ms"] = l;
  state.counters["ratio"] = s / l;
  state.counters["empty_ms"] = se;
  state.counters["limit_empty_ms"] = le;
  // Only when both frames add something to their empty ones: noise alone must not read as a pass.
  if (s > se && l > le) state.counters["net_ratio"] = (s - se) / (l - le);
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
  Report(state, screen, limit, screenEmpty, limitEmpty);
}

// A texture drawn 1:1 with its corner at a place.
class TPlacedItem : public TDrawItem {
 public:
  TRef<TCustomTexture> Texture;
  float X = 0, Y = 0;
  void Draw(T3DDrawer* drawer) override {
    drawer->Screen->DrawTextureQuad(Texture.Get(), {X, Y, 0}, {0, 0}, {1, 0, 0}, {0, 1, 0},
                                    {0, 0, float(Texture->Size.cx), float(Texture->Size.cy)});
  }
};

// The draw manager on a device, with the picture as an item at `at`.
struct CaptureRig {
  int Width, Height;
  TRef<TRendererDevice> Device;
  TRef<T3DScreen> Screen;
  TRef<T3DDrawer> Drawer;
  TRef<TPlacedItem> Item;

  CaptureRig(int w, int h, int x, int y) : Width(w), Height(h) {
    Drawer = kyvbench::OffscreenDrawer(w, h, Device, Screen);
    auto texture = MakeRef<TRenderTargetTexture>(Screen.Get(), TSize{PictureWidth, PictureHeight},
                                                 true, false, true);
    kyvbench::FillNoise(texture->CreateDeviceTexture()->GetSurface(0), PictureWidth, PictureHeight,
                        777);
    Item = MakeRef<TPlacedItem>();
    Item->Texture = texture;
    Item->X = float(x);
    Item->Y = float(y);
  }

  double Frame(bool capture) {
    const auto start = std::chrono::steady_clock::now();
    const T3DViewParams view = kyvtools::PixelView(Width, Height);
    auto root = MakeRef<kyvtools::TCallItem>([&](T3DDrawer* d) {
      if (!capture) return;
      d->Effecter->AcquireTargets(false);
      d->CaptureItem = Item.Get();
      d->CaptureView = d->MakeTargetView(view);
      d->Effecter->CaptureLayer([d](const TRect& clip) { d->DrawCaptureItem(clip); }, true);
      d->CaptureItem = nullptr;
      d->Effecter->ReleaseTargets();
    });
    Drawer->DrawItemInView(root.Get(), view);
    win::D3D11Finish();
    return kyvbench::MsSince(start);
  }
};

void BM_CaptureArea(benchmark::State& state) {
  static CaptureRig* big =
      new CaptureRig(ScreenWidth, ScreenHeight, (ScreenWidth - PictureWidth) / 2,
                     (ScreenHeight - PictureHeight) / 2);
  CaptureRig tight(PictureWidth, PictureHeight, 0, 0);
  big->Frame(true);
  tight.Frame(true);
  std::vector<double> screen, limit, screenEmpty, limitEmpty;
  for (auto _ : state) {
    const double a = big->Frame(true);
    const double b = tight.Frame(true);
    screenEmpty.push_back(big->Frame(false));
    limitEmpty.push_back(tight.Frame(false));
    screen.push_back(a);
    limit.push_back(b);
    state.SetIterationTime((a + b) / 1000);
  }
  Report(state, screen, limit, screenEmpty, limitEmpty);
}
BENCHMARK(BM_CaptureArea)->Iterations(21)->Unit(benchmark::kMillisecond)->UseManualTime();

// One cross-fade frame at half time on a painter's screen, the pictures at (x, y); answers ms.
struct CrossFadeRig {
  kyvtools::TDeviceTransitionPainter Painter;
  TRef<TCustomTexture> Pictures[2];
  TRef<TDrawFilter> Filter;
  float X, Y;

  CrossFadeRig(int w, int h, int x, int y) : Painter(w, h), X(float(x)), Y(float(y)) {
    for (int k = 0; k < 2; ++k) {
      TCpuPicture p(PictureWidth, PictureHeight);
      for (int j = 0; j < PictureHeight; ++j)
        for (int i = 0; i < PictureWidth; ++i)
          p.At(i, j) =
              ColorFromRGBA(i * 255 / PictureWidth, j * 255 / PictureHeight, k ? 60 : 200, 255);
      Pictures[k] = MakeRef<kyvtools::TPictureTexture>(Painter.Screen.Get(), p);
    }
    auto effect = MakeRef<TKyvEffect>(1);
    effect->Flags.assign(12, 0);
    effect->Flags[0] = 1;
    const TRect rect{0, 0, w, h};
    Filter = MakeTransitionFilter(rect, effect.Get(), 1.0, 0.001, nullptr);
    Filter->PlaceRect = rect;
    Filter->SetTime(0.5f);
  }

  double Frame(bool cut) {
    Painter.Effecter->CutTiles = cut;
    const auto start = std::chrono::steady_clock::now();
    Painter.DrawFrame(*Filter, [&](int picture) {
      const TFloatRect whole{0, 0, float(PictureWidth), float(PictureHeight)};
      Painter.Screen->DrawTextureQuad(Pictures[picture].Get(), {X, Y, 0}, {0, 0}, {1, 0, 0},
                                      {0, 1, 0}, whole);
    });
    win::D3D11Finish();
    return kyvbench::MsSince(start);
  }

  double Empty() {
    const auto start = std::chrono::steady_clock::now();
    Painter.Screen->BeginScene();
    Painter.Screen->Clear(0xFF000000u, false);
    Painter.Screen->EndScene(false);
    win::D3D11Finish();
    return kyvbench::MsSince(start);
  }
};

void BM_CrossFadeArea(benchmark::State& state) {
  StartCompositorUnits();
  static CrossFadeRig* big =
      new CrossFadeRig(ScreenWidth, ScreenHeight, (ScreenWidth - PictureWidth) / 2,
                       (ScreenHeight - PictureHeight) / 2);
  CrossFadeRig tight(PictureWidth, PictureHeight, 0, 0);
  big->Frame(true);
  big->Frame(false);
  tight.Frame(true);
  std::vector<double> screen, limit, screenEmpty, limitEmpty, uncut;
  for (auto _ : state) {
    const double a = big->Frame(true);
    const double b = tight.Frame(true);
    uncut.push_back(big->Frame(false));
    screenEmpty.push_back(big->Empty());
    limitEmpty.push_back(tight.Empty());
    screen.push_back(a);
    limit.push_back(b);
    state.SetIterationTime((a + b) / 1000);
  }
  Report(state, screen, limit, screenEmpty, limitEmpty);
  state.counters["uncut_ms"] = kyvbench::Rank(uncut, 0.5);
}
BENCHMARK(BM_CrossFadeArea)->Iterations(21)->Unit(benchmark::kMillisecond)->UseManualTime();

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

// Kinds: 0 motion (100: the long run), 3 hexagon of 15 taps, 4 hexagon of 5 × 5 taps, 1 and 2
// bokeh (2 at 100: iterated).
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
    ->Apply(kyvbench::DirectionBlurCases)
    ->Iterations(9)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime();

}  // namespace
