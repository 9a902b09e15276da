// Independent probes of the playback engine and its base: a worker that will not end is left
// after the thread layer's wait with a log line; reports reach the viewer's callbacks by kind
// and serial; a pause barrier stops exactly at the slide's end and holds through play until a
// seek; a looping barrier jumps back by the slide's length and repositions the music; the
// barrier defaults; the window each show asks for. Stepped millisecond clock, off-screen device.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/base/SysLock.h"
#include "core/base/TickTimer.h"
#include "core/documents/qxIni.h"
#include "core/os/kvScreen.h"
#include "core/streams/qxStream.h"
#include "device3d/Dev3DApp2.h"
#include "device3d/StartUp.h"
#include "platform/os/WinTime.h"
#include "player/base/qxKyvActionCodes.h"
#include "player/engine/qxKyvEngine2.h"
#include "player/music/qxMusicPlayerBase.h"
#include "player/threads/qxKyvThreads.h"
#include "player/threads/qxThreadEventList.h"
#include "show/pipeline/qxKyvEngineUtils2.h"
#include "show/pipeline/qxKyvSlideLoader2.h"
#include "show/pipeline/qxKyvSlideUtils3.h"
#include "show/resources/qxKyvFileAccessor2.h"
#include "show/source/qxKyvSource2.h"
#include "tests/ui/AppFixture.h"
#include "ui/postman/qxAppPostman.h"

namespace kyv {
namespace {

using namespace std::chrono_literals;

// ---------------------------------------------------------------------------------------------
// Worker threads

std::mutex ThreadLogLock;
std::vector<std::string> ThreadLog;
void KeepThreadLog(const std::string& text) {
  std::lock_guard guard(ThreadLogLock);
  ThreadLog.push_back(text);
}

class TStuckWorker : public TKyvThread {
 public:
  TRef<TEvent> Release = MakeRef<TEvent>();
  TRef<TEvent> InStep = MakeRef<TEvent>();

 protected:
  void Step() override {
    InStep->Signal();
    Release->WaitFor(20000);  // bounded: the test lets it go
    Events()->ProcessMessages();
  }
};

TEST(EngineThreadProbe, DisposeWaitsTheEndTimeoutThenLogsAndLeavesTheThread) {
  SysLockLogHook = KeepThreadLog;
  auto* worker = new TStuckWorker();
  TRef<TEvent> release = worker->Release;
  TRef<TEvent> inStep = worker->InStep;
  ASSERT_TRUE(worker->Start());
  ASSERT_TRUE(inStep->WaitFor(5000));
  TRef<TThreadEventList> events(worker->Events());
  const auto before = std::chrono::steady_clock::now();
  worker->Free();
  const auto waited = std::chrono::steady_clock::now() - before;
  EXPECT_GE(waited, 2900ms);  // it did wait (never less than the 3000 ms, give or take a tick)
  {
    std::lock_guard guard(ThreadLogLock);
    ASSERT_FALSE(ThreadLog.empty());
    EXPECT_NE(ThreadLog.back().find("thread did not end"), std::string::npos) << ThreadLog.back();
  }
  // Closed, so that nobody waits on a send to it; a post is dropped at once.
  EXPECT_TRUE(events->IsClosed());
  EXPECT_FALSE(events->Post(5, nullptr));
  release->Signal();  // the left thread ends by itself
  SysLockLogHook = nullptr;
  std::this_thread::sleep_for(50ms);
}

// A parameter whose release is counted.
class TCounted : public TRefObject {
 public:
  explicit TCounted(std::atomic<int>* freed) : FFreed(freed) {}

 protected:
  void Dispose() override {
    ++*FFreed;
    TRefObject::Dispose();
  }

