#include "player/engine/qxKyvEngine2.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "compositor/draw/DrawManager3D3.h"
#include "compositor/gpu/Dev3DEffects2.h"
#include "compositor/gpu/Dev3DRTPool.h"
#include "core/base/TickTimer.h"
#include "core/documents/qxIni.h"
#include "core/logs/kvLog.h"
#include "core/logs/qxLog.h"
#include "core/os/kvScreen.h"
#include "device3d/DX11Wrapper.h"
#include "device3d/Dev3DApp2.h"
#include "device3d/StartUp.h"
#include "image/bitmaps/qxBitmap.h"
#include "image/store/qxImage.h"
#include "platform/os/WinTime.h"
#include "player/base/qxKyvActionCodes.h"
#include "player/music/qxClockMusicPlayer.h"
#include "player/overlay/KyvThirdSlide3.h"
#include "player/threads/qxKyvThreads.h"
#include "show/objects/qxKyvObjects4.h"
#include "show/pipeline/KyvRootItem.h"
#include "show/pipeline/qxKyvEngineUtils2.h"
#include "show/pipeline/qxKyvSlideLoader2.h"
#include "show/pipeline/qxKyvSlideUtils3.h"
#include "show/resources/qxKyvFileAccessor2.h"
#include "show/source/qxKyvSource2.h"
#include "show/visuals/KyvSlide.h"
#include "tests/device3d/DeviceFixture.h"
#include "tests/show/IniText.h"
#include "tests/support/ShowBuilder.h"
#include "tests/support/TestSupport.h"
#include "tests/ui/AppFixture.h"
#include "ui/postman/qxAppPostman.h"

namespace kyv {
namespace {

using namespace std::chrono_literals;

// Three slides ending at 5000, 8000 and 12000 ms; 1000 ms dissolves into the second and third;
// the second pauses at its end. Slide2's end action and effect are replaced per test.
std::string ThreeSlides(const std::string& endAction = "pause", bool effectIntoSecond = true) {
  std::string text =
      "[Main]\nobject TheEffect:AnEffect\ntime=0\nobject dissolve:dissolve\nstdidx=2\nend\nend\n"
      "[Times]\nopt_slidescount=3\nopt_synchpos1=5000\nopt_synchpos2=8000\n"
      "opt_synchpos3=12000\n[Slide1]\n[Slide2]\n";
  if (!endAction.empty()) text += "Pers_EndAction=" + endAction + "\n";
  if (effectIntoSecond) text += "object TheEffect:AnEffect\nref=dissolve\ntime=1000\nend\n";
  text += "[Slide3]\nobject TheEffect:AnEffect\nref=dissolve\ntime=1000\nend\n";
  return text;
}

std::atomic<win::DWORD> Now{100000};
win::DWORD StepClock() {
  return Now.load();
}

// The viewer's side of the reports.
struct TViewer {
  std::vector<std::int32_t> Positions;
  std::int32_t FirstFrames = 0;
  std::vector<std::int32_t> Actions;
  TSize Grabbed{-1, -1};
  std::vector<std::int32_t> Opened;  // width, height, window mode
  void FirstFrame(TRefObject*) { ++FirstFrames; }
  void Position(TRefObject*, std::int32_t pos, std::int32_t, bool) { Positions.push_back(pos); }
  void Event(TRefObject*, TKyvEventData* data) {
    if (data->Kind == KyvEventAction) Actions.push_back(data->Values.at(0));
    if (data->Kind == KyvEventShowOpened) Opened = data->Values;
    if (data->Kind == KyvEventImageGrabbed) {
      auto* image = dynamic_cast<TImage*>(data->Obj);
      TBitmap* bitmap = image ? image->GetBitmap() : nullptr;
      if (bitmap) Grabbed = {bitmap->Width, bitmap->Height};
    }
  }
};

class EngineTest : public kyvtest::AppFixture {
 protected:
  std::int32_t W = 320, H = 180;

