// Whole-show frame times at 1920 x 1080 on the software GL driver (run it with LP_NUM_THREADS=8),
// and the player program's frame pacing in real time.
//
// DemoShow: the demo show (written by tools/kyvdemo: three slides of 4 s, each a 320 x 180
// picture filling the screen and a title, dissolves of 1 s into slides 2 and 3, music) played by
// an engine on a 1920 x 1080 screen through the whole show.
// HeavyShow: three slides of 3 s written here, each with a 24-megapixel picture of its own fitted
// to the screen and blurred (Blur 1: a radius of 1 % of the slide's width), the same picture
// sharp at half the size over it, and a caption whose glyphs fade in one by one (per-glyph text
// animation), dissolves of 1 s between the slides; the slides are loaded and their pictures
// decoded on the loader's thread while the show plays. HeavyShow/3 is that show; /2 leaves out
// the blur, /1 the glyph animation (a still caption), /0 both: what each part adds to the frame.
// Each iteration is one engine pass per frame, drawn (Paint(true)) and finished on the device,
// the play time advancing 1/60 s per frame. Limit, measured in the same iteration right after the
// pass: one 1920 x 1080 picture drawn one to one over the whole screen by the draw manager and
// finished on the device (goal: the show's frame at most 2 x that frame), and 16.7 ms (the
// moonshot: the 99th percentile under one frame of a 60 Hz display).
// Counters: median_ms and p99_ms of the pass, picture_median_ms and picture_p99_ms of the
// limit, x_picture (median / picture median), p99_x_picture (99th percentile / picture 99th
// percentile), x_frame (median / 16.7 ms) and p99_x_frame (99th percentile / 16.7 ms);
// over_frame, the passes above 16.7 ms; inactive_frames, the passes after which the engine stood
// still waiting for a slide to be ready (its clock held, the last picture redrawn: they are
// in every figure above, none is left out); active, whether it played after the last pass;
// handovers_per_frame, how often a pass took the device's GL context anew (a hand-over costs a
// context switch; where the driver cannot release without a flush, also a rasterising of what is
// queued).
// KYV_SHOWFRAMES_TRACE=FOLDER writes every frame's times there (see WriteTrace).
//
// Pacing: the player program (program/kyvplayer) run headless in real time for 60 s of the demo
// show played in a loop (its repeat option set to "repeat", the run ended at the position
// 60000 ms), with KYV_DEMO_FRAMETIMES naming a file where it writes the start time of every
// frame it paints. Every 4 s the loader makes and prepares the next slide on its thread while the
// frames go on. A frame is painted only when the picture changed: the dissolves paint every
// frame, a still slide once. Counters, over the intervals between the frames of one dissolve:
// interval_median_ms, interval_p99_ms and p99_x_median (goal <= 1.5), and the longest interval;
// frames, all frames painted, and still_frames, those painted outside the dissolves (a few per
// slide at most).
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
#include <iterator>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "bench/BenchSupport.h"
#include "core/base/TickTimer.h"
#include "image/bitmaps/qxPixelFormat.h"
#include "image/store/SysImage.h"
#include "image/store/qxImage.h"
#include "tests/support/ShowBuilder.h"

