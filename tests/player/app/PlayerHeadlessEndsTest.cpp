// The player program, headless, on the demo show the run command plays, changed as a show file
// may be: an object on slide 2 with a fit or centre mode that has no placement of its own (the
// kept fuzz input's object) plays through to the end of the show, the picture moving on past it;
// a show that stops at its end, or pauses at a slide's end, ends the player as one that closes
// does; and a player started with SIGINT ignored, as a shell starts a background job, is not
// ended by the Ctrl+C meant for the foreground.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <utility>

#include "tests/support/TestSupport.h"
#include "tests/support/Xvfb.h"

namespace kyvtest {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

std::string InQuotes(const fs::path& p) {
  return "'" + p.string() + "'";
}

// Output (both streams) and exit status of a shell command; -1 when it did not exit normally.
std::pair<std::string, int> RunHeadless(const std::string& command) {
  const std::string marker = "\nexit status ";
  std::string out = RunCommand("(" + command + ") 2>&1; printf '" + marker + "%d' $?");
  const std::size_t at = out.rfind(marker);
  if (at == std::string::npos) return {out, -1};
  const int status = std::stoi(out.substr(at + marker.size()));
  out.resize(at);
  return {out, status > 128 ? -1 : status};
}

std::size_t Occurrences(const std::string& text, const std::string& part) {
  std::size_t n = 0;
  for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

class PlayerHeadless : public ::testing::Test {
 protected:
  fs::path Player, Demo;
  TempDir Dir;

  void SetUp() override {
    const fs::path build = BuildDir();
    Player = build / "program" / "kyvplayer";
    Demo = build / "tools" / "kyvdemo";
    if (!fs::exists(Player) || !fs::exists(Demo))
      GTEST_SKIP() << "the player or kyvdemo is not built";
  }

  // The demo show with slides of the length given, its project changed by edit (CR LF lines).
  fs::path WriteShow(const std::string& name, int slideMs,
                     const std::function<void(std::string&)>& edit = {}) {
    const fs::path show = Dir.Path() / name;
    EXPECT_EQ(RunHeadless(InQuotes(Demo) + " " + InQuotes(show) + " --slide-ms " +
                          std::to_string(slideMs))
                  .second,
              0);
    std::string project = ReadFileBytes(show / "Project.kyv");
    EXPECT_FALSE(project.empty());
    if (edit) edit(project);
    WriteFileBytes(show / "Project.kyv", project);
    return show;
  }

  // Headless, bounded by a time-out far above the show's length.
  std::pair<std::string, int> Play(const fs::path& show, const std::string& environment = "") {
    return RunHeadless("KYV_HEADLESS=1 " + environment + " timeout 120 " + InQuotes(Player) +
                       " -filename " + InQuotes(show) + " -log");
  }
};

void Replace(std::string& text, const std::string& what, const std::string& with) {
  const std::size_t at = text.find(what);
  ASSERT_NE(at, std::string::npos) << what;
  text.replace(at, what.size(), with);
}

// Slide 2 holds two boxes whose modes have no placement rule of their own: each is logged once,
// and the show plays on through slide 3 to its end, where it closes with 0. Before, the first
// placement failed with an assertion on every pass, the clock never started and the player ran
// until killed.
TEST_F(PlayerHeadless, ObjectsWithModesWithoutARuleOfTheirOwnDoNotStopTheShow) {
  const fs::path show = WriteShow("modes", 2000, [](std::string& project) {
    std::string boxes;
    for (const char* mode : {"FitMode=None", "CenterMode=Absolute"})
      boxes += std::string("  object ") + (mode[0] == 'F' ? "Fit" : "Centre") +
               ":Box\r\n    GUID={00000000-0000-4000-8000-00000000002" +
               (mode[0] == 'F' ? "0" : "1") + "}\r\n    W=10\r\n    H=10\r\n    " + mode +
               "\r\n  end\r\n";
    Replace(project, "[Slide2]\r\nobject Container:Root\r\n",
            "[Slide2]\r\nobject Container:Root\r\n" + boxes);
  });
  const fs::path frames = Dir.Path() / "frames";
  const auto [log, status] = Play(show,
                                  "KYV_DEMO_FRAMES=100000 KYV_DEMO_SHOTS=1000,3500,5500 "
                                  "KYV_DEMO_OUT=" +
                                      InQuotes(frames));
  EXPECT_EQ(status, 0) << log;
  EXPECT_NE(log.find("3 slides, reached 6000 ms"), std::string::npos) << log;
  EXPECT_EQ(log.find("EAssertionFailed"), std::string::npos) << log;
  EXPECT_EQ(Occurrences(log, "Object \"Fit\": FitMode None"), 1u) << log;
  EXPECT_EQ(Occurrences(log, "Object \"Centre\": CenterMode Absolute"), 1u) << log;
  // One picture on each slide, each another one.
  const std::string first = ReadFileBytes(frames / "frame_1000.png");
  const std::string second = ReadFileBytes(frames / "frame_3500.png");
  const std::string third = ReadFileBytes(frames / "frame_5500.png");
  ASSERT_FALSE(first.empty() || second.empty() || third.empty()) << log;
  EXPECT_NE(first, second);
  EXPECT_NE(second, third);
}

// Headless nobody can close a show that stops at its end: it ends with 0, as one that closes
// does, whether the player plays it alone or as the run command's demo run does. Before, both
// ran until killed.
TEST_F(PlayerHeadless, AShowThatStopsAtItsEndEndsWithZero) {
  const fs::path show = WriteShow("stop", 1000, [](std::string& project) {
    Replace(project, "opt_repeat=close", "opt_repeat=stop");
  });
  for (const char* environment : {"", "KYV_DEMO_FRAMES=100000 KYV_DEMO_SHOTS= "}) {
    SCOPED_TRACE(environment);
    const auto [log, status] = Play(show, environment);
    EXPECT_EQ(status, 0) << log;
    EXPECT_NE(log.find("Init Ok"), std::string::npos) << log;
    if (*environment) {
      EXPECT_NE(log.find("3 slides, reached 3000 ms"), std::string::npos) << log;
    }
  }
}

// Headless nobody can go on from a slide that pauses at its end: the show ends there as at a
// close, with 0, and the log says why; alone and in the run command's demo run, on the second
// slide and on the last. Before, the player waited there until killed, saying nothing.
TEST_F(PlayerHeadless, AShowThatPausesAtASlidesEndEndsThereWithZero) {
  for (const int slide : {2, 3}) {
    const std::string section = "[Slide" + std::to_string(slide) + "]\r\n";
    const fs::path show =
        WriteShow("pause" + std::to_string(slide), 1000, [&](std::string& project) {
          Replace(project, section, section + "Pers_EndAction=pause\r\n");
        });
    for (const char* environment : {"", "KYV_DEMO_FRAMES=100000 KYV_DEMO_SHOTS= "}) {
      SCOPED_TRACE(show.filename().string() + " " + environment);
      const auto [log, status] = Play(show, environment);
      EXPECT_EQ(status, 0) << log;
      EXPECT_EQ(Occurrences(log, "Headless: the show pauses at the end of slide " +
                                     std::to_string(slide) + ", and nobody can go on"),
                1u)
          << log;
    }
  }
}

// Whether the process has the signal in one of the masks of its status ("SigIgn:", "SigCgt:");
// nothing once it has ended.
std::optional<bool> SignalMask(pid_t pid, const std::string& mask, int sig) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);)
    if (line.rfind(mask, 0) == 0)
      return (std::stoull(line.substr(mask.size()), nullptr, 16) >> (sig - 1) & 1) != 0;
  return std::nullopt;
}

