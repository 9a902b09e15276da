/*
 * Runs the GUI thread's message loop around one application window and carries posted events
 * through it. Wake posts WakeMessage with an event's serial, AppWindowProc hands it to the hooks,
 * and WakeHandler runs the event. WM_QUIT ends the loop; Finalize then destroys the window and
 * drains the queue until no busy object is left or the time is up. Exceptions from message
 * handling end in HandleLoopException, so that the loop survives them. The same window listens for
 * clipboard changes while the notifier chain is not empty.
 */
#include "ui/app/winApplication.h"

#include <vector>

#include "core/base/kvExceptions.h"
#include "core/base/kvRunTime.h"
#include "core/logs/kvLog.h"
#include "core/os/winWndAPI.h"
#include "core/text/qxUTF8.h"
#include "platform/os/WinModule.h"
#include "platform/os/WinSync.h"
#include "platform/os/WinTime.h"
#include "platform/window/WinInput.h"
#include "ui/app/qxQueueTimer.h"
#include "ui/events/qxLockHold.h"
#include "ui/events/qxThreadTimer.h"

namespace kyv {

// 0xFFFFFFFF means not allocated yet. The application's constructor hooks whatever value stands
// here, so winApplicationInitialization must run before it.
std::uint32_t WakeMessage = 0xFFFFFFFF;
TCustomWinApplication* CustomWinApp = nullptr;
TWinApplication* WinApp = nullptr;
win::HWND CapturedFormWindow = nullptr;
std::int32_t ModalLoopCount = 0;
TClipbrdNotifier* ClipboardNotifiers = nullptr;

namespace {

constexpr const char16_t* AppClassName = u"TWinApplication";

win::LRESULT AppWindowProc(win::HWND window, win::UINT msg, win::WPARAM wParam,
                           win::LPARAM lParam) {
  if (msg == win::WM_CLIPBOARDUPDATE && WinApp && window == WinApp->Handle())
    NotifyClipboardNotifiers(ClipboardNotifiers);
  winHooks::TWndMessage record{msg, wParam, lParam, 0};
  bool handled = false;
  // The hooks were added under the TCustomWinApplication pointer, so the same base address has to
  // be given here to find them.
  const void* owner = static_cast<TCustomWinApplication*>(WinApp);
  try {
    HookManager->DispatchHooks(owner, window, record, handled);
  } catch (...) {
    HandleLoopException();
  }
  win::LRESULT result =
      handled ? record.Result : WndAPI().DefWindowProc(window, msg, wParam, lParam);
  // Runs whether a hook handled the message, threw, or left it to the default procedure.
  HookManager->DispatchAfterHooks(owner, window, record);
  return result;
}

// Translates and dispatches one message under the loop's exception rule.
void HandleMessage(win::MSG& msg) {
  RetargetWheel(msg);
  try {
    WndAPI().TranslateMessage(msg);
    WndAPI().DispatchMessage(msg);
  } catch (...) {
    HandleLoopException();
  }
}

}  // namespace

// Sends a wheel message to the window under the pointer instead of the one it was addressed to,
// but only if that window belongs to this thread.
void RetargetWheel(win::MSG& msg) {
  if (msg.message != win::WM_MOUSEWHEEL) return;
  // The screen coordinates are signed 16-bit halves: 0xFFF6 is -10, a point left of the primary
  // monitor, and would read as 65526 without the cast.
  win::POINT pt{static_cast<std::int16_t>(msg.lParam & 0xFFFF),
                static_cast<std::int16_t>((msg.lParam >> 16) & 0xFFFF)};
  win::HWND under = win::WindowFromPoint(pt);
  if (under && under != msg.hwnd &&
      win::GetWindowThreadProcessId(under, nullptr) == win::GetCurrentThreadId())
    msg.hwnd = under;
}

// Call only from inside a catch block, since it reports the exception being handled. A window
// holding the mouse is told to cancel first, so that the capture does not get in the way of the
// error message.
void HandleLoopException() {
  if (win::HWND capture = win::GetCapture())
    WndAPI().SendMessage(capture, win::WM_CANCELMODE, 0, 0);
  std::exception_ptr error = CurrentExceptObject();
  GetLog()->Write(u"Exception while handling a window message: " +
                  UTF8ToUTF16(ExceptionMessage(error)));
  ShowExceptionMessage(error, CurrentExceptAddr());
}

// --- TCustomWinApplication -------------------------------------------------------------------

TCustomWinApplication::TCustomWinApplication()
    : FBusyLock(MakeRef<TCriticalSection>()), FBusyEvent(MakeRef<TEvent>()) {
  KYV_ASSERT(CustomWinApp == nullptr, "The Windows application object exists already");
  CustomWinApp = this;
  HookManager->AddHooks(this, {static_cast<std::int32_t>(WakeMessage)},
                        TMsgHookProc::Bind<&TCustomWinApplication::WakeHandler>(this));
}

void TCustomWinApplication::Dispose() {
  KYV_ASSERT(FFinalized.load(), "-Application MUST be finalesed before destroy!");
  HookManager->RemoveHooks(this, {static_cast<std::int32_t>(WakeMessage)},
                           TMsgHookProc::Bind<&TCustomWinApplication::WakeHandler>(this));
  FBusyList.Reset();
  if (CustomWinApp == this) CustomWinApp = nullptr;
  TApplication::Dispose();
}

// The serial travels in wParam and comes back to WakeHandler as WordParam.
bool TCustomWinApplication::Wake(std::int32_t serial) {
  if (FFinalized.load()) return false;
  WndAPI().PostMessage(Handle(), WakeMessage, static_cast<win::WPARAM>(serial), 0);
  return true;
}

void TCustomWinApplication::WakeHandler(win::HWND window, winHooks::TWndMessage& msg,
                                        bool& handled) {
  handled = true;
  bool processed = ProcessEvent(static_cast<std::int32_t>(msg.WordParam));
  // Each wake message must stand for an event that is still queued.
  KYV_ASSERT(processed, "Wake message without a queued event");
  // Queued mouse input is handled between posted events, so that a burst of posts does not
  // make the pointer sluggish.
  if (msg.Msg >= win::WM_USER && window == Handle() && ModalLoopCount == 0 &&
      (CapturedFormWindow != nullptr || win::GetCapture() == nullptr))
    PumpMessages(win::WM_MOUSEFIRST, win::WM_MOUSELAST);
}

void TCustomWinApplication::CreateHandle() {
  CreateAppWindow();
}

void TCustomWinApplication::ProcessMessages() {
  PumpMessages(0, 0);
}

bool TCustomWinApplication::WaitForMessages(std::uint32_t ms) {
  return WndAPI().WaitMessage(ms);
}

// Does nothing here; TWinApplication supplies the real pump. Bounds of 0 and 0 mean no filter.
std::int32_t TCustomWinApplication::PumpMessages(std::uint32_t, std::uint32_t) {
  return 0;
}

// The list exists only while something is busy, so Finalize needs to test no more than the
// pointer. RemoveBusy drops it with the last object.
void TCustomWinApplication::AddBusy(TRefObject* object) {
  TLockHold hold(*FBusyLock);
  if (!FBusyList) FBusyList = MakeRef<TList>();
  FBusyList->Add(object);
}

void TCustomWinApplication::RemoveBusy(TRefObject* object) {
  {
    TLockHold hold(*FBusyLock);
    KYV_ASSERT(FBusyList && FBusyList->IndexOf(object) >= 0, "Busy object not registered");
    FBusyList->Remove(object);
    if (FBusyList->Count() == 0) FBusyList.Reset();
  }
  // Ends a waiting pass of the shutdown drain at once rather than after its 100 ms.
  FBusyEvent->Signal();
}

// Alternates between running queued events and waiting for busy objects, because those may need
// their events run before they can finish. Wake goes on accepting events until FFinalized is set.
void TCustomWinApplication::Finalize() {
  win::DWORD start = win::GetTickCount();
  bool gaveUp = false;
  for (;;) {
    // The unsigned difference stays right when the tick count wraps: from 0xFFFFFFF0 to 0x10 gives
    // 32 ms.
    if (win::GetTickCount() - start >= FDrainTimeout) {
      TLockHold hold(*FBusyLock);
      // Looks again under the lock, so that an object that finished during the last wait does not
      // count as a failure.
      gaveUp = FBusyList != nullptr;
      break;
    }
    ProcessAll();
    bool busy;
    {
      TLockHold hold(*FBusyLock);
      busy = FBusyList != nullptr;
    }
    if (!busy) break;
    // A signal lost to this reset does no harm: RemoveBusy changes the list before it signals, and
    // the list is read again on the next pass.
    if (FBusyEvent->WaitFor(100)) FBusyEvent->Reset();
  }
  FFinalized.store(true);
  // Runs events that were accepted between the last pass and the store above.
  ProcessAll();
  if (gaveUp) {
    // Raised and caught on the spot, because HandleLoopException needs a current exception to
    // report. The process is then halted, as busy objects may still be at work.
    try {
      KYV_ASSERT_FAIL("Busy objects did not finish before shutdown");
    } catch (...) {
      HandleLoopException();
    }
    Halt();
  }
}

// --- TWinApplication -------------------------------------------------------------------------

TWinApplication::TWinApplication() {
  KYV_ASSERT(WinApp == nullptr, "The Windows application object exists already");
  WinApp = this;
}

void TWinApplication::Dispose() {
  if (WinApp == this) WinApp = nullptr;
  TCustomWinApplication::Dispose();
}

void TWinApplication::SetTitle(const std::u16string& title) {
  FTitle = title;
  if (win::HWND h = Handle()) WndAPI().SetWindowText(h, title);
}

void TWinApplication::CreateAppWindow() {
  win::WNDCLASSW wc;
  wc.style = win::CS_VREDRAW | win::CS_HREDRAW | win::CS_DBLCLKS;
  wc.lpfnWndProc = AppWindowProc;
  wc.hInstance = win::GetModuleHandleW(nullptr);
  wc.hCursor = win::LoadCursorW(nullptr, win::MakeIntResourceW(win::IDC_ARROW));
  wc.lpszClassName = AppClassName;
  if (WndAPI().RegisterClass(wc) == 0) RaiseLastSystemError();
  TWndCreateParams params;
  params.ClassName = AppClassName;
  params.Style = 0x06CF0000;  // WS_OVERLAPPEDWINDOW | WS_CLIPSIBLINGS | WS_CLIPCHILDREN
  // A tool window gets no taskbar button.
  params.ExStyle = win::WS_EX_TOOLWINDOW;
  win::HWND h = WndAPI().CreateWindow(params, nullptr);
  if (!h) RaiseLastSystemError();
  // Stored only after creation, so messages sent during CreateWindow arrive before the handle is
  // known.
  FHandle.store(h);
  // Notifiers made before the window existed could not switch listening on, so that is made up for
  // here.
  if (ClipboardNotifiers) SetClipboardListening(true);
}

namespace {
// The listener functions, looked up on first use; a failed look-up is tried again next time.
using TListenerProc = win::BOOL (*)(win::HWND);
TListenerProc AddListenerProc = nullptr;
TListenerProc RemoveListenerProc = nullptr;

bool LookUpListenerProcs() {
  if (AddListenerProc && RemoveListenerProc) return true;
  static win::HMODULE user32 = nullptr;
  if (!user32) user32 = win::LoadLibraryW(u"user32.dll");
  if (!user32) return false;
  AddListenerProc =
      reinterpret_cast<TListenerProc>(win::GetProcAddress(user32, "AddClipboardFormatListener"));
  RemoveListenerProc =
      reinterpret_cast<TListenerProc>(win::GetProcAddress(user32, "RemoveClipboardFormatListener"));
  return AddListenerProc && RemoveListenerProc;
}
}  // namespace

// False when there is no window yet or the system functions cannot be found.
bool TWinApplication::SetClipboardListening(bool on) {
  win::HWND h = Handle();
  if (!h || !LookUpListenerProcs()) return false;
  return (on ? AddListenerProc : RemoveListenerProc)(h) != 0;
}

void TWinApplication::Run() {
  while (!Terminated()) {
    win::MSG msg;
    // GetMessage answers false for WM_QUIT.
    if (WndAPI().GetMessage(msg, nullptr, 0, 0)) {
      HandleMessage(msg);
    } else {
      FLoopEnded.store(true);
    }
  }
  // Comes before Finalize, while the window still exists and events are still accepted. An
  // exception here must not skip the shutdown.
  try {
    Dispatch(this, 0, 0);
  } catch (...) {
    HandleLoopException();
  }
  Finalize();
}

std::int32_t TWinApplication::PumpMessages(std::uint32_t lowest, std::uint32_t highest) {
  std::int32_t count = 0;
  win::MSG msg;
  while (WndAPI().PeekMessage(msg, nullptr, lowest, highest, win::PM_REMOVE)) {
    ++count;
    // PeekMessage returns WM_QUIT whatever the filter, even when WakeHandler asks for mouse
    // messages only. It is now off the queue and Run will not see it, so the end must be recorded
    // here.
    if (msg.message == win::WM_QUIT) {
      FLoopEnded.store(true);
      break;
    }
    HandleMessage(msg);
  }
  return count;
}

// Posts one WM_QUIT however often it is called. PostQuitMessage reaches only the calling thread,
// so other threads post to the GUI thread; if that fails, the flag is cleared and a later call can
// try again.
void TWinApplication::Terminate() {
  TApplication::Terminate();
  if (FQuitPosted.exchange(true)) return;
  if (win::GetCurrentThreadId() == GuiThreadID) {
    win::PostQuitMessage(0);
  } else if (!win::PostThreadMessageW(GuiThreadID, win::WM_QUIT, 0, 0)) {
    FQuitPosted.store(false);
  }
}

// Listening stops while the handle is still valid. The exchange makes a second call skip the
// window. With the window gone no wake message can arrive, and the base class runs the remaining
// events directly.
void TWinApplication::Finalize() {
  if (ClipboardNotifiers) SetClipboardListening(false);
  if (win::HWND h = FHandle.exchange(nullptr)) {
    WndAPI().DestroyWindow(h);
    WndAPI().UnregisterClass(AppClassName, win::GetModuleHandleW(nullptr));
  }
  TCustomWinApplication::Finalize();
}

// --- clipboard notifiers ---------------------------------------------------------------------

TClipbrdNotifier::TClipbrdNotifier() {
  // New notifiers go to the head of the chain. The first one switches listening on; without a
  // window yet, CreateAppWindow does it later.
  Next = ClipboardNotifiers;
  ClipboardNotifiers = this;
  if (!Next && CustomWinApp) CustomWinApp->SetClipboardListening(true);
}

void TClipbrdNotifier::Dispose() {
  // Walks the links rather than the nodes, so that removing the head needs no special case.
  TClipbrdNotifier** link = &ClipboardNotifiers;
  while (*link && *link != this) link = &(*link)->Next;
  KYV_ASSERT(*link == this, "Clipboard notifier not in the chain");
  bool wasHead = link == &ClipboardNotifiers;
  *link = Next;
  Next = nullptr;
  // Only the removal of the last notifier switches listening off.
  if (wasHead && !ClipboardNotifiers && CustomWinApp) CustomWinApp->SetClipboardListening(false);
  TRefObject::Dispose();
}

void TClipbrdNotifier::Notify() {
  if (OnChange.Assigned()) OnChange(this);
}

void NotifyClipboardNotifiers(TClipbrdNotifier* head) {
  // Oldest first: the rest of the chain before the node. Iterative, so a long chain cannot
  // exhaust the stack.
  std::vector<TRef<TClipbrdNotifier>> chain;
  // The references keep every node alive while callbacks release notifiers or change the chain.
  // Created in the order 1, 2, 3, the chain reads 3, 2, 1 and the reverse walk calls 1, 2, 3.
  for (TClipbrdNotifier* n = head; n; n = n->Next) chain.emplace_back(n);
  for (auto it = chain.rbegin(); it != chain.rend(); ++it) (*it)->Notify();
}

// --- start-up --------------------------------------------------------------------------------

namespace {
// Replaces an application object of another kind, but keeps an existing TWinApplication.
void CreateWinApplication() {
  if (WinApp) return;
  if (Application) {
    TApplication* old = Application;
    // Cleared before the release because the TApplication constructor asserts that it is null, and
    // the old object may live on through other references.
    Application = nullptr;
    old->Free();
  }
  // The constructors store the object in Application, CustomWinApp and WinApp, so the result is
  // not kept here.
  new TWinApplication;
  Application->CreateHandle();
}

// On the application window's thread the base timer is a timer of that thread's queue: its
// ticks then wake the GUI thread only, and a change of interval costs nothing. Made on another
// thread it stays a thread timer that posts its ticks to the application.
TCustomTimer* CreateApplicationTimer() {
  win::HWND window = WinApp ? WinApp->Handle() : nullptr;
  if (window && win::GetWindowThreadProcessId(window, nullptr) == win::GetCurrentThreadId())
    return new TQueueTimer;
  return new TThreadTimer(Application, 0, -1);
}
}  // namespace

void winApplicationInitialization() {
  // Allocated once only: a new number would leave an existing application hooked to the old one.
  if (WakeMessage == 0xFFFFFFFF)
    WakeMessage = static_cast<std::uint32_t>(HookManager->AllocateMessage());
  CreateApplicationHook = CreateWinApplication;
  CreateBaseTimer = CreateApplicationTimer;
}

}  // namespace kyv
