/*
 * Checks the table of lock handles, entering and leaving locks, the millisecond count since start
 * and the count of running thread bodies. The table and the counts are process-wide and carry over
 * from one test to the next, so the checks on them start from values read beforehand. Handles stay
 * in the table until the shutdown test empties it, and after that no thread start is accepted.
 */
#include "core/base/SysLock.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "core/base/kvExceptions.h"
#include "platform/os/WinSync.h"
#include "platform/os/WinTime.h"

namespace kyv {
namespace {

// The tests run in order: the last one shuts the bookkeeping down for good.

std::uint32_t LockFakeTick = 0;

TEST(SysLock, MillisecondsSinceStartWrapsModulo32Bits) {
  win::SetMillisecondSource([] { return static_cast<win::DWORD>(LockFakeTick); });
  LockFakeTick = SysLockStartTime + 1234;
  EXPECT_EQ(MillisecondsSinceStart(), 1234u);
  // One tick before the start is -1 in unsigned arithmetic, so the result is 2^32 - 1 and not a
  // negative number.
  LockFakeTick = SysLockStartTime - 1;
  EXPECT_EQ(MillisecondsSinceStart(), 0xFFFFFFFFu);
  win::SetMillisecondSource(nullptr);
}

TEST(SysLock, TableGrowsTo16ThenDoubles) {
  std::vector<win::HANDLE> made;
  bool seen16 = false, seen32 = false, seen64 = false;
  while (MutexHandleCount < 40) {
    std::size_t before = MutexHandles.size();
    std::int32_t count = MutexHandleCount;
    win::HANDLE h = nullptr;
    SysLockCreate(h);
    ASSERT_NE(h, nullptr);
    made.push_back(h);
    EXPECT_EQ(MutexHandleCount, count + 1);
    EXPECT_EQ(MutexHandles[count], h);
    // A table with room keeps its size. A full one goes from 0 to 16 and then doubles, so the 17th
    // handle brings it to 32 and the 33rd to 64.
    std::size_t expected = before > static_cast<std::size_t>(count) ? before
                           : before == 0                            ? 16
                                                                    : before * 2;
    EXPECT_EQ(MutexHandles.size(), expected) << "create number " << count + 1;
    // These flags prove that the loop really passed each growth step, which needs fewer than 16
    // handles in the table when the test starts.
    seen16 |= count + 1 == 16 && MutexHandles.size() == 16;
    seen32 |= count + 1 == 17 && MutexHandles.size() == 32;
    seen64 |= count + 1 == 33 && MutexHandles.size() == 64;
  }
  EXPECT_TRUE(seen16 && seen32 && seen64);
}

TEST(SysLock, EnterIsReentrantAndTakesOverAnAbandonedLock) {
  TSysLockRec lock;
  SysLockCreateRec(lock);
  SysLockEnterRec(lock);
  SysLockEnterRec(lock);
  win::DWORD other = 0;
  // The try has to come from a second thread, since a wait by the owner itself would succeed
  // again.
  std::thread probe([&] { other = win::WaitForSingleObject(lock.Mutex, 0); });
  probe.join();
  EXPECT_EQ(other, win::WAIT_TIMEOUT);
  SysLockLeaveRec(lock);
  SysLockLeaveRec(lock);

  // The owner ends without leaving: the next enter still succeeds and owns the lock.
  std::thread dies([&] { SysLockEnterRec(lock); });
  dies.join();
  SysLockEnterRec(lock);
  std::thread probe2([&] { other = win::WaitForSingleObject(lock.Mutex, 0); });
  probe2.join();
  EXPECT_EQ(other, win::WAIT_TIMEOUT);
  SysLockLeaveRec(lock);
}

TEST(SysLock, EnterOnADeadHandleFailsTheAssertion) {
  win::HANDLE h = nullptr;
  SysLockCreate(h);
  win::CloseHandle(h);
  try {
    SysLockEnter(h);
    FAIL() << "no assertion";
  } catch (const EAssertionFailed& e) {
    // A match at position 0 means the message begins with the space, so the assertion text before
    // it is empty.
    EXPECT_EQ(e.Message().rfind(" (SysLock, line ", 0), 0u) << e.Message();
  }
}

TEST(SysLock, InterlockedSwapIfEqualStoresOnlyOnMatch) {
  int a = 1, b = 2, c = 3;
  int* target = &a;
  // The arguments are target, new value, expected value, and the old value comes back either way.
  // Here the target holds &a, not &c, so it stays.
  EXPECT_EQ(InterlockedSwapIfEqual(target, &b, &c), &a);
  EXPECT_EQ(target, &a);
  EXPECT_EQ(InterlockedSwapIfEqual(target, &b, &a), &a);
  EXPECT_EQ(target, &b);
  std::intptr_t word = 5;
  EXPECT_EQ(InterlockedSwapIfEqual<std::intptr_t>(word, 9, 5), 5);
  EXPECT_EQ(word, 9);
}

TEST(SysLock, ProcessorCountIsPositiveAndStable) {
  std::int32_t n = GetProcessorCount();
  EXPECT_GE(n, 1);
  EXPECT_EQ(GetProcessorCount(), n);
}

std::vector<std::string> LockLogged;

TEST(SysLock, ShutdownWaitsForBodiesThenRefusesNewOnes) {
  LockLogged.clear();
  SysLockLogHook = [](const std::string& text) { LockLogged.push_back(text); };
  // The hook must not outlive this test: the unit's own shutdown at exit logs too.
  struct HookReset {
    // Being a destructor, this also runs when an ASSERT leaves the test early.
    ~HookReset() { SysLockLogHook = nullptr; }
  } hookReset;
  win::HANDLE own = nullptr;
  SysLockCreate(own);  // at least one handle for the shutdown to close
  std::int32_t before = RunningThreads;
  ASSERT_TRUE(SysLockThreadStart());
  EXPECT_EQ(RunningThreads, before + 1);

  // A body still running: the shutdown times out and keeps the handles.
  EXPECT_FALSE(SysLockShutdown(30));
  EXPECT_EQ(LockLogged.size(), 1u);
  ASSERT_GT(MutexHandleCount, 0);
  win::HANDLE kept = MutexHandles[0];
  // The failed shutdown still blocks new starts, and a refused start does not raise the count, so
  // it needs no matching end.
  EXPECT_FALSE(SysLockThreadStart());
  EXPECT_EQ(RunningThreads, before + 1);

  SysLockThreadEnd();
  EXPECT_TRUE(SysLockShutdown(1000));
  EXPECT_EQ(MutexHandleCount, 0);
  EXPECT_TRUE(MutexHandles.empty());
  EXPECT_FALSE(win::CloseHandle(kept));  // closed by the shutdown
  EXPECT_FALSE(SysLockThreadStart());
  EXPECT_EQ(RunningThreads, before);
  SysLockLogHook = nullptr;
}

}  // namespace
}  // namespace kyv
