// Inside the window layer: what the window table (WinUser.cpp) and the message queues
// (WinMessages.cpp) ask of each other. Each side keeps its own lock; none of these calls is made
// with the caller's lock held. Not for use outside platform/window.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "platform/window/WinUser.h"

namespace win::internal {

// Where a window stands: the three placement kinds of a window's show state.
enum class ShowKind { Normal, Minimized, Maximized };

// --- asked of the window table ---

// The owner thread of a live window; false (and the thread untouched) for an unknown one.
bool WindowThread(HWND hwnd, DWORD& threadId);
// Runs the window's current procedure (0 for an unknown window or one without procedure).
LRESULT CallProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);

// The first visible window of the thread (passing the message filter) that needs painting.
HWND FindPaintWindow(DWORD threadId, HWND filter);

// --- asked of the message queues ---

// Makes the calling thread's queue when it has none yet.
void EnsureThreadQueue();
// Drops everything posted to the window on its thread's queue, and its timers.
void PurgeWindow(DWORD threadId, HWND hwnd);
// Wakes a thread waiting in GetMessageW to look again (a window of it needs painting).
void WakeThread(DWORD threadId);

// --- asked of the input state (WinInput.cpp) ---

// The character code typed on the keypad while Alt was held (-1 when none), cleared.
int TakeAltCode(bool& leadingZero);
// Whether the key is down as of the messages taken (the state GetKeyState answers).
bool KeyDown(UINT virtualKey);
// A key or mouse-button message left the queue: the synchronous key state follows it.
void MessageTaken(const MSG& msg);
// Shift, Ctrl or Alt held down here that a key press says were up are let go, with no message:
// their release went to no window of ours (the keyboard was on its way between windows, as when
// a window manager's shortcut closed the window that had it), and every later key would
// otherwise come with the modifier.
void LetGoOfModifiersUp(bool shift, bool control, bool alt);
// A destroyed window holds no capture, focus or activation any more.
void ForgetInputWindow(HWND hwnd);
// The window lost the native keyboard focus: when it is the active window, none is.
void DeactivateIfActive(HWND hwnd);
// The window was hidden: when it is the active window, its nearest visible, enabled owner
// becomes active (nothing when it has none).
void HandOnActivation(HWND hwnd);
// A window that stayed active while another of ours held the native keyboard focus (a menu) gets
// the focus back; one that lost the activation gets that back. Nothing for a window that is gone,
// hidden or disabled. Chosen by a click the menu took for itself, the window takes the native
// keyboard focus whoever holds it now.
void RestoreActivation(HWND hwnd, bool byClick);

// --- asked of the input contexts (WinImm.cpp) ---

// What a change of a window's composition began or ended.
struct ImeChange {
  bool Started = false;
  bool Ended = false;
};
// Sets the composition of the window's context (empty text: none); typed text ends one.
ImeChange ChangeComposition(HWND hwnd, const std::u16string& text, int cursor);
// A destroyed window's input context goes with it.
void ForgetImeWindow(HWND hwnd);

// --- asked of the end signals (WinSignals.cpp) ---

// Once the window layer's backend is made: from then on an end signal closes the visible
// top-level windows (the program's own close path), and ends the process when that does not;
// before, it ends the process at once. Takes over the signals if the program has not yet.
void StartEndSignalsOnWindows();
// Around a box that the backend shows from a forked copy of the process (SDL's X11 message box):
// while the calling thread waits in it, an end signal ends that copy, so that the box closes,
// the call returns and the close path runs; the copy would otherwise outlive the program and
// keep its windows on screen. Meanwhile the calling thread takes no end signal, and the copy
// ends when the program does, however it ends.
void ForkedBoxOpening();
void ForkedBoxClosed();

// While it lives, watches the forked copy that shows a box. A copy of a process holds only the
// forking thread: a lock that another thread held at the fork (the sanitizer's allocator, Xlib's
// global lock, the locale's lock) stays held in the copy for ever, and a copy that waits on one
// would never show its box, or never end once it was answered, while the program waits for it. A
// copy seen waiting on a lock for a second is ended.
class ForkedBoxKeeper {
 public:
  // boxWasUp tells, on the keeper's thread, whether the box of the copy shown now was seen on the
  // screen. Without it, a copy seen waiting for input for a second is taken to have had its box
  // up.
  explicit ForkedBoxKeeper(std::function<bool()> boxWasUp = {});
  ~ForkedBoxKeeper();
  ForkedBoxKeeper(const ForkedBoxKeeper&) = delete;
  ForkedBoxKeeper& operator=(const ForkedBoxKeeper&) = delete;
  // Whether a copy was ended as stuck before its box was up since the last call, and no end
  // signal has come since the program started (the box is then to be shown again).
  bool EndedStuckCopy();
  // Whether a copy was ended as stuck after its box had been up: the person may have answered
  // it, and it stuck on its way out (the box is taken as closed, never asked again).
  bool EndedAnsweredCopy();

 private:
  struct Watch;
  std::unique_ptr<Watch> FWatch;
};

// A test setting (KYV_TEST_BOX_COPY_STUCK) makes a box's copy wait on a lock for good, as on one
// that another thread held at the fork: "start", the first copy forked for each box, before its
// box is up; "answer", the copies shown at the time StickForkedBoxCopies is called, which the
// box's watch does as Escape or Return goes down on the box. ForkedBoxCopiesStickOnAnswer tells
// whether the setting is "answer".
bool ForkedBoxCopiesStickOnAnswer();
void StickForkedBoxCopies();

}  // namespace win::internal
