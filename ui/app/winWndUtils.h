// The window-procedure store: a window whose procedure routes every message to a method of an
// object (GUI thread only).
#pragma once

#include <cstdint>

#include "core/base/SysObj.h"
#include "platform/window/WinUser.h"
#include "ui/events/qxMethod.h"

namespace kyv {

#pragma pack(push, 1)
struct TWndProcArgs {
  win::HWND Window;
  std::uint32_t Msg;
  win::WPARAM WParam;
  win::LPARAM LParam;
};
#pragma pack(pop)

using TWndProcMethod = TMethod<win::LRESULT(TWndProcArgs*)>;

class THookStore : public TRefObject {
 public:
  win::HWND Window = nullptr;
  TWndProcMethod WndMethod;
  THookStore* Next = nullptr;
};

// The chain of stores, newest first.
extern THookStore* HookStores;

// Enters the window and method into the store and answers the one procedure shared by all
// stored windows, for the caller to install as the window's procedure.
win::WNDPROC MakeHookStoreProc(win::HWND window, const TWndProcMethod& method);
// False when the window has no store.
bool RemoveHookStore(win::HWND window);
// Routes the message to the window's stored method; 0, without default processing, for a
// window that has none.
win::LRESULT HookStoreWndProc(win::HWND window, win::UINT msg, win::WPARAM wParam,
                              win::LPARAM lParam);

}  // namespace kyv
