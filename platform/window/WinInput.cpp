// Input state of the process (capture, focus, activation, cursor, keyboard, the last click and
// the wheel remainder) and the one place where keyboard, text, mouse and wheel input becomes
// window messages, for both backends.
#include "platform/window/WinInput.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <mutex>
#include <set>
#include <utility>
#include <vector>

#include "platform/os/WinError.h"
#include "platform/os/WinSync.h"
#include "platform/os/WinTime.h"
#include "platform/os/WinVersion.h"
#include "platform/window/WinBackend.h"
#include "platform/window/WinDisplay.h"
#include "platform/window/WinImm.h"
#include "platform/window/WinInternal.h"

namespace win {
namespace {

// A cursor handle points at one of these; stock ones live for the process.
struct CursorObject {
  backend::CursorShape Shape;  // its Pixels point at the object's own
  std::vector<std::uint32_t> Pixels;
};

constexpr std::uintptr_t StockIds[] = {IDC_ARROW,    IDC_IBEAM,    IDC_WAIT,   IDC_CROSS,
                                       IDC_SIZENWSE, IDC_SIZENESW, IDC_SIZEWE, IDC_SIZENS,
                                       IDC_SIZEALL,  IDC_HAND};

CursorObject* StockCursor(std::uintptr_t id) {
  static CursorObject* table = [] {
    auto* t = new CursorObject[std::size(StockIds)];
    for (std::size_t i = 0; i < std::size(StockIds); ++i) t[i].Shape.Stock = StockIds[i];
    return t;
  }();
  for (std::size_t i = 0; i < std::size(StockIds); ++i)
    if (StockIds[i] == id) return &table[i];
  return nullptr;
}

HCURSOR CursorHandle(CursorObject* c) {
  return reinterpret_cast<HCURSOR>(c);
}
CursorObject* ToCursor(HCURSOR h) {
  return reinterpret_cast<CursorObject*>(h);
}

struct InputState {
  // --- protected by Lock
  std::mutex Lock;
  HWND Capture = nullptr;
  HWND Focus = nullptr;
  HWND Active = nullptr;
  HCURSOR Cursor = nullptr;
  bool CursorSet = false;
  std::set<CursorObject*> MadeCursors;
  std::set<HWND> Disabled;
  BYTE Keys[256] = {};      // as the input arrived (GetAsyncKeyState): 0x80 down, 0x01 toggled
  BYTE SyncKeys[256] = {};  // as of the input messages taken from the queue (GetKeyState)
  HWND LastClickWindow = nullptr;
  int LastClickButton = 0;
  DWORD LastClickTime = 0;
  POINT LastClickPoint;
  float WheelRemainder = 0;  // in WHEEL_DELTA units
  int AltCode = -1;          // the number typed on the keypad while Alt is held; -1 none
  bool AltLeadingZero = false;
};

InputState& I() {
  static InputState* state = new InputState;
  return *state;
}

bool Down(const InputState& s, UINT vk) {
  return (s.Keys[vk & 0xFF] & 0x80) != 0;
}

WPARAM MouseKeysLocked(const InputState& s) {
  WPARAM keys = 0;
  if (Down(s, VK_LBUTTON)) keys |= MK_LBUTTON;
  if (Down(s, VK_RBUTTON)) keys |= MK_RBUTTON;
  if (Down(s, VK_MBUTTON)) keys |= MK_MBUTTON;
  if (Down(s, VK_SHIFT)) keys |= MK_SHIFT;
  if (Down(s, VK_CONTROL)) keys |= MK_CONTROL;
  return keys;
}

// The top-level window a window belongs to.
HWND TopLevelOf(HWND hwnd) {
  while (hwnd && (GetWindowLongPtrW(hwnd, GWL_STYLE) & WS_CHILD)) hwnd = GetParent(hwnd);
  return hwnd;
}

bool IsDisabled(HWND hwnd) {
  std::lock_guard guard(I().Lock);
  return I().Disabled.count(TopLevelOf(hwnd)) != 0;
}

// Where mouse input for the window goes: the capture window when one holds the capture.
HWND MouseTarget(HWND hwnd, POINT& client) {
  HWND capture = GetCapture();
  if (!capture || capture == hwnd) return hwnd;
  POINT screen = client;
  ClientToScreen(hwnd, &screen);
  ScreenToClient(capture, &screen);
  client = screen;
  return capture;
}

// What the window does before mouse input: its cursor, and activation by a click.
void PrepareMouse(HWND hwnd, UINT msg) {
  if (!GetCapture())
    SendMessageW(hwnd, WM_SETCURSOR, reinterpret_cast<WPARAM>(hwnd),
                 MakeLParam(static_cast<int>(HTCLIENT), static_cast<int>(msg)));
  if (msg == WM_MOUSEMOVE) return;
  HWND top = TopLevelOf(hwnd);
  if (!top || GetActiveWindow() == top) return;
  LRESULT answer = SendMessageW(hwnd, WM_MOUSEACTIVATE, reinterpret_cast<WPARAM>(top),
                                MakeLParam(static_cast<int>(HTCLIENT), static_cast<int>(msg)));
  if (answer != MA_NOACTIVATE && answer != 4 /* MA_NOACTIVATEANDEAT */) SetActiveWindow(top);
}

void SetKeyIn(BYTE* keys, UINT vk, bool down) {
  BYTE& k = keys[vk & 0xFF];
  if (down && !(k & 0x80)) k ^= 0x01;
  k = static_cast<BYTE>(down ? (k | 0x80) : (k & ~0x80));
}

void SetKey(InputState& s, UINT vk, bool down) {
  SetKeyIn(s.Keys, vk, down);
}

// The generic key of a left or right one, and the other way round.
UINT GenericKey(UINT vk) {
  switch (vk) {
    case VK_LSHIFT:
    case VK_RSHIFT:
      return VK_SHIFT;
    case VK_LCONTROL:
    case VK_RCONTROL:
      return VK_CONTROL;
    case VK_LMENU:
    case VK_RMENU:
      return VK_MENU;
    default:
      return vk;
  }
}

void SendActivation(HWND hwnd, bool active, HWND other) {
  if (!hwnd || !IsWindow(hwnd)) return;
  SendMessageW(hwnd, WM_NCACTIVATE, active ? TRUE : FALSE, 0);
  SendMessageW(hwnd, WM_ACTIVATE, active ? WA_ACTIVE : WA_INACTIVE,
               reinterpret_cast<LPARAM>(other));
}

}  // namespace

// --- capture, focus, activation ------------------------------------------------------------

HWND SetCapture(HWND hwnd) {
  DWORD tid = 0;
  if (hwnd && (!internal::WindowThread(hwnd, tid) || tid != GetCurrentThreadId())) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return nullptr;
  }
  HWND old;
  {
    std::lock_guard guard(I().Lock);
    old = I().Capture;
    I().Capture = hwnd;
  }
  if (old && old != hwnd) SendMessageW(old, WM_CAPTURECHANGED, 0, reinterpret_cast<LPARAM>(hwnd));
  backend::Get().CaptureMouse(hwnd != nullptr);
  return old;
}

