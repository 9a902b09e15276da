// An end signal while the SDL backend shows its message box on a real X server (Xvfb, started
// for the test). On X11 the box runs in a forked copy of the process; the signal must end that
// copy too, so that the box's call returns and the program closes through its own path.
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>

#include "platform/window/WinUser.h"
#include "tests/support/TestSupport.h"
#include "tests/support/Xvfb.h"

using namespace win;

namespace {

// Whether a process started by this thread still runs (the box's forked copy).
bool BoxChildLeft() {
  std::ifstream children("/proc/self/task/" + std::to_string(syscall(SYS_gettid)) + "/children");
  long pid = 0;
  return static_cast<bool>(children >> pid);
}

// The program's window: closed (the close path) it ends the process with 3, or with 7 while the
// box's copy still runs.
LRESULT BoxSignalWindowProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  if (msg == WM_CLOSE) std::_Exit(BoxChildLeft() ? 7 : 3);
  return DefWindowProcW(hwnd, msg, wParam, lParam);
}

[[noreturn]] void SignalDuringTheBox(int sig) {
  kyvtest::DefaultEndSignals();
  WNDCLASSW wc;
  wc.lpfnWndProc = &BoxSignalWindowProc;
  wc.lpszClassName = u"KyvBoxSignalWindow";
  RegisterClassW(&wc);
  CreateWindowExW(0, u"KyvBoxSignalWindow", u"", WS_POPUP | WS_VISIBLE, 0, 0, 200, 100, nullptr,
                  nullptr, nullptr, nullptr);
  std::thread([sig] {
    std::this_thread::sleep_for(std::chrono::milliseconds(700));
    kill(getpid(), sig);
  }).detach();
  // Nobody clicks: only the signal can end the box.
  MessageBoxW(nullptr, u"The show asked for a prohibited command", u"", MB_OK);
  MSG msg;
  while (GetMessageW(&msg, nullptr, 0, 0) > 0) DispatchMessageW(&msg);
  std::_Exit(6);
}

TEST(WinSdlBoxSignal, AnEndSignalClosesTheBoxAndThenTheProgram) {
  // The death tests' processes run this test again up to the statement: they take the parent's
  // server through the environment instead of starting (and leaving behind) their own.
  kyvtest::XvfbServer server;
  if (!std::getenv("KYV_BOX_SIGNAL_DISPLAY")) {
    const std::string program = kyvtest::FindProgram("Xvfb");
    if (program.empty()) KYV_SKIP_MISSING("no Xvfb installed: the SDL message box is not tested");
    ASSERT_TRUE(server.Start(program)) << "Xvfb did not start";
    // Only the death tests' processes choose a backend, each its own.
    server.UseAsDisplay();
    setenv("KYV_BOX_SIGNAL_DISPLAY", "1", 1);
  }
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  for (int sig : {SIGTERM, SIGINT})
    EXPECT_EXIT(SignalDuringTheBox(sig), ::testing::ExitedWithCode(3), "") << sig;
  unsetenv("KYV_BOX_SIGNAL_DISPLAY");
}

}  // namespace
