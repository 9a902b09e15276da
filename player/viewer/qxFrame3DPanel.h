// The drawn control that paints with Direct3D into its own rectangle of the form's 3D screen, and
// the play animator: the frame loop that runs inside one posted event while a show plays,
// dispatching every other message itself between frames. GUI thread only.
#pragma once

#include <cstdint>
#include <set>
#include <string>

#include "core/base/TRef.h"
#include "core/base/kvTypes.h"
#include "ui/events/qxMethod.h"
#include "ui/events/qxTimer2.h"
#include "ui/services/qxFormServices.h"

namespace kyv {

class T3DScreen;

class TFrame3DPanel : public TFormComponent {
 public:
  // (screen, the panel's rectangle in form pixels)
  using TPaint3DEvent = TMethod<void(T3DScreen*, const TRect&)>;

  TPaint3DEvent OnPaint3D;

  // The screen of the form's Direct3D drawer; nil when the form does not draw through it.
  T3DScreen* GetFormScreen();

  void HandleEvent(TRefObject* sender, std::int32_t tag, std::intptr_t param) override;
  void Paint(TDrawSurfaceEx* surface) override;
  void MouseEvent(qxDrawFrameUtils::TMouseData* mouse) override;
  // The screen's view is set to rect (form pixels) before OnPaint3D.
  virtual void Paint3D(T3DScreen* screen, const TRect& rect, const TRect& clip);
  // The panel or one of its descendants moved.
  virtual void DescendantMoved() {}

 protected:
  using TFormComponent::TFormComponent;

  bool IsSelfOrDescendant(TRefObject* sender) const;
};

class TPlayAnimator : public TEventHandler {
 public:
  using TClock = TMethod<double()>;
  // (animation time ms, paused)
  using TFrameEvent = TMethod<void(double, bool)>;
  using TStateEvent = TMethod<void(TRefObject*)>;

  // services may be nil (the loop then never sees a modal form); an unassigned clock is the
  // program's millisecond clock.
  TPlayAnimator(TFormServices* services, TClock clock = {});

  TFormServices* Services;  // not counted; cleared when the services go
  bool Detached = false;
  TClock Clock;
  std::int32_t EventId = 0;
  double Time = 0.0;
  bool Paused = true;
  bool Scheduled = false;
  bool Rebase = false;
  std::int32_t FrameInterval = 15;
  TFrameEvent OnFrame;
  TStateEvent OnStateChange;
  // Never switched on: the frame loop is the only driver.
  TMultiTimerClient Timer;
  // Frames run and exceptions swallowed in them (for the logs and the tests).
  std::int64_t Frames = 0;
  std::int32_t Swallowed = 0;

  void SetPaused(bool paused);
  void HandleEvent(TRefObject* sender, std::int32_t tag, std::intptr_t param) override;

  // 15 ms below 61 Hz (an unknown rate of 0 or 1 included), else 1000 div rate - 1, at least 1.
  static std::int32_t FrameIntervalFor(std::int32_t refreshRate);
  // Called instead of SetPaused(true) when a start finds a modal form over the served one: the
  // owner pauses through its own state, so that its next un-pause starts the loop again.
  TStateEvent OnModalPause;

 protected:
  void Dispose() override;

 private:
  void OnStartEvent(TRefObject* sender, std::int32_t id, std::intptr_t param);
  void RunLoop();
  void RunFrame();
  // The loop ends: detached, paused or the application ends.
  bool Stopped();
  double ReadClock();

  std::set<std::string> FLogged;
};

}  // namespace kyv
