// user32 windows and messages: window classes and procedures, per-thread message queues, window
// text, placement and show state, with the Windows names, layouts and constant values.
//
// Two backends stand behind these calls: the headless one (an in-memory window table, chosen
// when there is no DISPLAY/WAYLAND_DISPLAY or when KYV_HEADLESS=1) and SDL2, which gives every
// top-level window a real window once it is first shown. Windows that are never shown (helper
// and application windows) stay table entries in both.
//
// There is no non-client area: a window's client rectangle is its window rectangle.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/gdi/WinGdi.h"
#include "platform/os/WinTypes.h"

namespace win {

struct HWND__;
struct HICON__;
struct HMENU__;
struct HBRUSH__;
using HWND = HWND__*;
using HICON = HICON__*;
using HCURSOR = HICON__*;
using HMENU = HMENU__*;
using HBRUSH = HBRUSH__*;
using HINSTANCE = HMODULE;
using ATOM = WORD;
using LONG_PTR = std::intptr_t;

using WNDPROC = LRESULT (*)(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);

struct MSG {
  HWND hwnd = nullptr;
  UINT message = 0;
  WPARAM wParam = 0;
  LPARAM lParam = 0;
  DWORD time = 0;
  POINT pt;
};

struct WNDCLASSW {
  UINT style = 0;
  WNDPROC lpfnWndProc = nullptr;
  int cbClsExtra = 0;
  int cbWndExtra = 0;
  HINSTANCE hInstance = nullptr;
  HICON hIcon = nullptr;
  HCURSOR hCursor = nullptr;
  HBRUSH hbrBackground = nullptr;
  const char16_t* lpszMenuName = nullptr;
  const char16_t* lpszClassName = nullptr;
};

struct CREATESTRUCTW {
  void* lpCreateParams;
  HINSTANCE hInstance;
  HMENU hMenu;
  HWND hwndParent;
  int cy;
  int cx;
  int y;
  int x;
  LONG style;
  const char16_t* lpszName;
  const char16_t* lpszClass;
  DWORD dwExStyle;
};

struct WINDOWPLACEMENT {
  UINT length = 0;
  UINT flags = 0;
  UINT showCmd = 0;
  POINT ptMinPosition;
  POINT ptMaxPosition;
  RECT rcNormalPosition;
};
static_assert(sizeof(WINDOWPLACEMENT) == 44);

struct WINDOWPOS {
  HWND hwnd;
  HWND hwndInsertAfter;
  int x;
  int y;
  int cx;
  int cy;
  UINT flags;
};

struct STYLESTRUCT {
  DWORD styleOld;
  DWORD styleNew;
};

// Error codes of the window functions.
constexpr DWORD ERROR_INVALID_WINDOW_HANDLE = 1400;
constexpr DWORD ERROR_CANNOT_FIND_WND_CLASS = 1407;
constexpr DWORD ERROR_WINDOW_OF_OTHER_THREAD = 1408;
constexpr DWORD ERROR_CLASS_ALREADY_EXISTS = 1410;
constexpr DWORD ERROR_CLASS_DOES_NOT_EXIST = 1411;
constexpr DWORD ERROR_CLASS_HAS_WINDOWS = 1412;
constexpr DWORD ERROR_INVALID_INDEX = 1413;
constexpr DWORD ERROR_INVALID_THREAD_ID = 1444;
constexpr DWORD ERROR_INVALID_MONITOR_HANDLE = 1461;

// Messages.
constexpr UINT WM_NULL = 0x0000;
constexpr UINT WM_CREATE = 0x0001;
constexpr UINT WM_DESTROY = 0x0002;
constexpr UINT WM_MOVE = 0x0003;
constexpr UINT WM_SIZE = 0x0005;
constexpr UINT WM_ACTIVATE = 0x0006;
constexpr UINT WM_SETFOCUS = 0x0007;
constexpr UINT WM_KILLFOCUS = 0x0008;
constexpr UINT WM_ENABLE = 0x000A;
constexpr UINT WM_SETTEXT = 0x000C;
constexpr UINT WM_GETTEXT = 0x000D;
constexpr UINT WM_GETTEXTLENGTH = 0x000E;
constexpr UINT WM_PAINT = 0x000F;
constexpr UINT WM_CLOSE = 0x0010;
constexpr UINT WM_QUIT = 0x0012;
constexpr UINT WM_ERASEBKGND = 0x0014;
constexpr UINT WM_SHOWWINDOW = 0x0018;
constexpr UINT WM_CANCELMODE = 0x001F;
constexpr UINT WM_SETCURSOR = 0x0020;
constexpr UINT WM_MOUSEACTIVATE = 0x0021;
constexpr UINT WM_SETFONT = 0x0030;  // a child control's font; the default procedure keeps none
constexpr UINT WM_GETFONT = 0x0031;
constexpr UINT WM_WINDOWPOSCHANGING = 0x0046;
constexpr UINT WM_WINDOWPOSCHANGED = 0x0047;
constexpr UINT WM_STYLECHANGING = 0x007C;
constexpr UINT WM_STYLECHANGED = 0x007D;
constexpr UINT WM_NCCREATE = 0x0081;
constexpr UINT WM_NCDESTROY = 0x0082;
constexpr UINT WM_NCHITTEST = 0x0084;
constexpr UINT WM_NCPAINT = 0x0085;
constexpr UINT WM_NCACTIVATE = 0x0086;
constexpr UINT WM_KEYDOWN = 0x0100;
constexpr UINT WM_KEYUP = 0x0101;
constexpr UINT WM_CHAR = 0x0102;
constexpr UINT WM_SYSKEYDOWN = 0x0104;
constexpr UINT WM_SYSKEYUP = 0x0105;
constexpr UINT WM_SYSCHAR = 0x0106;
constexpr UINT WM_TIMER = 0x0113;
constexpr UINT WM_MOUSEMOVE = 0x0200;
constexpr UINT WM_LBUTTONDOWN = 0x0201;
constexpr UINT WM_LBUTTONUP = 0x0202;
constexpr UINT WM_LBUTTONDBLCLK = 0x0203;
constexpr UINT WM_RBUTTONDOWN = 0x0204;
constexpr UINT WM_RBUTTONUP = 0x0205;
constexpr UINT WM_RBUTTONDBLCLK = 0x0206;
constexpr UINT WM_MBUTTONDOWN = 0x0207;
constexpr UINT WM_MBUTTONUP = 0x0208;
constexpr UINT WM_MBUTTONDBLCLK = 0x0209;
constexpr UINT WM_MOUSEWHEEL = 0x020A;
constexpr UINT WM_USER = 0x0400;
constexpr UINT WM_APP = 0x8000;

// WM_SIZE kinds, WM_ACTIVATE states, hit test.
constexpr WPARAM SIZE_RESTORED = 0;
constexpr WPARAM SIZE_MINIMIZED = 1;
constexpr WPARAM SIZE_MAXIMIZED = 2;
constexpr WPARAM WA_INACTIVE = 0;
constexpr WPARAM WA_ACTIVE = 1;
constexpr LRESULT HTCLIENT = 1;
constexpr UINT USER_TIMER_MINIMUM = 10;

// Mouse key flags of mouse messages.
constexpr WPARAM MK_LBUTTON = 0x0001;
constexpr WPARAM MK_RBUTTON = 0x0002;
constexpr WPARAM MK_SHIFT = 0x0004;
constexpr WPARAM MK_CONTROL = 0x0008;
constexpr WPARAM MK_MBUTTON = 0x0010;
constexpr int WHEEL_DELTA = 120;

// Class styles.
constexpr UINT CS_VREDRAW = 0x0001;
constexpr UINT CS_HREDRAW = 0x0002;
constexpr UINT CS_DBLCLKS = 0x0008;
constexpr UINT CS_OWNDC = 0x0020;

// Window styles.
constexpr DWORD WS_OVERLAPPED = 0x00000000;
constexpr DWORD WS_POPUP = 0x80000000;
constexpr DWORD WS_CHILD = 0x40000000;
constexpr DWORD WS_MINIMIZE = 0x20000000;
constexpr DWORD WS_VISIBLE = 0x10000000;
constexpr DWORD WS_DISABLED = 0x08000000;
constexpr DWORD WS_CLIPSIBLINGS = 0x04000000;
constexpr DWORD WS_CLIPCHILDREN = 0x02000000;
constexpr DWORD WS_MAXIMIZE = 0x01000000;
constexpr DWORD WS_CAPTION = 0x00C00000;
constexpr DWORD WS_BORDER = 0x00800000;
constexpr DWORD WS_SYSMENU = 0x00080000;
constexpr DWORD WS_THICKFRAME = 0x00040000;
constexpr DWORD WS_MINIMIZEBOX = 0x00020000;
constexpr DWORD WS_MAXIMIZEBOX = 0x00010000;
constexpr DWORD WS_OVERLAPPEDWINDOW = 0x00CF0000;
constexpr DWORD WS_EX_TOPMOST = 0x00000008;
constexpr DWORD WS_EX_TRANSPARENT = 0x00000020;
constexpr DWORD WS_EX_TOOLWINDOW = 0x00000080;
constexpr DWORD WS_EX_CONTROLPARENT = 0x00010000;
constexpr DWORD WS_EX_LAYERED = 0x00080000;

// Indexes of Get/SetWindowLongPtrW; non-negative indexes address the window's extra bytes.
constexpr int GWLP_WNDPROC = -4;
constexpr int GWLP_HINSTANCE = -6;
constexpr int GWLP_HWNDPARENT = -8;
constexpr int GWLP_ID = -12;
constexpr int GWL_STYLE = -16;
constexpr int GWL_EXSTYLE = -20;
constexpr int GWLP_USERDATA = -21;

// Show commands.
constexpr int SW_HIDE = 0;
constexpr int SW_SHOWNORMAL = 1;
constexpr int SW_NORMAL = 1;
constexpr int SW_SHOWMINIMIZED = 2;
constexpr int SW_SHOWMAXIMIZED = 3;
constexpr int SW_MAXIMIZE = 3;
constexpr int SW_SHOWNOACTIVATE = 4;
constexpr int SW_SHOW = 5;
constexpr int SW_MINIMIZE = 6;
constexpr int SW_SHOWMINNOACTIVE = 7;
constexpr int SW_SHOWNA = 8;
constexpr int SW_RESTORE = 9;
constexpr int SW_SHOWDEFAULT = 10;

constexpr UINT WPF_RESTORETOMAXIMIZED = 0x0002;

// SetWindowPos.
constexpr UINT SWP_NOSIZE = 0x0001;
constexpr UINT SWP_NOMOVE = 0x0002;
constexpr UINT SWP_NOZORDER = 0x0004;
constexpr UINT SWP_NOREDRAW = 0x0008;
constexpr UINT SWP_NOACTIVATE = 0x0010;
constexpr UINT SWP_FRAMECHANGED = 0x0020;
constexpr UINT SWP_SHOWWINDOW = 0x0040;
constexpr UINT SWP_HIDEWINDOW = 0x0080;
inline HWND const HWND_TOP = nullptr;
inline HWND const HWND_TOPMOST = reinterpret_cast<HWND>(static_cast<std::intptr_t>(-1));
inline HWND const HWND_NOTOPMOST = reinterpret_cast<HWND>(static_cast<std::intptr_t>(-2));
// The GetMessageW/PeekMessageW filter for messages posted to the thread, not to a window.
inline HWND const HWND_THREAD_ONLY = reinterpret_cast<HWND>(static_cast<std::intptr_t>(-1));

// PeekMessageW.
constexpr UINT PM_NOREMOVE = 0x0000;
constexpr UINT PM_REMOVE = 0x0001;
// MsgWaitForMultipleObjectsEx.
constexpr DWORD QS_ALLINPUT = 0x04FF;
constexpr DWORD MWMO_INPUTAVAILABLE = 0x0004;

// MessageBoxW.
constexpr UINT MB_OK = 0x00000000;
constexpr UINT MB_YESNO = 0x00000004;
constexpr UINT MB_ICONERROR = 0x00000010;
constexpr UINT MB_ICONQUESTION = 0x00000020;
constexpr UINT MB_ICONWARNING = 0x00000030;
constexpr UINT MB_ICONINFORMATION = 0x00000040;
constexpr UINT MB_DEFBUTTON2 = 0x00000100;
constexpr int IDOK = 1;
constexpr int IDYES = 6;
constexpr int IDNO = 7;

constexpr LPARAM MakeLParam(int low, int high) {
  return static_cast<LPARAM>(static_cast<std::uint32_t>((low & 0xFFFF) | ((high & 0xFFFF) << 16)));
}
constexpr WPARAM MakeWParam(int low, int high) {
  return static_cast<WPARAM>(static_cast<std::uint32_t>((low & 0xFFFF) | ((high & 0xFFFF) << 16)));
}

// Classes. Names compare without regard to case; the atom (0 on failure) stands for the name.
ATOM RegisterClassW(const WNDCLASSW* wndClass);
// FALSE while windows of the class exist (ERROR_CLASS_HAS_WINDOWS) or for an unknown class.
BOOL UnregisterClassW(const char16_t* className, HINSTANCE instance);
BOOL GetClassInfoW(HINSTANCE instance, const char16_t* className, WNDCLASSW* wndClass);
int GetClassNameW(HWND hwnd, char16_t* className, int maxCount);

// Creates a window owned by the calling thread. The class procedure receives WM_NCCREATE and
// WM_CREATE (lParam a CREATESTRUCTW) before the call returns; FALSE from WM_NCCREATE or -1 from
// WM_CREATE destroys the window again and the answer is nullptr. CW_USEDEFAULT is not known:
// the coordinates are taken as given.
HWND CreateWindowExW(DWORD exStyle, const char16_t* className, const char16_t* windowName,
                     DWORD style, int x, int y, int width, int height, HWND parent, HMENU menu,
                     HINSTANCE instance, void* param);
// Only the owner thread destroys a window (ERROR_ACCESS_DENIED otherwise). Sends WM_DESTROY to
// the window, destroys its children and sends WM_NCDESTROY; the handle is dead afterwards.
BOOL DestroyWindow(HWND hwnd);
BOOL IsWindow(HWND hwnd);
BOOL IsChild(HWND parent, HWND hwnd);
HWND GetParent(HWND hwnd);
// The owner thread's id (and the process id).
DWORD GetWindowThreadProcessId(HWND hwnd, DWORD* processId);
// The top-level windows of this process in creation order; FALSE when the callback stopped.
using WNDENUMPROC = BOOL (*)(HWND hwnd, LPARAM lParam);
BOOL EnumWindows(WNDENUMPROC proc, LPARAM lParam);
// The pseudo window that covers the primary display.
HWND GetDesktopWindow();

// Setting answers the previous value (0 with a last error on failure; a previous value of 0 is
// told from failure by the last error, which is cleared first).
LONG_PTR GetWindowLongPtrW(HWND hwnd, int index);
LONG_PTR SetWindowLongPtrW(HWND hwnd, int index, LONG_PTR value);

LRESULT CallWindowProcW(WNDPROC proc, HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);
// WM_CLOSE destroys the window; Alt+F4 (WM_SYSKEYDOWN) posts WM_SYSCOMMAND SC_CLOSE to the
// top-level window, and SC_CLOSE sends it WM_CLOSE; WM_SETTEXT, WM_GETTEXT and WM_GETTEXTLENGTH
// work on the window text; WM_NCCREATE answers TRUE, WM_NCHITTEST HTCLIENT, WM_WINDOWPOSCHANGED
// sends WM_MOVE and WM_SIZE; everything else answers 0.
LRESULT DefWindowProcW(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);

// Message queues, one per thread, made when the thread first creates a window or touches its
// queue. GetMessageW blocks; both first hand sent messages of other threads to their windows.
// A window filter of nullptr takes every message of the thread, HWND_THREAD_ONLY only thread
// messages; first = last = 0 takes every number. WM_QUIT is returned whatever the filter, once
// nothing else is posted. GetMessageW answers 0 for WM_QUIT and -1 for an invalid window.
BOOL GetMessageW(MSG* msg, HWND hwnd, UINT first, UINT last);
BOOL PeekMessageW(MSG* msg, HWND hwnd, UINT first, UINT last, UINT removeFlags);
// Waits until the calling thread's queue holds a message that GetMessageW would take (one that
// was there before the call counts: only MWMO_INPUTAVAILABLE is supported) or until the time
// is up; WAIT_OBJECT_0 or WAIT_TIMEOUT. Messages sent by other threads are handled while it
// waits. No objects can be waited on with it (count 0, no handles); any non-zero wake mask
// wakes for every kind of message. WAIT_FAILED with ERROR_INVALID_PARAMETER otherwise.
DWORD MsgWaitForMultipleObjectsEx(DWORD count, const HANDLE* handles, DWORD milliseconds,
                                  DWORD wakeMask, DWORD flags);
// Thread-safe; nullptr posts to the calling thread.
BOOL PostMessageW(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);
BOOL PostThreadMessageW(DWORD threadId, UINT msg, WPARAM wParam, LPARAM lParam);
void PostQuitMessage(int exitCode);
// On the owner thread the procedure runs at once. From another thread the call waits until the
// owner thread has handled the message (handling sends addressed to the waiting thread
// meanwhile); 0 when the owner thread ends first.
LRESULT SendMessageW(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);
// As SendMessageW, but does not wait for another thread.
BOOL SendNotifyMessageW(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);
// Key downs of Backspace, Tab, Enter and Escape post their WM_CHAR; printable characters come
// as WM_CHAR from the text input itself. TRUE for key messages.
BOOL TranslateMessage(const MSG* msg);
LRESULT DispatchMessageW(const MSG* msg);
// A number in 0xC000..0xFFFF, the same for the same name (without regard to case); 0 for an
// empty name or when the range is used up.
UINT RegisterWindowMessageW(const char16_t* name);

// Window text (through WM_SETTEXT, WM_GETTEXT and WM_GETTEXTLENGTH).
BOOL SetWindowTextW(HWND hwnd, const char16_t* text);
int GetWindowTextW(HWND hwnd, char16_t* text, int maxCount);
int GetWindowTextLengthW(HWND hwnd);

// Show state and placement. ShowWindow answers whether the window was visible before.
BOOL ShowWindow(HWND hwnd, int cmdShow);
BOOL IsWindowVisible(HWND hwnd);
BOOL IsIconic(HWND hwnd);
BOOL IsZoomed(HWND hwnd);
// The record's length must be sizeof(WINDOWPLACEMENT). On a hidden window SetWindowPlacement
// remembers the show command without showing the window; on a visible one it applies it.
BOOL GetWindowPlacement(HWND hwnd, WINDOWPLACEMENT* placement);
BOOL SetWindowPlacement(HWND hwnd, const WINDOWPLACEMENT* placement);
BOOL SetWindowPos(HWND hwnd, HWND insertAfter, int x, int y, int cx, int cy, UINT flags);
BOOL MoveWindow(HWND hwnd, int x, int y, int width, int height, BOOL repaint);

// Geometry: window rectangles in screen coordinates; a child's position is kept relative to its
// parent's client area.
BOOL GetWindowRect(HWND hwnd, RECT* rect);
BOOL GetClientRect(HWND hwnd, RECT* rect);
BOOL ClientToScreen(HWND hwnd, POINT* point);
BOOL ScreenToClient(HWND hwnd, POINT* point);

// SDL's message box; headless, a line on standard error. MB_OK answers IDOK; MB_YESNO answers
// IDYES or IDNO, where Escape, Return on the default button and closing the box all choose the
// default (the first button, the second with MB_DEFBUTTON2). Headless nobody can answer: the
// default. 0 when no box could be shown.
int MessageBoxW(HWND owner, const char16_t* text, const char16_t* caption, UINT type);

// Device contexts. nullptr (or the desktop) gives the screen's DC, which has no pixels here. A
// window's DC draws into the window's own 32-bit surface at its client size (what lies in both
// sizes survives a resize); ReleaseDC and EndPaint show the surface on the native window.
// GetWindowDC is the same as GetDC: a window has no drawn frame of its own here.
HDC GetDC(HWND hwnd);
HDC GetWindowDC(HWND hwnd);
int ReleaseDC(HWND hwnd, HDC hdc);
// What window DCs drew so far, 0x00RRGGBB per pixel (the top byte is the spare byte), top row
// first; false when the window has never had a DC.
bool ReadWindowPixels(HWND hwnd, std::vector<std::uint32_t>& pixels, int& width, int& height);

// Painting. A window's update area is one rectangle (the union of what was invalidated) in
// client coordinates. GetMessageW hands out WM_PAINT for a visible window of the thread that
// has one, once nothing is posted; BeginPaint takes the area (rcPaint) and validates it.
struct PAINTSTRUCT {
  HDC hdc;
  BOOL fErase;
  RECT rcPaint;
  BOOL fRestore;
  BOOL fIncUpdate;
  BYTE rgbReserved[32];
};
BOOL InvalidateRect(HWND hwnd, const RECT* rect, BOOL erase);
BOOL ValidateRect(HWND hwnd, const RECT* rect);
BOOL GetUpdateRect(HWND hwnd, RECT* rect, BOOL erase);
// Sends WM_PAINT at once when the window has an update area.
BOOL UpdateWindow(HWND hwnd);
// The device context is the window's DC (as GetDC) and lives until EndPaint.
HDC BeginPaint(HWND hwnd, PAINTSTRUCT* paint);
BOOL EndPaint(HWND hwnd, const PAINTSTRUCT* paint);
// The areas EndPaint closed for the window since the last call, oldest first (what a test
// reads back of the painting).
std::vector<RECT> TakePaintedRects(HWND hwnd);

// Timers: WM_TIMER on the thread that set the timer, once nothing is posted and nothing needs
// painting; one pending WM_TIMER per timer at a time. With a procedure, DispatchMessageW calls
// it in place of the window procedure. A window's timers end with the window.
using TIMERPROC = void (*)(HWND hwnd, UINT msg, std::uintptr_t id, DWORD time);
std::uintptr_t SetTimer(HWND hwnd, std::uintptr_t id, UINT elapse, TIMERPROC proc);
// A timer that may come up to tolerance milliseconds late: a timed wait of its thread that ends
// within that time after the timer is due is not cut short for it, and the look at the queue
// after that wait takes it, so that the thread wakes once for both.
std::uintptr_t SetCoalescableTimer(HWND hwnd, std::uintptr_t id, UINT elapse, TIMERPROC proc,
                                   UINT tolerance);
BOOL KillTimer(HWND hwnd, std::uintptr_t id);

// Which backend runs (fixed at the first call of any window function).
bool WindowLayerHeadless();

// Linux only: the X11 window id behind a shown top-level window, for the graphics layer's
// window surfaces; 0 when there is none (headless, hidden, not on X11).
std::uintptr_t GetNativeWindowId(HWND hwnd);

// Linux only: lets `fill` write the next picture of a shown top-level window straight into the
// pixels its native window shows (4 bytes a pixel: blue, green, red and a spare byte; top row
// first, rows `pitch` bytes apart; `width` and `height` are the window's), then shows them. The
// pixels reach the X server through shared memory where it offers that, instead of being copied
// through its socket. False, without calling `fill`, when the window has no such pixels
// (headless, not shown, a display of another depth).
using NativePixelFill = void (*)(void* context, std::uint8_t* pixels, int pitch, int width,
                                 int height);
bool FillNativeWindowPixels(HWND hwnd, NativePixelFill fill, void* context);

// Linux only: whether a top-level window is on the screen as it was drawn: it is visible, the
// display shows it (mapped where it can be seen, not minimised), and a picture drawn into it
// through the window layer (its device contexts, FillNativeWindowPixels) since it came there has
// been done by the display. A slow machine or window manager may show a window well after it was
// shown and painted. Headless: whether it is visible.
bool IsWindowDrawnOnScreen(HWND hwnd);
// Linux only: posts the message behind the input the display has sent until now, so that any
// input message that comes after it in the queue was made after the call: after what had been
// drawn on the screen by then (IsWindowDrawnOnScreen) was seen there. Headless: PostMessageW.
BOOL PostMessageBehindInput(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);

}  // namespace win
