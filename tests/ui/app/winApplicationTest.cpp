// The application object and its message loop on the headless window layer: a worker posts
// and sends while the GUI thread runs the loop.
#include "ui/app/winApplication.h"

#include <gtest/gtest.h>

#include "tests/ui/AppFixture.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <future>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "platform/window/WinInput.h"
#include "ui/StartUp.h"
#include "ui/app/qxApplication.h"
#include "ui/events/qxTimer2.h"

using namespace kyv;
using namespace std::chrono_literals;

namespace {

// Counts its disposals, which shows when the application gives up the data of an event or a queued
// call. The counter is atomic because the last release may come from a thread other than the
// test's.
class TProbe : public TRefObject {
 public:
  explicit TProbe(std::atomic<int>* disposed) : FDisposed(disposed) {}

 protected:
  void Dispose() override {
    // Counted before the base call, so no member is touched once the base has disposed of the
    // object.
    ++*FDisposed;
    TRefObject::Dispose();
  }

 private:
  std::atomic<int>* FDisposed;
};

// An event's parameter is a plain integer. An object posted in it hands over its reference: even a
// refused post releases it, so the caller must not free it as well.
std::intptr_t AsParam(TRefObject* obj) {
  return reinterpret_cast<std::intptr_t>(obj);
}

// Calls Terminate when the test has not ended the loop by the deadline, so that a fault shows
// as a failed test instead of a hung one.
class TWatchdog {
 public:
  explicit TWatchdog(std::chrono::seconds limit)
      : FThread([this, limit] {
          std::unique_lock lock(FLock);
          // wait_for returns the value of FStop: false only when the limit passed without a stop.
          // The predicate also covers a stop set before the wait began, whose notification would
          // be lost.
          if (!FDone.wait_for(lock, limit, [this] { return FStop; })) {
            Fired = true;
            Application->Terminate();
          }
        }) {}
  // Runs when the test body ends, before the fixture's TearDown frees the application, so the
  // thread cannot call Terminate on a freed one.
  ~TWatchdog() {
    {
      std::lock_guard guard(FLock);
      FStop = true;
    }
    FDone.notify_all();
    FThread.join();
  }
  std::atomic<bool> Fired{false};

 private:
  std::mutex FLock;
  std::condition_variable FDone;
  bool FStop = false;
  // Declared last: the thread starts in the constructor and uses the members above, which must
  // exist before it and are destroyed only after the join.
  std::thread FThread;
};

class WinApplicationTest : public kyvtest::AppFixture {
 protected:
};

// What the handlers saw.
struct TCounts {
  std::vector<char> Order;  // 'a' and 'b' per posted event
  int Sends = 0;
  int Stops = 0;
  void A(TRefObject*, std::int32_t, std::intptr_t) { Order.push_back('a'); }
  void B(TRefObject*, std::int32_t, std::intptr_t) { Order.push_back('b'); }
  // The parameter is the address of a flag on the sender's stack. It stays valid because the
  // sender is blocked in SendEvent until this handler has run.
  void Sent(TRefObject*, std::int32_t, std::intptr_t param) {
    ++Sends;
    reinterpret_cast<std::atomic<bool>*>(param)->store(true);
  }
  void Stop(TRefObject*, std::int32_t id, std::intptr_t) {
    if (id == 0) ++Stops;
  }
};

// Linux lists one directory for each thread of the process under /proc/self/task, so counting the
// entries counts the threads.
std::size_t ThreadsOfThisProcess() {
  std::size_t n = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/task"))
    ++n;
  return n;
}

}  // namespace

