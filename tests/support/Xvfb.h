// Starting an Xvfb server for the tests that need a real X display, and finding programs.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/TestSupport.h"

extern char** environ;

namespace kyvtest {

inline bool Exists(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0;
}

// An Xvfb server on a free display number, ended with the object.
class XvfbServer {
  using Clock = std::chrono::steady_clock;

 public:
  bool Start(const std::string& program) {
    for (int n = 90 + getpid() % 40; n < 200; ++n) {
      std::string socket = "/tmp/.X11-unix/X" + std::to_string(n);
      if (Exists(socket) || Exists("/tmp/.X" + std::to_string(n) + "-lock")) continue;
      std::string display = ":" + std::to_string(n);
      // No reset when the last client leaves: a key map a test sets up with a short-lived
      // client before its own connection must outlive that client.
      const char* argv[] = {program.c_str(), display.c_str(), "-screen",  "0",    "1280x1024x24",
                            "-nolisten",     "tcp",           "-noreset", nullptr};
      posix_spawn_file_actions_t actions;
      posix_spawn_file_actions_init(&actions);
      posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
      posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
      int rc = posix_spawn(&FPid, program.c_str(), &actions, nullptr,
                           const_cast<char* const*>(argv), environ);
      posix_spawn_file_actions_destroy(&actions);
      if (rc != 0) return false;
      auto deadline = Clock::now() + std::chrono::seconds(10);
      while (Clock::now() < deadline) {
        if (Exists(socket)) {
          Display = display;
          return true;
        }
        int status;
        if (waitpid(FPid, &status, WNOHANG) == FPid) break;  // the number was taken
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
      }
      Stop();
    }
    return false;
  }

  // Points this process's SDL windows at the server instead of the headless backend; call before
  // any window code runs, since the backend is chosen at the first window call.
  void UseAsDisplay() const {
    setenv("DISPLAY", Display.c_str(), 1);
    unsetenv("WAYLAND_DISPLAY");
    unsetenv("KYV_HEADLESS");
    setenv("SDL_VIDEODRIVER", "x11", 1);
  }

  void Stop() {
    if (FPid <= 0) return;
    kill(FPid, SIGTERM);
    auto deadline = Clock::now() + std::chrono::seconds(5);
    int status;
    while (waitpid(FPid, &status, WNOHANG) == 0) {
      if (Clock::now() > deadline) {
        kill(FPid, SIGKILL);
        waitpid(FPid, &status, 0);
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    FPid = -1;
  }

  ~XvfbServer() { Stop(); }

  std::string Display;

 private:
  pid_t FPid = -1;
};

// Runs a program with its arguments (output discarded) and waits for it at most timeoutMs;
// its exit status, or -1 when it could not start or did not end in time (it is then killed).
inline int RunProgram(const std::vector<std::string>& args, int timeoutMs) {
  std::vector<char*> argv;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid = -1;
  int rc = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return -1;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  int status = 0;
  while (waitpid(pid, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > deadline) {
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
      return -1;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace kyvtest
