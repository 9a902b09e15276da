/*
 * Connects a frame tree to a window: input, timer ticks, resizes and postman deliveries are
 * forwarded to the tree inside a BeginUpdate/EndUpdate bracket. Changes made within a bracket only
 * set LayoutPending or PaintPending on the device, and the outermost EndUpdate flushes them and,
 * if something is still pending, paints the surface, which leads to RenderSurface. UpdateCount
 * holds the bracket nesting, EventDepth turns away mouse and key input that arrives while an event
 * is being routed or a modal form runs, and PaintDepth makes the device ignore invalidations
 * caused by painting. Every BeginUpdate needs its EndUpdate, hence the exit guards.
 */
#include "ui/frames/qxDrawFrameForm.h"

#include <algorithm>

#include "core/base/TickTimer.h"
#include "core/base/kvExceptions.h"
#include "core/os/kvScreen.h"
#include "platform/window/WinDisplay.h"
#include "ui/app/qxApplication.h"
#include "ui/events/qxThreadTimer.h"
#include "ui/forms/qxImageTextElement.h"

namespace kyv {

namespace {

std::uint32_t NowMs() {
  return static_cast<std::uint32_t>(GetMilliseconds());
}

// Runs the closing half of a bracket also when the work raised.
template <class F>
struct TOnExit {
  F Code;
  ~TOnExit() { Code(); }
};
template <class F>
TOnExit(F) -> TOnExit<F>;

}  // namespace

// Clamping first also keeps a reported rate of 0 from dividing by zero: 0 becomes 60 and gives 16
// ms, 144 gives 6 ms, and 1000 or above gives 1 ms.
std::uint32_t RedrawIntervalFor(std::int32_t refreshRate) {
  return 1000u / static_cast<std::uint32_t>(std::clamp(refreshRate, 60, 1000));
}

// ---- device

TFormDevice::TFormDevice(TDrawFrameForm* form, float pixelsPerInchX, float pixelsPerInchY)
    : TFrameDevice(pixelsPerInchX, pixelsPerInchY), Form(form) {}

// Form is null once the form has been disposed, and RedrawTimer is null without an application, so
// a request from a device that outlives either does nothing.
void TFormDevice::SetUpdateTimer(bool active) {
  if (Form && Form->RedrawTimer) Form->RedrawTimer->SetEnabled(active);
}

std::int32_t TFormDevice::RefreshMouse(TDrawFrame* root) {
  // Cleared before the refresh, so that a request raised while it runs is kept.
  MouseRefreshPending = 0;
  const std::int32_t cursor = TFrameDevice::RefreshMouse(root);
  if (Form) Form->SetCursor(cursor);
  return cursor;
}

TPoint TFormDevice::ScreenOrigin(TDrawFrame*) {
  return Form ? Form->ClientToScreen({0, 0}) : TPoint{};
}

// Nothing is painted here; the request waits for the end of the bracket or the next render. An
// empty rectangle asks for layout alone, while any other one marks that area of the surface for
// painting.
void TFormDevice::InvalidateRect(const TRect& rect) {
  if (!Form || !Form->Surface || PaintDepth > 0) return;
  if (IsRectEmpty(rect)) {
    LayoutPending = 1;
    return;
  }
  Form->Surface->Offset = {0, 0};
  Form->Surface->InvalidateDrawerRect(rect);
  PaintPending = 1;
}

TRef<TImageTextElement> TFormDevice::DrawText(const std::u16string& text, std::int32_t start,
                                              std::int32_t count, const TFontParams& font,
                                              std::int32_t flags) {
  return CreateImageTextElement(text, start, count, font, flags);
}

void TFormDevice::GetTextMetrics(TFontMetrics& metrics, const TFontParams& font) {
  GetFontMetricsFor(metrics, font);
}

// ---- form

TDrawFrameForm::TDrawFrameForm(std::uint8_t mode, TFormControllerFactory factory)
    : TDrawForm(mode, factory) {
  KeyboardData = MakeRef<TKeyboardData>();
  // These values stand when there is no screen to ask.
  std::int32_t refresh = 60, ppiX = 96, ppiY = 96;
  if (TScreen* screen = GetScreen()) {
    refresh = screen->GetRefreshRate();
    screen->GetPixelsPerInch(ppiX, ppiY);
  }
  if (Application) {
    RedrawTimer = TRef<TCustomTimer>::Adopt(new TThreadTimer(Application, 0, -1));
    RedrawTimer->SetInterval(RedrawIntervalFor(refresh));
    RedrawTimer->SetOnTimer(TCustomTimer::TOnTimer::Bind<&TDrawFrameForm::OnRedrawTimer>(this));
  }
  MouseTimer.SetInterval(50);
  MouseTimer.SetOnTimer(TTimerEvent::TCallback::Bind<&TDrawFrameForm::MousePoll>(this));
  Device = MakeRef<TFormDevice>(this, float(ppiX), float(ppiY));
  RootFrame = CreateRootFrame(Device.Get());
  if (AppPostman)
    Notifier = TRef<TPostmanBracketNotifier>::Adopt(new TPostmanBracketNotifier(AppPostman, this));
}

// The order matters: the notifier and the timers go first so that they cannot call into a
// half-released form, and the root frame is freed while its device still exists.
void TDrawFrameForm::Dispose() {
  if (Notifier) {
    Notifier->Detach();
    Notifier.Reset();
  }
  UpdateHooks.clear();
  if (RedrawTimer) {
    RedrawTimer->SetEnabled(false);
    RedrawTimer.Reset();
  }
  MouseTimer.Done();
  FreeAndNil(RootFrame);
  // Other holders of a counted reference can keep the device alive, so its uncounted back pointer
  // is cut; the device's methods test it for null.
  if (Device) Device->Form = nullptr;
  Device.Reset();
  TDrawForm::Dispose();
  KeyboardData.Reset();
}

void TDrawFrameForm::BeginUpdate(std::int32_t count) {
  UpdateCount += count;
  BeginFrameUpdate();
}

void TDrawFrameForm::EndUpdate() {
  KYV_ASSERT(UpdateCount >= 1, "");
  // The count drops only after the flush and the paint. A bracket opened during them therefore
  // goes from 1 to 2, and its own EndUpdate returns early instead of starting a second flush.
  TOnExit done{[this] {
    EndFrameUpdate();
    --UpdateCount;
  }};
  if (UpdateCount != 1 || !Device) return;
  if (!(Device->PaintPending || Device->LayoutPending || RedrawDue)) return;
  // The local reference keeps the device alive if work run by the flush releases the form's own
  // one.
  TRef<TFormDevice> device = Device;
  device->FlushUpdates();
  ++Flushes;
  LastFlush = NowMs();
  RedrawDue = 0;
  // The flush can add requests of its own, so the flags are read again here. RenderSurface is what
  // clears them, so a form that is not visible keeps them for a later bracket.
  if ((device->PaintPending || device->LayoutPending) && Surface && Visible()) {
    ++Renders;
    Surface->PaintRect({});
  }
}

// With a nesting of 3, the count is forced to 1, EndUpdate flushes and brings it to 0, and 3 is
// returned for the later BeginUpdate(3).
std::int32_t TDrawFrameForm::FlushNesting() {
  const std::int32_t old = UpdateCount;
  if (UpdateCount > 0) {
    // Only one frame-update level goes: the callers' own EndUpdate calls close the others after
    // BeginUpdate(old) restored the count.
    UpdateCount = 1;
    EndUpdate();
  }
  return old;
}

void TDrawFrameForm::OnPostmanEvent(std::int32_t event) {
  switch (event) {
    case 0:
      BeginUpdate(1);
      break;
    case 1:
      EndUpdate();
      break;
    default:
      KYV_ASSERT_FAIL("Unknown Notifier event");
  }
}

void TDrawFrameForm::OnRedrawTimer(TCustomTimer* sender) {
  BeginUpdate(1);
  TOnExit done{[this] { EndUpdate(); }};
  // Skips the tick when a bracket flushed less than about half an interval ago: at 16 ms, 8 ms
  // since the last flush is too soon and 9 ms is enough. The unsigned subtraction stays right when
  // the millisecond counter wraps.
  if (sender && 2 * (NowMs() - LastFlush) > sender->Interval()) RedrawDue = 1;
}

void TDrawFrameForm::RenderSurface(TDevDrawSurface* surface) {
  if (!Device) return;
  TRef<TFormDevice> device = Device;
  TRect update;
  if (surface->GetClipRect(update)) device->PaintPending = 1;
  const TRect clip{0, 0, surface->Drawer ? surface->Drawer->Width : 0,
                   surface->Drawer ? surface->Drawer->Height : 0};
  // Layout comes before painting because it can invalidate more; the clip rectangle is read again
  // afterwards for that reason.
  if (device->LayoutPending) device->LayoutFrames(RootFrame, {0, 0}, clip);
  if (device->PaintPending && surface->GetClipRect(update)) {
    bool changed = false;
    // The |= form calls each hook even after one has reported a change.
    for (auto it = UpdateHooks.rbegin(); it != UpdateHooks.rend(); ++it) changed |= (*it)(update);
    if (changed) {
      // Must happen before PaintDepth is raised, or the device would ignore the enlarged area.
      device->InvalidateRect(update);
      surface->GetClipRect(update);
    }
    surface->FillRect(clip, Color());
    ++device->PaintDepth;
    TOnExit done{[&] { --device->PaintDepth; }};
    device->PaintFrames(surface, RootFrame, {0, 0}, update);
  }
  device->LayoutPending = 0;
  device->PaintPending = 0;
  // A frame that changed while it was painted (a control rendering a fading box in its paint)
  // marked its path up to the root, and the device ignored its request. Later changes would stop
  // at those marks and the form would not paint again: they are laid out now, still counted as
  // painting, so that the change asks for no further paint.
  if (RootFrame && (RootFrame->Flags & TDrawFrame::ffDirtyPath)) {
    ++device->PaintDepth;
    TOnExit done{[&] { --device->PaintDepth; }};
    device->LayoutFrames(RootFrame, {0, 0}, clip);
  }
}

bool TDrawFrameForm::IsPointOver(std::int32_t x, std::int32_t y, const TPoint& screen) {
  if (x < 0 || y < 0) return false;
  const TSize size = GetClientSize();
  return x < size.cx && y < size.cy && IsPointOverForm(screen.x, screen.y);
}

void TDrawFrameForm::MouseEvent(std::uint8_t shift, std::int32_t x, std::int32_t y,
                                std::int32_t button, std::uint8_t action) {
  if (InputDisabled || EventDepth > 0) return;
  BeginUpdate(1);
  ++EventDepth;
  // EventDepth drops before the bracket closes, so the flush does not count as event handling.
  TOnExit done{[this] {
    --EventDepth;
    EndUpdate();
  }};
  TRef<TFormDevice> device = Device;
  const TPoint origin = device->ScreenOrigin(RootFrame);
  const TPoint screen{origin.x + x, origin.y + y};
  // Remembered before the capture is dropped, so that the release which ends a drag outside the
  // form still reaches the frames.
  const bool wasCaptured = OwnCapture;
  if (OwnCapture && !(shift & 0x70)) OwnCapture = 0;
  if (!OwnCapture && action == mkDown &&
      (button == mbLeft || button == mbRight || button == mbMiddle)) {
    OwnCapture = IsPointOver(x, y, screen);
    CaptureButton = button;
  }
  const bool inside = IsPointOver(x, y, screen);
  if (wasCaptured || inside || OwnCapture) {
    device->DefaultCursor = DefaultCursor;
    SetCursor(device->RouteMouse(RootFrame, {x, y}, screen, shift, action, button, inside));
    if ((inside || OwnCapture) && !MouseTimer.Enabled()) MouseTimer.SetEnabled(true);
  }
  TDrawForm::MouseEvent(shift, x, y, button, action);
}

// Notices what mouse events do not report: a capture taken away by the system and a cursor that
// has left the form. MouseEvent starts the polling, and it stops once the cursor is outside with
// nothing captured.
void TDrawFrameForm::MousePoll(TTimerEvent*) {
  if (InputDisabled || EventDepth > 0 || !Device) return;
  win::POINT cursor{};
  win::GetCursorPos(&cursor);
  const TPoint origin = Device->ScreenOrigin(RootFrame);
  const TPoint screen{cursor.x, cursor.y};
  const TPoint client{cursor.x - origin.x, cursor.y - origin.y};
  const bool inside = IsPointOver(client.x, client.y, screen);
  // Opens a bracket only when there is something to route, so idle ticks cause no flush.
  auto routed = [&](auto&& work) {
    BeginUpdate(1);
    ++EventDepth;
    TOnExit done{[this] {
      --EventDepth;
      EndUpdate();
    }};
    work();
  };
  if (OwnCapture && !HasMouseCapture()) {
    OwnCapture = 0;
    routed([&] {
      // The real release may never arrive after a lost capture, so one is made up for the button
      // that began it.
      SetCursor(Device->RouteMouse(RootFrame, client, screen, 0, mkUp, CaptureButton, inside));
    });
  }
  if (!inside && !OwnCapture) {
    MouseTimer.Stop();
    routed([&] { Device->RouteMouseOutside(RootFrame, client, screen); });
  }
}

bool TDrawFrameForm::MouseWheel(std::uint8_t shift, std::int32_t x, std::int32_t y,
                                TWheelRecord& wheel) {
  if (InputDisabled || EventDepth > 0) return false;
  BeginUpdate(1);
  TOnExit done{[this] { EndUpdate(); }};
  bool agrees = Device->RouteWheel(RootFrame, shift, wheel);
  // The base call stands first in the expression so that it runs even when the frames answered
  // false.
  agrees = TDrawForm::MouseWheel(shift, x, y, wheel) && agrees;
  return agrees;
}

void TDrawFrameForm::KeyEvent(std::uint8_t shift, std::uint16_t& key, std::uint8_t kind) {
  if (EventDepth > 0 || !OnKey) return;
  BeginUpdate(1);
  TRef<TFormDevice> device = Device;
  // The refresh waits until the key handler has run, and comes before EndUpdate so that its
  // changes join the same flush.
  TOnExit done{[&] {
    if (device->MouseRefreshPending) device->RefreshMouse(RootFrame);
    EndUpdate();
  }};
  device->MouseRefreshPending = 0;
  if (kind < 2) {
    std::int32_t bit = -1;
    switch (key) {
      case 16:
        bit = 1;
        break;
      case 17:
        bit = 3;
        break;
      case 18:
        bit = 2;
        break;
      case 91:
      case 92:
        bit = 0;
        break;
    }
    if (bit >= 0) device->MouseRefreshPending = device->SetModifier(bit, kind == 1);
  }
  KeyboardData->Key = key;
  KeyboardData->Shift = shift;
  KeyboardData->State = kind;
  KeyboardData->Handled = 0;
  TRef<TKeyboardData> data = KeyboardData;
  OnKey(data.Get());
  // A zero key tells the caller that the key was used up.
  if (data->Handled) key = 0;
}

void TDrawFrameForm::Changed(std::uint8_t kind) {
  if (kind == fuSize) {
    SizeChanged();
    TQxForm::Changed(kind);
    return;
  }
  TDrawForm::Changed(kind);
}

void TDrawFrameForm::SizeChanged() {
  BeginUpdate(1);
  TOnExit done{[this] { EndUpdate(); }};
  ResizeSurface(false);
  if (Device) {
    const TSize size = GetClientSize();
    Device->InvalidateRect({0, 0, size.cx, size.cy});
    // Set explicitly because a non-empty rectangle marks only painting.
    Device->LayoutPending = 1;
    if (OnResized) OnResized(size.cx, size.cy);
  }
}

void TDrawFrameForm::PositionChanged() {
  if (!OnMoved) return;
  BeginUpdate(1);
  TOnExit done{[this] { EndUpdate(); }};
  OnMoved();
}

void TDrawFrameForm::ShowModal(TQxForm* owner) {
  // A dialog that closes itself drops its creator's reference during the run; held here, it
  // goes only after the window layer's modal code has returned (that code still touches it).
  TRef<TDrawFrameForm> self(this);
  auto* frameOwner = dynamic_cast<TDrawFrameForm*>(owner);
  if (!frameOwner) {
    TDrawForm::ShowModal(owner);
    return;
  }
  TRef<TDrawFrameForm> keepOwner(frameOwner);
  // Brackets still open on the owner would keep its count above 1 for the whole modal run, and
  // nothing would be flushed. They are closed here and reopened afterwards; the raised EventDepth
  // blocks the owner's mouse, wheel and key input meanwhile.
  const std::int32_t saved = frameOwner->FlushNesting();
  ++frameOwner->EventDepth;
  TOnExit done{[&] {
    --frameOwner->EventDepth;
    if (saved > 0) frameOwner->BeginUpdate(saved);
  }};
  TDrawForm::ShowModal(owner);
}

}  // namespace kyv
