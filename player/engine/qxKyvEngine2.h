// The playback engine: plays one open show at a time on the GUI thread. Each paint of the viewer
// runs one pass: the pass applies a pending position request, decides whether the show plays,
// takes the play time from the music clock, stops or loops at slide barriers, fires scheduled
// program runs, arranges and draws the frame, and reports the position. Per show the engine owns
// a slide loader, a music player and the overlay; old loaders and music players are retired to
// the kill thread, which frees them away from the GUI thread.
#pragma once

#include <cstdint>
#include <set>
#include <string>

#include "core/base/TRef.h"
#include "core/base/kvTypes.h"
#include "player/engine/qxKyvEngineTypes.h"
#include "show/objects/qxKyvActions.h"

namespace kyv {

class T3DScreen;
class TApplication;
class TCustomMusicPlayer;
class TDrawContainer;
class TFileAccessor;
class TFrameInterpolator;
class TImage;
class TIniFile;
class TKillThread;
class TKyvDrawController;
class TKyvSlideLoader;
class TKyvSource;
class TRootItem;
class TSlidesCache;
class TThirdSlide;
class TSafeCriticalSection;

// A position request: applied at once, or by the next pass when one is still pending.
class TOpenParams : public TRefObject {
 public:
  bool Pause = false;  // the pause state to apply with it
  std::int32_t Serial = 0;
  std::int32_t Time = 0;  // ms
};

// What no barrier and no program run is found at.
inline constexpr std::int32_t NoSlideIndex = 2147483646;
inline constexpr double NoSlideTime = static_cast<double>(3.4e38f);

// The next slide end at which the engine stops (StopLength 0) or loops back by StopLength.
struct TStopBarrier {
  bool Found = false;
  std::int32_t SlideIndex = NoSlideIndex;  // counts on across repeats of the show
  double Time = NoSlideTime;
  double StopLength = 0.0;
};

struct TRunAppRecord {
  std::int32_t SlideIndex = NoSlideIndex;
  double Time = NoSlideTime;
  std::u16string FileName;
};

// Mouse input in client pixels. Kind: 0 move, 1 press, 2 release. Shift: the key bits, with 16
// for the left button held.
struct TKyvMouseRec {
  std::uint8_t Shift = 0;
  std::int32_t X = 0;
  std::int32_t Y = 0;
  std::int32_t Button = 0;
  std::uint8_t Kind = 0;
};

class TKyvEngine : public TCustomKyvEngine {
 public:
  using TChangedEvent = TMethod<void(TRefObject*)>;

  // Created paused or not, with no show. screen may be nil (nothing is drawn then).
  TKyvEngine(TApplication* app, T3DScreen* screen, bool paused, std::uint8_t overlayOption);

  // Opens a show from its project; a project that cannot be opened as a show (no "Main", a
  // broken time table) leaves the engine without a show and answers false. A nil project is an
  // assertion. With noAddRef the caller's reference of the project passes to the engine.
  bool OpenShow(TFileAccessor* accessor, TIniFile* project, bool ownsAccessor, bool noAddRef,
                double startTime);
  // Replaces the open show; the source's reference passes to the engine (nil closes the show).
  // False when the show's overlay cannot be made (the show is closed again).
  bool Open(TKyvSource* source, double startTime);

  void SetPause(bool paused);
  // Ignored below 0; applied before it returns.
  void SetPosition(std::int32_t ms);
  // One pass under the frame lock. Exceptions are swallowed (the next paint runs a new pass);
  // each place and exception class is logged once. The frame is drawn when invalidate asks for
  // it or when what it shows changed; without invalidate, a frame that the last Advance found
  // due is drawn instead of a pass.
  void Paint(bool invalidate);
  // A pass of the frame loop that leaves the drawing to the next Paint(false): true when a frame
  // is due, false while nothing on screen changes.
  bool Advance();

  // The viewer's mouse input; defaultAction is carried out when nothing was hit.
  void MouseEvent(const TKyvMouseRec& rec, const TKyvActionInfo& defaultAction);
  bool HasDialog();
  bool HasHitText() const { return !HitText.empty(); }
  bool OverlayActive();
  // The overlay's time := GetTime; true when that changed the overlay.
  bool UpdateOverlay();
  bool HasVisibleSlides();
  // The play time: from the music clock while active, else where the show stands.
  double GetTime();
  // The picture as the show draws it now, at the producer's slide size; nil without one.
  TRef<TImage> GrabImage();

  void Stop() override;

