// The X11 window behind an SDL window. Kept apart from the backend: SDL's system window header
// defines the X11 macros (None, Window, Cursor ...) that would clash with the backend's names.
#include <SDL.h>
#include <SDL_syswm.h>
#include <X11/Xatom.h>
#include <X11/keysym.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/window/WinBackendSdlX11.h"

namespace win::backend {

std::uintptr_t SdlX11WindowId(SDL_Window* window) {
  SDL_SysWMinfo info;
  SDL_VERSION(&info.version);
  if (!SDL_GetWindowWMInfo(window, &info) || info.subsystem != SDL_SYSWM_X11) return 0;
  return static_cast<std::uintptr_t>(info.info.x11.window);
}

void SdlX11IgnoreKeymapOnEnter(SDL_Window* window) {
  SDL_SysWMinfo info;
  SDL_VERSION(&info.version);
  if (!SDL_GetWindowWMInfo(window, &info) || info.subsystem != SDL_SYSWM_X11) return;
  Display* d = info.info.x11.display;
  XWindowAttributes a{};
  if (!XGetWindowAttributes(d, info.info.x11.window, &a)) return;
  XSelectInput(d, info.info.x11.window, a.your_event_mask & ~KeymapStateMask);
  XFlush(d);
}

void* SdlX11Display(SDL_Window* window) {
  SDL_SysWMinfo info;
  SDL_VERSION(&info.version);
  if (!SDL_GetWindowWMInfo(window, &info) || info.subsystem != SDL_SYSWM_X11) return nullptr;
  return info.info.x11.display;
}

int SdlX11ConnectionFd(void* display) {
  return ConnectionNumber(static_cast<Display*>(display));
}

bool SdlX11EventsQueued(void* display) {
  // Only what was read already: no round trip to the server.
  return XEventsQueued(static_cast<Display*>(display), QueuedAlready) > 0;
}

bool SdlX11PointerPosition(void* display, int& x, int& y) {
  auto* d = static_cast<Display*>(display);
  ::Window root = 0, child = 0;
  int windowX = 0, windowY = 0;
  unsigned mask = 0;
  return XQueryPointer(d, DefaultRootWindow(d), &root, &child, &x, &y, &windowX, &windowY, &mask);
}

bool SdlX11KeyboardWithNobody(void* display) {
  ::Window focus = None;
  int revert = 0;
  XGetInputFocus(static_cast<Display*>(display), &focus, &revert);
  // Following the pointer, the keyboard is with no window in particular either.
  return focus == None || focus == PointerRoot;
}

// Sends every press, release and motion outside the application's own windows to the window
// (the application's windows still get their own): a click on the desktop or on a window
// manager's frame reaches it, and nobody else sees that click.
bool SdlX11GrabPointer(SDL_Window* window) {
  SDL_SysWMinfo info;
  SDL_VERSION(&info.version);
  if (!SDL_GetWindowWMInfo(window, &info) || info.subsystem != SDL_SYSWM_X11) return false;
  const int status = XGrabPointer(info.info.x11.display, info.info.x11.window, True,
                                  ButtonPressMask | ButtonReleaseMask | PointerMotionMask,
                                  GrabModeAsync, GrabModeAsync, None, None, CurrentTime);
  XFlush(info.info.x11.display);
  return status == GrabSuccess;
}

void SdlX11UngrabPointer(void* display) {
  XUngrabPointer(static_cast<Display*>(display), CurrentTime);
  XFlush(static_cast<Display*>(display));
}

bool SdlX11ClientArea(SDL_Window* window, SdlX11Place& place) {
  SDL_SysWMinfo info;
  SDL_VERSION(&info.version);
  if (!SDL_GetWindowWMInfo(window, &info) || info.subsystem != SDL_SYSWM_X11) return false;
  Display* d = info.info.x11.display;
  ::Window child = 0;
  XWindowAttributes a{};
  if (!XGetWindowAttributes(d, info.info.x11.window, &a) ||
      !XTranslateCoordinates(d, info.info.x11.window, DefaultRootWindow(d), 0, 0, &place.X,
                             &place.Y, &child))
    return false;
  place.Width = a.width;
  place.Height = a.height;
  place.Mapped = a.map_state != IsUnmapped;
  return true;
}

bool SdlX11Placement(SDL_Window* window, SdlX11Place& place) {
  if (!SdlX11ClientArea(window, place)) return false;
  SDL_SysWMinfo info;
  SDL_VERSION(&info.version);
  if (!SDL_GetWindowWMInfo(window, &info) || info.subsystem != SDL_SYSWM_X11) return false;
  Display* d = info.info.x11.display;
  const ::Window root = DefaultRootWindow(d);
  // Reads a property of atoms or cardinals (32-bit items, handed out as longs).
  const auto read = [d](::Window w, const char* name, Atom type, auto use) {
    Atom actual = 0;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(d, w, XInternAtom(d, name, False), 0, 64, False, type, &actual, &format,
                           &count, &after, &data) == Success &&
        data && format == 32)
      use(reinterpret_cast<const long*>(data), count);
    if (data) XFree(data);
  };
  place.Managed = false;
  read(root, "_NET_SUPPORTING_WM_CHECK", XA_WINDOW,
       [&](const long*, unsigned long count) { place.Managed = count == 1; });
  const Atom full = XInternAtom(d, "_NET_WM_STATE_FULLSCREEN", False);
  place.FullScreen = false;
  read(info.info.x11.window, "_NET_WM_STATE", XA_ATOM, [&](const long* atoms, unsigned long n) {
    for (unsigned long i = 0; i < n; ++i) place.FullScreen |= static_cast<Atom>(atoms[i]) == full;
  });
  place.Framed = false;
  place.FrameLeft = place.FrameTop = 0;
  read(info.info.x11.window, "_NET_FRAME_EXTENTS", XA_CARDINAL,
       [&](const long* sides, unsigned long n) {
         for (unsigned long i = 0; i < n; ++i) place.Framed |= sides[i] != 0;
         // Left, right, top, bottom.
         if (n == 4) {
           place.FrameLeft = static_cast<int>(sides[0]);
           place.FrameTop = static_cast<int>(sides[2]);
         }
       });
  return true;
}

