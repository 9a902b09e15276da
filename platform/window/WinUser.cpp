// The window table: classes, windows with their procedures, styles, text and placement, and
// registered message numbers. The message queues live in WinMessages.cpp.
#include "platform/window/WinUser.h"

#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/gdi/WinGdiDetail.h"
#include "platform/os/WinError.h"
#include "platform/os/WinNls.h"
#include "platform/os/WinSync.h"
#include "platform/window/WinBackend.h"
#include "platform/window/WinDisplay.h"
#include "platform/window/WinInput.h"
#include "platform/window/WinInternal.h"

namespace win {
namespace {

using internal::ShowKind;

// One registered class, held by shared pointer from the table and from each of its windows.
// Info.lpszClassName points into Name, so an object that has been registered must not be copied or
// have Name changed: the pointer would then belong to another string or to freed memory.
struct WindowClass {
  std::u16string Name;
  std::u16string Key;  // upper-cased name
  ATOM Atom = 0;
  WNDCLASSW Info;
  // Raised when CreateWindowExW enters a window in the table and lowered when DestroyWindow takes
  // it out; UnregisterClassW refuses the class while it is above zero.
  int Windows = 0;
};

// What window DCs draw into: blue, green, red, spare per pixel, top row first. Shared with the
// DCs that are out, so a resize never pulls memory from under a painter.
struct WindowPixels {
  int Width = 0;
  int Height = 0;
  // Width * Height entries without padding between rows, so pixel (x, y) lies at y * Width + x.
  // The DCs hold a raw pointer into it, so it must not be resized once a DC has been made from it.
  std::vector<std::uint32_t> Data;
};

// Every field of a class and a window is read and written under Table::Lock.
struct Window {
  // The handle's numeric value and the key in Table::Windows.
  std::uintptr_t Id = 0;
  std::shared_ptr<WindowClass> Class;
  // Copied from the class at creation, so a later GWLP_WNDPROC change affects this one window and
  // not its class.
  WNDPROC Proc = nullptr;
  DWORD Style = 0;
  DWORD ExStyle = 0;
  HWND Parent = nullptr;  // the parent of a child, the owner of a top-level window
  HINSTANCE Instance = nullptr;
  // For a child, the menu argument of CreateWindowExW taken as its identifier; a top-level window
  // starts with 0.
  LONG_PTR Id32 = 0;
  LONG_PTR UserData = 0;
  std::vector<unsigned char> Extra;
  std::u16string Text;
  RECT Rect;  // screen coordinates, or the parent's client coordinates for a child
  // The place the window has when it is neither minimised nor maximised. It follows Rect while the
  // window is normal and keeps the last such place while Rect holds a parked or maximised one.
  RECT NormalRect;
  // Where a minimised window comes back to when restored maximised: where it was maximised (a
  // full-screen window's display), or the place given to it since. None for a window minimised
  // from another state.
  std::optional<RECT> MaxRect;
  // The state the window was last shown in, as GetWindowPlacement reports it. Hiding leaves it
  // alone, so a hidden window still tells how it was shown.
  UINT ShowCmd = SW_SHOWNORMAL;
  // Holds no flag but WPF_RESTORETOMAXIMIZED, which says that a minimised window comes back
  // maximised. Leaving the minimised state clears it.
  UINT PlacementFlags = 0;
  // MinPos and MaxPos are stored by SetWindowPlacement and handed back by GetWindowPlacement; no
  // window is placed by them here.
  POINT MinPos{-1, -1};
  POINT MaxPos{-1, -1};
  DWORD ThreadId = 0;
  // Set once, under the lock, as destruction begins, and never cleared. The window stays in the
  // table until its last message has run, so enumeration and the search for a window to paint skip
  // it by this flag.
  bool Destroying = false;
  bool Invalid = false;
  RECT Update;                // client coordinates, while Invalid
  std::vector<RECT> Painted;  // closed by EndPaint, not yet taken
  // Null until a DC is first asked for. A new size puts a new buffer here instead of changing the
  // old one, which DCs still out may be drawing into.
  std::shared_ptr<WindowPixels> Pixels;
};

// The desktop has a handle but no entry in the table, so FindLocked does not find it and functions
// that accept it test IsDesktop first. Window ids start far above this value and count up, so the
// two cannot meet.
constexpr std::uintptr_t DesktopId = 0x100;
constexpr std::uintptr_t FirstWindowId = 0x10000;

// Never destroyed: threads may still post while the process ends.
struct Table {
  // --- protected by Lock
  std::mutex Lock;
  // Ordered by id, and ids are handed out in rising order, so a walk over the map visits windows
  // in the order they were created.
  std::map<std::uintptr_t, std::shared_ptr<Window>> Windows;
  std::vector<std::shared_ptr<WindowClass>> Classes;
  // Ids are not given back when a window goes, so a stale handle fails its lookup instead of
  // naming a newer window.
  std::uintptr_t NextId = FirstWindowId;
  ATOM NextAtom = 0xC000;
  std::map<std::u16string, UINT> Messages;
  UINT NextMessage = 0xC000;
};

// A function-local static is set up once even when several threads come first together, and also
// works for callers that run before this file's own globals are ready.
Table& S() {
  static Table* table = new Table;
  return *table;
}

HWND ToHandle(std::uintptr_t id) {
  return reinterpret_cast<HWND>(id);
}
std::uintptr_t ToId(HWND hwnd) {
  return reinterpret_cast<std::uintptr_t>(hwnd);
}

// The key under which class and message names are compared, so that "Button" and "BUTTON" are the
// same name. A null pointer gives the empty key; the upper-casing is done in place and keeps the
// length.
std::u16string UpperKey(const char16_t* text) {
  std::u16string key = text ? std::u16string(text) : std::u16string();
  if (!key.empty()) CharUpperBuffW(key.data(), static_cast<DWORD>(key.size()));
  return key;
}

// A name argument may carry an atom in place of a pointer: values below 0x10000 are taken as atoms
// and must not be read as text. Null passes this test too, so callers check for null first.
bool IsAtomName(const char16_t* name) {
  return reinterpret_cast<std::uintptr_t>(name) < 0x10000;
}

// --- window table --------------------------------------------------------------------------

// Callers hold S().Lock.
std::shared_ptr<Window> FindLocked(HWND hwnd) {
  // The shared pointer keeps the Window's memory alive after the lock is released, but its fields
  // may be touched only under the lock, and by then the window may have left the table.
  auto it = S().Windows.find(ToId(hwnd));
  return it == S().Windows.end() ? nullptr : it->second;
}

// Takes the lock itself, and the mutex is not recursive: code that already holds S().Lock must
// call FindLocked, or it would block on itself.
std::shared_ptr<Window> Find(HWND hwnd) {
  std::lock_guard guard(S().Lock);
  return FindLocked(hwnd);
}

std::shared_ptr<Window> FindOrFail(HWND hwnd) {
  auto w = Find(hwnd);
  if (!w) SetLastError(ERROR_INVALID_WINDOW_HANDLE);
  return w;
}

bool IsDesktop(HWND hwnd) {
  return ToId(hwnd) == DesktopId;
}

// The first display counts as the primary one. With no display known, a 1920 x 1080 screen at the
// origin is assumed, so callers always get a rectangle with an area.
RECT PrimaryBounds() {
  auto displays = GetDisplays();
  return displays.empty() ? RECT{0, 0, 1920, 1080} : displays.front().Bounds;
}

// The screen position of a window's client origin. Callers hold S().Lock.
POINT ScreenOriginLocked(const Window& w) {
  POINT p{w.Rect.left, w.Rect.top};
  const Window* cur = &w;
  // Each child's place is relative to its parent, so the parents' corners are added up: a child at
  // (10, 20) in a top-level window at (100, 50) gives (110, 70). The walk ends at the top-level
  // window, whose Parent is an owner and has no part in its place.
  while (cur->Style & WS_CHILD) {
    auto parent = FindLocked(cur->Parent);
    if (!parent) break;
    p.x += parent->Rect.left;
    p.y += parent->Rect.top;
    // The raw pointer stays good after `parent` goes out of scope because the table still holds
    // the window, and the caller's lock keeps it there.
    cur = parent.get();
  }
  return p;
}

// The minimised bit wins when both bits are set.
ShowKind KindOf(DWORD style) {
  return (style & WS_MINIMIZE)   ? ShowKind::Minimized
         : (style & WS_MAXIMIZE) ? ShowKind::Maximized
                                 : ShowKind::Normal;
}

UINT ShowCommandOf(ShowKind kind) {
  switch (kind) {
    case ShowKind::Minimized:
      return SW_SHOWMINIMIZED;
    case ShowKind::Maximized:
      return SW_SHOWMAXIMIZED;
    case ShowKind::Normal:
      break;
  }
  return SW_SHOWNORMAL;
}

DWORD StyleBitsOf(ShowKind kind) {
  return kind == ShowKind::Minimized ? WS_MINIMIZE : kind == ShowKind::Maximized ? WS_MAXIMIZE : 0;
}

// Picks the display that holds the rectangle's centre, right and bottom edges excluded. A window
// from x = 1900 to 2300 has its centre at 2100, so with displays meeting at x = 1920 it belongs to
// the second. A centre that lies on no display falls back to the first.
RECT WorkAreaFor(const RECT& rect) {
  auto displays = GetDisplays();
  if (displays.empty()) return RECT{0, 0, 1920, 1080};
  POINT c{rect.left + (rect.right - rect.left) / 2, rect.top + (rect.bottom - rect.top) / 2};
  for (auto& d : displays) {
    if (c.x >= d.Bounds.left && c.x < d.Bounds.right && c.y >= d.Bounds.top &&
        c.y < d.Bounds.bottom)
      return d.WorkArea;
  }
  return displays.front().WorkArea;
}

// Callers hold S().Lock. Where the window lies maximised: where it was before it was minimised,
// else over the work area of its normal place.
RECT MaximisedRect(const Window& w) {
  if (w.MaxRect) return *w.MaxRect;
  // A maximised child stays at its normal place; it is not stretched over its parent.
  return (w.Style & WS_CHILD) ? w.NormalRect : WorkAreaFor(w.NormalRect);
}

// Callers hold S().Lock. The window, shown as `old` until now, is minimised: when it was
// maximised it comes back so, where it was.
void NoteMinimised(Window& w, ShowKind old) {
  // Must run before Rect is overwritten with the parked place, since it copies Rect as the place
  // to come back to. The old MaxRect goes first: a window minimised from normal would otherwise
  // come back over a place it held long ago.
  w.MaxRect.reset();
  if (old != ShowKind::Maximized) return;
  w.PlacementFlags |= WPF_RESTORETOMAXIMIZED;
  w.MaxRect = w.Rect;
}

// Hands the backend a snapshot of a top-level window's state; children have no native window and
// return at once. Call it without the lock: it takes the lock to read the state and lets go before
// the messages and the backend call, because procedures run from there use functions that lock the
// table again.
void SyncNative(HWND hwnd) {
  backend::NativeState state;
  {
    std::lock_guard guard(S().Lock);
    auto w = FindLocked(hwnd);
    if (!w || (w->Style & WS_CHILD)) return;
    state.Visible = (w->Style & WS_VISIBLE) != 0;
    state.Show = KindOf(w->Style);
    // A minimised or maximised window passes its normal place, not the parked or enlarged Rect;
    // Show tells the state beside it. A full-screen window replaces this below.
    state.Rect = state.Show == ShowKind::Normal ? w->Rect : w->NormalRect;
    state.Title = w->Text;
    state.TopMost = (w->ExStyle & WS_EX_TOPMOST) != 0;
    // WS_CAPTION is two bits, one of which is WS_BORDER, so it is compared in full: a popup with
    // just a thin border still counts as borderless.
    state.Borderless = (w->Style & WS_POPUP) && (w->Style & WS_CAPTION) != WS_CAPTION;
    state.ToolWindow = (w->ExStyle & WS_EX_TOOLWINDOW) != 0;
    state.Resizable = (w->Style & WS_THICKFRAME) != 0;
    state.Owner = w->Parent;
    if (state.Borderless) {
      // A minimised window keeps what it comes back to, as a window manager brings it back as
      // it had it: full screen when it comes back over its display.
      const RECT r = state.Show != ShowKind::Minimized              ? w->Rect
                     : (w->PlacementFlags & WPF_RESTORETOMAXIMIZED) ? MaximisedRect(*w)
                                                                    : w->NormalRect;
      // Full screen means an exact match with one display's bounds: {0, 0, 1920, 1080} on such a
      // display matches, one pixel less does not. GetDisplays runs here with S().Lock held, as it
      // does under MaximisedRect, so it must not call back into the window table.
      for (const DisplayInfo& d : GetDisplays()) {
        const RECT& b = d.Bounds;
        if (r.left == b.left && r.top == b.top && r.right == b.right && r.bottom == b.bottom)
          state.FullScreen = true;
      }
      // A full-screen window is maximised over its display: the native window covers the
      // display even where no window manager sizes it.
      if (state.FullScreen) state.Rect = r;
    }
  }
  // A window manager sizes a bordered window without asking the window: it is told the
  // smallest size beforehand.
  if (state.Resizable && !state.Borderless) {
    // Zeroed first, so a procedure that leaves the message alone sets no smallest size. The
    // std::max below keeps a negative answer from reaching the backend.
    MINMAXINFO info{};
    SendMessageW(hwnd, WM_GETMINMAXINFO, 0, reinterpret_cast<LPARAM>(&info));
    state.MinWidth = std::max<LONG>(0, info.ptMinTrackSize.x);
    state.MinHeight = std::max<LONG>(0, info.ptMinTrackSize.y);
  }
  if (backend::Get().SyncWindow(hwnd, state) || !state.Visible) return;
  // The window could not be made: it is not shown, and whoever waits for it to be closed (a
  // modal run) hears that it went.
  {
    std::lock_guard guard(S().Lock);
    auto w = FindLocked(hwnd);
    // Looked up afresh, since the window may have been hidden or destroyed while the lock was
    // free. WM_SHOWWINDOW is sent only when this call is the one that cleared the bit.
    if (!w || !(w->Style & WS_VISIBLE)) return;
    w->Style &= ~WS_VISIBLE;
  }
  SendMessageW(hwnd, WM_SHOWWINDOW, FALSE, 0);
}

using internal::CallProc;

// Sends WM_WINDOWPOSCHANGED for the window's current place.
void SendPosChanged(HWND hwnd, UINT flags) {
  // The message carries the address of this local, filled under the lock and sent after it is
  // released; a procedure must not keep the pointer. The flags decide what DefWindowProcW makes of
  // it: without SWP_NOMOVE it sends WM_MOVE, without SWP_NOSIZE it sends WM_SIZE.
  WINDOWPOS pos{};
  {
    std::lock_guard guard(S().Lock);
    auto w = FindLocked(hwnd);
    if (!w) return;
    pos.hwnd = hwnd;
    pos.x = w->Rect.left;
    pos.y = w->Rect.top;
    pos.cx = w->Rect.right - w->Rect.left;
    pos.cy = w->Rect.bottom - w->Rect.top;
    pos.flags = flags;
  }
  SendMessageW(hwnd, WM_WINDOWPOSCHANGED, 0, reinterpret_cast<LPARAM>(&pos));
}

// Windows have no frame of their own here: the client area is as large as the whole window and
// starts at its corner.
RECT ClientOf(const Window& w) {
  return RECT{0, 0, w.Rect.right - w.Rect.left, w.Rect.bottom - w.Rect.top};
}

// Adds the rectangle (nullptr: the whole client area) to the update area. Callers hold S().Lock.
bool InvalidateLocked(Window& w, const RECT* rect) {
  // The rectangle is cut to the client area first. False means that nothing of it was left, as for
  // an empty window, and callers then do not wake the painting thread.
  RECT client = ClientOf(w);
  RECT r = rect ? *rect : client;
  r.left = std::max(r.left, client.left);
  r.top = std::max(r.top, client.top);
  r.right = std::min(r.right, client.right);
  r.bottom = std::min(r.bottom, client.bottom);
  if (r.right <= r.left || r.bottom <= r.top) return false;
  if (!w.Invalid) {
    w.Update = r;
    w.Invalid = true;
  } else {
    // The update area is a single rectangle, so a second one widens it to the box around both: {0,
    // 0, 10, 10} and {50, 50, 60, 60} become {0, 0, 60, 60}, and the space between is painted too.
    w.Update.left = std::min(w.Update.left, r.left);
    w.Update.top = std::min(w.Update.top, r.top);
    w.Update.right = std::max(w.Update.right, r.right);
    w.Update.bottom = std::max(w.Update.bottom, r.bottom);
  }
  return true;
}

// Wakes the owner thread of a window that now needs painting.
void InvalidateWhole(HWND hwnd) {
  // The thread id is copied out so that the wake happens after the lock is released; 0 is never
  // passed on for a missing window, because that case returns earlier.
  DWORD tid = 0;
  {
    std::lock_guard guard(S().Lock);
    auto w = FindLocked(hwnd);
    if (!w || !InvalidateLocked(*w, nullptr)) return;
    tid = w->ThreadId;
  }
  internal::WakeThread(tid);
}

// The show commands after which ApplyShow makes a top-level window the active one. Minimising,
// hiding and the commands that promise not to activate leave the activation where it is.
bool ActivatingShow(int cmd) {
  switch (cmd) {
    case SW_SHOWNORMAL:
    case SW_SHOWMAXIMIZED:
    case SW_SHOW:
    case SW_RESTORE:
    case SW_SHOWDEFAULT:
      return true;
    default:
      return false;
  }
}

// Applies a show command to the state; answers whether the window was visible.
BOOL ApplyShow(HWND hwnd, int cmd) {
  // The new state is written in one go under the lock, and these flags carry what changed past its
  // end. Messages and backend calls come after, since the procedures they run lock the table
  // themselves and should find the state finished.
  bool wasVisible = false;
  bool visibleChanged = false;
  bool placeChanged = false;
  bool topLevel = false;
  {
    std::lock_guard guard(S().Lock);
    auto w = FindLocked(hwnd);
    if (!w) {
      SetLastError(ERROR_INVALID_WINDOW_HANDLE);
      return FALSE;
    }
    wasVisible = (w->Style & WS_VISIBLE) != 0;
    ShowKind oldKind = KindOf(w->Style);
    ShowKind kind = oldKind;
    bool visible = true;
    switch (cmd) {
      case SW_HIDE:
        // Hiding leaves `kind` as it was, so a maximised window that is hidden and shown again
        // with SW_SHOW is still maximised.
        visible = false;
        break;
      case SW_SHOWNORMAL:
      case SW_SHOWNOACTIVATE:
      case SW_SHOWDEFAULT:
        kind = ShowKind::Normal;
        break;
      case SW_RESTORE:
        // Only a minimised window can come back maximised. SW_RESTORE on a maximised window makes
        // it normal, and so it does on a minimised one without the flag.
        kind = (oldKind == ShowKind::Minimized && (w->PlacementFlags & WPF_RESTORETOMAXIMIZED))
                   ? ShowKind::Maximized
                   : ShowKind::Normal;
        break;
      case SW_SHOWMINIMIZED:
      case SW_MINIMIZE:
      case SW_SHOWMINNOACTIVE:
        kind = ShowKind::Minimized;
        break;
      case SW_SHOWMAXIMIZED:
        kind = ShowKind::Maximized;
        break;
      case SW_SHOW:
      // Both change visibility alone: a minimised window shown this way stays minimised.
      case SW_SHOWNA:
        break;
      default:
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    topLevel = !(w->Style & WS_CHILD);
    // Order matters here, as each step reads what a later one overwrites. A window at {100, 100,
    // 500, 400} is maximised: that place goes to NormalRect and Rect becomes the work area.
    // Minimised next, the work area goes to MaxRect, then Rect is parked. SW_RESTORE sees the
    // flag, picks Maximized and takes Rect back from MaxRect.
    if (kind != oldKind) {
      // Rect is the normal place only while the window is normal; saved from another state, it
      // would store the parked or maximised place as the one to return to.
      if (oldKind == ShowKind::Normal) w->NormalRect = w->Rect;
      if (kind == ShowKind::Minimized) NoteMinimised(*w, oldKind);
      if (kind != ShowKind::Minimized) w->PlacementFlags &= ~WPF_RESTORETOMAXIMIZED;
      if (kind == ShowKind::Normal) {
        w->Rect = w->NormalRect;
      } else if (kind == ShowKind::Minimized) {
        // Where Windows parks minimised windows.
        w->Rect = RECT{-32000, -32000, -32000 + 160, -32000 + 28};
      } else {
        // MaxRect is meant for the way back from minimised. A window maximised from normal drops
        // it and so goes over the work area of the display it is on now.
        if (oldKind != ShowKind::Minimized) w->MaxRect.reset();
        w->Rect = MaximisedRect(*w);
      }
      w->Style &= ~(WS_MINIMIZE | WS_MAXIMIZE);
      w->Style |= StyleBitsOf(kind);
      placeChanged = true;
    }
    if (visible) w->ShowCmd = ShowCommandOf(kind);
    visibleChanged = visible != wasVisible;
    if (visible) {
      w->Style |= WS_VISIBLE;
    } else {
      w->Style &= ~WS_VISIBLE;
    }
  }
  // Reached only with a real change of visibility, so the old value alone tells the new one. The
  // procedure hears of the showing first, then of the place, before the native window follows.
  if (visibleChanged) SendMessageW(hwnd, WM_SHOWWINDOW, wasVisible ? FALSE : TRUE, 0);
  if (placeChanged) SendPosChanged(hwnd, SWP_NOZORDER | SWP_NOACTIVATE);
  if (topLevel && (visibleChanged || placeChanged)) SyncNative(hwnd);
  if (cmd != SW_HIDE && (visibleChanged || placeChanged)) InvalidateWhole(hwnd);
  if (topLevel && cmd == SW_HIDE) internal::HandOnActivation(hwnd);
  // Visibility is asked again because a handler above, or a native window that could not be made,
  // may have hidden or destroyed the window. SW_SHOW on a window already shown changes nothing
  // above but still activates it here.
  if (topLevel && ActivatingShow(cmd) && IsWindowVisible(hwnd)) SetActiveWindow(hwnd);
  // The result is the earlier visibility, not success: FALSE also comes back when a hidden window
  // was shown, for an unknown handle and for an unknown command.
  return wasVisible ? TRUE : FALSE;
}

}  // namespace

// --- classes -------------------------------------------------------------------------------

ATOM RegisterClassW(const WNDCLASSW* wndClass) {
  // A class needs a real text name: null, an atom or an empty string is refused, as are negative
  // extra sizes and more than 40000 extra bytes per window.
  if (!wndClass || !wndClass->lpszClassName || IsAtomName(wndClass->lpszClassName) ||
      !wndClass->lpszClassName[0] || wndClass->cbClsExtra < 0 || wndClass->cbWndExtra < 0 ||
      wndClass->cbWndExtra > 40000) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  auto cls = std::make_shared<WindowClass>();
  cls->Name = wndClass->lpszClassName;
  cls->Key = UpperKey(wndClass->lpszClassName);
  cls->Info = *wndClass;
  std::lock_guard guard(S().Lock);
  // The search and the insertion share one hold of the lock; otherwise two threads could both find
  // the name free and register it twice.
  for (auto& c : S().Classes) {
    if (c->Key == cls->Key) {
      SetLastError(ERROR_CLASS_ALREADY_EXISTS);
      return 0;
    }
  }
  // Atoms run from 0xC000 to 0xFFFE and are not reused after a class is unregistered. Stopping
  // here keeps the 16-bit counter from wrapping to 0, which is the failure value.
  if (S().NextAtom == 0xFFFF) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return 0;
  }
  cls->Atom = S().NextAtom++;
  // Info was copied with the caller's pointers, which may not outlive the call. The name is
  // pointed at the class's own string, and the menu name is dropped.
  cls->Info.lpszClassName = cls->Name.c_str();
  cls->Info.lpszMenuName = nullptr;
  S().Classes.push_back(cls);
  return cls->Atom;
}

namespace {
// Callers hold S().Lock.
std::shared_ptr<WindowClass> FindClassLocked(const char16_t* name) {
  // Accepts the atom that RegisterClassW returned or the name in whatever case. Sets no error, so
  // each caller reports the failure in its own way.
  if (!name) return nullptr;
  if (IsAtomName(name)) {
    auto atom = static_cast<ATOM>(reinterpret_cast<std::uintptr_t>(name));
    for (auto& c : S().Classes)
      if (c->Atom == atom) return c;
    return nullptr;
  }
  std::u16string key = UpperKey(name);
  for (auto& c : S().Classes)
    if (c->Key == key) return c;
  return nullptr;
}
}  // namespace

BOOL UnregisterClassW(const char16_t* className, HINSTANCE) {
  std::lock_guard guard(S().Lock);
  auto cls = FindClassLocked(className);
  if (!cls) {
    SetLastError(ERROR_CLASS_DOES_NOT_EXIST);
    return FALSE;
  }
  // Counts windows until they have left the table, so a class cannot be unregistered from its last
  // window's WM_DESTROY or WM_NCDESTROY.
  if (cls->Windows > 0) {
    SetLastError(ERROR_CLASS_HAS_WINDOWS);
    return FALSE;
  }
  auto& v = S().Classes;
  v.erase(std::remove(v.begin(), v.end(), cls), v.end());
  return TRUE;
}

BOOL GetClassInfoW(HINSTANCE, const char16_t* className, WNDCLASSW* wndClass) {
  std::lock_guard guard(S().Lock);
  auto cls = FindClassLocked(className);
  if (!cls) {
    SetLastError(ERROR_CLASS_DOES_NOT_EXIST);
    return FALSE;
  }
  if (wndClass) {
    *wndClass = cls->Info;
    // Windows hands back the caller's own pointer for the name.
    wndClass->lpszClassName = className;
  }
  // The atom doubles as the success value, since it is never 0. The caller may pass a null
  // structure to learn just that.
  return cls->Atom;
}

int GetClassNameW(HWND hwnd, char16_t* className, int maxCount) {
  std::u16string name;
  {
    std::lock_guard guard(S().Lock);
    auto w = FindLocked(hwnd);
    if (!w) {
      SetLastError(ERROR_INVALID_WINDOW_HANDLE);
      return 0;
    }
    name = w->Class->Name;
  }
  if (!className || maxCount <= 0) return 0;
  // One place is kept for the terminator: with maxCount 4, "Button" is returned as "But" with the
  // result 3.
  int n = std::min<int>(static_cast<int>(name.size()), maxCount - 1);
  std::copy_n(name.data(), n, className);
  className[n] = 0;
  return n;
}

// --- windows -------------------------------------------------------------------------------

HWND CreateWindowExW(DWORD exStyle, const char16_t* className, const char16_t* windowName,
                     DWORD style, int x, int y, int width, int height, HWND parent, HMENU menu,
                     HINSTANCE instance, void* param) {
  auto w = std::make_shared<Window>();
  {
    std::lock_guard guard(S().Lock);
    auto cls = FindClassLocked(className);
    if (!cls) {
      SetLastError(ERROR_CANNOT_FIND_WND_CLASS);
      return nullptr;
    }
    // The desktop as parent means no parent, so a WS_CHILD window asked for on the desktop fails
    // in the check below.
    if (IsDesktop(parent)) parent = nullptr;
    if (parent && !FindLocked(parent)) {
      SetLastError(ERROR_INVALID_WINDOW_HANDLE);
      return nullptr;
    }
    if ((style & WS_CHILD) && !parent) {
      SetLastError(1406);  // ERROR_TLW_WITH_WSCHILD
      return nullptr;
    }
    w->Id = S().NextId++;
    w->Class = cls;
    w->Proc = cls->Info.lpfnWndProc;
    // The window starts hidden whatever the style says. ApplyShow at the end makes it visible, so
    // that the procedure has handled WM_CREATE before it hears of being shown.
    w->Style = style & ~WS_VISIBLE;
    w->ExStyle = exStyle;
    w->Parent = parent;
    w->Instance = instance;
    w->Id32 = (style & WS_CHILD) ? reinterpret_cast<LONG_PTR>(menu) : 0;
    w->Extra.assign(static_cast<std::size_t>(cls->Info.cbWndExtra), 0);
    // A negative width or height counts as 0, which keeps right and bottom from lying before left
    // and top.
    w->Rect = RECT{x, y, x + std::max(width, 0), y + std::max(height, 0)};
    w->NormalRect = w->Rect;
    w->ThreadId = GetCurrentThreadId();
    cls->Windows++;
    // Entered in the table before the first message: the procedure is given the handle in
    // WM_NCCREATE, and CallProc itself looks the window up there.
    S().Windows[w->Id] = w;
  }
  internal::EnsureThreadQueue();
  HWND hwnd = ToHandle(w->Id);
  CREATESTRUCTW cs{
      param,      instance,  menu,   parent, height, width, y, x, static_cast<LONG>(style),
      windowName, className, exStyle};
  if (!CallProc(hwnd, WM_NCCREATE, 0, reinterpret_cast<LPARAM>(&cs))) {
    // The procedure gets WM_DESTROY and WM_NCDESTROY even for a window it refused in WM_NCCREATE,
    // so it must cope with them before its own set-up is done. The error is set after the
    // destruction, whose handlers may change it.
    DestroyWindow(hwnd);
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  // A handler may have destroyed its own window and still answered with success; the handle would
  // then be dead.
  if (!IsWindow(hwnd)) return nullptr;
  if (CallProc(hwnd, WM_CREATE, 0, reinterpret_cast<LPARAM>(&cs)) == -1) {
    DestroyWindow(hwnd);
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  if (!IsWindow(hwnd)) return nullptr;
  if (style & WS_VISIBLE) {
    // A style with both bits is shown maximised here, whereas KindOf would call it minimised.
    int cmd = (style & WS_MAXIMIZE)   ? SW_SHOWMAXIMIZED
              : (style & WS_MINIMIZE) ? SW_SHOWMINIMIZED
                                      : SW_SHOW;
    {
      std::lock_guard guard(S().Lock);
      // With the bits left in, ApplyShow would see no change of state and would skip saving the
      // normal place and working out the new one. `w` holds the window even if another thread's
      // view of the table has changed.
      w->Style &= ~(WS_MINIMIZE | WS_MAXIMIZE);
    }
    ApplyShow(hwnd, cmd);
  }
  return hwnd;
}

BOOL DestroyWindow(HWND hwnd) {
  if (IsDesktop(hwnd)) {
    SetLastError(ERROR_ACCESS_DENIED);
    return FALSE;
  }
  // This reference keeps the structure alive to the end of the function, past its removal from the
  // table.
  std::shared_ptr<Window> w = FindOrFail(hwnd);
  if (!w) return FALSE;
  std::vector<HWND> owned;
  std::vector<HWND> children;
  {
    std::lock_guard guard(S().Lock);
    // Only the thread that made a window may destroy it, as its procedure runs right here on the
    // calling thread.
    if (w->ThreadId != GetCurrentThreadId()) {
      SetLastError(ERROR_ACCESS_DENIED);
      return FALSE;
    }
    // A second call from within the window's own WM_DESTROY or WM_NCDESTROY ends here, so neither
    // message is sent twice and the recursion stops.
    if (w->Destroying) return TRUE;
    w->Destroying = true;
    w->Style &= ~WS_VISIBLE;
    // The handles are gathered first because the recursive calls take the lock and erase from this
    // map, which would block and would spoil the iteration.
    for (auto& [id, other] : S().Windows) {
      if (other->Parent != hwnd || other->Destroying) continue;
      ((other->Style & WS_CHILD) ? children : owned).push_back(ToHandle(id));
    }
  }
  // Owned windows go before WM_DESTROY, children after it, so the procedure still finds its
  // children in WM_DESTROY and has none of its own thread's left in WM_NCDESTROY. An owned window
  // of another thread refuses and lives on; its owner is cleared below.
  for (HWND h : owned) DestroyWindow(h);
  CallProc(hwnd, WM_DESTROY, 0, 0);
  for (HWND h : children) DestroyWindow(h);
  CallProc(hwnd, WM_NCDESTROY, 0, 0);
  {
    std::lock_guard guard(S().Lock);
    S().Windows.erase(w->Id);
    w->Class->Windows--;
    // Windows that named this one as owner keep no dangling owner.
    for (auto& [id, other] : S().Windows)
      if (other->Parent == hwnd && !(other->Style & WS_CHILD)) other->Parent = nullptr;
  }
  // The table entry is gone before the queues, input, IME and backend are told, so a lookup made
  // while they clean up no longer finds the window.
  internal::PurgeWindow(w->ThreadId, hwnd);
  internal::ForgetInputWindow(hwnd);
  internal::ForgetImeWindow(hwnd);
  backend::Get().ForgetWindow(hwnd);
  return TRUE;
}

BOOL IsWindow(HWND hwnd) {
  if (IsDesktop(hwnd)) return TRUE;
  return Find(hwnd) ? TRUE : FALSE;
}

BOOL IsChild(HWND parent, HWND hwnd) {
  std::lock_guard guard(S().Lock);
  auto w = FindLocked(hwnd);
  // Goes up through the parents, so grandchildren count too. It stops at a top-level window, so a
  // window is not a child of its owner, nor of itself.
  while (w && (w->Style & WS_CHILD)) {
    if (w->Parent == parent) return TRUE;
    w = FindLocked(w->Parent);
  }
  return FALSE;
}

HWND GetParent(HWND hwnd) {
  std::lock_guard guard(S().Lock);
  auto w = FindLocked(hwnd);
  if (!w) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return nullptr;
  }
  // For a top-level window this is its owner. Null without an error set means that there is none.
  return w->Parent;
}

DWORD GetWindowThreadProcessId(HWND hwnd, DWORD* processId) {
  auto w = FindOrFail(hwnd);
  if (!w) return 0;
  if (processId) *processId = static_cast<DWORD>(getpid());
  std::lock_guard guard(S().Lock);
  return w->ThreadId;
}

BOOL EnumWindows(WNDENUMPROC proc, LPARAM lParam) {
  if (!proc) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  // The callback runs on a copied list without the lock, so it may create, destroy or post. The
  // signal watcher's CloseVisible relies on this when it calls IsWindowVisible. Windows made
  // during the walk are not visited, and those gone by their turn are skipped.
  std::vector<HWND> list;
  {
    std::lock_guard guard(S().Lock);
    for (auto& [id, w] : S().Windows)
      if (!(w->Style & WS_CHILD) && !w->Destroying) list.push_back(ToHandle(id));
  }
  for (HWND h : list) {
    if (!IsWindow(h)) continue;
    if (!proc(h, lParam)) return FALSE;
  }
  return TRUE;
}

HWND GetDesktopWindow() {
  return ToHandle(DesktopId);
}

LONG_PTR GetWindowLongPtrW(HWND hwnd, int index) {
  std::lock_guard guard(S().Lock);
  auto w = FindLocked(hwnd);
  if (!w) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return 0;
  }
  // Indices from 0 up are byte offsets into the extra bytes, negative ones name fields. The value
  // must fit whole: with 8-byte values and 16 extra bytes, offset 8 is the last allowed and 9
  // fails.
  if (index >= 0) {
    auto at = static_cast<std::size_t>(index);
    if (at + sizeof(LONG_PTR) > w->Extra.size()) {
      SetLastError(ERROR_INVALID_INDEX);
      return 0;
    }
    LONG_PTR v;
    // Copied bytewise because the offset need not be a multiple of the value's size.
    std::memcpy(&v, w->Extra.data() + at, sizeof v);
    return v;
  }
  switch (index) {
    case GWLP_WNDPROC:
      return reinterpret_cast<LONG_PTR>(w->Proc);
    case GWLP_HINSTANCE:
      return reinterpret_cast<LONG_PTR>(w->Instance);
    case GWLP_HWNDPARENT:
      return reinterpret_cast<LONG_PTR>(w->Parent);
    case GWLP_ID:
      return w->Id32;
    case GWL_STYLE:
      return static_cast<LONG_PTR>(w->Style);
    case GWL_EXSTYLE:
      return static_cast<LONG_PTR>(w->ExStyle);
    case GWLP_USERDATA:
      return w->UserData;
    default:
      SetLastError(ERROR_INVALID_INDEX);
      return 0;
  }
}

LONG_PTR SetWindowLongPtrW(HWND hwnd, int index, LONG_PTR value) {
  // The old value may itself be 0. With the error cleared first, a caller can tell that 0 from a
  // failure by GetLastError.
  SetLastError(ERROR_SUCCESS);
  if (index == GWL_STYLE || index == GWL_EXSTYLE) {
    STYLESTRUCT change{};
    {
      std::lock_guard guard(S().Lock);
      auto w = FindLocked(hwnd);
      if (!w) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return 0;
      }
      change.styleOld = index == GWL_STYLE ? w->Style : w->ExStyle;
      change.styleNew = static_cast<DWORD>(value);
    }
    // Sent without the lock and before the store: the procedure gets a pointer to `change` and may
    // alter styleNew, which is what is stored next.
    SendMessageW(hwnd, WM_STYLECHANGING, static_cast<WPARAM>(index),
                 reinterpret_cast<LPARAM>(&change));
    {
      std::lock_guard guard(S().Lock);
      auto w = FindLocked(hwnd);
      // The window is looked up again, since the handler may have destroyed it.
      if (!w) return 0;
      (index == GWL_STYLE ? w->Style : w->ExStyle) = change.styleNew;
    }
    SendMessageW(hwnd, WM_STYLECHANGED, static_cast<WPARAM>(index),
                 reinterpret_cast<LPARAM>(&change));
    SyncNative(hwnd);
    return static_cast<LONG_PTR>(change.styleOld);
  }
  std::lock_guard guard(S().Lock);
  auto w = FindLocked(hwnd);
  if (!w) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return 0;
  }
  LONG_PTR old = 0;
  if (index >= 0) {
    auto at = static_cast<std::size_t>(index);
    if (at + sizeof(LONG_PTR) > w->Extra.size()) {
      SetLastError(ERROR_INVALID_INDEX);
      return 0;
    }
    std::memcpy(&old, w->Extra.data() + at, sizeof old);
    std::memcpy(w->Extra.data() + at, &value, sizeof value);
    return old;
  }
  switch (index) {
    case GWLP_WNDPROC:
      old = reinterpret_cast<LONG_PTR>(w->Proc);
      w->Proc = reinterpret_cast<WNDPROC>(value);
      return old;
    case GWLP_HINSTANCE:
      old = reinterpret_cast<LONG_PTR>(w->Instance);
      w->Instance = reinterpret_cast<HINSTANCE>(value);
      return old;
    case GWLP_HWNDPARENT:
      old = reinterpret_cast<LONG_PTR>(w->Parent);
      // A child keeps its parent, and the call still returns it. A top-level window's new owner
      // reaches the backend with the next SyncNative.
      if (!(w->Style & WS_CHILD)) w->Parent = reinterpret_cast<HWND>(value);
      return old;
    case GWLP_ID:
      old = w->Id32;
      w->Id32 = value;
      return old;
    case GWLP_USERDATA:
      old = w->UserData;
      w->UserData = value;
      return old;
    default:
      SetLastError(ERROR_INVALID_INDEX);
      return 0;
  }
}

