#include "platform/os/WinProcessPriority.h"

#include <dirent.h>
#include <sys/resource.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <mutex>

#include "platform/os/WinError.h"

namespace win {

namespace {

std::atomic<DWORD> CurrentClass{NORMAL_PRIORITY_CLASS};
std::mutex ApplyLock;
// The nice offset actually applied for the class (guarded by ApplyLock).
int AppliedNice = 0;

bool NiceOfClass(DWORD priorityClass, int& nice) {
  switch (priorityClass) {
    case IDLE_PRIORITY_CLASS:
      nice = 19;
      return true;
    case BELOW_NORMAL_PRIORITY_CLASS:
      nice = 10;
      return true;
    case NORMAL_PRIORITY_CLASS:
      nice = 0;
      return true;
    case ABOVE_NORMAL_PRIORITY_CLASS:
      nice = -5;
      return true;
    case HIGH_PRIORITY_CLASS:
      nice = -10;
      return true;
    case REALTIME_PRIORITY_CLASS:
      nice = -20;
      return true;
    default:
      return false;
  }
}

// Linux keeps the niceness per thread: each thread is moved by the change of the class, so the
// relative priorities that threads set for themselves stay.
void ApplyNice(int nice) {
  const int delta = nice - AppliedNice;
  if (delta == 0) return;
  DIR* tasks = opendir("/proc/self/task");
  if (!tasks) return;
  bool applied = false;
  while (dirent* entry = readdir(tasks)) {
    char* end = nullptr;
    long tid = std::strtol(entry->d_name, &end, 10);
    if (tid <= 0 || *end != '\0') continue;
    errno = 0;
    int current = getpriority(PRIO_PROCESS, static_cast<id_t>(tid));
    if (current == -1 && errno != 0) continue;
    // Refused without the privilege to raise priority: the other threads would be refused too.
    if (setpriority(PRIO_PROCESS, static_cast<id_t>(tid), current + delta) != 0) break;
    applied = true;
  }
  closedir(tasks);
  if (applied) AppliedNice = nice;
}

}  // namespace

HANDLE GetCurrentProcess() {
  return INVALID_HANDLE_VALUE;
}

BOOL SetPriorityClass(HANDLE process, DWORD priorityClass) {
  if (process != GetCurrentProcess()) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  int nice = 0;
  if (!NiceOfClass(priorityClass, nice)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  std::lock_guard lock(ApplyLock);
  CurrentClass.store(priorityClass);
  ApplyNice(nice);
  return TRUE;
}

DWORD GetPriorityClass(HANDLE process) {
  if (process != GetCurrentProcess()) {
    SetLastError(ERROR_INVALID_HANDLE);
    return 0;
  }
  return CurrentClass.load();
}

}  // namespace win
