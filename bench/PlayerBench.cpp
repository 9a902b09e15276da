// The demo show (written by tools/kyvdemo: three slides of 4 s, each a 320 x 180 picture filling
// the screen and a title, dissolves of 1 s into slides 2 and 3, music) played headless at
// 1280 x 720 on the software GL driver, each figure beside the floor it cannot go below.
//
// FirstFrame: the show opened, an engine made on the screen and started, passes run 1 ms apart
// until slide 1 is drawn. Floor (FirstFrameFloor): the show opened, slide 1 loaded with its
// pictures decoded and drawn once by the draw manager.
//
// FramePass: one engine pass per frame, drawn and finished on the device, the play time
// advancing 1/60 s per frame through the whole show. Floor (FullScreenPicture/320): the slide's
// 320 x 180 picture drawn over the whole screen by the draw manager and finished on the device;
// FullScreenPicture/1280 draws a 1280 x 720 picture one to one.
//
// PeakMemory: the player program run headless on the show to its end in a process of its own;
// its peak resident size beside the decoded pictures (4 bytes a pixel) of the three slides the
// loader keeps prepared, and beside the peak of the same start ended after its first frame.
//
// Counters: the median and the 99th percentile of the iteration times in milliseconds.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "bench/BenchSupport.h"
#include "core/base/TickTimer.h"
#include "image/bitmaps/qxPixelFormat.h"
#include "image/store/SysImage.h"
#include "image/store/qxImage.h"

namespace {

using namespace kyv;
using namespace kyvbench;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr int ScreenWidth = 1280, ScreenHeight = 720;
constexpr int ShowFrames = 700;  // the 12 s show at 60 frames a second, short of its close
constexpr int FirstFrames = 20;

// The demo show, written once per run by the demo writer of this build.
struct TDemoShow {
  fs::path Folder;
  std::string Error;

  TDemoShow() {
    const fs::path demo = BuildDir() / "tools" / "kyvdemo";
    if (!fs::exists(demo)) {
      Error = "tools/kyvdemo is not built in this build folder";
      return;
    }
    Folder = fs::temp_directory_path() / ("kyv-player-bench-" + std::to_string(getpid()));
    if (RunChild({demo.string(), Folder.string()}, 60s, nullptr) != 0)
      Error = "kyvdemo could not write the demo show";
  }
  ~TDemoShow() {
    std::error_code ec;
    if (!Folder.empty()) fs::remove_all(Folder, ec);
  }
};

const TDemoShow& Demo() {
  static TDemoShow show;
  return show;
}

// The off-screen screen the engines draw on, one per run: the device is the program's, not
// the show's.
kyvtools::TOffscreenScreen& EngineScreen() {
  static auto* screen = new kyvtools::TOffscreenScreen(ScreenWidth, ScreenHeight);
  return *screen;
}

// The demo show opened and played by an engine.
struct TDemoEngine {
  kyvtools::TOpenedShow Show;
  TRef<TKyvEngine> Engine;
  std::string Error;

  void Open() {
    Error = PlayShow(Demo().Folder, ScreenWidth, ScreenHeight, EngineScreen().Screen.Get(), Show,
                     Engine);
  }

  // Passes, the GUI queue pumped before each, until the condition holds (30 s at the most).
  bool PassUntil(const std::function<bool()>& done, const std::function<void()>& beforePass = {}) {
    for (const auto deadline = std::chrono::steady_clock::now() + 30s;
         std::chrono::steady_clock::now() < deadline; std::this_thread::sleep_for(1ms)) {
      if (beforePass) beforePass();
      WinApp->ProcessMessages();
      Engine->Paint(false);
      if (done()) return true;
    }
    return false;
  }

