/*
 * Keeps a process-wide list of hooks, each with an event range and a procedure, and lets
 * NotifyWinEvent call the matching ones synchronously on the caller's thread.
 */
#include "platform/window/WinEventHook.h"

#include <algorithm>
#include <mutex>
#include <vector>

#include "platform/os/WinError.h"
#include "platform/os/WinSync.h"
#include "platform/os/WinTime.h"

namespace win {

namespace {

struct Hook {
  HWINEVENTHOOK Handle;
  DWORD Min, Max;
  WINEVENTPROC Proc;
};

// --- protected by HooksLock()
std::vector<Hook>& Hooks() {
  static std::vector<Hook> hooks;
  return hooks;
}
std::mutex& HooksLock() {
  static std::mutex lock;
  return lock;
}
// Changed under HooksLock. Starting at 1 keeps handles apart from nullptr, and counting up keeps a
// removed hook's value from being given out again soon.
std::uintptr_t NextHookHandle = 1;

}  // namespace

HWINEVENTHOOK SetWinEventHook(DWORD eventMin, DWORD eventMax, HMODULE, WINEVENTPROC proc, DWORD,
                              DWORD, DWORD) {
  // Equal bounds are valid and select a single event.
  if (!proc || eventMin > eventMax) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  std::lock_guard guard(HooksLock());
  auto handle = reinterpret_cast<HWINEVENTHOOK>(NextHookHandle++);
  Hooks().push_back(Hook{handle, eventMin, eventMax, proc});
  return handle;
}

BOOL UnhookWinEvent(HWINEVENTHOOK hook) {
  std::lock_guard guard(HooksLock());
  auto& hooks = Hooks();
  auto it =
      std::find_if(hooks.begin(), hooks.end(), [hook](const Hook& h) { return h.Handle == hook; });
  if (it == hooks.end()) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  hooks.erase(it);
  return TRUE;
}

void NotifyWinEvent(DWORD event, HWND hwnd, LONG idObject, LONG idChild) {
  // Holds copies, so procedures can change the list during the calls. A hook that an earlier
  // procedure removes is still called in this round.
  std::vector<Hook> due;
  {
    std::lock_guard guard(HooksLock());
    for (const Hook& h : Hooks())
      if (event >= h.Min && event <= h.Max) due.push_back(h);
  }
  // Without the lock: a procedure may hook or unhook.
  for (const Hook& h : due)
    h.Proc(h.Handle, event, hwnd, idObject, idChild, GetCurrentThreadId(), GetTickCount());
}

}  // namespace win
