/*
 * Gives a form its Win32 window and keeps the two in step. Requests from the form, such as bounds,
 * caption or state, act on the window. The resulting messages come back through MessageMethod,
 * which runs hooks, Dispatcher, the default procedure and PostDefault, and report to the form what
 * the window really did. Styles and owner are computed from the form whenever the window is made,
 * so the window can be destroyed and created again while form and controller live on.
 * winFormsInitialization has to run before the first window is created, because creation takes the
 * lock made there.
 */
#include "ui/forms/winForms.h"

#include <algorithm>

#include "core/base/kvExceptions.h"
#include "core/os/kvScreen.h"
#include "core/os/kvSysInfo.h"
#include "core/os/winWndAPI.h"
#include "image/bitmaps/SysBitmap.h"
#include "platform/os/WinModule.h"
#include "platform/window/WinDisplay.h"
#include "platform/window/WinImm.h"
#include "platform/window/WinInput.h"
#include "text/fonts/winFontUtils.h"
#include "ui/app/winApplication.h"
#include "ui/forms/winMouseCursor.h"

namespace kyv {

// 0xFFFFFFFF means no number has been allocated yet. Close posts this message to the form's own
// window and MessageMethod answers it by freeing the form.
std::uint32_t FreeFormMessage = 0xFFFFFFFF;

namespace {

constexpr const char16_t* FormClassName = u"TQxForm";
// The style bits on which the form has the last word when something else changes the window's
// style. Bits outside the mask, such as WS_VISIBLE or WS_MINIMIZE, pass as proposed.
constexpr std::uint32_t StyleMask = win::WS_POPUP | win::WS_CLIPSIBLINGS | win::WS_CLIPCHILDREN |
                                    win::WS_CAPTION | win::WS_SYSMENU | win::WS_THICKFRAME |
                                    win::WS_MINIMIZEBOX | win::WS_MAXIMIZEBOX;
constexpr std::uint32_t ExStyleMask =
    win::WS_EX_CONTROLPARENT | 0x100 /* WS_EX_WINDOWEDGE */ | win::WS_EX_TOOLWINDOW;
constexpr std::uint32_t WS_EX_WINDOWEDGE = 0x100;
constexpr std::uint32_t WS_EX_CONTEXTHELP = 0x400;
constexpr win::WPARAM SC_SIZE = 0xF000;
constexpr win::UINT WM_STYLECHANGING = 0x007C;

win::ATOM ClassAtom = 0;
std::uint32_t TaskbarButtonCreated = 0;
TCriticalSection* CreationLock = nullptr;
// The controller whose window is being created. CreateHandle sets it while holding CreationLock,
// and FormClassProc takes it on the new window's first message.
TWinFormController* CreatingController = nullptr;

// Show-index of TWndAPI::ShowWindow for the window-state commands.
constexpr std::uint8_t IndexHide = 0;
constexpr std::uint8_t IndexMinimize = 2;
constexpr std::uint8_t IndexShowMaximized = 6;
constexpr std::uint8_t IndexShowMinimized = 7;
constexpr std::uint8_t IndexShowNoActivate = 10;
constexpr std::uint8_t IndexShowNormal = 11;

// Holds CreationLock for one window creation. The destructor clears CreatingController before it
// leaves the lock, also when creation fails or throws, so the next creation can't find a
// controller left over from this one.
class TCreationHold {
 public:
  TCreationHold() { CreationLock->Enter(); }
  ~TCreationHold() {
    CreatingController = nullptr;
    CreationLock->Leave();
  }
};

TFormUpdate UpdateOf(std::uint8_t kind, std::int32_t value) {
  return TFormUpdate::Make(kind, value);
}

void MakeWinFormController(TQxForm* form) {
  new TWinFormController(form);
}

}  // namespace

// The class procedure: binds the first message of a window being created to its controller.
win::LRESULT FormClassProc(win::HWND window, win::UINT msg, win::WPARAM wParam,
                           win::LPARAM lParam) {
  // The system sends messages from inside the creating call, before the caller has a handle. The
  // first of them ties the window to its controller here and swaps the window procedure, so later
  // messages go straight to FHookedProc.
  TWinFormController* c = CreatingController;
  if (!c) return 0;
  CreatingController = nullptr;
  c->FWindow = window;
  c->FHookedWindow = window;
  c->FHookedProc =
      MakeHookStoreProc(window, TWndProcMethod::Bind<&TWinFormController::MessageMethod>(c));
  WndAPI().SetWindowLong(window, win::GWLP_WNDPROC,
                         reinterpret_cast<win::LONG_PTR>(c->FHookedProc));
  // The first message is passed on by hand, since the new window procedure only receives the ones
  // after it.
  return c->FHookedProc(window, msg, wParam, lParam);
}

// --- construction ----------------------------------------------------------------------------

TWinFormController::TWinFormController(TQxForm* form) : TCustomWinFormController(form) {}

void TWinFormController::Dispose() {
  // The window goes before its hook store, because its last messages still travel through that
  // store. WM_DESTROY sets FWindow to null, which is why the store is found by FHookedWindow.
  if (FWindow) WndAPI().DestroyWindow(FWindow);
  if (FHookedWindow) RemoveHookStore(FHookedWindow);
  FHookedWindow = nullptr;
  TCustomWinFormController::Dispose();
}

void TWinFormController::ComputeStyles(const TQxForm& form, std::uint32_t& style,
                                       std::uint32_t& exStyle) {
  // A local copy of the icon bits: 1 system menu, 2 minimise box, 4 maximise box, 8 help button.
  // Border styles that can't show some of them clear those bits here, while the form keeps its own
  // value.
  std::uint8_t icons = form.BorderIcons();
  constexpr std::uint32_t Sizeable =
      win::WS_CLIPSIBLINGS | win::WS_CLIPCHILDREN | win::WS_CAPTION | win::WS_THICKFRAME;
  switch (form.BorderStyle()) {
    case 0:
      style = win::WS_POPUP;
      exStyle = 0;
      icons = 0;
      break;
    case 1:
      style = Sizeable;
      exStyle = WS_EX_WINDOWEDGE;
      break;
    case 2:
    case 3:
      style = Sizeable;
      exStyle = WS_EX_WINDOWEDGE | win::WS_EX_TOOLWINDOW;
      break;
    case 4:
      style = win::WS_POPUP | win::WS_BORDER;
      exStyle = WS_EX_WINDOWEDGE;
      icons = 0;
      break;
    case 5:
      style = win::WS_CAPTION;
      exStyle = WS_EX_WINDOWEDGE;
      // With all icons set, 15 becomes 11: the system menu, minimise box and help button stay and
      // the maximise box goes. Style 6 turns 15 into 9, which leaves the system menu and the help
      // button.
      icons &= ~4;
      break;
    case 6:
      style = win::WS_CAPTION;
      exStyle = WS_EX_WINDOWEDGE;
      icons &= ~6;
      break;
    default:
      KYV_ASSERT_FAIL("Invalid border style");
  }
  exStyle |= win::WS_EX_CONTROLPARENT;
  if (form.StayOnTop()) exStyle |= win::WS_EX_TOPMOST;
  if (form.Visible()) style |= win::WS_VISIBLE;
  if (form.WindowState() & wsMinimized) style |= win::WS_MINIMIZE;
  if (form.WindowState() & wsMaximized) style |= win::WS_MAXIMIZE;
  // The minimise and maximise boxes depend on the system menu bit: icons of 6 give neither box.
  if (icons & 1) {
    style |= win::WS_SYSMENU;
    if (icons & 2) style |= win::WS_MINIMIZEBOX;
    if (icons & 4) style |= win::WS_MAXIMIZEBOX;
  }
  if (icons & 8) exStyle |= WS_EX_CONTEXTHELP;
}

void TWinFormController::CreateHandle() {
  if (FWindow) return;
  // The window class is registered once, by the first form that needs a window; an atom of zero
  // means that has not happened yet.
  if (!ClassAtom) {
    win::WNDCLASSW wc;
    wc.style = win::CS_HREDRAW | win::CS_VREDRAW | win::CS_DBLCLKS;
    wc.lpfnWndProc = FormClassProc;
    wc.hInstance = win::GetModuleHandleW(nullptr);
    wc.hCursor = win::LoadCursorW(nullptr, win::MakeIntResourceW(win::IDC_ARROW));
    wc.lpszClassName = FormClassName;
    ClassAtom = WndAPI().RegisterClass(wc);
    if (!ClassAtom) RaiseLastSystemError();
  }
  TWndCreateParams params;
  params.ClassName = FormClassName;
  params.Caption = FForm->Caption();
  ComputeStyles(*FForm, params.Style, params.ExStyle);
  const TRect& b = FForm->Bounds();
  params.X = b.left;
  params.Y = b.top;
  params.Width = b.right - b.left;
  params.Height = b.bottom - b.top;
  // Parent acts as the owner here, and the first match wins. A form with its own taskbar button
  // gets none, except with border style 4, which goes on to the modal owner, the owner of a
  // modeless show and last the application window. FShowOwner is a bare handle whose window may be
  // gone by now, hence the IsWindow test.
  if (FForm->OwnTaskbarButton() && FForm->BorderStyle() != 4) {
    params.Parent = nullptr;
  } else if (FModalOwner && FModalOwner->FWindow) {
    params.Parent = FModalOwner->FWindow;
  } else if (FShowOwner && win::IsWindow(FShowOwner)) {
    params.Parent = FShowOwner;
  } else if (WinApp) {
    params.Parent = WinApp->Handle();
  }
  win::HWND created;
  {
    TCreationHold hold;
    CreatingController = this;
    win::HWND older = nullptr;
    // When a window is created again, the store of the old one is remembered here, because
    // FormClassProc overwrites FHookedWindow and FHookedProc during the call below.
    if (FHookedProc) {
      KYV_ASSERT(FHookedWindow != nullptr, "Re-created window without its hooked window");
      older = FHookedWindow;
      FHookedProc = nullptr;
    }
    created = WndAPI().CreateWindow(params, nullptr);
    // The old store is dropped only once FHookedWindow has moved on. If no new window was bound,
    // the field still names the old one and Dispose removes its store.
    if (older && older != FHookedWindow) RemoveHookStore(older);
  }
  if (!created) RaiseLastSystemError();
  FWindow = created;
  TFColorA c = FForm->Color();
  // A plain average decides whether the title bar turns dark: 40, 40, 40 gives 40 and counts as
  // dark, while 200, 100, 90 gives 130 and leaves the title bar alone.
  FDarkTitleBar = (c.R + c.G + c.B) / 3 <= 127 && SetDarkTitleBar(FWindow, true);
  TRect bounds;
  WndAPI().GetWindowBounds(bounds, FWindow);
  // Position and size stay as they are; SWP_FRAMECHANGED makes the system work out the frame
  // again.
  win::SetWindowPos(FWindow, nullptr, bounds.left, bounds.top, bounds.right - bounds.left,
                    bounds.bottom - bounds.top,
                    win::SWP_FRAMECHANGED | win::SWP_NOACTIVATE | win::SWP_NOZORDER);
  if (WindowsVersion.PlatformId == 2 && WindowsVersion.MajorVersion > 4)
    WndAPI().SendMessage(FWindow, win::WM_CHANGEUISTATE, 0x30003, 0);
}

void TWinFormController::RecreateHandle() {
  // Applies what Windows fixes at creation, such as the owner. CreateHandle returns at once while
  // FWindow is set, so the field is cleared first. FPainted starts again at false because the new
  // window has not been painted yet.
  if (FWindow) WndAPI().DestroyWindow(FWindow);
  FWindow = nullptr;
  CreateHandle();
  FPainted = false;
}

// --- messages --------------------------------------------------------------------------------

win::LRESULT TWinFormController::MessageMethod(TWndProcArgs* args) {
  win::HWND window = args->Window;
  // Handled ahead of the hooks and followed by an immediate return, since no member may be touched
  // once the form is freed.
  if (args->Msg == FreeFormMessage) {
    FForm->Free();  // frees this controller too
    return 0;
  }
  // A handler may release the form; a form being disposed (its window going with it) is not
  // held again.
  TRef<TQxForm> hold;
  if (FForm->RefCount() > 0) hold = TRef<TQxForm>(FForm);
  winHooks::TWndMessage record{args->Msg, args->WParam, args->LParam, 0};
  bool handled = false;
  // A hook that sets handled keeps the message from both Dispatcher and the default procedure. The
  // after-hooks below still run and see the final record.
  HookManager->DispatchHooks(this, window, record, handled);
  if (!handled) {
    // An exception must not travel through the system code that called the window procedure. After
    // one, handled keeps the value it had at the throw, so a message not yet marked still gets its
    // default handling.
    try {
      Dispatcher(window, record, handled);
    } catch (...) {
      HandleLoopException();
    }
  }
  if (!handled) {
    record.Result = WndAPI().DefWindowProc(window, record.Msg, record.WordParam, record.LongParam);
    // Runs only after the default procedure, because its cases need that outcome: the hit-test
    // result to correct, the new caption to read back, the activation already done.
    PostDefault(window, record);
  }
  HookManager->DispatchAfterHooks(this, window, record);
  return record.Result;
}

// Answers the form's state bits: 1 minimised, 2 maximised, 3 minimised but coming back maximised,
// 0 normal. Without a window, or when the query fails, the answer is 0 too.
std::uint8_t TWinFormController::StateFromPlacement() {
  win::WINDOWPLACEMENT p;
  p.length = sizeof p;
  if (!FWindow || !win::GetWindowPlacement(FWindow, &p)) return 0;
  if (p.showCmd == win::SW_SHOWMINIMIZED || p.showCmd == win::SW_MINIMIZE)
    return (p.flags & win::WPF_RESTORETOMAXIMIZED) ? 3 : 1;
  return p.showCmd == win::SW_SHOWMAXIMIZED ? 2 : 0;
}

void TWinFormController::Dispatcher(win::HWND window, winHooks::TWndMessage& msg, bool& handled) {
  if (TranslateMouse(msg, TMouseCallback::Bind<&TWinFormController::OnMouse>(this))) {
    handled = true;
    return;
  }
  if (TranslateWheel(window, msg, TWheelCallback::Bind<&TWinFormController::OnWheel>(this))) {
    handled = true;
    return;
  }
  if (TranslateKey(msg, TKeyCallback::Bind<&TWinFormController::OnKey>(this), FKeyState, true)) {
    // Mouse and wheel messages end here, but a key the form did not handle goes on to the default
    // procedure.
    handled = FKeyState.LastHandled;
    return;
  }
  switch (msg.Msg) {
    case win::WM_DESTROY:
      // While a window is being replaced, a message can belong to one other than FWindow; only the
      // current window's end clears the field.
      if (window == FWindow) FWindow = nullptr;
      break;
    case win::WM_ACTIVATE: {
      // Visibility and state are brought up to date first; the activation itself is reported from
      // PostDefault, after the default procedure has run.
      TFormUpdate batch[2] = {UpdateOf(fuVisible, win::IsWindowVisible(window) ? 1 : 0),
                              UpdateOf(fuWindowState, StateFromPlacement())};
      FForm->ApplyUpdates(batch, 2);
      break;
    }
    case win::WM_PAINT:
      if (PaintHandler.Assigned()) {
        // An assigned handler takes over the whole message, including its own BeginPaint and
        // EndPaint and the value of handled.
        PaintHandler(this, window, msg, handled);
      } else {
        win::PAINTSTRUCT ps;
        win::BeginPaint(window, &ps);
        const win::RECT& r = ps.rcPaint;
        FForm->Paint(TRect{r.left, r.top, r.right, r.bottom});
        win::EndPaint(window, &ps);
      }
      FPainted = true;
      break;
    case win::WM_CLOSE:
      // Set before Close runs, so that even if closing throws, the message can't reach the default
      // procedure, which would destroy the window without asking the form.
      handled = true;
      Close();
      break;
    case win::WM_ERASEBKGND:
      // Once the form has painted, answering 1 tells the system the background is done, so nothing
      // is cleared between two paints and the window doesn't flicker.
      if (FPainted) {
        msg.Result = 1;
        handled = true;
      }
      break;
    case win::WM_SETCURSOR:
      // The low word is the hit-test code. Outside the client area the default procedure picks the
      // cursor, such as the sizing arrows on the border.
      if ((msg.LongParam & 0xFFFF) == win::HTCLIENT) {
        ApplyCursor(FForm->Cursor());
        msg.Result = 1;
        handled = true;
      }
      break;
    case win::WM_MOUSEACTIVATE:
      if (FForm->ShownNoActivate()) {
        msg.Result = win::MA_NOACTIVATE;
        handled = true;
      }
      break;
    case win::WM_WINDOWPOSCHANGED: {
      TRect b;
      // Position, size, topmost flag and state are read from the window, so the form follows any
      // change, whether it came from the user, the system or a request in this class. The message
      // stays unhandled because the default procedure sends WM_SIZE and WM_MOVE from it.
      WndAPI().GetWindowBounds(b, window);
      auto exStyle = static_cast<std::uint32_t>(WndAPI().GetWindowLong(window, win::GWL_EXSTYLE));
      TFormUpdate batch[4] = {TFormUpdate::Position(b.left, b.top),
                              TFormUpdate::Size(b.right - b.left, b.bottom - b.top),
                              UpdateOf(fuStayOnTop, (exStyle & win::WS_EX_TOPMOST) ? 1 : 0),
                              UpdateOf(fuWindowState, StateFromPlacement())};
      FForm->ApplyUpdates(batch, 4);
      break;
    }
    case WM_STYLECHANGING: {
      // RewriteStyles is writing styles just computed from the form, so there is nothing to
      // correct.
      if (FStyleUpdate) break;
      auto* change = reinterpret_cast<win::STYLESTRUCT*>(msg.LongParam);
      std::uint32_t style, exStyle;
      ComputeStyles(*FForm, style, exStyle);
      if (static_cast<std::int32_t>(msg.WordParam) == win::GWL_STYLE) {
        // Bits under the mask come from the form and the rest from the proposal. If a maximise box
        // is proposed for a form without that icon, the box is dropped, while a proposed
        // WS_VISIBLE stays.
        change->styleNew = (change->styleNew & ~StyleMask) | (style & StyleMask);
      } else if (static_cast<std::int32_t>(msg.WordParam) == win::GWL_EXSTYLE) {
        change->styleNew = (change->styleNew & ~ExStyleMask) | (exStyle & ExStyleMask);
      }
      break;
    }
    case win::WM_NCLBUTTONDOWN:
    case win::WM_NCRBUTTONDOWN:
    case win::WM_NCMBUTTONDOWN:
    case win::WM_NCXBUTTONDOWN:
      FForm->Changed(fuNonClientButton);
      break;
    case win::WM_IME_STARTCOMPOSITION:
      // SetImeParams writes only changes, and without a window they are merely stored. Writing
      // both values as composition starts makes sure the stored ones are in force.
      ApplyIme(true, true);
      break;
    case win::WM_SYSCOMMAND:
      // The low four bits carry the edge being dragged, so they are masked off: 0xF008 becomes
      // 0xF000. Border style 3 has a sizing frame but refuses to be resized through it.
      if ((msg.WordParam & 0xFFF0) == SC_SIZE && FForm->BorderStyle() == 3) {
        msg.Result = 0;
        handled = true;
      }
      break;
    case win::WM_MENUCHAR:
      msg.Result = 0x10000;  // MNC_CLOSE << 16
      handled = true;
      break;
    case win::WM_SIZING: {
      auto* r = reinterpret_cast<win::RECT*>(msg.LongParam);
      TRect rect{r->left, r->top, r->right, r->bottom};
      // The form may change the rectangle. It is copied back because the system takes the drag's
      // new size from the structure behind LongParam.
      FForm->Sizing(rect);
      *r = win::RECT{rect.left, rect.top, rect.right, rect.bottom};
      break;
    }
    case win::WM_GETMINMAXINFO: {
      auto* info = reinterpret_cast<win::MINMAXINFO*>(msg.LongParam);
      const TPoint smallest = FForm->MinTrackSize();
      // The larger minimum wins on each axis: a system value of 136 stays against a form's 100,
      // while a form's 300 replaces it.
      info->ptMinTrackSize.x = std::max<win::LONG>(info->ptMinTrackSize.x, smallest.x);
      info->ptMinTrackSize.y = std::max<win::LONG>(info->ptMinTrackSize.y, smallest.y);
      break;
    }
    case win::WM_CAPTURECHANGED:
      // Cleared only when no window of this thread has the capture. If another form took it, that
      // form's SetCapture records its own window.
      if (!win::GetCapture()) CapturedFormWindow = nullptr;
      FForm->Changed(fuCaptureChanged);
      break;
    default:
      break;
  }
}

void TWinFormController::PostDefault(win::HWND window, winHooks::TWndMessage& msg) {
  switch (msg.Msg) {
    case win::WM_ACTIVATE:
      // The low word tells whether the window is activated; the high word, which holds the
      // minimised state, must not take part in the test.
      FForm->ApplyUpdate(
          UpdateOf((msg.WordParam & 0xFFFF) != win::WA_INACTIVE ? fuActivate : fuDeactivate, 0));
      break;
    case win::WM_SETTEXT: {
      std::u16string text;
      // Read back from the window, so the form gets the caption the window ended up with.
      WndAPI().GetWindowText(text, window);
      FForm->ApplyUpdate(TFormUpdate::Text(text));
      break;
    }
    case win::WM_SHOWWINDOW:
      FForm->ApplyUpdate(UpdateOf(fuVisible, msg.WordParam != 0 ? 1 : 0));
      break;
    case win::WM_CANCELMODE:
      FForm->ApplyUpdate(UpdateOf(window == win::GetActiveWindow() ? fuActivate : fuDeactivate, 0));
      break;
    case win::WM_NCHITTEST:
      // Codes 10 to 17 are the sizing edges and corners. Reporting them as client area leaves
      // border style 3 without sizing cursors or edge dragging, in line with the refusal of
      // SC_SIZE in Dispatcher.
      if (FForm->BorderStyle() == 3 && msg.Result >= 10 && msg.Result <= 17)
        msg.Result = win::HTCLIENT;
      break;
    default:
      // WM_NCPAINT and WM_NCACTIVATE would paint the line above the client area; the window
      // layer's windows have no non-client area to paint on.
      break;
  }
}

void TWinFormController::OnMouse(std::uint8_t shift, std::int32_t x, std::int32_t y,
                                 std::int32_t button, std::uint8_t action) {
  // A press captures the mouse so that a drag goes on reporting to this form after the pointer
  // leaves the window.
  if (AutoCapture && action == 1 && FWindow && win::GetCapture() != FWindow) SetCapture();
  win::POINT cursor;
  win::POINT origin{0, 0};
  // Uses where the pointer is now, not where it was when the message was made: a cursor at 500,
  // 300 with the client origin at 480, 260 gives 20, 40. If either query fails, the message's own
  // coordinates stay.
  if (FWindow && win::GetCursorPos(&cursor) && win::ClientToScreen(FWindow, &origin)) {
    x = cursor.x - origin.x;
    y = cursor.y - origin.y;
  }
  FForm->MouseEvent(shift, x, y, button, action);
  // The capture lasts until the last of the three buttons is up: with left and right held,
  // releasing left keeps it. FWindow is tested again because the form's handler may have destroyed
  // the window.
  if (AutoCapture && action == 2 && (shift & (ssLeft | ssRight | ssMiddle)) == 0 && FWindow)
    ReleaseCapture();
}

void TWinFormController::OnWheel(std::uint8_t shift, std::int32_t x, std::int32_t y,
                                 std::int32_t steps) {
  TWheelRecord wheel = MakeWheelRecord(steps, 0, nullptr);
  FForm->MouseWheel(shift, x, y, wheel);
}

void TWinFormController::OnKey(std::uint8_t shift, std::uint16_t& key, std::uint8_t kind) {
  TTextInputClient* client = FInputClient;
  if (!client) {
    FForm->KeyEvent(shift, key, kind);
    return;
  }
  // Callbacks and form handlers below may drop or replace the client; this reference keeps it
  // alive until ticKeyDone has been sent.
  TRef<TTextInputClient> hold(client);
  Notify(client, ticKeyStarting);
  // After a key was offered to the client, the character that follows goes into the text and skips
  // the form's KeyEvent. Other events clear the mark first, so an offer made during this KeyEvent
  // sets it anew for the next character.
  if (kind == 2 && FTextPending) {
    // Control characters are dropped.
    if (key >= 32) InsertText(client, std::u16string(1, static_cast<char16_t>(key)));
  } else {
    FTextPending = false;
    FForm->KeyEvent(shift, key, kind);
  }
  Notify(client, ticKeyDone);
}

// --- requests --------------------------------------------------------------------------------

void TWinFormController::GetDefaultBounds(TRect& rect) {
  // These values remain if the work area can't be read.
  win::RECT work{0, 0, 1920, 1080};
  win::SystemParametersInfoA(win::SPI_GETWORKAREA, 0, &work, 0);
  std::int64_t ww = work.right - work.left;
  std::int64_t wh = work.bottom - work.top;
  // Three quarters of the work area, centred, with a small allowance for frame and caption. For a
  // work area 1920 wide and a frame metric of 8, the width is 1912 * 3 / 4 = 1434 and the left
  // edge lies 243 from the work area's.
  auto width = static_cast<std::int32_t>((ww - win::GetSystemMetrics(win::SM_CXFRAME)) * 3 / 4);
  auto height = static_cast<std::int32_t>(
      (wh + win::GetSystemMetrics(win::SM_CYCAPTION) - win::GetSystemMetrics(win::SM_CYFRAME)) * 3 /
      4);
  std::int32_t left = work.left + static_cast<std::int32_t>((ww - width) / 2);
  std::int32_t top = work.top + static_cast<std::int32_t>((wh - height) / 2);
  rect = TRect{left, top, left + width, top + height};
}

bool TWinFormController::HasMouseCapture() {
  return FWindow && win::GetCapture() == FWindow;
}

// Like ScreenToClient and GetClientRect, this creates the window if there is none, as the answer
// depends on a real one.
TPoint TWinFormController::ClientToScreen(const TPoint& point) {
  win::POINT p{point.x, point.y};
  win::ClientToScreen(GetHandle(), &p);
  return TPoint{p.x, p.y};
}

TPoint TWinFormController::ScreenToClient(const TPoint& point) {
  win::POINT p{point.x, point.y};
  win::ScreenToClient(GetHandle(), &p);
  return TPoint{p.x, p.y};
}

bool TWinFormController::IsPointOverForm(const TPoint& screenPoint) {
  // Being inside the bounds is not enough, as another window may cover the form there. The window
  // under the point has to belong to this thread and lead to FWindow through its parents.
  // GetParent gives the owner of a popup window, so popups owned by the form count as well.
  if (!FWindow || !TFormController::IsPointOverForm(screenPoint)) return false;
  win::HWND under = win::WindowFromPoint(win::POINT{screenPoint.x, screenPoint.y});
  if (!under || win::GetWindowThreadProcessId(under, nullptr) != win::GetCurrentThreadId())
    return false;
  for (win::HWND h = under; h; h = win::GetParent(h))
    if (h == FWindow) return true;
  return false;
}

// The form is not told here: its bounds follow from the WM_WINDOWPOSCHANGED that this call causes.
// False means there is no window to move.
bool TWinFormController::SetBounds(const TRect& rect) {
  if (!FWindow) return false;
  win::SetWindowPos(FWindow, nullptr, rect.left, rect.top, rect.right - rect.left,
                    rect.bottom - rect.top,
                    win::SWP_FRAMECHANGED | win::SWP_NOACTIVATE | win::SWP_NOZORDER);
  return true;
}

bool TWinFormController::SetCaption(const std::u16string& caption) {
  if (!FWindow) return false;
  WndAPI().SetWindowText(FWindow, caption);
  return true;
}

bool TWinFormController::SetCursor(std::int32_t cursor) {
  // The form takes the value first, so that later WM_SETCURSOR messages use it. The rest only
  // makes the change visible at once, without waiting for the mouse to move.
  FForm->ApplyUpdate(UpdateOf(fuCursor, cursor));
  if (!FWindow) return true;
  win::POINT pt;
  if (!win::GetCursorPos(&pt)) return true;
  win::HWND under = win::WindowFromPoint(pt);
  if (under == FWindow) {
    // Over the border the system's cursor has to stay, so the window is asked which part of it
    // lies under the pointer.
    if (WndAPI().SendMessage(FWindow, win::WM_NCHITTEST, 0, win::MakeLParam(pt.x, pt.y)) ==
        win::HTCLIENT)
      ApplyCursor(cursor);
  } else if (under) {
    RefreshCursor();
  }
  return true;
}

void TWinFormController::ShowInState(std::uint8_t state) {
  // Needs an existing window. ShowWindow can't say "minimised, but restore to maximised", so this
  // state is first written into the placement, where StateFromPlacement will find it.
  if (state == (wsMinimized | wsMaximized)) {
    win::WINDOWPLACEMENT p;
    p.length = sizeof p;
    win::GetWindowPlacement(FWindow, &p);
    p.showCmd = win::SW_MINIMIZE;
    p.flags |= win::WPF_RESTORETOMAXIMIZED;
    win::SetWindowPlacement(FWindow, &p);
    WndAPI().ShowWindow(FWindow, IndexMinimize, true);
    return;
  }
  // Minimised without the maximised bit, a window that is minimised already comes back as a
  // window: its placement, which would bring it back maximised, says so too (the state is read
  // back from it).
  if (state == wsMinimized && win::IsIconic(FWindow)) {
    win::WINDOWPLACEMENT p;
    p.length = sizeof p;
    if (win::GetWindowPlacement(FWindow, &p) && (p.flags & win::WPF_RESTORETOMAXIMIZED)) {
      p.showCmd = win::SW_SHOWMINIMIZED;
      p.flags &= ~win::WPF_RESTORETOMAXIMIZED;
      win::SetWindowPlacement(FWindow, &p);
    }
  }
  std::uint8_t index = (state & wsMinimized)   ? IndexShowMinimized
                       : (state & wsMaximized) ? IndexShowMaximized
                                               : IndexShowNormal;
  WndAPI().ShowWindow(FWindow, index, true);
}

bool TWinFormController::SetVisible(bool visible) {
  // False tells the caller that nothing was done, because the form already has this visibility or
  // there is no window to hide. The form's own flag is updated from WM_SHOWWINDOW in PostDefault.
  if (visible == FForm->Visible()) return false;
  if (visible) {
    GetHandle();
    ShowInState(FForm->WindowState());
    return true;
  }
  if (!FWindow) return false;
  if (FModalOwner && FModalOwner->FWindow) {
    // The owner is enabled and brought forward before this window hides. If it were still disabled
    // then, the system would activate some other window instead.
    win::EnableWindow(FModalOwner->FWindow, win::TRUE);
    win::SwitchToThisWindow(FModalOwner->FWindow, win::TRUE);
  }
  WndAPI().ShowWindow(FWindow, IndexHide, true);
  return true;
}

bool TWinFormController::SetShowInTaskbar(bool on) {
  if (!FWindow) return false;
  // The form has to know the new value before the window is made again, since CreateHandle decides
  // from it whether the window gets an owner.
  FForm->ApplyUpdate(UpdateOf(fuTaskbarButton, on));
  RecreateHandle();
  return true;
}

bool TWinFormController::SetStayOnTop(bool on) {
  if (!FWindow) return false;
  FForm->ApplyUpdate(UpdateOf(fuStayOnTop, on));
  win::SetWindowPos(
      FWindow, on ? win::HWND_TOPMOST : win::HWND_NOTOPMOST, 0, 0, 0, 0,
      win::SWP_FRAMECHANGED | win::SWP_NOACTIVATE | win::SWP_NOMOVE | win::SWP_NOSIZE);
  return true;
}

bool TWinFormController::SetWindowState(std::uint8_t state) {
  // For a hidden window nothing is applied here; SetVisible uses the form's WindowState when it
  // shows the window.
  if (!FWindow || !win::IsWindowVisible(FWindow)) return false;
  FForm->ApplyUpdate(UpdateOf(fuWindowState, state));
  ShowInState(state);
  return true;
}

// Border style and border icons: the form takes the value, the window's styles are written
// (WM_STYLECHANGING lets them through), and the form hears of the change once more after the
// window has taken it.
bool TWinFormController::RewriteStyles(const TFormUpdate& update) {
  if (!FWindow) return false;
  // Comes first because ComputeStyles reads border style and icons from the form.
  FForm->ApplyUpdate(update);
  FStyleUpdate = true;
  std::uint32_t s, ex;
  ComputeStyles(*FForm, s, ex);
  WndAPI().SetWindowLong(FWindow, win::GWL_STYLE, s);
  WndAPI().SetWindowLong(FWindow, win::GWL_EXSTYLE, ex);
  // Windows caches frame data, so new styles take effect on the frame only after a SetWindowPos
  // with SWP_FRAMECHANGED.
  win::SetWindowPos(FWindow, nullptr, 0, 0, 0, 0,
                    win::SWP_FRAMECHANGED | win::SWP_NOACTIVATE | win::SWP_NOZORDER |
                        win::SWP_NOMOVE | win::SWP_NOSIZE);
  FStyleUpdate = false;
  FForm->Changed(update.Kind);
  return true;
}

bool TWinFormController::SetBorderStyle(std::uint8_t style) {
  return RewriteStyles(UpdateOf(fuBorderStyle, style));
}

bool TWinFormController::SetBorderIcons(std::uint8_t icons) {
  return RewriteStyles(UpdateOf(fuBorderIcons, icons));
}

void TWinFormController::SetFullScreen(bool on) {
  if (on == FFullScreen) return;
  FFullScreen = on;
  if (on) {
    // Bounds, border style and the maximised bit are saved before the calls below change them, as
    // leaving full screen restores from these fields.
    FSavedBounds = FForm->Bounds();
    kvScreen::TMonitor* monitor = GetScreen()->MonitorFromRect(FSavedBounds);
    if (!monitor) return;
    FSavedBorderStyle = FForm->BorderStyle();
    FWasMaximized = (FForm->WindowState() & wsMaximized) != 0;
    FForm->SetBorderStyle(0);
    FForm->SetWindowState(FForm->WindowState() | wsMaximized);
    // Comes last, because changing the border and maximising set bounds of their own; the
    // monitor's full rectangle has to win.
    FForm->SetBoundsRect(monitor->GetBoundsRect());
  } else {
    // A form that was maximised before full screen stays maximised; otherwise the bit is removed
    // before the old border and bounds return.
    if (!FWasMaximized) FForm->SetWindowState(FForm->WindowState() & ~wsMaximized);
    FForm->SetBorderStyle(FSavedBorderStyle);
    FForm->SetBoundsRect(FSavedBounds);
  }
}

void TWinFormController::Flash() {
  if (!FWindow) return;
  // Flashes caption and taskbar button ten times at intervals of 50 milliseconds.
  win::FLASHWINFO info{sizeof(win::FLASHWINFO), FWindow, win::FLASHW_ALL, 10, 50};
  win::FlashWindowEx(&info);
}

void TWinFormController::BringToFront() {
  KYV_ASSERT(FWindow != nullptr, "BringToFront without window");
  win::SetActiveWindow(FWindow);
}

void TWinFormController::Close() {
  std::int32_t action = caNone;
  // While a modal child is open the form isn't even asked: action stays caNone and the request has
  // no effect.
  if (!FModalChild) FForm->CloseQuery(action);
  switch (action) {
    case caNone:
      break;
    case caHide:
      FForm->SetVisible(false);
      break;
    case caFree:
      FForm->SetVisible(false);
      // Posted, not freed on the spot, because Close usually runs inside this window's own message
      // handling. The form is freed when the queue delivers the message.
      if (FWindow) WndAPI().PostMessage(FWindow, FreeFormMessage, 0, 0);
      break;
    case caMinimize:
      FForm->SetWindowState(wsMinimized);
      break;
    default:
      KYV_ASSERT_FAIL("Invalid close action");
  }
}

void TWinFormController::SetCapture() {
  KYV_ASSERT(FWindow != nullptr, "SetCapture without window");
  win::SetCapture(FWindow);
  // Recorded and reported only if the system really granted the capture.
  if (win::GetCapture() != FWindow) return;
  CapturedFormWindow = FWindow;
  FForm->Changed(fuCaptureChanged);
}

void TWinFormController::ReleaseCapture() {
  KYV_ASSERT(FWindow != nullptr, "ReleaseCapture without window");
  // The system call releases whichever window of the thread has the capture, so it is made only
  // when that is this one. CapturedFormWindow is then dealt with by WM_CAPTURECHANGED.
  if (win::GetCapture() == FWindow) win::ReleaseCapture();
}

void TWinFormController::Invalidate() {
  KYV_ASSERT(FWindow != nullptr, "Invalidate without window");
  // FALSE asks for no background erase, since the form paints its whole area itself.
  win::InvalidateRect(FWindow, nullptr, win::FALSE);
}

void TWinFormController::InvalidateRect(const TRect& rect) {
  KYV_ASSERT(FWindow != nullptr, "InvalidateRect without window");
  win::RECT r{rect.left, rect.top, rect.right, rect.bottom};
  win::InvalidateRect(FWindow, &r, win::FALSE);
}

void TWinFormController::GetClientRect(TRect& rect) {
  win::RECT r;
  win::GetClientRect(GetHandle(), &r);
  rect = TRect{r.left, r.top, r.right, r.bottom};
}

TPoint TWinFormController::GetClientOrigin() {
  // The client area's offset within the window: bounds starting at 100, 100 and a client origin at
  // 108, 131 on screen give 8, 31.
  TPoint p = ClientToScreen(TPoint{0, 0});
  return TPoint{p.x - FForm->Bounds().left, p.y - FForm->Bounds().top};
}

win::HWND TWinFormController::GetHandle() {
  if (!FWindow) CreateHandle();
  return FWindow;
}

bool TWinFormController::IsActive() {
  return FWindow && win::GetForegroundWindow() == FWindow;
}

TFColorA TWinFormController::GetColor() {
  TFColor c;
  // The first call finds no default colour, stores the system's button face colour as the default
  // and reads it back; later calls find it there.
  if (!GetDefaultFormParams(c)) {
    SetDefaultFormParams(ColorRefToFColor(win::GetSysColor(win::COLOR_BTNFACE)));
    GetDefaultFormParams(c);
  }
  return TFColorA{c.B, c.G, c.R, 255};
}

void TWinFormController::ShowModal(TFormController* owner) {
  // A form that frees itself on close may go during its own run: the clean-up below still
  // needs it, its controller and the owner.
  TRef<TQxForm> holdForm(FForm);
  TRef<TFormController> holdSelf(this);
  TRef<TFormController> holdOwner(owner);
  // Whatever holds the mouse, such as a drag in progress, is told to let go before the modal run
  // takes over input.
  if (win::HWND capture = win::GetCapture())
    WndAPI().SendMessage(capture, win::WM_CANCELMODE, 0, 0);
  auto* winOwner = dynamic_cast<TWinFormController*>(owner);
  if (!winOwner) {
    TFormController::ShowModal(owner);
    return;
  }
  TWinFormController* previous = FModalOwner;
  FModalOwner = winOwner;
  // Undoes the modal set-up when ShowModal is left, by return or by exception. Putting back the
  // previous owner and not null lets a nested run leave the outer one's owner in place.
  struct TRestore {
    TWinFormController* Self;
    TWinFormController* Owner;
    TWinFormController* Previous;
    ~TRestore() {
      if (Owner->FWindow) win::EnableWindow(Owner->FWindow, win::TRUE);
      Self->FModalOwner = Previous;
    }
  } restore{this, winOwner, previous};
  // An owner is given to a window at creation, so the window is made again with FModalOwner
  // already set. The owner is disabled only afterwards, which blocks its input during the run.
  RecreateHandle();
  if (winOwner->FWindow) win::EnableWindow(winOwner->FWindow, win::FALSE);
  TFormController::ShowModal(owner);
}

void TWinFormController::ShowModeless(TFormController* owner) {
  auto* winOwner = dynamic_cast<TWinFormController*>(owner);
  win::HWND ownerWindow = winOwner ? winOwner->GetHandle() : nullptr;
  // The window is made again only when the owner differs, so showing the form repeatedly for the
  // same owner keeps its window. Without a window the new owner simply waits for CreateHandle.
  if (ownerWindow != FShowOwner) {
    FShowOwner = ownerWindow;
    if (FWindow) RecreateHandle();
  }
  FForm->SetVisible(true);
}

void TWinFormController::ShowNoActivate(TFormController*, std::intptr_t, std::intptr_t) {
  GetHandle();
  WndAPI().ShowWindow(FWindow, IndexShowNoActivate, true);
  // Border style 4 also goes above all ordinary windows, still without taking the activation.
  if (FForm->BorderStyle() == 4)
    win::SetWindowPos(
        FWindow, win::HWND_TOPMOST, 0, 0, 0, 0,
        win::SWP_FRAMECHANGED | win::SWP_NOACTIVATE | win::SWP_NOMOVE | win::SWP_NOSIZE);
}

void TWinFormController::InputClientNotify(TTextInputClient* client, std::int32_t kind,
                                           std::intptr_t extra) {
  // Marks the next characters as text for the client; OnKey reads the mark and clears it.
  if (kind == ticKeyOffered) FTextPending = true;
  TCustomWinFormController::InputClientNotify(client, kind, extra);
}

void TWinFormController::SetImeParams(bool enabled, std::int32_t x, std::int32_t y,
                                      const TFontParams& font) {
  bool position = false, fontChanged = false;
  if (enabled) {
    if (x != FImeX || y != FImeY) {
      FImeX = x;
      FImeY = y;
      position = true;
    }
    if (!SameFontParams(font, FImeFont)) {
      FImeFont = font;
      fontChanged = true;
    }
  } else {
    // A position no caller is likely to pass, so the next enabled call sees a difference and
    // writes its real position even if it equals the last one.
    FImeX = FImeY = -2147483647;
    position = true;
  }
  if (position || fontChanged) ApplyIme(position, fontChanged);
}

void TWinFormController::ApplyIme(bool position, bool font) {
  if (!FWindow) return;
  win::HIMC imc = win::ImmGetContext(FWindow);
  // No context means there is no input method to set up. One that was obtained has to be released
  // at the end, so there is no early return after this.
  if (!imc) return;
  if (position) {
    win::COMPOSITIONFORM form{};
    form.dwStyle = win::CFS_POINT;
    form.ptCurrentPos = win::POINT{FImeX, FImeY};
    win::ImmSetCompositionWindow(imc, &form);
  }
  if (font) {
    win::LOGFONTW logFont;
    FontParamsToLogFont(logFont, ScreenDpiY(), FImeFont.Name, FImeFont.Size, FImeFont.Style);
    win::ImmSetCompositionFontW(imc, &logFont);
  }
  win::ImmReleaseContext(FWindow, imc);
}

std::uint16_t TWinFormController::KeyState(std::int32_t virtualKey) {
  // GetKeyState is negative while the key is down. The toggle bit alone does not count: Caps Lock
  // switched on but not held gives 1 and is answered with 0.
  return win::GetKeyState(virtualKey) < 0 ? 0x8001 : 0;
}

bool TWinFormController::SetProgress(std::int32_t kind, float fraction) {
  static constexpr std::uint8_t States[4] = {0, 2, 4, 8};
  if (kind < 0 || kind > 3) return false;
  FProgressState = States[kind];
  FProgressFraction = fraction;
  // The taskbar interface is made when the shell announces the taskbar button, which never
  // happens here: there is no progress to show.
  return false;
}

bool TWinFormController::UpdateLayered(TRefObject* bitmap, std::int32_t opacity) {
  GetHandle();
  auto* sys = dynamic_cast<TSysBitmap*>(bitmap);
  // False for a bitmap that is null or of another class; the window exists by then in either case.
  return sys && LayeredUpdate(FWindow, sys, opacity, true);
}

void winFormsInitialization() {
  TaskbarButtonCreated = WndAPI().RegisterWindowMessage(u"TaskbarButtonCreated");
  // The tests here and below let a second call change nothing already set up: the message number
  // and the lock stay, and a controller factory installed earlier is kept.
  if (FreeFormMessage == 0xFFFFFFFF)
    FreeFormMessage = static_cast<std::uint32_t>(HookManager->AllocateMessage());
  if (!CreationLock) CreationLock = new TCriticalSection;
  if (!FormControllerFactory()) SetFormControllerFactory(MakeWinFormController);
}

}  // namespace kyv
