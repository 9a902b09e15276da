// Process priority classes (kernel32 GetCurrentProcess, SetPriorityClass, GetPriorityClass).
#pragma once

#include "platform/os/WinTypes.h"

namespace win {

constexpr DWORD NORMAL_PRIORITY_CLASS = 0x20;
constexpr DWORD IDLE_PRIORITY_CLASS = 0x40;
constexpr DWORD HIGH_PRIORITY_CLASS = 0x80;
constexpr DWORD REALTIME_PRIORITY_CLASS = 0x100;
constexpr DWORD BELOW_NORMAL_PRIORITY_CLASS = 0x4000;
constexpr DWORD ABOVE_NORMAL_PRIORITY_CLASS = 0x8000;

// The pseudo handle of the calling process; other process handles are not supported.
HANDLE GetCurrentProcess();
// Records the class and applies the matching nice value to every thread of the process, best
// effort: raising the priority without the privilege leaves the niceness as it was and still
// succeeds, as callers never read the answer. Unknown classes fail with
// ERROR_INVALID_PARAMETER, other handles with ERROR_INVALID_HANDLE.
BOOL SetPriorityClass(HANDLE process, DWORD priorityClass);
// The class last set (NORMAL_PRIORITY_CLASS at start); 0 for another handle.
DWORD GetPriorityClass(HANDLE process);

}  // namespace win