LRESULT CallWindowProcW(WNDPROC proc, HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  return proc ? proc(hwnd, msg, wParam, lParam) : 0;
}

LRESULT DefWindowProcW(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  switch (msg) {
    case WM_NCCREATE: {
      auto* cs = reinterpret_cast<const CREATESTRUCTW*>(lParam);
      // The window's text is set by this default handling: a procedure that answers WM_NCCREATE
      // without passing it on starts with empty text. The atom test keeps a small number in the
      // name's place from being read as a pointer.
      if (cs && cs->lpszName && !IsAtomName(cs->lpszName)) {
        std::lock_guard guard(S().Lock);
        if (auto w = FindLocked(hwnd)) w->Text = cs->lpszName;
      }
      return TRUE;
    }
    case WM_CLOSE:
      // This is where a close ends for a procedure without handling of its own, whether it came
      // from a close button, Alt+F4 or an end signal.
      DestroyWindow(hwnd);
      return 0;
    case WM_SYSKEYDOWN: {
      // Alt+F4 closes the top-level window the key came to, as its close button would; a key
      // repeat of the held pair closes nothing more.
      const bool altDown = (lParam & (LPARAM{1} << 29)) != 0;
      const bool repeat = (lParam & (LPARAM{1} << 30)) != 0;
      if (wParam != VK_F4 || !altDown || repeat) return 0;
      HWND top = hwnd;
      // Climbs from the focused child to its top-level window. A handle that has gone reads as
      // style 0 and ends the loop, and 256 steps bound it should the parents ever form a ring.
      for (int depth = 0; depth < 256 && (GetWindowLongPtrW(top, GWL_STYLE) & WS_CHILD); ++depth) {
        HWND parent = GetParent(top);
        if (!parent) break;
        top = parent;
      }
      // Posted rather than sent, so that the key message is finished before the window it came to
      // may be destroyed.
      PostMessageW(top, WM_SYSCOMMAND, SC_CLOSE, 0);
      return 0;
    }
    case WM_SYSCOMMAND:
      // The low four bits of a system command are reserved for the system, so they are masked off
      // before the comparison.
      if ((wParam & 0xFFF0) == SC_CLOSE) SendMessageW(hwnd, WM_CLOSE, 0, 0);
      return 0;
    case WM_SETTEXT: {
      {
        std::lock_guard guard(S().Lock);
        auto w = FindLocked(hwnd);
        if (!w) return FALSE;
        auto* text = reinterpret_cast<const char16_t*>(lParam);
        w->Text = text ? std::u16string(text) : std::u16string();
      }
      // The inner block has released the lock by now; SyncNative takes it again.
      SyncNative(hwnd);
      return TRUE;
    }
    case WM_GETTEXT: {
      auto* buffer = reinterpret_cast<char16_t*>(lParam);
      if (!buffer || wParam == 0) return 0;
      std::lock_guard guard(S().Lock);
      auto w = FindLocked(hwnd);
      if (!w) {
        buffer[0] = 0;
        return 0;
      }
      // wParam counts the terminator: for "Hello" and 4, "Hel" is copied and 3 returned. It is at
      // least 1 here, so the subtraction cannot wrap.
      std::size_t n = std::min<std::size_t>(w->Text.size(), wParam - 1);
      std::copy_n(w->Text.data(), n, buffer);
      buffer[n] = 0;
      return static_cast<LRESULT>(n);
    }
    case WM_GETTEXTLENGTH: {
      std::lock_guard guard(S().Lock);
      auto w = FindLocked(hwnd);
      return w ? static_cast<LRESULT>(w->Text.size()) : 0;
    }
    case WM_NCHITTEST:
      return HTCLIENT;
    case WM_PAINT: {
      PAINTSTRUCT ps;
      // The empty pair is needed even though nothing is drawn: BeginPaint clears the update area,
      // and without that FindPaintWindow would offer the same window again and again.
      BeginPaint(hwnd, &ps);
      EndPaint(hwnd, &ps);
      return 0;
    }
    case WM_SETCURSOR: {
      // The low word is the hit-test result; a cursor is set for the client area only. The class
      // cursor is read under the lock and set after it.
      if ((lParam & 0xFFFF) != HTCLIENT) return FALSE;
      HCURSOR cursor;
      {
        std::lock_guard guard(S().Lock);
        auto w = FindLocked(hwnd);
        cursor = w ? w->Class->Info.hCursor : nullptr;
      }
      if (!cursor) return FALSE;
      SetCursor(cursor);
      return TRUE;
    }
    case WM_NCACTIVATE:
      return TRUE;
    case WM_MOUSEACTIVATE:
      return 1;  // MA_ACTIVATE
    case WM_WINDOWPOSCHANGED: {
      auto* pos = reinterpret_cast<const WINDOWPOS*>(lParam);
      if (!pos) return 0;
      // WM_MOVE and WM_SIZE are derived here, so a procedure that handles this message without
      // passing it on gets neither by this path. The style is read before WM_MOVE runs, so the
      // kind sent with WM_SIZE is the one at the start.
      DWORD style = static_cast<DWORD>(GetWindowLongPtrW(hwnd, GWL_STYLE));
      if (!(pos->flags & SWP_NOMOVE)) SendMessageW(hwnd, WM_MOVE, 0, MakeLParam(pos->x, pos->y));
      if (!(pos->flags & SWP_NOSIZE)) {
        WPARAM kind = (style & WS_MINIMIZE)   ? SIZE_MINIMIZED
                      : (style & WS_MAXIMIZE) ? SIZE_MAXIMIZED
                                              : SIZE_RESTORED;
        SendMessageW(hwnd, WM_SIZE, kind, MakeLParam(pos->cx, pos->cy));
      }
      return 0;
    }
    default:
      return 0;
  }
}