// A shell starts a background job with SIGINT ignored, so that a Ctrl+C typed for the
// foreground does not reach it: the player keeps that, as it keeps an ignored SIGHUP, and goes
// on until something else ends it. Before, it took SIGINT over and ended by it (130).
TEST_F(PlayerHeadless, AnInterruptIgnoredFromTheStartStaysIgnored) {
  // Far longer than the test: the show does not end by itself.
  const fs::path show = WriteShow("long", 20000);
  LoggedProcess player;
  ASSERT_TRUE(player.Start({"/bin/sh", "-c",
                            "trap '' INT; KYV_HEADLESS=1 exec " + InQuotes(Player) + " -filename " +
                                InQuotes(show) + " -log"},
                           Dir.Path() / "player.log"));
  // Once it handles SIGTERM, its main has set up the end signals.
  bool handling = false;
  for (const auto deadline = std::chrono::steady_clock::now() + 60s;
       !handling && std::chrono::steady_clock::now() < deadline; std::this_thread::sleep_for(10ms))
    handling = SignalMask(player.Pid(), "SigCgt:", SIGTERM).value_or(false);
  ASSERT_TRUE(handling) << ReadFileBytes(Dir.Path() / "player.log");
  EXPECT_EQ(SignalMask(player.Pid(), "SigIgn:", SIGINT), true);
  EXPECT_EQ(SignalMask(player.Pid(), "SigCgt:", SIGINT), false);
  // Ignored, the interrupt is dropped as it is sent; the player still ends by SIGTERM.
  kill(player.Pid(), SIGINT);
  kill(player.Pid(), SIGTERM);
  const std::optional<int> status = player.WaitStatus(30s);
  ASSERT_TRUE(status.has_value()) << "still running 30 s after SIGTERM";
  EXPECT_TRUE(WIFSIGNALED(*status) && WTERMSIG(*status) == SIGTERM)
      << (WIFSIGNALED(*status) ? std::string("ended by ") + strsignal(WTERMSIG(*status))
                               : "exited with " + std::to_string(WEXITSTATUS(*status)));
}

}  // namespace
}  // namespace kyvtest