void SdlX11MakeDialog(SDL_Window* window, SDL_Window* owner) {
  SDL_SysWMinfo info, ownerInfo;
  SDL_VERSION(&info.version);
  SDL_VERSION(&ownerInfo.version);
  if (!SDL_GetWindowWMInfo(window, &info) || info.subsystem != SDL_SYSWM_X11 ||
      !SDL_GetWindowWMInfo(owner, &ownerInfo) || ownerInfo.subsystem != SDL_SYSWM_X11)
    return;
  Display* d = info.info.x11.display;
  XSetTransientForHint(d, info.info.x11.window, ownerInfo.info.x11.window);
  const Atom dialog = XInternAtom(d, "_NET_WM_WINDOW_TYPE_DIALOG", False);
  XChangeProperty(d, info.info.x11.window, XInternAtom(d, "_NET_WM_WINDOW_TYPE", False), XA_ATOM,
                  32, PropModeReplace, reinterpret_cast<const unsigned char*>(&dialog), 1);
  XFlush(d);
}

namespace {

void (*ErrorLog)(const std::string&) = nullptr;

// The X windows that another client destroyed and whose SDL windows are being freed: the
// server's refusals naming them are no fault. Few at a time: each is removed once its SDL window
// is freed and the server has answered.
std::mutex GoneLock;
std::vector<unsigned long> GoneWindows;  // guarded by GoneLock

bool IsGone(unsigned long window) {
  std::lock_guard<std::mutex> guard(GoneLock);
  return std::find(GoneWindows.begin(), GoneWindows.end(), window) != GoneWindows.end();
}

// Called by Xlib with no lock of the connection held; makes no request.
int LogError(Display* d, XErrorEvent* e) {
  if (IsGone(e->resourceid)) return 0;
  char name[128] = "";
  XGetErrorText(d, e->error_code, name, sizeof name);
  char line[256];
  std::snprintf(line, sizeof line,
                "X server refused a request (%s; request %d.%d, resource 0x%lx): carried on", name,
                e->request_code, e->minor_code, e->resourceid);
  if (ErrorLog) ErrorLog(line);
  return 0;
}

}  // namespace

void SdlX11LogErrors(void (*log)(const std::string& text)) {
  ErrorLog = log;
  XSetErrorHandler(&LogError);
}

