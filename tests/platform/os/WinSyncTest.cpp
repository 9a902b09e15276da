/*
 * Exercises mutexes, events, threads, critical sections and millisecond clocks through their
 * return values and GetLastError. Helper threads write their results into locals of the test,
 * which reads them only after a join or a successful wait on the thread's handle. A wait of 0
 * polls the present state without blocking, while longer ones give another thread time to act.
 * Ownership belongs to a thread, so checks of a non-owner have to run on a second one.
 */
#include "platform/os/WinSync.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "platform/os/WinError.h"
#include "platform/os/WinTime.h"

namespace win {
namespace {

// Every wait in these tests is bounded; a failure shows as a time-out, never as a hang.
constexpr DWORD Bound = 5000;

TEST(WinSync, MutexIsReentrantAndOwnedByOneThread) {
  HANDLE m = CreateMutexW(nullptr, FALSE, nullptr);
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(WaitForSingleObject(m, 0), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForSingleObject(m, 0), WAIT_OBJECT_0);

  DWORD other = 0;
  // The wait must come from another thread, since this one owns the mutex and would simply nest
  // once more.
  std::thread t([&] { other = WaitForSingleObject(m, 20); });
  t.join();
  EXPECT_EQ(other, WAIT_TIMEOUT);

  // A stranger cannot release it; the owner needs one release per wait.
  BOOL strangerRelease = TRUE;
  DWORD strangerError = 0;
  std::thread s([&] {
    strangerRelease = ReleaseMutex(m);
    // Read inside the lambda because the last error is kept per thread; the main thread would not
    // see this one.
    strangerError = GetLastError();
  });
  s.join();
  EXPECT_EQ(strangerRelease, FALSE);
  EXPECT_EQ(strangerError, ERROR_NOT_OWNER);

  // Two waits succeeded above, so the first release leaves a count of one and t2 still times out.
  // The second frees the mutex, and the third fails because nothing is held.
  EXPECT_TRUE(ReleaseMutex(m));
  std::thread t2([&] { other = WaitForSingleObject(m, 0); });
  t2.join();
  EXPECT_EQ(other, WAIT_TIMEOUT);
  EXPECT_TRUE(ReleaseMutex(m));
  EXPECT_FALSE(ReleaseMutex(m));

  std::thread t3([&] {
    other = WaitForSingleObject(m, Bound);
    ReleaseMutex(m);
  });
  t3.join();
  EXPECT_EQ(other, WAIT_OBJECT_0);
  EXPECT_TRUE(CloseHandle(m));
}

TEST(WinSync, MutexOfEndedOwnerIsAbandonedOnce) {
  HANDLE m = CreateMutexW(nullptr, FALSE, nullptr);
  // A plain std::thread as well as one made by CreateThread.
  std::thread t([&] { WaitForSingleObject(m, 0); });
  // The thread ends still owning the mutex, and joining first ensures the next wait meets an
  // abandoned mutex rather than a held one.
  t.join();
  EXPECT_EQ(WaitForSingleObject(m, Bound), WAIT_ABANDONED);
  EXPECT_TRUE(ReleaseMutex(m));  // the waiter owns it now
  // Abandonment is reported to one waiter only; after that waiter's release the mutex behaves as
  // usual again.
  EXPECT_EQ(WaitForSingleObject(m, 0), WAIT_OBJECT_0);
  EXPECT_TRUE(ReleaseMutex(m));

  auto body = [](void* p) -> DWORD {
    WaitForSingleObject(static_cast<HANDLE>(p), 0);
    WaitForSingleObject(static_cast<HANDLE>(p), 0);  // nested: still one abandonment
    return 7;
  };
  HANDLE th = CreateThread(nullptr, 0, body, m, 0, nullptr);
  ASSERT_NE(th, nullptr);
  ASSERT_EQ(WaitForSingleObject(th, Bound), WAIT_OBJECT_0);
  // The handle is signalled only after the mutex was given up.
  EXPECT_EQ(WaitForSingleObject(m, 0), WAIT_ABANDONED);
  EXPECT_TRUE(ReleaseMutex(m));
  // The dead thread's two nested waits are not inherited: the new owner holds a count of one, used
  // up by the release above.
  EXPECT_FALSE(ReleaseMutex(m));
  CloseHandle(th);
  CloseHandle(m);
}

TEST(WinSync, WaiterBlockedOnMutexWakesWhenOwnerEnds) {
  HANDLE m = CreateMutexW(nullptr, FALSE, nullptr);
  HANDLE go = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  HANDLE held = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  std::thread owner([&] {
    WaitForSingleObject(m, 0);
    SetEvent(held);
    WaitForSingleObject(go, Bound);
  });
  // The waiter must find the mutex owned, or it simply takes it.
  ASSERT_EQ(WaitForSingleObject(held, Bound), WAIT_OBJECT_0);
  DWORD result = 0;
  std::thread waiter([&] {
    result = WaitForSingleObject(m, Bound);
    ReleaseMutex(m);
  });
  // The owner returns without releasing. Whether the waiter is already blocked or arrives after
  // that end, its result is WAIT_ABANDONED, so the order of the two threads does not matter.
  SetEvent(go);
  owner.join();
  waiter.join();
  EXPECT_EQ(result, WAIT_ABANDONED);
  CloseHandle(held);
  CloseHandle(go);
  CloseHandle(m);
}

TEST(WinSync, ManualAndAutoResetEvents) {
  HANDLE manual = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  HANDLE autoReset = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  EXPECT_EQ(WaitForSingleObject(manual, 0), WAIT_TIMEOUT);
  EXPECT_TRUE(SetEvent(manual));
  EXPECT_EQ(WaitForSingleObject(manual, 0), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForSingleObject(manual, 0), WAIT_OBJECT_0);
  EXPECT_TRUE(ResetEvent(manual));
  EXPECT_EQ(WaitForSingleObject(manual, 0), WAIT_TIMEOUT);

  EXPECT_TRUE(SetEvent(autoReset));
  EXPECT_EQ(WaitForSingleObject(autoReset, 0), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForSingleObject(autoReset, 0), WAIT_TIMEOUT);

  // Two waiters on an auto-reset event: one SetEvent lets exactly one through.
  std::atomic<int> woken{0};
  auto wait = [&] {
    if (WaitForSingleObject(autoReset, 300) == WAIT_OBJECT_0) ++woken;
  };
  std::thread a(wait), b(wait);
  // If neither thread waits yet, the event stays signalled until one wait consumes it, so the
  // count is 1 either way. The loser runs out its 300 ms.
  SetEvent(autoReset);
  a.join();
  b.join();
  EXPECT_EQ(woken.load(), 1);

  HANDLE initially = CreateEventW(nullptr, TRUE, TRUE, nullptr);
  EXPECT_EQ(WaitForSingleObject(initially, 0), WAIT_OBJECT_0);
  for (HANDLE h : {manual, autoReset, initially}) EXPECT_TRUE(CloseHandle(h));
}

TEST(WinSync, ThreadHandleExitCodeAndIds) {
  struct Box {
    DWORD Tid = 0;
  } box;
  auto body = [](void* p) -> DWORD {
    static_cast<Box*>(p)->Tid = GetCurrentThreadId();
    return 42;
  };
  DWORD tid = 0;
  HANDLE th = CreateThread(nullptr, 0, body, &box, 0, &tid);
  ASSERT_NE(th, nullptr);
  ASSERT_EQ(WaitForSingleObject(th, Bound), WAIT_OBJECT_0);
  EXPECT_EQ(box.Tid, tid);
  EXPECT_NE(tid, GetCurrentThreadId());
  // The thread has ended, but its handle still answers for exit code and priority until it is
  // closed.
  DWORD code = 0;
  EXPECT_TRUE(GetExitCodeThread(th, &code));
  EXPECT_EQ(code, 42u);
  EXPECT_EQ(GetThreadPriority(th), THREAD_PRIORITY_NORMAL);
  EXPECT_TRUE(SetThreadPriority(th, THREAD_PRIORITY_LOWEST));
  EXPECT_EQ(GetThreadPriority(th), THREAD_PRIORITY_LOWEST);
  EXPECT_FALSE(SetThreadPriority(th, 7));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  EXPECT_TRUE(CloseHandle(th));
  EXPECT_EQ(CreateThread(nullptr, 0, body, &box, CREATE_SUSPENDED, nullptr), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_NOT_SUPPORTED);
}

TEST(WinSync, ClosedAndUnknownHandlesFail) {
  HANDLE e = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  EXPECT_TRUE(CloseHandle(e));
  EXPECT_FALSE(CloseHandle(e));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
  EXPECT_EQ(WaitForSingleObject(e, 0), WAIT_FAILED);
  EXPECT_FALSE(SetEvent(e));
  EXPECT_FALSE(ReleaseMutex(e));
  EXPECT_EQ(GetThreadPriority(e), THREAD_PRIORITY_ERROR_RETURN);
  EXPECT_EQ(CreateMutexW(nullptr, FALSE, u"named"), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_NOT_SUPPORTED);
}

TEST(WinSync, CriticalSectionIsReentrant) {
  CRITICAL_SECTION cs;
  InitializeCriticalSection(&cs);
  EnterCriticalSection(&cs);
  EnterCriticalSection(&cs);
  BOOL other = TRUE;
  std::thread t([&] { other = TryEnterCriticalSection(&cs); });
  t.join();
  EXPECT_EQ(other, FALSE);
  LeaveCriticalSection(&cs);
  LeaveCriticalSection(&cs);
  // The same thread enters and leaves, so the section is free again before it is deleted.
  std::thread t2([&] {
    other = TryEnterCriticalSection(&cs);
    if (other) LeaveCriticalSection(&cs);
  });
  t2.join();
  EXPECT_EQ(other, TRUE);
  DeleteCriticalSection(&cs);
}

TEST(WinTime, TestClockReplacesBothMillisecondClocks) {
  // Static, so that the lambda can read it without a capture and still convert to a plain function
  // pointer.
  static DWORD fake = 0;
  fake = 0xFFFFFFF0u;
  TMillisecondSource previous = SetMillisecondSource([] { return fake; });
  EXPECT_EQ(timeGetTime(), 0xFFFFFFF0u);
  fake = 0x10;
  EXPECT_EQ(GetTickCount(), 0x10u);
  EXPECT_NE(SetMillisecondSource(previous), nullptr);
  // Back on the monotonic clock: it never runs backwards and Sleep waits at least its time.
  DWORD a = timeGetTime();
  Sleep(20);
  DWORD b = timeGetTime();
  // Unsigned subtraction stays right across the 32-bit wrap: 0x10 - 0xFFFFFFF0 is 0x20, or 32 ms.
  // A clock stepping back by 1 would give 0xFFFFFFFF, which only the upper bound catches.
  EXPECT_GE(b - a, 20u);
  EXPECT_LT(b - a, 0x80000000u);
  SYSTEMTIME st;
  GetLocalTime(&st);
  EXPECT_GE(st.wYear, 2024);
  EXPECT_GE(st.wMonth, 1);
  EXPECT_LE(st.wMonth, 12);
}

}  // namespace
}  // namespace win
