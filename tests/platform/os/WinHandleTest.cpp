/*
 * Checks how handles govern the life of registered objects: RegisterHandle takes a shared object,
 * lookups return it by handle and type, and CloseHandle ends the handle. Probe counts its
 * destructions in an int owned by the test, which shows exactly when the object goes.
 */
#include "platform/os/WinHandle.h"

#include <gtest/gtest.h>

#include <set>

#include "platform/os/WinError.h"

using namespace win;

namespace {

struct Probe : KernelObject {
  explicit Probe(int* destroyed) : Destroyed(destroyed) {}
  ~Probe() override { ++*Destroyed; }
  int* Destroyed;
};
struct Other : KernelObject {};

}  // namespace

TEST(WinHandle, CloseDestroysOnceAndRejectsStaleHandles) {
  int destroyed = 0;
  HANDLE h = RegisterHandle(std::make_shared<Probe>(&destroyed));
  ASSERT_NE(h, nullptr);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  EXPECT_NE(LookupHandleAs<Probe>(h), nullptr);

  // A lookup that holds the object keeps it alive across the close.
  auto held = LookupHandle(h);
  EXPECT_EQ(CloseHandle(h), TRUE);
  EXPECT_EQ(destroyed, 0);
  held.reset();
  EXPECT_EQ(destroyed, 1);

  SetLastError(0);
  EXPECT_EQ(CloseHandle(h), FALSE);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
  EXPECT_EQ(LookupHandle(h), nullptr);
  EXPECT_EQ(CloseHandle(nullptr), FALSE);
  EXPECT_EQ(CloseHandle(INVALID_HANDLE_VALUE), FALSE);
}

TEST(WinHandle, ValuesAreNotReusedAndTypesAreChecked) {
  std::set<HANDLE> seen;
  for (int i = 0; i < 100; ++i) {
    HANDLE h = RegisterHandle(std::make_shared<Other>());
    // insert reports false for a value seen before, so a handle reused after its close fails here.
    EXPECT_TRUE(seen.insert(h).second);
    EXPECT_EQ(CloseHandle(h), TRUE);
  }
  int destroyed = 0;
  HANDLE h = RegisterHandle(std::make_shared<Probe>(&destroyed));
  SetLastError(0);
  // The wrong type fails like an unknown handle but leaves the handle registered, so the close
  // below still works.
  EXPECT_EQ(LookupHandleAs<Other>(h), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
  EXPECT_EQ(CloseHandle(h), TRUE);
  EXPECT_EQ(destroyed, 1);
}
