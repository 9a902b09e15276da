// What the X server knows of an SDL window's placement, and the keyboard for the message box, for
// the SDL backend; kept apart from X11's own headers, whose macros clash with the backend's names.
#pragma once

#include <SDL.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>

#include "platform/window/WinBoxKeys.h"

namespace win::backend {

// The client area's place on the screen and its size as the server has them, whether the window
// is mapped, whether a window manager runs, and whether it lists the window as full screen and has
// put a frame around it.
struct SdlX11Place {
  int X = 0, Y = 0, Width = 0, Height = 0;
  bool Managed = false, FullScreen = false, Framed = false;
  // Whether the window itself is mapped (a window manager's frame around it may not be yet).
  bool Mapped = false;
  // The window manager's frame on the left and at the top, as it tells it (Placement only).
  int FrameLeft = 0, FrameTop = 0;
};

// False when the window is not on X11 or the server does not know it.
bool SdlX11Placement(SDL_Window* window, SdlX11Place& place);
// Only the client area's place and size (two round trips instead of five).
bool SdlX11ClientArea(SDL_Window* window, SdlX11Place& place);

// Makes the window a dialog of the owner before it is first shown: transient for the owner's
// window (a window manager keeps it over its owner, and minimises it with it) and of the
// dialog type.
void SdlX11MakeDialog(SDL_Window* window, SDL_Window* owner);

// Makes sure that SDL marks a window with or without a border by the Motif hints: where their
// atom does not exist yet (a server no window manager ran on), SDL makes every window it makes
// transient for the root window instead. Call before the first window is made.
void SdlX11InternWindowAtoms();

// From here on an X error on any connection of the process (a request the server refused, such
// as an answer to a window that has gone meanwhile) is handed to log, and the program goes on;
// a lost connection still ends it. Call after SDL's video started, which puts a handler of its
// own in place.
void SdlX11LogErrors(void (*log)(const std::string& text));

// Whether a window manager runs on the display.
bool SdlX11WindowManagerRuns(void* display);

// The X window that an SDL_SYSWMEVENT tells was configured (moved, sized); 0 for any other.
std::uintptr_t SdlX11ConfiguredWindow(const SDL_Event& e);
// The X window that an SDL_SYSWMEVENT tells was destroyed; 0 for any other event.
std::uintptr_t SdlX11DestroyedWindow(const SDL_Event& e);
// Frees an SDL window whose X window another client destroyed. The server refuses what SDL asks
// about that window as it lets go of it; those refusals are expected and not logged. Returns
// once the server has answered every request made before.
void SdlX11DestroyGone(SDL_Window* window);

// The X window and the point in it (window coordinates) of an X button press or release of
// buttons 1 to 3 that an SDL_SYSWMEVENT carries; false for any other event.
bool SdlX11ButtonAt(const SDL_Event& e, std::uintptr_t* window, int* x, int* y);

// Asks the server not to send the window the keyboard's state each time the pointer enters it.
// SDL brings its keys in line with that state at once, ahead of the key events still queued: a
// key let go just after another went down (Alt in Alt+Enter pressed again and again, while a
// switch to full screen moved the window under the pointer) was let go before the other went
// down, which then came without its modifier, and a key could stay down for good. The state is
// still taken when the window gains the keyboard, the one time keys may have changed unseen.
void SdlX11IgnoreKeymapOnEnter(SDL_Window* window);

// What the thread that watches the message box (and, where no window manager does it, places it
// and keeps the keyboard with it) works with. The connection is opened, and the error handler put
// in place, on the calling thread before the box's process is forked: a fork while another thread
// holds Xlib's global lock (opening a connection, setting a handler) would leave the box's process
// waiting for that lock for ever.
struct SdlX11BoxState {
  void* Display = nullptr;
  bool Managed = false;      // a window manager places the box and hands it the keyboard
  unsigned long Before = 0;  // the window that had the keyboard
  unsigned long Owner = 0;   // the window the box belongs to; 0 for none
  SDL_Rect Bounds{};         // the display the box is kept on
  unsigned long Box = 0;     // the box, once found (written by the thread, read after the join)
  int Closed = -1;           // an event counter that tells the thread the box is closed
  // How many times a box with the title was seen on the screen (written by the thread, read on
  // any).
  std::atomic<int> Seen{0};
  void (*Answering)() = nullptr;  // called as Escape or Return goes down on the box
};

struct SdlX11BoxWatch {
  std::thread Thread;
  std::shared_ptr<SdlX11BoxState> State;
};

// Watches for the message box with the title from before its process is forked until
// SdlX11BoxClosed, and counts each time it is seen on the screen. Where no window manager does
// it, centres the box on its owner's window (owner: its X window, 0 for none), keeps it within
// the bounds, and hands it the keyboard while it is open; SdlX11BoxClosed ends that and gives the
// keyboard back. answering (nullptr for none) is called, on the watching thread, as Escape or
// Return goes down on the box. While one of the keys that answer the box (Escape, Return,
// Enter) that was down as the watch began, or as the box came on the screen, is still down, the
// keyboard is the watch's (where nobody else holds it): that key's repeats and release, and any
// other key, reach neither the box nor any window; it is given back once all such keys are let
// go, or as the watch ends. Other keys held leave the box the keyboard. Both run on the
// thread that shows the box.
SdlX11BoxWatch SdlX11WatchBox(const std::string& title, std::uintptr_t owner,
                              const SDL_Rect& bounds, void (*answering)());
void SdlX11BoxClosed(SdlX11BoxWatch& watch);
// The modifiers held when the X key press that an SDL_SYSWMEVENT carries was made, as the server
// told them with it (KeyShift, KeyControl, KeyAlt); -1 for any other event.
constexpr int KeyShift = 1, KeyControl = 2, KeyAlt = 4;
int SdlX11KeyPressModifiers(const SDL_Event& e);

// Whether the server shows the window (mapped, its ancestors too), asked in one round trip, which
// also means that the server has done every request made before; true when it is not on X11.
bool SdlX11Viewable(SDL_Window* window);
// Returns once the server has done every request made before, and every event it sent before is
// read into Xlib's queue.
void SdlX11Sync(void* display);
// The key code, whether it went down, and the server's time of an X key press or release that an
// SDL_SYSWMEVENT carries; false for any other event.
bool SdlX11KeyEvent(const SDL_Event& e, int* code, bool* press, std::uint32_t* time);
// The keys down now, by key code (one round trip); false when the server cannot be asked.
bool SdlX11KeysDown(void* display, KeySet& keys);
// The key codes of the modifiers (Shift, Control, Alt, the locks ...).
KeySet SdlX11ModifierKeys(void* display);

}  // namespace win::backend
