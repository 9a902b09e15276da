// The X11 window behind an SDL window. Kept apart from the backend: SDL's system window header
// defines the X11 macros (None, Window, Cursor ...) that would clash with the backend's names.
#include <SDL.h>
#include <SDL_syswm.h>
#include <X11/Xatom.h>

#include <cstdint>

#include "platform/window/WinBackendSdlX11.h"

namespace win::backend {

std::uintptr_t SdlX11WindowId(SDL_Window* window) {
  SDL_SysWMinfo info;
  SDL_VERSION(&info.version);
  if (!SDL_GetWindowWMInfo(window, &info) || info.subsystem != SDL_SYSWM_X11) return 0;
  return static_cast<std::uintptr_t>(info.info.x11.window);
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

bool SdlX11Placement(SDL_Window* window, SdlX11Place& place) {
  SDL_SysWMinfo info;
  SDL_VERSION(&info.version);
  if (!SDL_GetWindowWMInfo(window, &info) || info.subsystem != SDL_SYSWM_X11) return false;
  Display* d = info.info.x11.display;
  const ::Window root = DefaultRootWindow(d);
  ::Window child = 0;
  XWindowAttributes a{};
  if (!XGetWindowAttributes(d, info.info.x11.window, &a) ||
      !XTranslateCoordinates(d, info.info.x11.window, root, 0, 0, &place.X, &place.Y, &child))
    return false;
  place.Width = a.width;
  place.Height = a.height;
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
  read(info.info.x11.window, "_NET_FRAME_EXTENTS", XA_CARDINAL,
       [&](const long* sides, unsigned long n) {
         for (unsigned long i = 0; i < n; ++i) place.Framed |= sides[i] != 0;
       });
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

}  // namespace win::backend
