/*
 * Draws a control through the form's 3D screen and paces a running show. A paint takes the screen
 * from the surface it is given, sets the view to the panel's rectangle, calls OnPaint3D and puts
 * the old view back. The animator turns an un-pause into a posted event, whose handler stays in
 * the frame loop until a pause, the end of the services or the end of the application. Its owner
 * must pause it before letting it go.
 */
#include "player/viewer/qxFrame3DPanel.h"

#include <cmath>
#include <exception>
#include <typeinfo>

#include "controls/services/qxDrawFormServices.h"
#include "core/base/TickTimer.h"
#include "core/base/kvExceptions.h"
#include "core/logs/kvLog.h"
#include "core/logs/qxLog.h"
#include "core/os/kvScreen.h"
#include "core/text/qxUTF8.h"
#include "device3d/Dev3DApp2.h"
#include "ui/app/qxApplication.h"
#include "ui/drawn/qxDev3DDrawer.h"
#include "ui/drawn/qxDrawForm.h"

namespace kyv {

// --- TFrame3DPanel ------------------------------------------------------------------------------

namespace {

TDev3DDrawer* Dev3DDrawerOf(TFormServices* services) {
  auto* drawn = dynamic_cast<TDrawFormServices*>(services);
  if (!drawn || !drawn->Form || !drawn->Form->Surface) return nullptr;
  return dynamic_cast<TDev3DDrawer*>(drawn->Form->Surface->Drawer.Get());
}

}  // namespace

T3DScreen* TFrame3DPanel::GetFormScreen() {
  TDev3DDrawer* drawer = Dev3DDrawerOf(Services);
  return drawer ? drawer->Screen.Get() : nullptr;
}

bool TFrame3DPanel::IsSelfOrDescendant(TRefObject* sender) const {
  for (auto* c = dynamic_cast<TFrameControl*>(sender); c; c = c->Parent)
    if (c == this) return true;
  return false;
}

void TFrame3DPanel::HandleEvent(TRefObject* sender, std::int32_t tag, std::intptr_t param) {
  if (tag == ceMoved && IsSelfOrDescendant(sender)) DescendantMoved();
  TFormComponent::HandleEvent(sender, tag, param);
}

void TFrame3DPanel::Paint(TDrawSurfaceEx* surface) {
  auto* target = dynamic_cast<TDevDrawSurface*>(surface);
  if (!target) return;
  auto* drawer = dynamic_cast<TDev3DDrawer*>(target->Drawer.Get());
  if (!drawer || !drawer->Screen) return;
  const TRect own{surface->Offset.x, surface->Offset.y, surface->Offset.x + Width,
                  surface->Offset.y + Height};
  TRect clip;
  if (!target->GetClipRect(clip)) return;
  const TRect rect = IntersectRects(own, clip);
  if (IsEmptyRect(rect)) return;
  T3DScreen* screen = drawer->Screen.Get();
  T3DViewParams saved;
  screen->GetView(saved);
  // The view is restored on both ways out; otherwise whatever is drawn next through this screen
  // would use this panel's rectangle.
  try {
    Paint3D(screen, own, rect);
  } catch (...) {
    screen->SetView(saved);
    throw;
  }
  screen->SetView(saved);
}

void TFrame3DPanel::Paint3D(T3DScreen* screen, const TRect& rect, const TRect& /*clip*/) {
  T3DViewParams view = screen->View;
  view.Viewport = rect;
  // The visible area starts at zero wherever the panel lies: a rect of {100, 50, 420, 290} gives
  // 320 by 240.
  view.VisibleArea = {0.0f, 0.0f, static_cast<float>(rect.right - rect.left),
                      static_cast<float>(rect.bottom - rect.top)};
  screen->SetView(view);
  if (OnPaint3D.Assigned()) OnPaint3D(screen, rect);
}

void TFrame3DPanel::MouseEvent(qxDrawFrameUtils::TMouseData* mouse) {
  TFormComponent::MouseEvent(mouse);
  if (mouse->Kind == mkDown && mouse->Button == mbLeft) Click();
}

// --- TPlayAnimator ------------------------------------------------------------------------------

namespace {

double DefaultClock(void*) {
  return ReadMillisecondClock();
}

}  // namespace

std::int32_t TPlayAnimator::FrameIntervalFor(std::int32_t refreshRate) {
  if (refreshRate < 61) return 15;
  // At 144 Hz this is 6 - 1 = 5; at 600 Hz, 1 - 1 = 0 is raised to 1, so the interval stays
  // positive.
  return std::max(1, 1000 / refreshRate - 1);
}

TPlayAnimator::TPlayAnimator(TFormServices* services, TClock clock)
    : Services(services), Clock(clock) {
  if (!Clock.Assigned()) Clock = TClock{&DefaultClock, nullptr};
  if (Services && Services->Events) Services->Events->Subscribe(0, this);
  KYV_ASSERT(Application, "TPlayAnimator: no application");
  EventId = Application->AddNewHandler(TEventProc::Bind<&TPlayAnimator::OnStartEvent>(this));
  FrameInterval = FrameIntervalFor(GetScreen()->GetRefreshRate());
  Timer.SetInterval(FrameInterval);
}

void TPlayAnimator::Dispose() {
  if (Services && Services->Events) Services->Events->UnsubscribeAll(this);
  Services = nullptr;
  // A scheduled start holds its own reference until its handler ends; being paused by now is the
  // owner's duty.
  KYV_ASSERT(!Scheduled, "TPlayAnimator: freed while a start is scheduled");
  KYV_ASSERT(Paused, "TPlayAnimator: freed while running");
  Timer.Done();
  if (Application) {
    Application->RemoveHandler(EventId, TEventProc::Bind<&TPlayAnimator::OnStartEvent>(this));
    Application->ReleaseEventID(EventId);
  }
  TEventHandler::Dispose();
}

void TPlayAnimator::HandleEvent(TRefObject* sender, std::int32_t tag, std::intptr_t param) {
  TEventHandler::HandleEvent(sender, tag, param);
  // Tag 0 from the services means they are going: the pointer is dropped, and Detached ends a
  // running loop at its next test.
  if (tag == 0 && Services && sender == Services) {
    Services = nullptr;
    Detached = true;
  }
}

double TPlayAnimator::ReadClock() {
  return Clock();
}

void TPlayAnimator::SetPaused(bool paused) {
  if (Paused == paused) return;
  // A pause just sets the flag, which the loop reads at its next test. An un-pause while Scheduled
  // is set posts nothing: the pending start or the running loop finds Paused false and goes on.
  Paused = paused;
  if (!paused && !Scheduled && Application) {
    // A scheduled start holds a reference, so that the animator outlives its pending event even
    // when its owner lets it go meanwhile.
    AddRef();
    if (Application->PostEvent(EventId, 0))
      Scheduled = true;
    else
      Release();
  }
  if (OnStateChange.Assigned()) OnStateChange(this);
}

void TPlayAnimator::OnStartEvent(TRefObject*, std::int32_t id, std::intptr_t) {
  KYV_ASSERT(id == EventId, "TPlayAnimator: foreign start event");
  KYV_ASSERT(Scheduled, "TPlayAnimator: start event that was not scheduled");
  // Takes over the reference SetPaused added, whichever way the handler returns. Since clear is
  // declared later, it is destroyed first: Scheduled is reset before that reference is released,
  // as Dispose requires.
  TRef<TPlayAnimator> self = TRef<TPlayAnimator>::Adopt(this);
  struct TClear {
    TPlayAnimator* A;
    ~TClear() { A->Scheduled = false; }
  } clear{this};
  if (Services && Services->HasModalChild()) {
    // A modal form runs its own loop: the show waits for it, paused where the owner can see it.
    if (OnModalPause.Assigned())
      OnModalPause(this);
    else
      SetPaused(true);
    return;
  }
  RunLoop();
}

void TPlayAnimator::RunFrame() {
  if (!OnFrame.Assigned()) return;
  try {
    OnFrame(Time, Paused);
  } catch (const std::exception& e) {
    // A failing frame does not end the loop. Each exception is counted, but a type is logged once,
    // so that a repeating one does not flood the log.
    ++Swallowed;
    if (FLogged.insert(typeid(e).name()).second)
      GetLog()->Write(u"TPlayAnimator frame: " + UTF8ToUTF16(typeid(e).name()) + u": " +
                      UTF8ToUTF16(e.what()));
  } catch (...) {
    ++Swallowed;
    if (FLogged.insert("...").second) GetLog()->Write(u"TPlayAnimator frame: unknown exception");
  }
}

bool TPlayAnimator::Stopped() {
  return Detached || Paused || Application->Terminated() || Application->TerminateCalled();
}

void TPlayAnimator::RunLoop() {
  // Paused time must not be played, so the first frame sets a new base. A pause that came before
  // the event means no frame at all.
  Rebase = true;
  if (Paused) return;
  double base = 0.0;
  for (;;) {
    const double c = ReadClock();
    if (Rebase) {
      // The new base continues from the Time reached: with Time 400 and c 1000 it is -600, so a
      // frame at c 1015 gets Time 415.
      base = Time - c;
      Rebase = false;
    } else {
      Time = c + base;
    }
    ++Frames;
    RunFrame();
    // This loop runs inside an event handler, so other messages are served from here; their
    // handlers may pause or detach, hence the test that follows.
    Application->ProcessMessages();
    if (Stopped()) break;
    if (Rebase) continue;
    double elapsed = std::round(ReadClock() - c);
    // With an interval of 15 the limit is max(45, 50) = 50: after 49 ms Time catches up, after 50
    // ms the next frame repeats the old Time.
    if (elapsed >= std::max(3 * FrameInterval, 50)) Rebase = true;  // the lost time is not played
    // A frame that presented has waited out its interval in the present; one that drew nothing
    // waits here for the rest of it. Messages that come meanwhile (input, timer ticks, posted
    // events) are handled at once, yet bring no frame before its time: a still slide would
    // otherwise run the engine's pass at every tick of a mouse poll as well.
    while (elapsed < FrameInterval &&
           Application->WaitForMessages(static_cast<std::uint32_t>(FrameInterval - elapsed))) {
      Application->ProcessMessages();
      if (Stopped() || Rebase) break;
      elapsed = std::round(ReadClock() - c);
    }
    if (Stopped()) break;
  }
}

}  // namespace kyv
