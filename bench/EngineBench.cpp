// The playback engine at 1920 x 1080 on the software GL driver, its clock stepped by the
// benchmark.
//
// Pass: the three-slide show (red, green, blue, dissolves into the second and third), each slide
// with a picture, and the overlay's logo, navigation bar and hider colour, played through one whole
// pass of 720 frames, the play time advancing 1/60 s per frame; each iteration is one engine pass
// that draws (Paint(true), as on an invalidated window) finished on the device. Beside it, the draw
// manager draws the engine's root item directly over the same slides at the same times (arranged,
// no pass: no music clock, barriers, overlay update or reports).
//
// Seek: ten slides of 3 s, each with a picture of its own; each iteration moves the playing engine
// to the middle of a slide outside the loader's window (slide 7, then slide 2, in turn) and runs
// passes, 1 ms apart, until the first frame of that slide is drawn. Its floor: the loader's three
// 10 ms passes (one container per pass) plus making and preparing the three containers of the
// window directly through a slide producer on the same show.
//
// Video slide change: three slides of 3 s, each with a 1080p H.264 clip of its own (made with the
// ffmpeg tool), played through with the clock stepped 1/60 s a frame; each iteration is one frame
// on the GUI thread: the queue pumped (where the loader's new slides arrive and the slides left
// behind are let go of) and one engine pass drawn. The change_ counters take the frames in which
// the slides left behind were let go of, change_pump_ the queue's part of those frames.
//
// Counters: the median and the 99th percentile of the iteration times in milliseconds.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "bench/BenchSupport.h"
#include "core/base/TickTimer.h"
#include "core/text/qxUTF8.h"
#include "platform/os/WinPath.h"
#include "player/overlay/KyvThirdSlide3.h"
#include "show/source/qxKyvSource2.h"
#include "show/source/qxKyvTimings2.h"
#include "tests/player/engine/OverlayShow.h"
#include "tests/show/pipeline/ThreeSlideShow.h"
#include "tests/support/ShowBuilder.h"

namespace {

using namespace kyv;
using namespace kyvbench;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr int ScreenWidth = 1920, ScreenHeight = 1080;
constexpr int PassFrames = 720;  // 12 s at 60 frames a second: the whole three-slide show
constexpr int Seeks = 40;
constexpr double SlideLength = 3000;
constexpr int FarSlides[2] = {7, 2};  // never in one window of three

// A show written to a folder of its own and played by an engine on an off-screen screen.
struct TEngineScene {
  fs::path Folder;
  kyvtools::TOpenedShow Show;
  std::unique_ptr<kyvtools::TOffscreenScreen> Screen;
  TRef<TKyvEngine> Engine;
  win::TMillisecondSource ClockBefore = nullptr;
  std::string Error;

  explicit TEngineScene(const std::function<void(kyvtest::ShowBuilder&)>& build) {
    if (!StartPlayer()) {
      Error = "no application object";
      return;
    }
    ClockBefore = win::SetMillisecondSource(StepClock);
    ResetMillisecondClock();
    Folder = fs::temp_directory_path() /
             ("kyv-engine-bench-" +
              std::to_string(std::chrono::steady_clock::now().time_since_epoch().count()));
    kyvtest::ShowBuilder show;
    build(show);
    kyvtest::AddOverlayOptions(show);
    show.Write(Folder);
    Show = kyvtools::OpenShowForDrawing(Folder, ScreenWidth, ScreenHeight);
    Screen = std::make_unique<kyvtools::TOffscreenScreen>(ScreenWidth, ScreenHeight);
    if (!Show.Locator || !Screen->Screen->IsDeviceReady()) {
      Error = Show.Locator ? "no 3D device" : Show.Error;
      return;
    }
    Error = OpenInEngine(Show, Screen->Screen.Get(), ScreenWidth, ScreenHeight, Engine);
    if (!Error.empty()) return;
    Engine->Overlay()->Relayout({ScreenWidth, ScreenHeight}, false, true);
    Engine->DrawController()->Drawer->NoPresent = true;  // no frame pacing
    Engine->SetPause(false);
    if (!PassUntil([&] { return Engine->Active(); })) Error = "the show did not start playing";
  }
  ~TEngineScene() {
    Engine.Reset();
    Screen.reset();
    if (ClockBefore) {
      win::SetMillisecondSource(ClockBefore);
      ResetMillisecondClock();
    }
    std::error_code ec;
    if (!Folder.empty()) fs::remove_all(Folder, ec);
  }

  // Passes, the GUI queue pumped before each, until the condition holds (30 s at the most).
  bool PassUntil(const std::function<bool()>& done) {
    for (const auto deadline = std::chrono::steady_clock::now() + 30s;
         std::chrono::steady_clock::now() < deadline; std::this_thread::sleep_for(1ms)) {
      WinApp->ProcessMessages();
      Engine->Paint(false);
      if (done()) return true;
    }
    return false;
  }

