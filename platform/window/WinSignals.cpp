// SIGINT, SIGTERM and SIGHUP end the program the way closing its windows does: the first one
// posts WM_CLOSE to every visible top-level window (a desktop's close button does the same), so
// that the program runs its own close path, and the process then ends by the signal. It ends at
// once, by the signal's default action, when the window layer has not started or no window is
// visible to close, when a second such signal comes, or when the close path has not ended the
// process within EndSignalGrace.
//
// The handler only writes the signal's number into a pipe; a watcher thread reads it and does
// the rest outside the signal's context. SDL, which would take SIGINT and SIGTERM for a quit
// event of its own that nothing here reads, is told to leave them alone.
//
// A box that the backend shows from a forked copy of the process blocks the thread that waits
// for it, so the close cannot run until the box is gone: the watcher ends that copy first. The
// copy itself ends with the program however the program ends, also when killed outright.
#include <fcntl.h>
#include <linux/futex.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/window/WinSignals.h"

#include "platform/os/WinDebug.h"
#include "platform/window/WinInternal.h"

namespace win::internal {
namespace {

constexpr auto EndSignalGrace = std::chrono::seconds(1);
// How long a box waits for a thread that watches it to start.
constexpr auto ThreadStartLimit = std::chrono::seconds(1);

int gPipe[2] = {-1, -1};
// The first end signal; read outside the handler too, hence atomic (lock-free, so the handler may
// touch it).
std::atomic<int> gRequested{0};
static_assert(std::atomic<int>::is_always_lock_free);
// Set once the window layer's backend is made: before, there is no window to close.
std::atomic<bool> gWindowsStarted{false};
// The thread waiting in a forked box; 0 while none is shown.
std::atomic<pid_t> gBoxThread{0};
constexpr auto BoxPoll = std::chrono::milliseconds(20);
// The process that forks a box, on the thread that waits for it (0 elsewhere); a fork copies the
// thread, so the copy reads it too.
thread_local pid_t tBoxParent = 0;
thread_local sigset_t tMaskBeforeBox;
// The copies forked for the box shown now, counted in the process that forks them.
thread_local int tBoxForks = 0;

// Where the test setting makes a box's copy wait on a lock for good (read as the box opens).
enum class StuckAt { Never, Start, Answer };
thread_local StuckAt tStuckAt = StuckAt::Never;
constexpr int StickSignal = SIGUSR2;

StuckAt StuckAtSetting() {
  const char* stuck = std::getenv("KYV_TEST_BOX_COPY_STUCK");
  if (!stuck) return StuckAt::Never;
  if (std::strcmp(stuck, "start") == 0) return StuckAt::Start;
  return std::strcmp(stuck, "answer") == 0 ? StuckAt::Answer : StuckAt::Never;
}

// Waits on a futex word that nobody wakes, as on a lock held by a thread the copy does not have.
void WaitOnALockForGood(int = 0) {
  static int word = 0;
  for (;;) syscall(SYS_futex, &word, FUTEX_WAIT_PRIVATE, 0, nullptr, nullptr, 0);
}

sigset_t EndSignals() {
  sigset_t set;
  sigemptyset(&set);
  for (int sig : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&set, sig);
  return set;
}

// Runs in every forked child, first thing; only a box's copy is changed.
void BoxCopyStarted() {
  if (tBoxParent == 0) return;
  // Nothing else ends the copy when the program is killed: it would keep its window on screen
  // until somebody clicks it. The program may have ended before the death signal was asked for.
  prctl(PR_SET_PDEATHSIG, SIGKILL);
  if (getppid() != tBoxParent) _exit(1);
  // The program's handlers only write into a pipe that no thread of the copy reads: the copy
  // would ignore the end signals. Those the program ignores, the copy ignores too.
  struct sigaction action = {};
  action.sa_handler = SIG_DFL;
  sigemptyset(&action.sa_mask);
  for (int sig : {SIGINT, SIGTERM, SIGHUP}) {
    struct sigaction was = {};
    if (sigaction(sig, nullptr, &was) == 0 && was.sa_handler == SIG_IGN) continue;
    sigaction(sig, &action, nullptr);
  }
  const sigset_t ends = EndSignals();
  pthread_sigmask(SIG_UNBLOCK, &ends, nullptr);
  if (tStuckAt == StuckAt::Start && tBoxForks == 0) WaitOnALockForGood();
  if (tStuckAt == StuckAt::Answer) {
    action.sa_handler = &WaitOnALockForGood;
    sigaction(StickSignal, &action, nullptr);
    sigset_t stick;
    sigemptyset(&stick);
    sigaddset(&stick, StickSignal);
    pthread_sigmask(SIG_UNBLOCK, &stick, nullptr);
  }
}

// Runs in the process that forked, after every fork.
void BoxForked() {
  if (tBoxParent != 0) ++tBoxForks;
}

std::string LinkTarget(const std::string& link) {
  char buffer[4096];
  const ssize_t n = readlink(link.c_str(), buffer, sizeof buffer);
  return n > 0 ? std::string(buffer, static_cast<std::size_t>(n)) : std::string();
}

// The session of a process: the sixth field of its stat line, counted after the command name,
// which may itself hold blanks and parentheses.
pid_t SessionOf(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(in, line)) return -1;
  const std::size_t close = line.rfind(')');
  if (close == std::string::npos) return -1;
  std::istringstream rest(line.substr(close + 1));
  std::string state;
  long parent = 0, group = 0, session = -1;
  rest >> state >> parent >> group >> session;
  return rest ? static_cast<pid_t>(session) : -1;
}

// The forked copies of the program that the box's thread waits for: its children that run this
// program's file in this session (programs the player started run in sessions of their own).
std::vector<pid_t> ForkedBoxCopies() {
  std::vector<pid_t> copies;
  const pid_t thread = gBoxThread.load();
  if (thread == 0) return copies;
  std::ifstream children("/proc/self/task/" + std::to_string(thread) + "/children");
  const std::string self = LinkTarget("/proc/self/exe");
  const pid_t session = getsid(0);
  long child = 0;
  while (children >> child) {
    const pid_t pid = static_cast<pid_t>(child);
    if (!self.empty() && LinkTarget("/proc/" + std::to_string(pid) + "/exe") == self &&
        SessionOf(pid) == session)
      copies.push_back(pid);
  }
  return copies;
}

// Ends the forked copies of the program that the box's thread waits for; true when one was ended.
bool EndForkedBox() {
  bool ended = false;
  for (const pid_t pid : ForkedBoxCopies()) ended = kill(pid, SIGKILL) == 0 || ended;
  return ended;
}

// Whether the system call waits for input (a box waits for the person in poll).
bool WaitsOnInput(long call) {
#ifdef SYS_poll
  if (call == SYS_poll) return true;
#endif
  return call == SYS_ppoll;
}

// The system call the process (its only thread) is in now; -1 when it runs or is unknown.
long SystemCallOf(pid_t pid) {
  std::ifstream call("/proc/" + std::to_string(pid) + "/syscall");
  long number = -1;
  return call >> number ? number : -1;
}

void EndBySignal(int sig) {
  struct sigaction action = {};
  action.sa_handler = SIG_DFL;
  sigemptyset(&action.sa_mask);
  sigaction(sig, &action, nullptr);
  raise(sig);
}

void OnEndSignal(int sig) {
  if (int none = 0; !gRequested.compare_exchange_strong(none, sig)) {
    EndBySignal(sig);
    return;
  }
  const int saved = errno;
  const unsigned char number = static_cast<unsigned char>(sig);
  while (write(gPipe[1], &number, 1) < 0 && errno == EINTR) {
  }
  errno = saved;
}

BOOL CloseVisible(HWND hwnd, LPARAM data) {
  if (IsWindowVisible(hwnd) && PostMessageW(hwnd, WM_CLOSE, 0, 0)) ++*reinterpret_cast<int*>(data);
  return TRUE;
}

void WatchSignals() {
  // The end signals may land on this thread (always while the thread with a box waits). It waits
  // in poll rather than in the read: the thread sanitizer runs a handler at once only in a wait
  // it knows to block, and defers it from a read until the thread's next call, which would never
  // come.
  pollfd ready{gPipe[0], POLLIN, 0};
  while (poll(&ready, 1, -1) < 0 && errno == EINTR) {
  }
  unsigned char number = 0;
  ssize_t got;
  while ((got = read(gPipe[0], &number, 1)) < 0 && errno == EINTR) {
  }
  if (got != 1) return;
  int closed = 0;
  if (gWindowsStarted.load()) EnumWindows(&CloseVisible, reinterpret_cast<LPARAM>(&closed));
  if (closed > 0) {
    // A box may also be opened (and forked) while the close is on its way. The close can only
    // begin once the box is gone, so its time counts from there.
    auto deadline = std::chrono::steady_clock::now() + EndSignalGrace;
    while (std::chrono::steady_clock::now() < deadline) {
      if (EndForkedBox()) deadline = std::chrono::steady_clock::now() + EndSignalGrace;
      std::this_thread::sleep_for(BoxPoll);
    }
  }
  EndForkedBox();
  EndBySignal(number);
}

}  // namespace