BOOL ReleaseCapture() {
  SetCapture(nullptr);
  return TRUE;
}

HWND GetCapture() {
  std::lock_guard guard(I().Lock);
  return I().Capture;
}

HWND SetFocus(HWND hwnd) {
  if (hwnd && !IsWindow(hwnd)) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return nullptr;
  }
  HWND old;
  {
    std::lock_guard guard(I().Lock);
    old = I().Focus;
    if (old == hwnd) return old;
    I().Focus = hwnd;
  }
  HWND top = TopLevelOf(hwnd);
  if (top && top != GetActiveWindow()) SetActiveWindow(top);
  if (old && IsWindow(old)) SendMessageW(old, WM_KILLFOCUS, reinterpret_cast<WPARAM>(hwnd), 0);
  if (hwnd) SendMessageW(hwnd, WM_SETFOCUS, reinterpret_cast<WPARAM>(old), 0);
  return old;
}

HWND GetFocus() {
  std::lock_guard guard(I().Lock);
  return I().Focus;
}

HWND SetActiveWindow(HWND hwnd) {
  hwnd = TopLevelOf(hwnd);
  if (hwnd && !IsWindow(hwnd)) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return nullptr;
  }
  HWND old;
  {
    std::lock_guard guard(I().Lock);
    old = I().Active;
    if (old == hwnd) return old;
    I().Active = hwnd;
  }
  SendActivation(old, false, hwnd);
  SendActivation(hwnd, true, old);
  // A window may hand the activation on while it is told (a form brings its modal child
  // forward): the focus then belongs to where the activation went.
  if (GetActiveWindow() != hwnd) return old;
  if (hwnd) {
    backend::Get().Activate(hwnd);
    HWND focus = GetFocus();
    if (!focus || TopLevelOf(focus) != hwnd) SetFocus(hwnd);
  } else {
    std::lock_guard guard(I().Lock);
    I().Focus = nullptr;
  }
  return old;
}