UINT RegisterWindowMessageW(const char16_t* name) {
  if (!name || !name[0]) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  std::u16string key = UpperKey(name);
  std::lock_guard guard(S().Lock);
  // The same name in a different case gets the same number, so separate parts of the program that
  // register it agree. Numbers run from 0xC000 to 0xFFFF and are kept for the whole run.
  auto it = S().Messages.find(key);
  if (it != S().Messages.end()) return it->second;
  if (S().NextMessage > 0xFFFF) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return 0;
  }
  UINT number = S().NextMessage++;
  S().Messages[key] = number;
  return number;
}

// --- text ----------------------------------------------------------------------------------

BOOL SetWindowTextW(HWND hwnd, const char16_t* text) {
  if (!FindOrFail(hwnd)) return FALSE;
  // Goes through the window's procedure, which may keep or change the text; DefWindowProcW does
  // the storing.
  return SendMessageW(hwnd, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(text)) ? TRUE : FALSE;
}

int GetWindowTextW(HWND hwnd, char16_t* text, int maxCount) {
  // Cleared before the checks, so the buffer holds a terminated string even for an unknown window
  // or a procedure that writes nothing.
  if (text && maxCount > 0) text[0] = 0;
  if (!FindOrFail(hwnd) || !text || maxCount <= 0) return 0;
  return static_cast<int>(SendMessageW(hwnd, WM_GETTEXT, static_cast<WPARAM>(maxCount),
                                       reinterpret_cast<LPARAM>(text)));
}