void ForkedBoxOpening() {
  static std::once_flag once;
  std::call_once(once, [] { pthread_atfork(nullptr, &BoxForked, &BoxCopyStarted); });
  tBoxParent = getpid();
  tBoxForks = 0;
  tStuckAt = StuckAtSetting();
  // The waiting thread can do nothing with an end signal until the box is gone, and where a
  // handler runs only once the thread calls out again (as under the thread sanitizer, which
  // defers it from a wait it does not see as blocking) the signal would wait for a click: the
  // other threads take it.
  const sigset_t ends = EndSignals();
  pthread_sigmask(SIG_BLOCK, &ends, &tMaskBeforeBox);
  gBoxThread.store(static_cast<pid_t>(syscall(SYS_gettid)));
}

void ForkedBoxClosed() {
  gBoxThread.store(0);
  pthread_sigmask(SIG_SETMASK, &tMaskBeforeBox, nullptr);
  tBoxParent = 0;
}

struct ForkedBoxKeeper::Watch {
  // A copy has one thread, which nothing in the copy can wake from a lock: a wait of a second is
  // for good.
  static constexpr std::chrono::milliseconds StuckFor{1000};
  static constexpr std::chrono::milliseconds Look{250};
  std::function<bool()> BoxWasUp;
  std::mutex Lock;
  std::condition_variable Wake;
  bool Done = false;     // guarded by Lock
  bool Waiting = false;  // guarded by Lock: the thread has come to its first wait
  std::atomic<bool> Ended{false};
  std::atomic<bool> EndedAnswered{false};
  std::thread Thread;