HWND GetActiveWindow() {
  std::lock_guard guard(I().Lock);
  return I().Active;
}

BOOL SetForegroundWindow(HWND hwnd) {
  if (!IsWindow(hwnd)) return FALSE;
  SetActiveWindow(hwnd);
  return TRUE;
}

HWND GetForegroundWindow() {
  return GetActiveWindow();
}

void SwitchToThisWindow(HWND hwnd, BOOL) {
  SetForegroundWindow(hwnd);
}

BOOL EnableWindow(HWND hwnd, BOOL enable) {
  if (!IsWindow(hwnd)) return FALSE;
  bool wasDisabled;
  {
    std::lock_guard guard(I().Lock);
    wasDisabled = I().Disabled.count(hwnd) != 0;
    if (enable) {
      I().Disabled.erase(hwnd);
    } else {
      I().Disabled.insert(hwnd);
    }
  }
  if (wasDisabled == !enable) return wasDisabled ? TRUE : FALSE;
  if (!enable && (GetCapture() == hwnd)) ReleaseCapture();
  SendMessageW(hwnd, WM_ENABLE, enable ? TRUE : FALSE, 0);
  return wasDisabled ? TRUE : FALSE;
}

BOOL IsWindowEnabled(HWND hwnd) {
  if (!IsWindow(hwnd)) return FALSE;
  std::lock_guard guard(I().Lock);
  return I().Disabled.count(hwnd) ? FALSE : TRUE;
}

HWND WindowFromPoint(POINT point) {
  struct Search {
    POINT Point;
    HWND Best = nullptr;
    bool BestTopMost = false;
  } search{point};
  EnumWindows(
      [](HWND h, LPARAM data) -> BOOL {
        auto& s = *reinterpret_cast<Search*>(data);
        RECT r;
        if (!IsWindowVisible(h) || !GetWindowRect(h, &r)) return TRUE;
        if (s.Point.x < r.left || s.Point.x >= r.right || s.Point.y < r.top ||
            s.Point.y >= r.bottom)
          return TRUE;
        bool topMost = (GetWindowLongPtrW(h, GWL_EXSTYLE) & WS_EX_TOPMOST) != 0;
        // Windows come in creation order: a later one lies above an earlier one of its band.
        if (!s.Best || topMost || !s.BestTopMost) {
          s.Best = h;
          s.BestTopMost = s.BestTopMost || topMost;
        }
        return TRUE;
      },
      reinterpret_cast<LPARAM>(&search));
  return search.Best;
}

BOOL FlashWindowEx(const FLASHWINFO* info) {
  if (!info || !IsWindow(info->hwnd)) return FALSE;
  backend::Get().Flash(info->hwnd);
  return TRUE;
}

