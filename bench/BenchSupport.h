// Pieces the benchmark programs share: percentiles and frame timing, the stepped play clock,
// the player's start-up, child processes and temporary folders, and off-screen devices with a
// layer of noise for the GPU filters.
#pragma once

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "compositor/draw/DrawManager3D3.h"
#include "compositor/gpu/Dev3DFilters2.h"
#include "device3d/Dev3DApp2.h"
#include "device3d/Dev3DCore.h"
#include "image/bitmaps/SysBitmap.h"
#include "image/bitmaps/qxPixelFormat.h"
#include "platform/d3d11/D3D11.h"
#include "platform/os/WinTime.h"
#include "player/StartUp.h"
#include "player/engine/qxKyvEngine2.h"
#include "show/pipeline/KyvRootItem.h"
#include "show/pipeline/qxKyvEngineUtils2.h"
#include "show/pipeline/qxKyvSlideLoader2.h"
#include "show/pipeline/qxKyvSlideUtils3.h"
#include "tools/DeviceTransition.h"
#include "tools/SlideRender.h"
#include "ui/app/winApplication.h"

extern char** environ;

namespace kyvbench {

// The value at that share (0.5 the median, 0.99 the 99th percentile) of the values; 0 for none.
inline double Rank(std::vector<double> values, double share) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  return values[std::min(values.size() - 1, static_cast<std::size_t>(share * values.size()))];
}

// Milliseconds since start on the steady clock.
inline double MsSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
      .count();
}

// Per-iteration times in milliseconds, reported as the median and the 99th percentile (counters
// <prefix>median_ms and <prefix>p99_ms).
class TIterationTimes {
 public:
  void Add(double ms) { FMs.push_back(ms); }
  void Report(benchmark::State& state, const std::string& prefix = "") const {
    if (FMs.empty()) return;
    state.counters[prefix + "median_ms"] = Rank(FMs, 0.5);
    state.counters[prefix + "p99_ms"] = Rank(FMs, 0.99);
  }

 private:
  std::vector<double> FMs;
};

// The wall and processor times of frames drawn one per benchmark iteration, each iteration's
// manual time set to the frame's wall time. The processor time is the whole process's, the
// driver's rasterizer threads included: what the frame costs whatever else runs on the machine.
struct TFrameTimes {
  std::vector<double> Ms, Cpu;  // milliseconds, sorted once Run is done

  explicit TFrameTimes(std::size_t expected) {
    Ms.reserve(expected);
    Cpu.reserve(expected);
  }

  template <class DrawFrame>
  void Run(benchmark::State& state, DrawFrame&& draw) {
    for (auto _ : state) {
      const auto start = std::chrono::steady_clock::now();
      const std::clock_t cpuStart = std::clock();
      draw();
      const std::chrono::duration<double, std::milli> took =
          std::chrono::steady_clock::now() - start;
      state.SetIterationTime(took.count() / 1000);
      Ms.push_back(took.count());
      Cpu.push_back(double(std::clock() - cpuStart) * 1000 / CLOCKS_PER_SEC);
    }
    std::sort(Ms.begin(), Ms.end());
    std::sort(Cpu.begin(), Cpu.end());
  }

  bool Empty() const { return Ms.empty(); }
  double MedianMs() const { return Ms[Ms.size() / 2]; }
  double P99Ms() const { return Ms[std::min(Ms.size() - 1, Ms.size() * 99 / 100)]; }
  double MedianCpuMs() const { return Cpu[Cpu.size() / 2]; }
};

// The play clock the engines read while a benchmark steps it by hand, one frame at a time.
inline std::atomic<win::DWORD> Now{100000};
inline win::DWORD StepClock() {
  return Now.load();
}

// 1/60 s: 17, 17 and 16 ms in turn.
inline void AdvanceFrame(std::int64_t frame) {
  Now += frame % 3 == 2 ? 16 : 17;
}

// The player's start-up and application object, once per run.
inline bool StartPlayer() {
  static const bool started = [] {
    setenv("KYV_HEADLESS", "1", 0);
    kyv::StartPlayerUnits();
    kyv::CreateApplicationHook();
    return kyv::WinApp != nullptr;
  }();
  return started;
}

// An engine made on screen, its view the whole width x height, with the opened show open in it;
// the error, empty when the show opened.
inline std::string OpenInEngine(const kyvtools::TOpenedShow& show, kyv::T3DScreen* screen,
                                int width, int height, kyv::TRef<kyv::TKyvEngine>& engine) {
  engine = kyv::MakeRef<kyv::TKyvEngine>(kyv::WinApp, screen, true, 0);
  engine->DrawController()->SetViewRect({0, 0, width, height});
  if (!engine->OpenShow(show.Locator->Accessor, show.Project(), false, false, 0))
    return "the engine cannot open the show";
  return {};
}

