/*
 * Links a screen, its drawer and a state poll: InitDrawer makes the drawer and subscribes to the
 * screen's events, RndLost turns a loss event into a flag, and GetState reports the flags as bits.
 * Polling consumes a redraw request, so a second poller would miss it. Lock guards the view rect.
 * The two option readers at the end work without a controller.
 */
#include "show/pipeline/qxKyvEngineUtils2.h"

#include "compositor/draw/DrawManager3D3.h"
#include "core/base/kvThreads2.h"
#include "core/documents/kvCommandLine.h"
#include "core/logs/kvLog.h"
#include "core/os/kvScreen.h"
#include "device3d/Dev3DApp2.h"

namespace kyv {

void TDeviceKilledMessenger2::Dispose() {
  // The controller's references stay its own to release; only the link goes.
  Owner = nullptr;
  TRefObject::Dispose();
}

TKyvDrawController::TKyvDrawController(T3DScreen* screen)
    : Screen(screen),
      Messenger(MakeRef<TDeviceKilledMessenger2>(this)),
      Lock(MakeRef<TCriticalSection>()) {}

void TKyvDrawController::Dispose() {
  // The event's callback carries an uncounted pointer to this controller, so the event goes first.
  ScreenEvent.Reset();
  Screen.Reset();
  if (Messenger) {
    // Another holder may keep the messenger alive; an uncleared Owner would then point at a
    // controller that is gone.
    Messenger->Owner = nullptr;
    Messenger.Reset();
  }
  Drawer.Reset();
  TRefObject::Dispose();
}

void TKyvDrawController::InitDrawer() {
  if (!Drawer) {
    Drawer = MakeRef<T3DDrawer>(Screen.Get());
    ScreenEvent = MakeRef<TScreenEvent>(Drawer->Screen);
    ScreenEvent->Callback = {
        [](void* data, T3DScreen* sender, std::int32_t code, std::intptr_t arg) {
          static_cast<TKyvDrawController*>(data)->RndLost(sender, code, arg);
        },
        this};
  }
  Drawer->InitShaders();
}

TRect TKyvDrawController::GetViewRect() {
  Lock->Enter();
  TRect r = ViewRect;
  Lock->Leave();
  return r;
}

void TKyvDrawController::SetViewRect(const TRect& rect) {
  Lock->Enter();
  // An equal rect asks for no redraw.
  if (!(rect == ViewRect)) Invalidated = true;
  ViewRect = rect;
  Lock->Leave();
}

std::uint32_t TKyvDrawController::GetState() {
  std::uint32_t state = 0;
  if (Screen && Screen->IsDeviceReady()) state |= DrawState::ScreenOk;
  // Only when asked for: a frame that shows what the last one showed is not drawn again.
  if (Invalidated) state |= DrawState::Redraw;
  Invalidated = false;
  // Tested before the recovery below, so the poll that sees the drawer ready again still reports
  // the loss: with the screen ready and no redraw asked for it gives 8 + 2 + 1 = 11, the next one
  // 9.
  if (Lost) state |= DrawState::Lost;
  if (Drawer && Drawer->IsReady()) {
    state |= DrawState::Drawable;
    if (Lost) {
      GetLog()->Write(u"TKyvDrawController.GetState: Inited, not Reinited");
      Lost = false;
    }
  }
  return state;
}

void TKyvDrawController::RndLost(T3DScreen*, std::int32_t code, std::intptr_t) {
  if (code != 1) return;
  Lost = true;
  GetLog()->Write(u"TKyvDrawController.RndLost");
}

bool TKyvDrawController::DrawItem(TDrawItem* item, const T3DViewParams& view) {
  if (!Drawer) return false;
  return Drawer->DrawItemInView(item, view);
}

bool GetDesktopAlignOption() {
  return Commands && Commands->FindCommand(u"desktopalign");
}

std::int32_t GetDisplayOption() {
  TScreen* screen = GetScreen();
  const std::int32_t count = screen ? screen->GetMonitorCount() : 0;
  if (TCommand* c = Commands ? Commands->FindCommand(u"display") : nullptr) {
    if (TCommandItem* arg = c->GetArg(0)) {
      // Counted from 1 on the command line; a value that does not convert is out of range.
      const std::int64_t index = std::int64_t(arg->AsInteger(0)) - 1;
      if (index >= 0 && index < count) return std::int32_t(index);
    }
  }
  // Index 0 needs no test, being the answer when no other monitor is primary. With no screen the
  // count is 0 and the loop never touches the null pointer.
  for (std::int32_t i = count - 1; i >= 1; --i)
    if (kvScreen::TMonitor* m = screen->GetMonitor(i); m && m->IsPrimary()) return i;
  return 0;
}

}  // namespace kyv