  // The slide of that index is among the items the root item drew last.
  bool Shows(std::int32_t slideIndex) const { return ShowsSlide(Engine.Get(), slideIndex); }
};

// Skips the benchmark unless the player, the show and the device are there.
bool Ready(benchmark::State& state) {
  if (!StartPlayer()) {
    state.SkipWithError("no application object");
    return false;
  }
  if (!Demo().Error.empty()) {
    state.SkipWithError(Demo().Error.c_str());
    return false;
  }
  if (!EngineScreen().Screen->IsDeviceReady()) {
    state.SkipWithError("no 3D device");
    return false;
  }
  return true;
}

void BM_FirstFrame(benchmark::State& state) {
  if (!Ready(state)) return;
  TIterationTimes times;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    TDemoEngine scene;
    scene.Open();
    if (!scene.Error.empty()) {
      state.SkipWithError(scene.Error.c_str());
      return;
    }
    if (!scene.PassUntil([&] { return scene.Shows(0); })) {
      state.SkipWithError("slide 1 was not drawn within 30 s");
      return;
    }
    win::D3D11Finish();
    const double ms = MsSince(start);
    state.SetIterationTime(ms / 1000);
    times.Add(ms);
    state.PauseTiming();
    scene.Engine.Reset();
    state.ResumeTiming();
  }
  times.Report(state);
}
BENCHMARK(BM_FirstFrame)->Iterations(FirstFrames)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_FirstFrameFloor(benchmark::State& state) {
  if (!Ready(state)) return;
  kyvtools::TSlideScreen screen(ScreenWidth, ScreenHeight);
  if (!screen.Ready()) {
    state.SkipWithError("no 3D device");
    return;
  }
  TIterationTimes times;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    kyvtools::TOpenedShow show =
        kyvtools::OpenShowForDrawing(Demo().Folder, ScreenWidth, ScreenHeight);
    TRef<TKyvSlide> slide = kyvtools::LoadShowSlide(show, 1);
    if (!slide || !screen.DrawSlide(slide.Get(), slide->Start)) {
      state.SkipWithError("slide 1 could not be drawn");
      return;
    }
    win::D3D11Finish();
    const double ms = MsSince(start);
    state.SetIterationTime(ms / 1000);
    times.Add(ms);
  }
  times.Report(state);
}
BENCHMARK(BM_FirstFrameFloor)
    ->Iterations(FirstFrames)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

void BM_FramePass(benchmark::State& state) {
  if (!Ready(state)) return;
  const win::TMillisecondSource before = win::SetMillisecondSource(StepClock);
  ResetMillisecondClock();
  {
    TDemoEngine scene;
    scene.Open();
    std::int64_t frame = 0;
    if (scene.Error.empty() &&
        !scene.PassUntil([&] { return scene.Shows(0); }, [&] { AdvanceFrame(frame++); }))
      scene.Error = "slide 1 was not drawn within 30 s";
    if (!scene.Error.empty()) {
      state.SkipWithError(scene.Error.c_str());
    } else {
      TIterationTimes times;
      for (auto _ : state) {
        const double ms = StepAndPass(scene.Engine.Get(), frame);
        state.SetIterationTime(ms / 1000);
        times.Add(ms);
      }
      times.Report(state);
      state.counters["active"] = scene.Engine->Active() ? 1 : 0;
    }
  }
  win::SetMillisecondSource(before);
  ResetMillisecondClock();
}
BENCHMARK(BM_FramePass)->Iterations(ShowFrames)->UseManualTime()->Unit(benchmark::kMillisecond);

