/*
 * Ties a counted object to a native child window, from creation to destruction. Create registers
 * the class with CreationProc and parks the object in PendingControl; the window's first message
 * picks it up there, stores the handle and routes later messages to WindowProc. What a control
 * does not handle goes through Inherited to the procedure ClassParams named. Either the window's
 * destruction or Dispose separates the two, after which Handle is nil and the setters do nothing.
 */
#include "ui/native/winControls.h"

#include <utility>

#include "core/base/kvExceptions.h"
#include "platform/os/WinModule.h"
#include "platform/os/WinSync.h"

namespace kyv {

namespace {

// The object whose window is being created; its first message binds the two.
TWinControl* PendingControl = nullptr;

}  // namespace

TWinControl::TWinControl(std::u16string className) : ClassName(std::move(className)) {}

win::LRESULT TWinControl::CreationProc(win::HWND window, win::UINT msg, win::WPARAM wParam,
                                       win::LPARAM lParam) {
  KYV_ASSERT(win::GetCurrentThreadId() == GuiThreadID, "native control made off the GUI thread");
  // Taken and cleared in one step, so one creation binds one window. A window of this class made
  // without Create finds no object and gets 0.
  TWinControl* control = std::exchange(PendingControl, nullptr);
  if (!control) return 0;
  control->Handle = window;
  control->PreviousProc = TWndAPI::SubclassWindow(
      window, TWndMethod::Bind<TWinControl, &TWinControl::WindowProc>(control));
  // The subclassing covers later messages, so the one that arrived here is passed on by hand.
  TWndMessage first{window, msg, wParam, lParam};
  return control->WindowProc(first);
}

void TWinControl::Create(win::HWND parent) {
  win::WNDCLASSW wc;
  ClassParams(wc);
  // Saved before CreationProc takes its place in the class; Inherited calls it.
  ClassProc = wc.lpfnWndProc;
  win::HINSTANCE module = win::GetModuleHandleW(nullptr);
  win::WNDCLASSW registered;
  const bool known = win::GetClassInfoW(module, ClassName.c_str(), &registered) != 0;
  // A class of this name with another procedure would not bind the object to its window, so it is
  // replaced.
  if (!known || registered.lpfnWndProc != &CreationProc) {
    if (known) WndAPI().UnregisterClass(ClassName, module);
    wc.hInstance = module;
    wc.lpfnWndProc = &CreationProc;
    wc.lpszClassName = ClassName.c_str();
    if (WndAPI().RegisterClass(wc) == 0) RaiseLastSystemError();
  }
  TCreateParams params;
  CreateParams(params);
  TWndCreateParams create;
  create.ClassName = ClassName;
  create.Caption = params.Caption;
  create.Style = static_cast<std::uint32_t>(params.Style);
  create.ExStyle = static_cast<std::uint32_t>(params.ExStyle);
  create.X = params.X;
  create.Y = params.Y;
  create.Width = params.Width;
  create.Height = params.Height;
  create.Parent = parent;
  PendingControl = this;
  win::HWND window = WndAPI().CreateWindow(create, params.Param);
  // Cleared here too, in case creation failed before a first message took it.
  PendingControl = nullptr;
  if (!window) RaiseLastSystemError();
  // Created with its parent, the window is that parent's child already.
  if (parent) {
    auto font = WndAPI().SendMessage(parent, win::WM_GETFONT, 0, 0);
    WndAPI().SendMessage(window, win::WM_SETFONT, static_cast<win::WPARAM>(font), 0);
  }
}

void TWinControl::CreateParams(TCreateParams& params) {
  params = TCreateParams{};
  params.Style = static_cast<std::int32_t>(win::WS_CHILD);
}

std::int32_t TWinControl::Inherited(TWndMessage& msg) {
  // Calls ClassProc and not the registered class procedure, which is CreationProc and has no
  // default handling.
  return static_cast<std::int32_t>(WndAPI().CallWindowProc(ClassProc, msg.Window, msg.Msg,
                                                           static_cast<win::WPARAM>(msg.wParam),
                                                           static_cast<win::LPARAM>(msg.lParam)));
}

std::int32_t TWinControl::WindowProc(TWndMessage& msg) {
  if (msg.Msg == win::WM_GETFONT && Font)
    return static_cast<std::int32_t>(reinterpret_cast<std::intptr_t>(Font));
  if (msg.Msg == win::WM_SETFONT) Font = reinterpret_cast<win::HFONT>(msg.wParam);
  // Keeps the object alive if a handler drops the last reference during the message. An uncounted
  // object is not held, since releasing that reference would bring its count back to zero.
  TRef<TWinControl> hold(RefCount() > 0 ? this : nullptr);
  std::int32_t result = Inherited(msg);
  // The window layer ends the subclassing at WM_DESTROY: the object lets go of the window there.
  if ((msg.Msg == win::WM_DESTROY || msg.Msg == win::WM_NCDESTROY) && Handle == msg.Window) {
    TWndAPI::UnsubclassWindow(Handle, PreviousProc);
    Handle = nullptr;
  }
  return result;
}

TRect TWinControl::GetBounds() {
  TRect rect{};
  if (!Handle) return rect;
  win::WINDOWPLACEMENT placement;
  // GetWindowPlacement requires the length to be set beforehand.
  placement.length = sizeof placement;
  if (win::GetWindowPlacement(Handle, &placement)) {
    // The normal position is the restored one, even while the window is minimized or maximized.
    const win::RECT& r = placement.rcNormalPosition;
    rect = TRect{r.left, r.top, r.right, r.bottom};
  }
  return rect;
}

void TWinControl::SetBounds(std::int32_t left, std::int32_t top, std::int32_t right,
                            std::int32_t bottom) {
  if (!Handle) return;
  win::SetWindowPos(Handle, nullptr, left, top, right - left, bottom - top,
                    win::SWP_FRAMECHANGED | win::SWP_NOACTIVATE | win::SWP_NOZORDER);
}

void TWinControl::SetText(const std::u16string& text) {
  if (Handle) WndAPI().SetWindowText(Handle, text);
}

void TWinControl::SetVisible(bool visible) {
  if (Handle) win::ShowWindow(Handle, visible ? win::SW_SHOW : win::SW_HIDE);
}

void TWinControl::Dispose() {
  TRefObject::Dispose();
  // Handle is emptied and the subclassing ended before DestroyWindow, so the messages it sends do
  // not reach an object that is already being disposed of.
  if (win::HWND window = std::exchange(Handle, nullptr)) {
    TWndAPI::UnsubclassWindow(window, PreviousProc);
    WndAPI().DestroyWindow(window);
  }
}

}  // namespace kyv
