// The show viewer: the part of the main form in which the show is drawn. It owns the playback
// engine (made at the first show and kept) and the play animator that drives the frame loop
// while the show plays; each paint becomes an engine pass; mouse, wheel and key input go on to
// the main form and the engine; the engine's reports become the main form's callbacks, and the
// window size a show asks for is applied to the form. GUI thread only.
#pragma once

#include <cstdint>
#include <string>

#include "core/base/TRef.h"
#include "core/base/kvTypes.h"
#include "core/values/qxColorTypes.h"
#include "player/engine/qxKyvEngine2.h"
#include "player/viewer/qxFrame3DPanel.h"

namespace kyv {

class TFileAccessor;
class TImage;
class TIniFile;
class TKyvEventData;
class TQxForm;

// Where a show's window goes. area: the desktop or the chosen display; (width, height) the
// show's size; frame the window's border (window size minus client size, zero without one).
// Mode 0 takes the whole area; a window that does not fit is scaled down, border included, and
// centred.
TRect PlaceShowWindow(const TRect& area, std::int32_t width, std::int32_t height, std::int32_t mode,
                      const TSize& frame);

class TKyvShowViewer : public TFrame3DPanel {
 public:
  using TMouseEvent = TMethod<void(TRefObject*, std::uint8_t, std::int32_t, std::int32_t,
                                   std::int32_t, std::uint8_t)>;
  using TWheelEvent =
      TMethod<void(TRefObject*, std::uint8_t, std::int32_t, std::int32_t, std::int32_t)>;
  // (sender, shift, key by reference: 0 once handled, kind)
  using TKeyEvent = TMethod<void(TRefObject*, std::uint8_t, std::uint16_t&, std::uint8_t)>;
  // (sender, position ms, at end)
  using TPositionEvent = TMethod<void(TRefObject*, std::int32_t, bool)>;
  using TActionEvent = TMethod<void(TRefObject*, const TKyvActionInfo&)>;
  // The picture's reference stays the report's: a receiver that keeps it adds its own.
  using TImageEvent = TMethod<void(TRefObject*, TImage*)>;

  // A viewer on the owner's root control, anchored to it, hidden, taking focus; paused, no
  // engine. The owner's child array holds the viewer.
  static TKyvShowViewer* Create(TFrameControl* owner);

  TRef<TKyvEngine> Engine;
  bool InFrame = false;
  TRef<TPlayAnimator> Animator;
  bool Paused = true;
  std::int32_t PositionMs = 0;
  std::int32_t DurationMs = 0;
  bool BarriersEnabled = false;
  bool WaitingForSlides = false;
  std::int32_t PaintCount = 0;
  bool AdjustPending = false;
  // The engine has reported its first frame; until then the viewer shows Backdrop.
  bool FirstFrameShown = false;
  // The show's background (its hider colour), which the window shows before the show's first
  // frame instead of the form's own colour.
  TFColorA Backdrop{0, 0, 0, 255};
  std::int32_t Cursor = 0;
  TMouseEvent OnMouse;
  TWheelEvent OnWheel;
  TKeyEvent OnKey;
  TPositionEvent OnPosition;
  TActionEvent OnAction;
  TImageEvent OnImage;

  // Hands the show to the engine (made on the first call); the engine gets its own copy of the
  // project. False when the engine could not open it.
  bool OpenShow(TFileAccessor* accessor, TIniFile* document, double startMs);
  void SetPause(bool paused);
  void SeekTo(std::int32_t ms);
  void Seek(std::int32_t ms, bool paused);
  void GrabPicture();
  void ShowHelp();
  void CloseOverlayDialog();
  void SetBarriersEnabled(bool enabled);
  // True when the mouse is over an object with an action or over the navigation panel.
  bool MouseActionToEngine(std::uint8_t shift, std::int32_t x, std::int32_t y, std::int32_t button,
                           std::uint8_t kind, const TKyvActionInfo& defaultAction);
  bool MouseToEngine(std::uint8_t shift, std::int32_t x, std::int32_t y, std::int32_t button,
                     std::uint8_t kind);

  void RequestFrame();
  void UpdatePausedFrame(bool force);
  void UpdateViewRect();
  // Report 17: the window takes the show's size and mode.
  void ApplyWindowSize(std::int32_t width, std::int32_t height, std::int32_t mode);

  void Paint(TDrawSurfaceEx* surface) override;
  void MouseEvent(qxDrawFrameUtils::TMouseData* mouse) override;
  void Resized() override;
  void Change() override;
  void KeyDown(TKeyboardData* key) override;
  void Paint3D(T3DScreen* screen, const TRect& rect, const TRect& clip) override;
  // Called with the engine's copy of the project at each open.
  virtual void ProjectOpened(TIniFile* /*project*/) {}

 protected:
  friend class TFormComponent;
  explicit TKyvShowViewer(TFrameControl* owner);
  void Dispose() override;

 private:
  void OnFrame(double time, bool paused);
  void OnModalPause(TRefObject* sender);
  void EngineChanged(TRefObject* sender);
  void EngineFirstFrame(TRefObject* sender);
  void EnginePosition(TRefObject* sender, std::int32_t position, std::int32_t duration, bool atEnd);
  void EngineEvent(TRefObject* sender, TKyvEventData* data);
  void CreateEngine(TIniFile* document);
  // Every slide of the snapshot reports some ready state.
  bool AllSlidesPrepared();
  void AskUpdate();
  TQxForm* Form();
};

}  // namespace kyv
