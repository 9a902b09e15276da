// Another process that holds a file open with an exclusive flock, the way a second running
// player holds its lock and link files. The holder is python3, started without a shell; it is
// told to let go by closing its standard input. Every wait is bounded.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>

extern char** environ;

namespace kyvtest {

class LockHolder {
 public:
  // Starts the holder on an existing file and waits (at most 20 s) until it holds the lock.
  explicit LockHolder(const std::string& unixPath) {
    int in[2] = {-1, -1};
    int out[2] = {-1, -1};
    if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    static const char script[] =
        "import fcntl, os, sys\n"
        "fd = os.open(sys.argv[1], os.O_RDONLY)\n"
        "fcntl.flock(fd, fcntl.LOCK_EX)\n"
        "sys.stdout.write('held\\n'); sys.stdout.flush()\n"
        "sys.stdin.read()\n";
    std::string path = unixPath;
    char* argv[] = {const_cast<char*>("python3"), const_cast<char*>("-c"),
                    const_cast<char*>(script), path.data(), nullptr};
    if (posix_spawnp(&FPid, "python3", &actions, nullptr, argv, environ) != 0) FPid = -1;
    posix_spawn_file_actions_destroy(&actions);
    close(in[0]);
    close(out[1]);
    FStdin = in[1];
    if (FPid > 0) {
      pollfd p{out[0], POLLIN, 0};
      char buf[8] = {};
      FHeld = poll(&p, 1, 20000) == 1 && read(out[0], buf, sizeof buf) > 0 && buf[0] == 'h';
    }
    close(out[0]);
  }
  ~LockHolder() { Release(); }
  LockHolder(const LockHolder&) = delete;
  LockHolder& operator=(const LockHolder&) = delete;

  bool Held() const { return FHeld; }

  // Lets go of the lock and waits (at most 20 s) for the holder to end.
  void Release() {
    if (FStdin >= 0) close(FStdin);
    FStdin = -1;
    if (FPid <= 0) return;
    for (int i = 0; i < 2000; ++i) {
      if (waitpid(FPid, nullptr, WNOHANG) == FPid) {
        FPid = -1;
        return;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    kill(FPid, SIGKILL);
    waitpid(FPid, nullptr, 0);
    FPid = -1;
  }

 private:
  pid_t FPid = -1;
  int FStdin = -1;
  bool FHeld = false;
};

}  // namespace kyvtest
