// What the X server knows of an SDL window's placement, for the SDL backend; kept apart from X11's
// own headers, whose macros clash with the backend's names.
#pragma once

#include <SDL.h>

namespace win::backend {

// The client area's place on the screen and its size as the server has them, whether a window
// manager runs, and whether it lists the window as full screen and has put a frame around it.
struct SdlX11Place {
  int X = 0, Y = 0, Width = 0, Height = 0;
  bool Managed = false, FullScreen = false, Framed = false;
};

// False when the window is not on X11 or the server does not know it.
bool SdlX11Placement(SDL_Window* window, SdlX11Place& place);

}  // namespace win::backend
