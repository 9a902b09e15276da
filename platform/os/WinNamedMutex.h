// Named mutexes that other processes of the same user see (kernel32 CreateMutexA/OpenMutexA
// with a name), for telling whether another copy of the program runs.
//
// A named mutex is a lock file in the user's runtime folder ($XDG_RUNTIME_DIR, else the private
// temporary folder) with two open-file-description locks: a shared one that every process
// holding a handle keeps (the mutex "exists" while any process has it open) and an exclusive
// one that the owner holds. Ownership belongs to the process, not to a thread: a wait in the
// owning process always succeeds. When the owner ends without closing its handles, the next
// wait that takes the mutex answers WAIT_ABANDONED. ReleaseMutex does not apply to these
// handles; closing the last handle of the process releases the mutex.
#pragma once

#include "platform/os/WinHandle.h"
#include "platform/os/WinTypes.h"

namespace win {

constexpr DWORD MUTEX_ALL_ACCESS = 0x001F0001;
constexpr DWORD SYNCHRONIZE = 0x00100000;

// A nullptr name makes an unnamed mutex (CreateMutexW). For a name: the handle of the mutex of
// that name, made when no process has it; ERROR_ALREADY_EXISTS when it existed, and then the
// caller does not own it even when it asked to.
HANDLE CreateMutexA(SECURITY_ATTRIBUTES* attributes, BOOL initialOwner, const char* name);
// nullptr with ERROR_FILE_NOT_FOUND when no process has a mutex of that name.
HANDLE OpenMutexA(DWORD desiredAccess, BOOL inheritHandle, const char* name);

}  // namespace win