int GetWindowTextLengthW(HWND hwnd) {
  if (!FindOrFail(hwnd)) return 0;
  return static_cast<int>(SendMessageW(hwnd, WM_GETTEXTLENGTH, 0, 0));
}

// --- show state and placement --------------------------------------------------------------

BOOL ShowWindow(HWND hwnd, int cmdShow) {
  return ApplyShow(hwnd, cmdShow);
}

BOOL IsWindowVisible(HWND hwnd) {
  std::lock_guard guard(S().Lock);
  auto w = FindLocked(hwnd);
  // A child shows only if its parents up to the top-level window do. A child whose parent has gone
  // ends in FALSE. Minimised windows count as visible.
  while (w) {
    if (!(w->Style & WS_VISIBLE)) return FALSE;
    if (!(w->Style & WS_CHILD)) return TRUE;
    w = FindLocked(w->Parent);
  }
  return FALSE;
}

BOOL IsIconic(HWND hwnd) {
  std::lock_guard guard(S().Lock);
  auto w = FindLocked(hwnd);
  return w && (w->Style & WS_MINIMIZE) ? TRUE : FALSE;
}

BOOL IsZoomed(HWND hwnd) {
  std::lock_guard guard(S().Lock);
  auto w = FindLocked(hwnd);
  return w && (w->Style & WS_MAXIMIZE) ? TRUE : FALSE;
}

