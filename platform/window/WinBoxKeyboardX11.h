// The keyboard for the SDL message box on an X server without a window manager. Kept in the X11
// unit of the SDL backend; this header brings no X11 macros along.
#pragma once

#include <string>
#include <thread>

namespace win::backend {

struct SdlX11BoxWatch {
  std::thread Thread;
  int Closed = -1;  // an event counter that tells the thread the box is closed
};

// Hands the keyboard to the message box with the title while it is open, where no window manager
// does; SdlX11BoxClosed ends that and gives the keyboard back.
SdlX11BoxWatch SdlX11FocusBox(const std::string& title);
void SdlX11BoxClosed(SdlX11BoxWatch& watch);

}  // namespace win::backend