namespace {

using namespace kyv;
using namespace kyvbench;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr int ScreenWidth = 1920, ScreenHeight = 1080;
constexpr double FrameLimitMs = 1000.0 / 60;
constexpr int DemoFrames = 700;   // the 12 s demo show at 60 frames a second, short of its close
constexpr int HeavyFrames = 500;  // the 9 s heavy show, short of its close
constexpr int HeavyPictureWidth = 6000, HeavyPictureHeight = 4000;
constexpr int PacingRunMs = 60000;

// A show folder removed with the object.
struct TShowFolder {
  fs::path Folder;
  std::string Error;
  TShowFolder() = default;
  TShowFolder(const TShowFolder&) = delete;
  TShowFolder& operator=(const TShowFolder&) = delete;
  ~TShowFolder() {
    std::error_code ec;
    if (!Folder.empty()) fs::remove_all(Folder, ec);
  }
};

// The demo show, written by the demo writer of this build (slides of slideMs when given).
void WriteDemo(TShowFolder& show, int slideMs) {
  const fs::path demo = BuildDir() / "tools" / "kyvdemo";
  if (!fs::exists(demo)) {
    show.Error = "tools/kyvdemo is not built in this build folder";
    return;
  }
  show.Folder = TempFolder("kyv-frames-bench-demo");
  std::vector<std::string> args{demo.string(), show.Folder.string()};
  if (slideMs > 0) {
    args.push_back("--slide-ms");
    args.push_back(std::to_string(slideMs));
  }
  if (RunChild(args, 60s) != 0) show.Error = "kyvdemo could not write the demo show";
}

// A photo-like picture: smooth colour fields with fine noise, so that neither the tiles nor the
// mip levels are trivially uniform.
std::uint32_t PhotoPixel(int n, int x, int y, int width, int height) {
  std::uint32_t h = static_cast<std::uint32_t>(x) * 2654435761u ^
                    static_cast<std::uint32_t>(y) * 2246822519u ^ static_cast<std::uint32_t>(n);
  h ^= h >> 15;
  const std::uint32_t noise = h & 15;
  const std::uint32_t r = (40 * n + x * 120 / width + noise) & 0xFF;
  const std::uint32_t g = (60 + y * 120 / height + noise) & 0xFF;
  const std::uint32_t b = (200 - 50 * n + (x + y) * 40 / (width + height)) & 0xFF;
  return r << 16 | g << 8 | b;
}

// Parts of the heavy show; the full show has both. The others tell the blur layer's and the
// glyph animation's share of the frame.
constexpr int HeavyBlur = 1, HeavyGlyphs = 2, HeavyAll = HeavyBlur | HeavyGlyphs;

void WriteHeavy(TShowFolder& show, int parts) {
  show.Folder = TempFolder("kyv-frames-bench-heavy");
  kyvtest::ShowBuilder b(ScreenWidth, ScreenHeight);
  b.Main().Set("opt_repeat", "close");
  b.Main()
      .Block("TheEffect", "AnEffect")
      .Set("time", 0)
      .Block("dissolve", "dissolve")
      .Set("stdidx", 2);
  const char* captions[3] = {"Twenty-four megapixels", "Blurred behind, sharp in front",
                             "Every letter on its own"};
  for (int n = 1; n <= 3; ++n) {
    kyvtest::ShowBlock& root = b.AddSlide(3000);
    if (n > 1)
      b.SlideSection(n).Block("TheEffect", "AnEffect").Set("ref", "dissolve").Set("time", 1000);
    const std::string picture = "photo" + std::to_string(n) + ".bmp";
    b.WriteBmp(picture, HeavyPictureWidth, HeavyPictureHeight, [n](int x, int y) {
      return PhotoPixel(n, x, y, HeavyPictureWidth, HeavyPictureHeight);
    });
    kyvtest::ShowBlock& backdrop = root.Object("Backdrop", "Image")
                                       .Set("ImageName", picture)
                                       .KeyPoint(0)
                                       .Position(0, 0)
                                       .Set("ScaleX", 100)
                                       .Set("ScaleY", 100);
    if (parts & HeavyBlur) backdrop.Set("Blur", 1);
    root.Object("Photo", "Image")
        .Set("ImageName", picture)
        .KeyPoint(0)
        .Position(0, 0)
        .Set("ScaleX", 50)
        .Set("ScaleY", 50);
    kyvtest::ShowBlock& caption = root.Object("Caption", "Text");
    if (parts & HeavyGlyphs) caption.Set("TextTransform", 1);
    caption.Set("Text", captions[n - 1])
        .Set("FontName", "DejaVu Sans")
        .Set("TextColor", "255,255,255")
        .Set("ShadowColor", "0,0,0")
        .Set("ShadowOpacity", 80)
        .Set("ShadowSize", 2)
        .Set("ShadowDistance", 4)
        .Set("ShadowAngle", 45)
        .KeyPoint(0)
        .Position(0, 35)
        .Set("ScaleX", 8)
        .Set("ScaleY", 8);
  }
  try {
    b.Write(show.Folder);
  } catch (const std::exception& e) {
    show.Error = std::string("the heavy show could not be written: ") + e.what();
  }
}

const TShowFolder& DemoShow() {
  static TShowFolder show;
  static const bool written = (WriteDemo(show, 0), true);
  (void)written;
  return show;
}

// One folder per variant, written when first asked for.
const TShowFolder& HeavyShow(int parts) {
  static std::unique_ptr<TShowFolder> shows[HeavyAll + 1];
  std::unique_ptr<TShowFolder>& show = shows[parts & HeavyAll];
  if (!show) {
    show = std::make_unique<TShowFolder>();
    WriteHeavy(*show, parts & HeavyAll);
  }
  return *show;
}

// The screens, one each per run: the device is the program's, not the show's.
kyvtools::TOffscreenScreen& EngineScreen() {
  static auto* screen = new kyvtools::TOffscreenScreen(ScreenWidth, ScreenHeight);
  return *screen;
}
kyvtools::TSlideScreen& PictureScreen() {
  static auto* screen = new kyvtools::TSlideScreen(ScreenWidth, ScreenHeight);
  return *screen;
}

// The limit's frame: one 1920 x 1080 picture drawn one to one over the whole screen.
class TPictureFrame {
 public:
  TPictureFrame() {
    TRef<TSysBitmap> bitmap = CreateSysBitmap(ScreenWidth, ScreenHeight, PixelFormatA8R8G8B8);
    for (int y = 0; y < ScreenHeight; ++y) {
      auto* row = reinterpret_cast<std::uint32_t*>(bitmap->ScanLines[y]);
      for (int x = 0; x < ScreenWidth; ++x)
        row[x] = 0xFF000000u | PhotoPixel(1, x, y, ScreenWidth, ScreenHeight);
    }
    FImage = ImageFromBitmap(bitmap.Get(), false, u"picture.bmp");
    FView.Viewport = {0, 0, ScreenWidth, ScreenHeight};
    FView.VisibleArea = {0, 0, float(ScreenWidth), float(ScreenHeight)};
    FView.Scale = {float(ScreenWidth), float(ScreenHeight)};
    FRoot = MakeRef<kyvtools::TSlideCallItem>([this](T3DDrawer* d) {
      d->DrawImage(FImage.Get(), {0, 0, 0}, {0, 0}, {1, 0, 0}, {0, 1, 0}, DefaultPictureParams);
    });
  }

