// Two processes started from the same path see each other through the instance mutex. The test
// starts this executable again as its helper (chosen by KYV_INSTANCE_ROLE). Every copy of the
// executable holds the instance mutex from its start-up on, and the test runner starts the tests
// of one file as processes side by side: so this file holds this one test only.
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "core/os/kvSysInfo.h"
#include "platform/os/WinError.h"
#include "platform/os/WinHandle.h"
#include "platform/os/WinNamedMutex.h"
#include "platform/os/WinSync.h"
#include "tests/support/TestSupport.h"

extern char** environ;

using namespace kyv;
using Clock = std::chrono::steady_clock;

namespace {

std::string ReadText(const std::string& path) {
  std::ifstream in(path);
  std::string text;
  std::getline(in, text);
  return text;
}

void WriteText(const std::string& path, const std::string& text) {
  std::string temp = path + ".tmp";
  {
    std::ofstream out(temp);
    out << text << "\n";
  }
  std::rename(temp.c_str(), path.c_str());
}

bool WaitFor(const std::function<bool()>& done, int seconds) {
  auto deadline = Clock::now() + std::chrono::seconds(seconds);
  while (!done()) {
    if (Clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

// This executable as a helper in the role, reporting into out.
pid_t StartHelper(const std::string& role, const std::string& out, const std::string& stop) {
  char exe[4096];
  ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
  if (n <= 0) return -1;
  exe[n] = 0;
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) env.push_back(*e);
  env.push_back("KYV_INSTANCE_ROLE=" + role);
  env.push_back("KYV_INSTANCE_OUT=" + out);
  env.push_back("KYV_INSTANCE_STOP=" + stop);
  std::vector<char*> envp;
  for (auto& s : env) envp.push_back(s.data());
  envp.push_back(nullptr);
  std::string filter = "--gtest_filter=Instance.SeenFromTwoProcessesOfTheSamePath";
  char* argv[] = {exe, filter.data(), nullptr};
  pid_t pid = -1;
  if (posix_spawn(&pid, exe, nullptr, nullptr, argv, envp.data()) != 0) return -1;
  return pid;
}

// Waits for the helper to end; kills it after the time-out.
bool JoinHelper(pid_t pid, int seconds) {
  int status = 0;
  bool ended = WaitFor([&] { return waitpid(pid, &status, WNOHANG) == pid; }, seconds);
  if (!ended) {
    kill(pid, SIGKILL);
    waitpid(pid, &status, 0);
  }
  return ended && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// The helper's side.
void RunHelper(const std::string& role) {
  std::string out = std::getenv("KYV_INSTANCE_OUT");
  std::string stop = std::getenv("KYV_INSTANCE_STOP");
  if (role == "probe") {
    WriteText(out, IsOtherInstanceRunning() ? "running" : "alone");
  } else if (role == "hold") {
    bool other = IsOtherInstanceRunning();
    WriteText(out, other ? "running" : "holding");
    struct stat st;
    WaitFor([&] { return stat(stop.c_str(), &st) == 0; }, 30);
  }
}

}  // namespace

TEST(Instance, SeenFromTwoProcessesOfTheSamePath) {
  if (const char* role = std::getenv("KYV_INSTANCE_ROLE")) {
    RunHelper(role);
    return;
  }
  kyvtest::TempDir dir;
  std::string out = (dir / "out").string();
  std::string stop = (dir / "stop").string();

  // This process comes first and holds the mutex from its start-up on, without having asked:
  // a second copy sees it.
  ASSERT_NE(InstanceMutex, nullptr);
  EXPECT_EQ(InstanceMutexName.rfind("Instance_ID", 0), 0u);
  EXPECT_FALSE(IsOtherInstanceRunning());
  pid_t probe = StartHelper("probe", out, stop);
  ASSERT_GT(probe, 0);
  ASSERT_TRUE(JoinHelper(probe, 60));
  EXPECT_EQ(ReadText(out), "running");

  // This copy lets go; a new copy takes the mutex and this process sees it.
  win::CloseHandle(InstanceMutex);
  std::remove(out.c_str());
  pid_t holder = StartHelper("hold", out, stop);
  ASSERT_GT(holder, 0);
  ASSERT_TRUE(WaitFor([&] { return !ReadText(out).empty(); }, 60));
  EXPECT_EQ(ReadText(out), "holding");
  win::HANDLE seen = win::OpenMutexA(win::MUTEX_ALL_ACCESS, win::TRUE, InstanceMutexName.c_str());
  ASSERT_NE(seen, nullptr);
  EXPECT_EQ(win::WaitForSingleObject(seen, 0), win::WAIT_TIMEOUT);

  // Once the holder has ended, the mutex is free again.
  WriteText(stop, "stop");
  ASSERT_TRUE(JoinHelper(holder, 60));
  win::DWORD after = win::WaitForSingleObject(seen, 0);
  EXPECT_TRUE(after == win::WAIT_OBJECT_0 || after == win::WAIT_ABANDONED) << after;
  win::CloseHandle(seen);
}
