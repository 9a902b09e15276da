// The SDL2 backend: real windows for shown top-level windows, displays from SDL's video
// subsystem, and SDL events turned into window messages on the thread that started SDL.
#include <SDL.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "platform/os/WinDebug.h"
#include "platform/os/WinSync.h"
#include "platform/window/WinBackend.h"
#include "platform/window/WinBackendSdlX11.h"
#include "platform/window/WinImm.h"
#include "platform/window/WinInput.h"
#include "platform/window/WinInternal.h"
#include "platform/window/WinUser.h"

namespace win::backend {

// In a unit of its own: the system window header brings the X11 macros along.
std::uintptr_t SdlX11WindowId(SDL_Window* window);
// The X connection behind an SDL window (nullptr when it is not on X11), its file descriptor,
// and whether Xlib holds events it read from it that nobody took yet.
void* SdlX11Display(SDL_Window* window);
int SdlX11ConnectionFd(void* display);
bool SdlX11EventsQueued(void* display);
// The pointer's place on the screen, asked of the X server.
bool SdlX11PointerPosition(void* display, int& x, int& y);
// Whether no window holds the keyboard (as after the window that had it was hidden, where no
// window manager gives it to another).
bool SdlX11KeyboardWithNobody(void* display);
// Grabs the pointer for the window with the application's windows still getting their own
// events; false when the server refused (another client holds it, the window is not mapped).
bool SdlX11GrabPointer(SDL_Window* window);
void SdlX11UngrabPointer(void* display);
// The point (window coordinates) and button (SDL's number) of an X button press on the window
// that an SDL_SYSWMEVENT carries; false for any other event.
bool SdlX11PressOn(const SDL_Event& e, SDL_Window* window, int* x, int* y, int* button);
// A key press whose modifiers the server told keeps them in its spare byte, marked so.
constexpr int HeldKnown = 0x80;
// A key event kept from the windows (a key that answered a box) is marked in its other spare byte.
constexpr Uint8 KeptFromWindows = 1;

namespace {

using internal::ShowKind;

// Virtual-key code of an SDL key; 0 for keys the system does not know.
WPARAM VirtualKey(SDL_Keycode key) {
  if (key >= SDLK_a && key <= SDLK_z) return static_cast<WPARAM>('A' + (key - SDLK_a));
  if (key >= SDLK_0 && key <= SDLK_9) return static_cast<WPARAM>('0' + (key - SDLK_0));
  if (key >= SDLK_F1 && key <= SDLK_F12) return static_cast<WPARAM>(112 + (key - SDLK_F1));
  if (key >= SDLK_F13 && key <= SDLK_F24) return static_cast<WPARAM>(124 + (key - SDLK_F13));
  if (key >= SDLK_KP_1 && key <= SDLK_KP_9) return static_cast<WPARAM>(97 + (key - SDLK_KP_1));
  switch (key) {
    case SDLK_BACKSPACE:
      return 8;
    case SDLK_TAB:
      return 9;
    case SDLK_CLEAR:
      return 12;
    case SDLK_RETURN:
    case SDLK_KP_ENTER:
      return 13;
    case SDLK_LSHIFT:
    case SDLK_RSHIFT:
      return 16;
    case SDLK_LCTRL:
    case SDLK_RCTRL:
      return 17;
    case SDLK_LALT:
    case SDLK_RALT:
      return 18;
    case SDLK_PAUSE:
      return 19;
    case SDLK_CAPSLOCK:
      return 20;
    case SDLK_ESCAPE:
      return 27;
    case SDLK_SPACE:
      return 32;
    case SDLK_PAGEUP:
      return 33;
    case SDLK_PAGEDOWN:
      return 34;
    case SDLK_END:
      return 35;
    case SDLK_HOME:
      return 36;
    case SDLK_LEFT:
      return 37;
    case SDLK_UP:
      return 38;
    case SDLK_RIGHT:
      return 39;
    case SDLK_DOWN:
      return 40;
    case SDLK_INSERT:
      return 45;
    case SDLK_DELETE:
      return 46;
    case SDLK_LGUI:
      return 91;
    case SDLK_RGUI:
      return 92;
    case SDLK_APPLICATION:
      return 93;
    case SDLK_KP_0:
      return 96;
    case SDLK_KP_MULTIPLY:
      return 106;
    case SDLK_KP_PLUS:
      return 107;
    case SDLK_KP_MINUS:
      return 109;
    case SDLK_KP_PERIOD:
      return 110;
    case SDLK_KP_DIVIDE:
      return 111;
    case SDLK_NUMLOCKCLEAR:
      return 144;
    case SDLK_SCROLLLOCK:
      return 145;
    case SDLK_SEMICOLON:
      return 186;
    case SDLK_EQUALS:
      return 187;
    case SDLK_COMMA:
      return 188;
    case SDLK_MINUS:
      return 189;
    case SDLK_PERIOD:
      return 190;
    case SDLK_SLASH:
      return 191;
    case SDLK_BACKQUOTE:
      return 192;
    case SDLK_LEFTBRACKET:
      return 219;
    case SDLK_BACKSLASH:
      return 220;
    case SDLK_RIGHTBRACKET:
      return 221;
    case SDLK_QUOTE:
      return 222;
    case SDLK_AUDIONEXT:
      return 176;
    case SDLK_AUDIOPREV:
      return 177;
    case SDLK_AUDIOSTOP:
      return 178;
    case SDLK_AUDIOPLAY:
      return 179;
    case SDLK_AC_BACK:
      return 166;
    case SDLK_AC_FORWARD:
      return 167;
    default:
      return 0;
  }
}

// Virtual-key code of a key by its place on the keyboard, for keys whose key map gives a
// character the table above does not know (é, ö, å): they still go down and up as keys, under
// the code of the key at that place on a US keyboard. 0 for other places.
WPARAM VirtualKeyAt(SDL_Scancode place) {
  if (place >= SDL_SCANCODE_A && place <= SDL_SCANCODE_Z)
    return static_cast<WPARAM>('A' + (place - SDL_SCANCODE_A));
  if (place >= SDL_SCANCODE_1 && place <= SDL_SCANCODE_9)
    return static_cast<WPARAM>('1' + (place - SDL_SCANCODE_1));
  switch (place) {
    case SDL_SCANCODE_0:
      return '0';
    case SDL_SCANCODE_SEMICOLON:
      return 186;
    case SDL_SCANCODE_EQUALS:
      return 187;
    case SDL_SCANCODE_COMMA:
      return 188;
    case SDL_SCANCODE_MINUS:
      return 189;
    case SDL_SCANCODE_PERIOD:
      return 190;
    case SDL_SCANCODE_SLASH:
      return 191;
    case SDL_SCANCODE_GRAVE:
      return 192;
    case SDL_SCANCODE_LEFTBRACKET:
      return 219;
    case SDL_SCANCODE_BACKSLASH:
    case SDL_SCANCODE_NONUSHASH:
      return 220;
    case SDL_SCANCODE_RIGHTBRACKET:
      return 221;
    case SDL_SCANCODE_APOSTROPHE:
      return 222;
    // The extra key beside a Shift key of keyboards that have one.
    case SDL_SCANCODE_NONUSBACKSLASH:
    case SDL_SCANCODE_INTERNATIONAL1:
      return 226;
    default:
      return 0;
  }
}

// Whether an SDL key sits on the extended part of the keyboard (the Windows extended-key bit).
bool IsExtendedKey(SDL_Keycode key) {
  switch (key) {
    case SDLK_RCTRL:
    case SDLK_RALT:
    case SDLK_INSERT:
    case SDLK_DELETE:
    case SDLK_HOME:
    case SDLK_END:
    case SDLK_PAGEUP:
    case SDLK_PAGEDOWN:
    case SDLK_LEFT:
    case SDLK_RIGHT:
    case SDLK_UP:
    case SDLK_DOWN:
    case SDLK_KP_ENTER:
    case SDLK_KP_DIVIDE:
    case SDLK_NUMLOCKCLEAR:
    case SDLK_LGUI:
    case SDLK_RGUI:
    case SDLK_APPLICATION:
      return true;
    default:
      return false;
  }
}

SDL_SystemCursor SystemCursorOf(std::uintptr_t stock) {
  switch (stock) {
    case IDC_IBEAM:
      return SDL_SYSTEM_CURSOR_IBEAM;
    case IDC_WAIT:
      return SDL_SYSTEM_CURSOR_WAIT;
    case IDC_CROSS:
      return SDL_SYSTEM_CURSOR_CROSSHAIR;
    case IDC_SIZENWSE:
      return SDL_SYSTEM_CURSOR_SIZENWSE;
    case IDC_SIZENESW:
      return SDL_SYSTEM_CURSOR_SIZENESW;
    case IDC_SIZEWE:
      return SDL_SYSTEM_CURSOR_SIZEWE;
    case IDC_SIZENS:
      return SDL_SYSTEM_CURSOR_SIZENS;
    case IDC_SIZEALL:
      return SDL_SYSTEM_CURSOR_SIZEALL;
    case IDC_HAND:
      return SDL_SYSTEM_CURSOR_HAND;
    default:
      return SDL_SYSTEM_CURSOR_ARROW;
  }
}

// The Windows scan code (set 1) of an SDL scancode, for the keys whose code the system reads.
UINT ScanCodeOf(SDL_Scancode code) {
  switch (code) {
    case SDL_SCANCODE_LALT:
    case SDL_SCANCODE_RALT:
      return 0x38;
    case SDL_SCANCODE_LSHIFT:
      return 0x2A;
    case SDL_SCANCODE_RSHIFT:
      return 0x36;
    case SDL_SCANCODE_LCTRL:
    case SDL_SCANCODE_RCTRL:
      return 0x1D;
    case SDL_SCANCODE_ESCAPE:
      return 0x01;
    case SDL_SCANCODE_RETURN:
    case SDL_SCANCODE_KP_ENTER:
      return 0x1C;
    case SDL_SCANCODE_SPACE:
      return 0x39;
    case SDL_SCANCODE_TAB:
      return 0x0F;
    case SDL_SCANCODE_BACKSPACE:
      return 0x0E;
    default:
      return 0;
  }
}

// The UTF-16 units of the first `count` characters of the text (SDL counts a composition's
// cursor in characters).
int UnitsOfCharacters(const std::u16string& text, int count) {
  std::size_t i = 0;
  for (int n = 0; n < count && i < text.size(); ++n)
    i += (text[i] >= 0xD800 && text[i] <= 0xDBFF && i + 1 < text.size()) ? 2 : 1;
  return static_cast<int>(i);
}

class SdlBackend : public Backend {
  struct Native;