TEST_F(WinApplicationTest, IntervalEventsOfTheGuiThreadTickFromItsQueueWithoutAThreadOfTheirOwn) {
  // A still slide keeps a mouse poll of 20 ms and a form's timer of 50 ms running: a worker
  // that woke for every tick, and again for every change of the base interval between them,
  // cost more than the ticks' work.
  FreeMultiTimer();
  struct TTicks {
    int Fast = 0;
    int Slow = 0;
    bool OffThread = false;
    std::size_t MostThreads = 0;
    win::DWORD Gui = win::GetCurrentThreadId();
    void Tick(TTimerEvent* e) {
      (e->Tag == 20 ? Fast : Slow) += 1;
      OffThread = OffThread || win::GetCurrentThreadId() != Gui;
      MostThreads = std::max(MostThreads, ThreadsOfThisProcess());
      // Both timers must get their share: at 20 ms the tenth fast tick is due after about 200 ms,
      // at 50 ms the third slow one after about 150 ms.
      if (Fast >= 10 && Slow >= 3) Application->Terminate();
    }
  } ticks;
  TWatchdog watchdog(30s);
  // Taken after the watchdog has started, so its thread is part of the baseline and a higher count
  // in Tick would point to a thread started for the timers.
  const std::size_t threads = ThreadsOfThisProcess();
  auto callback = TTimerEvent::TCallback::Bind<&TTicks::Tick>(&ticks);
  TMultiTimerEvent* fast = AddMultiTimerEvent(callback, 20, 20);
  TMultiTimerEvent* slow = AddMultiTimerEvent(callback, 50, 50);
  App->Run();
  // The callback points at the local ticks, so both events are removed before it goes out of
  // scope.
  MultiTimer->RemoveEvent(fast);
  MultiTimer->RemoveEvent(slow);
  FreeMultiTimer();
  EXPECT_FALSE(watchdog.Fired);
  EXPECT_GE(ticks.Fast, 10);
  EXPECT_GE(ticks.Slow, 3);
  EXPECT_FALSE(ticks.OffThread);
  EXPECT_EQ(ticks.MostThreads, threads);
}

TEST_F(WinApplicationTest, AWorkerPostsAndSendsWhileTheLoopRunsThenTerminatesIt) {
  TCounts counts;
  std::int32_t posted = App->NewEventID();
  std::int32_t sent = App->NewEventID();
  // Two handlers on one id: each post must run A, then B, in the order they were added.
  App->AddHandler(posted, TEventProc::Bind<&TCounts::A>(&counts));
  App->AddHandler(posted, TEventProc::Bind<&TCounts::B>(&counts));
  App->AddHandler(sent, TEventProc::Bind<&TCounts::Sent>(&counts));
  App->AddHandler(0, TEventProc::Bind<&TCounts::Stop>(&counts));

  // A call cancelled before the loop runs is skipped, and its data goes with the handle.
  std::atomic<int> disposed{0};
  int calls = 0;
  struct TCaller {
    int* Calls;
    void Run(TRefObject*, std::int32_t, TRefObject*) { ++*Calls; }
  } caller{&calls};
  TCallHandle* cancelled = App->QueueCall(TQueuedMethod::Bind<&TCaller::Run>(&caller), nullptr, 0,
                                          new TProbe(&disposed));
  ASSERT_NE(cancelled, nullptr);
  cancelled->Free();

  // One send for every 10000 / 100 = 100 posts: at i = 0, 100 and so on up to 9900, which makes
  // 100 sends.
  constexpr int Posts = 10000;
  constexpr int Sends = 100;
  std::atomic<int> sendsSeenDone{0};
  TWatchdog watchdog(60s);
  std::thread worker([&] {
    for (int i = 0; i < Posts; ++i) {
      // A failed ASSERT returns from this lambda only, so Terminate would not be reached and the
      // watchdog would end the loop instead.
      ASSERT_TRUE(App->PostEvent(posted, 0));
      if (i % (Posts / Sends) == 0) {
        std::atomic<bool> done{false};
        ASSERT_TRUE(App->SendEvent(sent, reinterpret_cast<std::intptr_t>(&done)));
        // The send returns only after its dispatch.
        if (done.load()) ++sendsSeenDone;
      }
    }
    // A plain deferred call from this thread, then the end of the loop.
    App->QueueCall(TQueuedMethod::Bind<&TCaller::Run>(&caller), nullptr, 0, nullptr);
    // Called right behind the queued call, which must still run: calls is expected to be 1.
    App->Terminate();
  });
  App->Run();
  // Joined after Run, not before: the worker's sends wait for the loop on this thread to dispatch
  // them.
  worker.join();
  EXPECT_FALSE(watchdog.Fired);

  EXPECT_TRUE(App->Terminated());
  EXPECT_TRUE(App->Finalized());
  EXPECT_EQ(sendsSeenDone.load(), Sends);
  EXPECT_EQ(counts.Sends, Sends);
  EXPECT_EQ(counts.Stops, 1);
  ASSERT_EQ(counts.Order.size(), 2u * Posts);
  // 10000 posts give 20000 entries, checked in pairs: a post's two handlers run back to back, with
  // no other post's handler between them.
  for (std::size_t i = 0; i < counts.Order.size(); i += 2) {
    ASSERT_EQ(counts.Order[i], 'a') << i;
    ASSERT_EQ(counts.Order[i + 1], 'b') << i;
  }
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(disposed.load(), 1);

  // Finalised: posts are released at once, sends come back with the failure answer, queued
  // calls are refused and their data released.
  EXPECT_FALSE(App->PostEvent(posted, AsParam(new TProbe(&disposed))));
  EXPECT_EQ(disposed.load(), 2);
  // No loop is left to dispatch this send, so it must return by itself with false.
  auto late = std::async(std::launch::async, [&] {
    std::atomic<bool> done{false};
    return App->SendEvent(sent, reinterpret_cast<std::intptr_t>(&done));
  });
  ASSERT_EQ(late.wait_for(10s), std::future_status::ready);
  EXPECT_FALSE(late.get());
  EXPECT_EQ(App->QueueCall(TQueuedMethod::Bind<&TCaller::Run>(&caller), nullptr, 0,
                           new TProbe(&disposed)),
            nullptr);
  EXPECT_EQ(disposed.load(), 3);
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(counts.Order.size(), 2u * Posts);
}