BOOL GetWindowPlacement(HWND hwnd, WINDOWPLACEMENT* placement) {
  if (!placement) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  std::lock_guard guard(S().Lock);
  auto w = FindLocked(hwnd);
  if (!w) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return FALSE;
  }
  placement->length = sizeof(WINDOWPLACEMENT);
  placement->flags = w->PlacementFlags;
  placement->showCmd = w->ShowCmd;
  placement->ptMinPosition = w->MinPos;
  placement->ptMaxPosition = w->MaxPos;
  placement->rcNormalPosition = KindOf(w->Style) == ShowKind::Normal ? w->Rect : w->NormalRect;
  return TRUE;
}

BOOL SetWindowPlacement(HWND hwnd, const WINDOWPLACEMENT* placement) {
  // The caller must fill in length beforehand; a structure left at zero is refused.
  if (!placement || placement->length != sizeof(WINDOWPLACEMENT)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  bool visible;
  bool normal;
  {
    std::lock_guard guard(S().Lock);
    auto w = FindLocked(hwnd);
    if (!w) {
      SetLastError(ERROR_INVALID_WINDOW_HANDLE);
      return FALSE;
    }
    w->PlacementFlags = placement->flags & WPF_RESTORETOMAXIMIZED;
    w->MinPos = placement->ptMinPosition;
    w->MaxPos = placement->ptMaxPosition;
    w->NormalRect = placement->rcNormalPosition;
    visible = (w->Style & WS_VISIBLE) != 0;
    normal = KindOf(w->Style) == ShowKind::Normal;
    // A normal window moves at once. In another state only NormalRect changes, and the window
    // takes that place when it next becomes normal.
    if (normal) w->Rect = w->NormalRect;
    // A hidden window is not shown by this call; the command is only recorded, for
    // GetWindowPlacement to report.
    if (!visible) w->ShowCmd = placement->showCmd;
  }
  if (normal) SendPosChanged(hwnd, SWP_NOZORDER | SWP_NOACTIVATE);
  if (visible) {
    // ApplyShow answers with the earlier visibility, so its FALSE alone is no failure; a window
    // that a handler destroyed meanwhile is.
    if (!ApplyShow(hwnd, static_cast<int>(placement->showCmd)) && !IsWindow(hwnd)) return FALSE;
  }
  // Needed even after ApplyShow, which syncs only on a change of state: a minimised window given a
  // new normal place would otherwise leave the backend with the old one.
  SyncNative(hwnd);
  return TRUE;
}

BOOL SetWindowPos(HWND hwnd, HWND insertAfter, int x, int y, int cx, int cy, UINT flags) {
  bool topLevel;
  bool resized = false;
  {
    std::lock_guard guard(S().Lock);
    auto w = FindLocked(hwnd);
    if (!w) {
      SetLastError(ERROR_INVALID_WINDOW_HANDLE);
      return FALSE;
    }
    topLevel = !(w->Style & WS_CHILD);
    // The move comes first and keeps the size, then the size is applied from the new corner. {10,
    // 10, 110, 60} with x = y = 50, cx = 200, cy = 100 becomes {50, 50, 150, 100} and then {50,
    // 50, 250, 150}.
    if (!(flags & SWP_NOMOVE)) {
      LONG width = w->Rect.right - w->Rect.left;
      LONG height = w->Rect.bottom - w->Rect.top;
      w->Rect = RECT{x, y, x + width, y + height};
    }
    if (!(flags & SWP_NOSIZE)) {
      RECT old = w->Rect;
      w->Rect = RECT{w->Rect.left, w->Rect.top, w->Rect.left + std::max(cx, 0),
                     w->Rect.top + std::max(cy, 0)};
      resized = old.right - old.left != w->Rect.right - w->Rect.left ||
                old.bottom - old.top != w->Rect.bottom - w->Rect.top;
    }
    if (KindOf(w->Style) == ShowKind::Normal) w->NormalRect = w->Rect;
    // A minimised window has no place on the screen here: given a place and a size, one that
    // comes back maximised comes back there (a full-screen form made while minimised).
    if (KindOf(w->Style) == ShowKind::Minimized && (w->PlacementFlags & WPF_RESTORETOMAXIMIZED) &&
        !(flags & (SWP_NOMOVE | SWP_NOSIZE)))
      w->MaxRect = w->Rect;
    // Of the order of windows only the topmost bit is kept; another window as insertAfter changes
    // nothing in the table.
    if (!(flags & SWP_NOZORDER)) {
      if (insertAfter == HWND_TOPMOST) w->ExStyle |= WS_EX_TOPMOST;
      if (insertAfter == HWND_NOTOPMOST) w->ExStyle &= ~WS_EX_TOPMOST;
    }
  }
  // Unlike ApplyShow, these two set the bit without WM_SHOWWINDOW and without touching the
  // activation. With both flags given, showing wins because it comes second.
  if (flags & SWP_HIDEWINDOW) {
    std::lock_guard guard(S().Lock);
    if (auto w = FindLocked(hwnd)) w->Style &= ~WS_VISIBLE;
  }
  if (flags & SWP_SHOWWINDOW) {
    std::lock_guard guard(S().Lock);
    if (auto w = FindLocked(hwnd)) w->Style |= WS_VISIBLE;
  }
  // The caller's flags are passed on, so with SWP_NOSIZE the default handling sends no WM_SIZE.
  SendPosChanged(hwnd, flags);
  if (topLevel) SyncNative(hwnd);
  if (resized) InvalidateWhole(hwnd);
  return TRUE;
}

BOOL MoveWindow(HWND hwnd, int x, int y, int width, int height, BOOL) {
  // The repaint argument is not used: the window is invalidated when its size really changes.
  return SetWindowPos(hwnd, nullptr, x, y, width, height, SWP_NOZORDER | SWP_NOACTIVATE);
}

BOOL GetWindowRect(HWND hwnd, RECT* rect) {
  if (!rect) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  if (IsDesktop(hwnd)) {
    *rect = PrimaryBounds();
    return TRUE;
  }
  std::lock_guard guard(S().Lock);
  auto w = FindLocked(hwnd);
  if (!w) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return FALSE;
  }
  POINT origin = ScreenOriginLocked(*w);
  *rect = RECT{origin.x, origin.y, origin.x + (w->Rect.right - w->Rect.left),
               origin.y + (w->Rect.bottom - w->Rect.top)};
  return TRUE;
}

