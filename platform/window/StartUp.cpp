/*
 * Registers the window layer's display and clipboard entries, once per process.
 */
#include "platform/window/StartUp.h"

#include <mutex>

#include "platform/window/WinClipboard.h"
#include "platform/window/WinDisplay.h"

namespace win {

void StartWindowUnits() {
  static std::once_flag once;
  // Concurrent callers wait here until both registrations finish.
  std::call_once(once, [] {
    RegisterDisplayEntries();
    RegisterClipboardEntries();
  });
}

}  // namespace win
