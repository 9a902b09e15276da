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

}  // namespace win::backend