 public:
  bool Start() {
    SDL_SetHint(SDL_HINT_VIDEO_ALLOW_SCREENSAVER, "1");
    SDL_SetHint(SDL_HINT_MOUSE_FOCUS_CLICKTHROUGH, "1");
    // The pixels of windows drawn in software go to X directly: a window surface SDL backs with
    // a GL renderer would make its GL context current on this thread, and the 3D device's own
    // context could no longer be made current here (every frame presented after the first
    // software-drawn window showed, such as a popup, was lost).
    SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");
    // The end signals are the window layer's (WinSignals.cpp): SDL's own handlers would turn
    // them into a quit event that nothing reads.
    SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
    if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) {
      std::string text = std::string("window layer: SDL video failed: ") + SDL_GetError();
      OutputDebugStringW(FromUtf8(text.c_str()).c_str());
      return false;
    }
    // Also where SDL draws on another system: the clipboard's own connections are X ones.
    SdlX11LogErrors(
        [](const std::string& text) { OutputDebugStringW(FromUtf8(text.c_str()).c_str()); });
    const char* driver = SDL_GetCurrentVideoDriver();
    if (driver && std::string_view(driver) == "x11") SdlX11InternWindowAtoms();
    SDL_StartTextInput();
    FWakeFd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (const char* delay = std::getenv("KYV_TEST_PRESENT_DELAY_MS"))
      FPresentDelay = std::chrono::milliseconds(std::clamp(std::atoi(delay), 0, 5000));
    return true;
  }

  ~SdlBackend() override {
    if (FWakeFd >= 0) close(FWakeFd);
  }

  bool Headless() const override { return false; }

  std::uintptr_t NativeWindowId(HWND hwnd) override {
    Locked guard(*this);
    auto it = FWindows.find(hwnd);
    if (it == FWindows.end() || !it->second.Window) return 0;
    return SdlX11WindowId(it->second.Window);
  }

  std::vector<DisplayInfo> Displays() override {
    Locked guard(*this);
    std::vector<DisplayInfo> list;
    int count = SDL_GetNumVideoDisplays();
    for (int i = 0; i < count; ++i) {
      SDL_Rect b{}, w{};
      if (SDL_GetDisplayBounds(i, &b) != 0) continue;
      if (SDL_GetDisplayUsableBounds(i, &w) != 0) w = b;
      DisplayInfo d;
      d.Bounds = RECT{b.x, b.y, b.x + b.w, b.y + b.h};
      d.WorkArea = RECT{w.x, w.y, w.x + w.w, w.y + w.h};
      SDL_DisplayMode mode{};
      if (SDL_GetCurrentDisplayMode(i, &mode) == 0) {
        d.RefreshRate = mode.refresh_rate;
        int bytes = SDL_BYTESPERPIXEL(mode.format);
        d.BitsPerPixel = bytes >= 3 ? bytes * 8 : SDL_BITSPERPIXEL(mode.format);
      } else {
        d.RefreshRate = 0;
      }
      float hdpi = 0, vdpi = 0;
      if (SDL_GetDisplayDPI(i, nullptr, &hdpi, &vdpi) == 0 && hdpi > 0 && vdpi > 0) {
        d.DpiX = static_cast<int>(hdpi + 0.5f);
        d.DpiY = static_cast<int>(vdpi + 0.5f);
      }
      list.push_back(d);
    }
    return list;
  }
  unsigned DisplayGeneration() override { return FGeneration.load(); }
  bool SetDisplays(const std::vector<DisplayInfo>&) override { return false; }

  bool SyncWindow(HWND hwnd, const NativeState& state) override {
    Locked guard(*this);
    auto it = FWindows.find(hwnd);
    if (it != FWindows.end() && it->second.Gone) {
      // Its close was told: while it is still shown it has no native window; once hidden it is
      // as one never shown, and shown again it gets a new one.
      if (!state.Visible) FWindows.erase(it);
      return true;
    }
    SDL_Window* window = it == FWindows.end() ? nullptr : it->second.Window;
    if (!window) {
      if (!state.Visible) return true;  // helper windows that are never shown need none
      Uint32 flags = SDL_WINDOW_HIDDEN;
      if (state.Resizable) flags |= SDL_WINDOW_RESIZABLE;
      if (state.Borderless) flags |= SDL_WINDOW_BORDERLESS;
      if (state.ToolWindow) flags |= SDL_WINDOW_SKIP_TASKBAR;
      int width = std::max(1, static_cast<int>(state.Rect.right - state.Rect.left));
      int height = std::max(1, static_cast<int>(state.Rect.bottom - state.Rect.top));
      window = SDL_CreateWindow(ToUtf8(state.Title).c_str(), state.Rect.left, state.Rect.top, width,
                                height, flags);
      if (!window) {
        std::string text = std::string("window layer: SDL_CreateWindow failed: ") + SDL_GetError();
        OutputDebugStringW(FromUtf8(text.c_str()).c_str());
        return false;
      }
      // Events are pumped on the thread that made the first real window (the GUI thread), not
      // on whichever thread happened to touch the layer first.
      const bool first = FPumpThread.load() == 0;
      if (first) FPumpThread = GetCurrentThreadId();
      if (!FXDisplay) FXDisplay = SdlX11Display(window);
      // Key presses are read with the modifiers the server tells with them.
      if (FXDisplay) SDL_EventState(SDL_SYSWMEVENT, SDL_ENABLE);
      SdlX11IgnoreKeymapOnEnter(window);
      // Where the pointer is before any motion over our windows is told.
      if (first) NotePointer();
      Native& n = FWindows[hwnd];
      n.Window = window;
      FById[SDL_GetWindowID(window)] = hwnd;
      // A bordered window that belongs to another is its dialog from the start: a window manager
      // takes a window's kind and owner as it first shows it.
      const auto owner =
          state.Owner && !state.Borderless ? FWindows.find(state.Owner) : FWindows.end();
      if (owner != FWindows.end() && owner->second.Window) {
        SdlX11MakeDialog(window, owner->second.Window);
        n.Dialog = true;
      }
    }
    Native& n = FWindows[hwnd];
    // A change a window manager answers in its own time (full screen, the border) is not made
    // while the window manager has yet to answer the previous one: keys that toggle full screen
    // faster than it answers would have it work through a queue of half-made requests, each
    // taking the window's place from the last, and settle anywhere. The window takes the newest
    // state once the window manager has answered, and the steps of one change (border, then
    // state, then place) go out as one at the next pump.
    const bool answered = !n.Synced || !n.Last.Visible || !state.Visible;
    if (!answered && (n.Settling || n.HasPending || AwaitsAnswer(n.Last, state))) {
      n.Pending = state;
      n.HasPending = true;
      WakeNative();
      return true;
    }
    n.HasPending = false;
    n.Settling = false;
    Apply(hwnd, n, state);
    return true;
  }