  // The frame drawn and finished; its time in ms.
  double Draw() {
    const auto start = std::chrono::steady_clock::now();
    PictureScreen().Drawer->DrawItemInView(FRoot.Get(), FView);
    win::D3D11Finish();
    return MsSince(start);
  }

 private:
  TRef<TImage> FImage;
  T3DViewParams FView;
  TRef<kyvtools::TSlideCallItem> FRoot;
};

// A show opened and played by an engine on the engine screen, its clock stepped.
struct TShowEngine {
  kyvtools::TOpenedShow Show;
  TRef<TKyvEngine> Engine;
  std::string Error;

  void Open(const fs::path& folder) {
    Error = PlayShow(folder, ScreenWidth, ScreenHeight, EngineScreen().Screen.Get(), Show, Engine);
  }

  // Passes, the GUI queue pumped and the clock stepped before each, until the first slide is
  // drawn (limit at the most).
  bool PassUntilFirstSlide(std::int64_t& frame, std::chrono::seconds limit) {
    for (const auto deadline = std::chrono::steady_clock::now() + limit;
         std::chrono::steady_clock::now() < deadline; std::this_thread::sleep_for(1ms)) {
      AdvanceFrame(frame++);
      WinApp->ProcessMessages();
      Engine->Paint(false);
      if (Shows(0)) return true;
    }
    return false;
  }

