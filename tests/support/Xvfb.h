// Starting an Xvfb server for the tests that need a real X display, finding programs, running a
// tool with its output read line by line, and screenshots of the server.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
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

  // The process that holds the display number: an X server writes its id into the lock file.
  static pid_t LockHolder(int number) {
    std::ifstream lock("/tmp/.X" + std::to_string(number) + "-lock");
    long id = 0;
    return lock >> id ? static_cast<pid_t>(id) : -1;
  }

 public:
  bool Start(const std::string& program) {
    // KYV_XVFB_DISPLAYS=FIRST-LAST keeps the servers to those display numbers, on a machine
    // whose other users keep to numbers of their own.
    int first = 90, last = 199, start = 90 + getpid() % 40;
    if (const char* range = std::getenv("KYV_XVFB_DISPLAYS");
        range && std::sscanf(range, "%d-%d", &first, &last) == 2 && 0 <= first && first <= last)
      start = first + getpid() % (last - first + 1);
    else
      first = 90, last = 199;
    for (int i = 0; i <= last - first; ++i) {
      const int n = first + (start - first + i) % (last - first + 1);
      std::string socket = "/tmp/.X11-unix/X" + std::to_string(n);
      if (Exists(socket) || Exists("/tmp/.X" + std::to_string(n) + "-lock")) continue;
      std::string display = ":" + std::to_string(n);
      // No reset when the last client leaves: a key map a test sets up with a short-lived
      // client before its own connection must outlive that client.
      const std::string screen = Size + "x" + std::to_string(Depth);
      const char* argv[] = {program.c_str(), display.c_str(), "-screen",  "0",    screen.c_str(),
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
        // Another test may have started a server on the same number at the same time: the
        // socket is ours only while the lock names our server (the other one then gives up).
        if (Exists(socket) && LockHolder(n) == FPid) {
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
  // The screen's colour depth and size, set before Start.
  int Depth = 24;
  std::string Size = "1280x1024";

 private:
  pid_t FPid = -1;
};

// A program run with its standard output and error in a log file; killed and reaped with the
// object if it still runs.
class LoggedProcess {
 public:
  bool Start(const std::vector<std::string>& args, const std::filesystem::path& log) {
    std::vector<char*> argv;
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    // The program starts with the end signals at their defaults, however the test run was
    // started: what it makes of them is what the tests look at.
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    DefaultEndSignalsIn(attributes);
    const int rc = posix_spawn(&FPid, argv[0], &actions, &attributes, argv.data(), environ);
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) FPid = -1;
    return rc == 0;
  }

  pid_t Pid() const { return FPid; }

  // The wait status once the process has ended within the time; nothing while it still runs.
  std::optional<int> WaitStatus(std::chrono::milliseconds limit) {
    if (FPid <= 0) return FStatus;
    for (const auto deadline = std::chrono::steady_clock::now() + limit;;
         std::this_thread::sleep_for(std::chrono::milliseconds(10))) {
      int status = 0;
      if (waitpid(FPid, &status, WNOHANG) == FPid) {
        FPid = -1;
        FStatus = status;
        return status;
      }
      if (std::chrono::steady_clock::now() > deadline) return std::nullopt;
    }
  }

  ~LoggedProcess() {
    if (FPid <= 0) return;
    kill(FPid, SIGKILL);
    int status;
    waitpid(FPid, &status, 0);
  }

 private:
  pid_t FPid = -1;
  std::optional<int> FStatus;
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

// The build tree: the parent of this test executable's folder; empty when its path is unknown.
inline std::filesystem::path BuildDir() {
  std::error_code ec;
  const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", ec);
  return ec ? std::filesystem::path() : self.parent_path().parent_path();
}

// A tool built with the tests, in the build tree's tools folder; empty when the tree is unknown.
inline std::filesystem::path BuiltTool(const std::string& name) {
  const std::filesystem::path build = BuildDir();
  return build.empty() ? build : build / "tools" / name;
}

// A rectangle in screen pixels, right and bottom exclusive.
struct ScreenRect {
  int Left = 0, Top = 0, Right = 0, Bottom = 0;
  int CenterX() const { return (Left + Right) / 2; }
  int CenterY() const { return (Top + Bottom) / 2; }
};

// A tool run with its stdout (and, when asked, its stderr) on a pipe, read into lines; killed at
// the end unless it has ended.
class ToolRun {
  using Clock = std::chrono::steady_clock;

 public:
  bool Start(const std::vector<std::string>& args, bool withErrors = false) {
    int fds[2];
    if (pipe(fds) != 0) return false;
    std::vector<char*> argv;
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
    if (withErrors) posix_spawn_file_actions_adddup2(&actions, fds[1], 2);
    posix_spawn_file_actions_addclose(&actions, fds[0]);
    const int rc = posix_spawn(&FPid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(fds[1]);
    FFd = fds[0];
    fcntl(FFd, F_SETFL, fcntl(FFd, F_GETFL) | O_NONBLOCK);
    if (rc != 0) FPid = -1;
    return rc == 0;
  }

  // Reads lines until one equals line or the time is up.
  bool WaitForLine(const std::string& line, int timeoutMs) {
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    for (std::size_t seen = 0;;) {
      for (; seen < Lines.size(); ++seen)
        if (Lines[seen] == line) return true;
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
      if (left <= 0 || !ReadSome(static_cast<int>(left))) return false;
    }
  }

  // The exit status once the tool has ended within the time; -1 otherwise (then it is killed).
  int Wait(int timeoutMs) {
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    int status = 0;
    while (waitpid(FPid, &status, WNOHANG) == 0) {
      if (Clock::now() > deadline) {
        Kill();
        return -1;
      }
      ReadSome(20);
    }
    FPid = -1;
    EndSignal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
    while (ReadSome(0)) {
    }
    // The output's last line may end without a line feed.
    if (!FPartial.empty()) Lines.push_back(std::exchange(FPartial, std::string()));
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

  void Kill() {
    if (FPid <= 0) return;
    kill(FPid, SIGKILL);
    int status;
    waitpid(FPid, &status, 0);
    FPid = -1;
  }

  // The process id while the tool runs; -1 before it starts and after it ended.
  pid_t Pid() const { return FPid; }

  ~ToolRun() {
    Kill();
    if (FFd >= 0) close(FFd);
  }

  // The rectangles the tool reported: "control <name> <left> <top> <right> <bottom>" lines by
  // name, and a "window <left> <top> <width> <height>" line as "window".
  std::map<std::string, ScreenRect> Controls() const {
    std::map<std::string, ScreenRect> controls;
    for (const auto& l : Lines) {
      std::istringstream in(l);
      std::string word, name;
      ScreenRect r;
      in >> word;
      if (word == "control" && in >> name >> r.Left >> r.Top >> r.Right >> r.Bottom)
        controls[name] = r;
      if (word == "window" && in >> r.Left >> r.Top >> r.Right >> r.Bottom) {
        r.Right += r.Left;
        r.Bottom += r.Top;
        controls["window"] = r;
      }
    }
    return controls;
  }

  std::vector<std::string> Lines;
  // The signal that ended the tool, once Wait saw it end; 0 when it exited.
  int EndSignal = 0;

 private:
  // Waits at most timeoutMs for output; false when nothing came (or the pipe closed).
  bool ReadSome(int timeoutMs) {
    pollfd p{FFd, POLLIN, 0};
    if (poll(&p, 1, timeoutMs) <= 0) return false;
    char buffer[4096];
    const ssize_t n = read(FFd, buffer, sizeof buffer);
    if (n <= 0) return false;
    FPartial.append(buffer, static_cast<std::size_t>(n));
    for (std::size_t nl; (nl = FPartial.find('\n')) != std::string::npos;) {
      Lines.push_back(FPartial.substr(0, nl));
      FPartial.erase(0, nl + 1);
    }
    return true;
  }

  pid_t FPid = -1;
  int FFd = -1;
  std::string FPartial;
};

// A pixel expected in a screenshot.
struct PixelCheck {
  std::string What;
  int X, Y;
  std::uint32_t Expected;
};

// A screenshot of the whole server (taken with ImageMagick's import), 0xRRGGBB per pixel.
class Screen {
  using Clock = std::chrono::steady_clock;

 public:
  static constexpr int Width = 1280, Height = 1024;

  bool Take(const std::string& import, const std::string& display,
            const std::filesystem::path& dir) {
    const std::string shot = (dir / "root.rgb").string();
    if (RunProgram({import, "-display", display, "-window", "root", "-depth", "8", "rgb:" + shot},
                   20000) != 0)
      return false;
    std::ifstream in(shot, std::ios::binary);
    FRgb.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return FRgb.size() >= std::size_t(Width) * Height * 3;
  }

  // Takes screenshots until every pixel is as expected or the time is up; whether they were.
  bool TakeUntil(const std::string& import, const std::string& display,
                 const std::filesystem::path& dir, const std::vector<PixelCheck>& checks,
                 int timeoutMs) {
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
      bool all = Take(import, display, dir);
      for (const PixelCheck& c : checks) all = all && At(c.X, c.Y) == c.Expected;
      if (all) return true;
      if (Clock::now() > deadline) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
  }

  // The pixel's colour; 0xFFFFFFFF outside the screen or without a whole screenshot.
  std::uint32_t At(int x, int y) const {
    if (x < 0 || y < 0 || x >= Width || y >= Height ||
        FRgb.size() < std::size_t(Width) * Height * 3)
      return 0xFFFFFFFFu;
    const unsigned char* p = &FRgb[(std::size_t(y) * Width + x) * 3];
    return (std::uint32_t(p[0]) << 16) | (std::uint32_t(p[1]) << 8) | p[2];
  }

  // Pixels whose every channel is below half: text on light faces.
  int InkIn(const ScreenRect& r) const {
    int ink = 0;
    for (int y = r.Top; y < r.Bottom; ++y)
      for (int x = r.Left; x < r.Right; ++x) {
        const std::uint32_t c = At(x, y);
        ink += (c >> 16) < 0x80 && ((c >> 8) & 0xFF) < 0x80 && (c & 0xFF) < 0x80;
      }
    return ink;
  }

 private:
  std::vector<unsigned char> FRgb;
};

}  // namespace kyvtest
