/*
 * Forwards window calls to the wide-character Win32 functions and keeps the chain of hooks that
 * hand a window's messages to an object's method. SubclassWindow links a node and installs
 * WndHookProc, which looks the node up by window handle for each message and calls its method, or
 * the previous procedure once the method is cleared. A node leaves the chain on unsubclassing or
 * on WM_DESTROY, or on a later message if another procedure sat above it at that time. The chain
 * has no lock, which is why subclassing is tied to one thread.
 */
#include "core/os/winWndAPI.h"

#include <atomic>

#include "core/base/TRef.h"
#include "core/base/kvExceptions.h"
#include "platform/os/WinModule.h"
#include "platform/os/WinSync.h"

namespace kyv {

TWndHook* WndHooks = nullptr;
std::uint32_t GuiThreadID = 0;

// The position is the index callers pass, so the order must not change: 0 hides, 3 restores, 11
// shows normally.
const int ShowCommandTable[12] = {
    win::SW_HIDE,          win::SW_MAXIMIZE,       win::SW_MINIMIZE,
    win::SW_RESTORE,       win::SW_SHOW,           win::SW_SHOWDEFAULT,
    win::SW_SHOWMAXIMIZED, win::SW_SHOWMINIMIZED,  win::SW_SHOWMINNOACTIVE,
    win::SW_SHOWNA,        win::SW_SHOWNOACTIVATE, win::SW_SHOWNORMAL};

namespace {

TWndAPI* DefaultWndAPI() {
  // Never released: the class reference lives as long as the process.
  static TWndAPI* api = new TWndAPI;
  return api;
}

std::atomic<TWndAPI*> InstalledWndAPI{nullptr};

const char16_t* OrEmpty(const std::u16string& text) {
  // c_str() is never null, so an empty text reaches Windows as a zero-length string. The pointer
  // is good only while the text lives unchanged.
  return text.c_str();
}

TWndHook* FindHook(win::HWND window) {
  // The first match wins, which is the newest node for that window.
  for (TWndHook* node = WndHooks; node; node = node->Next)
    if (node->Window == window) return node;
  return nullptr;
}

// Takes the node out of the chain and releases the chain's reference; false when it was not
// in the chain (any more).
bool UnlinkHook(TWndHook* node) {
  // Walks the links rather than the nodes, so taking out the head needs no case of its own: link
  // then points at WndHooks itself.
  for (TWndHook** link = &WndHooks; *link; link = &(*link)->Next) {
    if (*link != node) continue;
    *link = node->Next;
    // Cleared before Free, because the node may be gone after that call.
    node->Next = nullptr;
    node->Free();
    return true;
  }
  return false;
}

bool IsLinked(TWndHook* node) {
  for (TWndHook* n = WndHooks; n; n = n->Next)
    if (n == node) return true;
  return false;
}

win::LONG_PTR HookProcValue() {
  return reinterpret_cast<win::LONG_PTR>(&WndHookProc);
}

// While another procedure sits above the hook the node stays (without its method, it passes
// messages on); otherwise the previous procedure goes back and the node leaves the chain.
void DetachHook(TWndHook* node) {
  win::HWND window = node->Window;
  bool exists = win::IsWindow(window) != 0;
  // Writing the previous procedure back now would cut the upper one out of the window, and that
  // one may still call WndHookProc, which needs the node.
  if (exists && WndAPI().GetWindowLong(window, win::GWLP_WNDPROC) != HookProcValue()) return;
  // For a window that no longer exists there is no procedure to restore; only the node is removed.
  if (exists)
    WndAPI().SetWindowLong(window, win::GWLP_WNDPROC,
                           reinterpret_cast<win::LONG_PTR>(node->PrevProc));
  UnlinkHook(node);
}

}  // namespace

TWndAPI& WndAPI() {
  // The acquire load matches the release store in SetWndAPI, so the installed object is seen
  // complete.
  TWndAPI* api = InstalledWndAPI.load(std::memory_order_acquire);
  return api ? *api : *DefaultWndAPI();
}

void SetWndAPI(TWndAPI* api) {
  InstalledWndAPI.store(api, std::memory_order_release);
}

void winWndAPIInitialization() {
  // Has to run before the first SubclassWindow: until then GuiThreadID is 0, which matches no
  // thread, and the thread checks there do not hold.
  GuiThreadID = win::GetCurrentThreadId();
}

char16_t* TWndAPI::AllocWideChars(std::int32_t count) {
  // The units start as zeros. A count of 0 or less still gives a non-null buffer, which has to be
  // freed like the others.
  return new char16_t[count > 0 ? static_cast<std::size_t>(count) : 0]();
}

void TWndAPI::FreeWideChars(char16_t* buffer) {
  delete[] buffer;
}

char16_t* TWndAPI::StrToWideChars(const std::u16string& text) {
  if (text.empty()) return nullptr;
  char16_t* buffer = AllocWideChars(static_cast<std::int32_t>(text.size() + 1));
  std::copy(text.begin(), text.end(), buffer);
  buffer[text.size()] = 0;
  return buffer;
}

void TWndAPI::WideCharsToStr(std::u16string& text, const char16_t* buffer, std::int32_t count) {
  if (!buffer) {
    text.clear();
    return;
  }
  if (count < 0) {
    text = buffer;
  } else {
    // Takes exactly count units, including zeros among them, so the buffer must hold at least that
    // many.
    text.assign(buffer, static_cast<std::size_t>(count));
  }
}

win::ATOM TWndAPI::RegisterClass(const win::WNDCLASSW& wndClass) {
  return win::RegisterClassW(&wndClass);
}

bool TWndAPI::UnregisterClass(const std::u16string& className, win::HINSTANCE instance) {
  return win::UnregisterClassW(OrEmpty(className), instance) != 0;
}

win::HWND TWndAPI::CreateWindow(const TWndCreateParams& params, void* param) {
  return win::CreateWindowExW(params.ExStyle, OrEmpty(params.ClassName), OrEmpty(params.Caption),
                              params.Style, params.X, params.Y, params.Width, params.Height,
                              params.Parent, nullptr, win::GetModuleHandleW(nullptr), param);
}

bool TWndAPI::DestroyWindow(win::HWND window) {
  return win::DestroyWindow(window) != 0;
}

bool TWndAPI::ShowWindow(win::HWND window, std::uint8_t index, bool immediate) {
  if (index >= std::size(ShowCommandTable)) return false;
  int command = ShowCommandTable[index];
  // Here the answer tells whether the window was visible before, not whether the call worked.
  if (immediate) return win::ShowWindow(window, command) != 0;
  win::WINDOWPLACEMENT placement;
  placement.length = sizeof placement;
  // The whole placement is read first so that writing it back changes the show command and keeps
  // the positions.
  if (!win::GetWindowPlacement(window, &placement)) return false;
  placement.showCmd = static_cast<win::UINT>(command);
  return win::SetWindowPlacement(window, &placement) != 0;
}

win::LRESULT TWndAPI::CallWindowProc(win::WNDPROC prevProc, win::HWND window, std::uint32_t msg,
                                     win::WPARAM wParam, win::LPARAM lParam) {
  return win::CallWindowProcW(prevProc, window, msg, wParam, lParam);
}

win::LRESULT TWndAPI::DefWindowProc(win::HWND window, std::uint32_t msg, win::WPARAM wParam,
                                    win::LPARAM lParam) {
  return win::DefWindowProcW(window, msg, wParam, lParam);
}

bool TWndAPI::GetMessage(win::MSG& msg, win::HWND window, std::uint32_t first, std::uint32_t last) {
  return win::GetMessageW(&msg, window, first, last) != 0;
}

bool TWndAPI::PeekMessage(win::MSG& msg, win::HWND window, std::uint32_t first, std::uint32_t last,
                          std::uint8_t remove) {
  return win::PeekMessageW(&msg, window, first, last, remove) != 0;
}

bool TWndAPI::WaitMessage(std::uint32_t ms) {
  // With no handles in the list, WAIT_OBJECT_0 itself stands for input in the queue; a timeout or
  // a failure gives another value.
  return win::MsgWaitForMultipleObjectsEx(0, nullptr, ms, win::QS_ALLINPUT,
                                          win::MWMO_INPUTAVAILABLE) == win::WAIT_OBJECT_0;
}

bool TWndAPI::PostMessage(win::HWND window, std::uint32_t msg, win::WPARAM wParam,
                          win::LPARAM lParam) {
  return win::PostMessageW(window, msg, wParam, lParam) != 0;
}

win::LRESULT TWndAPI::SendMessage(win::HWND window, std::uint32_t msg, win::WPARAM wParam,
                                  win::LPARAM lParam) {
  return win::SendMessageW(window, msg, wParam, lParam);
}

bool TWndAPI::SendNotifyMessage(win::HWND window, std::uint32_t msg, win::WPARAM wParam,
                                win::LPARAM lParam) {
  return win::SendNotifyMessageW(window, msg, wParam, lParam) != 0;
}

bool TWndAPI::TranslateMessage(const win::MSG& msg) {
  return win::TranslateMessage(&msg) != 0;
}

win::LRESULT TWndAPI::DispatchMessage(const win::MSG& msg) {
  return win::DispatchMessageW(&msg);
}

void TWndAPI::GetWindowText(std::u16string& text, win::HWND window) {
  text.clear();
  int length = win::GetWindowTextLengthW(window);
  if (length <= 0) return;
  // One unit more than the length, because GetWindowTextW counts the terminator in the size it is
  // given.
  text.assign(static_cast<std::size_t>(length) + 1, u'\0');
  int copied = win::GetWindowTextW(window, text.data(), length + 1);
  // The length asked for first can be larger than what is copied, and the text may change in
  // between: length 5 with 3 copied leaves 3 units.
  text.resize(static_cast<std::size_t>(std::max(0, std::min(copied, length))));
}

bool TWndAPI::SetWindowText(win::HWND window, const std::u16string& text) {
  return win::SetWindowTextW(window, OrEmpty(text)) != 0;
}

win::LONG_PTR TWndAPI::GetWindowLong(win::HWND window, std::int32_t index) {
  return win::GetWindowLongPtrW(window, index);
}

win::LONG_PTR TWndAPI::SetWindowLong(win::HWND window, std::int32_t index, win::LONG_PTR value) {
  return win::SetWindowLongPtrW(window, index, value);
}

void TWndAPI::GetWindowBounds(TRect& rect, win::HWND window) {
  win::RECT r;
  // The window rectangle of a minimised window describes its parked place, so the remembered
  // normal position is used instead.
  if (win::IsIconic(window)) {
    win::WINDOWPLACEMENT placement;
    placement.length = sizeof placement;
    win::GetWindowPlacement(window, &placement);
    r = placement.rcNormalPosition;
  } else {
    win::GetWindowRect(window, &r);
  }
  auto style = static_cast<std::uint32_t>(GetWindowLong(window, win::GWL_STYLE));
  auto parent = reinterpret_cast<win::HWND>(GetWindowLong(window, win::GWLP_HWNDPARENT));
  // GWLP_HWNDPARENT also answers the owner of a popup, so the style decides whether the
  // coordinates are converted. With the parent's client area starting at 100,100 on the screen, a
  // corner at 150,120 becomes 50,20.
  if ((style & win::WS_CHILD) && parent) {
    win::POINT topLeft{r.left, r.top};
    win::POINT bottomRight{r.right, r.bottom};
    win::ScreenToClient(parent, &topLeft);
    win::ScreenToClient(parent, &bottomRight);
    r = win::RECT{topLeft.x, topLeft.y, bottomRight.x, bottomRight.y};
  }
  rect = TRect{r.left, r.top, r.right, r.bottom};
}

std::int32_t TWndAPI::MessageBox(win::HWND window, const std::u16string& text,
                                 const std::u16string& caption, std::uint32_t type) {
  return win::MessageBoxW(window, OrEmpty(text), OrEmpty(caption), type);
}

std::uint32_t TWndAPI::RegisterWindowMessage(const std::u16string& name) {
  return win::RegisterWindowMessageW(OrEmpty(name));
}

win::WNDPROC TWndAPI::SubclassWindow(win::HWND window, const TWndMethod& method) {
  KYV_ASSERT(win::GetCurrentThreadId() == GuiThreadID, "");
  KYV_ASSERT(win::IsWindow(window), "");
  // The reference made here belongs to the chain until UnlinkHook frees it.
  auto* node = new TWndHook;
  node->Window = window;
  node->Method = method;
  node->Next = WndHooks;
  // The node is linked, with its window and method set, before the procedure is swapped; otherwise
  // WndHookProc could get a message and find no node for it.
  WndHooks = node;
  node->PrevProc = reinterpret_cast<win::WNDPROC>(
      WndAPI().SetWindowLong(window, win::GWLP_WNDPROC, HookProcValue()));
  return node->PrevProc;
}

void TWndAPI::UnsubclassWindow(win::HWND window, win::WNDPROC prevProc) {
  KYV_ASSERT(win::GetCurrentThreadId() == GuiThreadID, "");
  KYV_ASSERT(prevProc != nullptr, "");
  TWndHook* node = FindHook(window);
  // The hook is already gone when WM_DESTROY has detached it, so a late call does nothing.
  if (!node) return;
  KYV_ASSERT(node->PrevProc == prevProc, "");
  // Cleared before detaching, because the node may have to stay in the chain and must no longer
  // call into an object that may be released.
  node->Method = TWndMethod{};
  DetachHook(node);
}

win::LRESULT WndHookProc(win::HWND window, win::UINT msg, win::WPARAM wParam, win::LPARAM lParam) {
  TWndHook* found = FindHook(window);
  if (!found) return 0;
  // The handler may unsubclass (or destroy) the window and so release the node: keep it alive
  // and detach it only while it is still in the chain.
  TRef<TWndHook> node(found);
  if (node->Method.Assigned()) {
    // Works after the method has returned or thrown, so the object still handles WM_DESTROY
    // itself. The guard is declared after node and so ends before that reference is dropped.
    struct DestroyGuard {
      TWndHook* Node;
      bool Active;
      ~DestroyGuard() {
        if (!Active || !IsLinked(Node)) return;
        Node->Method = TWndMethod{};
        DetachHook(Node);
      }
    } guard{node.Get(), msg == win::WM_DESTROY};
    // A copy, since the handler may unsubclass the window and clear the node's method while it is
    // running.
    TWndMethod method = node->Method;
    return CallWndMethod(method, window, msg, wParam, lParam);
  }
  win::LRESULT result =
      node->PrevProc ? WndAPI().CallWindowProc(node->PrevProc, window, msg, wParam, lParam) : 0;
  // Each message passed on tries again to retire the node, which succeeds once WndHookProc is the
  // window's top procedure again.
  if (IsLinked(node.Get())) DetachHook(node.Get());
  return result;
}

win::LRESULT CallWndMethod(const TWndMethod& method, win::HWND window, win::UINT msg,
                           win::WPARAM wParam, win::LPARAM lParam) {
  if (!method.Assigned()) return 0;
  TWndMessage message;
  message.Window = window;
  message.Msg = msg;
  message.wParam = wParam;
  message.lParam = lParam;
  return static_cast<win::LRESULT>(method(message));
}

win::LRESULT WndAPIDefWindowProc(win::HWND window, win::UINT msg, win::WPARAM wParam,
                                 win::LPARAM lParam) {
  // The gateway is looked up for each message, so windows that exist already follow a class
  // installed later.
  return WndAPI().DefWindowProc(window, msg, wParam, lParam);
}

}  // namespace kyv