// The size comes from the window's own rectangle, as there is no frame to take off; the desktop
// works here too.
BOOL GetClientRect(HWND hwnd, RECT* rect) {
  RECT r;
  if (!GetWindowRect(hwnd, &r)) return FALSE;
  *rect = RECT{0, 0, r.right - r.left, r.bottom - r.top};
  return TRUE;
}

BOOL ClientToScreen(HWND hwnd, POINT* point) {
  RECT r;
  if (!point || !GetWindowRect(hwnd, &r)) return FALSE;
  // The client origin is the window's own corner, already in screen coordinates for children as
  // well.
  point->x += r.left;
  point->y += r.top;
  return TRUE;
}

BOOL ScreenToClient(HWND hwnd, POINT* point) {
  RECT r;
  if (!point || !GetWindowRect(hwnd, &r)) return FALSE;
  point->x -= r.left;
  point->y -= r.top;
  return TRUE;
}

int MessageBoxW(HWND owner, const char16_t* text, const char16_t* caption, UINT type) {
  return backend::Get().MessageBox(owner, text ? std::u16string(text) : std::u16string(),
                                   caption ? std::u16string(caption) : std::u16string(), type);
}

// Bounds the pixels of one window whatever size a caller gives it (an 8192 x 8192 client, more
// than an 8K display).
constexpr std::int64_t MaxWindowPixels = std::int64_t(1) << 26;

