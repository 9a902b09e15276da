// The player program in a window on a private Xvfb server, playing a show whose one slide shows
// a clip from late in it (200 s into 5 minutes), the clip's bytes from a tenth of the file on
// zeros, as an unfinished download that was laid out in advance leaves them: every picture the
// slide asks for there costs its decoder seconds. The keys that end the player act all the same,
// with and without a window manager.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/ShowBuilder.h"
#include "tests/support/TestSupport.h"
#include "tests/support/Xvfb.h"

namespace kyvtest {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// A player that is free to take a key ends within a second; a loaded machine may take several
// times that. The decoder of this clip held the player for half a minute and more.
constexpr auto EndAfterKey = 10s;

class DamagedClipOnXvfb : public ::testing::Test {
 protected:
  std::string Xdotool;
  XvfbServer Server;
  TempDir Dir;
  fs::path Player, Show;

  void SetUp() override {
    const std::string xvfb = FindProgram("Xvfb");
    Xdotool = FindProgram("xdotool");
    if (xvfb.empty() || Xdotool.empty())
      KYV_SKIP_MISSING("Xvfb or xdotool is not installed: no test of the player's keys");
    KYV_REQUIRE_TOOL("ffmpeg");
    Player = BuildDir() / "program" / "kyvplayer";
    if (!fs::exists(Player)) GTEST_SKIP() << "the player is not built";
    ASSERT_NO_FATAL_FAILURE(WriteShow());
    ASSERT_TRUE(Server.Start(xvfb)) << "Xvfb did not start";
    Server.UseAsDisplay();
  }

  // The clip (160 x 90, 25 fps, its index at the front) with its bytes from a tenth on zeros,
  // and a show in a 640 x 360 window whose one slide of 6 s plays it from 200 s on.
  void WriteShow() {
    Show = Dir / "show";
    fs::create_directories(Show);
    const fs::path clip = Show / "clip.mp4";
    const std::string make =
        "ffmpeg -v error -y -f lavfi -i testsrc2=s=160x90:r=25:d=300 -c:v libx264 -b:v 105k "
        "-pix_fmt yuv420p -movflags +faststart '" +
        clip.string() + "'";
    ASSERT_EQ(std::system(make.c_str()), 0) << make;
    std::string bytes = ReadFileBytes(clip);
    ASSERT_GT(bytes.size(), 1000000u);
    std::fill(bytes.begin() + static_cast<std::ptrdiff_t>(bytes.size() / 10), bytes.end(), '\0');
    WriteFileBytes(clip, bytes);
    ShowBuilder show(640, 360);
    show.Main().Set("opt_scr_full", 0);
    show.AddSlide(6000)
        .Object("V", "Video")
        .Set("FileName", "clip.mp4")
        .Set("Duration", 6000)
        .Set("StartVideoTime", 200000)
        .KeyPoint(0);
    show.Write(Show);
  }

  // Waits at most the time for a line of the player's log that holds the text.
  bool WaitForLog(const std::string& text, std::chrono::seconds limit, LoggedProcess& player) {
    for (const auto deadline = std::chrono::steady_clock::now() + limit;
         std::chrono::steady_clock::now() < deadline; std::this_thread::sleep_for(50ms)) {
      if (ReadFileBytes(Dir / "player.log").find(text) != std::string::npos) return true;
      if (player.WaitStatus(0ms)) return false;
    }
    return false;
  }
};

// Once the window is up and the clip is open, its decoder is at work on the damaged stretch, for
// the slide being made or for the slide drawn: the key ends the player with 0 all the same.
TEST_F(DamagedClipOnXvfb, KeysThatEndThePlayerActWhileTheDecoderIsSlow) {
  const std::string manager = FindProgram("openbox");
  const std::string xprop = FindProgram("xprop");
  struct Case {
    bool Managed;
    const char* Key;
  };
  std::unique_ptr<ToolRun> wm;
  for (const Case& c : {Case{false, "Escape"}, Case{true, "Escape"}, Case{true, "alt+F4"}}) {
    SCOPED_TRACE(std::string(c.Managed ? "openbox, " : "no window manager, ") + c.Key);
    if (c.Managed && !wm) {
      if (manager.empty() || xprop.empty()) {
        KYV_SKIP_MISSING("openbox or xprop is not installed: no test under a window manager");
        return;
      }
      wm = std::make_unique<ToolRun>();
      ASSERT_TRUE(wm->Start({manager, "--sm-disable"}));
      bool managing = false;
      for (const auto deadline = std::chrono::steady_clock::now() + 60s;
           !managing && std::chrono::steady_clock::now() < deadline;
           std::this_thread::sleep_for(100ms))
        managing = RunCommand("'" + xprop + "' -display " + Server.Display +
                              " -root _NET_SUPPORTING_WM_CHECK")
                       .find("window id") != std::string::npos;
      ASSERT_TRUE(managing) << "openbox did not start";
    }
    LoggedProcess player;
    ASSERT_TRUE(
        player.Start({Player.string(), "-filename", Show.string(), "-log"}, Dir / "player.log"));
    ASSERT_EQ(RunProgram({"/usr/bin/timeout", "60", Xdotool, "search", "--sync", "--onlyvisible",
                          "--class", "kyvplayer"},
                         65000),
              0)
        << ReadFileBytes(Dir / "player.log");
    ASSERT_TRUE(WaitForLog("TExtractorWrapper.Create", 60s, player))
        << ReadFileBytes(Dir / "player.log");
    ASSERT_EQ(RunProgram({Xdotool, "key", c.Key}, 10000), 0);
    const auto pressed = std::chrono::steady_clock::now();
    const auto status = player.WaitStatus(EndAfterKey);
    std::printf("%s%s: %s %.2f s after the key\n", c.Managed ? "openbox, " : "", c.Key,
                status ? "ended" : "still running",
                std::chrono::duration<double>(std::chrono::steady_clock::now() - pressed).count());
    ASSERT_TRUE(status) << c.Key << " did not end the player within " << EndAfterKey.count()
                        << " s\n"
                        << ReadFileBytes(Dir / "player.log");
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0)
        << "status " << *status << "\n"
        << ReadFileBytes(Dir / "player.log");
  }
}

}  // namespace
}  // namespace kyvtest
