/*
 * Gives an object a hidden popup window and routes its messages to the virtual WndProc.
 * HandleNeeded creates the window, whose first message reaches DumbWindowCreateProc; this finds
 * the object through CreatingDumbWindow and subclasses the window, so later messages come through
 * the gateway's hook to DumbWindowHookProc. The slot holds one object, so creations must not
 * overlap.
 */
#include "core/os/winDumbWindow.h"

#include "core/base/kvExceptions.h"
#include "platform/os/WinModule.h"

namespace kyv {

win::ATOM DumbWindowClassAtom = 0;
TDumbWindow* CreatingDumbWindow = nullptr;

win::LRESULT DumbWindowCreateProc(win::HWND window, win::UINT msg, win::WPARAM wParam,
                                  win::LPARAM lParam) {
  TDumbWindow* obj = CreatingDumbWindow;
  if (!obj) return 0;
  // Set before the first message is handled, because WndProc passes Handle on while CreateWindow
  // has not returned yet.
  obj->Handle = window;
  obj->SubclassedWindow = window;
  obj->PrevProc = TWndAPI::SubclassWindow(
      window, TWndMethod::Bind<TDumbWindow, &TDumbWindow::DumbWindowHookProc>(obj));
  TWndMessage message;
  message.Window = window;
  message.Msg = msg;
  message.wParam = wParam;
  message.lParam = lParam;
  win::LRESULT result = obj->DumbWindowHookProc(message);
  CreatingDumbWindow = nullptr;
  return result;
}

void TDumbWindow::HandleNeeded() {
  if (Handle) return;
  if (DumbWindowClassAtom == 0) {
    win::WNDCLASSW wc;
    wc.style = 0;
    wc.lpfnWndProc = &DumbWindowCreateProc;
    wc.hInstance = win::GetModuleHandleW(nullptr);
    wc.lpszClassName = u"TDumbWindow";
    DumbWindowClassAtom = WndAPI().RegisterClass(wc);
    KYV_ASSERT(DumbWindowClassAtom != 0, "");
  }
  TWndCreateParams params;
  params.ClassName = u"TDumbWindow";
  params.Style = win::WS_POPUP;
  params.ExStyle = win::WS_EX_TOOLWINDOW;
  CreatingDumbWindow = this;
  WndAPI().CreateWindow(params, nullptr);
  // A creation that failed before the first message leaves no stale slot behind.
  CreatingDumbWindow = nullptr;
  KYV_ASSERT(Handle != nullptr, "");
}

void TDumbWindow::SetBounds(std::int32_t left, std::int32_t top, std::int32_t right,
                            std::int32_t bottom) {
  HandleNeeded();
  // SetWindowPos wants a size, not a corner: left 10 and right 110 give a width of 100.
  win::SetWindowPos(
      Handle, nullptr, left, top, right - left, bottom - top,
      win::SWP_HIDEWINDOW | win::SWP_NOACTIVATE | win::SWP_NOREDRAW | win::SWP_NOZORDER);
}

void TDumbWindow::DestroyHandle() {
  WndAPI().DestroyWindow(Handle);
}

void TDumbWindow::WndProc(TDumbMessage& msg) {
  msg.Result = WndAPI().DefWindowProc(Handle, msg.Msg, msg.wParam, msg.lParam);
}

std::int32_t TDumbWindow::DumbWindowHookProc(TWndMessage& msg) {
  TDumbMessage message;
  message.Msg = msg.Msg;
  message.wParam = msg.wParam;
  message.lParam = msg.lParam;
  struct DestroyGuard {
    TDumbWindow* Owner;
    bool Destroy;
    ~DestroyGuard() {
      // Runs after WndProc, even when it throws, so the handle is still valid while WM_DESTROY is
      // handled.
      if (Destroy) Owner->Handle = nullptr;
    }
  } guard{this, msg.Msg == win::WM_DESTROY};
  WndProc(message);
  return static_cast<std::int32_t>(message.Result);
}

void TDumbWindow::Dispose() {
  // Destroying first lets the hook detach itself on WM_DESTROY; UnsubclassWindow then finds no
  // node and returns. It has work to do only when the hook is still in the chain.
  if (Handle) DestroyHandle();
  if (PrevProc) TWndAPI::UnsubclassWindow(SubclassedWindow, PrevProc);
  Handle = nullptr;
  PrevProc = nullptr;
  SubclassedWindow = nullptr;
  TRefObject::Dispose();
}

}  // namespace kyv
