// Inside the window layer: the backend interface behind the user32 calls, and the window-table
// services the backends call back into. Not for use outside platform/window.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/window/WinDisplay.h"
#include "platform/window/WinInternal.h"
#include "platform/window/WinUser.h"

namespace win::backend {

// What a native window has to show of a top-level window.
// SDL makes no window wider or taller than this ("Window is too large").
constexpr int MaxNativeWindowSide = 16384;

struct NativeState {
  bool Visible = false;
  internal::ShowKind Show = internal::ShowKind::Normal;
  // Screen coordinates: the normal rectangle while minimised or maximised, the display's while
  // full screen.
  RECT Rect;
  std::u16string Title;
  bool TopMost = false;
  bool Borderless = false;  // WS_POPUP without a caption
  bool ToolWindow = false;
  bool Resizable = false;   // WS_THICKFRAME
  bool FullScreen = false;  // borderless over a whole display
  // The smallest size the window accepts (WM_GETMINMAXINFO); 0 for none.
  int MinWidth = 0;
  int MinHeight = 0;
  // The top-level window it belongs to (its owner); nil for none. A bordered window with an owner
  // is a dialog of it.
  HWND Owner = nullptr;
};

// A cursor to show: a stock id (IDC_*) or, for 0, pixels (A8R8G8B8, top row first).
struct CursorShape {
  std::uintptr_t Stock = 0;
  int Width = 0;
  int Height = 0;
  int HotX = 0;
  int HotY = 0;
  const std::vector<std::uint32_t>* Pixels = nullptr;
};

class Backend {
 public:
  virtual ~Backend() = default;
  virtual bool Headless() const = 0;

  virtual std::vector<DisplayInfo> Displays() = 0;
  // Changes whenever the display layout changes (monitor handles carry it).
  virtual unsigned DisplayGeneration() = 0;
  virtual bool SetDisplays(const std::vector<DisplayInfo>& displays) = 0;

  // A top-level window changed (called without the window table's lock).
  // False when a shown window needs a native window that could not be made (the display
  // refuses its size, or the connection failed); the window layer then hides it.
  virtual bool SyncWindow(HWND hwnd, const NativeState& state) = 0;
  // The window is gone.
  virtual void ForgetWindow(HWND hwnd) = 0;

  // Whether native events arrive on the calling thread; Pump turns them into messages.
  virtual bool PumpsOnThisThread() = 0;
  virtual void Pump() = 0;
  // On the pumping thread, after a Pump: sleeps until native events may be waiting, WakeNative
  // is called (before or during the sleep) or timeout milliseconds (INFINITE: no limit) passed.
  virtual void WaitNative(DWORD timeout) = 0;
  // Ends the pumping thread's WaitNative, or the next one when none is under way; any thread.
  virtual void WakeNative() = 0;

  // The X11 window id of a shown top-level window (0 when it has none or is not on X11).
  virtual std::uintptr_t NativeWindowId(HWND) { return 0; }

  virtual POINT CursorPos() = 0;
  virtual bool SetCursorPos(int x, int y) = 0;
  // Input moved the cursor there (screen coordinates); the pointer is not warped.
  virtual void NoteCursorPos(int x, int y) = 0;
  // Keeps the mouse reporting to the application while a button is held outside its windows.
  virtual void CaptureMouse(bool on) = 0;
  // While a popup menu is open: every press outside the application's windows (the desktop, a
  // window manager's frame) comes to the popup, in its client coordinates, instead of going to
  // whoever is under the pointer. False when there is no such thing (headless: nothing outside).
  virtual bool HoldPointer(HWND) { return false; }
  // Lets the pointer go again (also when the holding window goes away).
  virtual void ReleasePointer() {}
  // Raises and focuses the native window of a top-level window.
  virtual void Activate(HWND hwnd) = 0;
  // The person chose the top-level window by a click that the application took for itself (a
  // popup menu holds the pointer, so no window manager saw it): its native window takes the
  // keyboard focus, wherever that is now.
  virtual void TakeKeyboard(HWND) {}
  virtual void Flash(HWND hwnd) = 0;
  // nullptr hides the pointer.
  virtual void ShowCursorShape(const CursorShape* shape) = 0;
  // A made cursor goes away (its pixels are the key).
  virtual void ForgetCursorShape(const void* key) = 0;
  virtual bool KeepAwake(bool on) = 0;
  // The button chosen (IDOK, IDYES, IDNO), 0 when no box could be shown. The box stays in front
  // of the owner's top-level window (none: of nothing in particular).
  virtual int MessageBox(HWND owner, const std::u16string& text, const std::u16string& caption,
                         UINT type) = 0;
  // Where the text input of the window is (client coordinates): an input method places its
  // candidate list there.
  virtual void SetTextInputPoint(HWND, int, int) {}
  // Whether the window shows what its window DCs drew (false headless: tests read the surface).
  virtual bool WantsPixels(HWND) { return false; }
  // Copies pixels (0x00RRGGBB, top row first) to the native window of a top-level window.
  virtual void PresentPixels(HWND, const std::uint32_t*, int, int) {}
  // Lends the pixels of a top-level window's native window to `fill`, then shows them; false,
  // without calling it, when the window has no pixels of that layout (see
  // FillNativeWindowPixels).
  virtual bool FillNativePixels(HWND, NativePixelFill, void*) { return false; }
  // Whether a picture presented to the shown window since it came on the screen is there now
  // (the display has done it); true where nothing stands between drawing and the screen.
  virtual bool DrawnOnScreen(HWND) { return true; }
  // Posts the message behind every input the display sent before now (see PostMessageBehindInput).
  virtual void PostBehindInput(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    PostMessageW(hwnd, msg, wParam, lParam);
  }
};

// The backend in use, chosen on first use.
Backend& Get();

std::unique_ptr<Backend> MakeHeadless();
// nullptr when SDL's video cannot start (the layer then runs headless).
std::unique_ptr<Backend> MakeSdl();

// Window-table services for the backends.
// The native window moved or was resized (screen coordinates); sends WM_WINDOWPOSCHANGED.
void NativeRectChanged(HWND hwnd, const RECT& rect);
// The native window was shown, hidden, minimised, maximised or restored.
void NativeShowChanged(HWND hwnd, bool visible, internal::ShowKind show);
// The class style of the window (0 for an unknown window).
UINT WindowClassStyle(HWND hwnd);

std::string ToUtf8(const std::u16string& text);
// Up to the terminating zero; each ill-formed sequence (a stray byte, a cut or overlong form, an
// encoded surrogate, a value past U+10FFFF) becomes one U+FFFD.
std::u16string FromUtf8(const char* text);

}  // namespace win::backend
