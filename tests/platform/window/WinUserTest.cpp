/*
 * Makes real windows and checks what the window layer does with them: queue order and filters,
 * sends between threads, bounded waits, classes, placement and destruction. Windows made by
 * MakeUserWindow share one class, whose procedure records what it gets in the calling thread's log
 * and answers WM_USER + 1 with twice its wParam, so a send's result shows whether the procedure
 * ran. Messages stay on the thread that made the window, so a test either pumps its own queue or
 * starts a WindowThread, which must be stopped before it goes out of scope.
 */
#include "platform/window/WinUser.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/os/WinError.h"
#include "platform/os/WinSync.h"

using namespace win;

namespace {

// What the test procedure saw, in order.
struct Log {
  std::vector<UINT> Messages;
  std::vector<WPARAM> Params;
  std::vector<DWORD> Threads;
};
// One pointer for each thread, so that a window's owner can record without a lock. It points at a
// Log owned elsewhere, often a test's local, and has to be set back to null before that Log dies
// if the thread goes on making windows.
thread_local Log* CurrentLog = nullptr;
Log* SharedLog = nullptr;  // set by tests whose windows get messages on several threads

// Records first and answers afterwards, so even a message that destroys the window is in the log.
// WM_USER + 1 with 21 gives 42; the rest goes to DefWindowProcW, which is how WM_CLOSE comes to
// destroy the window.
LRESULT UserRecordingProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  Log* log = SharedLog ? SharedLog : CurrentLog;
  if (log) {
    log->Messages.push_back(msg);
    log->Params.push_back(wParam);
    log->Threads.push_back(GetCurrentThreadId());
  }
  if (msg == WM_USER + 1) return static_cast<LRESULT>(wParam * 2);
  return DefWindowProcW(hwnd, msg, wParam, lParam);
}

// The static's initializer runs once, even when several threads ask first at the same moment. A
// second RegisterClassW with this name would fail, as the class is never unregistered.
const char16_t* UserTestClass() {
  static const char16_t* name = [] {
    WNDCLASSW wc;
    wc.lpfnWndProc = UserRecordingProc;
    wc.lpszClassName = u"KyvUserTestClass";
    // Room for two 8-byte values, at offsets 0 and 8.
    wc.cbWndExtra = 16;
    EXPECT_NE(RegisterClassW(&wc), 0);
    return u"KyvUserTestClass";
  }();
  return name;
}

// The window belongs to the calling thread, which alone may destroy it. Tests rely on the fixed
// place: left 10 and width 300 give right 310, top 20 and height 200 give bottom 220.
HWND MakeUserWindow(DWORD style = WS_POPUP, const char16_t* text = u"") {
  return CreateWindowExW(0, UserTestClass(), text, style, 10, 20, 300, 200, nullptr, nullptr,
                         nullptr, nullptr);
}

// Runs the thread's message loop while the window lives.
void RunLoop(HWND h) {
  MSG msg;
  // IsWindow comes first because destroying the window posts no WM_QUIT here: GetMessageW would
  // wait on an empty queue for good. Comparing with > 0 also ends the loop on the error result -1.
  while (IsWindow(h) && GetMessageW(&msg, nullptr, 0, 0) > 0) {
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
  }
}

// A thread that owns one window and runs its loop until the window is destroyed.
struct WindowThread {
  std::promise<HWND> Ready;
  std::thread Thread;
  // Written by the window's thread through CurrentLog, so read it only after Stop has joined that
  // thread.
  Log Seen;

  // The thread starts in the body, when all members exist. In the initializer list it could write
  // to Seen before Seen, declared after Thread, was constructed.
  WindowThread() {
    Thread = std::thread([this] {
      CurrentLog = &Seen;
      HWND h = MakeUserWindow();
      Ready.set_value(h);
      RunLoop(h);
    });
  }
  // Blocks until the thread has made its window. Call it once for each object: a promise gives out
  // its future a single time.
  HWND Window() {
    auto f = Ready.get_future();
    EXPECT_EQ(f.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    return f.get();
  }
  // Needed before the object is destroyed, since destroying a std::thread that is still joinable
  // ends the process.
  void Stop(HWND h) {
    // WM_CLOSE destroys the window on its own thread, which ends the loop.
    PostMessageW(h, WM_CLOSE, 0, 0);
    Thread.join();
  }
};

}  // namespace