BOOL UpdateLayeredWindow(HWND, HDC, POINT*, SIZE*, HDC, POINT*, DWORD, const BLENDFUNCTION*,
                         DWORD) {
  SetLastError(ERROR_NOT_SUPPORTED);
  return FALSE;
}

// --- cursors -------------------------------------------------------------------------------

HCURSOR LoadCursorW(HINSTANCE instance, const char16_t* name) {
  auto id = reinterpret_cast<std::uintptr_t>(name);
  CursorObject* c = instance == nullptr && id < 0x10000 ? StockCursor(id) : nullptr;
  if (!c) SetLastError(1814);  // ERROR_RESOURCE_NAME_NOT_FOUND
  return CursorHandle(c);
}

HCURSOR SetCursor(HCURSOR cursor) {
  HCURSOR old;
  {
    std::lock_guard guard(I().Lock);
    // Before anything set a cursor the arrow shows.
    old = I().CursorSet ? I().Cursor : CursorHandle(StockCursor(IDC_ARROW));
    bool same = I().CursorSet && old == cursor;
    I().Cursor = cursor;
    I().CursorSet = true;
    if (same) return old;
  }
  CursorObject* c = ToCursor(cursor);
  if (!c) {
    backend::Get().ShowCursorShape(nullptr);
  } else {
    backend::Get().ShowCursorShape(&c->Shape);
  }
  return old;
}

HCURSOR GetCursor() {
  std::lock_guard guard(I().Lock);
  return I().CursorSet ? I().Cursor : CursorHandle(StockCursor(IDC_ARROW));
}

HCURSOR CreateColorCursor(int width, int height, const std::uint32_t* pixels, int hotX, int hotY) {
  if (width <= 0 || height <= 0 || width > 256 || height > 256 || !pixels) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  auto* c = new CursorObject;
  c->Pixels.assign(pixels, pixels + static_cast<std::size_t>(width) * height);
  c->Shape = backend::CursorShape{
      0,         width, height, std::clamp(hotX, 0, width - 1), std::clamp(hotY, 0, height - 1),
      &c->Pixels};
  std::lock_guard guard(I().Lock);
  I().MadeCursors.insert(c);
  return CursorHandle(c);
}

BOOL DestroyCursor(HCURSOR cursor) {
  CursorObject* c = ToCursor(cursor);
  {
    std::lock_guard guard(I().Lock);
    if (!I().MadeCursors.erase(c)) return FALSE;  // stock cursors are shared: never destroyed
    if (I().Cursor == cursor) I().Cursor = nullptr;
  }
  backend::Get().ForgetCursorShape(&c->Pixels);
  delete c;
  return TRUE;
}

std::uintptr_t StockCursorId(HCURSOR cursor) {
  CursorObject* c = ToCursor(cursor);
  return c && StockCursor(c->Shape.Stock) == c ? c->Shape.Stock : 0;
}

// --- keyboard ------------------------------------------------------------------------------

namespace {
SHORT KeyStateOf(const BYTE* keys, int virtualKey) {
  BYTE k = keys[virtualKey & 0xFF];
  return static_cast<SHORT>(((k & 0x80) ? 0xFF80 : 0) | (k & 0x01));
}
}  // namespace

SHORT GetKeyState(int virtualKey) {
  std::lock_guard guard(I().Lock);
  return KeyStateOf(I().SyncKeys, virtualKey);
}

SHORT GetAsyncKeyState(int virtualKey) {
  std::lock_guard guard(I().Lock);
  return static_cast<SHORT>(KeyStateOf(I().Keys, virtualKey) & 0x8000);
}

HKL GetKeyboardLayout(DWORD) {
  auto lang = static_cast<std::uintptr_t>(GetThreadLocale() & 0xFFFF);
  return reinterpret_cast<HKL>(lang | (lang << 16));
}

UINT GetDoubleClickTime() {
  return 500;
}

