#include "player/viewer/qxKyvShowViewer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "controls/StartUp.h"
#include "controls/services/qxDrawFormServices.h"
#include "core/base/TickTimer.h"
#include "core/logs/kvLog.h"
#include "core/logs/qxLog.h"
#include "device3d/StartUp.h"
#include "image/bitmaps/qxBitmap.h"
#include "image/store/qxImage.h"
#include "platform/window/WinUser.h"
#include "player/StartUp.h"
#include "player/viewer/qxFrame3DPanel.h"
#include "show/pipeline/qxKyvEngineUtils2.h"
#include "show/pipeline/qxKyvSlideLoader2.h"
#include "show/resources/qxKyvFileAccessor2.h"
#include "tests/show/IniText.h"
#include "tests/support/ShowBuilder.h"
#include "tests/ui/AppFixture.h"
#include "ui/app/qxApplication.h"
#include "ui/events/qxTimer2.h"
#include "ui/postman/qxAppPostman.h"

namespace kyv {
namespace {

using namespace std::chrono_literals;

TEST(PlayAnimatorInterval, FollowsTheDisplaysRefreshRate) {
  struct Case {
    std::int32_t Rate, Interval;
  } cases[] = {{144, 5}, {60, 15}, {0, 15}, {1, 15}, {61, 15}, {120, 7}, {1000, 1}, {5000, 1}};
  for (const Case& c : cases)
    EXPECT_EQ(TPlayAnimator::FrameIntervalFor(c.Rate), c.Interval) << c.Rate;
}

// The main form of an earlier test ended that test's application; its quit message would end
// the next test's frame loop at once.
void DropQuitMessages() {
  win::MSG msg;
  while (win::PeekMessageW(&msg, nullptr, win::WM_QUIT, win::WM_QUIT, win::PM_REMOVE)) {
  }
}

// ---- the frame loop on a clock the test drives

class AnimatorTest : public kyvtest::AppFixture {
 protected:
  static double ReadNow(void* data) { return *static_cast<double*>(data); }

  void SetUp() override {
    DropQuitMessages();
    AppFixture::SetUp();
    Animator = MakeRef<TPlayAnimator>(nullptr, TPlayAnimator::TClock{&ReadNow, &Now});
    Animator->FrameInterval = 15;
    Animator->OnFrame = TPlayAnimator::TFrameEvent::Bind<&AnimatorTest::Frame>(this);
  }
  void BeforeFinalize() override {
    Animator->SetPaused(true);
    App->ProcessMessages();
    Animator.Reset();
  }
  // Each frame takes its listed time on the clock; the last one pauses.
  void Frame(double time, bool) {
    Times.push_back(time);
    const std::size_t i = Times.size() - 1;
    if (OnFrame) OnFrame(i);
    Now += i < Costs.size() ? Costs[i] : 16;
    if (Times.size() >= Costs.size()) Animator->SetPaused(true);
  }
  void Run() {
    Animator->SetPaused(false);
    ASSERT_TRUE(Animator->Scheduled);
    App->ProcessMessages();  // the start event runs the loop until the last frame pauses
    EXPECT_FALSE(Animator->Scheduled);
  }

