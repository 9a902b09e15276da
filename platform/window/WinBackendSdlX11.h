// What the X server knows of an SDL window's placement, and the keyboard for the message box, for
// the SDL backend; kept apart from X11's own headers, whose macros clash with the backend's names.
#pragma once

#include <SDL.h>

#include <string>
#include <thread>

namespace win::backend {

// The client area's place on the screen and its size as the server has them, whether a window
// manager runs, and whether it lists the window as full screen and has put a frame around it.
struct SdlX11Place {
  int X = 0, Y = 0, Width = 0, Height = 0;
  bool Managed = false, FullScreen = false, Framed = false;
};

// False when the window is not on X11 or the server does not know it.
bool SdlX11Placement(SDL_Window* window, SdlX11Place& place);

struct SdlX11BoxWatch {
  std::thread Thread;
  int Closed = -1;  // an event counter that tells the thread the box is closed
};

// Hands the keyboard to the message box with the title while it is open, where no window manager
// does; SdlX11BoxClosed ends that and gives the keyboard back.
SdlX11BoxWatch SdlX11FocusBox(const std::string& title);
void SdlX11BoxClosed(SdlX11BoxWatch& watch);

}  // namespace win::backend