TEST_F(WinApplicationTest, QueuedCallsRunOnceWithTheirArgumentsAndTerminateTellsOnce) {
  std::atomic<int> disposed{0};
  struct TCall {
    std::vector<std::pair<TRefObject*, std::int32_t>> Seen;
    TRefObject* Data = nullptr;
    int Terminates = 0;
    void Run(TRefObject* sender, std::int32_t value, TRefObject* data) {
      Seen.emplace_back(sender, value);
      Data = data;
    }
    void OnTerminate(TRefObject*) { ++Terminates; }
  } call;
  TRefObject* data = new TProbe(&disposed);
  TCallHandle* handle = App->QueueCall(TQueuedMethod::Bind<&TCall::Run>(&call), App, 42, data);
  ASSERT_NE(handle, nullptr);
  EXPECT_TRUE(call.Seen.empty());
  App->ProcessMessages();
  ASSERT_EQ(call.Seen.size(), 1u);
  EXPECT_EQ(call.Seen[0].first, App);
  EXPECT_EQ(call.Seen[0].second, 42);
  // Compares addresses only: the object behind data is already disposed of here and must not be
  // dereferenced.
  EXPECT_EQ(call.Data, data);
  EXPECT_EQ(disposed.load(), 1);  // the runner released the caller's reference too
  App->ProcessMessages();
  EXPECT_EQ(call.Seen.size(), 1u);

  App->OnTerminate = decltype(App->OnTerminate)::Bind<&TCall::OnTerminate>(&call);
  App->Terminate();
  App->Terminate();
  EXPECT_EQ(call.Terminates, 1);
  // The quit message ends a pump and marks the loop as ended.
  App->ProcessMessages();
  EXPECT_TRUE(App->Terminated());
}

TEST_F(WinApplicationTest, EventsPostedWhileFinalizingAreDispatchedAndLaterOnesReleased) {
  struct TStopper {
    TWinApplication* App;
    std::int32_t Next;
    int Late = 0;
    std::atomic<int>* Disposed;
    void OnStop(TRefObject*, std::int32_t id, std::intptr_t) {
      if (id == 0) App->PostEvent(Next, AsParam(new TProbe(Disposed)));
    }
    void OnNext(TRefObject*, std::int32_t, std::intptr_t) { ++Late; }
  };
  std::atomic<int> disposed{0};
  TStopper stopper{App, App->NewEventID(), 0, &disposed};
  App->AddHandler(0, TEventProc::Bind<&TStopper::OnStop>(&stopper));
  App->AddHandler(stopper.Next, TEventProc::Bind<&TStopper::OnNext>(&stopper));
  // Terminate comes before Run, so the loop ends as soon as it starts and event 0 reaches OnStop,
  // whose post must still be accepted and dispatched.
  App->Terminate();
  TWatchdog watchdog(30s);
  App->Run();
  EXPECT_EQ(stopper.Late, 1);
  EXPECT_EQ(disposed.load(), 1);
}