  // Call with FLock held. Gives the native window the state.
  void Apply(HWND hwnd, Native& n, const NativeState& state) {
    n.Unsettled = false;
    n.PlaceAgain = false;
    SDL_Window* window = n.Window;
    NativeState& last = n.Last;
    const bool awaits = n.Synced && last.Visible && state.Visible && AwaitsAnswer(last, state);
    if (!n.Synced || last.Title != state.Title)
      SDL_SetWindowTitle(window, ToUtf8(state.Title).c_str());
    // Full screen is left before the window takes its place and entered after: SDL keeps the
    // place given to a full-screen window for later instead of applying it, and without a
    // window manager the window covers the display only by its own place.
    const bool fullScreenChanged = !n.Synced || last.FullScreen != state.FullScreen;
    if (fullScreenChanged && !state.FullScreen) SetFullScreen(window, 0);
    // Back from full screen, or given its border again, the window would come back lower and to
    // the right by the window manager's frame, at every round trip: SDL places the client area
    // by moving the frame by the frame it knows of, which it has not learnt yet (full screen and
    // borderless there is none), and a frame added later keeps its corner and pushes the client
    // area in. Such a window takes its place once it has its border, with the frame seen before.
    const bool framed = !state.Borderless && !state.FullScreen &&
                        (n.FrameLeft != 0 || n.FrameTop != 0) &&
                        (fullScreenChanged || last.Borderless != state.Borderless);
    // A window manager places a window it makes full screen itself, in one step. Moved to the
    // display's corner first, the window lay there at its old size until the window manager
    // answered, and the window manager took that place as the one to bring it back to.
    const bool placedByManager = awaits && state.FullScreen && !last.FullScreen && FXDisplay &&
                                 SdlX11WindowManagerRuns(FXDisplay);
    const bool moved =
        !n.Synced || last.Rect.left != state.Rect.left || last.Rect.top != state.Rect.top;
    if (moved && !framed && !placedByManager)
      SDL_SetWindowPosition(window, state.Rect.left, state.Rect.top);
    if (!placedByManager &&
        (!n.Synced || last.Rect.right - last.Rect.left != state.Rect.right - state.Rect.left ||
         last.Rect.bottom - last.Rect.top != state.Rect.bottom - state.Rect.top))
      SDL_SetWindowSize(window, std::max(1, static_cast<int>(state.Rect.right - state.Rect.left)),
                        std::max(1, static_cast<int>(state.Rect.bottom - state.Rect.top)));
    if (!n.Synced || last.TopMost != state.TopMost)
      SDL_SetWindowAlwaysOnTop(window, state.TopMost ? SDL_TRUE : SDL_FALSE);
    if (!n.Synced || last.Borderless != state.Borderless)
      SDL_SetWindowBordered(window, state.Borderless ? SDL_FALSE : SDL_TRUE);
    if (!n.Synced || last.Resizable != state.Resizable)
      SDL_SetWindowResizable(window, state.Resizable ? SDL_TRUE : SDL_FALSE);
    if (!n.Synced || last.MinWidth != state.MinWidth || last.MinHeight != state.MinHeight)
      SDL_SetWindowMinimumSize(window, std::max(1, state.MinWidth), std::max(1, state.MinHeight));
    if (n.Synced && framed) {
      int top = 0, left = 0;
      if (SDL_GetWindowBordersSize(window, &top, &left, nullptr, nullptr) != 0) top = left = 0;
      SDL_SetWindowPosition(window, state.Rect.left + left - n.FrameLeft,
                            state.Rect.top + top - n.FrameTop);
      n.PlaceAgain = true;
    }
    if (fullScreenChanged && state.FullScreen) SetFullScreen(window, SDL_WINDOW_FULLSCREEN_DESKTOP);
    if (!n.Synced || last.Visible != state.Visible || last.Show != state.Show) {
      if (!state.Visible) {
        // The server lets a grab go with its window unmapped; the holder goes with it.
        if (hwnd == FPointerHolder) ReleasePointer();
        if (n.Synced && last.Visible) DialogGone(n);
        n.DrawnShown = false;
        SDL_HideWindow(window);
      } else {
        if (n.Dialog && FXDisplay && (!n.Synced || !last.Visible))
          SdlX11KeysDown(FXDisplay, n.KeysBefore);
        n.AskIfShown = true;
        SDL_ShowWindow(window);
        if (state.Show == ShowKind::Minimized) SDL_MinimizeWindow(window);
        // A full-screen window covers its display already. Asked to maximise it as well, a
        // window manager keeps it full screen but not maximised, which SDL reports as a restore,
        // and the restore would take the window out of full screen again.
        if (state.Show == ShowKind::Maximized && !state.FullScreen) SDL_MaximizeWindow(window);
        if (state.Show == ShowKind::Normal && n.Synced && last.Show != ShowKind::Normal)
          SDL_RestoreWindow(window);
      }
    }
    last = state;
    n.Synced = true;
    NoteFrame(n);
    if (awaits && FXDisplay) {
      n.Settling = true;
      n.SettleBy = std::chrono::steady_clock::now() + SettleLimit;
    }
  }

  // Call with FLock held. Whether the rectangle is the bounds of a display.
  static bool IsDisplayBounds(const RECT& r) {
    for (int i = 0, count = SDL_GetNumVideoDisplays(); i < count; ++i) {
      SDL_Rect b{};
      if (SDL_GetDisplayBounds(i, &b) == 0 && r.left == b.x && r.top == b.y &&
          r.right == b.x + b.w && r.bottom == b.y + b.h)
        return true;
    }
    return false;
  }

  // Call with FLock held. SDL puts the pointer back at the place in the window where it last saw
  // it after a switch to or from full screen; while a window manager is still moving the window
  // that place is stale, and the pointer jumped hundreds of pixels, off the window, where the
  // next click went to the desktop and the window manager took the keyboard away. The pointer
  // stays where the person left it.
  void SetFullScreen(SDL_Window* window, Uint32 flags) {
    int x = 0, y = 0, nowX = 0, nowY = 0;
    const bool known = FXDisplay && SdlX11PointerPosition(FXDisplay, x, y);
    SDL_SetWindowFullscreen(window, flags);
    if (known && SdlX11PointerPosition(FXDisplay, nowX, nowY) && (nowX != x || nowY != y))
      SDL_WarpMouseGlobal(x, y);
  }

  // Whether going from one state to the other waits for a window manager's answer.
  static bool AwaitsAnswer(const NativeState& from, const NativeState& to) {
    return from.FullScreen != to.FullScreen || from.Borderless != to.Borderless;
  }

  // Call with FLock held. A window placed by its frame as it gets its border back (out of full
  // screen, or bordered again) may be placed by a busy window manager before it has framed the
  // window again: the client area lies at the frame's place, and the window manager keeps it
  // there. Once the server shows the window framed at its size but elsewhere, the window is asked
  // for its place once more, with the frame it has now; true when it was.
  bool PlaceAgainIfAside(Native& n, const SdlX11Place& place) {
    const RECT& want = n.Last.Rect;
    if (!n.PlaceAgain || !place.Managed || !place.Framed || place.FullScreen || n.Last.FullScreen ||
        n.Last.Borderless || place.Width != want.right - want.left ||
        place.Height != want.bottom - want.top || (place.X == want.left && place.Y == want.top))
      return false;
    n.PlaceAgain = false;
    int top = 0, left = 0;
    if (SDL_GetWindowBordersSize(n.Window, &top, &left, nullptr, nullptr) != 0) top = left = 0;
    SDL_SetWindowPosition(n.Window, want.left + left - place.FrameLeft,
                          want.top + top - place.FrameTop);
    return true;
  }

  // Call with FLock held. Whether the server shows the window as the state asks: in its place,
  // of its size, and, where a window manager runs, full screen or not and framed when it has a
  // border. Asked at most every SettleCheckEvery. A window shown framed elsewhere than asked is
  // asked for its place again (PlaceAgainIfAside).
  bool ShowsState(Native& n) {
    const auto now = std::chrono::steady_clock::now();
    if (now < n.NextCheck) return false;
    n.NextCheck = now + SettleCheckEvery;
    SdlX11Place place;
    if (!SdlX11Placement(n.Window, place)) return true;
    const RECT& want = n.Last.Rect;
    if (place.X != want.left || place.Y != want.top || place.Width != want.right - want.left ||
        place.Height != want.bottom - want.top) {
      PlaceAgainIfAside(n, place);
      return false;
    }
    if (!place.Managed) return true;
    return place.FullScreen == n.Last.FullScreen &&
           (n.Last.FullScreen || n.Last.Borderless || place.Framed);
  }

  // On the pumping thread. Windows whose window manager has answered (or was waited for long
  // enough) take their newest state; a window that came to rest reports where it is and is
  // drawn again at its final size, over whatever the steps before left on the screen.
  void SettleWindows() {
    std::vector<std::pair<HWND, RECT>> rested;
    {
      Locked guard(*this);
      const auto now = std::chrono::steady_clock::now();
      for (auto& [hwnd, n] : FWindows) {
        if (n.Window && n.Unsettled && !n.Settling && !n.HasPending) {
          RECT at{};
          if (ComesToRest(n, now, at)) rested.emplace_back(hwnd, at);
          continue;
        }
        if (!n.Window || !(n.Settling || n.HasPending) || HeldWhileMinimised(n)) continue;
        const bool waited = n.Settling;
        const bool shown = waited && now < n.SettleBy && ShowsState(n);
        if (waited && now < n.SettleBy && !shown) continue;
        n.Settling = false;
        const bool applied = n.HasPending;
        if (applied) {
          n.HasPending = false;
          Apply(hwnd, n, n.Pending);
        }
        if (n.Settling) continue;
        // Shown as asked, the window is where it was asked to be: SDL may not have read the
        // events that tell so yet, and its place for the window may be one the window manager
        // passed through. Waited for in vain, the window manager may still be on its way (a
        // busy machine); given a newer state, the window has just been asked for its place
        // again, and SDL's place is no more than the last one it read (under a busy window
        // manager, the corner of the frame the window had passed through on its way back from
        // full screen). Either way the window keeps the place asked for until the server's
        // place for it comes to rest.
        if ((waited && !shown) || applied) {
          n.Unsettled = true;
          n.RestPlace = n.Last.Rect;
          n.RestSince = now;
          n.NextCheck = now;
        }
        rested.emplace_back(hwnd, n.Last.Rect);
      }
    }
    for (const auto& [hwnd, rect] : rested) {
      RECT have{};
      if (GetWindowRect(hwnd, &have) && !IsIconic(hwnd) &&
          (have.left != rect.left || have.top != rect.top || have.right != rect.right ||
           have.bottom != rect.bottom))
        NativeRectChanged(hwnd, rect);
      InvalidateRect(hwnd, nullptr, FALSE);
    }
  }