void SetNumLock(bool on) {
  std::lock_guard guard(I().Lock);
  for (BYTE* keys : {I().Keys, I().SyncKeys}) {
    BYTE& k = keys[VK_NUMLOCK];
    k = static_cast<BYTE>(on ? (k | 0x01) : (k & ~0x01));
  }
}

// --- injection -----------------------------------------------------------------------------

void InjectKey(HWND hwnd, UINT virtualKey, bool down, UINT scanCode, bool extended, bool repeat) {
  UINT vk = virtualKey & 0xFF;
  if (!IsWindow(hwnd) || IsDisabled(hwnd)) {
    // No window takes it, but the key is down or up all the same: a release lost here left the
    // key held for good, and a box that came next took it to be held from before it came.
    std::lock_guard guard(I().Lock);
    const UINT generic = GenericKey(vk);
    for (BYTE* keys : {I().Keys, I().SyncKeys}) {
      SetKeyIn(keys, vk, down);
      if (generic != vk) SetKeyIn(keys, generic, down);
    }
    return;
  }
  bool wasDown;
  bool alt;
  bool ctrl;
  {
    std::lock_guard guard(I().Lock);
    InputState& s = I();
    wasDown = Down(s, vk);
    SetKey(s, vk, down);
    UINT generic = GenericKey(vk);
    if (generic != vk) SetKey(s, generic, down);
    alt = Down(s, VK_MENU);
    ctrl = Down(s, VK_CONTROL);
    // Alt and keypad digits make a character code when Alt goes up (see TranslateMessage).
    if (GenericKey(vk) == VK_MENU && down && !wasDown) s.AltCode = -1;
    if (down && alt && !ctrl && vk >= VK_NUMPAD0 && vk <= VK_NUMPAD9) {
      if (s.AltCode < 0) s.AltLeadingZero = vk == VK_NUMPAD0;
      s.AltCode = std::min(std::max(s.AltCode, 0) * 10 + static_cast<int>(vk - VK_NUMPAD0), 99999);
    }
  }
  bool altKey = GenericKey(vk) == VK_MENU;
  bool sys = !ctrl && (alt || altKey);
  UINT msg = sys ? (down ? WM_SYSKEYDOWN : WM_SYSKEYUP) : (down ? WM_KEYDOWN : WM_KEYUP);
  LPARAM lp = 1 | (static_cast<LPARAM>(scanCode & 0xFF) << 16);
  if (extended) lp |= LPARAM{1} << 24;
  if (sys && (alt || !down)) lp |= LPARAM{1} << 29;
  if (!down || wasDown || repeat) lp |= LPARAM{1} << 30;
  if (!down) lp |= LPARAM{1} << 31;
  PostMessageW(hwnd, msg, GenericKey(vk), lp);
}

void InjectText(HWND hwnd, const std::u16string& text) {
  if (!IsWindow(hwnd) || IsDisabled(hwnd)) return;
  for (char16_t unit : text) PostMessageW(hwnd, WM_CHAR, unit, 1);
  // The typed text is the result of a composition under way.
  if (internal::ChangeComposition(hwnd, u"", 0).Ended)
    PostMessageW(hwnd, WM_IME_ENDCOMPOSITION, 0, 0);
}

void InjectComposition(HWND hwnd, const std::u16string& text, int cursor) {
  if (!IsWindow(hwnd) || IsDisabled(hwnd)) return;
  internal::ImeChange change = internal::ChangeComposition(hwnd, text, cursor);
  if (change.Started) PostMessageW(hwnd, WM_IME_STARTCOMPOSITION, 0, 0);
  if (!text.empty())
    PostMessageW(hwnd, WM_IME_COMPOSITION, text.back(), GCS_COMPSTR | GCS_CURSORPOS);
  if (change.Ended) PostMessageW(hwnd, WM_IME_ENDCOMPOSITION, 0, 0);
}

