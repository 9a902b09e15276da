// Named mutexes: a process-wide object found by its name while a holder of it lives.
#include "platform/os/WinNamedMutex.h"

#include <unistd.h>

#include <gtest/gtest.h>

#include <string>
#include <thread>

#include "platform/os/WinError.h"
#include "platform/os/WinHandle.h"
#include "platform/os/WinSync.h"

TEST(NamedMutex, OpenFindsOnlyLiveMutexes) {
  std::string name = "KyvNamedMutexTest" + std::to_string(getpid());
  EXPECT_EQ(win::OpenMutexA(win::MUTEX_ALL_ACCESS, win::FALSE, name.c_str()), nullptr);
  EXPECT_EQ(win::GetLastError(), win::ERROR_FILE_NOT_FOUND);
  win::HANDLE made = win::CreateMutexA(nullptr, win::TRUE, name.c_str());
  ASSERT_NE(made, nullptr);
  EXPECT_EQ(win::GetLastError(), win::ERROR_SUCCESS);
  win::HANDLE again = win::CreateMutexA(nullptr, win::TRUE, name.c_str());
  EXPECT_EQ(win::GetLastError(), win::ERROR_ALREADY_EXISTS);
  // Ownership belongs to the process: any of its handles and threads takes it again.
  EXPECT_EQ(win::WaitForSingleObject(again, 0), win::WAIT_OBJECT_0);
  win::DWORD fromThread = 0;
  std::thread([&] { fromThread = win::WaitForSingleObject(made, 0); }).join();
  EXPECT_EQ(fromThread, win::WAIT_OBJECT_0);
  win::CloseHandle(made);
  win::CloseHandle(again);
  EXPECT_EQ(win::OpenMutexA(win::MUTEX_ALL_ACCESS, win::FALSE, name.c_str()), nullptr);
}