  // Call with FLock held. Whether a window waits for a window manager or has a state to take
  // now.
  bool AnySettling() const {
    for (const auto& entry : FWindows)
      if (entry.second.Settling || (entry.second.HasPending && !HeldWhileMinimised(entry.second)))
        return true;
    return false;
  }

  // Call with FLock held. Whether a window minimised on the screen keeps its newest state, one
  // that stays minimised, until it is shown again: a change that a window manager answers (full
  // screen, the border) made meanwhile would go to the window's properties alone, which a window
  // manager reads only as it starts to manage a window.
  static bool HeldWhileMinimised(const Native& n) {
    return !n.Settling && n.HasPending && n.Pending.Visible &&
           n.Pending.Show == ShowKind::Minimized &&
           (SDL_GetWindowFlags(n.Window) & SDL_WINDOW_MINIMIZED) && AwaitsAnswer(n.Last, n.Pending);
  }

  // Call with FLock held. Whether a window's place is yet to come to rest on the server.
  bool AnyUnsettled() const {
    for (const auto& entry : FWindows)
      if (entry.second.Unsettled) return true;
    return false;
  }

  // Call with FLock held, for a window whose window manager was waited for in vain. True when the
  // server's place for the window has held still for RestFor away from the place the window
  // has: the window takes it (at). Once the server shows the window where it has it, there is
  // nothing to tell. A window shown framed elsewhere is asked for its place again first
  // (PlaceAgainIfAside), and the place is watched afresh. Asked at most every RestCheckEvery.
  bool ComesToRest(Native& n, std::chrono::steady_clock::time_point now, RECT& at) {
    if (now < n.NextCheck) return false;
    n.NextCheck = now + RestCheckEvery;
    SdlX11Place place;
    if (!FXDisplay ||
        !(n.PlaceAgain ? SdlX11Placement(n.Window, place) : SdlX11ClientArea(n.Window, place))) {
      n.Unsettled = false;
      return false;
    }
    at = RECT{place.X, place.Y, place.X + place.Width, place.Y + place.Height};
    const auto same = [](const RECT& a, const RECT& b) {
      return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom;
    };
    if (same(at, n.Last.Rect)) {
      n.Unsettled = false;
      return false;
    }
    if (!same(at, n.RestPlace) || PlaceAgainIfAside(n, place)) {
      n.RestPlace = at;
      n.RestSince = now;
      return false;
    }
    if (now - n.RestSince < RestFor) return false;
    n.Unsettled = false;
    n.Last.Rect = at;
    return true;
  }

  void ForgetWindow(HWND hwnd) override {
    Locked guard(*this);
    auto it = FWindows.find(hwnd);
    if (it == FWindows.end()) return;
    DropNative(hwnd, it->second, false);
    FWindows.erase(it);
  }

  bool WantsPixels(HWND hwnd) override {
    Locked guard(*this);
    auto it = FWindows.find(hwnd);
    return it != FWindows.end() && it->second.Window;
  }

  void PresentPixels(HWND hwnd, const std::uint32_t* pixels, int width, int height) override {
    if (FPresentDelay.count() > 0) std::this_thread::sleep_for(FPresentDelay);
    Locked guard(*this);
    auto it = FWindows.find(hwnd);
    if (it == FWindows.end() || !it->second.Window || !pixels) return;
    SDL_Surface* target = SDL_GetWindowSurface(it->second.Window);
    if (!target) return;
    // The spare byte is ignored: RGB888 is 0x00RRGGBB in a 32-bit word.
    SDL_Surface* source = SDL_CreateRGBSurfaceWithFormatFrom(
        const_cast<std::uint32_t*>(pixels), width, height, 32, width * 4, SDL_PIXELFORMAT_RGB888);
    if (!source) return;
    SDL_BlitSurface(source, nullptr, target, nullptr);
    SDL_FreeSurface(source);
    UpdateOnScreen(it->second);
  }

  bool FillNativePixels(HWND hwnd, NativePixelFill fill, void* context) override {
    Locked guard(*this);
    auto it = FWindows.find(hwnd);
    if (it == FWindows.end() || !it->second.Window) return false;
    // On X11 the window surface is an image in memory shared with the server (MIT-SHM) when the
    // server is local, so a frame is not written through the socket.
    SDL_Surface* target = SDL_GetWindowSurface(it->second.Window);
    if (!target || target->format->format != SDL_PIXELFORMAT_RGB888 || SDL_MUSTLOCK(target))
      return false;
    fill(context, static_cast<std::uint8_t*>(target->pixels), target->pitch, target->w, target->h);
    UpdateOnScreen(it->second);
    return true;
  }

  bool DrawnOnScreen(HWND hwnd) override {
    Locked guard(*this);
    auto it = FWindows.find(hwnd);
    // The round trip that asks also waits for every picture sent before to be done.
    return it != FWindows.end() && it->second.Window && it->second.DrawnShown &&
           SdlX11Viewable(it->second.Window);
  }

  void PostBehindInput(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) override {
    {
      Locked guard(*this);
      if (FXDisplay) {
        // Every event the server sent until now is read: the next pump delivers it, and the
        // message after it.
        SdlX11Sync(FXDisplay);
        FBehindInput.push_back({hwnd, msg, wParam, lParam});
        WakeNative();
        return;
      }
    }
    PostMessageW(hwnd, msg, wParam, lParam);
  }

  bool PumpsOnThisThread() override { return GetCurrentThreadId() == FPumpThread.load(); }

  void Pump() override {
    std::vector<SDL_Event> events;
    std::vector<std::pair<HWND, RECT>> moved;
    bool mayHaveLetGo = false;
    bool firstKept = false, letGo = false;
    std::vector<Posting> behind;
    std::vector<HWND> closed;  // whose native window another client destroyed
    {
      Locked guard(*this);
      if (NativePumpDue()) SDL_PumpEvents();
      SDL_Event e;
      int pressHeld = -1;  // the modifiers of the X key press just before, -1 for none
      // Where the X button event just before was made (SDL tells its buttons right after it).
      struct {
        bool Known = false;
        std::uintptr_t Window = 0;
        int X = 0, Y = 0;
      } buttonAt;
      std::vector<std::uintptr_t> configured, destroyed;
      // The SDL key event of the X key event just before is kept from the windows, and so is
      // the text of a key press kept.
      bool keepKey = false, keepText = false;
      while (SDL_PeepEvents(&e, 1, SDL_GETEVENT, SDL_FIRSTEVENT, SDL_LASTEVENT) == 1) {
        // The X event behind it is good only until the queue takes more events.
        if (e.type == SDL_SYSWMEVENT) {
          if (const std::uintptr_t window = SdlX11ConfiguredWindow(e);
              window && std::find(configured.begin(), configured.end(), window) == configured.end())
            configured.push_back(window);
          if (const std::uintptr_t window = SdlX11DestroyedWindow(e)) destroyed.push_back(window);
          buttonAt.Known = SdlX11ButtonAt(e, &buttonAt.Window, &buttonAt.X, &buttonAt.Y);
          if (OutsidePress(e)) events.push_back(e);
          pressHeld = SdlX11KeyPressModifiers(e);
          int code = 0;
          bool press = false;
          std::uint32_t time = 0;
          keepKey = SdlX11KeyEvent(e, &code, &press, &time) && KeyTold(code, press, time);
          continue;
        }
        if (e.type == SDL_TEXTINPUT) {
          if (keepText) continue;
        } else {
          keepText = false;
        }
        if (e.type == SDL_KEYDOWN || e.type == SDL_KEYUP) {
          if (keepKey) e.key.padding3 = KeptFromWindows;
          keepText = keepKey && e.type == SDL_KEYDOWN;
          keepKey = false;
        } else if (e.type == SDL_WINDOWEVENT && e.window.event == SDL_WINDOWEVENT_CLOSE &&
                   KeepsClose()) {
          continue;
        }
        // SDL places a button at the pointer's last motion, which is stale once the window moved
        // under a resting pointer (a box a window manager framed, then put back): the button is
        // where the server says it was pressed.
        if ((e.type == SDL_MOUSEBUTTONDOWN || e.type == SDL_MOUSEBUTTONUP) && buttonAt.Known) {
          SDL_Window* window = SDL_GetWindowFromID(e.button.windowID);
          if (window && SdlX11WindowId(window) == buttonAt.Window) {
            e.button.x = buttonAt.X;
            e.button.y = buttonAt.Y;
          }
        }
        // SDL tells a key press right after the X event it came from; the modifiers that event
        // says were held travel with it.
        if (e.type == SDL_KEYDOWN && pressHeld >= 0)
          e.key.padding2 = static_cast<Uint8>(HeldKnown | pressHeld);
        pressHeld = -1;
        events.push_back(e);
        if (e.type == SDL_MOUSEBUTTONDOWN || e.type == SDL_MOUSEBUTTONUP ||
            e.type == SDL_WINDOWEVENT)
          mayHaveLetGo = true;
      }
      for (const std::uintptr_t window : destroyed)
        if (HWND h = NativeGone(window)) closed.push_back(h);
      ClosesToTellAgain(closed);
      FBoxKeys.EndOfEvents();
      // Every event the server sent before it told the keys down has been taken: a key that
      // answered a box and is up now was let go, wherever its release went.
      KeySet down;
      if (FBoxKeys.Any() && SdlX11KeysDown(FXDisplay, down) && !SdlX11EventsQueued(FXDisplay))
        FBoxKeys.KeysDownNow(down);
      firstKept = FBoxKeys.TakeFirstKept();
      letGo = FBoxKeys.TakeLetGo();
      // Everything the server sent before these were asked for is among the events taken.
      behind.swap(FBehindInput);
      // SDL holds the pointer itself from a press in one of its windows to the release, and
      // lets go of any grab then and whenever one of its windows gains or loses the focus: the
      // popup's hold is taken again.
      if (mayHaveLetGo) RegrabPointer();
      for (auto& [hwnd, n] : FWindows) {
        if (!n.Window || std::find(configured.begin(), configured.end(),
                                   SdlX11WindowId(n.Window)) == configured.end())
          continue;
        RECT rect{};
        if (CheckPlace(n, rect)) moved.emplace_back(hwnd, rect);
      }
    }
    if (firstKept)
      OutputDebugStringW(
          u"window layer: a key that answered a box counts for nothing until it is "
          u"let go");
    for (std::size_t i = 0; i < events.size(); ++i) {
      if (i + 1 < events.size() && IsLeavingMotion(events[i], events[i + 1])) continue;
      Deliver(events[i]);
    }
    // A window destroyed under the program is closed as a window manager closes it.
    for (HWND h : closed) PostMessageW(h, WM_CLOSE, 0, 0);
    if (letGo) OutputDebugStringW(u"window layer: the key that answered a box was let go");
    for (const Posting& p : behind) PostMessageW(p.Hwnd, p.Msg, p.WParam, p.LParam);
    for (const auto& [hwnd, rect] : moved) NativeRectChanged(hwnd, rect);
    SettleWindows();
  }