// The show in folder opened for drawing at width x height and played by an engine on screen,
// without frame pacing; the error, empty when it plays.
inline std::string PlayShow(const std::filesystem::path& folder, int width, int height,
                            kyv::T3DScreen* screen, kyvtools::TOpenedShow& show,
                            kyv::TRef<kyv::TKyvEngine>& engine) {
  show = kyvtools::OpenShowForDrawing(folder, width, height);
  if (!show.Locator) return show.Error;
  if (std::string error = OpenInEngine(show, screen, width, height, engine); !error.empty())
    return error;
  engine->DrawController()->Drawer->NoPresent = true;  // no frame pacing
  engine->SetPause(false);
  return {};
}

// The slide of that index is among the items the engine's root item drew last.
inline bool ShowsSlide(kyv::TKyvEngine* engine, std::int32_t slideIndex) {
  kyv::TSlidesCache* slides = engine->Slides();
  for (std::int32_t i = 0; i < slides->Count(); ++i) {
    kyv::TDrawContainer* c = slides->GetItem(i);
    if (c->SlideIndex != slideIndex || !c->Slide) continue;
    for (kyv::TDrawItem* item : engine->Root()->Items)
      if (item == c->Slide.Get()) return true;
  }
  return false;
}

// One frame of play: the clock stepped by a frame and the GUI queue pumped, then the engine's
// pass drawn (as on an invalidated window) and finished on the device; answers the pass's
// milliseconds.
inline double StepAndPass(kyv::TKyvEngine* engine, std::int64_t& frame) {
  AdvanceFrame(frame++);
  kyv::WinApp->ProcessMessages();
  const auto start = std::chrono::steady_clock::now();
  engine->Paint(true);
  win::D3D11Finish();
  return MsSince(start);
}

// The build folder: the benchmark programs live in its bench folder.
inline std::filesystem::path BuildDir() {
  std::error_code ec;
  const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", ec);
  return ec ? std::filesystem::path() : self.parent_path().parent_path();
}

// A fresh name in the temporary folder: prefix, the process and the moment.
inline std::filesystem::path TempFolder(const std::string& prefix) {
  return std::filesystem::temp_directory_path() /
         (prefix + "-" + std::to_string(getpid()) + "-" +
          std::to_string(std::chrono::steady_clock::now().time_since_epoch().count()));
}

