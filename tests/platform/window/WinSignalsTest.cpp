#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <thread>

#include "platform/window/WinSignals.h"
#include "platform/window/WinUser.h"
#include "tests/support/TestSupport.h"

using namespace win;

namespace {

// A visible window ends the process with 3 when closed (or, refusing, lets it run); a hidden one
// with 4. A timer ends a process that nothing ended with 5.
bool RefuseClose = false;

LRESULT VisibleProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  if (msg == WM_CLOSE) {
    if (!RefuseClose) std::_Exit(3);
    return 0;
  }
  return DefWindowProcW(hwnd, msg, wParam, lParam);
}

LRESULT HiddenProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  if (msg == WM_CLOSE) std::_Exit(4);
  return DefWindowProcW(hwnd, msg, wParam, lParam);
}

HWND MakeSignalsWindow(const char16_t* name, WNDPROC proc, DWORD style) {
  WNDCLASSW wc;
  wc.lpfnWndProc = proc;
  wc.lpszClassName = name;
  RegisterClassW(&wc);
  return CreateWindowExW(0, name, u"", style, 0, 0, 100, 100, nullptr, nullptr, nullptr, nullptr);
}

void SignalAndRun(int sig) {
  kyvtest::DefaultEndSignals();
  MakeSignalsWindow(u"KyvSignalVisible", &VisibleProc, WS_POPUP | WS_VISIBLE);
  MakeSignalsWindow(u"KyvSignalHidden", &HiddenProc, WS_POPUP);
  SetTimer(nullptr, 1, 10000, nullptr);
  kill(getpid(), sig);
  MSG msg;
  while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
    if (msg.message == WM_TIMER) std::_Exit(5);
    DispatchMessageW(&msg);
  }
  std::_Exit(6);
}

// SIGTERM, SIGINT and SIGHUP close the visible windows, so that the program ends through its
// own close path; a close that does not end it is followed by the signal's own end.
TEST(WinSignals, AnEndSignalClosesTheVisibleWindows) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  for (int sig : {SIGTERM, SIGINT, SIGHUP}) {
    RefuseClose = false;
    EXPECT_EXIT(SignalAndRun(sig), ::testing::ExitedWithCode(3), "") << sig;
    RefuseClose = true;
    EXPECT_EXIT(SignalAndRun(sig), ::testing::KilledBySignal(sig), "") << sig;
  }
}

// A close path that ends the program with a code of its own.
LRESULT EndingProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  if (msg == WM_CLOSE) EndProcess(3);
  return DefWindowProcW(hwnd, msg, wParam, lParam);
}

[[noreturn]] void SignalBeforeAnyWindow(int sig) {
  kyvtest::DefaultEndSignals();
  WatchEndSignals();
  kill(getpid(), sig);
  std::this_thread::sleep_for(std::chrono::seconds(10));
  std::_Exit(5);
}

// Whoever started the program sees that a signal ended it: at once when it comes before the
// window layer has started, and after the close path it asked for, whatever code that path
// ends with. Without a signal the code stands.
TEST(WinSignals, AfterAnEndSignalTheProgramEndsByIt) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  for (int sig : {SIGTERM, SIGINT, SIGHUP}) {
    EXPECT_EXIT(SignalBeforeAnyWindow(sig), ::testing::KilledBySignal(sig), "") << sig;
    EXPECT_EXIT(
        {
          kyvtest::DefaultEndSignals();
          MakeSignalsWindow(u"KyvSignalEnding", &EndingProc, WS_POPUP | WS_VISIBLE);
          kill(getpid(), sig);
          MSG msg;
          while (GetMessageW(&msg, nullptr, 0, 0) > 0) DispatchMessageW(&msg);
          std::_Exit(6);
        },
        ::testing::KilledBySignal(sig), "")
        << sig;
  }
  EXPECT_EXIT(EndProcess(3), ::testing::ExitedWithCode(3), "");
}

// The handler a signal has after the end signals were taken over by a program that was started
// with the signal ignored: 7 when it stays ignored, 8 when it was taken. Nothing may have taken
// the signal before (9).
[[noreturn]] void StartedIgnoring(int sig) {
  struct sigaction was = {};
  if (sigaction(sig, nullptr, &was) != 0 ||
      (was.sa_handler != SIG_DFL && was.sa_handler != SIG_IGN))
    std::_Exit(9);
  signal(sig, SIG_IGN);
  WatchEndSignals();
  struct sigaction now = {};
  sigaction(sig, nullptr, &now);
  // Ignored, it ends nothing; taken, it would end the process by it.
  if (now.sa_handler == SIG_IGN) raise(sig);
  std::_Exit(now.sa_handler == SIG_IGN ? 7 : 8);
}

// A shell starts a background job with SIGINT ignored, so that a Ctrl+C meant for the
// foreground does not end it, and nohup starts a program with SIGHUP ignored: both stay
// ignored. SIGTERM, which nobody ignores to that end, is taken over all the same.
TEST(WinSignals, AnInterruptOrHangUpIgnoredFromTheStartStaysIgnored) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const struct {
    int Signal;
    int Code;
  } cases[] = {{SIGINT, 7}, {SIGHUP, 7}, {SIGTERM, 8}};
  for (const auto& c : cases)
    EXPECT_EXIT(StartedIgnoring(c.Signal), ::testing::ExitedWithCode(c.Code), "") << c.Signal;
}

}  // namespace
