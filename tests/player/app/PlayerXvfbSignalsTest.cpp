// The player program on a private Xvfb server, ended by the signals that a supervisor (SIGTERM),
// a user's Ctrl+C (SIGINT) and a closed terminal or dropped session (SIGHUP) send: at any
// moment of the start, and while a message box is up, the player ends promptly by the signal,
// and leaves neither a process nor a window behind.
#include <gtest/gtest.h>
#include <sys/prctl.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/TestSupport.h"
#include "tests/support/Xvfb.h"

namespace kyvtest {
namespace {

namespace fs = std::filesystem;
using SignalClock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// Longer than any start-up and far shorter than the show (three slides of 20 s): a player still
// running this long after the signal has lost it.
constexpr auto SignalEndBound = 12s;

// The player as a child process with its log in a file; killed if the test leaves it running.
class SignalledPlayer : public LoggedProcess {
 public:
  void Signal(int sig) const { kill(Pid(), sig); }

  // Whether the process has a handler of its own for the signal now (its status's SigCgt mask);
  // nothing once it has ended.
  std::optional<bool> Catches(int sig) const {
    std::ifstream status("/proc/" + std::to_string(Pid()) + "/status");
    for (std::string line; std::getline(status, line);)
      if (line.rfind("SigCgt:", 0) == 0)
        return (std::stoull(line.substr(7), nullptr, 16) >> (sig - 1) & 1) != 0;
    return std::nullopt;
  }
};

std::string DescribeStatus(const std::optional<int>& status) {
  if (!status) return "still running " + std::to_string(SignalEndBound.count()) + " s after it";
  if (WIFSIGNALED(*status)) return std::string("ended by ") + strsignal(WTERMSIG(*status));
  return "exited with " + std::to_string(WEXITSTATUS(*status));
}

bool EndedBy(const std::optional<int>& status, int sig) {
  return status && WIFSIGNALED(*status) && WTERMSIG(*status) == sig;
}

// Processes running the program file that ended up as this process's children: copies of the
// player that outlived it (this process takes in the orphans of its descendants). They are
// ended and reaped here, so that a failure leaves nothing behind either.
int EndLeftCopies(const fs::path& program) {
  int left = 0;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator("/proc", ec)) {
    const std::string name = entry.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream stat(entry.path() / "stat");
    std::string line;
    if (!std::getline(stat, line) || line.rfind(')') == std::string::npos) continue;
    std::istringstream rest(line.substr(line.rfind(')') + 1));
    std::string state;
    long parent = 0;
    rest >> state >> parent;
    std::error_code linkError;
    if (parent != getpid() || fs::read_symlink(entry.path() / "exe", linkError) != program)
      continue;
    const pid_t pid = static_cast<pid_t>(std::stol(name));
    kill(pid, SIGKILL);
    int status;
    waitpid(pid, &status, 0);
    ++left;
  }
  return left;
}

class PlayerSignalsOnXvfb : public ::testing::Test {
 protected:
  std::string Xvfb, Xdotool, Xwininfo, Xprop;
  XvfbServer Server;
  TempDir Dir;
  fs::path Player, Demo;