  void WaitNative(DWORD timeout) override {
    int connection = -1;
    {
      Locked guard(*this);
      if (SDL_HasEvents(SDL_FIRSTEVENT, SDL_LASTEVENT)) return;
      // A window manager's answer may show on the server with no event to tell of it.
      if (AnySettling()) timeout = std::min<DWORD>(timeout, SettleCheckEvery.count());
      if (AnyUnsettled()) timeout = std::min<DWORD>(timeout, RestCheckEvery.count());
      if (FBoxKeys.Any()) timeout = std::min<DWORD>(timeout, BoxKeysCheckEvery.count());
      if (AnyGone()) timeout = std::min<DWORD>(timeout, CloseAgainEvery.count());
      if (FXDisplay) {
        if (SdlX11EventsQueued(FXDisplay)) return;
        connection = SdlX11ConnectionFd(FXDisplay);
      }
    }
    // Without a connection to watch, SDL is asked again soon.
    if (connection < 0) timeout = std::min<DWORD>(timeout, 5);
    pollfd watched[2] = {{FWakeFd, POLLIN, 0}, {connection, POLLIN, 0}};
    const int ready = poll(
        watched, 2, timeout == INFINITE ? -1 : static_cast<int>(std::min<DWORD>(timeout, INT_MAX)));
    std::uint64_t count = 0;
    if (watched[0].revents & POLLIN) (void)!read(FWakeFd, &count, sizeof count);
    if (connection >= 0 && ready >= 0) {
      Locked guard(*this);
      if (watched[1].revents != 0)
        FConnectionReadable = true;
      else
        FLastQuiet = std::chrono::steady_clock::now();
    }
  }

  void WakeNative() override {
    std::uint64_t one = 1;
    if (FWakeFd >= 0) (void)!write(FWakeFd, &one, sizeof one);
  }

  POINT CursorPos() override { return POINT{FCursorX.load(), FCursorY.load()}; }

  bool SetCursorPos(int x, int y) override {
    Locked guard(*this);
    if (SDL_WarpMouseGlobal(x, y) != 0) return false;
    FCursorX = x;
    FCursorY = y;
    return true;
  }

  void NoteCursorPos(int x, int y) override {
    FCursorX = x;
    FCursorY = y;
  }

  void CaptureMouse(bool on) override {
    Locked guard(*this);
    SDL_CaptureMouse(on ? SDL_TRUE : SDL_FALSE);
    RegrabPointer();  // SDL's capture replaced the popup's hold, or ended it
  }

  bool HoldPointer(HWND hwnd) override {
    Locked guard(*this);
    auto it = FWindows.find(hwnd);
    if (it == FWindows.end() || !it->second.Window || !FXDisplay) return false;
    // Refused now (the window not mapped yet, another client's grab), the hold is taken again
    // at the next window or button event.
    SdlX11GrabPointer(it->second.Window);
    // SDL drops a press whose point lies outside the window it came to: the X events come
    // along as they are while the pointer is held, and Pump picks those presses out.
    SDL_EventState(SDL_SYSWMEVENT, SDL_ENABLE);
    FPointerHolder = hwnd;
    return true;
  }

  void ReleasePointer() override {
    Locked guard(*this);
    if (!FPointerHolder) return;
    FPointerHolder = nullptr;
    if (FXDisplay) SdlX11UngrabPointer(FXDisplay);
  }

  void Activate(HWND hwnd) override {
    Locked guard(*this);
    auto it = FWindows.find(hwnd);
    if (it == FWindows.end() || !it->second.Window) return;
    SDL_Window* window = it->second.Window;
    // Raising asks a window manager to activate the window; without one (a bare X server)
    // nobody does, and the keyboard would stay with a window that has since been hidden, or
    // with none. While one of our windows holds the keyboard, or none does, it is handed on
    // directly; a program in the background does not take it this way. Our window that had it
    // and was hidden (a message box answered) leaves it with none: SDL gave it with nowhere to
    // go back to, and SDL may have been told so before the owner is activated.
    SDL_Window* holder = SDL_GetKeyboardFocus();
    SDL_RaiseWindow(window);
    const bool handOn =
        holder ? holder != window : FXDisplay != nullptr && SdlX11KeyboardWithNobody(FXDisplay);
    if (handOn && (SDL_GetWindowFlags(window) & SDL_WINDOW_SHOWN)) SDL_SetWindowInputFocus(window);
  }

  void TakeKeyboard(HWND hwnd) override {
    Locked guard(*this);
    auto it = FWindows.find(hwnd);
    if (it == FWindows.end() || !it->second.Window) return;
    if (SDL_GetWindowFlags(it->second.Window) & SDL_WINDOW_SHOWN)
      SDL_SetWindowInputFocus(it->second.Window);
  }

  void Flash(HWND hwnd) override {
    Locked guard(*this);
    auto it = FWindows.find(hwnd);
    if (it != FWindows.end() && it->second.Window)
      SDL_FlashWindow(it->second.Window, SDL_FLASH_BRIEFLY);
  }

  void ShowCursorShape(const CursorShape* shape) override {
    Locked guard(*this);
    if (!shape) {
      SDL_ShowCursor(SDL_DISABLE);
      return;
    }
    SDL_Cursor*& cursor = shape->Stock ? FStockCursors[shape->Stock] : FMadeCursors[shape->Pixels];
    if (!cursor) {
      if (shape->Stock) {
        cursor = SDL_CreateSystemCursor(SystemCursorOf(shape->Stock));
      } else {
        SDL_Surface* surface = SDL_CreateRGBSurfaceWithFormatFrom(
            const_cast<std::uint32_t*>(shape->Pixels->data()), shape->Width, shape->Height, 32,
            shape->Width * 4, SDL_PIXELFORMAT_ARGB8888);
        if (surface) {
          cursor = SDL_CreateColorCursor(surface, shape->HotX, shape->HotY);
          SDL_FreeSurface(surface);
        }
      }
    }
    if (cursor) SDL_SetCursor(cursor);
    SDL_ShowCursor(SDL_ENABLE);
  }

  void ForgetCursorShape(const void* key) override {
    Locked guard(*this);
    auto it = FMadeCursors.find(key);
    if (it == FMadeCursors.end()) return;
    if (it->second) SDL_FreeCursor(it->second);
    FMadeCursors.erase(it);
  }

  bool KeepAwake(bool on) override {
    Locked guard(*this);
    if (on) {
      SDL_DisableScreenSaver();
    } else {
      SDL_EnableScreenSaver();
    }
    return true;
  }

  void SetTextInputPoint(HWND, int x, int y) override {
    // An input method keeps its spot in 16 bits; the far-away point of a disabled composition
    // window stays far away.
    SDL_Rect r{std::clamp(x, -32768, 32767), std::clamp(y, -32768, 32767), 1, 1};
    Locked guard(*this);
    SDL_SetTextInputRect(&r);
  }