void SdlX11InternWindowAtoms() {
  // The atom outlives this connection: the server keeps atoms until it resets, which it does
  // only once its last client is gone, and SDL's connection is open.
  Display* d = XOpenDisplay(nullptr);
  if (!d) return;
  XInternAtom(d, "_MOTIF_WM_HINTS", False);
  XCloseDisplay(d);
}

std::uintptr_t SdlX11ConfiguredWindow(const SDL_Event& e) {
  if (e.type != SDL_SYSWMEVENT || !e.syswm.msg || e.syswm.msg->subsystem != SDL_SYSWM_X11) return 0;
  const XEvent& event = e.syswm.msg->msg.x11.event;
  return event.type == ConfigureNotify ? static_cast<std::uintptr_t>(event.xconfigure.window) : 0;
}

std::uintptr_t SdlX11DestroyedWindow(const SDL_Event& e) {
  if (e.type != SDL_SYSWMEVENT || !e.syswm.msg || e.syswm.msg->subsystem != SDL_SYSWM_X11) return 0;
  const XEvent& event = e.syswm.msg->msg.x11.event;
  return event.type == DestroyNotify ? static_cast<std::uintptr_t>(event.xdestroywindow.window) : 0;
}

void SdlX11DestroyGone(SDL_Window* window) {
  SDL_SysWMinfo info;
  SDL_VERSION(&info.version);
  if (!SDL_GetWindowWMInfo(window, &info) || info.subsystem != SDL_SYSWM_X11) {
    SDL_DestroyWindow(window);
    return;
  }
  Display* d = info.info.x11.display;
  const ::Window gone = info.info.x11.window;
  {
    std::lock_guard<std::mutex> guard(GoneLock);
    GoneWindows.push_back(gone);
  }
  // SDL hides a window it takes to be shown before it frees it, and waits for the server to tell
  // that the window was unmapped: the server never tells so of a window that is gone, and under
  // a window manager SDL may not have taken the notice it sent as the window went. SDL finds
  // the notice in the queue; where it does not wait, it takes it later as one for a window it
  // no longer has.
  if (SDL_GetWindowFlags(window) & SDL_WINDOW_SHOWN) {
    XEvent unmapped{};
    unmapped.xunmap.type = UnmapNotify;
    unmapped.xunmap.display = d;
    unmapped.xunmap.event = gone;
    unmapped.xunmap.window = gone;
    XPutBackEvent(d, &unmapped);
  }
  SDL_DestroyWindow(window);
  XSync(d, False);
  std::lock_guard<std::mutex> guard(GoneLock);
  GoneWindows.erase(std::find(GoneWindows.begin(), GoneWindows.end(), gone));
}

bool SdlX11ButtonAt(const SDL_Event& e, std::uintptr_t* window, int* x, int* y) {
  if (e.type != SDL_SYSWMEVENT || !e.syswm.msg || e.syswm.msg->subsystem != SDL_SYSWM_X11)
    return false;
  const XEvent& event = e.syswm.msg->msg.x11.event;
  if (event.type != ButtonPress && event.type != ButtonRelease) return false;
  if (event.xbutton.button < Button1 || event.xbutton.button > Button3) return false;
  *window = static_cast<std::uintptr_t>(event.xbutton.window);
  *x = event.xbutton.x;
  *y = event.xbutton.y;
  return true;
}

bool SdlX11PressOn(const SDL_Event& e, SDL_Window* window, int* x, int* y, int* button) {
  if (e.type != SDL_SYSWMEVENT || !e.syswm.msg || e.syswm.msg->subsystem != SDL_SYSWM_X11)
    return false;
  const XEvent& event = e.syswm.msg->msg.x11.event;
  if (event.type != ButtonPress) return false;
  // Wheel notches come as presses of buttons 4 to 7: no click.
  static constexpr int Buttons[] = {0, SDL_BUTTON_LEFT, SDL_BUTTON_MIDDLE, SDL_BUTTON_RIGHT};
  if (event.xbutton.button < Button1 || event.xbutton.button > Button3) return false;
  if (static_cast<std::uintptr_t>(event.xbutton.window) != SdlX11WindowId(window)) return false;
  *x = event.xbutton.x;
  *y = event.xbutton.y;
  *button = Buttons[event.xbutton.button];
  return true;
}