  void SetUp() override {
    Xvfb = FindProgram("Xvfb");
    Xdotool = FindProgram("xdotool");
    Xwininfo = FindProgram("xwininfo");
    Xprop = FindProgram("xprop");
    if (Xvfb.empty() || Xdotool.empty() || Xwininfo.empty() || Xprop.empty())
      KYV_SKIP_MISSING("Xvfb, xdotool, xwininfo or xprop is not installed: no signal test");
    const fs::path build = BuildDir();
    Player = build / "program" / "kyvplayer";
    Demo = build / "tools" / "kyvdemo";
    if (!fs::exists(Player) || !fs::exists(Demo))
      GTEST_SKIP() << "the player or kyvdemo is not built";
    // A copy of the player that outlives it comes back to this process, where it can be seen.
    ASSERT_EQ(prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
  }

  void TearDown() override { prctl(PR_SET_CHILD_SUBREAPER, 0); }

  void StartServer(int depth) {
    Server.Depth = depth;
    ASSERT_TRUE(Server.Start(Xvfb)) << "Xvfb did not start";
    Server.UseAsDisplay();
  }

  bool StartPlayer(SignalledPlayer& player, const std::string& project) {
    return player.Start({Player.string(), "-filename", project, "-log"}, Dir / "player.log");
  }

  // Waits at most the time for a visible window of the player's class.
  bool WaitForPlayerWindow(int seconds) {
    return RunProgram({"/usr/bin/timeout", std::to_string(seconds), Xdotool, "search", "--sync",
                       "--onlyvisible", "--class", "kyvplayer"},
                      (seconds + 5) * 1000) == 0;
  }

  // Whether a window of that name is on the server now (at any depth of the tree).
  bool WindowNamed(const std::string& name) {
    return ::kyvtest::RunCommand("'" + Xwininfo + "' -display " + Server.Display + " -root -tree")
               .find("\"" + name + "\"") != std::string::npos;
  }

  bool WaitForWindowNamed(const std::string& name, bool shown, std::chrono::seconds limit) {
    for (const auto deadline = SignalClock::now() + limit;; std::this_thread::sleep_for(100ms)) {
      if (WindowNamed(name) == shown) return true;
      if (SignalClock::now() > deadline) return false;
    }
  }

  bool WaitForWindowManager() {
    for (const auto deadline = SignalClock::now() + 30s; SignalClock::now() < deadline;
         std::this_thread::sleep_for(100ms))
      if (::kyvtest::RunCommand("'" + Xprop + "' -display " + Server.Display +
                                " -root _NET_SUPPORTING_WM_CHECK")
              .find("window id") != std::string::npos)
        return true;
    return false;
  }
};

// A signal at any moment of the start ends the player by that signal at once; none is taken by
// a handler that only queues a quit event nothing reads, which let the whole show play to its
// end with 0. First at the very moment the process starts to take the signal itself (whoever
// installed that handler, it must end the player), then at moments spread over the last three
// quarters of the time the log takes to begin on this machine now (KYV_SIGNAL_MOMENTS of them,
// 9 by default): the display layer starts just before the log's first line.
TEST_F(PlayerSignalsOnXvfb, AnEndSignalAtAnyMomentOfTheStartEndsThePlayerByIt) {
  if (IsSkipped()) return;
  const std::string show = (Dir / "show").string();
  ASSERT_EQ(RunProgram({Demo.string(), show, "--slide-ms", "20000"}, 60000), 0);
  ASSERT_NO_FATAL_FAILURE(StartServer(24));
  std::string failures;
  auto check = [&](int sig, const std::string& when, const std::optional<int>& status) {
    std::printf("%s %s: %s\n", strsignal(sig), when.c_str(), DescribeStatus(status).c_str());
    if (!EndedBy(status, sig))
      failures += std::string(strsignal(sig)) + " " + when + ": " + DescribeStatus(status) + "\n";
  };
  for (const int sig : {SIGTERM, SIGINT}) {
    SignalledPlayer player;
    ASSERT_TRUE(StartPlayer(player, show));
    bool caught = false;
    for (const auto deadline = SignalClock::now() + 60s; !caught && SignalClock::now() < deadline;)
      caught = player.Catches(sig).value_or(false);
    ASSERT_TRUE(caught) << "the player never took " << strsignal(sig);
    player.Signal(sig);
    check(sig, "as soon as the player took it", player.WaitStatus(SignalEndBound));
  }
  // When the log begins, and an end signal once the window is up.
  SignalClock::duration logged{};
  {
    SignalledPlayer player;
    const auto begun = SignalClock::now();
    ASSERT_TRUE(StartPlayer(player, show));
    for (const auto deadline = begun + 60s;; std::this_thread::sleep_for(5ms)) {
      ASSERT_LT(SignalClock::now(), deadline) << "the player wrote no log";
      if (ReadFileBytes(Dir / "player.log").find("Program :") != std::string::npos) break;
    }
    logged = SignalClock::now() - begun;
    ASSERT_TRUE(WaitForPlayerWindow(60)) << ReadFileBytes(Dir / "player.log");
    player.Signal(SIGTERM);
    check(SIGTERM, "with the window up", player.WaitStatus(SignalEndBound));
  }
  const char* count = std::getenv("KYV_SIGNAL_MOMENTS");
  const int moments = std::max(2, count ? std::atoi(count) : 9);
  const int signals[] = {SIGTERM, SIGINT, SIGHUP};
  for (int i = 0; i < moments; ++i) {
    const auto at = logged / 4 + logged * 3 * i / (4 * (moments - 1));
    const int sig = signals[i % 3];
    SignalledPlayer player;
    ASSERT_TRUE(StartPlayer(player, show));
    std::this_thread::sleep_for(at);
    player.Signal(sig);
    check(sig,
          "at " +
              std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(at).count()) +
              " ms",
          player.WaitStatus(SignalEndBound));
  }
  EXPECT_EQ(failures, "") << "the log began after "
                          << std::chrono::duration_cast<std::chrono::milliseconds>(logged).count()
                          << " ms";
  EXPECT_EQ(EndLeftCopies(Player), 0);
}

// A message box of the display layer (here the warning about a display of too few colours, the
// first thing the player shows on one) runs in a forked copy of the player, which holds the
// player's connection to the display: an end signal while it is up ends the copy with the
// player, so that the box does not stay on screen; so does killing the player outright, which
// no handler of the player sees. With and without a window manager.
TEST_F(PlayerSignalsOnXvfb, AnEndSignalWhileAMessageBoxIsUpEndsTheBoxWithThePlayer) {
  if (IsSkipped()) return;
  const std::string manager = FindProgram("openbox");
  ASSERT_NO_FATAL_FAILURE(StartServer(15));
  const std::string box = "kyvplayer Error";
  for (const bool managed : {false, true}) {
    if (managed && manager.empty()) {
      KYV_SKIP_MISSING("no openbox installed: no test under a window manager");
      return;
    }
    ToolRun wm;
    if (managed) {
      ASSERT_TRUE(wm.Start({manager, "--sm-disable"}));
      ASSERT_TRUE(WaitForWindowManager());
    }
    for (const int sig : {SIGHUP, SIGTERM, SIGINT, SIGKILL}) {
      SCOPED_TRACE(std::string(managed ? "openbox, " : "no window manager, ") + strsignal(sig));
      SignalledPlayer player;
      ASSERT_TRUE(StartPlayer(player, (Dir / "no show").string()));
      ASSERT_TRUE(WaitForWindowNamed(box, true, 60s)) << ReadFileBytes(Dir / "player.log");
      player.Signal(sig);
      const auto status = player.WaitStatus(SignalEndBound);
      EXPECT_TRUE(EndedBy(status, sig)) << DescribeStatus(status) << "\n"
                                        << ReadFileBytes(Dir / "player.log");
      EXPECT_TRUE(WaitForWindowNamed(box, false, 5s)) << "the box stayed on screen";
      EXPECT_EQ(EndLeftCopies(Player), 0) << "the box's copy of the player outlived it";
    }
  }
}

}  // namespace
}  // namespace kyvtest