  // What the looks saw of a copy: how many looks in a row it waited on a lock, and on input.
  struct Seen {
    pid_t Pid = 0;
    int OnLock = 0, OnInput = 0;
    bool Asking = false;  // it waited on input for StuckFor, as a box up asks the person
  };

  void Run() {
    std::vector<Seen> seen;
    std::unique_lock lock(Lock);
    Waiting = true;
    Wake.notify_all();
    for (;;) {
      Wake.wait_for(lock, Look, [this] { return Done; });
      if (Done) break;
      lock.unlock();
      std::vector<Seen> now;
      for (const pid_t pid : ForkedBoxCopies()) {
        Seen copy{pid};
        for (const Seen& before : seen)
          if (before.Pid == pid) copy = before;
        const long call = SystemCallOf(pid);
        copy.OnLock = call == SYS_futex ? copy.OnLock + 1 : 0;
        copy.OnInput = WaitsOnInput(call) ? copy.OnInput + 1 : 0;
        copy.Asking = copy.Asking || copy.OnInput * Look >= StuckFor;
        // Told before the copy is ended, while its box may still be on the screen: whoever
        // watches the box go knows from this that another may come in its place.
        if (copy.OnLock * Look >= StuckFor) {
          OutputDebugStringW(
              u"window layer: the message box's process is stuck on a lock; it is ended");
          const bool up = BoxWasUp ? BoxWasUp() : copy.Asking;
          if (kill(pid, SIGKILL) == 0) {
            (up ? EndedAnswered : Ended).store(true);
            copy.OnLock = 0;
          }
        }
        now.push_back(copy);
      }
      seen.swap(now);
      lock.lock();
    }
  }
};

ForkedBoxKeeper::ForkedBoxKeeper(std::function<bool()> boxWasUp)
    : FWatch(std::make_unique<Watch>()) {
  FWatch->BoxWasUp = std::move(boxWasUp);
  FWatch->Thread = std::thread([watch = FWatch.get()] { watch->Run(); });
  // The box is forked once the thread waits: a thread that starts, or looks, as the process forks
  // may hold a lock (the allocator's) that the copy would wait on for ever.
  std::unique_lock lock(FWatch->Lock);
  FWatch->Wake.wait_for(lock, ThreadStartLimit, [this] { return FWatch->Waiting; });
}

ForkedBoxKeeper::~ForkedBoxKeeper() {
  {
    std::lock_guard guard(FWatch->Lock);
    FWatch->Done = true;
  }
  FWatch->Wake.notify_all();
  FWatch->Thread.join();
}

bool ForkedBoxKeeper::EndedStuckCopy() {
  return FWatch->Ended.exchange(false) && gRequested.load() == 0;
}

bool ForkedBoxKeeper::EndedAnsweredCopy() {
  return FWatch->EndedAnswered.exchange(false);
}

bool ForkedBoxCopiesStickOnAnswer() {
  return StuckAtSetting() == StuckAt::Answer;
}

void StickForkedBoxCopies() {
  for (const pid_t pid : ForkedBoxCopies()) kill(pid, StickSignal);
}

void StartEndSignalsOnWindows() {
  WatchEndSignals();
  gWindowsStarted.store(true);
}

}  // namespace win::internal

namespace win {

void WatchEndSignals() {
  static std::once_flag once;
  std::call_once(once, [] {
    if (pipe2(internal::gPipe, O_CLOEXEC) != 0) return;
    std::thread(&internal::WatchSignals).detach();
    struct sigaction action = {};
    action.sa_handler = &internal::OnEndSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (int sig : {SIGINT, SIGTERM, SIGHUP}) {
      // A hang-up or an interrupt ignored from the start was asked for: by nohup, or by a shell
      // that starts a background job, so that a Ctrl+C meant for the foreground does not end
      // it. It stays ignored.
      struct sigaction was = {};
      if (sig != SIGTERM && sigaction(sig, nullptr, &was) == 0 && was.sa_handler == SIG_IGN)
        continue;
      sigaction(sig, &action, nullptr);
    }
  });
}

bool EndSignalArrived() {
  return internal::gRequested.load() != 0;
}

void EndProcess(int code) {
  if (const int sig = internal::gRequested.load()) {
    internal::EndBySignal(sig);
    std::_Exit(128 + sig);
  }
  std::_Exit(code);
}

}  // namespace win