  void SetUp() override {
    AppFixture::SetUp();
    qxAppPostmanFinalization();
    qxAppPostmanInitialization();
    // The stepped clock drives the music through the clock stand-in, whatever player the
    // start-up installed.
    FFactoryBefore = GetMusicPlayerFactory();
    SetMusicPlayerFactory(&CreateClockMusicPlayer);
    FClockBefore = win::SetMillisecondSource(StepClock);
    ResetMillisecondClock();
    StartDevice3DUnits();
    Device = Get3DEngine()->CreateOffscreenDevice(W, H);
    Screen = MakeRef<T3DScreen>();
    Screen->SetDrawDevice(Device.Get());
    ASSERT_TRUE(Screen->IsDeviceReady());
    Engine = MakeRef<TKyvEngine>(App, Screen.Get(), true, 0);
    Engine->DrawController()->SetViewRect({0, 0, W, H});
    Engine->OnFirstFrame = TCustomKyvEngine::TFirstFrameEvent::Bind<&TViewer::FirstFrame>(&View);
    Engine->OnPosition = TCustomKyvEngine::TPositionEvent::Bind<&TViewer::Position>(&View);
    Engine->OnEngineEvent = TCustomKyvEngine::TEngineEvent::Bind<&TViewer::Event>(&View);
  }
  void BeforeFinalize() override {
    Engine.Reset();  // joins the loaders through the kill thread
    Screen.Reset();
    Device.Reset();
    SetMusicPlayerFactory(FFactoryBefore);
    qxAppPostmanFinalization();
    win::SetMillisecondSource(FClockBefore);
    ResetMillisecondClock();
  }

  bool Open(const std::string& text, double start = 0) {
    auto project = ParseIniText(text);
    auto accessor = MakeRef<TFileAccessor>(MakeRef<TRealFileSource>().Get());
    return Engine->OpenShow(accessor.Get(), project.Get(), false, false, start);
  }
  void Pump() { App->ProcessMessages(); }
  // Paints (pumping the GUI queue between passes) until the condition holds; real time bounds
  // the wait for the loader's worker.
  bool PassUntil(const std::function<bool()>& done) {
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    while (std::chrono::steady_clock::now() < deadline) {
      Pump();
      Engine->Paint(false);
      if (done()) return true;
      std::this_thread::sleep_for(1ms);
    }
    return false;
  }
  // Opened paused at the start; the slide window delivered and playing.
  void StartPlaying() {
    ASSERT_TRUE(PassUntil([&] { return Engine->Slides()->Count() == 3; }));
    Engine->SetPause(false);
    ASSERT_TRUE(PassUntil([&] { return Engine->Active(); }));
    ASSERT_EQ(Engine->Loader()->GetTime(), 0.0);
  }
  // Even steps, one pass each, until the play time reaches the target: the frame smoothing
  // then passes the clock through unchanged. The play time is read from the loader: the
  // engine's own reading would feed the smoothing.
  void PlayTo(double target, win::DWORD step = 100) {
    while (Engine->Loader()->GetTime() + step <= target) {
      Now += step;
      Pump();
      Engine->Paint(false);
      if (!Engine->Active()) return;
    }
  }
  // The slide index of a draw-list entry.
  std::int32_t IndexOf(TDrawItem* item) {
    for (std::int32_t i = 0; i < Engine->Slides()->Count(); ++i) {
      TDrawContainer* c = Engine->Slides()->GetItem(i);
      if (c->Slide.Get() == item) return c->SlideIndex;
    }
    return -100;
  }