TEST(WinUser, CreationMessagesTextAndDestruction) {
  Log log;
  CurrentLog = &log;
  HWND h = MakeUserWindow(WS_POPUP, u"Caption");
  ASSERT_NE(h, nullptr);
  ASSERT_GE(log.Messages.size(), 2u);
  EXPECT_EQ(log.Messages[0], WM_NCCREATE);
  EXPECT_EQ(log.Messages[1], WM_CREATE);

  char16_t buffer[64];
  EXPECT_EQ(GetWindowTextLengthW(h), 7);
  EXPECT_EQ(GetWindowTextW(h, buffer, 64), 7);
  EXPECT_EQ(std::u16string(buffer), u"Caption");
  EXPECT_EQ(GetWindowTextW(h, buffer, 4), 3);  // cut, with the terminating zero
  EXPECT_EQ(std::u16string(buffer), u"Cap");
  EXPECT_TRUE(SetWindowTextW(h, u""));
  EXPECT_EQ(GetWindowTextW(h, buffer, 64), 0);
  EXPECT_EQ(buffer[0], 0);

  // Drops what creation and the text calls recorded, so that the exact count below covers
  // destruction alone.
  log.Messages.clear();
  EXPECT_TRUE(DestroyWindow(h));
  ASSERT_EQ(log.Messages.size(), 2u);
  EXPECT_EQ(log.Messages[0], WM_DESTROY);
  EXPECT_EQ(log.Messages[1], WM_NCDESTROY);
  EXPECT_FALSE(IsWindow(h));
  EXPECT_FALSE(DestroyWindow(h));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_WINDOW_HANDLE);
  EXPECT_FALSE(PostMessageW(h, WM_USER, 0, 0));
  CurrentLog = nullptr;
}

TEST(WinUser, ClassesAreFoundWithoutCaseAndKeptWhileInUse) {
  WNDCLASSW wc;
  wc.lpfnWndProc = DefWindowProcW;
  wc.lpszClassName = u"KyvCaseClass";
  ATOM atom = RegisterClassW(&wc);
  ASSERT_NE(atom, 0);
  // The name is taken, and the failed second call leaves the first registration in force.
  EXPECT_EQ(RegisterClassW(&wc), 0);
  EXPECT_EQ(GetLastError(), ERROR_CLASS_ALREADY_EXISTS);
  HWND h = CreateWindowExW(0, u"KYVCASECLASS", nullptr, WS_POPUP, 0, 0, 1, 1, nullptr, nullptr,
                           nullptr, nullptr);
  ASSERT_NE(h, nullptr);
  // A class can't go while a window of it lives; once the window is destroyed, the same call
  // succeeds. Both use another spelling than the registration.
  EXPECT_FALSE(UnregisterClassW(u"kyvcaseclass", nullptr));
  EXPECT_EQ(GetLastError(), ERROR_CLASS_HAS_WINDOWS);
  DestroyWindow(h);
  EXPECT_TRUE(UnregisterClassW(u"kyvcaseclass", nullptr));
  EXPECT_EQ(CreateWindowExW(0, u"KyvCaseClass", nullptr, WS_POPUP, 0, 0, 1, 1, nullptr, nullptr,
                            nullptr, nullptr),
            nullptr);
  EXPECT_EQ(GetLastError(), ERROR_CANNOT_FIND_WND_CLASS);
}