 private:
  std::atomic<int>* FFreed;
};

TEST(EngineThreadProbe, APostedParameterIsReleasedOnceAndASentOneNever) {
  struct Case {
    const char* Name;
    bool CloseFirst, Drain, CloseAfter;
    int Dispatched;
  } cases[] = {
      {"dispatched", false, true, false, 1},
      {"closed while queued", false, false, true, 0},
      {"posted to a closed queue", true, false, false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    std::atomic<int> freed{0};
    int dispatched = 0;
    auto list = MakeRef<TThreadEventList>();
    struct TSeen {
      int* Count;
      void On(TRefObject*, std::int32_t, TRefObject*, bool& handled) {
        ++*Count;
        handled = true;
      }
    } seen{&dispatched};
    list->OnEvent = TThreadEventHandler::Bind<&TSeen::On>(&seen);
    if (c.CloseFirst) list->Close();
    EXPECT_EQ(list->Post(7, new TCounted(&freed)), !c.CloseFirst);
    if (c.Drain) list->ProcessMessages();
    if (c.CloseAfter) list->Close();
    list->ProcessMessages();
    EXPECT_EQ(freed.load(), 1);
    EXPECT_EQ(dispatched, c.Dispatched);
    list.Reset();
    EXPECT_EQ(freed.load(), 1);
  }
  // A sent parameter stays the sender's, also when the queue is closed.
  std::atomic<int> freed{0};
  auto param = TRef<TCounted>::Adopt(new TCounted(&freed));
  auto list = MakeRef<TThreadEventList>();
  list->Close();
  EXPECT_FALSE(list->Send(8, param.Get()));
  EXPECT_EQ(freed.load(), 0);
  EXPECT_EQ(param->RefCount(), 1);
}

TEST(EngineThreadProbe, ASenderWaitingOnAClosedQueueIsReleased) {
  auto list = MakeRef<TThreadEventList>();
  int dispatched = 0;
  struct TSeen {
    int* Count;
    void On(TRefObject*, std::int32_t, TRefObject*, bool&) { ++*Count; }
  } seen{&dispatched};
  list->OnEvent = TThreadEventHandler::Bind<&TSeen::On>(&seen);
  std::atomic<bool> returned{false};
  std::thread sender([&] {
    list->Send(9, nullptr);
    returned = true;
  });
  // Let the send queue its message (bounded), then close instead of draining.
  for (int i = 0; i < 40 && !returned; ++i) std::this_thread::sleep_for(5ms);
  EXPECT_FALSE(returned.load());
  list->Close();
  sender.join();
  EXPECT_TRUE(returned.load());
  list->ProcessMessages();
  EXPECT_EQ(dispatched, 0);
}

class TOrdered : public TRefObject {
 public:
  TOrdered(int tag, std::vector<int>* order, std::vector<std::thread::id>* threads,
           std::mutex* lock, TEvent* gate)
      : FTag(tag), FOrder(order), FThreads(threads), FLock(lock), FGate(gate) {}

 protected:
  void Dispose() override {
    if (FGate) FGate->WaitFor(5000);
    {
      std::lock_guard guard(*FLock);
      FOrder->push_back(FTag);
      FThreads->push_back(std::this_thread::get_id());
    }
    TRefObject::Dispose();
  }

 private:
  int FTag;
  std::vector<int>* FOrder;
  std::vector<std::thread::id>* FThreads;
  std::mutex* FLock;
  TEvent* FGate;
};

TEST(EngineThreadProbe, TheKillThreadFreesOldestFirstAwayFromTheCaller) {
  std::vector<int> order;
  std::vector<std::thread::id> threads;
  std::mutex lock;
  auto gate = MakeRef<TEvent>();
  auto kill = TRef<TKillThread>::Adopt(new TKillThread());
  // The first one holds the worker while the others queue up behind it.
  kill->Add(new TOrdered(1, &order, &threads, &lock, gate.Get()));
  std::this_thread::sleep_for(20ms);
  for (int tag = 2; tag <= 4; ++tag) kill->Add(new TOrdered(tag, &order, &threads, &lock, nullptr));
  gate->Signal();
  for (int i = 0; i < 500 && kill->PendingCount() > 0; ++i) std::this_thread::sleep_for(10ms);
  kill->Terminate();
  kill->WaitFor();
  {
    std::lock_guard guard(lock);
    EXPECT_EQ(order, (std::vector<int>{1, 2, 3, 4}));
    for (std::thread::id id : threads) EXPECT_NE(id, std::this_thread::get_id());
    order.clear();
    threads.clear();
  }
  // Told to end: an object handed over now is freed at once, here.
  kill->Add(new TOrdered(5, &order, &threads, &lock, nullptr));
  ASSERT_EQ(order, std::vector<int>{5});
  EXPECT_EQ(threads[0], std::this_thread::get_id());
}

// ---------------------------------------------------------------------------------------------
// Engine

// Three slides ending at 5000, 8000 and 12000; a 1000 ms dissolve into slide 2 (and into slide 1
// unless left out); slide 1's end action as given. Extra options go into Main.
std::string Show(const std::string& endAction, bool dissolveIntoSlide1,
                 const std::string& mainOptions = "") {
  std::string text =
      "[Main]\n" + mainOptions +
      "object TheEffect:AnEffect\ntime=0\nobject dissolve:dissolve\nstdidx=2\nend\nend\n"
      "[Times]\nopt_slidescount=3\nopt_synchpos1=5000\nopt_synchpos2=8000\n"
      "opt_synchpos3=12000\n[Slide1]\n[Slide2]\n";
  if (!endAction.empty()) text += "Pers_EndAction=" + endAction + "\n";
  if (dissolveIntoSlide1) text += "object TheEffect:AnEffect\nref=dissolve\ntime=1000\nend\n";
  return text + "[Slide3]\nobject TheEffect:AnEffect\nref=dissolve\ntime=1000\nend\n";
}

std::atomic<win::DWORD> StepNow{500000};
win::DWORD ReadStepNow() {
  return StepNow.load();
}

// A music player driven by the stepped clock that is never held at an end time, so a pass can
// see a time past a barrier (as after a long frame). It records the repositions it is given.
class TProbeMusic : public TCustomMusicPlayer {
 public:
  TProbeMusic(TKyvSource* source, bool ownsSource) : FSource(source), FOwns(ownsSource) {}
  static inline std::vector<double> Repositions;

  bool Start() override { return true; }
  void SetPlaying(bool playing) override {
    if (playing == FPlaying) return;
    FBase = double(GetMilliseconds()) - FBase;  // the play time <-> the clock's base
    FPlaying = playing;
  }
  void SetTime(double time, double endTime) override {
    if (endTime >= 0) FEnd = endTime;
    if (time < 0) return;
    Repositions.push_back(time);
    FPlaying = false;
    FBase = time;
  }
  void SetEndTime(double endTime) override { FEnd = endTime; }
  double GetPlayTime() override { return FPlaying ? double(GetMilliseconds()) - FBase : FBase; }
  float GetMasterVolume() override { return FVolume; }
  void SetMasterVolume(float volume) override { FVolume = volume; }
  bool Ready() const override { return true; }
  double SentEndTime() const override { return FEnd; }
  TKyvSource* Source() const override { return FSource; }

 protected:
  void Step() override {}
  void Dispose() override {
    if (FOwns && FSource) FSource->Free();
    FSource = nullptr;
    TCustomMusicPlayer::Dispose();
  }

 private:
  TKyvSource* FSource;
  bool FOwns;
  bool FPlaying = false;
  double FBase = 0;  // playing: clock minus play time; stopped: the play time
  double FEnd = 0;
  float FVolume = 1;
};

TRef<TCustomMusicPlayer> MakeProbeMusic(TKyvSource* source, bool ownsSource) {
  return TRef<TCustomMusicPlayer>::Adopt(new TProbeMusic(source, ownsSource));
}

struct TReports {
  std::vector<std::int32_t> Positions;
  std::vector<std::int32_t> Kinds;  // every report that reached OnEngineEvent
  std::int32_t FirstFrames = 0;
  std::vector<std::int32_t> Opened;
  std::vector<std::int32_t> Ends;  // positions reported with the end flag
  std::vector<std::int32_t> Durations;
  std::vector<std::u16string> ActionTexts;  // "-" for an action without an object
  void FirstFrame(TRefObject*) { ++FirstFrames; }
  void Position(TRefObject*, std::int32_t pos, std::int32_t duration, bool atEnd) {
    Positions.push_back(pos);
    Durations.push_back(duration);
    if (atEnd) Ends.push_back(pos);
  }
  void Event(TRefObject*, TKyvEventData* data) {
    Kinds.push_back(data->Kind);
    if (data->Kind == KyvEventShowOpened) Opened = data->Values;
    if (data->Kind == KyvEventAction) {
      auto* text = dynamic_cast<TStrValue*>(data->Obj);
      ActionTexts.push_back(data->Obj ? (text ? text->Text : u"?") : u"-");
    }
  }
};

class EngineProbe : public kyvtest::AppFixture {
 protected:
  static constexpr std::int32_t W = 256, H = 160;

  void SetUp() override {
    AppFixture::SetUp();
    qxAppPostmanFinalization();
    qxAppPostmanInitialization();
    FSavedClock = win::SetMillisecondSource(ReadStepNow);
    ResetMillisecondClock();
    StartDevice3DUnits();
    Device = Get3DEngine()->CreateOffscreenDevice(W, H);
    Screen = MakeRef<T3DScreen>();
    Screen->SetDrawDevice(Device.Get());
    ASSERT_TRUE(Screen->IsDeviceReady());
    Engine = MakeRef<TKyvEngine>(App, Screen.Get(), true, 0);
    Engine->DrawController()->SetViewRect({0, 0, W, H});
    Engine->OnFirstFrame = TCustomKyvEngine::TFirstFrameEvent::Bind<&TReports::FirstFrame>(&Seen);
    Engine->OnPosition = TCustomKyvEngine::TPositionEvent::Bind<&TReports::Position>(&Seen);
    Engine->OnEngineEvent = TCustomKyvEngine::TEngineEvent::Bind<&TReports::Event>(&Seen);
  }
  void BeforeFinalize() override {
    Engine.Reset();
    Screen.Reset();
    Device.Reset();
    SetMusicPlayerFactory(nullptr);
    qxAppPostmanFinalization();
    win::SetMillisecondSource(FSavedClock);
    ResetMillisecondClock();
  }

  bool Open(const std::string& text, bool pauseFirst = true, double start = 0) {
    auto stream = MakeRef<TStringStream>(text);
    auto project = MakeRef<TIniFile>();
    EXPECT_TRUE(project->LoadFromStream(stream.Get()));
    auto accessor = MakeRef<TFileAccessor>(MakeRef<TRealFileSource>().Get());
    if (pauseFirst) Engine->SetPause(true);
    return Engine->OpenShow(accessor.Get(), project.Get(), false, false, start);
  }
  // Passes with the GUI queue pumped between them until done; real time bounds the wait for
  // the loader's worker.
  bool PassUntil(const std::function<bool()>& done) {
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    while (std::chrono::steady_clock::now() < deadline) {
      App->ProcessMessages();
      Engine->Paint(false);
      if (done()) return true;
      std::this_thread::sleep_for(1ms);
    }
    return false;
  }
  void Play() {
    ASSERT_TRUE(PassUntil([&] { return Engine->Slides()->Count() == 3; }));
    Engine->SetPause(false);
    ASSERT_TRUE(PassUntil([&] { return Engine->Active(); }));
  }
  // Even clock steps, one pass each, until the engine stops or the count runs out.
  void Steps(win::DWORD step, int count) {
    for (int i = 0; i < count; ++i) {
      StepNow += step;
      App->ProcessMessages();
      Engine->Paint(false);
      if (!Engine->Active()) return;
    }
  }
  double LoaderTime() { return Engine->Loader()->GetTime(); }

  win::TMillisecondSource FSavedClock = nullptr;
  TRef<TRendererDevice> Device;
  TRef<T3DScreen> Screen;
  TRef<TKyvEngine> Engine;
  TReports Seen;
};

TEST_F(EngineProbe, NoBarrierIsFoundAtTheDefaults) {
  EXPECT_FALSE(Engine->StopBarrier().Found);
  EXPECT_EQ(Engine->StopBarrier().SlideIndex, 2147483646);
  EXPECT_EQ(Engine->StopBarrier().Time, 3.3999999521443642e38);
  EXPECT_EQ(Engine->NextRunApp().SlideIndex, 2147483646);
  EXPECT_EQ(Engine->NextRunApp().Time, 3.3999999521443642e38);
  struct Case {
    const char* Options;
    std::int32_t Index;
    double Time;
  } cases[] = {
      // A repeating show has no last slide to stop at.
      {"", 2147483646, 3.3999999521443642e38},
      {"opt_repeat=repeat\n", 2147483646, 3.3999999521443642e38},
      // Otherwise the default is the last slide's end.
      {"opt_repeat=stop\n", 2, 12000.0},
      {"opt_repeat=Close\n", 2, 12000.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Options);
    ASSERT_TRUE(Open(Show("", true, c.Options)));
    EXPECT_FALSE(Engine->StopBarrier().Found);
    EXPECT_EQ(Engine->StopBarrier().SlideIndex, c.Index);
    EXPECT_EQ(Engine->StopBarrier().Time, c.Time);
  }
}

TEST_F(EngineProbe, AStartBeyondTheEndStartsAtTheEnd) {
  struct Case {
    double Start, Expected;
  } cases[] = {{50000, 12000}, {12000, 12000}, {6500, 6500}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Start);
    ASSERT_TRUE(Open(Show("", true, "opt_repeat=stop\n"), true, c.Start));
    EXPECT_EQ(LoaderTime(), c.Expected);
    EXPECT_EQ(Engine->GetTime(), c.Expected);
  }
}

TEST_F(EngineProbe, APauseBarrierStopsExactlyAtTheSlideEndUntilASeek) {
  ASSERT_TRUE(Open(Show("pause", true)));
  ASSERT_TRUE(Engine->StopBarrier().Found);
  EXPECT_EQ(Engine->StopBarrier().SlideIndex, 1);
  EXPECT_EQ(Engine->StopBarrier().Time, 8000.0);
  EXPECT_EQ(Engine->StopBarrier().StopLength, 0.0);
  Play();
  // Steps of 300 ms never land on 8000: the pass that sees 8100 stops at 8000.
  Steps(300, 40);
  ASSERT_FALSE(Engine->Active());
  EXPECT_TRUE(Engine->StoppedAtBarrier());
  EXPECT_EQ(LoaderTime(), 8000.0);
  EXPECT_EQ(Engine->GetTime(), 8000.0);
  // Play does not move it.
  Engine->SetPause(false);
  for (int i = 0; i < 15; ++i) {
    StepNow += 300;
    App->ProcessMessages();
    Engine->Paint(false);
    ASSERT_FALSE(Engine->Active()) << i;
  }
  EXPECT_EQ(LoaderTime(), 8000.0);
  // A negative position is no request: the stop stays.
  const std::int32_t serial = Engine->CurrentSerial();
  Engine->SetPosition(-5);
  EXPECT_EQ(Engine->CurrentSerial(), serial);
  EXPECT_TRUE(Engine->StoppedAtBarrier());
  // A seek back into slide 1 finds the same barrier again and clears the stop.
  Engine->SetPosition(6000);
  EXPECT_FALSE(Engine->StoppedAtBarrier());
  EXPECT_EQ(Engine->StopBarrier().SlideIndex, 1);
  EXPECT_EQ(Engine->StopBarrier().Time, 8000.0);
  ASSERT_TRUE(PassUntil([&] { return Engine->Active(); }));
  EXPECT_EQ(LoaderTime(), 6000.0);
  Steps(300, 40);
  EXPECT_TRUE(Engine->StoppedAtBarrier());
  EXPECT_EQ(LoaderTime(), 8000.0);
}

TEST_F(EngineProbe, ALoopBarrierGoesBackByTheSlideLengthAndMovesTheMusic) {
  SetMusicPlayerFactory(&MakeProbeMusic);
  ASSERT_TRUE(Open(Show("loop", false)));
  ASSERT_TRUE(Engine->StopBarrier().Found);
  EXPECT_EQ(Engine->StopBarrier().Time, 8000.0);
  EXPECT_EQ(Engine->StopBarrier().StopLength, 3000.0);
  Play();
  TProbeMusic::Repositions.clear();
  // 850 ms steps: 7650, then a pass that sees 8500.
  Steps(850, 20);
  EXPECT_FALSE(Engine->StoppedAtBarrier());
  EXPECT_EQ(LoaderTime(), 5500.0);
  ASSERT_FALSE(TProbeMusic::Repositions.empty());
  EXPECT_EQ(TProbeMusic::Repositions.back(), 5500.0);
  EXPECT_EQ(Engine->Music()->GetPlayTime(), 5500.0);
  // The next pass plays on from there.
  ASSERT_TRUE(PassUntil([&] { return Engine->Active(); }));
  StepNow += 100;
  Engine->Paint(false);
  EXPECT_GT(LoaderTime(), 5500.0);
  EXPECT_LT(LoaderTime(), 8000.0);
}

TEST_F(EngineProbe, PositionReportsAreSpacedAndAStaleOneIsDropped) {
  ASSERT_TRUE(Open(Show("pause", true)));
  Play();
  App->ProcessMessages();
  Seen.Positions.clear();
  for (int i = 0; i < 60; ++i) {  // 420 ms in steps of 7
    StepNow += 7;
    Engine->Paint(false);
  }
  App->ProcessMessages();
  ASSERT_GE(Seen.Positions.size(), 2u);
  for (std::size_t i = 1; i < Seen.Positions.size(); ++i)
    EXPECT_GT(Seen.Positions[i] - Seen.Positions[i - 1], 20) << i;
  // Posted before the seek, delivered after it: dropped. The first pass after reports at once.
  StepNow += 50;
  Engine->Paint(false);
  Seen.Positions.clear();
  Engine->SetPosition(2500);
  App->ProcessMessages();
  EXPECT_TRUE(Seen.Positions.empty());
  Engine->Paint(false);
  App->ProcessMessages();
  EXPECT_EQ(Seen.Positions, std::vector<std::int32_t>{2500});
}

TEST_F(EngineProbe, ReportsReachTheCallbacksByKindAndSerial) {
  const std::int32_t serial = Engine->NextSerial();
  auto deliver = [&](std::int32_t kind, std::vector<std::int32_t> values) {
    auto data = MakeRef<TKyvEventData>(kind, values.data(), std::int32_t(values.size()) - 1,
                                       nullptr, false);
    Engine->HandleAppEvent(Engine.Get(), Engine->EventId(), data.Get());
  };
  deliver(KyvEventPosition, {serial - 1, 100, 9000, 0});
  deliver(KyvEventPosition, {serial, 200, 9000, 0});
  deliver(KyvEventFirstFrame, {});
  deliver(KyvEventAction, {3, 0});
  EXPECT_EQ(Seen.Positions, std::vector<std::int32_t>{200});
  EXPECT_EQ(Seen.FirstFrames, 1);
  // Kind 1 reaches both callbacks; kind 2 never reaches OnEngineEvent.
  EXPECT_EQ(Seen.Kinds, (std::vector<std::int32_t>{KyvEventFirstFrame, KyvEventAction}));
  // Another id is not the engine's.
  auto data = MakeRef<TKyvEventData>(KyvEventFirstFrame, nullptr, -1, nullptr, false);
  Engine->HandleAppEvent(Engine.Get(), Engine->EventId() + 1, data.Get());
  EXPECT_EQ(Seen.FirstFrames, 1);
}

TEST_F(EngineProbe, EachOpenReportsTheWindowItsShowAsksFor) {
  const TSize primary = GetScreen()->GetScreenSize();
  struct Case {
    const char* Options;
    std::vector<std::int32_t> Opened;  // width, height, mode
  } cases[] = {
      {"opt_scr_full=1\nopt_scr_width=800\n", {primary.cx, primary.cy, 0}},
      {"opt_scr_full=0\nopt_scr_height=500\n", {W, 500, 2}},
      {"opt_scr_full=0\nopt_withoutborder=0\nopt_scr_width=1024\nopt_scr_height=768\n",
       {1024, 768, 1}},
      {"opt_scr_full=0\nopt_withoutborder=1\n", {W, H, 2}},
      // Only 0 with a border asked for gives a bordered window.
      {"opt_scr_full=3\nopt_withoutborder=0\n", {W, H, 2}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Options);
    Seen.Opened.clear();
    ASSERT_TRUE(Open(Show("", true, c.Options)));
    App->ProcessMessages();
    EXPECT_EQ(Seen.Opened, c.Opened);
  }
}

// The music clock stops at the show's end; the frame smoothing carries the time past it.
TEST_F(EngineProbe, WithTheClockMusicTheEndIsReportedOnceTheSmoothingRuns) {
  ASSERT_TRUE(Open(Show("", true, "opt_repeat=stop\n")));
  Play();
  Steps(100, 130);
  for (int i = 0; i < 10; ++i) {
    StepNow += 100;
    App->ProcessMessages();
    Engine->Paint(false);
  }
  App->ProcessMessages();
  EXPECT_EQ(LoaderTime(), 12000.0);
  EXPECT_EQ(Seen.Ends, std::vector<std::int32_t>{12000});
}

// The music clock never passes its end time (the show's length for a show that does not
// repeat). Within the first frames of a new engine the smoothing passes the clock through
// unchanged, so the time rests at 12000: the end must be seen there, or "close" never closes.
TEST_F(EngineProbe, AShowPlayedIntoItsEndEarlyReportsTheEnd) {
  ASSERT_TRUE(Open(Show("", true, "opt_repeat=stop\n")));
  ASSERT_TRUE(PassUntil([&] { return Engine->Slides()->Count() == 3; }));
  Engine->SetPosition(11500);
  Engine->SetPause(false);
  ASSERT_TRUE(PassUntil([&] { return Engine->Active(); }));
  for (int i = 0; i < 100; ++i) {
    StepNow += 100;
    App->ProcessMessages();
    Engine->Paint(false);
  }
  App->ProcessMessages();
  EXPECT_EQ(LoaderTime(), 12000.0);
  EXPECT_EQ(Seen.Ends, std::vector<std::int32_t>{12000});
}

TEST_F(EngineProbe, TheEndOfAShowThatDoesNotRepeatIsReportedOnce) {
  SetMusicPlayerFactory(&MakeProbeMusic);
  ASSERT_TRUE(Open(Show("", true, "opt_repeat=stop\n")));
  Play();
  // 700 ms steps: 11900, then a pass that sees 12600.
  Steps(700, 20);
  for (int i = 0; i < 5; ++i) {
    StepNow += 700;
    Engine->Paint(false);
  }
  App->ProcessMessages();
  EXPECT_EQ(LoaderTime(), 12000.0);
  EXPECT_EQ(Seen.Ends, std::vector<std::int32_t>{12000});
  ASSERT_FALSE(Seen.Durations.empty());
  EXPECT_EQ(Seen.Durations.back(), 12000);
  for (std::int32_t p : Seen.Positions) EXPECT_LE(p, 12000);
}

TEST_F(EngineProbe, UnhandledActionsAreReportedWithTheirText) {
  ASSERT_TRUE(Open(Show("pause", true)));
  Play();
  App->ProcessMessages();
  Seen.Kinds.clear();
  TKyvMouseRec press;
  press.Kind = 1;
  press.Shift = 16;
  press.Button = 1;
  press.X = W / 2;
  press.Y = H / 2;
  Engine->MouseEvent(press, MakeAction(TKyvActionCode::OpenWebSite, 0, u"example.org"));
  Engine->MouseEvent(press, MakeAction(TKyvActionCode::PrintSlide));
  Engine->MouseEvent(press, MakeAction(TKyvActionCode::None, 0, u"ignored"));
  App->ProcessMessages();
  EXPECT_EQ(Seen.Kinds, (std::vector<std::int32_t>{KyvEventAction, KyvEventAction}));
  EXPECT_EQ(Seen.ActionTexts, (std::vector<std::u16string>{u"example.org", u"-"}));
}

// A text whose release is counted.
class TCountedText : public TStrValue {
 public:
  TCountedText(std::u16string text, int* freed) : TStrValue(std::move(text)), FFreed(freed) {}