  double Now = 1000;
  TRef<TPlayAnimator> Animator;
  std::vector<double> Costs;
  std::vector<double> Times;
  std::function<void(std::size_t)> OnFrame;
};

TEST_F(AnimatorTest, AStallIsNotPlayedAndTheNextStartContinuesFromTheStoredTime) {
  Costs = {16, 200, 16, 16, 16};
  Run();
  // By hand: the first step re-bases at 0; the 200 ms frame makes the next step re-base.
  EXPECT_EQ(Times, (std::vector<double>{0, 16, 16, 32, 48}));
  Now += 5000;  // time passes while paused
  Times.clear();
  Costs = {16, 16};
  Run();
  EXPECT_EQ(Times, (std::vector<double>{48, 64}));
}

TEST_F(AnimatorTest, MessagesDuringAFramesWaitAreHandledWithoutBringingTheNextFrameEarlier) {
  // Frames take no time on the real clock while another thread posts a message about every
  // millisecond: each message is taken at once, yet the frames keep to the frame interval.
  auto realMs = [](void*) {
    return std::chrono::duration<double, std::milli>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
  };
  Animator->Clock = {+realMs, nullptr};
  Costs.assign(100000, 0);
  std::atomic<bool> posted{false};
  OnFrame = [&](std::size_t) {
    if (posted) Animator->SetPaused(true);
  };
  const win::DWORD gui = win::GetCurrentThreadId();
  std::thread poster([&] {
    for (int i = 0; i < 150; ++i) {
      win::PostThreadMessageW(gui, win::WM_APP + 7, 0, 0);
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    posted = true;
  });
  const auto start = std::chrono::steady_clock::now();
  Run();
  const double ms =
      std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
  poster.join();
  EXPECT_LE(static_cast<double>(Times.size()), ms / Animator->FrameInterval + 3) << ms << " ms";
  win::MSG msg;
  EXPECT_FALSE(win::PeekMessageW(&msg, nullptr, win::WM_APP + 7, win::WM_APP + 7, win::PM_REMOVE));
}

TEST_F(AnimatorTest, ExceptionsInAFrameAreSwallowedAndLoggedOncePerClass) {
  Costs = {16, 16, 16, 16, 16};
  OnFrame = [](std::size_t i) {
    if (i == 1 || i == 2) throw std::runtime_error("frame broke");
    if (i == 3) throw std::logic_error("frame broke");
  };
  std::vector<std::u16string> lines;
  auto* log = new TLog;
  log->OutputMethod = [&](const std::u16string& line) { lines.push_back(line); };
  SetLog(log);
  Run();
  ResetLog();
  EXPECT_EQ(Times.size(), 5u);  // the loop went on
  EXPECT_EQ(Animator->Swallowed, 3);
  std::int32_t logged = 0;
  for (const auto& line : lines) logged += line.find(u"TPlayAnimator frame") != line.npos;
  EXPECT_EQ(logged, 2);
}

// ---- window placement

TEST(ShowWindowPlacement, ScalesAWindowThatDoesNotFitWithItsBorderAndCentresIt) {
  struct Case {
    TRect Area;
    std::int32_t W, H, Mode;
    TSize Frame;
    TRect Want;
  } cases[] = {
      // 1024 x 768 + (16, 39) on 1280 x 720: scale min(1264 / 1024, 681 / 768) = 681 / 768;
      // 1024 * 681 / 768 = 908, so 924 x 720 centred at (178, 0).
      {{0, 0, 1280, 720}, 1024, 768, 1, {16, 39}, {178, 0, 1102, 720}},
      // It fits: only centred.
      {{0, 0, 1920, 1080}, 640, 480, 2, {0, 0}, {640, 300, 1280, 780}},
      // Full screen takes the display, wherever it lies.
      {{1920, 0, 3200, 1024}, 640, 480, 0, {0, 0}, {1920, 0, 3200, 1024}},
      // Too wide: 2000 x 500 on 1000 x 1000 halves.
      {{0, 0, 1000, 1000}, 2000, 500, 2, {0, 0}, {0, 375, 1000, 625}},
      // Sizes a show can write: the largest fits the area (a 961 x 961 client, the taller
      // limit, with its border: 977 x 1000), none is below a pixel.
      {{0, 0, 1000, 1000}, 2147483647, 2147483647, 1, {16, 39}, {11, 0, 988, 1000}},
      {{0, 0, 1000, 1000}, 2147483647, 1, 2, {0, 0}, {0, 499, 1000, 500}},
      {{0, 0, 1000, 1000}, 0, -20, 2, {0, 0}, {499, 499, 500, 500}},
  };
  for (const Case& c : cases) {
    const TRect r = PlaceShowWindow(c.Area, c.W, c.H, c.Mode, c.Frame);
    EXPECT_EQ(r.left, c.Want.left) << c.W << "x" << c.H;
    EXPECT_EQ(r.top, c.Want.top) << c.W << "x" << c.H;
    EXPECT_EQ(r.right, c.Want.right) << c.W << "x" << c.H;
    EXPECT_EQ(r.bottom, c.Want.bottom) << c.W << "x" << c.H;
  }
}

// ---- the viewer on a drawn form

// Three slides ending at 5000, 8000 and 12000 ms; main: further lines of the Main section.
std::string ThreeSlides(const std::string& main = "") {
  return "[Main]\n" + main +
         "opt_scr_full=0\nopt_scr_width=320\nopt_scr_height=180\n"
         "[Times]\nopt_slidescount=3\nopt_synchpos1=5000\nopt_synchpos2=8000\n"
         "opt_synchpos3=12000\n[Slide1]\n[Slide2]\n[Slide3]\n";
}

struct TReceiver {
  std::vector<std::int32_t> Mouse;  // kinds
  std::vector<std::int32_t> Wheel;  // steps
  TSize Image{-1, -1};
  std::int32_t Images = 0;
  void OnMouse(TRefObject*, std::uint8_t, std::int32_t, std::int32_t, std::int32_t,
               std::uint8_t kind) {
    Mouse.push_back(kind);
  }
  void OnWheel(TRefObject*, std::uint8_t, std::int32_t, std::int32_t, std::int32_t steps) {
    Wheel.push_back(steps);
  }
  void OnKey(TRefObject*, std::uint8_t, std::uint16_t& key, std::uint8_t) {
    if (key == 'P') key = 0;
  }
  void OnImage(TRefObject*, TImage* image) {
    ++Images;
    TBitmap* bitmap = image ? image->GetBitmap() : nullptr;
    if (bitmap) Image = {bitmap->Width, bitmap->Height};
  }
};

class ShowViewerTest : public kyvtest::AppFixture {
 protected:
  void SetUp() override {
    DropQuitMessages();
    AppFixture::SetUp();
    StartControlsUnits();
    StartDevice3DUnits();
    StartPlayerUnits();
    qxAppPostmanFinalization();
    qxAppPostmanInitialization();
    SavedKind = DrawFormKind;
    DrawFormKind = 1;
    TRef<TFormServices> s = CreateFrameForm(0, false);
    Services = TRef<TDrawFormServices>(dynamic_cast<TDrawFormServices*>(s.Get()));
    ASSERT_TRUE(Services);
    Viewer = TKyvShowViewer::Create(Services->Root);
    ASSERT_TRUE(Viewer);
    Viewer->SetBarriersEnabled(true);
    Viewer->OnMouse = TKyvShowViewer::TMouseEvent::Bind<&TReceiver::OnMouse>(&Got);
    Viewer->OnWheel = TKyvShowViewer::TWheelEvent::Bind<&TReceiver::OnWheel>(&Got);
    Viewer->OnKey = TKyvShowViewer::TKeyEvent::Bind<&TReceiver::OnKey>(&Got);
    Viewer->OnImage = TKyvShowViewer::TImageEvent::Bind<&TReceiver::OnImage>(&Got);
  }
  void BeforeFinalize() override {
    if (Viewer && Viewer->Engine) Viewer->SetPause(true);
    App->ProcessMessages();
    Services.Reset();  // frees the form and the viewer with it
    DrawFormKind = SavedKind;
    FreeMultiTimer();
    qxAppPostmanFinalization();
  }

  bool Open(const std::string& main = "") {
    auto project = kyv::ParseIniText(ThreeSlides(main));
    auto accessor = MakeRef<TFileAccessor>(MakeRef<TRealFileSource>().Get());
    return Viewer->OpenShow(accessor.Get(), project.Get(), 0);
  }
  // Engine passes (pumping the GUI queue between them) until the condition holds; real time
  // bounds the wait for the loader's worker.
  bool PassUntil(const std::function<bool()>& done) {
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    while (std::chrono::steady_clock::now() < deadline) {
      App->ProcessMessages();
      Viewer->Engine->Paint(false);
      if (done()) return true;
      std::this_thread::sleep_for(1ms);
    }
    return false;
  }

  std::uint8_t SavedKind = 1;
  TRef<TDrawFormServices> Services;
  TKyvShowViewer* Viewer = nullptr;  // the root control's child array holds it
  TReceiver Got;
};

TEST_F(ShowViewerTest, TheFirstOpenMakesTheEngineOnTheFormsScreenAndSizesTheWindow) {
  EXPECT_TRUE(Viewer->Paused);
  EXPECT_FALSE(Viewer->Engine);
  ASSERT_NE(Viewer->GetFormScreen(), nullptr);
  ASSERT_TRUE(Open());
  ASSERT_TRUE(Viewer->Engine);
  EXPECT_TRUE(Viewer->Engine->BarriersEnabled);
  EXPECT_FALSE(Viewer->AdjustPending);
  // 320 x 180 without a border, centred on the display.
  TRect window{};
  Services->GetWindowRect(window);
  EXPECT_EQ(window.right - window.left, 320);
  EXPECT_EQ(window.bottom - window.top, 180);
  EXPECT_EQ(Viewer->Width, 320);
  const TRect view = Viewer->Engine->DrawController()->GetViewRect();
  EXPECT_EQ(view.right - view.left, 320);
  EXPECT_EQ(view.bottom - view.top, 180);
}

// The engine draws into the window's own buffer: its rectangle is the client area in form
// pixels, wherever the window stands and after it moves or takes another size.
TEST_F(ShowViewerTest, TheDrawRectangleIsTheClientAreaWhereverTheWindowStands) {
  Services->Show();
  ASSERT_TRUE(Open());
  const TRect places[] = {
      {320, 180, 640, 360}, {0, 0, 320, 180}, {1000, 500, 1640, 980}, {-100, 40, 300, 340}};
  for (const TRect& place : places) {
    Services->SetWindowRect(place);
    App->ProcessMessages();
    const TSize client = Services->Form->GetClientSize();
    EXPECT_EQ(client, (TSize{place.right - place.left, place.bottom - place.top}));
    EXPECT_EQ(Viewer->Engine->DrawController()->GetViewRect(), (TRect{0, 0, client.cx, client.cy}))
        << place.left << "," << place.top;
  }
}

// Writes every fill with its colour.
class TFillSurface : public TDrawSurfaceEx {
 public:
  std::vector<std::pair<TRect, TFColorA>> Fills;
  void FillRect(const TRect& rect, TFColorA color) override { Fills.push_back({rect, color}); }
  void DrawTextElement(TTextElement*, const TPoint&, const TRect&) override {}
  void DrawImage(TImage*, const TRect&, std::int32_t, std::int32_t) override {}
  void DrawImageParams(TImage*, const TRect&, TImageDrawParams&) override {}
};

// The window is shown when the show opens, before its slides are loaded: until the first frame
// the viewer shows the show's background (its hider colour), not the form's grey.
TEST_F(ShowViewerTest, BeforeTheFirstFrameTheViewerShowsTheShowsBackground) {
  Services->Show();
  ASSERT_TRUE(Open("opt_scr_hidercolor=8405024\n"));  // 0x804020: red 0x20, blue 0x80
  TFillSurface before;
  Viewer->Paint(&before);
  ASSERT_EQ(before.Fills.size(), 1u);
  EXPECT_EQ(before.Fills[0].first, (TRect{0, 0, 320, 180}));
  EXPECT_EQ(before.Fills[0].second, (TFColorA{0x80, 0x40, 0x20, 255}));
  ASSERT_TRUE(PassUntil([&] { return Viewer->FirstFrameShown; }));
  TFillSurface after;
  Viewer->Paint(&after);
  EXPECT_TRUE(after.Fills.empty());
}

// A modal form over the player when the loop should start pauses the show through the viewer,
// so that un-pausing afterwards starts the loop again.
TEST_F(ShowViewerTest, PausingAtAModalFormGoesThroughTheViewer) {
  ASSERT_TRUE(Open());
  Viewer->SetPause(false);
  ASSERT_TRUE(Viewer->Animator->Scheduled);
  Services->ModalCount = 1;
  App->ProcessMessages();  // the start event finds the modal form
  Services->ModalCount = 0;
  EXPECT_TRUE(Viewer->Paused);
  EXPECT_TRUE(Viewer->Engine->Paused());
  EXPECT_FALSE(Viewer->Animator->Scheduled);
  Viewer->SetPause(false);
  EXPECT_FALSE(Viewer->Paused);
  EXPECT_TRUE(Viewer->Animator->Scheduled);  // a new start is on its way
  Viewer->SetPause(true);
  App->ProcessMessages();
  EXPECT_FALSE(Viewer->Animator->Scheduled);
}

// The print action's picture: the engine draws the frame on the window's own device and hands
// it to the viewer's receiver.
TEST_F(ShowViewerTest, AGrabbedPictureReachesTheImageReceiver) {
  Services->Show();  // the window's device comes with the window
  ASSERT_TRUE(Open());
  ASSERT_TRUE(PassUntil([&] { return Viewer->Engine->Slides()->Count() == 3; }));
  Viewer->GrabPicture();
  ASSERT_TRUE(PassUntil([&] { return Got.Images > 0; }));
  EXPECT_EQ(Got.Image, (TSize{320, 180}));
}

// Un-pausing starts the frame loop: every frame is an engine pass that plays the show on, and a
// frame whose picture changed paints the form, whose paint draws it. A still slide is painted
// once; a slide whose box moves all the time, every frame. The loop ends after the frame in which
// the show was paused again.
struct TBoundedClock {
  TKyvShowViewer* Viewer = nullptr;
  std::int32_t Reads = 0;
  static double Read(void* data) {
    auto* self = static_cast<TBoundedClock*>(data);
    if (++self->Reads == 200) self->Viewer->SetPause(true);
    return ReadMillisecondClock();
  }
};

TEST_F(ShowViewerTest, TheFrameLoopPaintsOnlyFramesWhosePictureChanged) {
  // Three slides of 5 s in a 320 x 180 window; in the moving show a box crosses slide 1.
  auto showText = [](bool moving) {
    kyvtest::ShowBuilder show(320, 180);
    show.Main().Set("opt_scr_full", 0);
    kyvtest::ShowBlock& first = show.AddSlide(5000);
    if (moving) {
      kyvtest::ShowBlock& box = first.Object("Mover", "Box").Set("Size", "50,50");
      box.KeyPoint(0).Position(0, 0);
      box.KeyPoint(5000).Position(300, 0);
    }
    show.AddSlide(5000);
    show.AddSlide(5000);
    return show.ProjectText();
  };
  Services->Show();
  TBoundedClock clock{Viewer};
  for (bool moving : {false, true}) {
    SCOPED_TRACE(moving ? "moving" : "still");
    auto project = kyv::ParseIniText(showText(moving));
    auto accessor = MakeRef<TFileAccessor>(MakeRef<TRealFileSource>().Get());
    ASSERT_TRUE(Viewer->OpenShow(accessor.Get(), project.Get(), 0));
    ASSERT_TRUE(PassUntil([&] { return Viewer->Engine->Slides()->Count() == 3; }));
    clock.Reads = 0;
    Viewer->Animator->Clock = {&TBoundedClock::Read, &clock};
    const std::int32_t paintsBefore = Viewer->PaintCount;
    const std::int64_t framesBefore = Viewer->Animator->Frames;
    Viewer->SetPause(false);
    App->ProcessMessages();  // runs the loop inside the start event
    EXPECT_TRUE(Viewer->Paused);
    EXPECT_FALSE(Viewer->Animator->Scheduled);
    EXPECT_GE(clock.Reads, 200);
    EXPECT_GT(Viewer->Engine->GetTime(), 0.0);  // the show played on
    const std::int64_t frames = Viewer->Animator->Frames - framesBefore;
    const std::int32_t paints = Viewer->PaintCount - paintsBefore;
    EXPECT_GT(frames, 25);
    // A frame or two may come before the slides play.
    if (moving)
      EXPECT_GE(paints, frames - 3);
    else
      EXPECT_LE(paints, 2);
    EXPECT_TRUE(Services->IsVisible());
  }
}

TEST_F(ShowViewerTest, InputGoesToTheFormsHandlersAndTheEventTakesTheViewersCursor) {
  qxDrawFrameUtils::TMouseData mouse;
  Viewer->Cursor = -1;
  mouse.Kind = mkWheel;
  mouse.Wheel.VerticalSteps = -2;
  Viewer->MouseEvent(&mouse);
  EXPECT_EQ(mouse.Result, -1);
  mouse.Wheel.VerticalSteps = 0;  // a wheel event without steps is a plain mouse event
  Viewer->MouseEvent(&mouse);
  mouse.Kind = mkDown;
  mouse.Button = mbLeft;
  Viewer->MouseEvent(&mouse);
  EXPECT_EQ(Got.Wheel, (std::vector<std::int32_t>{-2}));
  EXPECT_EQ(Got.Mouse, (std::vector<std::int32_t>{mkWheel, mkDown}));

  TKeyboardData key;
  key.Key = 'P';
  key.State = ksDown;
  Viewer->KeyDown(&key);
  EXPECT_EQ(key.Key, 0);
  EXPECT_EQ(key.Handled, 1);
  key.Key = 'Q';
  key.Handled = 0;
  Viewer->KeyDown(&key);
  EXPECT_EQ(key.Key, 'Q');
}

}  // namespace
}  // namespace kyv
