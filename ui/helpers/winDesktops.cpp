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
    for (auto& hook : chain) {
      // Held by this walk alone: its holders released it while the switch was being told, and
      // the object its method belongs to may be gone.
      if (hook->RefCount() == 1) continue;
      if (hook->OnChange.Assigned()) hook->OnChange(hook.Get());
    }
  }
};
TSwitchHandler SwitchHandler;

TEventProc SwitchProc() {
  return TEventProc::Bind<&TSwitchHandler::OnSwitch>(&SwitchHandler);
}

// Called by the chain's first hook. The registration lasts only while hooks are in the chain:
// an application object made after another may sit at the freed one's address (tests make one
// after another), so the owner's address alone cannot tell that the handler is missing.
void Install(bool chainEmpty) {
  if (!SystemHook)
    SystemHook =
        win::SetWinEventHook(win::EVENT_SYSTEM_DESKTOPSWITCH, win::EVENT_SYSTEM_DESKTOPSWITCH,
                             nullptr, DesktopSwitched, 0, 0, win::WINEVENT_OUTOFCONTEXT);
  if (SystemHook && Application && (chainEmpty || Application != SwitchEventOwner)) {
    SwitchEventID = Application->NewEventID();
    Application->AddHandler(SwitchEventID, SwitchProc());
    SwitchEventOwner = Application;
  }
}

// Called when the chain's last hook leaves. The id is not given back: should the owner have
// gone and another application taken its address, that one may have handed the id out anew.
void Uninstall() {
  if (SwitchEventOwner && SwitchEventOwner == Application)
    Application->RemoveHandler(SwitchEventID, SwitchProc());
  SwitchEventOwner = nullptr;
}

}  // namespace

TDesktopChangeHook::TDesktopChangeHook() {
  Install(DesktopChangeHooks == nullptr);
  Next = DesktopChangeHooks;
  DesktopChangeHooks = this;
}

void TDesktopChangeHook::Dispose() {
  TDesktopChangeHook** link = &DesktopChangeHooks;
  while (*link && *link != this) link = &(*link)->Next;
  if (*link) {
    *link = Next;
    if (!DesktopChangeHooks) Uninstall();
  }
  Next = nullptr;
  TRefObject::Dispose();
}

void winDesktopsFinalization() {
  if (SystemHook) win::UnhookWinEvent(SystemHook);
  SystemHook = nullptr;
  SwitchEventOwner = nullptr;
}

}  // namespace kyv