  bool Shows(std::int32_t slideIndex) const { return ShowsSlide(Engine.Get(), slideIndex); }
};

bool Ready(benchmark::State& state, const TShowFolder& show) {
  if (!StartPlayer()) {
    state.SkipWithError("no application object");
    return false;
  }
  if (!show.Error.empty()) {
    state.SkipWithError(show.Error.c_str());
    return false;
  }
  if (!EngineScreen().Screen->IsDeviceReady() || !PictureScreen().Ready()) {
    state.SkipWithError("no 3D device");
    return false;
  }
  return true;
}

// With KYV_SHOWFRAMES_TRACE naming a folder, each show's frames are written there, one line a
// frame: its number, the pass and the picture frame in ms (to find where the slow frames fall).
void WriteTrace(const std::string& name, const std::vector<double>& passes,
                const std::vector<double>& pictures) {
  const char* folder = std::getenv("KYV_SHOWFRAMES_TRACE");
  if (!folder || !*folder) return;
  std::string file = name;
  std::replace(file.begin(), file.end(), '/', '_');
  std::ofstream out(fs::path(folder) / (file + ".txt"));
  for (std::size_t i = 0; i < passes.size() && i < pictures.size(); ++i)
    out << i << ' ' << passes[i] << ' ' << pictures[i] << '\n';
}

void PlayShowFrames(benchmark::State& state, const TShowFolder& folder, std::chrono::seconds wait,
                    const std::string& traceName) {
  if (!Ready(state, folder)) return;
  TPictureFrame picture;
  const win::TMillisecondSource before = win::SetMillisecondSource(StepClock);
  ResetMillisecondClock();
  {
    TShowEngine show;
    show.Open(folder.Folder);
    std::int64_t frame = 0;
    if (show.Error.empty() && !show.PassUntilFirstSlide(frame, wait))
      show.Error = "slide 1 was not drawn in time";
    if (!show.Error.empty()) {
      state.SkipWithError(show.Error.c_str());
    } else {
      picture.Draw();  // its texture made and uploaded before the first measure
      std::vector<double> passes, pictures;
      std::int64_t missed = 0, inactive = 0;
      std::uint64_t handovers = 0;
      for (auto _ : state) {
        const std::uint64_t handoversBefore = win::D3D11ContextHandovers();
        const double ms = StepAndPass(show.Engine.Get(), frame);
        handovers += win::D3D11ContextHandovers() - handoversBefore;
        state.SetIterationTime(ms / 1000);
        passes.push_back(ms);
        if (ms > FrameLimitMs) ++missed;
        // A pass that found the next slide not ready holds the clock and redraws the last
        // picture: counted, never left out of the figures.
        if (!show.Engine->Active()) ++inactive;
        state.PauseTiming();
        pictures.push_back(picture.Draw());
        state.ResumeTiming();
      }
      WriteTrace(traceName, passes, pictures);
      const double median = Rank(passes, 0.5), p99 = Rank(passes, 0.99);
      const double pictureMedian = Rank(pictures, 0.5), pictureP99 = Rank(pictures, 0.99);
      state.counters["median_ms"] = median;
      state.counters["p99_ms"] = p99;
      state.counters["picture_median_ms"] = pictureMedian;
      state.counters["picture_p99_ms"] = pictureP99;
      state.counters["x_picture"] = pictureMedian > 0 ? median / pictureMedian : 0;
      state.counters["p99_x_picture"] = pictureP99 > 0 ? p99 / pictureP99 : 0;
      state.counters["x_frame"] = median / FrameLimitMs;
      state.counters["p99_x_frame"] = p99 / FrameLimitMs;
      state.counters["over_frame"] = static_cast<double>(missed);
      state.counters["active"] = show.Engine->Active() ? 1 : 0;
      state.counters["inactive_frames"] = static_cast<double>(inactive);
      state.counters["handovers_per_frame"] =
          passes.empty() ? 0 : static_cast<double>(handovers) / static_cast<double>(passes.size());
    }
  }
  win::SetMillisecondSource(before);
  ResetMillisecondClock();
}

void BM_DemoShow(benchmark::State& state) {
  PlayShowFrames(state, DemoShow(), 30s, "DemoShow");
}
BENCHMARK(BM_DemoShow)->Iterations(DemoFrames)->UseManualTime()->Unit(benchmark::kMillisecond);

// Argument: the parts of the show (3 the whole heavy show; 2 without the blur, 1 without the
// glyph animation, 0 pictures and a still caption only).
void BM_HeavyShow(benchmark::State& state) {
  PlayShowFrames(state, HeavyShow(static_cast<int>(state.range(0))), 120s,
                 "HeavyShow_" + std::to_string(state.range(0)));
}
BENCHMARK(BM_HeavyShow)
    ->Arg(HeavyAll)
    ->Arg(HeavyGlyphs)
    ->Arg(HeavyBlur)
    ->Arg(0)
    ->Iterations(HeavyFrames)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

// The demo show's dissolves: 1 s from the start of slides 2 and 3 of every pass of 12 s. The
// position a frame carries is the last one reported, a little behind; the margins take that in.
bool InDissolve(std::int64_t position) {
  constexpr std::int64_t ShowMs = 12000, SlideMs = 4000, DissolveMs = 1000;
  const std::int64_t at = position % ShowMs;
  for (std::int64_t start : {SlideMs, 2 * SlideMs})
    if (at >= start - 50 && at <= start + DissolveMs + 100) return true;
  return false;
}

// The project's repeat option turned from "close" to "repeat"; false when the project cannot be
// read or written or holds no such line.
bool LoopShow(const fs::path& project) {
  std::string text;
  {
    std::ifstream in(project, std::ios::binary);
    text.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  const std::string from = "opt_repeat=close", to = "opt_repeat=repeat";
  const std::size_t at = text.find(from);
  if (at == std::string::npos) return false;
  text.replace(at, from.size(), to);
  std::ofstream out(project, std::ios::binary | std::ios::trunc);
  out << text;
  out.close();
  return !out.fail();
}

// The player program on 60 s of the looping demo show in real time; the frame start times it writes
// give the intervals.
void BM_Pacing(benchmark::State& state) {
  const fs::path player = BuildDir() / "program" / "kyvplayer";
  if (!fs::exists(player)) {
    state.SkipWithError("the player is not built in this build folder");
    return;
  }
  TShowFolder show;
  WriteDemo(show, 0);
  if (show.Error.empty() && !LoopShow(show.Folder / "Project.kyv"))
    show.Error = "the demo show's repeat option could not be set";
  if (!show.Error.empty()) {
    state.SkipWithError(show.Error.c_str());
    return;
  }
  const fs::path log = show.Folder.string() + "-frames.txt";
  const fs::path out = show.Folder.string() + "-out";
  setenv("KYV_HEADLESS", "1", 1);
  setenv("KYV_DEMO_FRAMES", "100000", 1);
  setenv("KYV_DEMO_SHOTS", "", 1);
  setenv("KYV_DEMO_OUT", out.c_str(), 1);
  setenv("KYV_DEMO_FRAMETIMES", log.c_str(), 1);
  setenv("KYV_DEMO_UNTIL", std::to_string(PacingRunMs).c_str(), 1);
  std::vector<double> intervals;
  std::int64_t frames = 0, stillFrames = 0;
  for (auto _ : state) {
    if (RunChild({player.string(), "-filename", show.Folder.string()}, 180s) != 0) {
      state.SkipWithError("the player did not play the show to its end with status 0");
      break;
    }
    std::ifstream in(log);
    double previous = -1, t = 0;
    std::int64_t position = 0, previousPosition = 0;
    while (in >> t >> position) {
      ++frames;
      if (!InDissolve(position)) ++stillFrames;
      // Frames of one dissolve: the gap to the next one is not a frame interval.
      if (previous >= 0 && InDissolve(previousPosition) && InDissolve(position) &&
          position - previousPosition < 1000)
        intervals.push_back(t - previous);
      previous = t;
      previousPosition = position;
    }
  }
  for (const char* name : {"KYV_DEMO_FRAMES", "KYV_DEMO_SHOTS", "KYV_DEMO_OUT",
                           "KYV_DEMO_FRAMETIMES", "KYV_DEMO_UNTIL"})
    unsetenv(name);
  std::error_code ec;
  fs::remove_all(out, ec);
  fs::remove(log, ec);
  if (intervals.empty()) {
    state.SkipWithError("the player wrote no frame times");
    return;
  }
  const double median = Rank(intervals, 0.5), p99 = Rank(intervals, 0.99);
  state.counters["frames"] = static_cast<double>(frames);
  state.counters["still_frames"] = static_cast<double>(stillFrames);
  state.counters["interval_median_ms"] = median;
  state.counters["interval_p99_ms"] = p99;
  state.counters["p99_x_median"] = median > 0 ? p99 / median : 0;
  state.counters["longest_ms"] = *std::max_element(intervals.begin(), intervals.end());
}
BENCHMARK(BM_Pacing)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
