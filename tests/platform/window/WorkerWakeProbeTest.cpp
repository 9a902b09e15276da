// Independent probe of a GUI thread waiting in GetMessageW while a worker posts and sends to its
// window: every post and send wakes it, also when it was looking for a window to paint (each
// handled message leaves the window to repaint, so the owner searches before every wait).
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <thread>

#include "platform/window/WinUser.h"

using namespace std::chrono_literals;

namespace {

constexpr win::UINT kPing = win::WM_APP + 1;
constexpr win::UINT kDone = win::WM_APP + 2;

struct TShared {
  std::mutex Mutex;
  std::condition_variable Handled;
  int Count = 0;  // pings handled by the GUI thread
  int Paints = 0;
  int Kicks = 0;  // wake-ups the watchdog had to give
};
TShared* gShared = nullptr;

win::LRESULT PingProc(win::HWND hwnd, win::UINT msg, win::WPARAM wParam, win::LPARAM lParam) {
  if (msg == kPing) {
    win::InvalidateRect(hwnd, nullptr, 0);
    std::lock_guard<std::mutex> lock(gShared->Mutex);
    ++gShared->Count;
    gShared->Handled.notify_all();
    return static_cast<win::LRESULT>(wParam) + 1;
  }
  if (msg == win::WM_PAINT) {
    win::PAINTSTRUCT ps;
    win::BeginPaint(hwnd, &ps);
    win::EndPaint(hwnd, &ps);
    ++gShared->Paints;  // GUI thread only
    return 0;
  }
  return win::DefWindowProcW(hwnd, msg, wParam, lParam);
}

}  // namespace

TEST(WorkerWakeProbe, PostsAndSendsFromAWorkerWakeTheWaitingOwner) {
  setenv("KYV_HEADLESS", "1", 0);
  TShared shared;
  gShared = &shared;
  win::WNDCLASSW wc;
  wc.lpfnWndProc = PingProc;
  wc.lpszClassName = u"KyvWakeProbe";
  win::RegisterClassW(&wc);
  win::HWND wnd = win::CreateWindowExW(0, u"KyvWakeProbe", u"", win::WS_POPUP | win::WS_VISIBLE, 0,
                                       0, 50, 50, nullptr, nullptr, nullptr, nullptr);
  ASSERT_NE(wnd, nullptr);

  constexpr int kRounds = 1500;
  std::atomic<bool> finished{false};
  int wrongAnswers = 0;
  std::thread worker([&] {
    for (int i = 0; i < kRounds; ++i) {
      if (i % 3 == 2) {
        // A send waits for the owner; the watchdog's kick bounds it if a wake-up is lost.
        if (win::SendMessageW(wnd, kPing, static_cast<win::WPARAM>(i), 0) != i + 1) ++wrongAnswers;
        continue;
      }
      std::unique_lock<std::mutex> lock(shared.Mutex);
      const int before = shared.Count;
      lock.unlock();
      win::PostMessageW(wnd, kPing, static_cast<win::WPARAM>(i), 0);
      lock.lock();
      if (!shared.Handled.wait_for(lock, 30s, [&] { return shared.Count > before; })) break;
    }
    win::PostMessageW(wnd, kDone, 0, 0);
  });
  // Gives a wake-up when the owner made no progress for a while, and counts it: a correct queue
  // never needs one.
  std::thread watchdog([&] {
    int last = -1;
    auto since = std::chrono::steady_clock::now();
    while (!finished.load()) {
      std::this_thread::sleep_for(20ms);
      int now;
      {
        std::lock_guard<std::mutex> lock(shared.Mutex);
        now = shared.Count;
      }
      if (now != last) {
        last = now;
        since = std::chrono::steady_clock::now();
      } else if (std::chrono::steady_clock::now() - since > 3s) {
        {
          std::lock_guard<std::mutex> lock(shared.Mutex);
          ++shared.Kicks;
        }
        win::PostMessageW(wnd, win::WM_NULL, 0, 0);
        since = std::chrono::steady_clock::now();
      }
    }
  });

  win::MSG m;
  while (win::GetMessageW(&m, nullptr, 0, 0) > 0) {
    if (m.message == kDone) break;
    win::DispatchMessageW(&m);
  }
  worker.join();
  finished = true;
  watchdog.join();

  EXPECT_EQ(shared.Count, kRounds);
  EXPECT_EQ(wrongAnswers, 0);
  EXPECT_EQ(shared.Kicks, 0) << "the owner slept through a post or send";
  EXPECT_GT(shared.Paints, 0);
  win::DestroyWindow(wnd);
  while (win::PeekMessageW(&m, nullptr, 0, 0, win::PM_REMOVE)) {
  }
  gShared = nullptr;
}