TEST(WinUser, SendFromAnotherThreadReturnsAfterTheOwnerHandledIt) {
  WindowThread owner;
  HWND h = owner.Window();
  // The answer only exists once the handler has run on the owner thread.
  EXPECT_EQ(SendMessageW(h, WM_USER + 1, 21, 0), 42);
  std::atomic<int> answers{0};
  std::vector<std::thread> senders;
  // Each sender uses its own range of values, so an answer handed to the wrong sender is not
  // counted: sender 2 at k = 7 sends 207 and accepts only 414. Four senders with 50 sends each
  // make 200.
  for (int i = 0; i < 4; ++i)
    senders.emplace_back([&, i] {
      for (int k = 0; k < 50; ++k)
        if (SendMessageW(h, WM_USER + 1, static_cast<WPARAM>(i * 100 + k), 0) == (i * 100 + k) * 2)
          answers++;
    });
  for (auto& t : senders) t.join();
  EXPECT_EQ(answers.load(), 200);
  owner.Stop(h);
  // Every message, those sent by the four threads included, ran on the one owner thread.
  for (DWORD tid : owner.Seen.Threads) EXPECT_EQ(tid, owner.Seen.Threads.front());
}

TEST(WinUser, PostsFromAWorkerArriveInOrder) {
  Log log;
  CurrentLog = &log;
  HWND h = MakeUserWindow();
  constexpr int Count = 10000;
  std::thread worker([h] {
    for (int i = 0; i < Count; ++i) ASSERT_TRUE(PostMessageW(h, WM_USER + 2, i, 0));
    PostMessageW(h, WM_USER + 3, 0, 0);
  });
  MSG msg;
  int received = 0;
  bool inOrder = true;
  while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
    DispatchMessageW(&msg);
    if (msg.message == WM_USER + 3) break;
    if (msg.message == WM_USER + 2) {
      // The count so far is also the next value expected, since the worker posts 0, 1, 2 and so
      // on. WM_USER + 3 comes last and ends the loop.
      if (msg.wParam != static_cast<WPARAM>(received)) inOrder = false;
      received++;
    }
  }
  worker.join();
  EXPECT_EQ(received, Count);
  EXPECT_TRUE(inOrder);
  DestroyWindow(h);
  CurrentLog = nullptr;
}

TEST(WinUser, APostArrivingWhileTheOwnerLooksForPaintingWakesIt) {
  // The owner leaves its queue unlocked while it looks through the window table for a window
  // to paint; a post landing in that moment must still wake it. Many windows make the look
  // long, and each post is only made once the one before it arrived, so that the worker's post
  // keeps meeting the owner on its way into the wait.
  HWND h = MakeUserWindow();
  std::vector<HWND> others;
  for (int i = 0; i < 300; ++i) others.push_back(MakeUserWindow());
  constexpr int Rounds = 20000;
  std::mutex lock;
  std::condition_variable arrived;
  int received = 0;
  bool stalled = false;
  std::thread worker([&] {
    for (int i = 0; i < Rounds && !stalled; ++i) {
      ASSERT_TRUE(PostMessageW(h, WM_USER + 2, i, 0));
      std::unique_lock guard(lock);
      // Post i has arrived once the count is above i: post 0 needs a count of 1. The time limit
      // turns a lost wake-up into a failed test instead of a hang.
      if (!arrived.wait_for(guard, std::chrono::seconds(10), [&] { return received > i; })) {
        stalled = true;
        PostMessageW(h, WM_USER + 4, 0, 0);  // wakes a lost owner so the test can end
      }
    }
    PostMessageW(h, WM_USER + 3, 0, 0);
  });
  MSG msg;
  while (GetMessageW(&msg, nullptr, 0, 0) > 0 && msg.message != WM_USER + 3) {
    // Skips the worker's WM_USER + 4, which must not count as an arrival.
    if (msg.message != WM_USER + 2) continue;
    // The count changes under the lock the worker's predicate is checked under; otherwise the
    // notify could fall between its check and its wait and be missed.
    std::lock_guard guard(lock);
    ++received;
    arrived.notify_all();
  }
  worker.join();
  EXPECT_FALSE(stalled) << "after " << received << " posts";
  EXPECT_EQ(received, Rounds);
  for (HWND o : others) DestroyWindow(o);
  DestroyWindow(h);
}