void InjectMouseMove(HWND hwnd, int x, int y) {
  if (!IsWindow(hwnd) || IsDisabled(hwnd)) return;
  POINT screen{x, y};
  ClientToScreen(hwnd, &screen);
  backend::Get().NoteCursorPos(screen.x, screen.y);
  POINT client{x, y};
  HWND target = MouseTarget(hwnd, client);
  PrepareMouse(target, WM_MOUSEMOVE);
  WPARAM keys;
  {
    std::lock_guard guard(I().Lock);
    keys = MouseKeysLocked(I());
  }
  PostMessageW(target, WM_MOUSEMOVE, keys, MakeLParam(client.x, client.y));
}

void InjectMouseButton(HWND hwnd, int button, bool down, int x, int y) {
  if (!IsWindow(hwnd) || IsDisabled(hwnd)) return;
  UINT vk;
  UINT base;
  switch (button) {
    case 1:
      vk = VK_LBUTTON;
      base = WM_LBUTTONDOWN;
      break;
    case 2:
      vk = VK_RBUTTON;
      base = WM_RBUTTONDOWN;
      break;
    case 3:
      vk = VK_MBUTTON;
      base = WM_MBUTTONDOWN;
      break;
    default:
      return;
  }
  POINT screen{x, y};
  ClientToScreen(hwnd, &screen);
  backend::Get().NoteCursorPos(screen.x, screen.y);
  POINT client{x, y};
  HWND target = MouseTarget(hwnd, client);
  UINT msg = down ? base : base + 1;
  if (down) PrepareMouse(target, msg);
  if (!IsWindow(target)) return;
  bool dblClkClass = (backend::WindowClassStyle(target) & CS_DBLCLKS) != 0;
  WPARAM keys;
  {
    std::lock_guard guard(I().Lock);
    InputState& s = I();
    SetKey(s, vk, down);
    keys = MouseKeysLocked(s);
    if (down) {
      DWORD now = GetTickCount();
      bool dbl = dblClkClass && s.LastClickWindow == target && s.LastClickButton == button &&
                 now - s.LastClickTime <= GetDoubleClickTime() &&
                 std::abs(screen.x - s.LastClickPoint.x) <= 2 &&
                 std::abs(screen.y - s.LastClickPoint.y) <= 2;
      if (dbl) {
        msg = base + 2;
        // A third click starts a new pair.
        s.LastClickWindow = nullptr;
      } else {
        s.LastClickWindow = target;
        s.LastClickButton = button;
        s.LastClickTime = now;
        s.LastClickPoint = screen;
      }
    }
  }
  PostMessageW(target, msg, keys, MakeLParam(client.x, client.y));
}

void InjectWheel(HWND hwnd, float notches, int x, int y) {
  if (!IsWindow(hwnd) || IsDisabled(hwnd) || !std::isfinite(notches)) return;
  POINT screen{x, y};
  ClientToScreen(hwnd, &screen);
  backend::Get().NoteCursorPos(screen.x, screen.y);
  int delta;
  WPARAM keys;
  {
    std::lock_guard guard(I().Lock);
    InputState& s = I();
    // A turn the other way starts afresh.
    if ((notches < 0) != (s.WheelRemainder < 0)) s.WheelRemainder = 0;
    float total = s.WheelRemainder + std::clamp(notches, -1000.0f, 1000.0f) * WHEEL_DELTA;
    delta = static_cast<int>(total);
    s.WheelRemainder = total - static_cast<float>(delta);
    keys = MouseKeysLocked(s);
  }
  if (delta == 0) return;
  PostMessageW(hwnd, WM_MOUSEWHEEL, MakeWParam(static_cast<int>(keys), delta),
               MakeLParam(screen.x, screen.y));
}

