// Frame time of a show slide at 1920 x 1080 on the software GL driver: the fixture slide of the
// slide drawing checks (gradient background, bordered picture with its shadow, gradient box,
// splitter, viewport masking a picture by an ellipse, "Hello" with a shadow, a button with a
// caption) opened from disk as the slide tool opens it, its objects turning over the slide's
// first five seconds, and one frame per iteration drawn by the draw manager and finished on the
// device, the slide's time advancing 1/60 s per frame. 300 frames; the counters give the median
// and the 99th percentile of the frame times in milliseconds, against the player's goal of
// 16.7 ms. Beside the whole slide, its parts alone over the same background.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/d3d11/D3D11.h"
#include "show/StartUp.h"
#include "tests/support/FixtureSlide.h"
#include "tests/support/ShowBuilder.h"
#include "tools/SlideRender.h"

namespace {

using namespace kyv;

constexpr int ScreenWidth = 1920, ScreenHeight = 1080;
constexpr int Frames = 300;

struct TSlideScene {
  std::filesystem::path Folder;
  kyvtools::TOpenedShow Show;
  TRef<TKyvSlide> Slide;
  kyvtools::TSlideScreen Screen{ScreenWidth, ScreenHeight};

  // keep: the names of the fixture's objects left on the slide; empty keeps them all.
  explicit TSlideScene(const std::vector<std::string>& keep) {
    StartShowUnits();
    Folder = std::filesystem::temp_directory_path() /
             ("kyv-slide-bench-" +
              std::to_string(std::chrono::steady_clock::now().time_since_epoch().count()));
    kyvtest::ShowBuilder show(kyvtest::fixture::Width, kyvtest::fixture::Height);
    kyvtest::fixture::BuildFixtureShow(show, 10000, 5000);
    kyvtest::ShowBlock& root = show.SlideRoot(1);
    if (!keep.empty())
      for (std::size_t i = root.ChildCount(); i-- > 0;)
        if (std::find(keep.begin(), keep.end(), root.Child(i).Name()) == keep.end())
          root.RemoveChild(root.Child(i).Name());
    show.Write(Folder);
    Show = kyvtools::OpenShowForDrawing(Folder, ScreenWidth, ScreenHeight);
    if (Show.Locator) Slide = kyvtools::LoadShowSlide(Show, 1);
  }
  ~TSlideScene() {
    Slide.Reset();
    std::error_code ec;
    std::filesystem::remove_all(Folder, ec);
  }
};

// emptyFrame: a frame that only clears the screen, what every frame costs before the slide.
void BM_FixtureSlide(benchmark::State& state, std::vector<std::string> keep, bool emptyFrame) {
  TSlideScene scene(keep);
  if (!scene.Slide || !scene.Screen.Ready()) {
    state.SkipWithError("the fixture slide cannot be drawn");
    return;
  }
  std::vector<double> ms, cpu;
  ms.reserve(Frames);
  cpu.reserve(Frames);
  int frame = 0;
  for (auto _ : state) {
    const double t = scene.Slide->Start + (frame % Frames) * 1000.0 / 60;
    const auto start = std::chrono::steady_clock::now();
    const std::clock_t cpuStart = std::clock();
    if (emptyFrame) {
      auto root = MakeRef<kyvtools::TSlideCallItem>(
          [&](T3DDrawer*) { scene.Screen.Screen->Clear(0xFF000000u, false); });
      T3DViewParams view;
      view.Viewport = {0, 0, ScreenWidth, ScreenHeight};
      view.VisibleArea = {0, 0, float(ScreenWidth), float(ScreenHeight)};
      view.Scale = {float(ScreenWidth), float(ScreenHeight)};
      scene.Screen.Drawer->DrawItemInView(root.Get(), view);
    } else {
      scene.Screen.DrawSlide(scene.Slide.Get(), t);
    }
    win::D3D11Finish();
    const std::chrono::duration<double, std::milli> took = std::chrono::steady_clock::now() - start;
    state.SetIterationTime(took.count() / 1000);
    ms.push_back(took.count());
    // The whole process's processor time, the driver's rasterizer threads included.
    cpu.push_back(double(std::clock() - cpuStart) * 1000 / CLOCKS_PER_SEC);
    ++frame;
  }
  if (ms.empty()) return;
  std::sort(ms.begin(), ms.end());
  std::sort(cpu.begin(), cpu.end());
  state.counters["median_ms"] = ms[ms.size() / 2];
  state.counters["p99_ms"] = ms[std::min(ms.size() - 1, ms.size() * 99 / 100)];
  state.counters["max_ms"] = ms.back();
  state.counters["cpu_median_ms"] = cpu[cpu.size() / 2];
  state.counters["goal_ms"] = 16.7;
}
BENCHMARK_CAPTURE(BM_FixtureSlide, Whole, std::vector<std::string>{}, false)
    ->Iterations(Frames)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
// The parts of the frame: a frame that only clears, the background alone (a splitter draws
// nothing), the picture with its border and shadow, the gradient box, the viewport, the text, the
// button with its caption.
BENCHMARK_CAPTURE(BM_FixtureSlide, EmptyFrame, std::vector<std::string>{}, true)
    ->Iterations(Frames)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_FixtureSlide, BackgroundOnly, std::vector<std::string>{"Split"}, false)
    ->Iterations(Frames)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_FixtureSlide, PictureWithShadow, std::vector<std::string>{"Photo"}, false)
    ->Iterations(Frames)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_FixtureSlide, GradientBox, std::vector<std::string>{"Gradient"}, false)
    ->Iterations(Frames)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_FixtureSlide, ViewPortEllipse, std::vector<std::string>{"View"}, false)
    ->Iterations(Frames)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_FixtureSlide, HelloWithShadow, std::vector<std::string>{"Hello"}, false)
    ->Iterations(Frames)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_FixtureSlide, ButtonWithCaption, std::vector<std::string>{"Button"}, false)
    ->Iterations(Frames)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace
