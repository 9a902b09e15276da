// The SDL backend on a real X server: Xvfb is started for the test. This file holds one test
// only, because the backend is chosen once per process, at the first window call.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

#if KYV_HAVE_X11
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#endif

#include "platform/window/WinDisplay.h"
#include "platform/window/WinUser.h"

extern char** environ;

using namespace win;
using Clock = std::chrono::steady_clock;

namespace {

std::string FindProgram(const char* name) {
  const char* path = std::getenv("PATH");
  std::string dirs = path ? path : "/usr/bin:/bin";
  std::size_t start = 0;
  while (start <= dirs.size()) {
    std::size_t end = dirs.find(':', start);
    if (end == std::string::npos) end = dirs.size();
    std::string candidate = dirs.substr(start, end - start) + "/" + name;
    if (access(candidate.c_str(), X_OK) == 0) return candidate;
    start = end + 1;
  }
  return {};
}

bool Exists(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0;
}

// An Xvfb server on a free display number, ended with the object.
class XvfbServer {
 public:
  bool Start(const std::string& program) {
    for (int n = 90 + getpid() % 40; n < 200; ++n) {
      std::string socket = "/tmp/.X11-unix/X" + std::to_string(n);
      if (Exists(socket) || Exists("/tmp/.X" + std::to_string(n) + "-lock")) continue;
      std::string display = ":" + std::to_string(n);
      const char* argv[] = {program.c_str(), display.c_str(), "-screen", "0",
                            "1280x1024x24",  "-nolisten",     "tcp",     nullptr};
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

void Pump() {
  MSG msg;
  while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&msg);
}

#if KYV_HAVE_X11
bool FindTitle(::Display* display, ::Window window, const std::string& title) {
  char* name = nullptr;
  if (XFetchName(display, window, &name) && name) {
    bool match = title == name;
    XFree(name);
    if (match) return true;
  }
  ::Window root, parent;
  ::Window* children = nullptr;
  unsigned count = 0;
  if (!XQueryTree(display, window, &root, &parent, &children, &count)) return false;
  bool found = false;
  for (unsigned i = 0; i < count && !found; ++i) found = FindTitle(display, children[i], title);
  if (children) XFree(children);
  return found;
}

// Whether the X server comes to list (present) or no longer list a window with the title
// before the deadline.
bool ServerReaches(const std::string& displayName, const std::string& title, bool present) {
  ::Display* display = XOpenDisplay(displayName.c_str());
  if (!display) return false;
  bool reached = false;
  auto deadline = Clock::now() + std::chrono::seconds(5);
  while (Clock::now() < deadline) {
    Pump();
    if (FindTitle(display, DefaultRootWindow(display), title) == present) {
      reached = true;
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  XCloseDisplay(display);
  return reached;
}
#endif

}  // namespace

TEST(WinSdl, WindowShownOnXvfbIsListed) {
  std::string program = FindProgram("Xvfb");
  if (program.empty()) GTEST_SKIP() << "no Xvfb installed: the SDL backend is not tested";
  XvfbServer server;
  ASSERT_TRUE(server.Start(program)) << "Xvfb did not start";
  setenv("DISPLAY", server.Display.c_str(), 1);
  unsetenv("WAYLAND_DISPLAY");
  unsetenv("KYV_HEADLESS");
  setenv("SDL_VIDEODRIVER", "x11", 1);

  ASSERT_FALSE(WindowLayerHeadless());
  EXPECT_EQ(GetSystemMetrics(SM_CXSCREEN), 1280);
  EXPECT_EQ(GetSystemMetrics(SM_CYSCREEN), 1024);

  WNDCLASSW wc;
  wc.lpfnWndProc = DefWindowProcW;
  wc.lpszClassName = u"KyvSdlTestClass";
  ASSERT_NE(RegisterClassW(&wc), 0);
  HWND h = CreateWindowExW(0, u"KyvSdlTestClass", u"KyvXvfbWindow", WS_OVERLAPPEDWINDOW, 50, 60,
                           320, 240, nullptr, nullptr, nullptr, nullptr);
  ASSERT_NE(h, nullptr);
  ShowWindow(h, SW_SHOW);
  Pump();
  EXPECT_TRUE(IsWindowVisible(h));

  bool listed = false;
  EnumWindows(
      [](HWND w, LPARAM data) -> BOOL {
        char16_t title[64];
        GetWindowTextW(w, title, 64);
        if (std::u16string(title) == u"KyvXvfbWindow") *reinterpret_cast<bool*>(data) = true;
        return TRUE;
      },
      reinterpret_cast<LPARAM>(&listed));
  EXPECT_TRUE(listed);
#if KYV_HAVE_X11
  EXPECT_TRUE(ServerReaches(server.Display, "KyvXvfbWindow", true));
  SetWindowTextW(h, u"KyvXvfbRenamed");
  EXPECT_TRUE(ServerReaches(server.Display, "KyvXvfbRenamed", true));
#endif

  EXPECT_TRUE(DestroyWindow(h));
  Pump();
#if KYV_HAVE_X11
  EXPECT_TRUE(ServerReaches(server.Display, "KyvXvfbRenamed", false));
#endif
}