  int MessageBox(HWND owner, const std::u16string& text, const std::u16string& caption,
                 UINT type) override {
    Uint32 flags = SDL_MESSAGEBOX_INFORMATION;
    if ((type & 0xF0) == MB_ICONERROR) flags = SDL_MESSAGEBOX_ERROR;
    if ((type & 0xF0) == MB_ICONWARNING) flags = SDL_MESSAGEBOX_WARNING;
    const bool question = (type & 0xF) == MB_YESNO;
    // A question's default answers Return, Escape and the window's close button alike.
    const int fallback = !question ? IDOK : (type & 0xF00) == MB_DEFBUTTON2 ? IDNO : IDYES;
    const Uint32 keys =
        SDL_MESSAGEBOX_BUTTON_RETURNKEY_DEFAULT | SDL_MESSAGEBOX_BUTTON_ESCAPEKEY_DEFAULT;
    const SDL_MessageBoxButtonData okButton{keys, IDOK, "OK"};
    const SDL_MessageBoxButtonData questionButtons[] = {
        {fallback == IDYES ? keys : 0u, IDYES, "Yes"}, {fallback == IDNO ? keys : 0u, IDNO, "No"}};
    const std::string title = ToUtf8(caption), message = ToUtf8(text);
    SDL_MessageBoxData data{};
    data.flags = flags | SDL_MESSAGEBOX_BUTTONS_LEFT_TO_RIGHT;
    data.title = title.c_str();
    data.message = message.c_str();
    data.numbuttons = question ? 2 : 1;
    data.buttons = question ? questionButtons : &okButton;
    // The owner's window keeps the box in front of it: a window manager does not raise the
    // owner over it when the owner is clicked.
    std::vector<HWND> owners;
    for (HWND up = owner; up && owners.size() < 64; up = GetParent(up)) owners.push_back(up);
    std::uintptr_t ownerId = 0;
    SDL_Rect bounds{};
    // The box's process takes the keys while it is up: the one that answered it is read from
    // the server once it has gone.
    KeySet keysBefore;
    {
      Locked guard(*this);
      for (HWND up : owners) {
        const auto it = FWindows.find(up);
        if (!data.window && it != FWindows.end()) data.window = it->second.Window;
      }
      // The box is kept on its owner's display; SDL puts one without an owner on the first.
      const int display = data.window ? SDL_GetWindowDisplayIndex(data.window) : 0;
      if (SDL_GetDisplayBounds(std::max(display, 0), &bounds) != 0) bounds = SDL_Rect{};
      if (data.window) ownerId = SdlX11WindowId(data.window);
      if (FXDisplay) SdlX11KeysDown(FXDisplay, keysBefore);
    }
    int chosen = -1;
    // On X11 the box runs in a forked copy of the process, which an end signal must end too.
    SdlX11BoxWatch watch;
    const char* driver = SDL_GetCurrentVideoDriver();
    if (driver && std::string_view(driver) == "x11")
      watch = SdlX11WatchBox(
          title, ownerId, bounds,
          internal::ForkedBoxCopiesStickOnAnswer() ? &internal::StickForkedBoxCopies : nullptr);
    internal::ForkedBoxOpening();
    int shown = -1;
    {
      // A copy stuck on a lock another thread held at the fork is ended. One that never showed
      // the box is forked again; one whose box was seen on the screen may have been answered
      // (keys pressed by habit answer a box within its first second), and is never asked again.
      // Seen counts the boxes the watch saw on the screen; seenBefore, those before this copy.
      std::atomic<int> seenBefore{0};
      std::function<bool()> boxWasUp;
      if (const auto state = watch.State)
        boxWasUp = [state, &seenBefore] { return state->Seen.load() > seenBefore.load(); };
      internal::ForkedBoxKeeper keeper(std::move(boxWasUp));
      for (int attempt = 0; attempt < 5; ++attempt) {
        if (watch.State) seenBefore.store(watch.State->Seen.load());
        shown = SDL_ShowMessageBox(&data, &chosen);
        if (shown != 0 && keeper.EndedAnsweredCopy()) {
          // Stuck after its box was up, on its way out once the person closed it: the answer is
          // lost, the box is not asked again; it counts as closed.
          OutputDebugStringW(u"window layer: the message box's process was stuck once closed");
          shown = 0;
          chosen = fallback;
          break;
        }
        if (shown == 0 || !keeper.EndedStuckCopy()) break;
        OutputDebugStringW(u"window layer: the message box's process was stuck; shown again");
      }
    }
    internal::ForkedBoxClosed();
    SdlX11BoxClosed(watch);
    {
      Locked guard(*this);
      KeySet down;
      if (FXDisplay && SdlX11KeysDown(FXDisplay, down))
        FBoxKeys.BoxGone(keysBefore, down, SdlX11ModifierKeys(FXDisplay));
    }
    if (shown != 0) return 0;
    return chosen == IDYES || chosen == IDNO || chosen == IDOK ? chosen : fallback;
  }

 private:
  struct Native {
    SDL_Window* Window = nullptr;
    NativeState Last;
    bool Synced = false;
    // The window manager's frame around the bordered window (left and top), as last seen while
    // the window was bordered and not full screen; 0 without a window manager.
    int FrameLeft = 0;
    int FrameTop = 0;
    // A change is out with the window manager (Last is what was asked), until SettleBy at most;
    // Pending is the state the window takes after it.
    bool Settling = false;
    std::chrono::steady_clock::time_point SettleBy;
    std::chrono::steady_clock::time_point NextCheck;
    bool HasPending = false;
    NativeState Pending;
    // Waited for in vain, the window keeps the place asked for, and its events tell no place,
    // until the server's place for it (RestPlace, seen first at RestSince) has held still.
    bool Unsettled = false;
    // Placed by its frame as it got its border back: asked once more for its place where the
    // window manager shows it framed elsewhere.
    bool PlaceAgain = false;
    RECT RestPlace{};
    std::chrono::steady_clock::time_point RestSince;
    // A bordered window made transient for its owner.
    bool Dialog = false;
    // For a dialog on the screen: the keys down when it came, less those let go since.
    KeySet KeysBefore;
    // A picture was drawn on the window while the server showed it, since it last came there;
    // whether the server is asked at the next picture (not while it was found not to show the
    // window, until the window is shown or exposed again).
    bool DrawnShown = false;
    bool AskIfShown = true;
    // Another client destroyed the native window (Window is nil): the window was told it was
    // closed, and gets no native window again while it is shown; still shown at CloseAgainAt,
    // it is told again.
    bool Gone = false;
    std::chrono::steady_clock::time_point CloseAgainAt;
  };

  // Call with FLock held. The window's native window goes (gone: another client destroyed it).
  void DropNative(HWND hwnd, Native& n, bool gone) {
    if (hwnd == FPointerHolder) ReleasePointer();
    if (n.Synced && n.Last.Visible) DialogGone(n);
    if (!n.Window) return;
    FById.erase(SDL_GetWindowID(n.Window));
    if (gone)
      SdlX11DestroyGone(n.Window);
    else
      SDL_DestroyWindow(n.Window);
    n.Window = nullptr;
  }

  // Call with FLock held, for an X window the server told was destroyed: when it was the native
  // window of one of ours (another client destroyed it), that window lets go of it, asks nothing
  // more of it, and is returned.
  HWND NativeGone(std::uintptr_t window) {
    for (auto& [hwnd, n] : FWindows) {
      if (!n.Window || SdlX11WindowId(n.Window) != window) continue;
      DropNative(hwnd, n, true);
      n = Native{};
      n.Gone = true;
      n.CloseAgainAt = std::chrono::steady_clock::now() + CloseAgainEvery;
      return hwnd;
    }
    return nullptr;
  }

  // Call with FLock held. A window whose native window is gone and that the program still shows
  // kept its close (a modal run over it ends first): it is told again, at most every
  // CloseAgainEvery, until it is hidden.
  void ClosesToTellAgain(std::vector<HWND>& closed) {
    const auto now = std::chrono::steady_clock::now();
    for (auto& [hwnd, n] : FWindows) {
      if (!n.Gone || now < n.CloseAgainAt) continue;
      n.CloseAgainAt = now + CloseAgainEvery;
      closed.push_back(hwnd);
    }
  }

  // Call with FLock held.
  bool AnyGone() const {
    for (const auto& entry : FWindows)
      if (entry.second.Gone) return true;
    return false;
  }

  // Call with FLock held. Shows the window surface's pixels; a window on the screen now has had a
  // picture drawn on it there.
  void UpdateOnScreen(Native& n) {
    bool shown = n.DrawnShown;
    if (!shown && n.AskIfShown) {
      shown = SdlX11Viewable(n.Window);
      n.AskIfShown = shown;
    }
    SDL_UpdateWindowSurface(n.Window);
    n.DrawnShown = shown;
  }

  // Call with FLock held, as a window goes from the screen: a dialog's answer may have been a key
  // that is still down.
  void DialogGone(const Native& n) {
    KeySet down;
    if (n.Dialog && FXDisplay && SdlX11KeysDown(FXDisplay, down))
      FBoxKeys.BoxGone(n.KeysBefore, down, SdlX11ModifierKeys(FXDisplay));
  }

  // Call with FLock held. A key event the server told: whether it is kept from the windows. A
  // dialog on the screen forgets a key held since before it came once it is let go.
  bool KeyTold(int code, bool press, std::uint32_t time) {
    if (!press && code >= 0 && code < 256)
      for (auto& [hwnd, n] : FWindows) n.KeysBefore.reset(code);
    return FBoxKeys.KeyEvent(code, press, time);
  }

  // Call with FLock held. Whether a window manager's close is kept from the windows: one asked
  // for while a key that answered a box is still down comes from that key's repeat.
  bool KeepsClose() {
    KeySet down;
    return FBoxKeys.Any() && SdlX11KeysDown(FXDisplay, down) && FBoxKeys.KeepsClose(down);
  }

