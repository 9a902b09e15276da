/*
 * Runs a show: it opens and closes sources, keeps the play time, and draws slides and overlay
 * through one draw controller. MainLoop is the centre. Each pass takes over a waiting reposition,
 * decides whether the clock may run, handles the stop barrier, the end and program runs, then
 * draws and reports the position. While the show stands still, the loader's time counts, or
 * FBaseTime without a loader. The loader delivers slides through AcceptSlides, and CloseShow hands
 * old loaders to the kill thread. FSource is a plain pointer, so it must be cleared whenever the
 * loader holding the source goes.
 */
#include "player/engine/qxKyvEngine2.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <typeinfo>

#include "compositor/draw/DrawManager3D3.h"
#include "compositor/transitions/qxKyvTypes2.h"
#include "core/base/TickTimer.h"
#include "core/base/kvExceptions.h"
#include "core/base/kvThreads2.h"
#include "core/documents/kvCommandLine.h"
#include "core/documents/qxIni.h"
#include "core/logs/kvLog.h"
#include "core/logs/qxLog.h"
#include "core/os/kvScreen.h"
#include "core/text/qxUTF8.h"
#include "image/bitmaps/qxBitmap.h"
#include "image/store/kvLoadCallBack.h"
#include "image/store/qxImage.h"
#include "player/base/qxFrameInterpolation.h"
#include "player/base/qxKyvActionCodes.h"
#include "player/music/qxMusicPlayerBase.h"
#include "player/overlay/KyvThirdSlide3.h"
#include "player/threads/qxKyvThreads.h"
#include "show/pipeline/KyvRootItem.h"
#include "show/pipeline/qxKyvDialogs.h"
#include "show/pipeline/qxKyvEngineUtils2.h"
#include "show/pipeline/qxKyvSlideLoader2.h"
#include "show/pipeline/qxKyvSlideUtils3.h"
#include "show/resources/qxKyvFileAccessor2.h"
#include "show/source/qxKyvSource2.h"
#include "show/source/qxKyvTimings2.h"
#include "show/visuals/KyvSlide.h"