  // Read by the viewer and the tests.
  TKyvSource* Source() const { return FSource; }
  TKyvSlideLoader* Loader() const { return FLoader.Get(); }
  TCustomMusicPlayer* Music() const { return FMusic.Get(); }
  TThirdSlide* Overlay() const { return FOverlay.Get(); }
  TRootItem* Root() const { return FRoot.Get(); }
  TKyvDrawController* DrawController() const { return FDrawController.Get(); }
  TKillThread* KillThread() const { return FKillThread.Get(); }
  TSlidesCache* Slides() const { return FSlides.Get(); }
  bool Paused() const { return FPaused; }
  bool Active() const { return FActive; }
  bool StoppedAtBarrier() const { return FStoppedAtBarrier; }
  // The slide (counted through repeats) at whose end the engine last stopped.
  std::int32_t StoppedSlideIndex() const { return FStoppedSlideIndex; }
  const TStopBarrier& StopBarrier() const { return FStopBarrier; }
  const TRunAppRecord& NextRunApp() const { return FNextRunApp; }
  std::int32_t CurrentSerial() const { return FCurrentSerial; }

  // Set by the viewer (true in the player): slide end actions and program runs are scheduled.
  bool BarriersEnabled = true;
  std::string HitText;
  TChangedEvent OnChanged;

 protected:
  void Dispose() override;
  void ThreadStarted() override;
  void ThreadFinished() override;
  void Step() override;
  void HandleEvent(TRefObject* sender, std::int32_t id, TRefObject* param, bool& handled) override;

  // One pass; Paint runs it under the frame lock.
  void MainLoop();

 private:
  static std::int32_t GetWindowMode(TKyvSource* source, TSize& size);
  void CloseShow(bool stopMusic);
  void NewMusicPlayer();
  void RetireMusic();
  void ProcessAsyncOpen();
  void SetActive(bool active);
  double LoaderTime() const;
  void SetLoaderTime(double time);
  bool SlidesReady();
  bool AllSlidesPrepared(bool strict);
  bool IsMusicReady();
  bool CheckEnd();
  bool Render(bool force);
  void DrawSlides(bool force);
  void FindStopBarrier(double time);
  void FindNextRunApp(double time);
  bool MouseCheck(const TKyvMouseRec& rec);
  bool DoAction(const TKyvActionInfo& action);
  bool OverlayHolds();
  void ShowDialog(const std::u16string& name);
  TRef<TThirdSlide> MakeOverlay(TKyvSource* source, const TSize& size);
  void PrepareSlide(TDrawContainer* container, double loaderTime);
  void LogSwallowed(const char* place, const std::string& className, const std::string& message);
  // Runs a step of the pass that the show's data can make fail: an exception is logged as a
  // swallowed one and the pass goes on.
  template <class TStep>
  void RunStep(const char* place, TStep&& step);

  // Loader callbacks: loader thread, GUI thread.
  void OnSlideLoaded(TDrawContainer* container);
  void AcceptSlides(TSlidesCache* snapshot);
  // Overlay callbacks.
  bool IsPlaying();
  void SeekFromOverlay(double ms);
  void SetVolume(double value);
  void TogglePause();

  TKyvSource* FSource = nullptr;  // the loader holds its reference
  bool FPaused;
  TRef<TFrameInterpolator> FInterpolator;
  std::int32_t FCurrentSerial = 0;
  TRef<TOpenParams> FPendingRequest;
  TRef<TKyvDrawController> FDrawController;
  TRef<TRootItem> FRoot;
  bool FActive = false;
  double FBaseTime = 0.0;
  TRef<TCustomMusicPlayer> FMusic;
  TRef<TThirdSlide> FOverlay;
  std::uint8_t FOverlayOption;
  TRef<TKyvSlideLoader> FLoader;
  TRef<TKillThread> FKillThread;
  TRef<TSlidesCache> FSlides;
  bool FFirstFrameSent = false;
  std::int32_t FLastReportedPos = -2147483647;
  TKyvMouseRec FLastMouse;
  TStopBarrier FStopBarrier;
  TRunAppRecord FNextRunApp;
  bool FStoppedAtBarrier = false;
  std::int32_t FStoppedSlideIndex = -1;
  bool FEndReported = false;
  float FVolume = 1.0f;
  TRef<TSafeCriticalSection> FFrameLock;
  double FLastDrawnTime = 0.0;
  // Set while Advance runs a pass: a frame found due is left to the paint that follows.
  bool FDeferDraw = false;
  // A frame found due and not drawn yet.
  bool FFrameDue = false;
  double FLastSeekPos = -1.0;
  // A reposition the music player has not taken over yet (it answered late): no further one
  // is sent until it has.
  bool FMusicRequestPending = false;
  double FMusicRequestTime = 0.0;
  // Place and exception class of every swallowed exception already logged.
  std::set<std::string> FSwallowedLogged;
};

// The engine's log of its open steps: lines are formatted and dropped.
extern TLog* KyvOpenLog;
void qxKyvEngine2Initialization();

}  // namespace kyv
