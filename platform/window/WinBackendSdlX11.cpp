// The X11 window behind an SDL window. Kept apart from the backend: SDL's system window header
// defines the X11 macros (None, Window, Cursor ...) that would clash with the backend's names.
#include <SDL.h>
#include <SDL_syswm.h>

#include <cstdint>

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
