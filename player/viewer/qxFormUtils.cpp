#include "player/viewer/qxFormUtils.h"

#include <cstdlib>

#include "core/base/TickTimer.h"
#include "core/base/kvExceptions.h"
#include "core/os/kvScreen.h"
#include "ui/forms/qxForms.h"

namespace kyv {

namespace {

constexpr std::int32_t PollInterval = 20;
// A move of at most this many pixels on both axes is jitter, not activity.
constexpr std::int32_t MoveTolerance = 4;

// Form event ids the monitor listens to: the change events are kind + 1.
constexpr std::int32_t EvActivated = fuActivate + 1;
constexpr std::int32_t EvDeactivated = fuDeactivate + 1;
constexpr std::int32_t EvCaptureChanged = fuCaptureChanged + 1;
constexpr std::int32_t EvVisible = fuVisible + 1;

}  // namespace

TMouseMonitor::TMouseMonitor(TQxForm* form, bool freeWithForm)
    : Form(form), FreeWithForm(freeWithForm) {
  KYV_ASSERT(form, "TMouseMonitor: no form");
  form->Events()->SubscribeMany(
      {feDestroying, EvCaptureChanged, feMouse, EvVisible, EvActivated, EvDeactivated}, this);
  PollTimer.SetInterval(PollInterval);
  PollTimer.SetOnTimer(TTimerEvent::TCallback::Bind<&TMouseMonitor::OnPoll>(this));
}

void TMouseMonitor::Dispose() {
  FDisposing = true;
  FreeWithForm = false;
  Detach();
  PollTimer.Done();
  TEventHandler::Dispose();
}

void TMouseMonitor::SetOnEnter(const TNotify& method) {
  OnEnter = method;
  if (IsMouseInside()) {
    Inside = true;
    Update();
  }
}

void TMouseMonitor::SetOnLeave(const TNotify& method) {
  OnLeave = method;
  if (IsMouseInside()) {
    Inside = true;
    Update();
  }
}

void TMouseMonitor::SetHideDelay(std::int32_t ms) {
  if (ms < 0) ms = 0;
  if (ms == HideDelay) return;
  HideDelay = ms;
  SetHidden(Hidden);  // the idle time starts again
}

void TMouseMonitor::SetHidden(bool hidden) {
  LastActivity = GetMilliseconds();
  LastPos = GetScreen()->GetCursorPos();
  if (hidden == Hidden) return;
  Hidden = hidden;
  if (OnHiddenChanged.Assigned()) OnHiddenChanged(this);
}

bool TMouseMonitor::IsMouseInside() {
  if (!Form || !Form->Visible()) return false;
  const TPoint p = Form->ScreenToClient(GetScreen()->GetCursorPos());
  TRect client{};
  Form->GetClientRect(client);
  return p.x >= client.left && p.x < client.right && p.y >= client.top && p.y < client.bottom;
}

void TMouseMonitor::Update() {
  // A callback may let the monitor go.
  TRef<TMouseMonitor> hold(FDisposing ? nullptr : this);
  if (OnUpdate.Assigned()) OnUpdate(this);
  bool inside = false;
  if (OnEnter.Assigned() || OnLeave.Assigned()) {
    inside = IsMouseInside();
    if (inside != Inside) {
      Inside = inside;
      // Nothing watches the pointer outside: wherever it comes back in, that is a move.
      if (!inside) LastPos = UnknownPos;
      if (inside && OnEnter.Assigned())
        OnEnter(this);
      else if (!inside && OnLeave.Assigned())
        OnLeave(this);
    }
  }
  // Leaving sends no mouse message: while inside, the poll notices it.
  if (inside && Form)
    PollTimer.SetEnabled(true);
  else
    PollTimer.Stop();
  if (HideDelay > 0 && GetMilliseconds() - LastActivity > HideDelay) SetHidden(true);
}

void TMouseMonitor::CheckMoved() {
  if (HideDelay == 0) return;
  const TPoint p = GetScreen()->GetCursorPos();
  if (std::abs(static_cast<std::int64_t>(p.x) - LastPos.x) > MoveTolerance ||
      std::abs(static_cast<std::int64_t>(p.y) - LastPos.y) > MoveTolerance)
    SetHidden(false);
}

void TMouseMonitor::Detach() {
  if (!Form) return;
  TRef<TMouseMonitor> hold(FDisposing ? nullptr : this);
  Form->Events()->UnsubscribeAll(this);
  Form = nullptr;
  Update();
  if (FreeWithForm) {
    FreeWithForm = false;
    Release();  // the reference the creator handed over
  }
}

void TMouseMonitor::OnPoll(TTimerEvent*) {
  Update();
}

void TMouseMonitor::HandleEvent(TRefObject* sender, std::int32_t tag, std::intptr_t param) {
  TEventHandler::HandleEvent(sender, tag, param);
  switch (tag) {
    case feDestroying:
      Detach();
      break;
    case EvActivated:
    case EvDeactivated:
      if (OnActivate.Assigned()) OnActivate(this, tag == EvActivated);
      break;
    case EvCaptureChanged:
      if (Form && !Form->HasMouseCapture() && OnCaptureReleased.Assigned()) OnCaptureReleased(this);
      break;
    case EvVisible:
      Update();
      break;
    case feMouse:
      // The move is judged before the idle time: a move that comes after the delay has run out
      // (before the next poll, or back from outside) shows the pointer rather than being taken
      // as the spot where the idle pointer hides.
      if (!NoMouse) {
        CheckMoved();
        Update();
      }
      break;
    default:
      KYV_ASSERT(false, "TMouseMonitor: unexpected form event");
  }
}

}  // namespace kyv
