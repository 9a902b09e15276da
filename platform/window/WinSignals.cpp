// SIGINT and SIGTERM end the program the way closing its windows does: the first one posts
// WM_CLOSE to every visible top-level window (a desktop's close button does the same), so that
// the program runs its own close path. The process ends at once, by the signal's default action,
// when no window is visible to close, when a second such signal comes, or when the close path
// has not ended the process within EndSignalGrace.
//
// The handler only writes the signal's number into a pipe; a watcher thread started with the
// window layer reads it and does the rest outside the signal's context.
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <thread>

#include "platform/window/WinInternal.h"

namespace win::internal {
namespace {

constexpr auto EndSignalGrace = std::chrono::seconds(1);

int gPipe[2] = {-1, -1};
volatile sig_atomic_t gRequested = 0;

void EndBySignal(int sig) {
  struct sigaction action = {};
  action.sa_handler = SIG_DFL;
  sigemptyset(&action.sa_mask);
  sigaction(sig, &action, nullptr);
  raise(sig);
}

void OnEndSignal(int sig) {
  if (gRequested) {
    EndBySignal(sig);
    return;
  }
  gRequested = sig;
  const int saved = errno;
  const unsigned char number = static_cast<unsigned char>(sig);
  while (write(gPipe[1], &number, 1) < 0 && errno == EINTR) {
  }
  errno = saved;
}

BOOL CloseVisible(HWND hwnd, LPARAM data) {
  if (IsWindowVisible(hwnd) && PostMessageW(hwnd, WM_CLOSE, 0, 0)) ++*reinterpret_cast<int*>(data);
  return TRUE;
}

void WatchSignals() {
  unsigned char number = 0;
  ssize_t got;
  while ((got = read(gPipe[0], &number, 1)) < 0 && errno == EINTR) {
  }
  if (got != 1) return;
  int closed = 0;
  EnumWindows(&CloseVisible, reinterpret_cast<LPARAM>(&closed));
  if (closed > 0) std::this_thread::sleep_for(EndSignalGrace);
  EndBySignal(number);
}

}  // namespace

void WatchEndSignals() {
  if (pipe2(gPipe, O_CLOEXEC) != 0) return;
  std::thread(&WatchSignals).detach();
  struct sigaction action = {};
  action.sa_handler = &OnEndSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);
}

}  // namespace win::internal