namespace internal {

int TakeAltCode(bool& leadingZero) {
  std::lock_guard guard(I().Lock);
  leadingZero = I().AltLeadingZero;
  return std::exchange(I().AltCode, -1);
}

bool KeyDown(UINT vk) {
  std::lock_guard guard(I().Lock);
  return (I().SyncKeys[vk & 0xFF] & 0x80) != 0;
}

void LetGoOfModifiersUp(bool shift, bool control, bool alt) {
  std::lock_guard guard(I().Lock);
  const struct {
    bool Held;
    UINT Keys[3];
  } groups[] = {{shift, {VK_SHIFT, VK_LSHIFT, VK_RSHIFT}},
                {control, {VK_CONTROL, VK_LCONTROL, VK_RCONTROL}},
                {alt, {VK_MENU, VK_LMENU, VK_RMENU}}};
  for (const auto& group : groups)
    if (!group.Held)
      for (UINT vk : group.Keys)
        for (BYTE* keys : {I().Keys, I().SyncKeys}) SetKeyIn(keys, vk, false);
}

void MessageTaken(const MSG& msg) {
  bool down;
  UINT vk;
  switch (msg.message) {
    case WM_KEYDOWN:
    case WM_SYSKEYDOWN:
    case WM_KEYUP:
    case WM_SYSKEYUP:
      down = msg.message == WM_KEYDOWN || msg.message == WM_SYSKEYDOWN;
      vk = static_cast<UINT>(msg.wParam & 0xFF);
      break;
    case WM_LBUTTONDOWN:
    case WM_LBUTTONDBLCLK:
    case WM_LBUTTONUP:
      down = msg.message != WM_LBUTTONUP;
      vk = VK_LBUTTON;
      break;
    case WM_RBUTTONDOWN:
    case WM_RBUTTONDBLCLK:
    case WM_RBUTTONUP:
      down = msg.message != WM_RBUTTONUP;
      vk = VK_RBUTTON;
      break;
    case WM_MBUTTONDOWN:
    case WM_MBUTTONDBLCLK:
    case WM_MBUTTONUP:
      down = msg.message != WM_MBUTTONUP;
      vk = VK_MBUTTON;
      break;
    default:
      return;
  }
  std::lock_guard guard(I().Lock);
  SetKeyIn(I().SyncKeys, vk, down);
}

void ForgetInputWindow(HWND hwnd) {
  std::lock_guard guard(I().Lock);
  InputState& s = I();
  if (s.Capture == hwnd) s.Capture = nullptr;
  if (s.Focus == hwnd) s.Focus = nullptr;
  if (s.Active == hwnd) s.Active = nullptr;
  if (s.LastClickWindow == hwnd) s.LastClickWindow = nullptr;
  s.Disabled.erase(hwnd);
}

void DeactivateIfActive(HWND hwnd) {
  if (GetActiveWindow() == hwnd) SetActiveWindow(nullptr);
}

void HandOnActivation(HWND hwnd) {
  if (GetActiveWindow() != hwnd) return;
  // The activation goes to the nearest owner that can take it, as a closing popup or dialog
  // gives the keyboard back to the window it was opened from; without one nothing is active.
  // The chain is bounded: owners are set by callers and could form a loop.
  HWND next = nullptr;
  HWND owner = GetParent(hwnd);
  for (int step = 0; owner && owner != hwnd && step < 64; ++step, owner = GetParent(owner)) {
    if (IsWindowVisible(owner) && IsWindowEnabled(owner)) {
      next = owner;
      break;
    }
  }
  SetActiveWindow(next);
}

void RestoreActivation(HWND hwnd, bool byClick) {
  if (!hwnd || !IsWindow(hwnd) || !IsWindowVisible(hwnd) || !IsWindowEnabled(hwnd)) return;
  if (GetActiveWindow() != hwnd)
    SetActiveWindow(hwnd);
  else
    backend::Get().Activate(hwnd);
  // Activation alone moves the native focus only from another of our windows, as our view of it
  // stands, or asks a window manager. A window manager never saw the click (the menu held the
  // pointer) and cannot give the window the keyboard for it, and the focus may have gone
  // elsewhere meanwhile: the window the activation ended at takes it itself.
  if (byClick)
    if (HWND active = GetActiveWindow()) backend::Get().TakeKeyboard(active);
}

}  // namespace internal
}  // namespace win