// The window's pixels at its current client size, made or resized on demand (what lies in both
// sizes is kept); nullptr for an empty or oversized client area. Callers hold S().Lock.
std::shared_ptr<WindowPixels> PixelsLocked(Window& w) {
  int width = static_cast<int>(std::max<LONG>(0, w.Rect.right - w.Rect.left));
  int height = static_cast<int>(std::max<LONG>(0, w.Rect.bottom - w.Rect.top));
  // Multiplied in 64 bits, since two large sides would overflow an int and could slip under the
  // limit.
  if (width <= 0 || height <= 0 || std::int64_t(width) * height > MaxWindowPixels) return nullptr;
  if (w.Pixels && w.Pixels->Width == width && w.Pixels->Height == height) return w.Pixels;
  // A fresh buffer, not a resize in place, as DCs still out point into the old one. What they draw
  // after this goes to the old buffer and is no longer shown, so a painter needs a new DC after a
  // size change.
  auto pixels = std::make_shared<WindowPixels>();
  pixels->Width = width;
  pixels->Height = height;
  pixels->Data.assign(static_cast<std::size_t>(width) * height, 0u);
  if (w.Pixels) {
    int cw = std::min(width, w.Pixels->Width), ch = std::min(height, w.Pixels->Height);
    // Painters write through their DCs without S().Lock, so the table's lock alone does not keep
    // them off the pixels. Here and in the other two uses WithDrawingHeld is entered with S().Lock
    // held; keep that order, and do not lock the table inside it.
    gdi_detail::WithDrawingHeld([&] {
      for (int y = 0; y < ch; ++y)
        std::copy_n(w.Pixels->Data.begin() + static_cast<std::ptrdiff_t>(y) * w.Pixels->Width, cw,
                    pixels->Data.begin() + static_cast<std::ptrdiff_t>(y) * width);
    });
  }
  w.Pixels = pixels;
  return pixels;
}

HDC WindowDC(HWND hwnd) {
  std::shared_ptr<WindowPixels> pixels;
  {
    std::lock_guard guard(S().Lock);
    auto w = FindLocked(hwnd);
    if (!w) {
      SetLastError(ERROR_INVALID_WINDOW_HANDLE);
      return nullptr;
    }
    pixels = PixelsLocked(*w);
  }
  if (!pixels) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  // Pointer and sizes are read before the call because `pixels` is moved into it. The DC then
  // shares the buffer, which lives until the last holder lets go, even past the window's
  // destruction.
  auto* bits = reinterpret_cast<BYTE*>(pixels->Data.data());
  int width = pixels->Width, height = pixels->Height;
  return gdi_detail::CreateWindowSurfaceDC(std::move(pixels), bits, width, height);
}

// Shows what window DCs drew: the backend copies the pixels to the native window.
void PresentWindow(HWND hwnd) {
  if (!backend::Get().WantsPixels(hwnd)) return;
  std::vector<std::uint32_t> copy;
  int width = 0, height = 0;
  {
    std::lock_guard guard(S().Lock);
    auto w = FindLocked(hwnd);
    if (!w || !w->Pixels || (w->Style & WS_CHILD) || !(w->Style & WS_VISIBLE)) return;
    width = w->Pixels->Width;
    height = w->Pixels->Height;
    // The pixels are copied so that the backend runs without either lock. Child windows have
    // buffers of their own and were turned away above.
    gdi_detail::WithDrawingHeld([&] { copy = w->Pixels->Data; });
  }
  backend::Get().PresentPixels(hwnd, copy.data(), width, height);
}

HDC GetDC(HWND hwnd) {
  // Null and the desktop get a DC for the display, not for a window's pixels.
  if (hwnd && !IsDesktop(hwnd)) return WindowDC(hwnd);
  GetDisplays();  // brings the display DC's description up to date
  return CreateDCW(u"DISPLAY", nullptr, nullptr, nullptr);
}

HDC GetWindowDC(HWND hwnd) {
  return GetDC(hwnd);
}

int ReleaseDC(HWND hwnd, HDC hdc) {
  // A DC only read from (or not used) leaves the native window alone: something else, such as
  // the 3D device, may be drawing it.
  bool drawn = gdi_detail::WindowDCDrawn(hdc);
  // Whether the DC was drawn on is asked before this, as the DC is gone afterwards. Pixels are
  // presented only once the DC has been deleted.
  if (!DeleteDC(hdc)) return 0;
  if (drawn && hwnd && !IsDesktop(hwnd)) PresentWindow(hwnd);
  return 1;
}

// False until a DC has been made for the window. The size returned is that of the buffer, which is
// remade when a DC is next asked for and so may lag behind the window's present size.
bool ReadWindowPixels(HWND hwnd, std::vector<std::uint32_t>& pixels, int& width, int& height) {
  std::lock_guard guard(S().Lock);
  auto w = FindLocked(hwnd);
  if (!w || !w->Pixels) return false;
  gdi_detail::WithDrawingHeld([&] { pixels = w->Pixels->Data; });
  width = w->Pixels->Width;
  height = w->Pixels->Height;
  return true;
}

bool WindowLayerHeadless() {
  return backend::Get().Headless();
}

std::uintptr_t GetNativeWindowId(HWND hwnd) {
  return backend::Get().NativeWindowId(hwnd);
}

bool FillNativeWindowPixels(HWND hwnd, NativePixelFill fill, void* context) {
  return fill && backend::Get().FillNativePixels(hwnd, fill, context);
}

bool IsWindowDrawnOnScreen(HWND hwnd) {
  return IsWindowVisible(hwnd) && !IsIconic(hwnd) && backend::Get().DrawnOnScreen(hwnd);
}

BOOL PostMessageBehindInput(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  if (!IsWindow(hwnd)) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return FALSE;
  }
  backend::Get().PostBehindInput(hwnd, msg, wParam, lParam);
  return TRUE;
}

// --- painting ------------------------------------------------------------------------------