 protected:
  void Dispose() override {
    ++*FFreed;
    TStrValue::Dispose();
  }

 private:
  int* FFreed;
};

TEST_F(EngineProbe, AnOwnedObjectGoesWithItsReport) {
  int freed = 0;
  const std::int32_t values[] = {10, 0};
  Engine->PostEngineEvent(KyvEventAction, values, 1, new TCountedText(u"run.sh", &freed), true);
  EXPECT_EQ(freed, 0);
  App->ProcessMessages();
  EXPECT_EQ(Seen.ActionTexts, std::vector<std::u16string>{u"run.sh"});
  EXPECT_EQ(freed, 1);
}

TEST_F(EngineProbe, AReportOfAFreedEngineIsNotDelivered) {
  Engine->PostEngineEvent(KyvEventFirstFrame, nullptr, -1, nullptr, false);
  const std::int32_t values[] = {12, 0};
  int freed = 0;
  Engine->PostEngineEvent(KyvEventAction, values, 1, new TCountedText(u"x", &freed), true);
  Engine.Reset();
  App->ProcessMessages();
  EXPECT_EQ(Seen.FirstFrames, 0);
  EXPECT_TRUE(Seen.Kinds.empty());
  EXPECT_EQ(freed, 1);  // the undelivered report still frees what it owns
}

TEST_F(EngineProbe, AnOpenWhilePlayingKeepsTheMusicUntilTheFirstPass) {
  ASSERT_TRUE(Open(Show("pause", true)));
  Play();
  Steps(100, 5);
  TCustomMusicPlayer* first = Engine->Music();
  ASSERT_NE(first, nullptr);
  ASSERT_TRUE(Open(Show("loop", false), false));
  EXPECT_EQ(Engine->Music(), first);
  // The loop barrier is the new show's.
  EXPECT_EQ(Engine->StopBarrier().StopLength, 3000.0);
  // The first pass, before the new slides have come, stops and gives the show its own music.
  StepNow += 100;
  Engine->Paint(false);
  EXPECT_FALSE(Engine->Active());
  ASSERT_NE(Engine->Music(), nullptr);
  EXPECT_EQ(Engine->Music()->Source(), Engine->Source());
}

// When the new show's slides arrive before the first pass after an open that found the engine
// playing, that pass must still stop playback, or the old show's music player (and its clock)
// goes on driving the new show. Between frames the viewer dispatches every pending message,
// so a quick loader makes this happen.
TEST_F(EngineProbe, SlidesArrivingBeforeTheFirstPassStillGiveTheNewShowItsMusic) {
  ASSERT_TRUE(Open(Show("pause", true)));
  Play();
  Steps(100, 5);
  ASSERT_TRUE(Open(Show("loop", false), false));
  const auto deadline = std::chrono::steady_clock::now() + 20s;
  while (Engine->Slides()->Count() < 3 && std::chrono::steady_clock::now() < deadline) {
    App->ProcessMessages();
    std::this_thread::sleep_for(1ms);
  }
  ASSERT_EQ(Engine->Slides()->Count(), 3);
  StepNow += 100;
  Engine->Paint(false);
  ASSERT_NE(Engine->Music(), nullptr);
  EXPECT_EQ(Engine->Music()->Source(), Engine->Source());
}

}  // namespace
}  // namespace kyv
