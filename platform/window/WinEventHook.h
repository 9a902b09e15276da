// user32's WinEvent hooks. Linux desktops announce no desktop switch or other system event
// through this path, so a hook is a handle that never fires on its own; NotifyWinEvent raises an
// event for the hooks of its range (what a test or a layer that learns of one calls).
#pragma once

#include "platform/os/WinTypes.h"
#include "platform/window/WinUser.h"

namespace win {

struct HWINEVENTHOOK__;
using HWINEVENTHOOK = HWINEVENTHOOK__*;
using WINEVENTPROC = void (*)(HWINEVENTHOOK hook, DWORD event, HWND hwnd, LONG idObject,
                              LONG idChild, DWORD eventThread, DWORD eventTime);

constexpr DWORD EVENT_SYSTEM_DESKTOPSWITCH = 0x0020;
constexpr DWORD WINEVENT_OUTOFCONTEXT = 0x0000;

// nullptr for a missing procedure or an empty range (min above max).
HWINEVENTHOOK SetWinEventHook(DWORD eventMin, DWORD eventMax, HMODULE module, WINEVENTPROC proc,
                              DWORD processId, DWORD threadId, DWORD flags);
BOOL UnhookWinEvent(HWINEVENTHOOK hook);
// Calls every hook whose range holds the event, on the calling thread.
void NotifyWinEvent(DWORD event, HWND hwnd, LONG idObject, LONG idChild);

}  // namespace win