int SdlX11KeyPressModifiers(const SDL_Event& e) {
  if (e.type != SDL_SYSWMEVENT || !e.syswm.msg || e.syswm.msg->subsystem != SDL_SYSWM_X11)
    return -1;
  const XEvent& event = e.syswm.msg->msg.x11.event;
  if (event.type != KeyPress) return -1;
  const unsigned state = event.xkey.state;
  // The right Alt is the third level's shift (Mod5) on many layouts.
  return ((state & ShiftMask) ? KeyShift : 0) | ((state & ControlMask) ? KeyControl : 0) |
         ((state & (Mod1Mask | Mod5Mask)) ? KeyAlt : 0);
}

bool SdlX11Viewable(SDL_Window* window) {
  SDL_SysWMinfo info;
  SDL_VERSION(&info.version);
  if (!SDL_GetWindowWMInfo(window, &info) || info.subsystem != SDL_SYSWM_X11) return true;
  XWindowAttributes a{};
  return XGetWindowAttributes(info.info.x11.display, info.info.x11.window, &a) &&
         a.map_state == IsViewable;
}

void SdlX11Sync(void* display) {
  if (display) XSync(static_cast<Display*>(display), False);
}

bool SdlX11KeyEvent(const SDL_Event& e, int* code, bool* press, std::uint32_t* time) {
  if (e.type != SDL_SYSWMEVENT || !e.syswm.msg || e.syswm.msg->subsystem != SDL_SYSWM_X11)
    return false;
  const XEvent& event = e.syswm.msg->msg.x11.event;
  if (event.type != KeyPress && event.type != KeyRelease) return false;
  *code = static_cast<int>(event.xkey.keycode);
  *press = event.type == KeyPress;
  *time = static_cast<std::uint32_t>(event.xkey.time);
  return true;
}

bool SdlX11KeysDown(void* display, KeySet& keys) {
  char map[32] = {};
  if (!display || !XQueryKeymap(static_cast<Display*>(display), map)) return false;
  keys.reset();
  for (int code = 0; code < 256; ++code)
    if (map[code / 8] & (1 << (code % 8))) keys.set(code);
  return true;
}

KeySet SdlX11ModifierKeys(void* display) {
  KeySet keys;
  XModifierKeymap* map = display ? XGetModifierMapping(static_cast<Display*>(display)) : nullptr;
  if (!map) return keys;
  for (int i = 0; i < 8 * map->max_keypermod; ++i)
    if (map->modifiermap[i] != 0) keys.set(map->modifiermap[i]);
  XFreeModifiermap(map);
  return keys;
}

