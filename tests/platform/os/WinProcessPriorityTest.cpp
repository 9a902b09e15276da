/*
 * Sets and reads the priority class of the current process, then checks that an unknown class and
 * a null handle are refused with their error codes.
 */
#include "platform/os/WinProcessPriority.h"

#include <gtest/gtest.h>

#include "platform/os/WinError.h"

using namespace win;

TEST(ProcessPriority, ClassIsRecordedForTheCurrentProcessOnly) {
  HANDLE self = GetCurrentProcess();
  EXPECT_EQ(GetPriorityClass(self), NORMAL_PRIORITY_CLASS);
  // Raising may be refused by the system; the class is still what the process asked for.
  EXPECT_EQ(SetPriorityClass(self, HIGH_PRIORITY_CLASS), TRUE);
  EXPECT_EQ(GetPriorityClass(self), HIGH_PRIORITY_CLASS);
  EXPECT_EQ(SetPriorityClass(self, NORMAL_PRIORITY_CLASS), TRUE);
  EXPECT_EQ(GetPriorityClass(self), NORMAL_PRIORITY_CLASS);

  EXPECT_EQ(SetPriorityClass(self, 0x1234), FALSE);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  EXPECT_EQ(SetPriorityClass(nullptr, HIGH_PRIORITY_CLASS), FALSE);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
  EXPECT_EQ(GetPriorityClass(nullptr), 0u);
  // The two refused calls left the recorded class alone. The test also ends at normal priority, as
  // it began.
  EXPECT_EQ(GetPriorityClass(self), NORMAL_PRIORITY_CLASS);
}
