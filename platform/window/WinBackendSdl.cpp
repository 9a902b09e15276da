// The SDL2 backend: real windows for shown top-level windows, displays from SDL's video
// subsystem, and SDL events turned into window messages on the thread that started SDL.
#include <SDL.h>

#include <algorithm>
#include <atomic>
#include <map>
#include <mutex>
#include <thread>

#include "platform/os/WinDebug.h"
#include "platform/os/WinSync.h"
#include "platform/window/WinBackend.h"

namespace win::backend {
namespace {

using internal::ShowKind;

// Virtual-key code of an SDL key; 0 for keys the system does not know.
WPARAM VirtualKey(SDL_Keycode key) {
  if (key >= SDLK_a && key <= SDLK_z) return static_cast<WPARAM>('A' + (key - SDLK_a));
  if (key >= SDLK_0 && key <= SDLK_9) return static_cast<WPARAM>('0' + (key - SDLK_0));
  if (key >= SDLK_F1 && key <= SDLK_F12) return static_cast<WPARAM>(112 + (key - SDLK_F1));
  if (key >= SDLK_KP_1 && key <= SDLK_KP_9) return static_cast<WPARAM>(97 + (key - SDLK_KP_1));
  switch (key) {
    case SDLK_BACKSPACE:
      return 8;
    case SDLK_TAB:
      return 9;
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

WPARAM MouseKeys(Uint32 buttons) {
  WPARAM keys = 0;
  if (buttons & SDL_BUTTON_LMASK) keys |= MK_LBUTTON;
  if (buttons & SDL_BUTTON_RMASK) keys |= MK_RBUTTON;
  if (buttons & SDL_BUTTON_MMASK) keys |= MK_MBUTTON;
  SDL_Keymod mod = SDL_GetModState();
  if (mod & KMOD_SHIFT) keys |= MK_SHIFT;
  if (mod & KMOD_CTRL) keys |= MK_CONTROL;
  return keys;
}

class SdlBackend : public Backend {
 public:
  bool Start() {
    SDL_SetHint(SDL_HINT_VIDEO_ALLOW_SCREENSAVER, "1");
    SDL_SetHint(SDL_HINT_MOUSE_FOCUS_CLICKTHROUGH, "1");
    if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) {
      std::string text = std::string("window layer: SDL video failed: ") + SDL_GetError();
      OutputDebugStringW(FromUtf8(text.c_str()).c_str());
      return false;
    }
    return true;
  }

  bool Headless() const override { return false; }

  std::vector<DisplayInfo> Displays() override {
    std::lock_guard guard(FLock);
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

  void SyncWindow(HWND hwnd, const NativeState& state) override {
    std::lock_guard guard(FLock);
    auto it = FWindows.find(hwnd);
    SDL_Window* window = it == FWindows.end() ? nullptr : it->second.Window;
    if (!window) {
      if (!state.Visible) return;  // helper windows that are never shown need none
      Uint32 flags = SDL_WINDOW_HIDDEN | SDL_WINDOW_RESIZABLE;
      if (state.Borderless) flags |= SDL_WINDOW_BORDERLESS;
      if (state.ToolWindow) flags |= SDL_WINDOW_SKIP_TASKBAR;
      int width = std::max(1, static_cast<int>(state.Rect.right - state.Rect.left));
      int height = std::max(1, static_cast<int>(state.Rect.bottom - state.Rect.top));
      window = SDL_CreateWindow(ToUtf8(state.Title).c_str(), state.Rect.left, state.Rect.top, width,
                                height, flags);
      if (!window) {
        std::string text = std::string("window layer: SDL_CreateWindow failed: ") + SDL_GetError();
        OutputDebugStringW(FromUtf8(text.c_str()).c_str());
        return;
      }
      // Events are pumped on the thread that made the first real window (the GUI thread), not
      // on whichever thread happened to touch the layer first.
      if (FPumpThread.load() == 0) FPumpThread = GetCurrentThreadId();
      Native& n = FWindows[hwnd];
      n.Window = window;
      FById[SDL_GetWindowID(window)] = hwnd;
    }
    Native& n = FWindows[hwnd];
    NativeState& last = n.Last;
    if (!n.Synced || last.Title != state.Title)
      SDL_SetWindowTitle(window, ToUtf8(state.Title).c_str());
    if (!n.Synced || last.Rect.left != state.Rect.left || last.Rect.top != state.Rect.top)
      SDL_SetWindowPosition(window, state.Rect.left, state.Rect.top);
    if (!n.Synced || last.Rect.right - last.Rect.left != state.Rect.right - state.Rect.left ||
        last.Rect.bottom - last.Rect.top != state.Rect.bottom - state.Rect.top)
      SDL_SetWindowSize(window, std::max(1, static_cast<int>(state.Rect.right - state.Rect.left)),
                        std::max(1, static_cast<int>(state.Rect.bottom - state.Rect.top)));
    if (!n.Synced || last.TopMost != state.TopMost)
      SDL_SetWindowAlwaysOnTop(window, state.TopMost ? SDL_TRUE : SDL_FALSE);
    if (!n.Synced || last.Borderless != state.Borderless)
      SDL_SetWindowBordered(window, state.Borderless ? SDL_FALSE : SDL_TRUE);
    if (!n.Synced || last.Visible != state.Visible || last.Show != state.Show) {
      if (!state.Visible) {
        SDL_HideWindow(window);
      } else {
        SDL_ShowWindow(window);
        if (state.Show == ShowKind::Minimized) SDL_MinimizeWindow(window);
        if (state.Show == ShowKind::Maximized) SDL_MaximizeWindow(window);
        if (state.Show == ShowKind::Normal && n.Synced && last.Show != ShowKind::Normal)
          SDL_RestoreWindow(window);
      }
    }
    last = state;
    n.Synced = true;
  }

  void ForgetWindow(HWND hwnd) override {
    std::lock_guard guard(FLock);
    auto it = FWindows.find(hwnd);
    if (it == FWindows.end()) return;
    if (it->second.Window) {
      FById.erase(SDL_GetWindowID(it->second.Window));
      SDL_DestroyWindow(it->second.Window);
    }
    FWindows.erase(it);
  }

  bool PumpsOnThisThread() override { return GetCurrentThreadId() == FPumpThread.load(); }

  void Pump() override {
    std::vector<SDL_Event> events;
    {
      std::lock_guard guard(FLock);
      SDL_Event e;
      while (SDL_PollEvent(&e)) events.push_back(e);
    }
    for (const SDL_Event& e : events) Deliver(e);
  }

  POINT CursorPos() override { return POINT{FCursorX.load(), FCursorY.load()}; }

  bool SetCursorPos(int x, int y) override {
    std::lock_guard guard(FLock);
    if (SDL_WarpMouseGlobal(x, y) != 0) return false;
    FCursorX = x;
    FCursorY = y;
    return true;
  }

  bool KeepAwake(bool on) override {
    std::lock_guard guard(FLock);
    if (on) {
      SDL_DisableScreenSaver();
    } else {
      SDL_EnableScreenSaver();
    }
    return true;
  }

  void MessageBox(const std::u16string& text, const std::u16string& caption, UINT type) override {
    Uint32 flags = SDL_MESSAGEBOX_INFORMATION;
    if ((type & 0xF0) == MB_ICONERROR) flags = SDL_MESSAGEBOX_ERROR;
    if ((type & 0xF0) == MB_ICONWARNING) flags = SDL_MESSAGEBOX_WARNING;
    SDL_ShowSimpleMessageBox(flags, ToUtf8(caption).c_str(), ToUtf8(text).c_str(), nullptr);
  }

 private:
  struct Native {
    SDL_Window* Window = nullptr;
    NativeState Last;
    bool Synced = false;
  };

  HWND WindowOf(Uint32 id) {
    std::lock_guard guard(FLock);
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
      case SDL_MOUSEMOTION: {
        UpdateCursor(e.motion.windowID, e.motion.x, e.motion.y);
        if (HWND h = WindowOf(e.motion.windowID))
          PostMessageW(h, WM_MOUSEMOVE, MouseKeys(e.motion.state),
                       MakeLParam(e.motion.x, e.motion.y));
        break;
      }
      case SDL_MOUSEBUTTONDOWN:
      case SDL_MOUSEBUTTONUP: {
        HWND h = WindowOf(e.button.windowID);
        if (!h) break;
        bool down = e.type == SDL_MOUSEBUTTONDOWN;
        UINT base = e.button.button == SDL_BUTTON_LEFT     ? WM_LBUTTONDOWN
                    : e.button.button == SDL_BUTTON_RIGHT  ? WM_RBUTTONDOWN
                    : e.button.button == SDL_BUTTON_MIDDLE ? WM_MBUTTONDOWN
                                                           : 0;
        if (!base) break;
        UINT msg = base + (down ? 0 : 1);
        if (down && e.button.clicks == 2 && (WindowClassStyle(h) & CS_DBLCLKS)) msg = base + 2;
        PostMessageW(h, msg, MouseKeys(SDL_GetMouseState(nullptr, nullptr)),
                     MakeLParam(e.button.x, e.button.y));
        break;
      }
      case SDL_MOUSEWHEEL: {
        HWND h = WindowOf(e.wheel.windowID);
        if (!h) break;
        int delta = e.wheel.y * WHEEL_DELTA;
        if (e.wheel.direction == SDL_MOUSEWHEEL_FLIPPED) delta = -delta;
        int gx = 0, gy = 0;
        SDL_GetGlobalMouseState(&gx, &gy);
        PostMessageW(
            h, WM_MOUSEWHEEL,
            MakeWParam(static_cast<int>(MouseKeys(SDL_GetMouseState(nullptr, nullptr))), delta),
            MakeLParam(gx, gy));
        break;
      }
      case SDL_KEYDOWN:
      case SDL_KEYUP: {
        HWND h = WindowOf(e.key.windowID);
        WPARAM vk = VirtualKey(e.key.keysym.sym);
        if (!h || !vk) break;
        bool down = e.type == SDL_KEYDOWN;
        bool alt = (e.key.keysym.mod & KMOD_ALT) != 0;
        LPARAM lp = 1 | (static_cast<LPARAM>(e.key.keysym.scancode & 0xFF) << 16);
        if (alt) lp |= LPARAM{1} << 29;
        if (!down || e.key.repeat) lp |= LPARAM{1} << 30;
        if (!down) lp |= LPARAM{1} << 31;
        UINT msg = alt ? (down ? WM_SYSKEYDOWN : WM_SYSKEYUP) : (down ? WM_KEYDOWN : WM_KEYUP);
        PostMessageW(h, msg, vk, lp);
        break;
      }
      case SDL_TEXTINPUT: {
        HWND h = WindowOf(e.text.windowID);
        if (!h) break;
        for (char16_t unit : FromUtf8(e.text.text)) PostMessageW(h, WM_CHAR, unit, 1);
        break;
      }
      default:
        break;
    }
  }

  void UpdateCursor(Uint32 windowId, int x, int y) {
    std::lock_guard guard(FLock);
    auto it = FById.find(windowId);
    if (it == FById.end()) return;
    int wx = 0, wy = 0;
    if (SDL_Window* w = SDL_GetWindowFromID(windowId)) SDL_GetWindowPosition(w, &wx, &wy);
    FCursorX = wx + x;
    FCursorY = wy + y;
  }

  void DeliverWindowEvent(const SDL_WindowEvent& e) {
    HWND h = WindowOf(e.windowID);
    if (!h) return;
    auto rectOf = [&]() {
      std::lock_guard guard(FLock);
      SDL_Window* w = SDL_GetWindowFromID(e.windowID);
      int x = 0, y = 0, cx = 0, cy = 0;
      if (w) {
        SDL_GetWindowPosition(w, &x, &y);
        SDL_GetWindowSize(w, &cx, &cy);
      }
      return RECT{x, y, x + cx, y + cy};
    };
    auto remember = [&](bool visible, ShowKind show) {
      std::lock_guard guard(FLock);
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
          std::lock_guard guard(FLock);
          auto it = FWindows.find(h);
          if (it != FWindows.end()) it->second.Last.Rect = r;
        }
        NativeRectChanged(h, r);
        break;
      }
      case SDL_WINDOWEVENT_MINIMIZED:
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
      case SDL_WINDOWEVENT_FOCUS_GAINED:
        SendNotifyMessageW(h, WM_ACTIVATE, WA_ACTIVE, 0);
        SendNotifyMessageW(h, WM_SETFOCUS, 0, 0);
        break;
      case SDL_WINDOWEVENT_FOCUS_LOST:
        SendNotifyMessageW(h, WM_KILLFOCUS, 0, 0);
        SendNotifyMessageW(h, WM_ACTIVATE, WA_INACTIVE, 0);
        break;
      case SDL_WINDOWEVENT_CLOSE:
        PostMessageW(h, WM_CLOSE, 0, 0);
        break;
      default:
        break;
    }
  }

  std::recursive_mutex FLock;
  std::atomic<DWORD> FPumpThread{0};
  std::map<HWND, Native> FWindows;
  std::map<Uint32, HWND> FById;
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
