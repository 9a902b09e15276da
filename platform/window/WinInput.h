// user32 input: mouse capture, focus and activation, the window under a point, cursors, the
// keyboard state, double clicks, and the injection of input into the headless backend.
//
// Both backends turn their input into messages here, in one place: key messages with the
// virtual-key code, scan code, extended-key bit, Alt context and previous-state bits; text as
// WM_CHAR per UTF-16 unit; mouse messages in client coordinates with MK_* flags and double
// clicks for classes with CS_DBLCLKS (within GetDoubleClickTime and two pixels); the wheel in
// WHEEL_DELTA (120) units per notch, fractions of a unit carried over to the next turn.
#pragma once

#include <string>

#include "platform/window/WinUser.h"

namespace win {

struct HKL__;
using HKL = HKL__*;
using SHORT = std::int16_t;

constexpr UINT WM_CAPTURECHANGED = 0x0215;
constexpr UINT WM_IME_STARTCOMPOSITION = 0x010D;
constexpr UINT WM_IME_ENDCOMPOSITION = 0x010E;
constexpr UINT WM_IME_COMPOSITION = 0x010F;
constexpr UINT WM_SIZING = 0x0214;
constexpr UINT WM_GETMINMAXINFO = 0x0024;
constexpr UINT WM_SYSCOMMAND = 0x0112;
// WM_SYSCOMMAND's command, in the high twelve bits of wParam.
constexpr WPARAM SC_CLOSE = 0xF060;
constexpr UINT WM_MENUCHAR = 0x0120;
constexpr UINT WM_CHANGEUISTATE = 0x0127;
constexpr UINT WM_NCLBUTTONDOWN = 0x00A1;
constexpr UINT WM_NCRBUTTONDOWN = 0x00A4;
constexpr UINT WM_NCMBUTTONDOWN = 0x00A7;
constexpr UINT WM_NCXBUTTONDOWN = 0x00AB;
constexpr UINT WM_MOUSEFIRST = 0x0200;
constexpr UINT WM_MOUSELAST = 0x020D;
constexpr UINT WM_CLIPBOARDUPDATE = 0x031D;

// WM_GETMINMAXINFO: a top-level window is asked for its smallest tracking size, which the
// window layer hands on to the window manager.
struct MINMAXINFO {
  POINT ptReserved;
  POINT ptMaxSize;
  POINT ptMaxPosition;
  POINT ptMinTrackSize;
  POINT ptMaxTrackSize;
};

constexpr LRESULT HTNOWHERE = 0;
constexpr LRESULT MA_ACTIVATE = 1;
constexpr LRESULT MA_NOACTIVATE = 3;

// Virtual-key codes the layer itself needs.
constexpr UINT VK_LBUTTON = 0x01;
constexpr UINT VK_RBUTTON = 0x02;
constexpr UINT VK_MBUTTON = 0x04;
constexpr UINT VK_BACK = 0x08;
constexpr UINT VK_TAB = 0x09;
constexpr UINT VK_CLEAR = 0x0C;
constexpr UINT VK_RETURN = 0x0D;
constexpr UINT VK_SHIFT = 0x10;
constexpr UINT VK_CONTROL = 0x11;
constexpr UINT VK_MENU = 0x12;
constexpr UINT VK_CAPITAL = 0x14;
constexpr UINT VK_ESCAPE = 0x1B;
constexpr UINT VK_PRIOR = 0x21;
constexpr UINT VK_NEXT = 0x22;
constexpr UINT VK_END = 0x23;
constexpr UINT VK_HOME = 0x24;
constexpr UINT VK_LEFT = 0x25;
constexpr UINT VK_UP = 0x26;
constexpr UINT VK_RIGHT = 0x27;
constexpr UINT VK_DOWN = 0x28;
constexpr UINT VK_INSERT = 0x2D;
constexpr UINT VK_DELETE = 0x2E;
constexpr UINT VK_LWIN = 0x5B;
constexpr UINT VK_RWIN = 0x5C;
constexpr UINT VK_NUMPAD0 = 0x60;
constexpr UINT VK_NUMPAD9 = 0x69;
constexpr UINT VK_F4 = 0x73;
constexpr UINT VK_NUMLOCK = 0x90;
constexpr UINT VK_LSHIFT = 0xA0;
constexpr UINT VK_RSHIFT = 0xA1;
constexpr UINT VK_LCONTROL = 0xA2;
constexpr UINT VK_RCONTROL = 0xA3;
constexpr UINT VK_LMENU = 0xA4;
constexpr UINT VK_RMENU = 0xA5;

// Stock cursor ids (MAKEINTRESOURCE values for LoadCursorW).
constexpr std::uintptr_t IDC_ARROW = 32512;
constexpr std::uintptr_t IDC_IBEAM = 32513;
constexpr std::uintptr_t IDC_WAIT = 32514;
constexpr std::uintptr_t IDC_CROSS = 32515;
constexpr std::uintptr_t IDC_SIZENWSE = 32642;
constexpr std::uintptr_t IDC_SIZENESW = 32643;
constexpr std::uintptr_t IDC_SIZEWE = 32644;
constexpr std::uintptr_t IDC_SIZENS = 32645;
constexpr std::uintptr_t IDC_SIZEALL = 32646;
constexpr std::uintptr_t IDC_HAND = 32649;
inline const char16_t* MakeIntResourceW(std::uintptr_t id) {
  return reinterpret_cast<const char16_t*>(id);
}

// --- capture, focus, activation, hit testing ---

// Only windows of the calling thread take the capture; the window that loses it gets
// WM_CAPTURECHANGED. Answers the previous capture window.
HWND SetCapture(HWND hwnd);
BOOL ReleaseCapture();
HWND GetCapture();
// Focus and activation are per process here (one GUI thread): the active window is the
// top-level window that has (or owns the window that has) the focus. WM_ACTIVATE and
// WM_SETFOCUS/WM_KILLFOCUS are sent on a change.
HWND SetFocus(HWND hwnd);
HWND GetFocus();
HWND SetActiveWindow(HWND hwnd);
HWND GetActiveWindow();
BOOL SetForegroundWindow(HWND hwnd);
HWND GetForegroundWindow();
void SwitchToThisWindow(HWND hwnd, BOOL altTab);
// Disabled windows get no input.
BOOL EnableWindow(HWND hwnd, BOOL enable);
BOOL IsWindowEnabled(HWND hwnd);
// The visible top-level window of this process under the screen point (top-most windows first,
// then the newest); nullptr when none.
HWND WindowFromPoint(POINT point);

struct FLASHWINFO {
  UINT cbSize;
  HWND hwnd;
  DWORD dwFlags;
  UINT uCount;
  DWORD dwTimeout;
};
constexpr DWORD FLASHW_ALL = 3;
BOOL FlashWindowEx(const FLASHWINFO* info);

// --- layered windows ---

struct BLENDFUNCTION {
  BYTE BlendOp;
  BYTE BlendFlags;
  BYTE SourceConstantAlpha;
  BYTE AlphaFormat;
};
constexpr BYTE AC_SRC_OVER = 0;
constexpr BYTE AC_SRC_ALPHA = 1;
constexpr DWORD ULW_ALPHA = 2;
// Per-pixel alpha windows have no counterpart in the backends: FALSE with ERROR_NOT_SUPPORTED
// (the caller then shows the window without its layered content).
BOOL UpdateLayeredWindow(HWND hwnd, HDC destination, POINT* position, SIZE* size, HDC source,
                         POINT* sourcePoint, DWORD colorKey, const BLENDFUNCTION* blend,
                         DWORD flags);

// --- cursors ---

// Stock cursors only (by id); the instance must be nullptr. Shared handles, never destroyed.
HCURSOR LoadCursorW(HINSTANCE instance, const char16_t* name);
// nullptr hides the cursor. Answers the previous cursor.
HCURSOR SetCursor(HCURSOR cursor);
HCURSOR GetCursor();
// A colour cursor from 32-bit A8R8G8B8 rows (top row first) with its hot spot; nullptr on
// failure. Free with DestroyCursor.
HCURSOR CreateColorCursor(int width, int height, const std::uint32_t* pixels, int hotX, int hotY);
BOOL DestroyCursor(HCURSOR cursor);
// The stock id of a cursor made by LoadCursorW (0 for others).
std::uintptr_t StockCursorId(HCURSOR cursor);

// --- keyboard ---

// Negative while the key is down; bit 0 toggles with each press (Caps Lock, Num Lock). As on
// Windows, GetKeyState follows the key and button messages as the thread takes them from its
// queue, GetAsyncKeyState the input as it arrives.
SHORT GetKeyState(int virtualKey);
SHORT GetAsyncKeyState(int virtualKey);
// The keyboard layout: the language id of the user interface in the low word.
HKL GetKeyboardLayout(DWORD threadId);
UINT GetDoubleClickTime();

// --- injection (headless backend; also the path of the SDL backend's own events) ---

// A key press or release as the keyboard delivers it: updates the key state and posts
// WM_KEYDOWN/WM_KEYUP (WM_SYSKEYDOWN/WM_SYSKEYUP while Alt is held or for Alt itself). The scan
// code goes to lParam bits 16..23, extended to bit 24.
void InjectKey(HWND hwnd, UINT virtualKey, bool down, UINT scanCode = 0, bool extended = false,
               bool repeat = false);
// Typed text: WM_CHAR for each UTF-16 unit.
void InjectText(HWND hwnd, const std::u16string& text);
// Mouse in client coordinates; button 1 left, 2 right, 3 middle. Moves the cursor there.
void InjectMouseMove(HWND hwnd, int x, int y);
void InjectMouseButton(HWND hwnd, int button, bool down, int x, int y);
// Wheel notches (positive away from the user; a fraction gives a delta below WHEEL_DELTA, and
// what is left below one unit is carried over) with the cursor at the client point.
void InjectWheel(HWND hwnd, float notches, int x, int y);
// Sets Num Lock on or off (keypad keys then give VK_NUMPAD0.. or the navigation keys).
void SetNumLock(bool on);

}  // namespace win
