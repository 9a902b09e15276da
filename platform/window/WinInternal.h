// Inside the window layer: what the window table (WinUser.cpp) and the message queues
// (WinMessages.cpp) ask of each other. Each side keeps its own lock; none of these calls is made
// with the caller's lock held. Not for use outside platform/window.
#pragma once

#include "platform/window/WinUser.h"

namespace win::internal {

// Where a window stands: the three placement kinds of a window's show state.
enum class ShowKind { Normal, Minimized, Maximized };

// --- asked of the window table ---

// The owner thread of a live window; false (and the thread untouched) for an unknown one.
bool WindowThread(HWND hwnd, DWORD& threadId);
// Runs the window's current procedure (0 for an unknown window or one without procedure).
LRESULT CallProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);

// --- asked of the message queues ---

// Makes the calling thread's queue when it has none yet.
void EnsureThreadQueue();
// Drops everything posted to the window on its thread's queue.
void PurgePosted(DWORD threadId, HWND hwnd);

}  // namespace win::internal