namespace kyv {

TLog* KyvOpenLog = nullptr;

void qxKyvEngine2Initialization() {
  if (!KyvOpenLog) KyvOpenLog = new TDumpLog();  // lives for the whole run
}

namespace {

// The log is made on first use, so a caller need not care whether the start-up routine has already
// run. OpenLog works the same way with its own log.
TLog* EngineLog() {
  if (!KyvEngineLog) qxKyvEngineTypesInitialization();
  return KyvEngineLog;
}

TLog* OpenLog() {
  if (!KyvOpenLog) qxKyvEngine2Initialization();
  return KyvOpenLog;
}

// A cast of a double outside the range of int32 is undefined, so the ends are cut off first:
// 1500.9 gives 1500 and 3e9 gives 2147483647. The negated first test also catches NaN, which
// compares false with everything and so becomes the minimum.
std::int32_t TruncToInt(double value) {
  if (!(value > -2147483648.0)) return std::numeric_limits<std::int32_t>::min();
  if (value >= 2147483647.0) return std::numeric_limits<std::int32_t>::max();
  return static_cast<std::int32_t>(value);
}

bool CoverSwitch() {
  return Commands && Commands->FindCommand(u"cover") != nullptr;
}

// Slide-relative time clamped to the slide's visible span, as the slide prepares its frame.
void PrepareContainerSlide(T3DDrawer* drawer, TDrawContainer* container, double time, bool logIt) {
  if (!drawer || !container || !container->Slide) return;
  TKyvSlide* slide = container->Slide.Get();
  const TSlideTimingRecord& timing = container->TimingRecord;
  slide->Preload(drawer);
  const double rel = time - timing.Start;
  if (logIt) EngineLog()->WriteFloat(u"PreloadEx Time: ", rel, u"");
  // With Start 10000, End 15000 and OutLength 1000 the span is 6000. A time of 9500 then gives the
  // slide 0 as clamped time and -500 as the raw one. The lower limit of zero keeps the bounds in
  // order, since std::clamp is undefined when the upper bound lies below the lower.
  const double span = std::max(0.0, timing.End + timing.OutLength - timing.Start);
  slide->PrepareFrame(drawer, std::clamp(rel, 0.0, span), rel);
}

}  // namespace

TKyvEngine::TKyvEngine(TApplication* app, T3DScreen* screen, bool paused,
                       std::uint8_t overlayOption)
    : TCustomKyvEngine(app),
      FPaused(paused),
      FInterpolator(MakeRef<TFrameInterpolator>()),
      FDrawController(MakeRef<TKyvDrawController>(screen)),
      FRoot(MakeRef<TRootItem>(true)),
      FOverlayOption(overlayOption),
      FKillThread(MakeRef<TKillThread>()),
      FSlides(MakeRef<TSlidesCache>(nullptr)),
      FFrameLock(MakeRef<TSafeCriticalSection>()) {}

// The order matters: Stop hands the loader and the music player to the kill thread, and only then
// is that thread told to end and waited for. The draw objects are released after the wait, so
// retired workers are dealt with while these still exist.
void TKyvEngine::Dispose() {
  Stop();
  if (FSlides) FSlides->FreeAll();
  if (FKillThread) {
    FKillThread->Terminate();
    FKillThread->WaitFor();
    FKillThread.Reset();
  }
  TCustomKyvEngine::Dispose();
  FRoot.Reset();
  FDrawController.Reset();
  FInterpolator.Reset();
  FSlides.Reset();
  FPendingRequest.Reset();
}

void TKyvEngine::Stop() {
  TCustomKyvEngine::Stop();
  // CloseShow returns at once when there is no loader, so Dispose may call Stop again after an
  // earlier Stop.
  CloseShow(true);
}

void TKyvEngine::ThreadStarted() {
  // The finer timer resolution is what lets the one-millisecond sleep in Step stay short. Each
  // request has to be matched by an EndTimerPeriod with the same value, which ThreadFinished
  // makes.
  BeginTimerPeriod(1);
}

void TKyvEngine::ThreadFinished() {
  EndTimerPeriod(1);
  TCustomKyvEngine::ThreadFinished();
}

void TKyvEngine::Step() {
  TimerSleep(1);
}

// --- opening and closing -----------------------------------------------------------------------

bool TKyvEngine::OpenShow(TFileAccessor* accessor, TIniFile* project, bool ownsAccessor,
                          bool noAddRef, double startTime) {
  KYV_ASSERT(project != nullptr, "TKyvEngine.OpenShow: no project");
  // With noAddRef the caller's reference is taken over, otherwise one is added. Either way hold
  // owns exactly one reference, which is given back by itself if the source cannot be made.
  TRef<TIniFile> hold = noAddRef ? TRef<TIniFile>::Adopt(project) : TRef<TIniFile>(project);
  TRef<TKyvSource> source;
  try {
    source = MakeRef<TKyvSource>(accessor, project, false);
  } catch (const EShowSourceError& e) {
    GetLog()->Write(u"TKyvEngine.OpenShow: " + UTF8ToUTF16(e.what()));
    // A caller that gave its accessor away expects it to be released on failure too. The show open
    // until now is closed as well, through Open with no source.
    if (ownsAccessor && accessor) accessor->Release();
    Open(nullptr, 0.0);
    return false;
  }
  // Ownership passes to the source only once it has been built. Until here hold answers for the
  // project and the failure branch for the accessor, so neither is released twice.
  source->Project = hold.Detach();
  source->OwnsProject = true;
  source->OwnsAccessor = ownsAccessor;
  startTime = std::min(startTime, source->ShowLength);
  return Open(source.Detach(), startTime);
}

// Returns 0 for full screen, 1 for a window with a border and 2 for the rest. Size goes in as the
// current view size and stays so where the project names no width or height. For example,
// opt_scr_full 0 with opt_withoutborder false gives 1, while any value other than 0 and 1 gives 2
// whatever the border setting.
std::int32_t TKyvEngine::GetWindowMode(TKyvSource* source, TSize& size) {
  TIniList* main = source->Main;
  const std::int32_t full = TIniItem::ReadInteger(TIniList::FindItem(main, u"opt_scr_full"), 1);
  if (full == 1) {
    size = GetScreen()->GetScreenSize();
    return 0;
  }
  size.cx = TIniItem::ReadInteger(TIniList::FindItem(main, u"opt_scr_width"), size.cx);
  size.cy = TIniItem::ReadInteger(TIniList::FindItem(main, u"opt_scr_height"), size.cy);
  const bool withoutBorder = TIniList::ReadBool(main, u"opt_withoutborder", true);
  return full == 0 && !withoutBorder ? 1 : 2;
}

// Takes over the caller's reference to source; null only closes the current show. A paused engine
// gets its new music player here. A playing one keeps the old player for the moment, and the next
// pass sees that its source differs and lets SetActive replace it.
bool TKyvEngine::Open(TKyvSource* source, double startTime) {
  TRef<TKyvSource> hold = TRef<TKyvSource>::Adopt(source);
  std::uint32_t tick = 0;
  OpenLog()->StartTimer(tick);
  FEndReported = false;
  OpenLog()->WriteFloat(u"Open from pos ", startTime, u"");
  const bool wasPaused = FPaused;
  if (wasPaused) SetActive(false);
  // The music is retired only when paused. Otherwise the old player stays until SetActive(false)
  // exchanges it, which also takes the base time from the new loader.
  CloseShow(wasPaused);
  OpenLog()->WriteElapsed(u"Open time: ", tick, u"");
  FSource = source;
  if (!source) return true;

  const TRect rect = FDrawController->GetViewRect();
  TSize size{rect.right - rect.left, rect.bottom - rect.top};
  const std::int32_t mode = GetWindowMode(source, size);
  // The number after the values in PostEngineEvent is the highest index and not the count: 2 for
  // three values, and -1 where there are none.
  const std::int32_t values[3] = {size.cx, size.cy, mode};
  PostEngineEvent(KyvEventShowOpened, values, 2, nullptr, false);
  FDrawController->InitDrawer();

  FLoader = TRef<TKyvSlideLoader>::Adopt(new TKyvSlideLoader(
      hold.Detach(), true, FDrawController.Get(), TKyvSlideHost::TGetEffectResource{},
      TKyvSlideLoader::TSlideLoadedEvent::Bind<&TKyvEngine::OnSlideLoaded>(this),
      TKyvSlideLoader::TCacheReadyEvent::Bind<&TKyvEngine::AcceptSlides>(this), startTime, 3));
  // The video clips of slides let go of at a slide change are stopped on the kill thread, as
  // retired loaders are; the kill thread frees at once what it is given after its end.
  if (TKyvSlideHost* host = FLoader->Producer ? FLoader->Producer->Host() : nullptr)
    host->Retire = [kill = FKillThread](TRefObject* object) { kill->Add(object); };
  // The Retire hook is set before the loader starts, so no slide change can come before it. The
  // hook holds its own reference to the kill thread, which therefore outlives the engine's field
  // if need be.
  FLoader->Start();
  if (wasPaused) NewMusicPlayer();
  FLoader->Cover = CoverSwitch();

  FOverlay = MakeOverlay(source, size);
  if (!FOverlay) {
    // A show the overlay cannot be made for does not open.
    GetLog()->Write(u"TKyvEngine.Open: the show's overlay cannot be made");
    CloseShow(true);
    return false;
  }

  if (wasPaused) {
    FBaseTime = startTime;
    SetLoaderTime(startTime);
    FLastReportedPos = -2147483647;
  }
  // The barrier and the program run of the old show mean nothing in the new one, also when the
  // open finds the engine playing.
  FNextRunApp.Time = -1.0;
  // Both searches compare the wanted time with the stored one and, when equal, go on from the
  // stored slide index. The value -1 cannot equal a start time of zero or more, nor that time less
  // 0.5, so an index of the old show is never reused.
  FStopBarrier.Time = -1.0;
  FindNextRunApp(startTime - 0.5);
  FindStopBarrier(startTime);
  FStoppedAtBarrier = false;
  return true;
}

// Needs an open source. The added reference goes to the player along with the source, so FSource
// itself stays a borrowed pointer. The player starts silent; SetActive sets it playing, and
// MainLoop gives it the volume on its next pass.
void TKyvEngine::NewMusicPlayer() {
  FSource->AddRef();
  FMusic = GetMusicPlayerFactory()(FSource, true);
  FMusic->Start();
  FMusic->SetPlaying(false);
  FMusicRequestPending = false;
}

void TKyvEngine::RetireMusic() {
  if (!FMusic) return;
  FMusic->SetPlaying(false);
  // Detach leaves FMusic empty and passes the reference on, so the GUI thread does not wait for
  // the player to end. It is silenced first, because it may live on for a while.
  FKillThread->Add(FMusic.Detach());
  FMusicRequestPending = false;
}

// Without a loader nothing is open and nothing happens. With stopMusic false the music player is
// kept, still tied to the old source, and SetActive has to exchange it later.
void TKyvEngine::CloseShow(bool stopMusic) {
  if (!FLoader) return;
  FSlides->FreeAll();
  FSlides->Clear();
  // The draw lists point into the containers just released.
  FRoot->Items.clear();
  FRoot->PrevItems.clear();
  // The kill thread waits for a worker that has been told to end; it does not tell it.
  FLoader->Terminate();
  if (stopMusic) RetireMusic();
  FKillThread->Add(FLoader.Detach());
  FOverlay.Reset();
  // The loader was given the reference to the source, so after its retirement this pointer must
  // not be used again.
  FSource = nullptr;
}

// --- requests ----------------------------------------------------------------------------------

void TKyvEngine::SetPause(bool paused) {
  // While a reposition waits, the pause wish is stored in it, because ProcessAsyncOpen overwrites
  // FPaused with the request's value. Setting FPaused directly would be undone there.
  if (FPendingRequest) {
    FPendingRequest->Pause = paused;
    EngineLog()->WriteBool(u"TKyvEngine: SetPauseEvent Async: ", paused, u"");
    return;
  }
  EngineLog()->WriteBool(u"TKyvEngine: Before Pause Status: ", FPaused, u"");
  FPaused = paused;
  EngineLog()->WriteBool(u"TKyvEngine: SetPauseEvent Direct: ", paused, u"");
}

// Moves the show to a time in milliseconds; negative times are ignored. A request that is still
// waiting is overwritten and not queued, so only the newest position counts. Its serial becomes
// the current one and goes out with each position report, so a receiver can tell reports from
// before and after the move.
void TKyvEngine::SetPosition(std::int32_t ms) {
  if (ms < 0) return;
  auto request = MakeRef<TOpenParams>();
  request->Serial = NextSerial();
  request->Time = ms;
  // A waiting request may hold a newer pause wish than FPaused, so that one is carried over.
  const bool keep = FPendingRequest ? FPendingRequest->Pause : FPaused;
  EngineLog()->Write(u"TKyvEngine: SetPosition Async");
  if (FPendingRequest) {
    FPendingRequest->Serial = request->Serial;
    FPendingRequest->Time = request->Time;
  } else {
    FPendingRequest = request;
  }
  FPendingRequest->Pause = keep;
  EngineLog()->WriteBool(u"TKyvEngine: Current Pause Status: ", FPaused, u"");
  EngineLog()->WriteBool(u"TKyvEngine: Async Pause Status: ", keep, u"");
  ProcessAsyncOpen();
  if (FPaused && OnChanged.Assigned()) OnChanged(this);
}

void TKyvEngine::ProcessAsyncOpen() {
  // The request is moved out first, so FPendingRequest is already empty while it is being
  // processed and a pause set from then on acts directly.
  TRef<TOpenParams> request = std::move(FPendingRequest);
  if (!request) return;
  EngineLog()->Write(u"TKyvEngine: Begin ProcessAsyncOpen");
  EngineLog()->Write(u"TKyvEngine: Process AsyncEvent SetPosition");
  // This has to come before the new times are set, since stopping writes the loader's old time
  // into FBaseTime. If the show runs on, the next pass starts the clock again once slides and
  // music are ready.
  SetActive(false);
  FBaseTime = request->Time;
  SetLoaderTime(request->Time);
  FLastReportedPos = -2147483647;
  FNextRunApp.Time = -1.0;
  // Going back by 0.5 lets a program run still fire when the new position lies just past its
  // moment. For a run at 1000, a move to 1000.4 searches from 999.9 and finds it, while a move to
  // 1001 searches from 1000.5 and does not.
  FindNextRunApp(request->Time - 0.5);
  FindStopBarrier(request->Time);
  FStoppedAtBarrier = false;
  FCurrentSerial = request->Serial;
  EngineLog()->WriteBool(u"TKyvEngine: Process AsyncEvent Curren Pause Status: ", FPaused, u"");
  FPaused = request->Pause;
  EngineLog()->WriteBool(u"TKyvEngine: Process AsyncEvent New Pause Status: ", FPaused, u"");
}

bool TKyvEngine::IsPlaying() {
  return !FPaused;
}

void TKyvEngine::SeekFromOverlay(double ms) {
  // A drag can send the same position many times over; only a changed one starts a new seek.
  // MouseEvent sets the remembered value to -1 on each press, so a new press at the same spot
  // seeks again.
  if (ms == FLastSeekPos) return;
  FLastSeekPos = ms;
  SetPosition(static_cast<std::int32_t>(std::nearbyint(ms)));
}

void TKyvEngine::TogglePause() {
  SetPause(!FPaused);
}

void TKyvEngine::SetVolume(double value) {
  if (FMusic) FMusic->SetMasterVolume(static_cast<float>(value));
  FVolume = static_cast<float>(value);
}

// --- play state --------------------------------------------------------------------------------

double TKyvEngine::LoaderTime() const {
  return FLoader ? FLoader->GetTime() : FBaseTime;
}

void TKyvEngine::SetLoaderTime(double time) {
  if (FLoader) FLoader->SetTime(time);
}

double TKyvEngine::GetTime() {
  if (FActive && FMusic) return FInterpolator->Map(FMusic->GetPlayTime() - FBaseTime);
  return FBaseTime;
}

template <class TStep>
void TKyvEngine::RunStep(const char* place, TStep&& step) {
  try {
    step();
  } catch (const std::exception& e) {
    LogSwallowed(place, ClassNameOf(typeid(e)), e.what());
  } catch (...) {
    LogSwallowed(place, "unknown exception", "");
  }
}

// Starts or stops the clock; a call for the state already held does nothing. Stopping freezes the
// time at the loader's. Starting first prepares the slides and only then lets the music run, so
// that the preparation does not eat into the show's time.
void TKyvEngine::SetActive(bool active) {
  if (active == FActive) return;
  if (!active) {
    FInterpolator->SetHold(true);
    FActive = false;
    if (FMusic) FMusic->SetPlaying(false);
    FBaseTime = LoaderTime();
    SetLoadYieldMode(0);
    // This is where a show opened during playback gets its own player. With no source open the old
    // player is kept, only silenced.
    if (FMusic && FSource && FMusic->Source() != FSource) {
      RetireMusic();
      NewMusicPlayer();
    }
    return;
  }
  T3DDrawer* drawer = FDrawController->Drawer.Get();
  bool transitions = false;
  for (std::int32_t i = 0; i < FSlides->Count(); ++i) {
    TDrawContainer* container = FSlides->GetItem(i);
    // A slide that fails to prepare is drawn as well as it can be: it must not keep the clock
    // from starting, which every later pass would try again and again.
    RunStep("TKyvEngine.SetActive",
            [&] { PrepareContainerSlide(drawer, container, FBaseTime, true); });
    if (container && container->Transition && container->Transition->Effect) transitions = true;
  }
  // Before the clock runs: the first transition would otherwise stall while its targets are made.
  if (drawer && transitions) drawer->ReserveTransitionTargets();
  if (FMusic) {
    // The player stops at its end time, so it must know the current barrier before it plays. It is
    // sent only when it differs from the last one sent.
    if (FMusic->SentEndTime() != FStopBarrier.Time) FMusic->SetEndTime(FStopBarrier.Time);
    FMusic->SetPlaying(true);
  }
  FActive = true;
  FBaseTime = GetTime();
  SetLoadYieldMode(2);
  FInterpolator->SetHold(false);
}

bool TKyvEngine::SlidesReady() {
  // An open while playing drops the snapshot: the new show's slides are not ready, so the pass
  // stops playback (and gives the new show its own music player) instead of playing on with
  // the old show's music.
  if (FActive) return FSlides->Count() > 0;
  if (!FLoader) return false;
  const std::int32_t count = FSlides->Count();
  // The clock waits for a full window of slides, whose first must be past its entry and whose last
  // must not yet have gone at the loader's time. A snapshot made for another position thus cannot
  // start the show.
  if (count < 1 || count < FLoader->WindowLength) return false;
  const double t = LoaderTime();
  const TSlideTimingRecord& first = FSlides->GetItem(0)->TimingRecord;
  const TSlideTimingRecord& last = FSlides->GetItem(count - 1)->TimingRecord;
  if (!(first.Start + first.InLength <= t && t <= last.End + last.OutLength)) return false;
  return AllSlidesPrepared(true);
}

// With strict each slide must be fully ready; without it a slide fails only when nothing of it is
// ready. Entries without a slide are passed over, so an empty list counts as prepared and callers
// must check the count themselves.
bool TKyvEngine::AllSlidesPrepared(bool strict) {
  if (!FLoader || !FLoader->Timing) return false;
  T3DDrawer* drawer = FDrawController->Drawer.Get();
  const double t = LoaderTime();
  for (std::int32_t i = 0; i < FSlides->Count(); ++i) {
    TDrawContainer* entry = FSlides->GetItem(i);
    if (!entry->Slide) continue;
    const std::int32_t state = entry->Slide->GetReadyState(drawer, t - entry->TimingRecord.Start);
    if (strict ? state != ReadyAll : state == ReadyNone) return false;
  }
  return true;
}

// While the show stands still this does more than ask: it moves the player to the loader's time
// and barrier when either differs. While playing it only reports readiness.
bool TKyvEngine::IsMusicReady() {
  if (!FMusic) return false;
  if (!FActive) {
    const double t = LoaderTime();
    if (FMusicRequestPending) {
      // The player took the last reposition over late; until it has, nothing more is sent.
      if (!FMusic->Ready() && FMusic->GetPlayTime() != FMusicRequestTime) return false;
      FMusicRequestPending = false;
    }
    if (FMusic->GetPlayTime() != t || FMusic->SentEndTime() != FStopBarrier.Time) {
      FMusic->SetTime(t, FStopBarrier.Time);
      // The player cannot stand beyond its end time, so that is the most to expect: for time 8000
      // and a barrier at 5000 it is 5000.
      const double expected = std::min(t, FStopBarrier.Time);
      if (!FMusic->Ready() && FMusic->GetPlayTime() != expected) {
        FMusicRequestPending = true;
        FMusicRequestTime = expected;
        EngineLog()->Write(u"TKyvEngine.IsMusicReady: the music player did not take the time");
        return false;
      }
    }
  }
  const bool ready = FMusic->Ready();
  if (FActive && !ready) EngineLog()->Write(u"TKyvEngine.IsMusicReady: False");
  return ready;
}

bool TKyvEngine::HasVisibleSlides() {
  return FLoader && (FActive || FSlides->CoversTime(LoaderTime()));
}

// With a length of 60000 a playing show ends at 60000, while a standing one ends only beyond it,
// so a seek exactly to the end is not taken for the end. The time is set back to the length. The
// last value of the report is 1 here and 0 in the ordinary position reports.
bool TKyvEngine::CheckEnd() {
  if (!FLoader || !FSource) return false;
  // A show without slides or of zero length counts as ended where it stands.
  const bool empty = FSource->SlideCount <= 0 || !(FSource->ShowLength > 0);
  if (!empty && FSource->RepeatMode == RepeatModeRepeat) return false;
  const double duration = empty ? 0.0 : FSource->ShowLength;
  // The music clock never passes its end time, which for a show that does not repeat is its
  // length: while playing, reaching the length is the end (beyond it would never come).
  const double t = LoaderTime();
  if (!empty && !(FActive ? t >= duration : t > duration)) return false;
  SetLoaderTime(duration);
  if (!FEndReported) {
    FEndReported = true;
    const std::int32_t d = TruncToInt(duration);
    const std::int32_t values[4] = {FCurrentSerial, d, d, 1};
    PostEngineEvent(KyvEventPosition, values, 3, nullptr, false);
  }
  return true;
}

// --- the pass ----------------------------------------------------------------------------------

void TKyvEngine::Paint(bool invalidate) {
  if (invalidate) FDrawController->Invalidate();
  FFrameLock->Enter();
  try {
    // Advance has already run the pass and found a frame to draw, so only the drawing is left. It
    // is forced because the decision to draw was made there. An invalidated view needs a whole new
    // pass.
    if (FFrameDue && !invalidate) {
      FFrameDue = false;
      if (FSlides->Count() > 0) DrawSlides(true);
    } else {
      MainLoop();
    }
  } catch (const std::exception& e) {
    LogSwallowed("TKyvEngine.Paint", ClassNameOf(typeid(e)), e.what());
  } catch (...) {
    LogSwallowed("TKyvEngine.Paint", "unknown exception", "");
  }
  FFrameLock->Leave();
}

bool TKyvEngine::Advance() {
  FFrameLock->Enter();
  // With this flag set, Render only notes that a frame is due, and the next Paint draws it. It is
  // cleared after the handlers, which swallow every exception, so it cannot stay set.
  FDeferDraw = true;
  try {
    MainLoop();
  } catch (const std::exception& e) {
    LogSwallowed("TKyvEngine.Advance", ClassNameOf(typeid(e)), e.what());
  } catch (...) {
    LogSwallowed("TKyvEngine.Advance", "unknown exception", "");
  }
  FDeferDraw = false;
  FFrameLock->Leave();
  return FFrameDue;
}

// The key is made of place and class name without the message, so a second fault of the same class
// at the same place is dropped even if its text differs.
void TKyvEngine::LogSwallowed(const char* place, const std::string& className,
                              const std::string& message) {
  // A fault that repeats every frame would flood the log; its first occurrence says enough.
  if (!FSwallowedLogged.insert(std::string(place) + "|" + className).second) return;
  GetLog()->Write(UTF8ToUTF16(std::string(place) + ": " + className + ": " + message));
}

// One pass in a fixed order: messages, reposition, start or stop, time, barrier, program run,
// drawing, report. Later steps rely on the loader time set by earlier ones, so moving a step
// changes which time it sees.
void TKyvEngine::MainLoop() {
  // A new music player does not know the volume chosen earlier; it is brought into line here.
  if (FMusic && FMusic->GetMasterVolume() != FVolume) FMusic->SetMasterVolume(FVolume);
  if (Events()->IsClosed()) return;
  Events()->ProcessMessages();
  ProcessAsyncOpen();
  std::uint32_t state = FDrawController->GetState();

  bool newActive =
      !FPaused && !FStoppedAtBarrier && !OverlayHolds() && SlidesReady() && IsMusicReady();
  if (!FSource || (FSource->PauseWhenInactive && !(state & DrawState::ScreenOk))) newActive = false;
  // After an open that found the engine playing, the music player still plays the old show;
  // stopping hands the new show its own player (SetActive), however soon its slides came.
  if (FActive && FMusic && FMusic->Source() != FSource) newActive = false;
  if (FActive && CheckEnd()) newActive = false;
  if (!newActive) {
    if (FActive) {
      EngineLog()->Write(u"TKyvEngine.MainLoop: SetActive(False) - Stop by not NewActive");
      state |= DrawState::Redraw;
    }
    SetActive(false);
  }
  // The device was lost and can draw again. Clearing FFirstFrameSent makes the next frame draw
  // even without changes and reports a first frame anew. The clock stops so that SetActive
  // prepares the slides again for the device before it goes on.
  if ((state & DrawState::Lost) && (state & DrawState::Drawable)) {
    FFirstFrameSent = false;
    newActive = false;
    if (FActive) EngineLog()->Write(u"TKyvEngine.MainLoop: SetActive(False) - Stop by Reinited");
    SetActive(false);
    EngineLog()->WriteInt(u"DrawDevice Reinited (Slides:", FSlides->Count(), u")");
  }
  if (newActive && !FActive) {
    EngineLog()->Write(u"TKyvEngine.MainLoop: SetActive(True) - Start by NewActive");
    SetActive(true);
  }
  if (Terminated()) return;

  double t = GetTime();
  if (FOverlay) FOverlay->Update(t);

  if (FActive && FStopBarrier.Found && t >= FStopBarrier.Time) {
    EngineLog()->Write(u"TKyvEngine.MainLoop: SetActive(False) - Stop by Barrier");
    SetActive(false);
    if (!(FStopBarrier.StopLength > 0)) {
      // This flag keeps the clock stopped until Open or a reposition clears it, so lifting the
      // pause alone does not carry the show past the barrier.
      FStoppedAtBarrier = true;
      FStoppedSlideIndex = FStopBarrier.SlideIndex;
      SetLoaderTime(FStopBarrier.Time);
      FindStopBarrier(FStopBarrier.Time);
      // The stop is reported however near the last report it lies: whoever follows the
      // position learns that the show waits there.
      FLastReportedPos = -2147483647;
    } else {
      // Back by whole loop lengths until the time is before the slide's end again.
      const double length = FStopBarrier.StopLength;
      // For a barrier at 5000 with loop length 2000, a time of 5030 goes back one length to 3030,
      // and a late 9100 goes back three to 3100. Exactly 5000 gives 3000, so the result always
      // lies before the barrier.
      t -= (std::floor((t - FStopBarrier.Time) / length) + 1.0) * length;
      SetLoaderTime(t);
    }
    FBaseTime = LoaderTime();
    if (FMusic) {
      FMusic->SetTime(LoaderTime(), FStopBarrier.Time);
      FMusicRequestPending = false;
    }
  } else {
    SetLoaderTime(t);
  }

  CheckEnd();

  if (FActive && LoaderTime() >= FNextRunApp.Time) {
    TKyvActionInfo run;
    run.code = static_cast<std::int32_t>(TKyvActionCode::RunProgram);
    // The name is copied before the search, which overwrites FNextRunApp. Searching from its own
    // time makes it go on with the following slide, so the same program is not started again on
    // the next pass.
    run.text = FNextRunApp.FileName;
    FindNextRunApp(FNextRunApp.Time);
    if (!run.text.empty()) DoAction(run);
  }

  // A frame that fails to draw leaves the picture as it was; the position is reported all the
  // same, so that the show goes on to its end.
  if (FSlides->Count() > 0)
    RunStep("TKyvEngine.DrawSlides",
            [&] { DrawSlides((state & DrawState::Redraw) || (state & DrawState::Lost)); });

  // After a report at 1000 the time 1020 stays silent and 1021 is reported. Setting the last
  // position to -2147483647 elsewhere forces a report on the next pass; the difference is taken in
  // double, so it cannot overflow.
  if (FLoader && std::abs(LoaderTime() - FLastReportedPos) > 20.0) {
    FLastReportedPos = TruncToInt(LoaderTime());
    const std::int32_t values[4] = {FCurrentSerial, FLastReportedPos,
                                    FSource ? TruncToInt(FSource->ShowLength) : 0, 0};
    PostEngineEvent(KyvEventPosition, values, 3, nullptr, false);
  }
}

void TKyvEngine::DrawSlides(bool force) {
  if (HasVisibleSlides()) {
    Render(force);
    FLastDrawnTime = LoaderTime();
  } else {
    // Hold the last picture until the slides for the new time are ready.
    FRoot->TimeOffset = FLastDrawnTime - LoaderTime();
    // The destructor clears the offset even when drawing throws; a leftover would shift all later
    // frames.
    struct TResetOffset {
      TRootItem* Root;
      ~TResetOffset() { Root->TimeOffset = 0.0; }
    } reset{FRoot.Get()};
    Render(force);
  }
}

bool TKyvEngine::Render(bool force) {
  if (!FLoader) return false;
  const TRect rect = FDrawController->GetViewRect();
  const TRect slideRect =
      FLoader->Producer->CalcSlideViewRect({rect.right - rect.left, rect.bottom - rect.top});
  T3DViewParams view;
  view.Viewport = rect;
  view.VisibleArea = {static_cast<float>(slideRect.left), static_cast<float>(slideRect.top),
                      static_cast<float>(slideRect.right), static_cast<float>(slideRect.bottom)};
  FRoot->View = view;
  const bool arranged = FRoot->ArrangeSlides(FSlides->Items(), FSlides->Count(), FOverlay.Get());
  // A picture whose change flags do not tell everything it draws is drawn every frame.
  if (arranged && (force || !FFirstFrameSent || FRoot->IsChanged() || !FRoot->TracksChanges())) {
    if (FDeferDraw) {
      FFrameDue = true;
      return arranged;
    }
    FFrameDue = false;
    // Slides and overlay may have moved under a resting pointer, so the hover state is worked out
    // again before drawing.
    MouseCheck(FLastMouse);
    if (FSource) {
      FRoot->HiderColour = FSource->HiderColor;
      FRoot->UnsharpAmount = FSource->UnsharpAmount;
    }
    FDrawController->DrawItem(FRoot.Get(), view);
    if (!FFirstFrameSent) {
      PostEngineEvent(KyvEventFirstFrame, nullptr, -1, nullptr, false);
      FFirstFrameSent = true;
    }
  }
  return arranged;
}

// --- barriers and program runs -----------------------------------------------------------------

void TKyvEngine::FindStopBarrier(double time) {
  std::int32_t defIndex = NoSlideIndex;
  double defTime = NoSlideTime;
  const bool playable = FSource && FSource->SlideCount > 0 && FSource->ShowLength > 0;
  if (FSource && FSource->RepeatMode != RepeatModeRepeat) {
    defIndex = std::max(FSource->SlideCount - 1, 0);
    defTime = FSource->ShowLength;
  }
  if (BarriersEnabled && playable) {
    const std::int32_t count = FSource->SlideCount;
    std::int32_t index =
        time == FStopBarrier.Time ? FStopBarrier.SlideIndex : FSource->SlideIndexAtTime(time);
    index = std::max(index, 0);
    std::int32_t checked = 0;
    while (checked < count && index <= defIndex) {
      TSlideInfo info;
      FSource->GetSlideTiming(index, info);
      if (info.End > time) {
        double length = 0;
        // The index runs on in a repeating show while the actions belong to the slides themselves:
        // with 5 slides, index 7 uses the timing of the second round but the action of slide 2.
        if (FSource->GetEndAction(index % count, length)) {
          FStopBarrier = {true, index, info.End, std::max(length, 0.0)};
          return;
        }
        ++checked;
      }
      if (index == std::numeric_limits<std::int32_t>::max()) break;
      ++index;
    }
  }
  FStopBarrier = {false, defIndex, defTime, 0.0};
}

// A program runs 1.0 after its slide starts. At most one round of slides is searched, which is
// enough for a repeating show as well.
void TKyvEngine::FindNextRunApp(double time) {
  if (BarriersEnabled && FSource && FSource->SlideCount > 0 && FSource->ShowLength > 0) {
    const std::int32_t count = FSource->SlideCount;
    std::int32_t start =
        time == FNextRunApp.Time ? FNextRunApp.SlideIndex + 1 : FSource->SlideIndexAtTime(time);
    start = std::max(start, 0);
    // Written as a subtraction so that start plus i cannot overflow.
    for (std::int32_t i = 0; i < count && start <= NoSlideIndex - i; ++i) {
      const std::int32_t index = start + i;
      std::u16string fileName;
      if (!FSource->GetRunApp(index % count, fileName)) continue;
      TSlideInfo info;
      FSource->GetSlideTiming(index, info);
      if (info.Start + 1.0 > time) {
        FNextRunApp = {index, info.Start + 1.0, fileName};
        return;
      }
    }
  }
  FNextRunApp = {NoSlideIndex, NoSlideTime, u""};
}

// --- slides from the loader --------------------------------------------------------------------

void TKyvEngine::OnSlideLoaded(TDrawContainer* container) {
  // Prepares a slide ahead of its use at the loader's current time. Without a drawer it is left
  // unprepared, and SetActive tries again before the clock starts.
  T3DDrawer* drawer = FDrawController->Drawer.Get();
  if (!drawer) {
    DebugOutput(u"?");
    return;
  }
  // The container's own timing is the loader's: the engine's loader field belongs to the GUI
  // thread.
  auto* timing = dynamic_cast<TTiming*>(container->Timing.Get());
  PrepareContainerSlide(drawer, container, timing ? timing->GetTime() : 0.0, false);
}

void TKyvEngine::AcceptSlides(TSlidesCache* snapshot) {
  KYV_ASSERT(snapshot && snapshot->Owner == FLoader.Get(), "Incorrect loader");
  const double t = LoaderTime();
  // A paused show keeps its picture until slides for its own time arrive. While playing, each
  // snapshot is taken.
  if (FPaused && !snapshot->CoversTime(t)) return;
  OpenLog()->Write(u"-----------------");
  FSlides->FreeAll();
  FSlides->AddFrom(snapshot->Items(), snapshot->Count() - 1, snapshot->Count(), false);
  snapshot->Clear();
  std::u16string line = u"Slides ";
  for (std::int32_t i = 0; i < FSlides->Count(); ++i)
    line += UTF8ToUTF16(std::to_string(FSlides->GetItem(i)->SlideIndex)) + u" ";
  OpenLog()->Write(line);
  if (FPaused && FSlides->CoversTime(t) && OnChanged.Assigned()) OnChanged(this);
}

// --- queue messages and picture grabs ----------------------------------------------------------

void TKyvEngine::HandleEvent(TRefObject*, std::int32_t id, TRefObject*, bool& handled) {
  handled = true;
  switch (id) {
    case KyvMsgGrabImage: {
      TRef<TImage> image = GrabImage();
      if (!image) {
        EngineLog()->Write(u"********************* Image not Assigned");
        return;
      }
      TBitmap* bitmap = image->GetBitmap();
      EngineLog()->WritePoint(u"********************* Image ", bitmap ? bitmap->Width : 0,
                              bitmap ? bitmap->Height : 0, u"");
      PostEngineEvent(KyvEventImageGrabbed, nullptr, -1, image.Detach(), true);
      return;
    }
    case KyvMsgCloseDialog:
      if (FOverlay && FOverlay->TopDialog()) FOverlay->StartClosingDialog(-1);
      return;
    case KyvMsgShowHelp:
      ShowDialog(u"help");
      return;
    default:
      KYV_ASSERT(false, "TKyvEngine: unknown queue message");
  }
}

// Draws the current picture without navigation and reads it back. The result is null without a
// loader or drawer, or when nothing could be arranged or drawn. Navigation and presenting are
// restored on both the normal and the failing path.
TRef<TImage> TKyvEngine::GrabImage() {
  T3DDrawer* drawer = FDrawController->Drawer.Get();
  if (!FLoader || !drawer) return nullptr;
  const bool savedHide = FOverlay ? FOverlay->HideNavigation : false;
  if (FOverlay) FOverlay->HideNavigation = true;
  TRef<TImage> image;
  const bool savedNoPresent = drawer->NoPresent;
  try {
    const TRect rect = FDrawController->GetViewRect();
    TSlideProducer* producer = FLoader->Producer;
    const TRect slideRect =
        producer->CalcSlideViewRect({rect.right - rect.left, rect.bottom - rect.top});
    const TSize slideSize = producer->SlideSize();
    T3DViewParams view;
    view.Viewport = rect;
    view.VisibleArea = {static_cast<float>(slideRect.left), static_cast<float>(slideRect.top),
                        static_cast<float>(slideRect.right), static_cast<float>(slideRect.bottom)};
    view.Scale = {static_cast<float>(slideSize.cx), static_cast<float>(slideSize.cy)};
    // The slide is centred in the view: 1600 wide in a view of 1920 starting at 0 gives an origin
    // of 160.
    view.PixelOrigin = {
        static_cast<float>(rect.left + ((rect.right - rect.left) - slideSize.cx) * 0.5),
        static_cast<float>(rect.top + ((rect.bottom - rect.top) - slideSize.cy) * 0.5)};
    FRoot->View = view;
    if (FRoot->ArrangeSlides(FSlides->Items(), FSlides->Count(), FOverlay.Get())) {
      if (FSource) {
        FRoot->HiderColour = FSource->HiderColor;
        FRoot->UnsharpAmount = FSource->UnsharpAmount;
      }
      // The frame is read before it is presented: a window's buffer is undefined afterwards.
      drawer->NoPresent = true;
      if (drawer->DrawItemInView(FRoot.Get(), view)) image = drawer->GrabScreen();
    }
  } catch (...) {
    drawer->NoPresent = savedNoPresent;
    if (FOverlay) FOverlay->HideNavigation = savedHide;
    throw;
  }
  drawer->NoPresent = savedNoPresent;
  if (FOverlay) FOverlay->HideNavigation = savedHide;
  // The grab took the items' changes and left its own picture in the screen's buffer: the
  // screen's next frame is drawn whatever changed.
  FDrawController->Invalidate();
  return image;
}

// --- overlay and mouse -------------------------------------------------------------------------

bool TKyvEngine::OverlayHolds() {
  return FOverlay && FOverlay->HasPausingDialog();
}

bool TKyvEngine::HasDialog() {
  return FOverlay && FOverlay->TopDialog() != nullptr;
}

bool TKyvEngine::OverlayActive() {
  // Without a navigation panel there is no panel to show: a paused show then asks for no
  // update passes.
  return FOverlay && (FOverlay->IsFading() || (FOverlay->Panel && FOverlay->NavOpacity > 0));
}

bool TKyvEngine::UpdateOverlay() {
  if (!FOverlay) return false;
  FOverlay->Update(GetTime());
  return FOverlay->IsChanged();
}

TRef<TThirdSlide> TKyvEngine::MakeOverlay(TKyvSource* source, const TSize& size) {
  TOverlayCallbacks callbacks;
  callbacks.OnIsPlaying = [this](TCustomNavBar*) { return IsPlaying(); };
  callbacks.OnSeek = [this](TCustomNavBar*, double ms) { SeekFromOverlay(ms); };
  callbacks.OnSetVolume = [this](TCustomNavBar*, double value) { SetVolume(value); };
  callbacks.OnTogglePause = [this](TCustomNavBar*) { TogglePause(); };
  const double volume = FMusic ? FMusic->GetMasterVolume() : 0.0;
  return CreateOverlay(source->Accessor, source->Project, std::nearbyint(source->ShowLength),
                       volume, size, callbacks, false, FOverlayOption != 0, FRoot.Get(), nullptr);
}

void TKyvEngine::ShowDialog(const std::u16string& name) {
  if (!FOverlay || !FLoader) return;
  FOverlay->PushDialog(FLoader->Producer->CreateShowDialog(name));
}

void TKyvEngine::MouseEvent(const TKyvMouseRec& rec, const TKyvActionInfo& defaultAction) {
  FLastMouse = rec;
  const bool press = rec.Kind == MousePress;
  if (press) FLastSeekPos = -1.0;
  if (!MouseCheck(FLastMouse) && defaultAction.code != 0) DoAction(defaultAction);
  // Render repeats the mouse check with this record on each drawn frame. Left as a press, one
  // click would act again and again, so it is turned into a plain move.
  FLastMouse.Button = 0;
  FLastMouse.Kind = MouseMove;
  // Hover state follows what the action changed at once.
  if (press) MouseCheck(FLastMouse);
}

bool TKyvEngine::MouseCheck(const TKyvMouseRec& rec) {
  HitText.clear();
  TKyvActionInfo action;
  bool handled = false;
  if (FOverlay) {
    TKyvObject* hit = nullptr;
    FOverlay->HandleMouse(rec.Shift, rec.X, rec.Y, rec.Button, rec.Kind, action, hit, handled);
    if (handled && hit && !hit->Action.empty())
      HitText = hit->ClassName();
    else if (FOverlay->NavState() == 2)
      HitText = "NavPanel";
  }
  // The overlay lies above the slides and has the first claim; slides are asked only if it neither
  // handled the event nor gave an action.
  if (!handled && action.code == 0 && FLoader) {
    const TRect out = FDrawController->GetViewRect();
    const TSize outSize{out.right - out.left, out.bottom - out.top};
    double t = LoaderTime();
    // The test below wants a start strictly before the time, so at 0 a slide starting at 0 would
    // not be found.
    if (t == 0.0) t = 0.1;
    const std::int32_t buttons = (rec.Shift & 16) ? MousePrimaryHeld : 0;
    // During a transition two slides cover the same time. The later one is asked first, and the
    // search ends with the first action found.
    for (std::int32_t i = FSlides->Count() - 1; i >= 0; --i) {
      TDrawContainer* entry = FSlides->GetItem(i);
      const TSlideTimingRecord& timing = entry->TimingRecord;
      if (!entry->Slide || !(timing.Start < t && t <= timing.End + timing.OutLength)) continue;
      TKyvSlide* slide = entry->Slide.Get();
      const TSize design{static_cast<std::int32_t>(std::lround(slide->Size.x)),
                         static_cast<std::int32_t>(std::lround(slide->Size.y))};
      const TSize fit = FitSizeInto(design, outSize);
      if (fit.cx <= 0 || fit.cy <= 0) continue;
      // Takes the view position into the slide's own units. With a fitted width of 1440 in a view
      // of 1920 and a slide 1600 wide, the left margin is 240, so x 960 becomes 720 / 1440 * 1600
      // = 800.
      const float x = static_cast<float>(
          std::nearbyint((rec.X - (outSize.cx - fit.cx) * 0.5) / fit.cx * slide->Size.x));
      const float y = static_cast<float>(
          std::nearbyint((rec.Y - (outSize.cy - fit.cy) * 0.5) / fit.cy * slide->Size.y));
      TKyvObject* hit = HandleSlideMouse(slide, buttons, x, y, 1, rec.Kind, action, true);
      if (hit && !hit->Action.empty()) HitText = hit->ClassName();
      if (action.code != 0) break;
    }
  }
  return DoAction(action);
}

// Returns true for any code other than zero, whether it is dealt with here or passed on as an
// event. Dialog requests stay in the engine, and Exit closes an open dialog before it can end the
// show.
bool TKyvEngine::DoAction(const TKyvActionInfo& action) {
  const auto code = static_cast<TKyvActionCode>(action.code);
  if (action.code == 0) return false;
  if (FOverlay && (code == TKyvActionCode::PreviousSlide || code == TKyvActionCode::NextSlide ||
                   code == TKyvActionCode::GoToSlide || code == TKyvActionCode::OpenShow))
    FOverlay->CloseDialogsForNavigation();
  if (code == TKyvActionCode::Help) {
    ShowDialog(u"help");
  } else if (action.code == 15) {
    ShowDialog(action.text);
  } else if (code == TKyvActionCode::Exit && HasDialog()) {
    FOverlay->StartClosingDialog(-1);
  } else {
    const std::int32_t values[2] = {action.code, action.number};
    TRefObject* text = action.text.empty() ? nullptr : new TStrValue(action.text);
    // The last argument is true just when an object is handed over, as with the grabbed image; an
    // empty text sends none.
    PostEngineEvent(KyvEventAction, values, 1, text, text != nullptr);
  }
  return true;
}

}  // namespace kyv