TEST_F(WinApplicationTest, AnExceptionInAWindowMessageKeepsTheLoopAndCancelsTheCapture) {
  struct TWindowLog {
    std::vector<win::UINT> Seen;
  };
  // Static because a window procedure is a plain function pointer: the lambda cannot capture seen
  // and reaches it through this.
  static TWindowLog* log = nullptr;
  TWindowLog seen;
  log = &seen;
  win::WNDCLASSW wc;
  wc.lpfnWndProc = [](win::HWND h, win::UINT msg, win::WPARAM w, win::LPARAM l) -> win::LRESULT {
    if (log) log->Seen.push_back(msg);
    if (msg == win::WM_USER + 5) throw std::runtime_error("message handler failed");
    if (msg == win::WM_USER + 6) Application->Terminate();
    return win::DefWindowProcW(h, msg, w, l);
  };
  wc.lpszClassName = u"KyvThrowingWindow";
  ASSERT_NE(win::RegisterClassW(&wc), 0);
  win::HWND h = win::CreateWindowExW(0, u"KyvThrowingWindow", u"", win::WS_POPUP, 0, 0, 10, 10,
                                     nullptr, nullptr, nullptr, nullptr);
  ASSERT_NE(h, nullptr);
  win::SetCapture(h);
  // The order matters: the first message throws and the second ends the loop, so seeing the second
  // proves that the loop outlived the exception.
  win::PostMessageW(h, win::WM_USER + 5, 0, 0);
  win::PostMessageW(h, win::WM_USER + 6, 0, 0);
  TWatchdog watchdog(30s);
  App->Run();
  EXPECT_FALSE(watchdog.Fired);
  auto count = [&](win::UINT m) { return std::count(seen.Seen.begin(), seen.Seen.end(), m); };
  EXPECT_EQ(count(win::WM_CANCELMODE), 1);
  EXPECT_EQ(count(win::WM_USER + 6), 1);
  win::ReleaseCapture();
  win::DestroyWindow(h);
  // Cleared after DestroyWindow, which still sends messages to the procedure, and before seen goes
  // out of scope, so the static keeps no dangling address.
  log = nullptr;
}

TEST_F(WinApplicationTest, AWheelMessageGoesToTheWindowOfThisThreadUnderThePointer) {
  static std::vector<win::HWND>* wheels = nullptr;
  std::vector<win::HWND> seen;
  wheels = &seen;
  win::WNDCLASSW wc;
  wc.lpfnWndProc = [](win::HWND h, win::UINT msg, win::WPARAM w, win::LPARAM l) -> win::LRESULT {
    if (msg == win::WM_MOUSEWHEEL && wheels) wheels->push_back(h);
    return win::DefWindowProcW(h, msg, w, l);
  };
  wc.lpszClassName = u"KyvWheelWindow";
  ASSERT_NE(win::RegisterClassW(&wc), 0);
  auto make = [](int x) {
    win::HWND h = win::CreateWindowExW(0, u"KyvWheelWindow", u"", win::WS_POPUP, x, 0, 100, 100,
                                       nullptr, nullptr, nullptr, nullptr);
    win::ShowWindow(h, win::SW_SHOWNOACTIVATE);
    return h;
  };
  // The windows cover x from 0 to 99 and from 200 to 299, so a wheel turn at x = 250 is over the
  // right one and at x = 150 in the gap between them.
  win::HWND left = make(0);
  win::HWND right = make(200);
  // Turned over the right window while the left one has the focus.
  win::PostMessageW(left, win::WM_MOUSEWHEEL, win::MakeWParam(0, 120), win::MakeLParam(250, 50));
  // Over no window: stays where it was sent.
  win::PostMessageW(left, win::WM_MOUSEWHEEL, win::MakeWParam(0, 120), win::MakeLParam(150, 50));
  App->ProcessMessages();
  EXPECT_EQ(seen, (std::vector<win::HWND>{right, left}));
  win::DestroyWindow(left);
  win::DestroyWindow(right);
  wheels = nullptr;
}
