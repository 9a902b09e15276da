/*
 * Shows one engine's output in a panel and keeps window, play state and engine in step. Opening a
 * show creates the engine at the first call, hands it its own accessor and settings, and sizes the
 * window from the settings or from the engine's report. While playing, the animator calls OnFrame,
 * which advances the engine and repaints if something changed; while paused, update passes arrive
 * in Change, which refreshes the overlay and waits for slides. Paused must change through
 * SetPause, so that engine and animator follow together.
 */
#include "player/viewer/qxKyvShowViewer.h"

#include <algorithm>
#include <cmath>

#include "controls/services/qxDrawFormServices.h"
#include "core/base/kvExceptions.h"
#include "core/documents/kvCommandLine.h"
#include "core/documents/qxIni.h"
#include "core/logs/kvLog.h"
#include "core/os/kvScreen.h"
#include "image/store/qxImage.h"
#include "player/overlay/KyvThirdSlide3.h"
#include "show/loading/qxKyvLoader2.h"
#include "show/objects/qxKyvObjects4.h"
#include "show/pipeline/qxKyvEngineUtils2.h"
#include "show/pipeline/qxKyvSlideLoader2.h"
#include "show/pipeline/qxKyvSlideUtils3.h"
#include "show/resources/qxKyvFileAccessor2.h"
#include "show/visuals/KyvSlide.h"
#include "ui/app/qxApplication.h"
#include "ui/forms/qxForms.h"
#include "ui/frames/qxDrawFrames.h"