namespace {

bool HasWindowManager(Display* d) {
  const Atom check = XInternAtom(d, "_NET_SUPPORTING_WM_CHECK", True);
  if (check == None) return false;
  Atom type = None;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  const bool found = XGetWindowProperty(d, DefaultRootWindow(d), check, 0, 1, False, XA_WINDOW,
                                        &type, &format, &count, &after, &data) == Success &&
                     data && count == 1;
  if (data) XFree(data);
  return found;
}

// A title's bytes, whatever type they are stored as (SDL stores UTF-8 in both names).
std::string TextProperty(Display* d, ::Window w, Atom property) {
  Atom type = None;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  std::string text;
  if (XGetWindowProperty(d, w, property, 0, 1024, False, AnyPropertyType, &type, &format, &count,
                         &after, &data) == Success &&
      data && format == 8)
    text.assign(reinterpret_cast<const char*>(data), count);
  if (data) XFree(data);
  return text;
}

// Whether the window is a shown dialog with the title.
bool IsBox(Display* d, ::Window w, const std::string& title, Atom windowType, Atom dialog) {
  XWindowAttributes attributes;
  if (!XGetWindowAttributes(d, w, &attributes) || attributes.map_state != IsViewable ||
      attributes.override_redirect)
    return false;
  Atom type = None;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  bool isDialog = false;
  if (XGetWindowProperty(d, w, windowType, 0, 4, False, XA_ATOM, &type, &format, &count, &after,
                         &data) == Success &&
      data && format == 32)
    for (unsigned long i = 0; i < count; ++i)
      isDialog = isDialog || reinterpret_cast<Atom*>(data)[i] == dialog;
  if (data) XFree(data);
  if (!isDialog) return false;
  return TextProperty(d, w, XInternAtom(d, "_NET_WM_NAME", False)) == title ||
         TextProperty(d, w, XA_WM_NAME) == title;
}

// The shown dialog with the title among the top-level windows and the windows made (those a
// window manager has put into frames of its own), 0 when there is none.
::Window FindBox(Display* d, const std::string& title, const std::vector<::Window>& made) {
  const Atom windowType = XInternAtom(d, "_NET_WM_WINDOW_TYPE", False);
  const Atom dialog = XInternAtom(d, "_NET_WM_WINDOW_TYPE_DIALOG", False);
  ::Window root = 0, parent = 0, *children = nullptr;
  unsigned count = 0;
  ::Window found = 0;
  if (XQueryTree(d, DefaultRootWindow(d), &root, &parent, &children, &count))
    for (unsigned i = count; i-- > 0 && !found;)
      if (IsBox(d, children[i], title, windowType, dialog)) found = children[i];
  if (children) XFree(children);
  for (std::size_t i = made.size(); i-- > 0 && !found;)
    if (IsBox(d, made[i], title, windowType, dialog)) found = made[i];
  return found;
}

constexpr KeySym AnsweringSyms[] = {XK_Escape, XK_Return, XK_KP_Enter};

bool IsAnsweringKey(XKeyEvent& key) {
  const KeySym sym = XLookupKeysym(&key, 0);
  return std::find(std::begin(AnsweringSyms), std::end(AnsweringSyms), sym) !=
         std::end(AnsweringSyms);
}

// The codes of the keys that answer a box.
KeySet AnsweringKeys(Display* d) {
  KeySet keys;
  for (const KeySym sym : AnsweringSyms)
    if (const KeyCode code = XKeysymToKeycode(d, sym)) keys.set(code);
  return keys;
}

// The error handler while a box is watched: errors on the watching connection (a window that
// went between the questions about it) are no fault; all others go to the handler before it.
// Put in place and taken away on the thread that shows the box, never while it is forked.
Display* WatchingDisplay = nullptr;
XErrorHandler HandlerBefore = nullptr;

int WatchError(Display* d, XErrorEvent* e) {
  if (d == WatchingDisplay) return 0;
  return HandlerBefore ? HandlerBefore(d, e) : 0;
}

// Centres the box on its owner's window (where its own process put it, when it has none) within
// the bounds. The box's process places it by its owner's place counted twice where no window
// manager runs: off the owner, and off the screen for an owner away from the screen's corner.
void PlaceBox(Display* d, const SdlX11BoxState& state) {
  XWindowAttributes box{};
  if (!XGetWindowAttributes(d, state.Box, &box)) return;
  const int width = box.width + 2 * box.border_width, height = box.height + 2 * box.border_width;
  int x = box.x, y = box.y;
  XWindowAttributes owner{};
  ::Window child = 0;
  int ownerX = 0, ownerY = 0;
  if (state.Owner && XGetWindowAttributes(d, state.Owner, &owner) &&
      XTranslateCoordinates(d, state.Owner, DefaultRootWindow(d), 0, 0, &ownerX, &ownerY, &child)) {
    x = ownerX + (owner.width - width) / 2;
    y = ownerY + (owner.height - height) / 2;
  }
  const SDL_Rect& b = state.Bounds;
  if (b.w > 0 && b.h > 0) {
    x = std::max(b.x, std::min(x, b.x + b.w - width));
    y = std::max(b.y, std::min(y, b.y + b.h - height));
  }
  if (x != box.x || y != box.y) XMoveWindow(d, state.Box, x, y);
}

// Counts the box each time it comes on the screen and, where no window manager does it, keeps it
// in its place and the keyboard with it, until closed is signalled. Tells waiting once it looked
// for a box that is up already, as it comes to wait for events.
// Only calls on the thread's own connection: they take that connection's lock, never Xlib's
// global one.
void WatchBox(Display* d, const std::string& title, SdlX11BoxState& state,
              std::promise<void>& waiting) {
  // The keys that answer the box are watched from before it can have the keyboard.
  const long keys = state.Answering ? KeyPressMask : NoEventMask;
  // A box's process answers on the release of the answering key whose press it saw last, which
  // each repeat of a held key (a release and a press) is: while an answering key that was down as
  // the watch began or the box came is still down, the keyboard is kept here, asked for again
  // until it is had (another client may hold it); the server is asked every HeldPoll which of
  // them are still down, and the keyboard goes back once none is. Other keys held answer
  // nothing, and leave the box the keyboard.
  const ::Window root = DefaultRootWindow(d);
  constexpr auto HeldPoll = std::chrono::milliseconds(50);
  KeySet held;  // the keys down as the watch began or the box came, and still down
  bool grabbed = false;
  auto nextHeld = std::chrono::steady_clock::now();
  const KeySet answering = AnsweringKeys(d);
  const auto keepHeld = [&](bool takeDown) {
    KeySet down;
    if (!SdlX11KeysDown(d, down)) down.reset();
    held = takeDown ? down & answering : held & down;
    if (held.any() && !grabbed)
      grabbed =
          XGrabKeyboard(d, root, False, GrabModeAsync, GrabModeAsync, CurrentTime) == GrabSuccess;
    else if (held.none() && grabbed) {
      XUngrabKeyboard(d, CurrentTime);
      grabbed = false;
    }
    XFlush(d);
    nextHeld = std::chrono::steady_clock::now() + HeldPoll;
  };
  // Under a window manager the box is found among the top-level windows made since the watch
  // began (a bounded few: the box's process makes one), inside the frames they go into.
  constexpr std::size_t MadeKept = 64;
  std::vector<::Window> made;
  const auto takeBox = [&] {
    XSelectInput(d, state.Box, FocusChangeMask | StructureNotifyMask | keys);
    keepHeld(true);
    if (!state.Managed) {
      PlaceBox(d, state);
      XSetInputFocus(d, state.Box, RevertToParent, CurrentTime);
    }
    XSync(d, False);
    state.Seen.fetch_add(1);
  };
  keepHeld(true);
  state.Box = FindBox(d, title, made);
  if (state.Box) takeBox();
  waiting.set_value();
  for (;;) {
    if (held.any() && std::chrono::steady_clock::now() >= nextHeld) keepHeld(false);
    if (XPending(d) == 0) {
      pollfd waits[2] = {{ConnectionNumber(d), POLLIN, 0}, {state.Closed, POLLIN, 0}};
      const int wait = held.any() ? static_cast<int>(HeldPoll.count()) : -1;
      if (poll(waits, 2, wait) < 0 && errno != EINTR) break;
      if (waits[1].revents) break;
      if (!(waits[0].revents & POLLIN)) continue;
    }
    XEvent event;
    XNextEvent(d, &event);
    const ::Window box = state.Box;
    // The keys the watch holds come reported on the root window and answer nothing.
    if (event.type == KeyPress && event.xkey.window != root && state.Answering &&
        IsAnsweringKey(event.xkey)) {
      state.Answering();
    } else if (state.Managed && event.type == CreateNotify &&
               event.xcreatewindow.parent == DefaultRootWindow(d)) {
      if (made.size() == MadeKept) made.erase(made.begin());
      made.push_back(event.xcreatewindow.window);
      XSelectInput(d, event.xcreatewindow.window, PropertyChangeMask | StructureNotifyMask | keys);
    } else if (state.Managed && event.type == DestroyNotify) {
      std::erase(made, event.xdestroywindow.window);
      if (event.xdestroywindow.window == box) state.Box = 0;
    } else if (!box && (event.type == MapNotify || event.type == PropertyNotify ||
                        event.type == ReparentNotify)) {
      // The box may be told of before it has its name: its names are watched until it does.
      // Under a window manager, its frame may be shown after the box itself.
      if (event.type == MapNotify && !state.Managed)
        XSelectInput(d, event.xmap.window, PropertyChangeMask);
      XSync(d, False);
      state.Box = FindBox(d, title, made);
      if (state.Box) takeBox();
    } else if (state.Managed) {
      // The window manager places the box and hands the keyboard around; a box that went is
      // looked for again.
      if (box && event.type == UnmapNotify && event.xunmap.window == box) state.Box = 0;
    } else if (box && event.type == ConfigureNotify && event.xconfigure.window == box) {
      // The box's own process may place it once more after it was found.
      PlaceBox(d, state);
      XFlush(d);
    } else if (box && event.type == FocusOut && event.xfocus.window == box &&
               event.xfocus.mode == NotifyNormal) {
      // Nobody else hands the keyboard around here: a box that lost it takes it back.
      XSetInputFocus(d, box, RevertToParent, CurrentTime);
      XSync(d, False);
    } else if (box && (event.type == UnmapNotify || event.type == DestroyNotify) &&
               (event.type == UnmapNotify ? event.xunmap.window : event.xdestroywindow.window) ==
                   box) {
      // The keyboard goes back at once, not once the box's process has been waited for: a key
      // pressed right after the box went would reach nobody. A box shown again (its process
      // ended as stuck) is watched in turn.
      state.Box = 0;
      if (state.Before > PointerRoot) XSetInputFocus(d, state.Before, RevertToParent, CurrentTime);
      XSync(d, False);
    }
  }
  if (grabbed) XUngrabKeyboard(d, CurrentTime);
}

}  // namespace