TEST(WinUser, TwoThreadsSendingToEachOtherDoNotBlock) {
  // While a thread waits for its send, sends addressed to it are handled.
  HWND mine = MakeUserWindow();
  WindowThread other;
  HWND theirs = other.Window();
  struct Relay {
    // Runs on the other thread and sends back to the thread that is still waiting for this very
    // answer. Other messages go on to the recording procedure, so the WM_CLOSE from Stop still
    // destroys the window.
    static LRESULT Proc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
      if (msg == WM_USER + 7)
        return SendMessageW(reinterpret_cast<HWND>(lParam), WM_USER + 1, wParam, 0) + 1;
      return UserRecordingProc(hwnd, msg, wParam, lParam);
    }
  };
  SetWindowLongPtrW(theirs, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&Relay::Proc));
  // The 5 goes to the other thread, comes back here as WM_USER + 1 and is doubled to 10, and the
  // relay adds 1.
  EXPECT_EQ(SendMessageW(theirs, WM_USER + 7, 5, reinterpret_cast<LPARAM>(mine)), 11);
  other.Stop(theirs);
  DestroyWindow(mine);
}

TEST(WinUser, SendToAWindowWhoseThreadEndedAnswersZero) {
  std::promise<HWND> made;
  std::promise<void> release;
  std::thread t([&] {
    HWND h = MakeUserWindow();
    made.set_value(h);
    // Keeps the thread alive until the handle has been handed over; it then ends without
    // destroying its window.
    release.get_future().wait();
  });
  HWND h = made.get_future().get();
  release.set_value();
  t.join();
  // The procedure would have answered 8, so 0 shows that it did not run.
  EXPECT_EQ(SendMessageW(h, WM_USER + 1, 4, 0), 0);
}

TEST(WinUser, FiltersAndQuit) {
  HWND a = MakeUserWindow();
  HWND b = MakeUserWindow();
  PostMessageW(a, WM_USER + 10, 1, 0);
  PostMessageW(b, WM_USER + 20, 2, 0);
  PostMessageW(nullptr, WM_USER + 30, 3, 0);
  PostQuitMessage(7);
  MSG msg;
  // PM_NOREMOVE leaves the message queued for the range filter further down to find again.
  ASSERT_TRUE(PeekMessageW(&msg, b, 0, 0, PM_NOREMOVE));
  EXPECT_EQ(msg.message, WM_USER + 20u);
  // Takes only what was posted without a window, passing over the older messages for a and b.
  ASSERT_TRUE(PeekMessageW(&msg, HWND_THREAD_ONLY, 0, 0, PM_REMOVE));
  EXPECT_EQ(msg.message, WM_USER + 30u);
  EXPECT_EQ(msg.hwnd, nullptr);
  // Of the messages left, 10 and 20, only 20 lies within 15 to 25.
  ASSERT_TRUE(PeekMessageW(&msg, nullptr, WM_USER + 15, WM_USER + 25, PM_REMOVE));
  EXPECT_EQ(msg.message, WM_USER + 20u);
  // WM_QUIT waits until nothing else is posted.
  ASSERT_EQ(GetMessageW(&msg, nullptr, 0, 0), TRUE);
  EXPECT_EQ(msg.message, WM_USER + 10u);
  EXPECT_EQ(GetMessageW(&msg, nullptr, 0, 0), FALSE);
  EXPECT_EQ(msg.message, WM_QUIT);
  EXPECT_EQ(msg.wParam, 7u);
  // WM_QUIT is delivered once; taking it leaves the queue empty.
  EXPECT_FALSE(PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE));
  EXPECT_EQ(GetMessageW(&msg, reinterpret_cast<HWND>(0x7777777), 0, 0), -1);
  DestroyWindow(a);
  DestroyWindow(b);
}