namespace kyv {

namespace {

bool HasCoverSwitch() {
  return Commands && Commands->FindCommand(u"cover") != nullptr;
}

TRect DisplayArea() {
  TScreen* screen = GetScreen();
  if (GetDesktopAlignOption()) {
    TRect desktop{};
    screen->GetDesktopRect(desktop);
    return desktop;
  }
  return kvScreen::GetBoundsRect(screen->GetMonitor(GetDisplayOption()));
}

}  // namespace

TRect PlaceShowWindow(const TRect& area, std::int32_t width, std::int32_t height, std::int32_t mode,
                      const TSize& frame) {
  // The size comes from the show: it is kept to at least one pixel and summed in 64 bits, so
  // that no size a show can write overflows; the scaling brings a huge one into the area.
  const std::int64_t areaW = std::int64_t{area.right} - area.left;
  const std::int64_t areaH = std::int64_t{area.bottom} - area.top;
  std::int64_t w = mode == 0 ? areaW : width, h = mode == 0 ? areaH : height;
  w = std::max<std::int64_t>(w, 1);
  h = std::max<std::int64_t>(h, 1);
  std::int64_t totalW = w + frame.cx, totalH = h + frame.cy;
  // The area must be larger than the frame on both sides, or the scale below would be zero or
  // negative.
  const bool areaUsable = areaW > frame.cx && areaH > frame.cy;
  if (areaUsable && (totalW > areaW || totalH > areaH)) {
    // One factor for both sides keeps the proportions: 3840 by 1080 without a frame in a 1920 by
    // 1080 area gives 0.5, hence 1920 by 540. The frame itself is not scaled, so it is added again
    // afterwards.
    const double scale = std::min(static_cast<double>(areaW - frame.cx) / static_cast<double>(w),
                                  static_cast<double>(areaH - frame.cy) / static_cast<double>(h));
    totalW = std::max<std::int64_t>(std::llrint(static_cast<double>(w) * scale), 1) + frame.cx;
    totalH = std::max<std::int64_t>(std::llrint(static_cast<double>(h) * scale), 1) + frame.cy;
  }
  // Without a usable area (no display could be read) the size stays, clamped to what a
  // rectangle can hold.
  totalW = std::min<std::int64_t>(totalW, 65535);
  totalH = std::min<std::int64_t>(totalH, 65535);
  // Centres in the area wherever it lies: with edges 1920 and 3840 and a width of 640, left is
  // (5760 - 640) / 2 = 2560.
  const std::int64_t left = (std::int64_t{area.left} + area.right - totalW) / 2;
  const std::int64_t top = (std::int64_t{area.top} + area.bottom - totalH) / 2;
  return {static_cast<std::int32_t>(left), static_cast<std::int32_t>(top),
          static_cast<std::int32_t>(left + totalW), static_cast<std::int32_t>(top + totalH)};
}

TKyvShowViewer* TKyvShowViewer::Create(TFrameControl* owner) {
  KYV_ASSERT(owner, "TKyvShowViewer: no owner");
  return TFormComponent::Create<TKyvShowViewer>(TFrameControl::Root(owner), true, false, true);
}

TKyvShowViewer::TKyvShowViewer(TFrameControl* owner) : TFrame3DPanel(owner) {
  Animator = MakeRef<TPlayAnimator>(Services);
  Animator->OnFrame = TPlayAnimator::TFrameEvent::Bind<&TKyvShowViewer::OnFrame>(this);
  Animator->OnModalPause = TPlayAnimator::TStateEvent::Bind<&TKyvShowViewer::OnModalPause>(this);
}

void TKyvShowViewer::Dispose() {
  // The animator must be paused before its last reference goes. A scheduled start may keep it
  // alive longer than the viewer, so the callbacks bound to this object are cleared; when that
  // start arrives, it finds the animator paused and runs no frame.
  if (Animator) {
    Animator->SetPaused(true);
    Animator->OnFrame = {};
    Animator->OnModalPause = {};
  }
  Engine.Reset();
  Animator.Reset();
  TFrame3DPanel::Dispose();
}

TQxForm* TKyvShowViewer::Form() {
  auto* drawn = dynamic_cast<TDrawFormServices*>(Services);
  return drawn ? drawn->Form.Get() : nullptr;
}

void TKyvShowViewer::AskUpdate() {
  TDrawFrame::RequestUpdate(this);
}

// --- opening ------------------------------------------------------------------------------------

void TKyvShowViewer::CreateEngine(TIniFile* document) {
  Engine = MakeRef<TKyvEngine>(Application, GetFormScreen(), true, 0);
  Engine->OnChanged = TKyvEngine::TChangedEvent::Bind<&TKyvShowViewer::EngineChanged>(this);
  Engine->OnFirstFrame =
      TCustomKyvEngine::TFirstFrameEvent::Bind<&TKyvShowViewer::EngineFirstFrame>(this);
  Engine->OnPosition =
      TCustomKyvEngine::TPositionEvent::Bind<&TKyvShowViewer::EnginePosition>(this);
  Engine->OnEngineEvent = TCustomKyvEngine::TEngineEvent::Bind<&TKyvShowViewer::EngineEvent>(this);
  // The setting may have been made before there was an engine to take it.
  Engine->BarriersEnabled = BarriersEnabled;
  UpdateViewRect();
  if (!document) return;
  // A missing key counts as full screen. The size passed with mode 0 has no effect on the window,
  // because PlaceShowWindow then takes the area's; otherwise the mode is 2 without a border, the
  // default, and 1 with one.
  if (document->ReadInteger(u"main", u"opt_scr_full", 1) == 1) {
    const TSize size = GetScreen()->GetScreenSize();
    ApplyWindowSize(size.cx, size.cy, 0);
  } else {
    const std::int32_t w = document->ReadInteger(u"main", u"opt_scr_width", 640);
    const std::int32_t h = document->ReadInteger(u"main", u"opt_scr_height", 480);
    ApplyWindowSize(w, h, document->ReadBool(u"main", u"opt_withoutborder", true) ? 2 : 1);
  }
}

bool TKyvShowViewer::OpenShow(TFileAccessor* accessor, TIniFile* document, double startMs) {
  // Holds back the overlay's layout in UpdateViewRect until ApplyWindowSize has set the window for
  // this show.
  AdjustPending = true;
  if (document) {
    const TFColor hider = ColorRefToFColor(
        static_cast<TColorRef>(document->ReadInteger(u"main", u"opt_scr_hidercolor", 0)));
    Backdrop = {hider.B, hider.G, hider.R, 255};
  }
  // A later open reuses the engine, so the window settings read in CreateEngine are applied at the
  // first open; after that the size comes with KyvEventShowOpened.
  if (!Engine) CreateEngine(document);
  // The show on screen keeps its own accessor; the engine gets one of its own over the same
  // files.
  TRef<TFileAccessor> own;
  if (TRef<TKyvShowLocator> current = GetCurrentShow();
      current && accessor && current->Accessor == accessor)
    own = accessor->Clone();
  else
    own = TRef<TFileAccessor>(accessor);
  auto copy = MakeRef<TIniFile>();
  if (document) copy->LoadFrom(document);
  // ProjectOpened gets the copy before the engine does, so a change it makes there reaches the
  // engine and leaves the caller's document alone. Without a document the copy is empty.
  ProjectOpened(copy.Get());
  return Engine->OpenShow(own.Detach(), copy.Detach(), true, true, startMs);
}

// --- engine reports -----------------------------------------------------------------------------

void TKyvShowViewer::EngineChanged(TRefObject*) {
  TDrawFrame::Invalidate(this);
  if (Services) Services->Repaint();
}

void TKyvShowViewer::EngineFirstFrame(TRefObject*) {
  // The line tells a start that drew its show from one that only opened it.
  GetLog()->Write(u"Report 1: first frame");
  // From here on Paint no longer fills the panel with Backdrop.
  FirstFrameShown = true;
  if (Services && !Services->IsVisible()) Services->Show();
}

void TKyvShowViewer::EnginePosition(TRefObject*, std::int32_t position, std::int32_t duration,
                                    bool atEnd) {
  PositionMs = position;
  DurationMs = duration;
  if (OnPosition.Assigned()) OnPosition(this, position, atEnd);
}

void TKyvShowViewer::EngineEvent(TRefObject*, TKyvEventData* data) {
  if (!data) return;
  // Values missing from the event read as 0. An opened event without values therefore means mode
  // 0: full screen, with the size taken from the display area.
  auto value = [&](std::size_t i) { return i < data->Values.size() ? data->Values[i] : 0; };
  switch (data->Kind) {
    case KyvEventAction:
      if (OnAction.Assigned()) {
        TKyvActionInfo action;
        action.code = value(0);
        action.number = value(1);
        if (auto* text = dynamic_cast<TStrValue*>(data->Obj)) action.text = text->Text;
        OnAction(this, action);
      }
      break;
    case KyvEventImageGrabbed:
      // An object that is no image arrives as null, so the handler must accept that.
      if (OnImage.Assigned()) OnImage(this, dynamic_cast<TImage*>(data->Obj));
      break;
    case KyvEventShowOpened:
      ApplyWindowSize(value(0), value(1), value(2));
      break;
    default:
      break;
  }
}

void TKyvShowViewer::ApplyWindowSize(std::int32_t width, std::int32_t height, std::int32_t mode) {
  TQxForm* form = Form();
  if (Services && form) {
    const TRect area = DisplayArea();
    TSize frame{0, 0};
    if (mode == 1) {
      // The border has to be on and full screen off before measuring, as the frame is the outer
      // size less the client size: 656 by 519 around 640 by 480 gives 16 by 39.
      form->SetBorderStyle(1);
      Services->SetFullScreen(false);
      const TSize client = form->GetClientSize();
      frame = {form->Width() - client.cx, form->Height() - client.cy};
    }
    const TRect rect = PlaceShowWindow(area, width, height, mode, frame);
    if (mode == 0) {
      TRect current{};
      Services->GetWindowRect(current);
      if (IsEmptyRect(IntersectRects(rect, current))) {
        // Full screen lands on the monitor the window is on: move it there first.
        Services->SetFullScreen(false);
        const std::int32_t w = current.right - current.left, h = current.bottom - current.top;
        // Keeps the window's size and centres it in the target: 800 by 600 in {1920, 0, 3840,
        // 1080} goes to x = 2480, y = 240.
        const std::int32_t x = (rect.left + rect.right - w) / 2,
                           y = (rect.top + rect.bottom - h) / 2;
        Services->SetWindowRect({x, y, x + w, y + h});
      }
      Services->SetFullScreen(true);
      Services->SetWindowRect(rect);
    } else {
      form->SetBorderStyle(mode == 1 ? 1 : 0);
      Services->SetFullScreen(false);
      Services->SetWindowRect(rect);
    }
  }
  // Cleared even when there is no form, and before UpdateViewRect, which would otherwise skip the
  // overlay.
  AdjustPending = false;
  UpdateViewRect();
}

void TKyvShowViewer::UpdateViewRect() {
  if (!Engine || !Engine->DrawController()) return;
  // The engine draws into the form's own buffer: the rectangle is in form pixels, wherever the
  // window stands on the screen.
  TPoint origin;
  // Sums the offsets up to the root: a panel at (10, 20) in a parent at (100, 50) starts at (110,
  // 70).
  for (const TDrawFrame* f = Frame; f; f = f->Parent) origin = {origin.x + f->X, origin.y + f->Y};
  Engine->DrawController()->SetViewRect({origin.x, origin.y, origin.x + Width, origin.y + Height});
  if (Engine->Overlay() && !AdjustPending)
    Engine->Overlay()->Relayout({Width, Height}, HasCoverSwitch(),
                                Services && Services->IsFullScreen());
}

// --- play state ---------------------------------------------------------------------------------

void TKyvShowViewer::SetPause(bool paused) {
  // Without an engine nothing changes, not even Paused, so the flag never claims a state that the
  // engine was not told.
  if (paused == Paused || !Engine) return;
  Paused = paused;
  Engine->SetPause(paused);
  Animator->SetPaused(paused);
  TDrawFrame::Invalidate(this);
  // Has an effect after a pause only; while playing, the animator's loop brings the frames.
  RequestFrame();
}

void TKyvShowViewer::OnModalPause(TRefObject*) {
  // Through the viewer, so that a later SetPause(false) starts the loop again.
  if (Engine)
    SetPause(true);
  else
    Animator->SetPaused(true);
}

void TKyvShowViewer::SeekTo(std::int32_t ms) {
  if (ms < 0) return;
  if (Engine) Engine->SetPosition(ms);
  // Set at once, so that a reader sees the new position before the engine's next report.
  PositionMs = ms;
  UpdatePausedFrame(false);
}

void TKyvShowViewer::Seek(std::int32_t ms, bool paused) {
  // The position comes first, so that an un-pause starts the loop at the new place.
  SeekTo(ms);
  SetPause(paused);
}

void TKyvShowViewer::GrabPicture() {
  if (Engine) Engine->Events()->Post(KyvMsgGrabImage, nullptr);
}

void TKyvShowViewer::ShowHelp() {
  if (Engine) Engine->Events()->Post(KyvMsgShowHelp, nullptr);
}

void TKyvShowViewer::CloseOverlayDialog() {
  if (Engine) Engine->Events()->Post(KyvMsgCloseDialog, nullptr);
}

void TKyvShowViewer::SetBarriersEnabled(bool enabled) {
  BarriersEnabled = enabled;
  if (Engine) Engine->BarriersEnabled = enabled;
}

bool TKyvShowViewer::MouseActionToEngine(std::uint8_t shift, std::int32_t x, std::int32_t y,
                                         std::int32_t button, std::uint8_t kind,
                                         const TKyvActionInfo& defaultAction) {
  if (!Engine) return false;
  TKyvMouseRec rec;
  rec.Shift = shift;
  rec.X = x;
  rec.Y = y;
  rec.Button = button;
  rec.Kind = kind;
  Engine->MouseEvent(rec, defaultAction);
  RequestFrame();
  return Engine->HasHitText();
}

bool TKyvShowViewer::MouseToEngine(std::uint8_t shift, std::int32_t x, std::int32_t y,
                                   std::int32_t button, std::uint8_t kind) {
  return MouseActionToEngine(shift, x, y, button, kind, TKyvActionInfo{});
}

// --- paused frames ------------------------------------------------------------------------------

bool TKyvShowViewer::AllSlidesPrepared() {
  TKyvSlideLoader* loader = Engine ? Engine->Loader() : nullptr;
  // Without a loader, its timing or the slide cache nothing can be judged, which counts as not
  // prepared and keeps a paused viewer waiting.
  if (!loader || !loader->Timing || !Engine->Slides()) return false;
  T3DDrawer* drawer = Engine->DrawController() ? Engine->DrawController()->Drawer.Get() : nullptr;
  const double t = loader->GetTime();
  TSlidesCache* slides = Engine->Slides();
  for (std::int32_t i = 0; i < slides->Count(); ++i) {
    TDrawContainer* entry = slides->GetItem(i);
    if (!entry->Slide) continue;
    // Readiness is asked for the slide's own time: at 12000 a slide that starts at 10000 is asked
    // about 2000. One slide with ReadyNone is enough to answer false.
    if (entry->Slide->GetReadyState(drawer, t - entry->TimingRecord.Start) == ReadyNone)
      return false;
  }
  return true;
}

void TKyvShowViewer::RequestFrame() {
  if (!Paused || !Engine || !Engine->OverlayActive()) return;
  // Invalidates when the overlay reports a change, but asks for another pass in either case.
  // Change calls this method again, so an active overlay keeps being updated while the show is
  // paused.
  if (Engine->UpdateOverlay()) TDrawFrame::Invalidate(this);
  AskUpdate();
}

void TKyvShowViewer::UpdatePausedFrame(bool force) {
  // Cleared first and set again if slides are still missing. Change then retries with force set,
  // so the picture is repainted once they are ready.
  WaitingForSlides = false;
  if (!Paused || !Engine) return;
  if (AllSlidesPrepared()) {
    if (force) TDrawFrame::Invalidate(this);
  } else {
    WaitingForSlides = true;
    AskUpdate();
  }
}

void TKyvShowViewer::Change() {
  TFrame3DPanel::Change();
  RequestFrame();
  if (WaitingForSlides) UpdatePausedFrame(true);
  // Paint skips the 3D drawing for its first two calls; this keeps paints coming until they are
  // used up.
  if (PaintCount < 2) TDrawFrame::Invalidate(this);
}

// --- frames and paints --------------------------------------------------------------------------

void TKyvShowViewer::OnFrame(double, bool) {
  // While nothing on screen changes, the engine's pass is all a frame does: nothing is painted
  // or presented.
  if (Engine && !Engine->Advance()) return;
  // Advance has already run for this frame; the flag lets Paint3D tell the engine so by passing
  // false. The guard resets it even when the repaint throws, since RunFrame swallows the exception
  // and the loop goes on.
  InFrame = true;
  struct TReset {
    bool& Flag;
    ~TReset() { Flag = false; }
  } reset{InFrame};
  TDrawFrame::Invalidate(this);
  if (Services) Services->Repaint();
}

void TKyvShowViewer::Paint(TDrawSurfaceEx* surface) {
  // The form is shown as soon as the show opens, while its slides may still be loading: until
  // the first frame it shows the show's background, not the form's colour.
  if (!FirstFrameShown) surface->FillRect({0, 0, Width, Height}, Backdrop);
  // The first paints come before the form has its final size: they only ask for another pass.
  if (PaintCount < 2)
    AskUpdate();
  else
    TFrame3DPanel::Paint(surface);
  ++PaintCount;
}

void TKyvShowViewer::Paint3D(T3DScreen* screen, const TRect& rect, const TRect& clip) {
  // The base call sets the view to the panel's rectangle and must come before the engine draws.
  TFrame3DPanel::Paint3D(screen, rect, clip);
  if (Engine) Engine->Paint(!InFrame);
}

void TKyvShowViewer::Resized() {
  TFrame3DPanel::Resized();
  // The base goes first; the engine's rectangle and the overlay's layout both depend on the
  // panel's size.
  UpdateViewRect();
}

// --- input --------------------------------------------------------------------------------------

void TKyvShowViewer::MouseEvent(qxDrawFrameUtils::TMouseData* mouse) {
  const std::int32_t steps = TMouseWheelData::GetSteps(mouse->Wheel);
  // A wheel message that makes no whole step goes to OnMouse like any other mouse message.
  if (mouse->Kind == mkWheel && steps != 0) {
    if (OnWheel.Assigned()) OnWheel(this, mouse->Shift, mouse->Pos.x, mouse->Pos.y, steps);
  } else if (OnMouse.Assigned()) {
    OnMouse(this, mouse->Shift, mouse->Pos.x, mouse->Pos.y, mouse->Button, mouse->Kind);
  }
  TFrame3DPanel::MouseEvent(mouse);
  // Set last, so the viewer's cursor replaces a result left by the base class.
  mouse->Result = Cursor;
}

void TKyvShowViewer::KeyDown(TKeyboardData* key) {
  if (OnKey.Assigned()) {
    OnKey(this, key->Shift, key->Key, key->State);
    // A key that is 0 after OnKey counts as handled; the base class still gets the call.
    if (key->Key == 0) key->Handled = 1;
  }
  TFrame3DPanel::KeyDown(key);
}

}  // namespace kyv
