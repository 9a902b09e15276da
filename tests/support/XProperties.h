// Reading window properties from the X server, for the tests that talk to it themselves (they
// link Xlib; its macros keep this header out of the others).
#pragma once

#include <X11/Xatom.h>
#include <X11/Xlib.h>

namespace kyvtest {

// Whether the window's list of atoms under the property (as _NET_WM_STATE or
// _NET_WM_WINDOW_TYPE) holds the atom of the name.
inline bool WindowListsAtom(::Display* display, ::Window window, const char* property,
                            const char* name) {
  const Atom wanted = XInternAtom(display, name, False);
  Atom type = 0;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  bool listed = false;
  if (XGetWindowProperty(display, window, XInternAtom(display, property, False), 0, 64, False,
                         XA_ATOM, &type, &format, &count, &after, &data) == Success &&
      data && format == 32)
    for (unsigned long i = 0; i < count; ++i)
      listed = listed || reinterpret_cast<const Atom*>(data)[i] == wanted;
  if (data) XFree(data);
  return listed;
}

}  // namespace kyvtest
