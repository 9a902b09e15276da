#include "ui/helpers/winDesktops.h"

#include <vector>

#include "platform/window/WinEventHook.h"
#include "ui/app/qxApplication.h"

namespace kyv {

TDesktopChangeHook* DesktopChangeHooks = nullptr;

namespace {

// GUI thread, apart from the system callback, which reads them only to post.
win::HWINEVENTHOOK SystemHook = nullptr;
std::int32_t SwitchEventID = 0;
TApplication* SwitchEventOwner = nullptr;  // the application the event id belongs to

void DesktopSwitched(win::HWINEVENTHOOK, win::DWORD, win::HWND, win::LONG, win::LONG, win::DWORD,
                     win::DWORD) {
  // Nothing runs inside the callback: the chain is walked when the event is handled.
  if (Application && Application == SwitchEventOwner) Application->PostEvent(SwitchEventID, 0);
}

struct TSwitchHandler {
  void OnSwitch(TRefObject*, std::int32_t, std::intptr_t) {
    // A hook may leave the chain (or release another) while it is told: walk held copies.
    std::vector<TRef<TDesktopChangeHook>> chain;
    for (TDesktopChangeHook* hook = DesktopChangeHooks; hook; hook = hook->Next)
      chain.emplace_back(hook);
    for (auto& hook : chain)
      if (hook->OnChange.Assigned()) hook->OnChange(hook.Get());
  }
};
TSwitchHandler SwitchHandler;

void Install() {
  if (!SystemHook)
    SystemHook =
        win::SetWinEventHook(win::EVENT_SYSTEM_DESKTOPSWITCH, win::EVENT_SYSTEM_DESKTOPSWITCH,
                             nullptr, DesktopSwitched, 0, 0, win::WINEVENT_OUTOFCONTEXT);
  // A new application object (tests make one each) gets its own event id and handler.
  if (SystemHook && Application && Application != SwitchEventOwner) {
    SwitchEventID = Application->NewEventID();
    Application->AddHandler(SwitchEventID,
                            TEventProc::Bind<&TSwitchHandler::OnSwitch>(&SwitchHandler));
    SwitchEventOwner = Application;
  }
}

}  // namespace

TDesktopChangeHook::TDesktopChangeHook() {
  Install();
  Next = DesktopChangeHooks;
  DesktopChangeHooks = this;
}

void TDesktopChangeHook::Dispose() {
  TDesktopChangeHook** link = &DesktopChangeHooks;
  while (*link && *link != this) link = &(*link)->Next;
  if (*link) *link = Next;
  Next = nullptr;
  TRefObject::Dispose();
}

void winDesktopsFinalization() {
  if (SystemHook) win::UnhookWinEvent(SystemHook);
  SystemHook = nullptr;
  SwitchEventOwner = nullptr;
}

}  // namespace kyv