bool SdlX11WindowManagerRuns(void* display) {
  return display && HasWindowManager(static_cast<Display*>(display));
}

// The message box is drawn by a forked copy of the process over a connection of its own. A
// window manager places the new window and gives it the keyboard; without one the box lies where
// its process put it and the keys stay with the window that had them, and the box's own keys
// (Escape and Return) would reach the program behind it. While the box is open, a thread with a
// connection of its own sees it come on the screen; without a window manager it places it and
// hands it the keyboard, and gives the keyboard back to the window that had it when the box is
// gone.
SdlX11BoxWatch SdlX11WatchBox(const std::string& title, std::uintptr_t owner,
                              const SDL_Rect& bounds, void (*answering)()) {
  SdlX11BoxWatch watch;
  Display* d = XOpenDisplay(nullptr);
  if (!d) return watch;
  if (WatchingDisplay) {
    XCloseDisplay(d);
    return watch;
  }
  auto state = std::make_shared<SdlX11BoxState>();
  state->Closed = eventfd(0, EFD_CLOEXEC);
  if (state->Closed < 0) {
    XCloseDisplay(d);
    return watch;
  }
  state->Display = d;
  state->Managed = HasWindowManager(d);
  state->Answering = answering;
  state->Owner = static_cast<unsigned long>(owner);
  state->Bounds = bounds;
  WatchingDisplay = d;
  HandlerBefore = XSetErrorHandler(&WatchError);
  int revert = 0;
  ::Window before = 0;
  XGetInputFocus(d, &before, &revert);
  state->Before = before;
  // Boxes that appear from now on are told of; one that is up already is found at once, or
  // when it gets its names. A window manager shows a box in a frame, in steps that may be done
  // before the box is watched; it then lists the box on the root window, and makes it the
  // active window. The atoms are asked for here, once.
  const ::Window root = DefaultRootWindow(d);
  XSelectInput(d, root, SubstructureNotifyMask | (state->Managed ? PropertyChangeMask : 0));
  ::Window rootOut = 0, parent = 0, *children = nullptr;
  unsigned count = 0;
  if (XQueryTree(d, root, &rootOut, &parent, &children, &count))
    for (unsigned i = 0; i < count; ++i) XSelectInput(d, children[i], PropertyChangeMask);
  if (children) XFree(children);
  for (const char* name : {"_NET_WM_WINDOW_TYPE", "_NET_WM_WINDOW_TYPE_DIALOG", "_NET_WM_NAME"})
    XInternAtom(d, name, False);
  XSync(d, False);
  watch.State = state;
  // The box is forked once the thread waits for events: a thread that starts, or asks the
  // server, as the process forks may hold a lock (the allocator's) that the box's process would
  // wait on for ever.
  std::promise<void> waiting;
  std::future<void> waits = waiting.get_future();
  watch.Thread = std::thread([title, state, waiting = std::move(waiting)]() mutable {
    WatchBox(static_cast<Display*>(state->Display), title, *state, waiting);
  });
  waits.wait_for(std::chrono::seconds(1));
  return watch;
}

void SdlX11BoxClosed(SdlX11BoxWatch& watch) {
  if (!watch.State) return;
  SdlX11BoxState& state = *watch.State;
  const std::uint64_t one = 1;
  [[maybe_unused]] const ssize_t written = write(state.Closed, &one, sizeof one);
  if (watch.Thread.joinable()) watch.Thread.join();
  auto* d = static_cast<Display*>(state.Display);
  if (state.Box && !state.Managed && state.Before > PointerRoot)
    XSetInputFocus(d, state.Before, RevertToParent, CurrentTime);
  XSync(d, False);
  XSetErrorHandler(HandlerBefore);
  WatchingDisplay = nullptr;
  HandlerBefore = nullptr;
  XCloseDisplay(d);
  close(state.Closed);
  watch.State.reset();
}

}  // namespace win::backend