// Runs a program with its output discarded and waits for it at most limit; its exit status
// (and its resource use in usage when given), or -1 when it did not start or did not end in time
// (it is then killed).
inline int RunChild(const std::vector<std::string>& args, std::chrono::seconds limit,
                    rusage* usage = nullptr) {
  std::vector<char*> argv;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid = -1;
  const int rc = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return -1;
  rusage local{};
  int status = 0;
  for (const auto deadline = std::chrono::steady_clock::now() + limit;;) {
    if (wait4(pid, &status, WNOHANG, usage ? usage : &local) == pid) break;
    if (std::chrono::steady_clock::now() > deadline) {
      kill(pid, SIGKILL);
      wait4(pid, &status, 0, &local);
      return -1;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// A screen drawing on an off-screen device of that size; device holds the device.
inline kyv::TRef<kyv::T3DScreen> OffscreenScreen(int width, int height,
                                                 kyv::TRef<kyv::TRendererDevice>& device) {
  device = kyv::Get3DEngine()->CreateOffscreenDevice(width, height);
  auto screen = kyv::MakeRef<kyv::T3DScreen>();
  screen->SetDrawDevice(device.Get());
  return screen;
}

// A draw manager on an off-screen device of that size (screen and device hold the screen and
// its device), without frame pacing: a frame's own time is measured.
inline kyv::TRef<kyv::T3DDrawer> OffscreenDrawer(int width, int height,
                                                 kyv::TRef<kyv::TRendererDevice>& device,
                                                 kyv::TRef<kyv::T3DScreen>& screen) {
  screen = OffscreenScreen(width, height, device);
  auto drawer = kyv::MakeRef<kyv::T3DDrawer>(screen.Get());
  drawer->NoPresent = true;
  drawer->InitShaders();
  return drawer;
}

// One frame of the draw manager in a pixel view of width x height with body as its root item,
// finished on the device.
inline void DrawFrame(kyv::T3DDrawer* drawer, int width, int height,
                      const std::function<void(kyv::T3DDrawer*)>& body) {
  auto root = kyv::MakeRef<kyvtools::TCallItem>(body);
  drawer->DrawItemInView(root.Get(), kyvtools::PixelView(width, height));
  win::D3D11Finish();
}

// A draw manager on an off-screen device of width x height, drawing frames in a pixel view of
// the whole device.
struct TDrawerScene {
  int Width, Height;
  kyv::TRef<kyv::TRendererDevice> Device;
  kyv::TRef<kyv::T3DScreen> Screen;
  kyv::TRef<kyv::T3DDrawer> Drawer;

  TDrawerScene(int width, int height) : Width(width), Height(height) {
    Drawer = OffscreenDrawer(width, height, Device, Screen);
  }

  // One frame with body as its root item, finished on the device.
  void Frame(const std::function<void(kyv::T3DDrawer*)>& body) {
    DrawFrame(Drawer.Get(), Width, Height, body);
  }
};

// A plain texture holding a copy of a bitmap.
class TBitmapTexture : public kyv::TCustomTexture {
 public:
  kyv::TRef<kyv::TSysBitmap> Source;
  TBitmapTexture(kyv::T3DScreen* screen, kyv::TRef<kyv::TSysBitmap> source)
      : kyv::TCustomTexture(screen), Source(std::move(source)) {
    SetSize(Source->Width, Source->Height);
  }
  void UpdateContent(kyv::TBitmap* bitmap) override {
    static_cast<kyv::TSysBitmap*>(bitmap)->CopyRect({0, 0, Source->Width, Source->Height},
                                                    Source.Get(), {0, 0}, 0);
  }
};

// A photo-like opaque picture: smooth colour fields (warm ones or cool ones) with fine noise
// from seed, so that neither tiles nor mip levels are uniform.
inline kyv::TRef<kyv::TSysBitmap> MakePhoto(int w, int h, std::uint32_t seed, bool warm = false) {
  kyv::TRef<kyv::TSysBitmap> b = kyv::CreateSysBitmap(w, h, kyv::PixelFormatA8R8G8B8);
  for (int y = 0; y < h; ++y) {
    auto* row = reinterpret_cast<std::uint32_t*>(b->ScanLines[y]);
    for (int x = 0; x < w; ++x) {
      seed = seed * 1664525u + 1013904223u;
      const std::uint32_t noise = seed >> 28;
      const std::uint32_t r = (warm ? 160 : 30) + x * 80 / w + noise;
      const std::uint32_t g = 60 + y * 120 / h + noise;
      const std::uint32_t bl = (warm ? 40 : 170) + (x + y) * 60 / (w + h);
      row[x] = 0xFF000000u | (r << 16) | (g << 8) | bl;
    }
  }
  return b;
}

// A layer of width x height on an off-screen device of that size, taken from a pool of render
// targets, with the GPU filters that draw it into the screen. The layer's pixels are the
// caller's to fill.
struct TFilterLayer {
  kyv::TRef<kyv::TRendererDevice> Device;
  kyv::TRef<kyv::T3DScreen> Screen;
  kyv::TRef<kyv::TRenderTargetManager> Sources;
  kyv::TRef<kyv::TRenderTargetTexture> Source;
  kyv::TRef<kyv::TBlurFilter> Blur;
  kyv::TRef<kyv::TDirectionBlurFilter> Direction;

  TFilterLayer(int width, int height) {
    Screen = OffscreenScreen(width, height, Device);
    Sources = kyv::MakeRef<kyv::TRenderTargetManager>(true, false, true);
    Sources->SetSize(width, height);
    Source = Sources->Acquire(Screen.Get());
    Blur = kyv::MakeRef<kyv::TBlurFilter>(Screen.Get());
    Direction = kyv::MakeRef<kyv::TDirectionBlurFilter>(Screen.Get());
  }
};

// Fills width x height pixels of the surface with opaque pseudo-random pixels from seed; pixels
// outside keep (when given) are transparent black instead, the sequence going on through them.
inline void FillNoise(kyv::T3DSurface* surface, int width, int height, std::uint32_t seed,
                      const kyv::TRect* keep = nullptr) {
  auto bmp = surface->LockRect({0, 0, width, height}, 0);
  for (int row = 0; row < height; ++row) {
    auto* p =
        reinterpret_cast<std::uint32_t*>(static_cast<kyv::TSysBitmap*>(bmp.Get())->ScanLines[row]);
    for (int col = 0; col < width; ++col) {
      seed = seed * 1664525u + 1013904223u;
      const bool inside = !keep || (col >= keep->left && col < keep->right && row >= keep->top &&
                                    row < keep->bottom);
      p[col] = inside ? (seed | 0xFF000000u) : 0;
    }
  }
  surface->UnlockRect(bmp);
}

// One frame on the screen in a pixel view of width x height: draw(view) between the scene's
// begin and end, finished on the device.
template <class Draw>
void ScreenFrame(kyv::T3DScreen* screen, int width, int height, Draw&& draw) {
  screen->BeginScene();
  kyv::T3DViewParams view;
  view.Viewport = {0, 0, width, height};
  view.VisibleArea = {0, 0, float(width), float(height)};
  view.Scale = {float(width), float(height)};
  screen->SetView(view);
  draw(view);
  screen->EndScene(false);
  win::D3D11Finish();
}

// The directional blur's cases (kind, amount) the filter benchmarks run: 0 motion (100: the long
// run), 3 hexagon of 15 taps, 4 hexagon of 5 x 5 taps, 1 and 2 bokeh (2 at 100: iterated).
inline void DirectionBlurCases(benchmark::internal::Benchmark* b) {
  for (const auto& c :
       {std::vector<std::int64_t>{0, 40}, {0, 100}, {3, 40}, {4, 40}, {1, 100}, {2, 100}})
    b->Args(c);
}

}  // namespace kyvbench
