#include <gtest/gtest.h>

#include <linux/futex.h>
#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <thread>

#include "platform/window/WinInternal.h"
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

// A box's copy: it waits for input for the time given (0: not at all), then on a lock for good,
// as on one that another thread held at the fork. Only system calls: the fork copied one thread
// of a process with several.
[[noreturn]] void StuckBoxCopy(int inputMs) {
  if (inputMs > 0) poll(nullptr, 0, inputMs);
  static int word = 0;
  for (;;) syscall(SYS_futex, &word, FUTEX_WAIT_PRIVATE, 0, nullptr, nullptr, 0);
}

// The keeper ends a box's copy stuck on a lock. A copy whose box was seen on the screen was
// perhaps answered, as keys pressed by habit answer a box within its first second: it is taken
// as closed, and never asked again, however briefly it waited for input. One whose box was never
// up is to be shown again, also when it waited for input (a reply of the server) on its way.
// Before, a copy that had not waited for input for a whole second was shown again.
TEST(WinSignals, AStuckBoxCopyIsShownAgainOnlyIfItsBoxWasNeverUp) {
  const struct {
    int InputMs;  // how long the copy waits for input before it is stuck
    bool BoxUp;   // whether its box was seen on the screen
  } cases[] = {{300, true}, {0, false}, {300, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.InputMs << " ms of input, box up: " << c.BoxUp);
    internal::ForkedBoxOpening();
    bool answered = false, stuck = false;
    {
      internal::ForkedBoxKeeper keeper([&c] { return c.BoxUp; });
      const pid_t copy = fork();
      if (copy == 0) StuckBoxCopy(c.InputMs);
      ASSERT_GT(copy, 0);
      int status = 0;
      pid_t reaped = 0;
      for (const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
           std::chrono::steady_clock::now() < deadline && !(answered || stuck);
           std::this_thread::sleep_for(std::chrono::milliseconds(20))) {
        if (reaped == 0) reaped = waitpid(copy, &status, WNOHANG);
        answered = keeper.EndedAnsweredCopy();
        stuck = keeper.EndedStuckCopy();
      }
      if (reaped == 0) {
        kill(copy, SIGKILL);
        reaped = waitpid(copy, &status, 0);
      }
      EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
    }
    internal::ForkedBoxClosed();
    EXPECT_EQ(answered, c.BoxUp);
    EXPECT_EQ(stuck, !c.BoxUp);
  }
}

}  // namespace