  // Call with FLock held, after the server told that the window was configured. SDL does not pass
  // on a move to 0,0 of a window that was never configured (it takes such a window to be there
  // already): made by another client where no window manager runs, the move is taken from the
  // server, and true says that the window is to be told its place.
  bool CheckPlace(Native& n, RECT& told) {
    if (!n.Synced || !n.Last.Visible || n.Last.FullScreen || n.Settling || n.HasPending ||
        n.Unsettled)
      return false;
    SdlX11Place place;
    if (!FXDisplay || SdlX11WindowManagerRuns(FXDisplay) || !SdlX11ClientArea(n.Window, place))
      return false;
    int x = 0, y = 0, w = 0, h = 0;
    SDL_GetWindowPosition(n.Window, &x, &y);
    SDL_GetWindowSize(n.Window, &w, &h);
    if ((place.X == x && place.Y == y) || place.Width != w || place.Height != h) return false;
    SDL_SetWindowPosition(n.Window, place.X, place.Y);
    n.Last.Rect = RECT{place.X, place.Y, place.X + place.Width, place.Y + place.Height};
    told = n.Last.Rect;
    return true;
  }

  // Whether Alt+F4 on the window closes it: a dialog, where no window manager runs.
  bool ClosesByKeys(HWND hwnd) {
    Locked guard(*this);
    const auto it = FWindows.find(hwnd);
    return it != FWindows.end() && it->second.Dialog && FXDisplay &&
           !SdlX11WindowManagerRuns(FXDisplay);
  }

  // Takes the pointer's place from the X server (SDL's global state may keep a place that no
  // raw motion has updated, after a warp).
  void NotePointer() {
    int x = 0, y = 0;
    {
      Locked guard(*this);
      if (!FXDisplay || !SdlX11PointerPosition(FXDisplay, x, y)) SDL_GetGlobalMouseState(&x, &y);
    }
    NoteCursorPos(x, y);
  }

  // Call with FLock held. Keeps the frame that the window manager reports for the window while
  // it has one: full screen it reports none, and just back from full screen it has not yet told
  // the new frame.
  static void NoteFrame(Native& n) {
    if (!n.Window) return;
    const Uint32 flags = SDL_GetWindowFlags(n.Window);
    if (flags & (SDL_WINDOW_BORDERLESS | SDL_WINDOW_FULLSCREEN)) return;
    int top = 0, left = 0;
    if (SDL_GetWindowBordersSize(n.Window, &top, &left, nullptr, nullptr) != 0) return;
    if (top == 0 && left == 0) return;
    n.FrameLeft = left;
    n.FrameTop = top;
  }

  // SDL tells of the pointer leaving a window (also when the window moved away from under it)
  // with one more motion, its point clamped onto the window's edge, right before the leave
  // notice. The pointer is not there: that motion is no move over the window.
  bool IsLeavingMotion(const SDL_Event& e, const SDL_Event& next) {
    if (e.type != SDL_MOUSEMOTION || next.type != SDL_WINDOWEVENT ||
        next.window.event != SDL_WINDOWEVENT_LEAVE || next.window.windowID != e.motion.windowID)
      return false;
    int w = 0, h = 0;
    {
      Locked guard(*this);
      SDL_Window* window = SDL_GetWindowFromID(e.motion.windowID);
      if (!window) return false;
      SDL_GetWindowSize(window, &w, &h);
    }
    return e.motion.x <= 0 || e.motion.y <= 0 || e.motion.x >= w - 1 || e.motion.y >= h - 1;
  }

  // Call with FLock held.
  void RegrabPointer() {
    if (!FPointerHolder) return;
    auto it = FWindows.find(FPointerHolder);
    if (it != FWindows.end() && it->second.Window) SdlX11GrabPointer(it->second.Window);
  }

  // Call with FLock held. A press the pointer's holder got from outside every window of the
  // application becomes a button event of the holder in its client coordinates (which lie
  // outside it); presses inside come as SDL's own events.
  bool OutsidePress(SDL_Event& e) {
    auto it = FWindows.find(FPointerHolder);
    if (!FPointerHolder || it == FWindows.end() || !it->second.Window) return false;
    int x = 0, y = 0, button = 0;
    if (!SdlX11PressOn(e, it->second.Window, &x, &y, &button)) return false;
    int w = 0, h = 0;
    SDL_GetWindowSize(it->second.Window, &w, &h);
    if (x >= 0 && y >= 0 && x < w && y < h) return false;
    SDL_Event press{};
    press.type = SDL_MOUSEBUTTONDOWN;
    press.button.windowID = SDL_GetWindowID(it->second.Window);
    press.button.button = static_cast<Uint8>(button);
    press.button.state = SDL_PRESSED;
    press.button.x = x;
    press.button.y = y;
    e = press;
    return true;
  }

  HWND WindowOf(Uint32 id) {
    Locked guard(*this);
    auto it = FById.find(id);
    return it == FById.end() ? nullptr : it->second;
  }

  void Deliver(const SDL_Event& e) {
    switch (e.type) {
      case SDL_WINDOWEVENT:
        DeliverWindowEvent(e.window);
        break;
      case SDL_DISPLAYEVENT:
        FGeneration++;
        break;
      case SDL_MOUSEMOTION:
        if (HWND h = WindowOf(e.motion.windowID)) InjectMouseMove(h, e.motion.x, e.motion.y);
        break;
      case SDL_MOUSEBUTTONDOWN:
      case SDL_MOUSEBUTTONUP: {
        HWND h = WindowOf(e.button.windowID);
        int button = e.button.button == SDL_BUTTON_LEFT     ? 1
                     : e.button.button == SDL_BUTTON_RIGHT  ? 2
                     : e.button.button == SDL_BUTTON_MIDDLE ? 3
                                                            : 0;
        if (h && button)
          InjectMouseButton(h, button, e.type == SDL_MOUSEBUTTONDOWN, e.button.x, e.button.y);
        break;
      }
      case SDL_MOUSEWHEEL: {
        HWND h = WindowOf(e.wheel.windowID);
        if (!h) break;
        float notches = e.wheel.preciseY;
        if (e.wheel.direction == SDL_MOUSEWHEEL_FLIPPED) notches = -notches;
        int x = 0, y = 0;
        SDL_GetMouseState(&x, &y);
        InjectWheel(h, notches, x, y);
        break;
      }
      case SDL_KEYDOWN:
      case SDL_KEYUP: {
        HWND h = WindowOf(e.key.windowID);
        WPARAM vk = VirtualKey(e.key.keysym.sym);
        if (!vk) vk = VirtualKeyAt(e.key.keysym.scancode);
        if (!vk) break;
        if (!h || e.key.padding3 == KeptFromWindows) {
          // For a window of ours that has gone (a box its press closed), or a key that answered a
          // box: the key is up or down all the same.
          if (e.type == SDL_KEYUP && vk == VirtualKey(SDLK_F4)) FClosingKeyDown = false;
          InjectKey(nullptr, static_cast<UINT>(vk), e.type == SDL_KEYDOWN);
          break;
        }
        if (e.type == SDL_KEYDOWN && (e.key.padding2 & HeldKnown)) {
          const bool shift = e.key.padding2 & KeyShift, control = e.key.padding2 & KeyControl,
                     alt = e.key.padding2 & KeyAlt;
          internal::LetGoOfModifiersUp(shift, control, alt);
          // SDL's own modifiers were left held the same way.
          Locked guard(*this);
          int mod = SDL_GetModState();
          if (!shift) mod &= ~KMOD_SHIFT;
          if (!control) mod &= ~KMOD_CTRL;
          if (!alt) mod &= ~KMOD_ALT;
          SDL_SetModState(static_cast<SDL_Keymod>(mod));
        }
        // Where no window manager runs, Alt+F4 closes a dialog as a window manager's close
        // would (its keys are its own there, and a window manager never passes them on).
        if (vk == VirtualKey(SDLK_F4)) {
          const bool alt = (e.key.padding2 & HeldKnown) ? (e.key.padding2 & KeyAlt) != 0
                                                        : (e.key.keysym.mod & KMOD_ALT) != 0;
          if (e.type == SDL_KEYDOWN && alt && !e.key.repeat && ClosesByKeys(h)) {
            FClosingKeyDown = true;
            PostMessageW(h, WM_CLOSE, 0, 0);
            break;
          }
          if (e.type == SDL_KEYUP && FClosingKeyDown) {
            FClosingKeyDown = false;
            break;
          }
        }
        InjectKey(h, static_cast<UINT>(vk), e.type == SDL_KEYDOWN,
                  ScanCodeOf(e.key.keysym.scancode), IsExtendedKey(e.key.keysym.sym),
                  e.key.repeat != 0);
        break;
      }
      case SDL_TEXTINPUT:
        if (HWND h = WindowOf(e.text.windowID)) InjectText(h, FromUtf8(e.text.text));
        break;
      case SDL_TEXTEDITING:
        if (HWND h = WindowOf(e.edit.windowID)) {
          std::u16string text = FromUtf8(e.edit.text);
          InjectComposition(h, text, UnitsOfCharacters(text, e.edit.start));
        }
        break;
      default:
        break;
    }
  }