BOOL InvalidateRect(HWND hwnd, const RECT* rect, BOOL) {
  DWORD tid = 0;
  {
    std::lock_guard guard(S().Lock);
    auto w = FindLocked(hwnd);
    if (!w) {
      SetLastError(ERROR_INVALID_WINDOW_HANDLE);
      return FALSE;
    }
    // A rectangle outside the client area is a success that wakes nobody. A hidden window keeps
    // its update area, and FindPaintWindow offers it once it is visible.
    if (!InvalidateLocked(*w, rect)) return TRUE;
    tid = w->ThreadId;
  }
  internal::WakeThread(tid);
  return TRUE;
}

BOOL ValidateRect(HWND hwnd, const RECT* rect) {
  std::lock_guard guard(S().Lock);
  auto w = FindLocked(hwnd);
  if (!w) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return FALSE;
  }
  // The update area is one rectangle: validating part of it keeps the whole.
  if (!rect || (rect->left <= w->Update.left && rect->top <= w->Update.top &&
                rect->right >= w->Update.right && rect->bottom >= w->Update.bottom))
    w->Invalid = false;
  return TRUE;
}

BOOL GetUpdateRect(HWND hwnd, RECT* rect, BOOL) {
  std::lock_guard guard(S().Lock);
  auto w = FindLocked(hwnd);
  if (!w) return FALSE;
  // Update keeps its last value after validation, so it means something only while Invalid is set.
  if (rect) *rect = w->Invalid ? w->Update : RECT{};
  return w->Invalid ? TRUE : FALSE;
}

BOOL UpdateWindow(HWND hwnd) {
  bool invalid;
  {
    std::lock_guard guard(S().Lock);
    auto w = FindLocked(hwnd);
    if (!w) {
      SetLastError(ERROR_INVALID_WINDOW_HANDLE);
      return FALSE;
    }
    invalid = w->Invalid && (w->Style & WS_VISIBLE);
  }
  // Sent straight to the procedure, ahead of what waits in the queue, and only when there is
  // something to paint.
  if (invalid) SendMessageW(hwnd, WM_PAINT, 0, 0);
  return TRUE;
}

HDC BeginPaint(HWND hwnd, PAINTSTRUCT* paint) {
  if (!paint) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  *paint = PAINTSTRUCT{};
  {
    std::lock_guard guard(S().Lock);
    auto w = FindLocked(hwnd);
    if (!w) {
      SetLastError(ERROR_INVALID_WINDOW_HANDLE);
      return nullptr;
    }
    if (w->Invalid) paint->rcPaint = w->Update;
    // Cleared as painting begins, not as it ends: an InvalidateRect made while painting then asks
    // for another WM_PAINT instead of being lost. With nothing invalid, rcPaint stays empty.
    w->Invalid = false;
  }
  paint->hdc = WindowDC(hwnd);
  // A window without a client area still gets a DC to draw into (nothing shows).
  if (!paint->hdc) paint->hdc = CreateCompatibleDC(nullptr);
  return paint->hdc;
}

BOOL EndPaint(HWND hwnd, const PAINTSTRUCT* paint) {
  if (!paint) return FALSE;
  // Asked before the DC is deleted. A paint that drew nothing is not presented, which leaves the
  // native window to whatever else draws it.
  bool drawn = paint->hdc && gdi_detail::WindowDCDrawn(paint->hdc);
  if (paint->hdc) DeleteDC(paint->hdc);
  {
    std::lock_guard guard(S().Lock);
    auto w = FindLocked(hwnd);
    if (!w) return FALSE;
    const RECT& r = paint->rcPaint;
    // Bounded, so that a window nobody reads back does not collect rectangles for ever.
    if (r.right > r.left && r.bottom > r.top && w->Painted.size() < 4096) w->Painted.push_back(r);
  }
  if (drawn) PresentWindow(hwnd);
  return TRUE;
}

std::vector<RECT> TakePaintedRects(HWND hwnd) {
  std::lock_guard guard(S().Lock);
  auto w = FindLocked(hwnd);
  if (!w) return {};
  // Hands the list over and leaves an empty one, so each rectangle is reported once.
  return std::exchange(w->Painted, {});
}

// --- services for the message queues ------------------------------------------------------

namespace internal {

bool WindowThread(HWND hwnd, DWORD& threadId) {
  std::lock_guard guard(S().Lock);
  auto w = FindLocked(hwnd);
  if (!w) return false;
  threadId = w->ThreadId;
  return true;
}

// Reads the procedure under the lock and calls it without, on the calling thread. Creation and
// destruction use it to reach the procedure directly. A window that has gone answers 0, which for
// WM_NCCREATE means refusal.
LRESULT CallProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  WNDPROC proc = nullptr;
  {
    std::lock_guard guard(S().Lock);
    auto w = FindLocked(hwnd);
    if (!w) return 0;
    proc = w->Proc;
  }
  return proc ? proc(hwnd, msg, wParam, lParam) : 0;
}

HWND FindPaintWindow(DWORD threadId, HWND filter) {
  std::lock_guard guard(S().Lock);
  // The oldest window that needs painting comes first. It is found again on the next call until
  // BeginPaint or ValidateRect clears its flag.
  for (auto& [id, w] : S().Windows) {
    if (w->ThreadId != threadId || !w->Invalid || w->Destroying) continue;
    HWND h = ToHandle(id);
    if (filter && filter != h) continue;
    // Painting needs the window and its parents visible.
    bool visible = true;
    for (auto cur = w; cur; cur = (cur->Style & WS_CHILD) ? FindLocked(cur->Parent) : nullptr) {
      if (!(cur->Style & WS_VISIBLE)) {
        visible = false;
        break;
      }
    }
    if (visible) return h;
  }
  return nullptr;
}

}  // namespace internal

// --- services for the backends -------------------------------------------------------------

namespace backend {

// Takes over a place the native side reports. SyncNative is not called, as it would send the same
// rectangle back to where it came from.
void NativeRectChanged(HWND hwnd, const RECT& rect) {
  {
    std::lock_guard guard(S().Lock);
    auto w = FindLocked(hwnd);
    if (!w) return;
    // A minimised window's Rect is only the parking place, and a rectangle reported then must not
    // replace it.
    if (KindOf(w->Style) == ShowKind::Minimized) return;
    w->Rect = rect;
    if (KindOf(w->Style) == ShowKind::Normal) w->NormalRect = rect;
  }
  SendPosChanged(hwnd, SWP_NOZORDER | SWP_NOACTIVATE);
}

void NativeShowChanged(HWND hwnd, bool visible, ShowKind show) {
  bool changed = false;
  {
    std::lock_guard guard(S().Lock);
    auto w = FindLocked(hwnd);
    if (!w) return;
    ShowKind old = KindOf(w->Style);
    bool wasVisible = (w->Style & WS_VISIBLE) != 0;
    // Restored from minimised, a window that was maximised (full screen among them) is so again,
    // as SW_RESTORE brings it back.
    if (show == ShowKind::Normal && old == ShowKind::Minimized &&
        (w->PlacementFlags & WPF_RESTORETOMAXIMIZED))
      show = ShowKind::Maximized;
    // The same order as in ApplyShow: save the normal place, note the minimising, then change the
    // style. A full-screen window at {0, 0, 1920, 1080} has that saved in MaxRect; when the native
    // side later reports it as normal, the flag turns this into maximised and Rect comes back from
    // MaxRect.
    if (old == ShowKind::Normal && show != ShowKind::Normal) w->NormalRect = w->Rect;
    if (show == ShowKind::Minimized && old != ShowKind::Minimized) NoteMinimised(*w, old);
    if (show != ShowKind::Minimized) w->PlacementFlags &= ~WPF_RESTORETOMAXIMIZED;
    w->Style &= ~(WS_MINIMIZE | WS_MAXIMIZE | WS_VISIBLE);
    w->Style |= StyleBitsOf(show);
    if (visible) w->Style |= WS_VISIBLE;
    if (show == ShowKind::Normal && old != ShowKind::Normal) w->Rect = w->NormalRect;
    if (show == ShowKind::Maximized && old == ShowKind::Minimized) w->Rect = MaximisedRect(*w);
    if (visible) w->ShowCmd = ShowCommandOf(show);
    changed = old != show || wasVisible != visible;
  }
  // A report of what the table already holds stops here. Otherwise SyncNative could draw another
  // report from the backend and the two would keep answering each other.
  if (!changed) return;
  // With SWP_NOMOVE the default handling sends WM_SIZE, which carries the new state, but no
  // WM_MOVE.
  SendPosChanged(hwnd, SWP_NOZORDER | SWP_NOACTIVATE | SWP_NOMOVE);
  // The backend takes the state as it is now, also in place of one it keeps for later (while a
  // window manager is yet to answer), which would show the window again as it was.
  SyncNative(hwnd);
}

UINT WindowClassStyle(HWND hwnd) {
  std::lock_guard guard(S().Lock);
  auto w = FindLocked(hwnd);
  return w ? w->Class->Info.style : 0;
}

}  // namespace backend
}  // namespace win