  win::TMillisecondSource FClockBefore = nullptr;
  TMusicPlayerFactory FFactoryBefore = nullptr;
  TRef<TRendererDevice> Device;
  TRef<T3DScreen> Screen;
  TRef<TKyvEngine> Engine;
  TViewer View;
};

TEST_F(EngineTest, DrawListsFollowThePlayTimeAndAPauseBarrierHoldsUntilASeek) {
  ASSERT_TRUE(Open(ThreeSlides()));
  StartPlaying();
  TRootItem* root = Engine->Root();
  TDrawItem* overlay = Engine->Overlay();

  PlayTo(3000);
  ASSERT_EQ(Engine->Loader()->GetTime(), 3000.0);
  ASSERT_EQ(root->Items.size(), 2u);
  EXPECT_EQ(IndexOf(root->Items[0]), 0);
  EXPECT_EQ(root->Items[1], overlay);
  EXPECT_FALSE(root->HasTransition);

  PlayTo(5500);
  ASSERT_EQ(root->Items.size(), 3u);
  EXPECT_EQ(IndexOf(root->Items[0]), 0);
  EXPECT_EQ(IndexOf(root->Items[1]), 1);
  EXPECT_EQ(root->Items[2], overlay);
  EXPECT_TRUE(root->HasTransition);
  EXPECT_EQ(root->TransitionTime, 500.0);

  PlayTo(7000);
  ASSERT_EQ(root->Items.size(), 2u);
  EXPECT_EQ(IndexOf(root->Items[0]), 1);
  EXPECT_EQ(root->Items[1], overlay);

  // Through the slide's end: the engine stops exactly there.
  PlayTo(8200);
  EXPECT_FALSE(Engine->Active());
  EXPECT_TRUE(Engine->StoppedAtBarrier());
  EXPECT_EQ(Engine->Loader()->GetTime(), 8000.0);
  EXPECT_EQ(Engine->GetTime(), 8000.0);  // stopped: the time no longer comes from the clock

  // Play again: still stopped, however long.
  Engine->SetPause(false);
  for (int i = 0; i < 20; ++i) {
    Now += 100;
    Pump();
    Engine->Paint(false);
  }
  EXPECT_FALSE(Engine->Active());
  EXPECT_EQ(Engine->Loader()->GetTime(), 8000.0);

  // A seek clears the stop; the next barrier is the same slide in the next pass of the show.
  Engine->SetPosition(8000);
  EXPECT_FALSE(Engine->StoppedAtBarrier());
  EXPECT_EQ(Engine->StopBarrier().SlideIndex, 4);
  EXPECT_EQ(Engine->StopBarrier().Time, 20000.0);
  ASSERT_TRUE(PassUntil([&] { return Engine->Active(); }));
  Now += 100;
  Engine->Paint(false);
  EXPECT_GT(Engine->Loader()->GetTime(), 8000.0);
}

// A music clock that is not held at the end time the engine gives it, so that a pass can see
// a time past a barrier (as after a long frame).
class TUncappedMusic : public TClockMusicPlayer {
 public:
  using TClockMusicPlayer::TClockMusicPlayer;
  void SetTime(double time, double endTime) override {
    if (endTime >= 0) FSentEnd = endTime;
    TClockMusicPlayer::SetTime(time, -1);
  }
  void SetEndTime(double endTime) override { SetTime(-2147483647.0, endTime); }
  double SentEndTime() const override { return FSentEnd; }