// One picture drawn by the draw manager over the whole screen: the slide's own 320 x 180
// picture (the demo writer's squares) scaled four times, as the slides draw it, or a 1280 x 720
// picture of the same squares one to one.
void BM_FullScreenPicture(benchmark::State& state) {
  if (!Ready(state)) return;
  kyvtools::TSlideScreen screen(ScreenWidth, ScreenHeight);
  if (!screen.Ready()) {
    state.SkipWithError("no 3D device");
    return;
  }
  const int width = static_cast<int>(state.range(0));
  const int height = width * ScreenHeight / ScreenWidth;
  const int square = 16 * width / 320;
  TRef<TSysBitmap> bitmap = CreateSysBitmap(width, height, PixelFormatA8R8G8B8);
  for (int y = 0; y < height; ++y) {
    auto* row = reinterpret_cast<std::uint32_t*>(bitmap->ScanLines[y]);
    const std::uint32_t base = y < height / 2 ? 0xFFE02020u : 0xFF2040E0u;
    for (int x = 0; x < width; ++x) row[x] = (x / square + y / square) % 2 ? base : base | 0x202020;
  }
  TRef<TImage> image = ImageFromBitmap(bitmap.Get(), false, u"picture.bmp");
  const float scale = float(ScreenWidth) / float(width);
  TPictureParams params = DefaultPictureParams;
  T3DViewParams view;
  view.Viewport = {0, 0, ScreenWidth, ScreenHeight};
  view.VisibleArea = {0, 0, float(ScreenWidth), float(ScreenHeight)};
  view.Scale = {float(ScreenWidth), float(ScreenHeight)};
  auto root = MakeRef<kyvtools::TSlideCallItem>([&](T3DDrawer* d) {
    d->DrawImage(image.Get(), {0, 0, 0}, {0, 0}, {scale, 0, 0}, {0, scale, 0}, params);
  });
  TIterationTimes times;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    screen.Drawer->DrawItemInView(root.Get(), view);
    win::D3D11Finish();
    const double ms = MsSince(start);
    state.SetIterationTime(ms / 1000);
    times.Add(ms);
  }
  times.Report(state);
}
BENCHMARK(BM_FullScreenPicture)
    ->Arg(320)
    ->Arg(1280)
    ->Iterations(ShowFrames)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

// Width x height of a BMP file, from its information header; 0 x 0 when it is none.
std::int64_t BmpPixels(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  unsigned char header[26] = {};
  if (!in.read(reinterpret_cast<char*>(header), sizeof header) || header[0] != 'B' ||
      header[1] != 'M')
    return 0;
  auto le32 = [&](int at) {
    return static_cast<std::int32_t>(header[at] | header[at + 1] << 8 | header[at + 2] << 16 |
                                     static_cast<std::uint32_t>(header[at + 3]) << 24);
  };
  return std::int64_t(std::abs(le32(18))) * std::abs(le32(22));
}

void BM_PeakMemory(benchmark::State& state) {
  const fs::path player = BuildDir() / "program" / "kyvplayer";
  if (!fs::exists(player)) {
    state.SkipWithError("the player is not built in this build folder");
    return;
  }
  if (!Demo().Error.empty()) {
    state.SkipWithError(Demo().Error.c_str());
    return;
  }
  const fs::path out = Demo().Folder.string() + "-frames";
  // The whole show drawn to its end; no frames written.
  setenv("KYV_HEADLESS", "1", 1);
  setenv("KYV_DEMO_FRAMES", "100000", 1);
  setenv("KYV_DEMO_SHOTS", "", 1);
  setenv("KYV_DEMO_OUT", out.c_str(), 1);
  double peakMb = 0, firstFrameMb = 0;
  for (auto _ : state) {
    rusage usage{};
    const int status =
        RunChild({player.string(), "-filename", Demo().Folder.string()}, 120s, &usage);
    if (status != 0) {
      state.SkipWithError("the player did not play the show to its end with status 0");
      break;
    }
    peakMb = std::max(peakMb, usage.ru_maxrss / 1024.0);
    // The same start ended after its first frame: what the program and its device hold before
    // the show plays on.
    state.PauseTiming();
    setenv("KYV_DEMO_FRAMES", "1", 1);
    rusage first{};
    if (RunChild({player.string(), "-filename", Demo().Folder.string()}, 120s, &first) == 0)
      firstFrameMb = std::max(firstFrameMb, first.ru_maxrss / 1024.0);
    setenv("KYV_DEMO_FRAMES", "100000", 1);
    state.ResumeTiming();
  }
  unsetenv("KYV_DEMO_FRAMES");
  unsetenv("KYV_DEMO_SHOTS");
  unsetenv("KYV_DEMO_OUT");
  std::error_code ec;
  fs::remove_all(out, ec);
  std::int64_t pixels = 0;
  for (int n = 1; n <= 3; ++n)
    pixels += BmpPixels(Demo().Folder / ("slide" + std::to_string(n) + ".bmp"));
  state.counters["peak_rss_MB"] = peakMb;
  state.counters["first_frame_rss_MB"] = firstFrameMb;
  state.counters["pictures_MB"] = double(pixels) * 4 / (1024 * 1024);
}
BENCHMARK(BM_PeakMemory)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