// A bounded wait for the queue: a message already waiting ends it at once and stays in the
// queue; a post from another thread ends it early; with nothing coming, the time runs out.
TEST(WinUser, MessageWaitEndsAtAMessageOrWhenTheTimeIsUp) {
  HWND h = MakeUserWindow();
  MSG msg;
  PostMessageW(h, WM_USER + 40, 0, 0);
  EXPECT_EQ(MsgWaitForMultipleObjectsEx(0, nullptr, INFINITE, QS_ALLINPUT, MWMO_INPUTAVAILABLE),
            WAIT_OBJECT_0);
  // Also proves that the wait left the message in the queue.
  ASSERT_TRUE(PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE));
  EXPECT_EQ(msg.message, WM_USER + 40u);

  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(MsgWaitForMultipleObjectsEx(0, nullptr, 30, QS_ALLINPUT, MWMO_INPUTAVAILABLE),
            WAIT_TIMEOUT);
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(30));
  EXPECT_EQ(MsgWaitForMultipleObjectsEx(0, nullptr, 0, QS_ALLINPUT, MWMO_INPUTAVAILABLE),
            WAIT_TIMEOUT);

  std::promise<void> waiting;
  std::thread poster([&] {
    waiting.get_future().wait();
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    PostMessageW(h, WM_USER + 41, 0, 0);
  });
  // Released just before the wait, so that the poster's 20 ms normally end while this thread is
  // already waiting. Should the post come first, the wait still succeeds, as a queued message
  // counts.
  waiting.set_value();
  // Ended by the post, long before its time is up.
  EXPECT_EQ(MsgWaitForMultipleObjectsEx(0, nullptr, 60000, QS_ALLINPUT, MWMO_INPUTAVAILABLE),
            WAIT_OBJECT_0);
  poster.join();
  ASSERT_TRUE(PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE));
  EXPECT_EQ(msg.message, WM_USER + 41u);

  // A null handle in the list makes the call fail, and so does leaving out MWMO_INPUTAVAILABLE,
  // even with no handles at all.
  HANDLE none = nullptr;
  EXPECT_EQ(MsgWaitForMultipleObjectsEx(1, &none, 0, QS_ALLINPUT, MWMO_INPUTAVAILABLE),
            WAIT_FAILED);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  EXPECT_EQ(MsgWaitForMultipleObjectsEx(0, nullptr, 0, QS_ALLINPUT, 0), WAIT_FAILED);
  DestroyWindow(h);
}

TEST(WinUser, ProcedureReplacementAndExtraBytes) {
  HWND h = MakeUserWindow();
  struct Local {
    static LRESULT Proc(HWND, UINT msg, WPARAM wParam, LPARAM) {
      return msg == WM_USER + 1 ? static_cast<LRESULT>(wParam + 1000) : 0;
    }
  };
  LONG_PTR previous = SetWindowLongPtrW(h, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&Local::Proc));
  EXPECT_EQ(previous, reinterpret_cast<LONG_PTR>(&UserRecordingProc));
  EXPECT_EQ(SendMessageW(h, WM_USER + 1, 1, 0), 1001);
  // The replaced procedure can still be called through the returned pointer: it doubles 4 to 8,
  // where the new one would give 1004.
  EXPECT_EQ(CallWindowProcW(reinterpret_cast<WNDPROC>(previous), h, WM_USER + 1, 4, 0), 8);
  // The result is the value held before, and extra bytes start as zero.
  EXPECT_EQ(SetWindowLongPtrW(h, 8, 0x1234), 0);
  EXPECT_EQ(GetWindowLongPtrW(h, 8), 0x1234);
  // Eight bytes from offset 9 would end at 17.
  EXPECT_EQ(GetWindowLongPtrW(h, 9), 0);  // past the 16 extra bytes
  EXPECT_EQ(GetLastError(), ERROR_INVALID_INDEX);
  DestroyWindow(h);
}