 private:
  double FSentEnd = 0;
};

TRef<TCustomMusicPlayer> MakeUncappedMusic(TKyvSource* source, bool ownsSource) {
  return TRef<TCustomMusicPlayer>::Adopt(new TUncappedMusic(source, ownsSource));
}

TEST_F(EngineTest, ALoopBarrierJumpsBackByTheLoopAndRepositionsTheMusic) {
  struct Case {
    bool Capped;
    win::DWORD Step;  // even steps from 0; the last pass is the first at or past 8000
    double Back;      // where the loop goes on
  } cases[] = {
      {true, 850, 5000.0},   // the music clock stops at the slide's end: 8000 becomes 5000
      {false, 850, 5500.0},  // a pass that sees 8500 goes on at 5500
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Capped ? "capped" : "uncapped");
    SetMusicPlayerFactory(c.Capped ? &CreateClockMusicPlayer : &MakeUncappedMusic);
    Engine->SetPause(true);  // as the viewer does before an open
    ASSERT_TRUE(Open(ThreeSlides("loop", false)));
    EXPECT_TRUE(Engine->StopBarrier().Found);
    EXPECT_EQ(Engine->StopBarrier().Time, 8000.0);
    EXPECT_EQ(Engine->StopBarrier().StopLength, 3000.0);
    StartPlaying();
    PlayTo(8500, c.Step);
    EXPECT_FALSE(Engine->StoppedAtBarrier());
    EXPECT_EQ(Engine->Loader()->GetTime(), c.Back);
    EXPECT_EQ(Engine->Music()->GetPlayTime(), c.Back);
    // The loop lets a later pass start again from there.
    ASSERT_TRUE(PassUntil([&] { return Engine->Active(); }));
    Now += 100;
    Engine->Paint(false);
    EXPECT_GT(Engine->Loader()->GetTime(), c.Back);
  }
}

TEST_F(EngineTest, PositionReportsComeAtMostEvery20MsAndAStaleOneIsDropped) {
  ASSERT_TRUE(Open(ThreeSlides()));
  StartPlaying();
  Pump();
  View.Positions.clear();
  for (int i = 0; i < 40; ++i) {  // 200 ms in steps of 5
    Now += 5;
    Engine->Paint(false);
  }
  Pump();
  ASSERT_FALSE(View.Positions.empty());
  for (std::size_t i = 1; i < View.Positions.size(); ++i)
    EXPECT_GT(View.Positions[i] - View.Positions[i - 1], 20) << i;
  EXPECT_LE(View.Positions.size(), 200u / 20u);

  // A report posted before a seek carries the older serial.
  Now += 100;
  Engine->Paint(false);
  View.Positions.clear();
  Engine->SetPosition(3000);
  Pump();
  EXPECT_TRUE(View.Positions.empty());
  Engine->Paint(false);  // the first pass after the seek reports at once
  Pump();
  EXPECT_EQ(View.Positions, std::vector<std::int32_t>{3000});
}

// An open that finds the engine playing keeps the running music until the first pass stops
// playback; that stop gives the new show a music player of its own.
TEST_F(EngineTest, OpeningWhilePlayingKeepsTheMusicUntilTheFirstPass) {
  ASSERT_TRUE(Open(ThreeSlides()));
  StartPlaying();
  TCustomMusicPlayer* first = Engine->Music();
  ASSERT_TRUE(Open(ThreeSlides("loop")));
  EXPECT_EQ(Engine->Music(), first);
  // The new show's end action: the slide's 3000 ms less its 1000 ms dissolve.
  EXPECT_EQ(Engine->StopBarrier().StopLength, 2000.0);
  Engine->Paint(false);
  EXPECT_FALSE(Engine->Active());
  ASSERT_NE(Engine->Music(), nullptr);
  EXPECT_EQ(Engine->Music()->Source(), Engine->Source());
  EXPECT_TRUE(PassUntil([&] { return Engine->Active(); }));
}

TEST_F(EngineTest, ProjectWithoutMainFailsTheOpen) {
  EXPECT_FALSE(Open("[Times]\nopt_slidescount=1\nopt_synchpos1=5000\n[Slide1]\n"));
  EXPECT_EQ(Engine->Source(), nullptr);
  EXPECT_EQ(Engine->Loader(), nullptr);
  Engine->Paint(false);  // a pass without a show does nothing
  EXPECT_TRUE(Open(ThreeSlides()));
}

// A music player that takes a reposition over only when the test lets it: as one whose thread
// did not answer within its wait.
class TLateMusic : public TClockMusicPlayer {
 public:
  using TClockMusicPlayer::TClockMusicPlayer;
  static inline std::atomic<int> SetTimeCalls{0};
  static inline std::atomic<bool> Stuck{false};
  static inline TLateMusic* Last = nullptr;
  void SetTime(double time, double endTime) override {
    ++SetTimeCalls;
    if (Stuck && time >= 0) {
      FPendingTime = time;
      FPendingEnd = endTime;
      FHasPending = true;
      return;
    }
    TClockMusicPlayer::SetTime(time, endTime);
  }
  bool Ready() const override { return !FHasPending && TClockMusicPlayer::Ready(); }
  void Answer() {
    FHasPending = false;
    TClockMusicPlayer::SetTime(FPendingTime, FPendingEnd);
  }