  // The slide of that index is among the items the root item drew last.
  bool Shows(std::int32_t slideIndex) const { return ShowsSlide(Engine.Get(), slideIndex); }
};

// A picture object on slide n from a 1280 x 720 picture file of its own (a gradient), so that
// preparing the slide loads and uploads a picture.
void AddSlidePicture(kyvtest::ShowBuilder& show, int n) {
  const std::string name = "picture" + std::to_string(n) + ".bmp";
  show.WriteBmp(name, 1280, 720, [n](int x, int y) {
    return static_cast<std::uint32_t>((x * 255 / 1280) << 16 | (y * 255 / 720) << 8 | (n * 25));
  });
  show.SlideRoot(n).Object("Picture", "Image").Set("ImageName", name).KeyPoint(0);
}

void AddPlayingThreeSlides(kyvtest::ShowBuilder& show) {
  kyvtest::AddThreeSlideShow(show);
  show.SlideSection(2).Unset("Pers_EndAction");  // played through, not stopped at its end
  for (int n = 1; n <= 3; ++n) AddSlidePicture(show, n);
}

void AddTenSlides(kyvtest::ShowBuilder& show) {
  for (int n = 1; n <= 10; ++n) {
    show.AddSlide(SlideLength);
    AddSlidePicture(show, n);
  }
}

void BM_EnginePass(benchmark::State& state) {
  TEngineScene scene(AddPlayingThreeSlides);
  if (!scene.Error.empty()) {
    state.SkipWithError(scene.Error.c_str());
    return;
  }
  TIterationTimes times;
  std::int64_t frame = 0;
  for (auto _ : state) {
    const double ms = StepAndPass(scene.Engine.Get(), frame);
    state.SetIterationTime(ms / 1000);
    times.Add(ms);
  }
  times.Report(state);
  state.counters["active"] = scene.Engine->Active() ? 1 : 0;
}
BENCHMARK(BM_EnginePass)->Iterations(PassFrames)->UseManualTime()->Unit(benchmark::kMillisecond);

// The same frames without the engine's pass: the engine stands paused; the loader follows the
// time the benchmark gives it, and the root item is arranged and drawn by the draw manager.
void BM_RootItemDirect(benchmark::State& state) {
  TEngineScene scene(AddPlayingThreeSlides);
  if (!scene.Error.empty()) {
    state.SkipWithError(scene.Error.c_str());
    return;
  }
  TKyvEngine* engine = scene.Engine.Get();
  engine->SetPause(true);
  engine->Paint(true);
  TRootItem* root = engine->Root();
  T3DDrawer* drawer = engine->DrawController()->Drawer.Get();
  const T3DViewParams view = root->View;
  double t = engine->Loader()->GetTime();
  TIterationTimes times;
  for (auto _ : state) {
    t = t + 1000.0 / 60 >= 12000 ? 0 : t + 1000.0 / 60;
    engine->Loader()->SetTime(t);
    WinApp->ProcessMessages();
    const auto start = std::chrono::steady_clock::now();
    root->View = view;
    if (root->ArrangeSlides(engine->Slides()->Items(), engine->Slides()->Count(),
                            engine->Overlay()))
      drawer->DrawItemInView(root, view);
    win::D3D11Finish();
    const double ms = MsSince(start);
    state.SetIterationTime(ms / 1000);
    times.Add(ms);
  }
  times.Report(state);
}
BENCHMARK(BM_RootItemDirect)
    ->Iterations(PassFrames)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

void BM_SeekToFirstFrame(benchmark::State& state) {
  TEngineScene scene(AddTenSlides);
  if (!scene.Error.empty()) {
    state.SkipWithError(scene.Error.c_str());
    return;
  }
  TIterationTimes times, delivered;
  std::int64_t seek = 0, frame = 0, passes = 0;
  for (auto _ : state) {
    const std::int32_t slide = FarSlides[seek++ % 2];
    const auto start = std::chrono::steady_clock::now();
    scene.Engine->SetPosition(static_cast<std::int32_t>(slide * SlideLength + SlideLength / 2));
    double deliveredMs = -1;
    const bool drawn = scene.PassUntil([&] {
      AdvanceFrame(frame++);
      ++passes;
      if (deliveredMs < 0 && scene.Engine->Slides()->Count() > 0 &&
          scene.Engine->Slides()->GetItem(0)->SlideIndex == slide)
        deliveredMs = MsSince(start);
      return scene.Shows(slide);
    });
    const double ms = MsSince(start);
    if (!drawn) {
      state.SkipWithError("the slide sought was not drawn within 30 s");
      return;
    }
    state.SetIterationTime(ms / 1000);
    times.Add(ms);
    delivered.Add(deliveredMs);
  }
  times.Report(state);
  // When the engine first had the slide sought from the loader, and how many passes it ran.
  delivered.Report(state, "delivered_");
  state.counters["passes"] = static_cast<double>(passes) / static_cast<double>(Seeks);
}
BENCHMARK(BM_SeekToFirstFrame)->Iterations(Seeks)->UseManualTime()->Unit(benchmark::kMillisecond);

// The loader's part of a seek without its worker: the window's three containers made by a
// producer and prepared at the time sought, on a screen of their own; the counters add the
// three 10 ms passes the loader needs to make them one by one.
void BM_SeekFloor(benchmark::State& state) {
  TEngineScene scene(AddTenSlides);
  kyvtools::TSlideScreen screen(ScreenWidth, ScreenHeight);
  if (!scene.Error.empty() || !screen.Ready()) {
    state.SkipWithError(scene.Error.empty() ? "no 3D device" : scene.Error.c_str());
    return;
  }
  auto source = MakeRef<TKyvSource>(scene.Show.Locator->Accessor, scene.Show.Project(), false);
  auto timing = MakeRef<TTiming>();
  auto producer =
      MakeRef<TSlideProducer>(source.Get(), false, TKyvSlideHost::TGetEffectResource{}, nullptr);
  producer->CurrentTiming = timing;
  producer->SetViewSize({ScreenWidth, ScreenHeight}, 100, 100, false);
  TIterationTimes times;
  std::int64_t seek = 0;
  for (auto _ : state) {
    const std::int32_t slide = FarSlides[seek++ % 2];
    const double t = slide * SlideLength + SlideLength / 2;
    const auto start = std::chrono::steady_clock::now();
    timing->Time.store(t);
    for (std::int32_t i = slide; i < slide + TSlideCache::MaxEntries; ++i) {
      TRef<TDrawContainer> c = producer->CreateContainer(i);
      if (!c->Slide) continue;
      c->Slide->Preload(screen.Drawer.Get());
      const double rel = std::max(0.0, t - c->TimingRecord.Start);
      c->Slide->PrepareFrame(screen.Drawer.Get(), rel, rel);
    }
    win::D3D11Finish();
    const double ms = MsSince(start);
    state.SetIterationTime(ms / 1000);
    times.Add(ms + 3.0 * TKyvSlideLoader::StepIntervalMs);
  }
  times.Report(state);
}
BENCHMARK(BM_SeekFloor)->Iterations(Seeks)->UseManualTime()->Unit(benchmark::kMillisecond);

constexpr int VideoSlides = 3;
constexpr int VideoFrames = 9 * 60 + 60;  // the three slides and a second past their end

// The clips of the video slides, made once per run; empty when the tool is missing.
const std::vector<std::string>& VideoClips() {
  static const std::vector<std::string> clips = [] {
    std::vector<std::string> made;
    for (int n = 1; n <= VideoSlides; ++n) {
      const fs::path file =
          fs::temp_directory_path() / ("kyv_engine_bench_clip" + std::to_string(n) + ".mp4");
      const std::string command =
          "ffmpeg -v error -y -f lavfi -i testsrc2=s=1920x1080:r=30:d=4 -c:v libx264 "
          "-pix_fmt yuv420p '" +
          file.string() + "'";
      if (std::system(command.c_str()) != 0) return std::vector<std::string>{};
      made.push_back(UTF16ToUTF8(win::UnixPathToWin(file.string())));
    }
    return made;
  }();
  return clips;
}

void AddVideoSlides(kyvtest::ShowBuilder& show) {
  for (int n = 1; n <= VideoSlides; ++n)
    show.AddSlide(SlideLength)
        .Object("Video", "Video")
        .Set("FileName", VideoClips()[n - 1])
        .Set("Duration", 100000)
        .KeyPoint(0);
}

void BM_EngineVideoSlideChange(benchmark::State& state) {
  if (VideoClips().empty()) {
    state.SkipWithError("the ffmpeg tool cannot make the clips");
    return;
  }
  TEngineScene scene(AddVideoSlides);
  if (!scene.Error.empty()) {
    state.SkipWithError(scene.Error.c_str());
    return;
  }
  TKyvEngine* engine = scene.Engine.Get();
  TIterationTimes times, changes, pumps;
  std::int64_t frame = 0;
  std::int32_t first = -1, changed = 0;
  for (auto _ : state) {
    AdvanceFrame(frame++);
    const auto start = std::chrono::steady_clock::now();
    WinApp->ProcessMessages();
    const double pumped = MsSince(start);
    engine->Paint(true);
    win::D3D11Finish();
    const double ms = MsSince(start);
    state.SetIterationTime(ms / 1000);
    times.Add(ms);
    const std::int32_t now =
        engine->Slides()->Count() > 0 ? engine->Slides()->GetItem(0)->SlideIndex : -1;
    if (first >= 0 && now != first) {
      changes.Add(ms);
      pumps.Add(pumped);
      ++changed;
    }
    first = now;
  }
  times.Report(state);
  changes.Report(state, "change_");
  // The queue's part of those frames: the new slides taken over, the old ones let go of.
  pumps.Report(state, "change_pump_");
  state.counters["changes"] = changed;
}
BENCHMARK(BM_EngineVideoSlideChange)
    ->Iterations(VideoFrames)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace
