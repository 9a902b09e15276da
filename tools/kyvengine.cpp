// kyvengine: a show played through the playback engine, its frames at given times drawn
// off-screen into PNG files.
//
//   kyvengine SHOW OUTDIR [--time MS]... [--width W] [--height H]
//       SHOW is a folder holding Project.kyv, the project file itself or a show package. The
//       engine opens it paused at the first time on an off-screen screen of W x H pixels
//       (default 960 x 540) laid out as the viewer lays out its window. For each time (default:
//       the start; past the end only for a repeating show) the engine is moved there, the slide
//       loader is waited for until the slides around that time are delivered and prepared, and one
//       pass is drawn: the slides, the overlay (logo, navigation bar when the show asks for one)
//       and the hider colour around the show area, read back as OUTDIR/frame_<MS>.png. Any failure
//       exits with status 1.
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "core/documents/qxIni.h"
#include "player/StartUp.h"
#include "player/engine/qxKyvEngine2.h"
#include "player/overlay/KyvThirdSlide3.h"
#include "show/pipeline/KyvVideoExtractor.h"
#include "show/pipeline/qxKyvEngineUtils2.h"
#include "show/pipeline/qxKyvSlideLoader2.h"
#include "show/pipeline/qxKyvSlideUtils3.h"
#include "show/source/qxKyvSource2.h"
#include "tools/SlideRender.h"
#include "tools/ToolArgs.h"
#include "ui/app/winApplication.h"

namespace {

using namespace kyv;
namespace fs = std::filesystem;

constexpr const char* Tool = "kyvengine";
// How long the loader may take to deliver the slides of one time (a large show under the
// sanitizers on the software renderer is slow, but a loader that never delivers must not hang).
constexpr auto SlideWait = std::chrono::seconds(60);

// A failure once the engine runs: thrown, so that the engine, its threads and the application
// are let go before the tool ends.
[[noreturn]] void Fail(const std::string& message) {
  throw std::runtime_error(message);
}

[[noreturn]] void Usage() {
  kyvtools::ToolFail(Tool, "usage: kyvengine SHOW OUTDIR [--time MS]... [--width W] [--height H]");
}

struct TOptions {
  fs::path Show, OutDir;
  std::vector<std::int32_t> Times;
  std::int32_t Width = 960, Height = 540;
};

TOptions ParseOptions(int argc, char** argv) {
  if (argc < 3) Usage();
  TOptions options;
  options.Show = argv[1];
  options.OutDir = argv[2];
  for (int i = 3; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (i + 1 >= argc) Usage();
    if (arg == "--time")
      options.Times.push_back(kyvtools::CountArg(Tool, argv[++i], "--time", 0, 2147483647.0));
    else if (arg == "--width")
      options.Width = kyvtools::CountArg(Tool, argv[++i], "--width", 1, 8192);
    else if (arg == "--height")
      options.Height = kyvtools::CountArg(Tool, argv[++i], "--height", 1, 8192);
    else
      Usage();
  }
  if (options.Times.empty()) options.Times.push_back(0);
  return options;
}

// The engine's window holds the slides of time t, each with everything it draws at t ready.
bool SlidesPreparedAt(TKyvEngine* engine, double t) {
  TSlidesCache* slides = engine->Slides();
  T3DDrawer* drawer = engine->DrawController()->Drawer.Get();
  if (!drawer || !slides->CoversTime(t)) return false;
  for (std::int32_t i = 0; i < slides->Count(); ++i) {
    TDrawContainer* entry = slides->GetItem(i);
    if (entry->Slide &&
        entry->Slide->GetReadyState(drawer, t - entry->TimingRecord.Start) != ReadyAll)
      return false;
  }
  return true;
}

// Moves the paused engine to t and runs passes, the GUI queue pumped between them (the loader
// posts its snapshots there), until the slides of t are in; then one pass draws the frame.
void DrawAt(TKyvEngine* engine, std::int32_t t) {
  engine->SetPosition(t);
  const auto deadline = std::chrono::steady_clock::now() + SlideWait;
  for (;;) {
    WinApp->ProcessMessages();
    engine->Paint(false);
    if (SlidesPreparedAt(engine, t)) break;
    if (std::chrono::steady_clock::now() > deadline)
      Fail("the slides of " + std::to_string(t) + " ms were not ready within " +
           std::to_string(SlideWait.count()) + " s");
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  engine->Paint(true);
  WinApp->ProcessMessages();
}

void Run(const TOptions& options) {
  kyvtools::TOpenedShow show =
      kyvtools::OpenShowForDrawing(options.Show, options.Width, options.Height);
  if (!show.Locator) Fail(show.Error);
  std::error_code ec;
  fs::create_directories(options.OutDir, ec);
  if (!fs::is_directory(options.OutDir, ec)) Fail("cannot make " + options.OutDir.string());

  kyvtools::TOffscreenScreen screen(options.Width, options.Height);
  if (!screen.Screen->IsDeviceReady()) Fail("no 3D device");
  // A frame written holds each clip's frame of its time: a clip is waited for as long as the
  // slides are, not only as long as a player's drawing and its slides wait for a decoder.
  const auto clipWait = static_cast<std::uint32_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(SlideWait).count());
  TKyvVideoExtractor::WaitBoundMs = clipWait;
  TKyvVideoExtractor::ReadyBoundMs = clipWait;
  auto engine = MakeRef<TKyvEngine>(WinApp, screen.Screen.Get(), true, 0);
  engine->DrawController()->SetViewRect({0, 0, options.Width, options.Height});
  // The locator keeps the accessor and the project for the engine's whole life.
  if (!engine->OpenShow(show.Locator->Accessor, show.Project(), false, false,
                        options.Times.front()))
    Fail("the engine cannot open the show");
  TKyvSource* source = engine->Source();
  if (source->SlideCount <= 0 || !(source->ShowLength > 0)) Fail("the show has no slides");
  // A show that does not repeat has no slides to wait for past its end.
  for (const std::int32_t t : options.Times)
    if (source->RepeatMode != RepeatModeRepeat && t > source->ShowLength)
      Fail(std::to_string(t) + " ms is past the end of the show (" +
           std::to_string(static_cast<std::int64_t>(source->ShowLength)) + " ms)");
  // As the viewer does once its window has its size: the overlay was laid out for the screen
  // the show asks for.
  const bool fullScreen =
      TIniItem::ReadInteger(TIniList::FindItem(source->Main, u"opt_scr_full"), 1) == 1;
  engine->Overlay()->Relayout({options.Width, options.Height}, false, fullScreen);
  // Frames are read back, not presented: a presented back buffer is undefined.
  engine->DrawController()->Drawer->NoPresent = true;

  for (const std::int32_t t : options.Times) {
    DrawAt(engine.Get(), t);
    TRef<TSysBitmap> shot = screen.Read();
    if (!shot) Fail("the screen could not be read back");
    const fs::path out = options.OutDir / ("frame_" + std::to_string(t) + ".png");
    if (!kyvtools::WriteScreenPng(shot.Get(), out)) Fail("cannot write " + out.string());
    std::printf("%s: %dx%d\n", out.c_str(), options.Width, options.Height);
  }
  engine.Reset();  // its loaders and music players are freed through its kill thread
}

}  // namespace

int main(int argc, char** argv) {
  const TOptions options = ParseOptions(argc, argv);
  // Off-screen only: no window, display or sound device is wanted.
  setenv("KYV_HEADLESS", "1", 0);
  StartPlayerUnits();
  CreateApplicationHook();
  if (!WinApp) kyvtools::ToolFail(Tool, "no application object");
  int status = 0;
  try {
    Run(options);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s: %s\n", Tool, e.what());
    status = 1;
  }
  if (!WinApp->Finalized()) WinApp->Finalize();
  WinApp->Free();
  return kyvtools::ToolEnd(status);
}