TEST(WinUser, ShowStatePlacementAndGeometry) {
  HWND h = MakeUserWindow(WS_OVERLAPPEDWINDOW);
  EXPECT_FALSE(IsWindowVisible(h));
  // The result tells whether the window was visible before the call, not whether the call worked.
  EXPECT_FALSE(ShowWindow(h, SW_SHOWNORMAL));
  EXPECT_TRUE(IsWindowVisible(h));
  RECT r;
  ASSERT_TRUE(GetWindowRect(h, &r));
  EXPECT_EQ(r.left, 10);
  EXPECT_EQ(r.bottom, 220);

  ShowWindow(h, SW_MINIMIZE);
  EXPECT_TRUE(IsIconic(h));
  WINDOWPLACEMENT wp;
  wp.length = sizeof wp;
  ASSERT_TRUE(GetWindowPlacement(h, &wp));
  EXPECT_EQ(wp.showCmd, static_cast<UINT>(SW_SHOWMINIMIZED));
  // While minimized, the placement keeps the rectangle to restore to, which SW_RESTORE then brings
  // back.
  EXPECT_EQ(wp.rcNormalPosition.left, 10);
  EXPECT_EQ(wp.rcNormalPosition.right, 310);
  ShowWindow(h, SW_RESTORE);
  EXPECT_FALSE(IsIconic(h));
  ASSERT_TRUE(GetWindowRect(h, &r));
  EXPECT_EQ(r.right, 310);

  // A child keeps its place relative to the parent's client area.
  HWND child = CreateWindowExW(0, UserTestClass(), nullptr, WS_CHILD | WS_VISIBLE, 5, 6, 50, 40, h,
                               nullptr, nullptr, nullptr);
  ASSERT_NE(child, nullptr);
  EXPECT_TRUE(IsChild(h, child));
  ASSERT_TRUE(GetWindowRect(child, &r));
  // The parent's corner plus the child's offset: 10 + 5 and 20 + 6.
  EXPECT_EQ(r.left, 15);
  EXPECT_EQ(r.top, 26);
  POINT p{15, 26};
  ScreenToClient(child, &p);
  EXPECT_EQ(p.x, 0);
  EXPECT_EQ(p.y, 0);
  // Destroying the parent takes the child along.
  DestroyWindow(h);
  EXPECT_FALSE(IsWindow(child));
}

TEST(WinUser, HiddenWindowRemembersThePlacementShowCommand) {
  HWND h = MakeUserWindow();
  WINDOWPLACEMENT wp;
  wp.length = sizeof wp;
  ASSERT_TRUE(GetWindowPlacement(h, &wp));
  wp.showCmd = SW_SHOWMAXIMIZED;
  ASSERT_TRUE(SetWindowPlacement(h, &wp));
  // Setting the placement neither shows nor maximizes a hidden window; the command is only kept
  // and read back.
  EXPECT_FALSE(IsWindowVisible(h));
  EXPECT_FALSE(IsZoomed(h));
  WINDOWPLACEMENT back;
  back.length = sizeof back;
  ASSERT_TRUE(GetWindowPlacement(h, &back));
  EXPECT_EQ(back.showCmd, static_cast<UINT>(SW_SHOWMAXIMIZED));
  // A length that doesn't match the structure is refused.
  wp.length = 40;
  EXPECT_FALSE(SetWindowPlacement(h, &wp));
  DestroyWindow(h);
}

TEST(WinUser, RegisteredMessagesAndEnumeration) {
  UINT a = RegisterWindowMessageW(u"KyvTestMessage");
  EXPECT_GE(a, 0xC000u);
  EXPECT_LE(a, 0xFFFFu);
  // Names compare without case, so both spellings share one number; an empty name gets 0.
  EXPECT_EQ(RegisterWindowMessageW(u"KYVTESTMESSAGE"), a);
  EXPECT_NE(RegisterWindowMessageW(u"KyvOtherMessage"), a);
  EXPECT_EQ(RegisterWindowMessageW(u""), 0u);

  HWND h = MakeUserWindow();
  // Carries the wanted handle in and the result out through the LPARAM, as a captureless callback
  // has no other access to the test's locals.
  struct Finder {
    HWND Wanted;
    bool Found = false;
  } finder{h};
  EnumWindows(
      [](HWND w, LPARAM data) -> BOOL {
        auto* f = reinterpret_cast<Finder*>(data);
        if (w == f->Wanted) f->Found = true;
        return TRUE;
      },
      reinterpret_cast<LPARAM>(&finder));
  EXPECT_TRUE(finder.Found);
  DestroyWindow(h);
}

TEST(WinUser, OnlyTheOwnerThreadDestroys) {
  HWND h = MakeUserWindow();
  BOOL result = TRUE;
  DWORD error = 0;
  std::thread([&] {
    result = DestroyWindow(h);
    // Read on the thread whose call failed, before that thread ends.
    error = GetLastError();
  }).join();
  EXPECT_FALSE(result);
  EXPECT_EQ(error, ERROR_ACCESS_DENIED);
  // The refused attempt left the window alive for its owner to destroy.
  EXPECT_TRUE(DestroyWindow(h));
}