  // The server no longer shows the window (shown false): what was drawn on it is not on the
  // screen; or it may show it again, and the next picture asks.
  void NoteShown(HWND hwnd, bool shown) {
    Locked guard(*this);
    auto it = FWindows.find(hwnd);
    if (it == FWindows.end()) return;
    if (shown)
      it->second.AskIfShown = true;
    else
      it->second.DrawnShown = false;
  }

  void DeliverWindowEvent(const SDL_WindowEvent& e) {
    HWND h = WindowOf(e.windowID);
    if (!h) return;
    auto rectOf = [&]() {
      Locked guard(*this);
      SDL_Window* w = SDL_GetWindowFromID(e.windowID);
      int x = 0, y = 0, cx = 0, cy = 0;
      if (w) {
        SDL_GetWindowPosition(w, &x, &y);
        SDL_GetWindowSize(w, &cx, &cy);
      }
      return RECT{x, y, x + cx, y + cy};
    };
    auto remember = [&](bool visible, ShowKind show) {
      Locked guard(*this);
      auto it = FWindows.find(h);
      if (it == FWindows.end()) return;
      it->second.Last.Visible = visible;
      it->second.Last.Show = show;
    };
    switch (e.event) {
      case SDL_WINDOWEVENT_MOVED:
      case SDL_WINDOWEVENT_SIZE_CHANGED: {
        RECT r = rectOf();
        {
          Locked guard(*this);
          auto it = FWindows.find(h);
          if (it == FWindows.end()) break;
          NoteFrame(it->second);
          // The places a window passes through while the window manager carries out a change
          // are not the window's: the window keeps the one asked for until it has come to rest.
          if (it->second.Settling || it->second.HasPending || it->second.Unsettled) break;
          // SDL takes a full-screen window out of full screen by itself as it is minimised, and
          // makes it full screen again as it is restored: the places the window manager gives it
          // meanwhile (where it has the window as a window) are not the window's. A display's
          // bounds (the display resized) are.
          if (it->second.Last.FullScreen &&
              (SDL_GetWindowFlags(it->second.Window) & SDL_WINDOW_FULLSCREEN) &&
              !IsDisplayBounds(r))
            break;
          // SDL takes the place from the server as it reads a configure event, and the size from
          // the event: one read after the window manager went on (full screen half made: the
          // corner of the screen, the size of the window) gives a rectangle the window never
          // had. It is told once SDL has read the events that agree with the server. An unmapped
          // window has no place on the screen: a window manager that lets go of a window unmapped
          // by another client puts it where its frame was, and frames it where it was once it is
          // mapped again. A window mapped into a frame not yet shown is at its place already.
          SdlX11Place now;
          if (FXDisplay && SdlX11ClientArea(it->second.Window, now) &&
              (!now.Mapped || now.X != r.left || now.Y != r.top || now.Width != r.right - r.left ||
               now.Height != r.bottom - r.top))
            break;
          it->second.Last.Rect = r;
        }
        NativeRectChanged(h, r);
        break;
      }
      case SDL_WINDOWEVENT_HIDDEN:
        NoteShown(h, false);
        break;
      case SDL_WINDOWEVENT_MINIMIZED:
        NoteShown(h, false);
        remember(true, ShowKind::Minimized);
        NativeShowChanged(h, true, ShowKind::Minimized);
        break;
      case SDL_WINDOWEVENT_MAXIMIZED:
        remember(true, ShowKind::Maximized);
        NativeShowChanged(h, true, ShowKind::Maximized);
        break;
      case SDL_WINDOWEVENT_RESTORED:
        remember(true, ShowKind::Normal);
        NativeShowChanged(h, true, ShowKind::Normal);
        break;
      case SDL_WINDOWEVENT_ENTER:
      case SDL_WINDOWEVENT_LEAVE: {
        // Motion is reported only over our windows: without this the pointer would stay where
        // it was last seen over the window, inside it, and a poll of the cursor's place (the
        // player's mouse monitor) would never see it leave; and a pointer resting over a window
        // that appears under it would be taken to have come from where it was seen last. The last
        // motion before a leave was clamped onto the window's edge and dropped, so a hovered
        // control would also stay hot for good.
        NotePointer();
        break;
      }
      case SDL_WINDOWEVENT_FOCUS_GAINED:
        if (GetActiveWindow() != h) SetActiveWindow(h);
        break;
      case SDL_WINDOWEVENT_FOCUS_LOST:
        internal::DeactivateIfActive(h);
        break;
      case SDL_WINDOWEVENT_EXPOSED:
        NoteShown(h, true);
        InvalidateRect(h, nullptr, FALSE);
        break;
      case SDL_WINDOWEVENT_CLOSE:
        PostMessageW(h, WM_CLOSE, 0, 0);
        break;
      default:
        break;
    }
  }

  // Call with FLock held. SDL's pump reads the X connection each time, whether or not the server
  // sent anything, and the message loop pumps at every look at the queue: SDL is pumped when the
  // connection has data or Xlib holds events read meanwhile, and besides at least every
  // IdlePumpInterval for SDL's own timed work (a deferred focus change, the screen saver kept
  // off). A connection found quiet less than QuietFor ago (by a look here or by the wait's watch)
  // is not asked again: what comes meanwhile ends the next wait at once.
  bool NativePumpDue() {
    const auto now = std::chrono::steady_clock::now();
    bool due = !FXDisplay || FConnectionReadable || now - FLastPump >= IdlePumpInterval ||
               SdlX11EventsQueued(FXDisplay);
    if (!due && now - FLastQuiet >= QuietFor) {
      pollfd connection{SdlX11ConnectionFd(FXDisplay), POLLIN, 0};
      due = poll(&connection, 1, 0) != 0;
      if (!due) FLastQuiet = now;
    }
    if (due) {
      FLastPump = now;
      FConnectionReadable = false;
    }
    return due;
  }

  // Holds the backend's lock. SDL called on another thread may read X events into Xlib's queue,
  // where the pumping thread's watch on the connection does not see them: that thread is woken.
  class Locked {
   public:
    explicit Locked(SdlBackend& owner) : FOwner(owner) { FOwner.FLock.lock(); }
    ~Locked() {
      if (FOwner.FXDisplay && GetCurrentThreadId() != FOwner.FPumpThread.load() &&
          SdlX11EventsQueued(FOwner.FXDisplay))
        FOwner.WakeNative();
      FOwner.FLock.unlock();
    }
    Locked(const Locked&) = delete;
    Locked& operator=(const Locked&) = delete;

   private:
    SdlBackend& FOwner;
  };

  std::recursive_mutex FLock;
  std::atomic<DWORD> FPumpThread{0};
  // Written by WakeNative, watched by WaitNative beside the X connection.
  int FWakeFd = -1;
  void* FXDisplay = nullptr;  // protected by FLock; nullptr when not on X11
  static constexpr std::chrono::milliseconds IdlePumpInterval{50};
  static constexpr std::chrono::milliseconds QuietFor{1};
  // How long a window manager is waited for, and how often the server is asked meanwhile.
  static constexpr std::chrono::milliseconds SettleLimit{1000};
  static constexpr std::chrono::milliseconds SettleCheckEvery{5};
  // How long the server's place for a window waited for in vain must hold still to be taken, and
  // how often it is asked meanwhile.
  static constexpr std::chrono::milliseconds RestFor{2000};
  static constexpr std::chrono::milliseconds RestCheckEvery{50};
  // How often the server is asked whether a key that answered a box was let go, while one is
  // down: its release may go where no event of ours tells it (a window manager's grab).
  static constexpr std::chrono::milliseconds BoxKeysCheckEvery{50};
  // How often a window whose native window is gone and that is still shown is told its close.
  static constexpr std::chrono::milliseconds CloseAgainEvery{1000};
  // A slow machine's drawing, for tests: each picture drawn through a window's device contexts
  // reaches the window this much later (KYV_TEST_PRESENT_DELAY_MS, at most 5000).
  std::chrono::milliseconds FPresentDelay{0};
  // The F4 of an Alt+F4 that closed a dialog is down: its release is no key either (on the
  // pumping thread).
  bool FClosingKeyDown = false;
  // --- protected by FLock
  std::chrono::steady_clock::time_point FLastPump;
  std::chrono::steady_clock::time_point FLastQuiet;  // the connection was last found quiet
  bool FConnectionReadable = false;                  // the wait found data on the connection
  HWND FPointerHolder = nullptr;                     // the window that grabbed the pointer
  std::map<HWND, Native> FWindows;
  std::map<Uint32, HWND> FById;
  BoxKeys FBoxKeys;
  // Messages to post behind the input the server sent before they were asked for.
  struct Posting {
    HWND Hwnd;
    UINT Msg;
    WPARAM WParam;
    LPARAM LParam;
  };
  std::vector<Posting> FBehindInput;
  std::map<std::uintptr_t, SDL_Cursor*> FStockCursors;
  std::map<const void*, SDL_Cursor*> FMadeCursors;
  std::atomic<unsigned> FGeneration{1};
  std::atomic<LONG> FCursorX{0};
  std::atomic<LONG> FCursorY{0};
};

}  // namespace

std::unique_ptr<Backend> MakeSdl() {
  auto backend = std::make_unique<SdlBackend>();
  if (!backend->Start()) return nullptr;
  return backend;
}

}  // namespace win::backend