 private:
  double FPendingTime = 0, FPendingEnd = 0;
  bool FHasPending = false;
};

TRef<TCustomMusicPlayer> MakeLateMusic(TKyvSource* source, bool ownsSource) {
  auto music = TRef<TLateMusic>::Adopt(new TLateMusic(source, ownsSource));
  TLateMusic::Last = music.Get();
  return music;
}

TEST_F(EngineTest, MusicThatAnswersLateIsNotReadyAndGetsNoSecondRequest) {
  SetMusicPlayerFactory(&MakeLateMusic);
  TLateMusic::Stuck = true;
  TLateMusic::SetTimeCalls = 0;
  ASSERT_TRUE(Open(ThreeSlides(), 2000));
  ASSERT_TRUE(PassUntil([&] { return Engine->Slides()->Count() == 3; }));
  Engine->SetPause(false);
  for (int i = 0; i < 30; ++i) {
    Now += 10;
    Pump();
    Engine->Paint(false);
  }
  EXPECT_FALSE(Engine->Active());
  EXPECT_EQ(TLateMusic::SetTimeCalls, 1);
  TLateMusic::Stuck = false;
  TLateMusic::Last->Answer();
  ASSERT_TRUE(PassUntil([&] { return Engine->Active(); }));
  EXPECT_EQ(Engine->GetTime(), 2000.0);
}

// A music player whose volume query fails as the test says.
class TFailingMusic : public TClockMusicPlayer {
 public:
  using TClockMusicPlayer::TClockMusicPlayer;
  static inline int Mode = 0;
  float GetMasterVolume() override {
    if (Mode == 1) throw std::runtime_error("volume");
    if (Mode == 2) throw EShowSourceError("volume");
    return TClockMusicPlayer::GetMasterVolume();
  }
};

TRef<TCustomMusicPlayer> MakeFailingMusic(TKyvSource* source, bool ownsSource) {
  return TRef<TCustomMusicPlayer>::Adopt(new TFailingMusic(source, ownsSource));
}

TEST_F(EngineTest, SwallowedExceptionsAreLoggedOncePerClass) {
  SetMusicPlayerFactory(&MakeFailingMusic);
  ASSERT_TRUE(Open(ThreeSlides()));
  // The process log is swapped only once the loader's worker has made its window and rests.
  ASSERT_TRUE(PassUntil([&] { return Engine->Slides()->Count() == 3; }));
  std::vector<std::u16string> lines;
  auto* log = new TLog;
  log->OutputMethod = [&](const std::u16string& line) { lines.push_back(line); };
  SetLog(log);
  for (int mode : {1, 1, 1, 2, 2, 1}) {
    TFailingMusic::Mode = mode;
    Engine->Paint(false);
  }
  TFailingMusic::Mode = 0;
  ResetLog();
  std::int32_t swallowed = 0;
  for (const auto& line : lines) swallowed += line.find(u"TKyvEngine.Paint") != line.npos;
  EXPECT_EQ(swallowed, 2);
}

// A box whose placement fails on every pass, as one with a mode the placement refused did.
class TUnplaceableBox : public TKyvObject {
 public:
  using TKyvObject::TKyvObject;
  void UpdateTransform(bool recursive) override {
    TKyvObject::UpdateTransform(recursive);
    throw std::runtime_error("cannot place");
  }
};

std::atomic<TKyvObjectFactory> FactoryBeforeUnplaceable{nullptr};

TRef<TKyvObject> MakeUnplaceableBoxes(TKyvObjectType type, TKyvObject* parent,
                                      TKyvObjectProps* props) {
  if (type == kot_Box) return NewKyvObject<TUnplaceableBox>(parent, props);
  return FactoryBeforeUnplaceable.load()(type, parent, props);
}

// A slide whose objects fail to place neither keeps the clock from starting (the start prepares
// every slide of the window, the second included) nor stops it when its frames fail to draw:
// the show plays through that slide and past it, its position reported all the way.
TEST_F(EngineTest, ASlideThatFailsToPlaceDoesNotStopTheClock) {
  FactoryBeforeUnplaceable = KyvObjectFactoryHook.exchange(&MakeUnplaceableBoxes);
  struct TRestore {
    ~TRestore() { KyvObjectFactoryHook.store(FactoryBeforeUnplaceable.load()); }
  } restore;
  std::string text = ThreeSlides("");
  const std::string second = "[Slide2]\n";
  text.insert(text.find(second) + second.size(),
              "object Container:Root\nobject Odd:Box\nGUID={00000000-0000-4000-8000-000000000020}"
              "\nend\nend\n");
  ASSERT_TRUE(Open(text));
  StartPlaying();
  PlayTo(9000);
  EXPECT_TRUE(Engine->Active());
  EXPECT_EQ(Engine->Loader()->GetTime(), 9000.0);
  Pump();
  const auto inSecond = std::count_if(View.Positions.begin(), View.Positions.end(),
                                      [](std::int32_t p) { return p > 5000 && p < 8000; });
  EXPECT_GT(inSecond, 20);
  ASSERT_FALSE(View.Positions.empty());
  EXPECT_EQ(View.Positions.back(), 9000);
}

TEST_F(EngineTest, RetiredLoadersAndMusicPlayersAreFreedOnTheKillThread) {
  auto first = ParseIniText(ThreeSlides());
  auto accessor = MakeRef<TFileAccessor>(MakeRef<TRealFileSource>().Get());
  ASSERT_TRUE(Engine->OpenShow(accessor.Get(), first.Get(), false, false, 0));
  ASSERT_TRUE(PassUntil([&] { return Engine->Slides()->Count() == 3; }));
  TKyvSlideLoader* firstLoader = Engine->Loader();
  ASSERT_TRUE(Open(ThreeSlides("loop")));
  EXPECT_NE(Engine->Loader(), firstLoader);
  // Only the test's reference to the first project is left once both are gone: the kill
  // thread did not wait forever on a loader's worker that nobody told to end.
  const auto deadline = std::chrono::steady_clock::now() + 20s;
  while ((Engine->KillThread()->PendingCount() > 0 || first->RefCount() > 1) &&
         std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(1ms);
  EXPECT_EQ(Engine->KillThread()->PendingCount(), 0);
  EXPECT_EQ(first->RefCount(), 1);
}

TEST_F(EngineTest, ADeviceLossStopsPlaybackAndTheFirstFrameIsReportedAgain) {
  ASSERT_TRUE(Open(ThreeSlides()));
  StartPlaying();
  PlayTo(1000);
  Pump();
  EXPECT_EQ(View.FirstFrames, 1);
  Screen->BeginScene();
  auto* renderer = static_cast<TDX11Renderer*>(Screen->Renderer.Get());
  win::D3D11ProvokeDeviceLoss(renderer->DXDevice->Device);
  EXPECT_FALSE(Screen->EndScene(true));
  bool stopped = false;
  ASSERT_TRUE(PassUntil([&] {
    Now += 10;
    stopped = stopped || !Engine->Active();
    Pump();
    return View.FirstFrames == 2;
  }));
  EXPECT_TRUE(stopped);
}

TEST_F(EngineTest, OpenReportsTheWindowTheShowAsksFor) {
  const TSize primary = GetScreen()->GetScreenSize();
  struct Case {
    const char* Options;
    std::vector<std::int32_t> Opened;
  } cases[] = {
      {"", {primary.cx, primary.cy, 0}},
      {"opt_scr_full=0\nopt_scr_width=800\nopt_scr_height=600\n", {800, 600, 2}},
      {"opt_scr_full=0\nopt_withoutborder=0\nopt_scr_width=800\n", {800, H, 1}},
      {"opt_scr_full=2\nopt_withoutborder=0\n", {W, H, 2}},
  };
  for (const Case& c : cases) {
    std::string text = ThreeSlides();
    text.insert(text.find("[Times]"), c.Options);
    ASSERT_TRUE(Open(text));
    Pump();
    EXPECT_EQ(View.Opened, c.Opened) << c.Options;
  }
}

// Input nothing on the slides takes goes to the viewer as the default action; a slide that
// names a program asks for it once, just after it starts.
TEST_F(EngineTest, UnhandledActionsAndSlideProgramsAreReportedToTheViewer) {
  std::string text = ThreeSlides();
  text.replace(text.find("[Slide2]\n"), 9, "[Slide2]\nPers_RunApp=1\nRunAppFN=viewer.sh\n");
  ASSERT_TRUE(Open(text));
  StartPlaying();
  TKyvMouseRec press;
  press.Kind = 1;
  press.Shift = 16;
  Engine->MouseEvent(press, MakeAction(TKyvActionCode::NextSlide));
  Pump();
  EXPECT_EQ(View.Actions, std::vector<std::int32_t>{3});
  EXPECT_EQ(Engine->NextRunApp().FileName, u"viewer.sh");
  PlayTo(7000);
  Pump();
  EXPECT_EQ(View.Actions, (std::vector<std::int32_t>{3, 10}));
  EXPECT_EQ(Engine->NextRunApp().SlideIndex, 4);  // the same slide in the next pass
}

// The real device, off screen: red, green and blue slides with dissolves and no barrier, drawn
// at 1280 x 800, where the 16:9 show leaves bands of 40 pixels above and below.
class EngineOnDevice : public EngineTest {
 protected:
  EngineOnDevice() {
    W = 1280;
    H = 800;
  }
};

TEST_F(EngineOnDevice, FramesShowTheSlidesTheDissolveAndTheHiderBands) {
  constexpr std::uint32_t Hider = 0x204060;
  kyvtest::TempDir dir;
  kyvtest::ShowBuilder show(1920, 1080);
  show.Main().Set("opt_scr_hidercolor", static_cast<int>(((Hider & 0xFF) << 16) | (Hider & 0xFF00) |
                                                         ((Hider >> 16) & 0xFF)));
  show.Main()
      .Block("TheEffect", "AnEffect")
      .Set("time", 0)
      .Block("dissolve", "dissolve")
      .Set("stdidx", 2);
  const struct {
    double Length;
    const char* File;
    std::uint32_t Rgb;
  } slides[] = {
      {5000, "red.bmp", 0xFF0000}, {3000, "green.bmp", 0x00FF00}, {4000, "blue.bmp", 0x0000FF}};
  for (int i = 0; i < 3; ++i) {
    show.WriteBmp(slides[i].File, 64, 36, slides[i].Rgb);
    show.AddSlide(slides[i].Length)
        .Object("P", "Image")
        .Set("ImageName", (dir / slides[i].File).string())
        .KeyPoint(0)
        .Position(0, 0)
        .Set("ScaleX", 100)
        .Set("ScaleY", 100);
    if (i > 0)
      show.SlideSection(i + 1)
          .Block("TheEffect", "AnEffect")
          .Set("ref", "dissolve")
          .Set("time", 1000);
  }
  show.Write(dir.Path());
  ASSERT_TRUE(Open(show.ProjectText()));
  StartPlaying();
  // The dissolves' targets are made as the show starts, not in the first dissolve's frame.
  T3DDrawer* drawer = Engine->DrawController()->Drawer.Get();
  ASSERT_TRUE(drawer && drawer->LayerPool && drawer->Effecter);
  EXPECT_EQ(drawer->LayerPool->FreeList->Count(), 2);
  EXPECT_EQ(drawer->Effecter->CapturePool->FreeList->Count(), 1);
  auto pixel = [&](std::int32_t x, std::int32_t y) {
    auto shot = kyvtest::ReadBackBuffer(Screen->Renderer.Get(), W, H);
    return kyvtest::Argb(shot->View32(y)[x]) & 0xFFFFFF;
  };
  auto near = [](std::uint32_t a, std::uint32_t b) {
    for (int shift : {0, 8, 16})
      if (std::abs(static_cast<int>((a >> shift) & 0xFF) - static_cast<int>((b >> shift) & 0xFF)) >
          2)
        return false;
    return true;
  };
  const struct {
    double Time;
    std::uint32_t Centre;
  } frames[] = {{3000, 0xFF0000}, {5500, 0x808000}, {7000, 0x00FF00}, {9500, 0x0000FF}};
  for (const auto& f : frames) {
    PlayTo(f.Time);
    ASSERT_EQ(Engine->Loader()->GetTime(), f.Time);
    const std::uint32_t centre = pixel(W / 2, H / 2);
    EXPECT_TRUE(near(centre, f.Centre)) << f.Time << ": " << std::hex << centre;
    EXPECT_EQ(pixel(W / 2, 20), Hider) << f.Time;
    EXPECT_EQ(pixel(W / 2, H - 21), Hider) << f.Time;
    EXPECT_TRUE(near(pixel(W / 2, 41), f.Centre)) << f.Time;
  }
}

// A click on a slide's button: the object under the pointer names the hit text, and the
// release over it reports the button's action. The box takes the middle third of the slide.
TEST_F(EngineTest, ButtonsOnTheSlideTakeTheMouse) {
  kyvtest::ShowBuilder show(1920, 1080);
  show.AddSlide(5000)
      .Object("Next", "Box")
      .Set("Size", "640,1080")
      .Set("Action", "nextslide")
      .KeyPoint(0)
      .Position(0, 0);
  show.AddSlide(3000);
  ASSERT_TRUE(Open(show.ProjectText()));
  StartPlaying();
  PlayTo(1000);
  TKyvMouseRec rec;
  rec.X = W / 2;
  rec.Y = H / 2;
  Engine->MouseEvent(rec, TKyvActionInfo{});
  EXPECT_EQ(Engine->HitText, "TKyvBox");
  rec.Kind = 1;
  rec.Shift = 16;
  Engine->MouseEvent(rec, TKyvActionInfo{});
  rec.Kind = 2;
  rec.Shift = 0;
  Engine->MouseEvent(rec, TKyvActionInfo{});
  Pump();
  EXPECT_EQ(View.Actions, std::vector<std::int32_t>{3});
  // Beside the box nothing is hit, and a click there carries out the viewer's default action.
  rec.X = W / 6;
  rec.Kind = 0;
  Engine->MouseEvent(rec, TKyvActionInfo{});
  EXPECT_EQ(Engine->HitText, "");
  rec.Kind = 1;
  rec.Shift = 16;
  Engine->MouseEvent(rec, MakeAction(TKyvActionCode::PreviousSlide));
  Pump();
  EXPECT_EQ(View.Actions, (std::vector<std::int32_t>{3, 2}));
}

// A frame is drawn only when what the show draws changed: nothing while the slide stands still,
// every pass while its box moves (from 2000 ms, on time), nothing once it stands again; a paint
// that asks for a frame gets one. The frame loop's passes (Advance) find the same frames due and
// leave each to the paint that follows.
TEST_F(EngineTest, OnlyFramesWhoseContentChangedAreDrawn) {
  kyvtest::ShowBuilder show(1920, 1080);
  kyvtest::ShowBlock& box = show.AddSlide(5000).Object("Mover", "Box").Set("Size", "100,100");
  box.KeyPoint(0).Position(0, 0);
  box.KeyPoint(2000).Position(0, 0);
  box.KeyPoint(3000).Position(500, 0);
  show.AddSlide(3000);
  ASSERT_TRUE(Open(show.ProjectText()));
  // Without a navigation panel the overlay has nothing to fade: paused, nothing is polled.
  EXPECT_FALSE(Engine->OverlayActive());
  StartPlaying();
  const struct {
    double To;
    std::int32_t Drawn;  // frames drawn by the passes of 100 ms up to To
  } phases[] = {{1900, 0}, {2900, 9}, {4500, 1}};
  for (const auto& p : phases) {
    const std::int32_t before = Screen->FrameCounter;
    PlayTo(p.To);
    ASSERT_EQ(Engine->Loader()->GetTime(), p.To);
    // The pass at 3000 ms draws the box at its last place.
    EXPECT_EQ(Screen->FrameCounter - before, p.Drawn) << p.To;
  }
  std::int32_t before = Screen->FrameCounter;
  Engine->Paint(true);
  EXPECT_EQ(Screen->FrameCounter - before, 1);

  // The frame loop's passes: still at 4600, due from 2000 ms into the next replay of the move.
  Now += 100;
  Pump();
  before = Screen->FrameCounter;
  EXPECT_FALSE(Engine->Advance());
  Engine->SetPosition(2000);
  Now += 100;
  Pump();
  EXPECT_TRUE(Engine->Advance());
  EXPECT_EQ(Screen->FrameCounter, before);  // left to the paint
  Engine->Paint(false);
  EXPECT_EQ(Screen->FrameCounter, before + 1);
}

// The picture asked for through the engine's queue is drawn without being presented and comes
// back as a report; the navigation stays hidden only while it is taken.
TEST_F(EngineTest, GrabbedPictureComesBackAsAReport) {
  ASSERT_TRUE(Open(ThreeSlides()));
  ASSERT_TRUE(PassUntil([&] { return Engine->Slides()->Count() == 3; }));
  ASSERT_TRUE(Engine->Events()->Post(KyvMsgGrabImage, nullptr));
  Engine->Paint(false);
  Pump();
  EXPECT_EQ(View.Grabbed, (TSize{W, H}));
  EXPECT_FALSE(Engine->DrawController()->Drawer->NoPresent);
  EXPECT_FALSE(Engine->Overlay()->HideNavigation);
}

}  // namespace
}  // namespace kyv
