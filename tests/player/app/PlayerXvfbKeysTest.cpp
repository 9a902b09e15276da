// The player program in a real window on a private Xvfb server, driven by keys that xdotool
// types, and watched through screenshots of the server: Space pauses (the picture holds for
// longer than the slide would have lasted), Right shows the next slide past its dissolve, Left
// the previous one, Space resumes (the show moves on), Escape ends the process with 0. The
// slides are told apart by the demo writer's colours at points away from the title text.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "tests/support/TestSupport.h"
#include "tests/support/Xvfb.h"

namespace kyvtest {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// The player takes no click for this long after it made its window.
constexpr int PlayerMouseQuietMs = 1000;
// The server's screen, as XvfbServer starts it.
constexpr int ScreenWidth = 1280, ScreenHeight = 1024;
// The demo show with slides of 8 s (a busy machine may take seconds over one screenshot, and
// the player as long over a key): 1280 x 720, each slide one 320 x 180 picture filling it, the
// top half of the picture one colour and the bottom half another, in squares of 16 picture
// pixels that alternate between the colour and the colour or'ed with 0x202020.
constexpr int ShowWidth = 1280, ShowHeight = 720;
constexpr int SlideSeconds = 8;
constexpr int PictureWidth = 320;
struct SlideColours {
  std::uint32_t Top, Bottom;
};
constexpr SlideColours Slides[3] = {
    {0xE02020, 0x2040E0}, {0x20C040, 0xF0E020}, {0xD020D0, 0x20D0D0}};
// Picture pixels near the corners, clear of the title in the middle: one in a lighter square
// and one in a plain square of each half.
struct PicturePoint {
  int X, Y;
  bool Top, Lighter;
};
constexpr PicturePoint Points[] = {
    {2, 2, true, true}, {20, 2, true, false}, {2, 170, false, true}, {20, 170, false, false}};

// Output and exit status of a command run through the shell with a time limit.
std::pair<std::string, int> RunCommand(const std::string& command, int seconds) {
  std::FILE* pipe =
      popen(("timeout -s KILL " + std::to_string(seconds) + " " + command + " 2>&1").c_str(), "r");
  if (!pipe) return {"", -1};
  std::string out;
  char buffer[4096];
  for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) out.append(buffer, n);
  const int status = pclose(pipe);
  return {out, status == -1 || !WIFEXITED(status) ? -1 : WEXITSTATUS(status)};
}

// The player as a child process with its output in a file; killed if the test leaves it running.
class PlayerProcess : public LoggedProcess {
 public:
  // The exit status once the process ends within the time; -1 when it did not end normally,
  // -2 while it still runs.
  int Wait(std::chrono::milliseconds limit) {
    const std::optional<int> status = WaitStatus(limit);
    if (!status) return -2;
    return WIFEXITED(*status) ? WEXITSTATUS(*status) : -1;
  }

  bool Running() { return Wait(0ms) == -2; }
};

// One screenshot of the whole server, RGB bytes row by row.
struct Shot {
  std::string Rgb;
  // The colour at a point; 0 when the shot is missing or short.
  std::uint32_t At(int x, int y) const {
    const std::size_t o = (static_cast<std::size_t>(y) * ScreenWidth + x) * 3;
    if (x < 0 || y < 0 || o + 3 > Rgb.size()) return 0;
    return static_cast<std::uint8_t>(Rgb[o]) << 16 | static_cast<std::uint8_t>(Rgb[o + 1]) << 8 |
           static_cast<std::uint8_t>(Rgb[o + 2]);
  }
};

bool Near(std::uint32_t a, std::uint32_t b) {
  for (int shift : {0, 8, 16})
    if (std::abs(static_cast<int>((a >> shift) & 0xFF) - static_cast<int>((b >> shift) & 0xFF)) >
        12)
      return false;
  return true;
}

class KeysOnXvfb : public ::testing::Test {
 protected:
  std::string Import, Xdotool;
  XvfbServer Server;
  // A window manager that Launch starts on the server before the player (none when empty).
  std::string Manager;
  // Where Launch starts the player: its working folder, its PATH and another copy of the player
  // (the player's own, the test's, the built one when empty).
  std::filesystem::path WorkFolder;
  std::string PlayerPath;
  std::filesystem::path PlayerCopy;
  std::unique_ptr<ToolRun> ManagerRun;
  TempDir Dir;
  PlayerProcess Player;
  // Where the show's 1280 x 720 area lies on the screen.
  double Left = 0, TopEdge = 0, Scale = 1;

  // The window with the keyboard, as xdotool tells it (0 for none).
  unsigned long FocusedWindow() const {
    return std::strtoul(RunCommand("'" + Xdotool + "' getwindowfocus", 10).first.c_str(), nullptr,
                        10);
  }

  bool TakeShot(Shot& shot) {
    const std::string file = (Dir / "shot.rgb").string();
    if (RunProgram(
            {Import, "-display", Server.Display, "-window", "root", "-depth", "8", "rgb:" + file},
            20000) != 0)
      return false;
    shot.Rgb = ReadFileBytes(file);
    return shot.Rgb.size() >= static_cast<std::size_t>(ScreenWidth) * ScreenHeight * 3;
  }

  std::uint32_t PictureColour(const Shot& shot, const PicturePoint& p) const {
    const double unit = Scale * ShowWidth / PictureWidth;  // screen pixels per picture pixel
    return shot.At(static_cast<int>(Left + (p.X + 0.5) * unit),
                   static_cast<int>(TopEdge + (p.Y + 0.5) * unit));
  }

  // The slide (0..2) whose colours the shot shows at every point, or -1.
  int SlideShown(const Shot& shot) const {
    for (int s = 0; s < 3; ++s) {
      bool all = true;
      for (const PicturePoint& p : Points) {
        const std::uint32_t base = p.Top ? Slides[s].Top : Slides[s].Bottom;
        all = all && Near(PictureColour(shot, p), p.Lighter ? base | 0x202020 : base);
      }
      if (all) return s;
    }
    return -1;
  }

  std::string Describe(const Shot& shot) {
    std::ostringstream out;
    const int status = Player.Wait(0ms);
    if (status == -2)
      out << "running;";
    else
      out << "ended with " << status << ";";
    out << std::hex;
    for (const PicturePoint& p : Points) out << " 0x" << PictureColour(shot, p);
    return out.str() + "\n" + ReadFileBytes(Dir / "player.log");
  }

  // Screenshots until one shows the slide (-2: any slide); false when none does within the time.
  bool WaitForSlide(int slide, std::chrono::seconds limit, Shot& shot) {
    for (const auto deadline = Clock::now() + limit; Clock::now() < deadline;) {
      if (!Player.Running() || !TakeShot(shot)) return false;
      const int shown = SlideShown(shot);
      if (shown == slide || (slide == -2 && shown >= 0)) return true;
      std::this_thread::sleep_for(100ms);
    }
    return false;
  }

  bool Key(const char* name) { return RunProgram({Xdotool, "key", name}, 10000) == 0; }

  // Writes the demo show (edit may change its project text) and starts the player on it, on a
  // fresh server; skips the test when a program is missing.
  void Launch(const std::function<void(std::string&)>& edit = {}) {
    const std::string xvfb = FindProgram("Xvfb");
    Import = FindProgram("import");
    Xdotool = FindProgram("xdotool");
    if (xvfb.empty() || Import.empty() || Xdotool.empty())
      KYV_SKIP_MISSING("Xvfb, ImageMagick's import or xdotool is not installed: no key test");
    const fs::path build = BuildDir();
    const fs::path player = build / "program" / "kyvplayer";
    const fs::path demo = build / "tools" / "kyvdemo";
    if (!fs::exists(player) || !fs::exists(demo))
      GTEST_SKIP() << "the player or kyvdemo is not built";
    const fs::path show = Dir / "show";
    ASSERT_EQ(RunProgram(
                  {demo.string(), show.string(), "--slide-ms", std::to_string(SlideSeconds * 1000)},
                  60000),
              0);
    if (edit) {
      std::string project = ReadFileBytes(show / "Project.kyv");
      edit(project);
      WriteFileBytes(show / "Project.kyv", project);
    }
    ASSERT_TRUE(Server.Start(xvfb)) << "Xvfb did not start";
    // The player, started from here, opens its window on the server.
    Server.UseAsDisplay();
    if (!Manager.empty()) {
      ASSERT_NO_FATAL_FAILURE(StartManager());
    }
    std::optional<ScopedEnv> path;
    if (!PlayerPath.empty()) path.emplace("PATH", PlayerPath.c_str());
    const fs::path cwd = fs::current_path();
    if (!WorkFolder.empty()) fs::current_path(WorkFolder);
    const bool started = Player.Start(
        {(PlayerCopy.empty() ? player : PlayerCopy).string(), "-filename", show.string(), "-log"},
        Dir / "player.log");
    fs::current_path(cwd);
    ASSERT_TRUE(started);
  }

  // Starts the manager and waits until it names its check window on the root.
  void StartManager() {
    const std::string xprop = FindProgram("xprop");
    ASSERT_FALSE(xprop.empty());
    ManagerRun = std::make_unique<ToolRun>();
    ASSERT_TRUE(ManagerRun->Start({Manager, "--sm-disable"}));
    for (int attempt = 0; attempt < 100; ++attempt) {
      ToolRun prop;
      ASSERT_TRUE(prop.Start({xprop, "-root", "_NET_SUPPORTING_WM_CHECK"}));
      prop.Wait(10000);
      for (const std::string& line : prop.Lines)
        if (line.find("window id") != std::string::npos) return;
      std::this_thread::sleep_for(100ms);
    }
    FAIL() << Manager << " did not start";
  }

  // Reads the window's place and where the show lies in it (fitted and centred); false when the
  // window cannot be found.
  bool PlaceShow(int& wx, int& wy, int& ww, int& wh) {
    const auto [geometry, found] = RunCommand(
        "'" + Xdotool + "' search --sync --onlyvisible --class kyvplayer getwindowgeometry --shell",
        60);
    if (found != 0) return false;
    wx = wy = ww = wh = 0;
    std::istringstream lines(geometry);
    for (std::string line; std::getline(lines, line);) {
      const std::size_t eq = line.find('=');
      if (eq == std::string::npos) continue;
      const std::string name = line.substr(0, eq);
      const int value = std::atoi(line.c_str() + eq + 1);
      if (name == "X") wx = value;
      if (name == "Y") wy = value;
      if (name == "WIDTH") ww = value;
      if (name == "HEIGHT") wh = value;
    }
    if (ww <= 0 || wh <= 0) return false;
    Scale = std::min(static_cast<double>(ww) / ShowWidth, static_cast<double>(wh) / ShowHeight);
    Left = wx + (ww - ShowWidth * Scale) / 2;
    TopEdge = wy + (wh - ShowHeight * Scale) / 2;
    return true;
  }

  // Reads the window's place until the window has the size; false when it does not within 30 s.
  bool WaitForWindowSize(int width, int height, int& wx, int& wy) {
    int ww = 0, wh = 0;
    for (const auto deadline = Clock::now() + 30s; Clock::now() < deadline;
         std::this_thread::sleep_for(100ms))
      if (PlaceShow(wx, wy, ww, wh) && ww == width && wh == height) return true;
    return false;
  }
};

TEST_F(KeysOnXvfb, ArrowsMoveBetweenSlidesSpacePausesAndResumesEscapeEndsWithZero) {
  ASSERT_NO_FATAL_FAILURE(Launch());
  if (IsSkipped()) return;
  int wx = 0, wy = 0, ww = 0, wh = 0;
  ASSERT_TRUE(PlaceShow(wx, wy, ww, wh)) << ReadFileBytes(Dir / "player.log");
  ASSERT_GE(Left, 0);
  ASSERT_GE(TopEdge, 0);
  ASSERT_LE(Left + ShowWidth * Scale, ScreenWidth);
  ASSERT_LE(TopEdge + ShowHeight * Scale, ScreenHeight);

  // The keys act on a paused show: a screenshot can take seconds on a busy machine, longer than
  // a playing slide lasts, while a paused show holds what a key made of it. The show is paused
  // as soon as it shows any slide, and brought back to slide 1 with Left.
  Shot shot;
  ASSERT_TRUE(WaitForSlide(-2, 60s, shot)) << Describe(shot);
  ASSERT_TRUE(Key("space"));
  for (int presses = 0;; ++presses) {
    Shot before;
    ASSERT_TRUE(Player.Running() && TakeShot(before)) << Describe(before);
    if (SlideShown(before) == 0) break;
    ASSERT_LT(presses, 3) << "Left did not bring back slide 1:" << Describe(before);
    ASSERT_TRUE(Key("Left"));
    for (const auto deadline = Clock::now() + 30s; Clock::now() < deadline;) {
      ASSERT_TRUE(Player.Running() && TakeShot(shot)) << Describe(shot);
      if (shot.Rgb != before.Rgb) break;
    }
  }
  // Right while paused jumps past the dissolve into slide 2 and stays there.
  ASSERT_TRUE(Key("Right"));
  ASSERT_TRUE(WaitForSlide(1, 30s, shot)) << Describe(shot);
  // Left goes back to slide 1, which no show ever shows again after slide 2 by itself.
  ASSERT_TRUE(Key("Left"));
  ASSERT_TRUE(WaitForSlide(0, 30s, shot)) << Describe(shot);

  // Paused at the start of slide 1, the picture holds: 1 s apart, and past the time when,
  // playing, the dissolve into slide 2 would have begun.
  Shot paused, second, later;
  ASSERT_TRUE(TakeShot(paused));
  std::this_thread::sleep_for(1s);
  ASSERT_TRUE(TakeShot(second));
  EXPECT_TRUE(paused.Rgb == second.Rgb) << "the paused show changed within 1 s";
  std::this_thread::sleep_for(std::chrono::seconds(SlideSeconds - 1));
  ASSERT_TRUE(TakeShot(later));
  EXPECT_TRUE(paused.Rgb == later.Rgb) << "the paused show moved on:" << Describe(later);

  // Space resumes: the show moves on from slide 1.
  ASSERT_TRUE(Key("space"));
  bool movedOn = false;
  for (const auto deadline = Clock::now() + 60s; !movedOn && Clock::now() < deadline;) {
    ASSERT_TRUE(Player.Running() && TakeShot(shot)) << Describe(shot);
    movedOn = shot.Rgb != paused.Rgb && SlideShown(shot) != 0;
  }
  ASSERT_TRUE(movedOn) << Describe(shot);

  // Paused again, the show cannot reach its own end (which closes it too): the process ends
  // because of Escape.
  ASSERT_TRUE(Key("space"));
  ASSERT_TRUE(Player.Running()) << "the show ended before Escape:" << Describe(shot);
  ASSERT_TRUE(Key("Escape"));
  EXPECT_EQ(Player.Wait(30s), 0) << ReadFileBytes(Dir / "player.log");
}

// The show in a window of its own size, centred on the screen below the top: the window shows
// the show's background and then the slide over the whole client area (never the form's grey,
// never a slide shifted by the window's place); Alt+Enter switches to full screen and back, again
// and again.
TEST_F(KeysOnXvfb, AShowInAWindowFillsItAndAltEnterSwitchesFullScreenBothWays) {
  constexpr std::uint32_t FormGrey = 0x383838;
  ASSERT_NO_FATAL_FAILURE(Launch([](std::string& project) {
    const std::size_t main = project.find("[Main]\r\n");
    ASSERT_NE(main, std::string::npos);
    project.insert(main + 8, "opt_scr_full=0\r\n");
  }));
  if (IsSkipped()) return;
  // From the start until a slide shows, at a point of the window that the title leaves free.
  Shot shot;
  std::int32_t greyShots = 0;
  for (const auto deadline = Clock::now() + 60s;;) {
    ASSERT_TRUE(Player.Running() && TakeShot(shot)) << Describe(shot);
    const std::uint32_t colour = shot.At(100, ScreenHeight / 2 - 100);
    if (Near(colour, Slides[0].Top) || Near(colour, Slides[0].Top | 0x202020)) break;
    greyShots += colour == FormGrey;
    ASSERT_LT(Clock::now(), deadline) << Describe(shot);
  }
  EXPECT_EQ(greyShots, 0);

  int wx = 0, wy = 0, ww = 0, wh = 0;
  ASSERT_TRUE(PlaceShow(wx, wy, ww, wh)) << ReadFileBytes(Dir / "player.log");
  const int window[4] = {0, (ScreenHeight - ShowHeight) / 2, ShowWidth, ShowHeight};
  ASSERT_EQ((std::vector<int>{wx, wy, ww, wh}), std::vector<int>(window, window + 4));
  ASSERT_TRUE(Key("space"));  // paused, so that every shot finds the same slide
  ASSERT_TRUE(WaitForSlide(-2, 60s, shot)) << Describe(shot);
  for (int round = 0; round < 2; ++round) {
    ASSERT_TRUE(Key("alt+Return"));
    ASSERT_TRUE(WaitForWindowSize(ScreenWidth, ScreenHeight, wx, wy)) << "round " << round;
    EXPECT_EQ(wx, 0);
    EXPECT_EQ(wy, 0);
    EXPECT_TRUE(WaitForSlide(-2, 30s, shot)) << "full screen, round " << round << Describe(shot);
    ASSERT_TRUE(Key("alt+Return"));
    ASSERT_TRUE(WaitForWindowSize(ShowWidth, ShowHeight, wx, wy)) << "round " << round;
    EXPECT_EQ(wx, window[0]);
    EXPECT_EQ(wy, window[1]);
    EXPECT_TRUE(WaitForSlide(-2, 30s, shot)) << "window, round " << round << Describe(shot);
  }
  ASSERT_TRUE(Key("Escape"));
  EXPECT_EQ(Player.Wait(30s), 0) << ReadFileBytes(Dir / "player.log");
}

// Started in a show's folder with an empty or relative entry in its search path and no session
// bus address, the player starts no program of that folder: the display library looks for its
// bus helper ("dbus-launch") along the search path as it starts. Decided by the time the show's
// first frame is drawn, which comes after the display library started.
TEST_F(KeysOnXvfb, AnEmptyOrRelativeSearchPathEntryStartsNothingFromTheWorkingFolder) {
  const fs::path work = Dir / "work", marker = Dir / "LAUNCHED";
  WriteFileBytes(work / "dbus-launch",
                 "#!/bin/sh\necho \"$0\" >> '" + marker.string() + "'\nexit 1\n");
  chmod((work / "dbus-launch").c_str(), 0755);
  WorkFolder = work;
  ScopedEnv noBus("DBUS_SESSION_BUS_ADDRESS", nullptr);
  for (const char* path : {":/usr/bin:/bin", "/usr/bin:/bin:", "/usr/bin:.:/bin"}) {
    SCOPED_TRACE(path);
    PlayerPath = path;
    Player = PlayerProcess();
    Server.Stop();
    ASSERT_NO_FATAL_FAILURE(Launch());
    if (IsSkipped()) return;
    for (const auto deadline = Clock::now() + 60s;
         ReadFileBytes(Dir / "player.log").find("first frame") == std::string::npos;
         std::this_thread::sleep_for(100ms)) {
      ASSERT_TRUE(Player.Running()) << ReadFileBytes(Dir / "player.log");
      ASSERT_LT(Clock::now(), deadline) << "no first frame:" << ReadFileBytes(Dir / "player.log");
    }
    EXPECT_FALSE(fs::exists(marker)) << ReadFileBytes(marker);
    fs::remove(marker);
    ASSERT_TRUE(Key("Escape"));
    EXPECT_EQ(Player.Wait(30s), 0) << ReadFileBytes(Dir / "player.log");
  }
}

// The question before a show's program starts: a window of the player's own named like the
// player's window, which is the other one. Its id (as xwininfo writes it) and where its client
// area lies on the screen.
struct QuestionBox {
  std::string Id;
  int X = 0, Y = 0, Width = 0, Height = 0;
};

// The colours of the question's buttons: the border of a button that takes clicks, and the
// border of the one that has the keyboard (none while the buttons wait).
constexpr std::uint32_t ButtonBorder = 0xEFEFEF, FocusBorder = 0x0177D6;
// The colour of the box's text panel.
constexpr std::uint32_t TextPanelFill = 0x2F2F2F;

// The question waits for the person: nothing starts while it is up, nor after Escape, Return on
// No or closing it; Yes starts the program, by a click once the buttons take clicks or by the
// keyboard. With and without a window manager: without one the box must take the keyboard
// itself.
class QuestionOnXvfb : public KeysOnXvfb, public ::testing::WithParamInterface<bool> {
 protected:
  std::string PlayerWindow;  // the player's own window, as xwininfo writes ids

  // Whether a box the player raised has the keyboard: it has left the player's window.
  bool ABoxHasTheKeyboard() const {
    const unsigned long focus = FocusedWindow();
    return focus != 0 && focus != std::strtoul(PlayerWindow.c_str(), nullptr, 16);
  }

  void SetUp() override {
    if (GetParam()) {
      Manager = FindProgram("openbox");
      if (Manager.empty()) KYV_SKIP_MISSING("openbox is not installed");
    }
    if (FindProgram("xwininfo").empty()) KYV_SKIP_MISSING("xwininfo is not installed");
  }

  // A fresh server and player each time (an answer holds for as long as the player runs), on
  // the demo show changed by edit; waits for the player's window.
  void Relaunch(const std::function<void(std::string&)>& edit) {
    Player = PlayerProcess();
    LastAnswerable.clear();
    SeenWaiting.clear();
    ManagerRun.reset();
    Server.Stop();
    fs::remove(Dir / "MARK");
    // The show does not end by itself (its end would close the player as Escape does): the
    // player ends only if the keys reach it.
    ASSERT_NO_FATAL_FAILURE(Launch([&](std::string& project) {
      const std::string close = "opt_repeat=close\r\n";
      const std::size_t at = project.find(close);
      ASSERT_NE(at, std::string::npos);
      project.replace(at, close.size(), "opt_repeat=stop\r\n");
      if (edit) edit(project);
    }));
    if (IsSkipped()) return;
    ASSERT_NO_FATAL_FAILURE(NotePlayerWindow());
  }

  // The player's window: the lowest of its class, as it is made first (the question's box is
  // of the same class).
  void NotePlayerWindow() {
    for (const auto deadline = Clock::now() + 60s;;) {
      ASSERT_TRUE(Player.Running()) << ReadFileBytes(Dir / "player.log");
      const auto [ids, found] =
          RunCommand("'" + Xdotool + "' search --onlyvisible --classname kyvplayer", 20);
      // The player's window is made first.
      unsigned long lowest = 0;
      std::istringstream lines(ids);
      for (unsigned long id; lines >> id;)
        if (lowest == 0 || id < lowest) lowest = id;
      if (found == 0 && lowest != 0) {
        char hex[32];
        std::snprintf(hex, sizeof hex, "0x%lx", lowest);
        PlayerWindow = hex;
        return;
      }
      ASSERT_LT(Clock::now(), deadline) << "no player window" << ReadFileBytes(Dir / "player.log");
      std::this_thread::sleep_for(100ms);
    }
  }

  // The show's first slide runs the command as it starts.
  void LaunchAndWaitForTheQuestion(QuestionBox& box, const std::string& command = {}) {
    const std::string run = command.empty() ? "touch " + (Dir / "MARK").string() : command;
    ASSERT_NO_FATAL_FAILURE(Relaunch([&](std::string& project) {
      const std::size_t slide = project.find("[Slide1]\r\n");
      ASSERT_NE(slide, std::string::npos);
      project.insert(slide + 10, "Pers_RunApp=1\r\nRunAppFN=" + run + "\r\n");
    }));
    if (IsSkipped()) return;
    ASSERT_NO_FATAL_FAILURE(WaitForTheQuestion(box));
  }

  // As LaunchAndWaitForTheQuestion, but a refusal of the command ends the wait too.
  void LaunchAndWaitForTheQuestionOrRefusal(const std::string& command) {
    ASSERT_NO_FATAL_FAILURE(Relaunch([&](std::string& project) {
      const std::size_t slide = project.find("[Slide1]\r\n");
      ASSERT_NE(slide, std::string::npos);
      project.insert(slide + 10, "Pers_RunApp=1\r\nRunAppFN=" + command + "\r\n");
    }));
    if (IsSkipped()) return;
    QuestionBox box;
    for (const auto deadline = Clock::now() + 60s; !FindQuestionBox(box);) {
      const std::string log = ReadFileBytes(Dir / "player.log");
      if (log.find("not started, too long to show") != std::string::npos) return;
      ASSERT_TRUE(Player.Running()) << log;
      ASSERT_LT(Clock::now(), deadline) << "neither asked nor refused:" << log;
      std::this_thread::sleep_for(100ms);
    }
  }

  void WaitForTheQuestion(QuestionBox& box) {
    for (const auto deadline = Clock::now() + 60s; !FindQuestionBox(box);) {
      ASSERT_TRUE(Player.Running()) << ReadFileBytes(Dir / "player.log");
      ASSERT_LT(Clock::now(), deadline) << "no question:" << ReadFileBytes(Dir / "player.log");
      std::this_thread::sleep_for(100ms);
    }
  }

  // The question as the server has it now: the window named like the player's that is not the
  // player's.
  bool FindQuestionBox(QuestionBox& box) {
    const auto [tree, status] = RunCommand("xwininfo -root -tree", 20);
    if (status != 0) return false;
    std::istringstream lines(tree);
    for (std::string line; std::getline(lines, line);) {
      if (line.find("\"KYV Player\": (") == std::string::npos) continue;
      std::istringstream words(line);
      std::string id, word, size, place;
      words >> id;
      if (id == PlayerWindow) continue;
      while (words >> word) {
        if (word.find('x') != std::string::npos && size.empty() && word[0] >= '0' && word[0] <= '9')
          size = word;
        place = word;
      }
      box.Id = id;
      return std::sscanf(size.c_str(), "%dx%d", &box.Width, &box.Height) == 2 &&
             std::sscanf(place.c_str(), "+%d+%d", &box.X, &box.Y) == 2;
    }
    return false;
  }

  bool BoxGone(std::chrono::seconds limit) {
    QuestionBox box;
    for (const auto deadline = Clock::now() + limit; Clock::now() < deadline;
         std::this_thread::sleep_for(100ms))
      if (!FindQuestionBox(box)) return true;
    return false;
  }

  // Whether the player's log has the text within the time (a decision the player logs).
  bool LogHas(const std::string& text, std::chrono::seconds limit) {
    for (const auto deadline = Clock::now() + limit;; std::this_thread::sleep_for(100ms)) {
      if (ReadFileBytes(Dir / "player.log").find(text) != std::string::npos) return true;
      if (Clock::now() >= deadline) return false;
    }
  }

  // How many lines of the player's log hold the text.
  std::size_t LogCount(const std::string& text) {
    std::size_t n = 0;
    std::istringstream lines(ReadFileBytes(Dir / "player.log"));
    for (std::string line; std::getline(lines, line);) n += line.find(text) != std::string::npos;
    return n;
  }

  // What the player decided after an answer that starts nothing: it says so, and nothing started.
  void ExpectNothingStarted(const std::string& name = "MARK") {
    EXPECT_TRUE(LogHas("RunCommands: not started, no consent: ", 20s))
        << ReadFileBytes(Dir / "player.log");
    EXPECT_EQ(LogCount("RunCommands: started"), 0u) << ReadFileBytes(Dir / "player.log");
    EXPECT_FALSE(fs::exists(Dir / name));
  }

  // Gives the demo show's picture and title on every slide the action line.
  static void GiveObjectsAction(std::string& project, const std::string& action) {
    for (const std::string object : {"object Background:Image\r\n", "object Title:Text\r\n"})
      for (std::size_t at = project.find(object); at != std::string::npos;
           at = project.find(object, at + 1))
        project.insert(at + object.size(), action);
  }

  // Starts the player on the demo show whose picture and title carry the action line, and once
  // clicks count clicks the picture near the show's lower left corner. A key to hold goes down
  // with the click, in one go: after it, or before it where first is set.
  void ClickAnObject(const std::string& action, const char* hold = nullptr, bool first = false) {
    ASSERT_NO_FATAL_FAILURE(
        Relaunch([&](std::string& project) { GiveObjectsAction(project, action); }));
    if (IsSkipped()) return;
    int wx = 0, wy = 0, ww = 0, wh = 0;
    ASSERT_TRUE(PlaceShow(wx, wy, ww, wh)) << ReadFileBytes(Dir / "player.log");
    Shot shot;
    ASSERT_TRUE(WaitForSlide(-2, 60s, shot)) << Describe(shot);
    ASSERT_NO_FATAL_FAILURE(WaitUntilClicksCount());
    ASSERT_TRUE(ClickThePicture(hold, first));
  }

  // As ClickAnObject: the action's question comes up.
  void ClickAnObjectForTheQuestion(const std::string& action, QuestionBox& box,
                                   const char* hold = nullptr) {
    ASSERT_NO_FATAL_FAILURE(ClickAnObject(action, hold));
    if (IsSkipped()) return;
    ASSERT_NO_FATAL_FAILURE(WaitForTheQuestion(box));
  }

  // Clicks the show's picture near its lower left corner (once PlaceShow found it); a key to hold
  // goes down with the click, in one go: after it, or before it where first is set (the key then
  // reaches the show first, and is down however soon the player answers the click).
  bool ClickThePicture(const char* hold = nullptr, bool first = false) {
    std::vector<std::string> move{
        std::to_string(static_cast<int>(Left) + 40),
        std::to_string(static_cast<int>(TopEdge + ShowHeight * Scale) - 40)};
    std::vector<std::string> click{"1"};
    if (hold) {
      std::vector<std::string>& with = first ? move : click;
      with.insert(with.end(), {"keydown", hold});
    }
    return MoveAndClick(move, click);
  }

  // Waits for a box that the player raises and for the keyboard to be with it: the question once
  // it takes keys, any other box once it has the keyboard, which leaves the player's window; a
  // box raised before (`before` lines of the log say so) has been answered.
  void WaitForABoxWithTheKeyboard(const std::string& answered, std::size_t before) {
    for (const auto deadline = Clock::now() + 60s;; std::this_thread::sleep_for(100ms)) {
      ASSERT_TRUE(Player.Running()) << ReadFileBytes(Dir / "player.log");
      ASSERT_LT(Clock::now(), deadline) << "no box:" << ReadFileBytes(Dir / "player.log");
      QuestionBox box;
      if (FindQuestionBox(box)) {
        ASSERT_NO_FATAL_FAILURE(WaitUntilAnswerable(box));
        return;
      }
      if (LogCount(answered) == before + 1 && ABoxHasTheKeyboard()) return;
    }
  }

  bool MarkWithin(std::chrono::milliseconds limit, const std::string& name = "MARK") {
    for (const auto deadline = Clock::now() + limit; Clock::now() < deadline;
         std::this_thread::sleep_for(50ms))
      if (fs::exists(Dir / name)) return true;
    return fs::exists(Dir / name);
  }

  // A shot of the box's window alone, RGB bytes row by row.
  bool BoxShot(const QuestionBox& box, std::string& rgb) {
    const std::string file = (Dir / "box.rgb").string();
    if (RunProgram(
            {Import, "-display", Server.Display, "-window", box.Id, "-depth", "8", "rgb:" + file},
            20000) != 0)
      return false;
    rgb = ReadFileBytes(file);
    return rgb.size() >= static_cast<std::size_t>(box.Width) * box.Height * 3;
  }

  static std::uint32_t Pixel(const std::string& rgb, const QuestionBox& box, int column, int row) {
    const std::size_t o = (static_cast<std::size_t>(row) * box.Width + column) * 3;
    return static_cast<std::uint8_t>(rgb[o]) << 16 | static_cast<std::uint8_t>(rgb[o + 1]) << 8 |
           static_cast<std::uint8_t>(rgb[o + 2]);
  }

  // Whether the screen shows the box drawn (its text panel's colour over much of it) with its
  // buttons waiting (none shows the keyboard).
  bool DrawnWaiting(const QuestionBox& box) {
    std::string rgb;
    if (!BoxShot(box, rgb)) return false;
    int panel = 0, focus = 0;
    for (int row = 0; row < box.Height; ++row)
      for (int column = 0; column < box.Width; ++column) {
        const std::uint32_t pixel = Pixel(rgb, box, column, row);
        panel += pixel == TextPanelFill;
        focus += pixel == FocusBorder;
      }
    return panel >= box.Width * box.Height / 3 && focus < 20;
  }

  // Whether the buttons take clicks and keys: one of them shows it has the keyboard. A window
  // shows what lay on the screen where it is until it has drawn itself: a box that comes where
  // one answered before it went shows that one's buttons taking keys until then, and keys sent
  // then are lost in its first second. A box after another counts once it was seen waiting.
  bool Answerable(const QuestionBox& box) {
    std::string rgb;
    if (!BoxShot(box, rgb)) return false;
    int focus = 0;
    for (int row = 0; row < box.Height; ++row)
      for (int column = 0; column < box.Width; ++column)
        focus += Pixel(rgb, box, column, row) == FocusBorder;
    if (focus < 20) {
      SeenWaiting = box.Id;
      return false;
    }
    if (!LastAnswerable.empty() && box.Id != LastAnswerable && box.Id != SeenWaiting) return false;
    LastAnswerable = box.Id;
    return true;
  }
  // The box last found answerable and the last one seen waiting, on this server.
  std::string LastAnswerable, SeenWaiting;

  void WaitUntilAnswerable(const QuestionBox& box) {
    for (const auto deadline = Clock::now() + 30s; !Answerable(box);) {
      ASSERT_TRUE(Player.Running()) << ReadFileBytes(Dir / "player.log");
      // A shot of a window that reaches past the screen's edge is cut short.
      ASSERT_LT(Clock::now(), deadline)
          << "the buttons never took clicks; the box " << box.Width << "x" << box.Height << " at "
          << box.X << "," << box.Y << ReadFileBytes(Dir / "player.log");
      // Often enough to see a box wait for its first second.
      std::this_thread::sleep_for(50ms);
    }
  }

  // Where the Yes button lies in the box's window: the leftmost button, found by its border in
  // the strip of buttons at the bottom (the text above is drawn in the same colour).
  bool YesButton(const QuestionBox& box, int& x, int& y) {
    std::string rgb;
    if (!BoxShot(box, rgb)) return false;
    int left = box.Width, top = -1, bottom = -1;
    for (int row = std::max(0, box.Height - 64); row < box.Height; ++row)
      for (int column = 0; column < box.Width; ++column) {
        if (Pixel(rgb, box, column, row) != ButtonBorder) continue;
        if (column < left) left = column, top = row, bottom = row;
        if (column == left) bottom = row;
        break;
      }
    if (top < 0 || bottom - top < 8) return false;
    x = left + 12;
    y = (top + bottom) / 2;
    return true;
  }

  // Clicks Yes once it takes clicks, where the box's window is when the click is made.
  void ClickYes(const QuestionBox& box) {
    ASSERT_NO_FATAL_FAILURE(WaitUntilAnswerable(box));
    int x = 0, y = 0;
    ASSERT_TRUE(YesButton(box, x, y)) << "no Yes button in the box";
    ASSERT_EQ(RunProgram({Xdotool, "mousemove", "--window", box.Id, std::to_string(x),
                          std::to_string(y), "click", "1"},
                         10000),
              0);
  }

  // The player takes no click in the first second after it made its window (the double-click
  // that started it is not one on the show). The window is made before the first frame: a second
  // from when the first frame is seen, clicks count.
  void WaitUntilClicksCount() {
    for (const auto deadline = Clock::now() + 60s;
         ReadFileBytes(Dir / "player.log").find("first frame") == std::string::npos;
         std::this_thread::sleep_for(100ms)) {
      ASSERT_TRUE(Player.Running()) << ReadFileBytes(Dir / "player.log");
      ASSERT_LT(Clock::now(), deadline) << "no first frame:" << ReadFileBytes(Dir / "player.log");
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(PlayerMouseQuietMs));
  }

  // Moves the pointer and clicks there at once, as a hand that clicks on its way: the player
  // takes the click where the pointer came to.
  bool MoveAndClick(const std::vector<std::string>& move, const std::vector<std::string>& click) {
    std::vector<std::string> args{Xdotool, "mousemove"};
    args.insert(args.end(), move.begin(), move.end());
    args.push_back("click");
    args.insert(args.end(), click.begin(), click.end());
    return RunProgram(args, 10000) == 0;
  }

  // The keys go to the show again: Escape closes it. The keyboard comes back to the player's
  // window first (a window manager hands it back once it has seen the box go: a key pressed in
  // between reaches no window).
  void CloseTheShow() {
    const unsigned long player = std::strtoul(PlayerWindow.c_str(), nullptr, 16);
    bool back = false;
    for (const auto deadline = Clock::now() + 20s; !back && Clock::now() < deadline;
         std::this_thread::sleep_for(50ms))
      back = FocusedWindow() == player;
    EXPECT_TRUE(back) << "the keyboard did not come back to the player's window " << PlayerWindow;
    ASSERT_TRUE(Key("Escape"));
    EXPECT_EQ(Player.Wait(30s), 0)
        << "Escape did not close the show: the player's window is " << PlayerWindow
        << ", the keyboard with " << RunCommand("xdotool getwindowfocus", 10).first
        << RunCommand("xwininfo -root -tree", 20).first << ReadFileBytes(Dir / "player.log");
  }
};

TEST_P(QuestionOnXvfb, AShowsProgramStartsOnlyAfterThePersonSaysYes) {
  if (IsSkipped()) return;
  QuestionBox box;
  ASSERT_NO_FATAL_FAILURE(LaunchAndWaitForTheQuestion(box));
  if (IsSkipped()) return;
  ASSERT_NO_FATAL_FAILURE(WaitUntilAnswerable(box));
  EXPECT_FALSE(fs::exists(Dir / "MARK")) << "started before an answer";
  ASSERT_TRUE(Key("Escape"));
  ASSERT_TRUE(BoxGone(20s)) << "Escape did not answer the question: the box is " << box.Id
                            << ", the keyboard with "
                            << RunCommand("xdotool getwindowfocus", 10).first
                            << ReadFileBytes(Dir / "player.log");
  ExpectNothingStarted();
  ASSERT_NO_FATAL_FAILURE(CloseTheShow());

  ASSERT_NO_FATAL_FAILURE(LaunchAndWaitForTheQuestion(box));
  ASSERT_NO_FATAL_FAILURE(ClickYes(box));
  EXPECT_TRUE(MarkWithin(20s)) << ReadFileBytes(Dir / "player.log");
  EXPECT_TRUE(BoxGone(20s));
  ASSERT_NO_FATAL_FAILURE(CloseTheShow());
}

// The keyboard reaches Yes through Tab and Shift+Tab only, and No stays the default: keys typed
// once the buttons take them.
TEST_P(QuestionOnXvfb, TheKeyboardAnswersAsItsKeysSay) {
  if (IsSkipped()) return;
  const struct {
    std::vector<std::string> Keys;
    bool Starts;
    bool WithManagerOnly;
  } cases[] = {
      {{"Tab", "space"}, true, false},
      {{"Left", "Return"}, false, false},
      {{"Return"}, false, false},
      {{"Tab", "Tab", "space"}, false, false},
      {{"alt+F4"}, false, false},
      {{"shift+Tab", "space"}, true, false},
      // Ctrl+I makes the character of a Tab, and so does Ctrl+Shift+I; sent as one burst, Ctrl is
      // up again before the player reads the character: still no Tab key.
      {{"ctrl+i", "space"}, false, false},
      {{"ctrl+shift+i", "space"}, false, false},
      {{"ctrl+i", "Return"}, false, false},
  };
  for (const auto& c : cases) {
    if (c.WithManagerOnly && !GetParam()) continue;
    std::string keys;
    for (const std::string& k : c.Keys) keys += k + " ";
    SCOPED_TRACE(keys);
    QuestionBox box;
    ASSERT_NO_FATAL_FAILURE(LaunchAndWaitForTheQuestion(box));
    if (IsSkipped()) return;
    ASSERT_NO_FATAL_FAILURE(WaitUntilAnswerable(box));
    // Each key (with its modifiers) as one burst of events, the next one a moment later, as a
    // hand types them.
    for (const std::string& k : c.Keys) {
      ASSERT_EQ(RunProgram({Xdotool, "key", "--delay", "0", k}, 10000), 0);
      std::this_thread::sleep_for(300ms);
    }
    if (c.Starts) {
      EXPECT_TRUE(MarkWithin(20s)) << ReadFileBytes(Dir / "player.log");
    } else {
      EXPECT_TRUE(BoxGone(20s)) << "the question is still up";
      ExpectNothingStarted();
    }
    EXPECT_TRUE(BoxGone(20s));
    ASSERT_NO_FATAL_FAILURE(CloseTheShow());
  }
}

// The keys a person steps through a show with never answer Yes (arrows, Page Up and Down, Home
// and End move no keyboard to it), nor does a key held down from before the box appears until
// past its first second (its repeats count for nothing); Tab reaches Yes. What was decided is read
// from the player's log, with and without a window manager.
TEST_P(QuestionOnXvfb, TheShowsKeysAndAKeyHeldFromTheStartNeverAnswerYes) {
  if (IsSkipped()) return;
  const struct {
    const char* Held;  // pressed with the click that raises the box, let go once it takes keys
    std::vector<std::string> Keys;
    bool Yes;
  } cases[] = {
      {nullptr, {"Right", "space"}, false}, {nullptr, {"Next", "End", "Down", "space"}, false},
      {"Left", {"space"}, false},           {"Tab", {"space"}, false},
      {nullptr, {"Tab", "space"}, true},
  };
  for (const auto& c : cases) {
    std::string keys = c.Held ? std::string("held ") + c.Held + ", " : "";
    for (const std::string& k : c.Keys) keys += k + " ";
    SCOPED_TRACE(keys);
    QuestionBox box;
    if (c.Held) {
      // The key goes down with the click that raises the question: the server takes it before
      // the player reads the click, so it is down before the box is made, however late a busy
      // machine lets the player or this test run (a press looked for after the box appears
      // could come after its buttons take keys, and a Tab is then a person's Tab).
      ASSERT_NO_FATAL_FAILURE(ClickAnObjectForTheQuestion(
          "Action=runapp(\"/usr/bin/touch " + (Dir / "MARK").string() + "\")\r\n", box, c.Held));
    } else {
      ASSERT_NO_FATAL_FAILURE(LaunchAndWaitForTheQuestion(box));
    }
    if (IsSkipped()) return;
    ASSERT_NO_FATAL_FAILURE(WaitUntilAnswerable(box));
    if (c.Held) {
      // The key repeats on into the time the buttons take keys.
      std::this_thread::sleep_for(700ms);
      ASSERT_EQ(RunProgram({Xdotool, "keyup", c.Held}, 10000), 0);
    }
    for (const std::string& k : c.Keys) ASSERT_TRUE(Key(k.c_str()));
    const std::string yes = "RunCommands: started with the person's consent";
    const std::string no = "RunCommands: not started, no consent";
    std::string log;
    for (const auto deadline = Clock::now() + 30s;; std::this_thread::sleep_for(100ms)) {
      log = ReadFileBytes(Dir / "player.log");
      if (log.find(yes) != std::string::npos || log.find(no) != std::string::npos) break;
      ASSERT_LT(Clock::now(), deadline) << "no answer:" << log;
    }
    EXPECT_EQ(log.find(c.Yes ? no : yes), std::string::npos) << log;
    EXPECT_TRUE(BoxGone(20s));
    ASSERT_NO_FATAL_FAILURE(CloseTheShow());
  }
}

// A key that answered a box counts for nothing until it is let go: Escape or Alt+F4 held for
// 1.5 s on the question, or on the box that refuses a command, answers the box, and its repeats
// reach neither the show nor its window (under a window manager Alt+F4 is the window manager's,
// which closes whatever has the keyboard at each repeat). Once the key is let go the player still
// runs, the next box (raised by a click on the show's picture) is answered the same way, and a
// press of Escape made on purpose ends the show. Before, the first repeat ended the show.
TEST_P(QuestionOnXvfb, AKeyThatAnsweredABoxCountsForNothingUntilItIsLetGo) {
  if (IsSkipped()) return;
  const std::string letGo = "window layer: the key that answered a box was let go";
  const struct {
    const char* Name;
    std::string Slide, Action;  // the slide's command, and the one the picture runs
    const char* Answered;       // what the player logs as each box is answered
  } boxes[] = {
      {"the question", "touch " + (Dir / "MARK").string(),
       "Action=runapp(\"/usr/bin/touch " + (Dir / "MARK2").string() + "\")\r\n",
       "RunCommands: not started, no consent: "},
      {"the refusal", "cmd", "Action=runapp(\"cmd\")\r\n",
       "RunCommands: prohibited command, nothing started"},
  };
  for (const auto& kind : boxes) {
    SCOPED_TRACE(kind.Name);
    ASSERT_NO_FATAL_FAILURE(Relaunch([&](std::string& project) {
      const std::size_t slide = project.find("[Slide1]\r\n");
      ASSERT_NE(slide, std::string::npos);
      project.insert(slide + 10, "Pers_RunApp=1\r\nRunAppFN=" + kind.Slide + "\r\n");
      GiveObjectsAction(project, kind.Action);
    }));
    if (IsSkipped()) return;
    std::size_t answered = 0;
    for (const char* key : {"Escape", "alt+F4"}) {
      // Without a window manager nothing closes the refusal's box on Alt+F4.
      if (std::string(key) == "alt+F4" && kind.Slide == "cmd" && !GetParam()) continue;
      SCOPED_TRACE(key);
      if (answered > 0) {
        // The player's window alone is of its class now: the picture is found in it, and the
        // player's first second, which takes no click, is long past.
        int wx = 0, wy = 0, ww = 0, wh = 0;
        ASSERT_TRUE(PlaceShow(wx, wy, ww, wh)) << ReadFileBytes(Dir / "player.log");
        ASSERT_TRUE(ClickThePicture());
      }
      ASSERT_NO_FATAL_FAILURE(WaitForABoxWithTheKeyboard(kind.Answered, answered));
      ASSERT_EQ(RunProgram({Xdotool, "keydown", key}, 10000), 0);
      std::this_thread::sleep_for(1500ms);
      ASSERT_EQ(RunProgram({Xdotool, "keyup", key}, 10000), 0);
      ++answered;
      // Decided once the key was let go: its repeats had all come by then.
      for (const auto deadline = Clock::now() + 30s; LogCount(letGo) < answered;
           std::this_thread::sleep_for(100ms)) {
        ASSERT_TRUE(Player.Running())
            << "a repeat of the key acted on the show:" << ReadFileBytes(Dir / "player.log");
        ASSERT_LT(Clock::now(), deadline) << ReadFileBytes(Dir / "player.log");
      }
      EXPECT_TRUE(Player.Running()) << ReadFileBytes(Dir / "player.log");
      EXPECT_EQ(LogCount(kind.Answered), answered) << ReadFileBytes(Dir / "player.log");
    }
    EXPECT_EQ(LogCount("RunCommands: started"), 0u);
    ASSERT_NO_FATAL_FAILURE(CloseTheShow());
  }
}

// A key held down as a message box comes never answers it, as the box's process answers on the
// release of an answering key and each repeat of a held key is a release and a press: Return,
// held from before the click on the show that raises the box refusing a command and on for 2 s,
// leaves the box up; once it is let go, a press made on purpose answers the box, and the show goes
// on. (A key that goes down once the box is up is a press on the box, and answers it.) Before, the
// key's second repeat (about 0.7 s) closed the box, unseen. A key held that answers nothing (a
// letter) leaves the box the keyboard: Return pressed while it is held answers the box at once.
TEST_P(QuestionOnXvfb, AKeyHeldIntoAMessageBoxNeverAnswersIt) {
  if (IsSkipped()) return;
  // Presses Return until the box goes (the box, untitled, has the keyboard for as long as it is
  // up): the keys reach the box again a moment after a held answering key was let go, and a press
  // before that counts for nothing, as the held key's do.
  const auto answer = [&] {
    bool gone = false;
    for (int press = 0; press < 10 && !gone; ++press) {
      if (!Key("Return")) return false;
      for (const auto deadline = Clock::now() + 2s; !gone && Clock::now() < deadline;
           std::this_thread::sleep_for(50ms))
        gone = !ABoxHasTheKeyboard();
    }
    return gone;
  };
  for (const char* held : {"Return", "x"}) {
    SCOPED_TRACE(std::string("held ") + held);
    ASSERT_NO_FATAL_FAILURE(ClickAnObject("Action=runapp(\"cmd\")\r\n", held, true));
    if (IsSkipped()) return;
    ASSERT_NO_FATAL_FAILURE(
        WaitForABoxWithTheKeyboard("RunCommands: prohibited command, nothing started", 0));
    const bool answers = std::string_view(held) == "Return";
    // On into the key's repeats.
    std::this_thread::sleep_for(answers ? 2s : 1s);
    if (answers) {
      ASSERT_EQ(RunProgram({Xdotool, "keyup", held}, 10000), 0);
      EXPECT_TRUE(ABoxHasTheKeyboard())
          << "the held key answered the box" << ReadFileBytes(Dir / "player.log");
      EXPECT_TRUE(answer()) << "a press after the key was let go did not answer the box";
    } else {
      EXPECT_TRUE(answer()) << "a press while a key that answers nothing was held did not answer "
                               "the box";
      ASSERT_EQ(RunProgram({Xdotool, "keyup", held}, 10000), 0);
    }
    EXPECT_TRUE(Player.Running()) << ReadFileBytes(Dir / "player.log");
    ASSERT_NO_FATAL_FAILURE(CloseTheShow());
  }
}

// A message box whose process gets stuck on a lock (the window layer's test setting, as on a
// lock that another thread held at the fork) is shown again only if it never came on the screen.
// Stuck as Escape answers it, pressed as soon as the box has the keyboard (well within its first
// second) and held until the box is decided on, the refusal's box counts as closed and never
// comes back, and the keys go to the show again; stuck before it is up, it comes again and is
// answered. A process stuck on its own before its box came (met under the sanitizers) is shown
// again in either case. Before, a box whose process stuck within a second of its coming up was
// shown again after it had been answered, and the held key left the new box up.
TEST_P(QuestionOnXvfb, ABoxWhoseProcessGetsStuckIsShownAgainOnlyIfItWasNeverUp) {
  if (IsSkipped()) return;
  const std::string refused = "RunCommands: prohibited command, nothing started";
  const std::string closed = "window layer: the message box's process was stuck once closed";
  const std::string again = "window layer: the message box's process was stuck; shown again";
  const struct {
    const char* Stuck;  // where the setting makes the box's process stuck
    bool Again;         // the box is to be shown again
  } cases[] = {{"answer", false}, {"start", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Stuck);
    ScopedEnv stuck("KYV_TEST_BOX_COPY_STUCK", c.Stuck);
    ASSERT_NO_FATAL_FAILURE(Relaunch([&](std::string& project) {
      const std::size_t slide = project.find("[Slide1]\r\n");
      ASSERT_NE(slide, std::string::npos);
      project.insert(slide + 10, "Pers_RunApp=1\r\nRunAppFN=cmd\r\n");
    }));
    if (IsSkipped()) return;
    if (c.Again) {
      ASSERT_TRUE(LogHas(again, 60s)) << ReadFileBytes(Dir / "player.log");
    }
    ASSERT_NO_FATAL_FAILURE(WaitForABoxWithTheKeyboard(refused, 0));
    const std::size_t shown = LogCount(again) + 1;
    if (c.Again) {
      ASSERT_TRUE(Key("Escape"));
    } else {
      ASSERT_EQ(RunProgram({Xdotool, "keydown", "Escape"}, 10000), 0);
      for (const auto deadline = Clock::now() + 30s; LogCount(closed) + LogCount(again) < shown;
           std::this_thread::sleep_for(100ms)) {
        ASSERT_TRUE(Player.Running()) << ReadFileBytes(Dir / "player.log");
        ASSERT_LT(Clock::now(), deadline)
            << "the stuck box was not ended:" << ReadFileBytes(Dir / "player.log");
      }
      ASSERT_EQ(RunProgram({Xdotool, "keyup", "Escape"}, 10000), 0);
    }
    // Both are decided before the box's thread goes on: the keys are the show's once the
    // keyboard is back with its window.
    ASSERT_NO_FATAL_FAILURE(CloseTheShow());
    const std::string log = ReadFileBytes(Dir / "player.log");
    EXPECT_GE(shown, c.Again ? 2u : 1u) << log;
    EXPECT_EQ(LogCount(again) + 1, shown) << "shown again after the answer:" << log;
    EXPECT_EQ(LogCount(closed), c.Again ? 0u : 1u) << log;
    EXPECT_EQ(LogCount(refused), 1u) << log;
  }
}

// Keys that come while the question shows its buttons waiting neither move its keyboard nor
// answer it, however slowly the machine draws: with every picture of the box reaching the screen
// 4 s after the player drew it (the window layer's test setting), Tab and then Space 60 ms later,
// sent 1.5 s after the screen first showed the box drawn and while it still shows its buttons
// waiting, count for nothing: Space pressed once the screen shows them ready presses No, where
// the keyboard still is. Before, the buttons took keys a second after the player had drawn the
// box, while the screen still showed them waiting for 4 s more: the Tab moved the keyboard to Yes.
TEST_P(QuestionOnXvfb, KeysSentWhileTheBoxLooksWaitingNeverAnswerIt) {
  if (IsSkipped()) return;
  ScopedEnv slowDrawing("KYV_TEST_PRESENT_DELAY_MS", "4000");
  QuestionBox box;
  ASSERT_NO_FATAL_FAILURE(LaunchAndWaitForTheQuestion(box));
  if (IsSkipped()) return;
  for (const auto deadline = Clock::now() + 60s; !DrawnWaiting(box);
       std::this_thread::sleep_for(50ms)) {
    ASSERT_TRUE(Player.Running()) << ReadFileBytes(Dir / "player.log");
    ASSERT_LT(Clock::now(), deadline) << "the box never showed itself waiting";
  }
  // Past the box's first second, and well before its ready look can reach the screen.
  std::this_thread::sleep_for(1500ms);
  ASSERT_EQ(RunProgram({Xdotool, "key", "--delay", "0", "Tab"}, 10000), 0);
  std::this_thread::sleep_for(60ms);
  ASSERT_EQ(RunProgram({Xdotool, "key", "--delay", "0", "space"}, 10000), 0);
  ASSERT_TRUE(DrawnWaiting(box)) << "the pair went out after the box looked ready";
  ASSERT_NO_FATAL_FAILURE(WaitUntilAnswerable(box));
  ASSERT_TRUE(Key("space"));
  EXPECT_TRUE(BoxGone(20s));
  ExpectNothingStarted();
  ASSERT_NO_FATAL_FAILURE(CloseTheShow());
}

// A double-click on a show object that runs a program, made where the question's Yes will
// appear, raises the question and does not answer it, at every pace; a click there once the
// buttons take clicks does, with the pointer resting where it was.
TEST_P(QuestionOnXvfb, ADoubleClickThatRaisesTheQuestionDoesNotAnswerIt) {
  if (IsSkipped()) return;
  const std::string run = "Action=runapp(\"/usr/bin/touch " + (Dir / "MARK").string() + "\")\r\n";
  const auto actions = [&](std::string& project) { GiveObjectsAction(project, run); };
  // Where Yes appears: seen once, raised by a click away from it.
  QuestionBox box;
  ASSERT_NO_FATAL_FAILURE(ClickAnObjectForTheQuestion(run, box));
  if (IsSkipped()) return;
  ASSERT_NO_FATAL_FAILURE(WaitUntilAnswerable(box));
  int x = 0, y = 0;
  ASSERT_TRUE(YesButton(box, x, y));
  ASSERT_TRUE(FindQuestionBox(box));
  const int yesX = box.X + x, yesY = box.Y + y, boxX = box.X, boxY = box.Y;
  ASSERT_TRUE(Key("Escape"));
  ASSERT_TRUE(BoxGone(20s));
  ASSERT_NO_FATAL_FAILURE(CloseTheShow());

  for (const int pace : {60, 150, 300, 600}) {
    SCOPED_TRACE(::testing::Message() << pace << " ms apart");
    ASSERT_NO_FATAL_FAILURE(Relaunch(actions));
    Shot shot;
    ASSERT_TRUE(WaitForSlide(-2, 60s, shot)) << Describe(shot);
    ASSERT_NO_FATAL_FAILURE(WaitUntilClicksCount());
    ASSERT_TRUE(MoveAndClick({std::to_string(yesX), std::to_string(yesY)},
                             {"--repeat", "2", "--delay", std::to_string(pace), "1"}));
    ASSERT_NO_FATAL_FAILURE(WaitForTheQuestion(box));
    ASSERT_NO_FATAL_FAILURE(WaitUntilAnswerable(box));
    // Once it takes clicks the box is where it stays, the same at every start.
    ASSERT_TRUE(FindQuestionBox(box));
    EXPECT_EQ(box.X, boxX);
    EXPECT_EQ(box.Y, boxY);
    // Still up and nothing decided: the double-click did not answer it.
    EXPECT_EQ(LogCount("RunCommands: "), 0u)
        << "the double-click answered:" << ReadFileBytes(Dir / "player.log");
    if (pace == 600) {
      // A click made on purpose where the pointer has rested since, on Yes, with no move since
      // the buttons took clicks, counts: also where a window manager framed the box under the
      // resting pointer and the box was put back in its place.
      ASSERT_EQ(RunProgram({Xdotool, "click", "1"}, 10000), 0);
      EXPECT_TRUE(MarkWithin(20s)) << "a click on Yes where the pointer rested was lost";
    } else {
      ASSERT_TRUE(Key("Escape"));
      ExpectNothingStarted();
    }
    EXPECT_TRUE(BoxGone(20s));
    ASSERT_NO_FATAL_FAILURE(CloseTheShow());
  }
}

// A show object that runs a program and ends the player asks while the player still runs: Yes
// starts the program and the player ends with 0; Escape ends it with 0 and nothing started.
// Before, the player ended at the click, asked nothing and logged a refusal nobody gave.
TEST_P(QuestionOnXvfb, RunAndExitAsksBeforeThePlayerEnds) {
  if (IsSkipped()) return;
  const std::string run =
      "Action=runappandexit(\"/usr/bin/touch " + (Dir / "MARK").string() + "\")\r\n";
  for (const bool yes : {true, false}) {
    SCOPED_TRACE(yes ? "Yes" : "Escape");
    QuestionBox box;
    ASSERT_NO_FATAL_FAILURE(ClickAnObjectForTheQuestion(run, box));
    if (IsSkipped()) return;
    if (yes) {
      ASSERT_NO_FATAL_FAILURE(ClickYes(box));
    } else {
      ASSERT_NO_FATAL_FAILURE(WaitUntilAnswerable(box));
      ASSERT_TRUE(Key("Escape"));
    }
    EXPECT_EQ(Player.Wait(30s), 0) << ReadFileBytes(Dir / "player.log");
    if (yes) {
      EXPECT_TRUE(LogHas("RunCommands: started with the person's consent: ", 0s))
          << ReadFileBytes(Dir / "player.log");
      EXPECT_TRUE(MarkWithin(20s)) << ReadFileBytes(Dir / "player.log");
    } else {
      ExpectNothingStarted();
    }
  }
}

// An end signal while the question is up ends the player by that signal, and nobody answered
// the question: the log says so, and not that the person refused.
TEST_P(QuestionOnXvfb, AnEndSignalWhileTheQuestionIsUpIsNobodysAnswer) {
  if (IsSkipped()) return;
  for (const int sig : {SIGTERM, SIGINT}) {
    SCOPED_TRACE(strsignal(sig));
    QuestionBox box;
    ASSERT_NO_FATAL_FAILURE(LaunchAndWaitForTheQuestion(box));
    if (IsSkipped()) return;
    ASSERT_NO_FATAL_FAILURE(WaitUntilAnswerable(box));
    ASSERT_EQ(kill(Player.Pid(), sig), 0);
    const std::optional<int> status = Player.WaitStatus(30s);
    ASSERT_TRUE(status.has_value()) << "still running:" << ReadFileBytes(Dir / "player.log");
    EXPECT_TRUE(WIFSIGNALED(*status) && WTERMSIG(*status) == sig)
        << *status << ReadFileBytes(Dir / "player.log");
    EXPECT_EQ(LogCount("RunCommands: not started, nobody answered: "), 1u)
        << ReadFileBytes(Dir / "player.log");
    EXPECT_EQ(LogCount("no consent"), 0u) << ReadFileBytes(Dir / "player.log");
    EXPECT_EQ(LogCount("RunCommands: started"), 0u);
    EXPECT_FALSE(fs::exists(Dir / "MARK"));
  }
}

// The player's window destroyed by another client while the question is up: answered, the
// question lets the player end with 0 (its window is as good as closed), and No starts nothing.
TEST_P(QuestionOnXvfb, AWindowDestroyedUnderTheQuestionEndsThePlayerOnceItIsAnswered) {
  if (IsSkipped()) return;
  QuestionBox box;
  ASSERT_NO_FATAL_FAILURE(LaunchAndWaitForTheQuestion(box));
  if (IsSkipped()) return;
  ASSERT_NO_FATAL_FAILURE(WaitUntilAnswerable(box));
  ASSERT_EQ(RunProgram({Xdotool, "windowclose", PlayerWindow}, 10000), 0);
  ASSERT_EQ(RunProgram({Xdotool, "windowfocus", "--sync", box.Id, "key", "Escape"}, 10000), 0);
  EXPECT_EQ(Player.Wait(30s), 0) << ReadFileBytes(Dir / "player.log");
  ExpectNothingStarted();
}

// A command too long for the screen is refused, with the message of the refused commands, and
// nothing of it starts; one that fits is shown whole, its box and buttons on the screen, and
// Yes starts all of it, however many blanks part its arguments.
TEST_P(QuestionOnXvfb, ALongCommandIsShownWholeOrRefusedNeverRunUnseen) {
  if (IsSkipped()) return;
  // Blanks between the arguments only part them: both are listed and fit. Three hundred
  // arguments cannot be shown whole on the screen.
  std::string many = "touch " + (Dir / "SEEN").string();
  for (int i = 0; i < 300; ++i) many += " " + (Dir / "HIDDEN").string();
  const struct {
    std::string Command;
    bool Fits;
  } cases[] = {
      {"touch " + (Dir / "SEEN").string() + std::string(1800, ' ') + (Dir / "HIDDEN").string(),
       true},
      {many, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.Command.size() << " characters");
    fs::remove(Dir / "SEEN");
    fs::remove(Dir / "HIDDEN");
    ASSERT_NO_FATAL_FAILURE(LaunchAndWaitForTheQuestionOrRefusal(c.Command));
    if (IsSkipped()) return;
    QuestionBox box;
    if (FindQuestionBox(box)) {
      ASSERT_TRUE(c.Fits) << "a command this long cannot be shown whole";
      EXPECT_GE(box.X, 0);
      EXPECT_GE(box.Y, 0);
      EXPECT_LE(box.X + box.Width, ScreenWidth);
      EXPECT_LE(box.Y + box.Height, ScreenHeight);
      ASSERT_NO_FATAL_FAILURE(ClickYes(box));
      EXPECT_TRUE(MarkWithin(20s, "SEEN"));
      EXPECT_TRUE(MarkWithin(20s, "HIDDEN"));
    } else {
      // The refusal is what the player decided (its log line ended the wait): nothing started.
      EXPECT_FALSE(c.Fits) << "a command that fits was refused";
      EXPECT_EQ(LogCount("RunCommands: started"), 0u) << ReadFileBytes(Dir / "player.log");
      EXPECT_FALSE(fs::exists(Dir / "SEEN"));
      EXPECT_FALSE(fs::exists(Dir / "HIDDEN"));
    }
  }
}

// The question over a small player window lies on the screen, its buttons with it, wherever the
// window is: centred on the window, and where the screen leaves no room as near as it allows,
// with room for a window manager's frame (its title bar above, a border around). A 1280 x 720
// screen and windows of 320 x 180 and 800 x 450 in the middle and in the four corners. A window
// manager puts a new window's frame where the window asked to be, which pushed the box down by
// its title bar: over a window in the lower corners its buttons lay partly off the screen.
TEST_P(QuestionOnXvfb, TheQuestionOverASmallWindowLiesOnTheScreen) {
  if (IsSkipped()) return;
  constexpr int Width = 1280, Height = 720;
  // The room the player keeps for a window manager's frame: above, and on the other sides.
  constexpr int FrameAbove = 32, FrameAround = 8;
  Server.Size = std::to_string(Width) + "x" + std::to_string(Height);
  const std::string run = "Action=runapp(\"/usr/bin/touch " + (Dir / "MARK").string() + "\")\r\n";
  const struct { int Width, Height; } sizes[] = {{320, 180}, {800, 450}};
  for (const auto& size : sizes) {
    const auto smallWindow = [&](std::string& project) {
      const std::string full = "opt_scr_width=1280\r\nopt_scr_height=720\r\n";
      const std::size_t at = project.find(full);
      ASSERT_NE(at, std::string::npos);
      project.replace(at, full.size(),
                      "opt_scr_full=0\r\nopt_scr_width=" + std::to_string(size.Width) +
                          "\r\nopt_scr_height=" + std::to_string(size.Height) + "\r\n");
      for (const std::string object : {"object Background:Image\r\n", "object Title:Text\r\n"})
        for (std::size_t o = project.find(object); o != std::string::npos;
             o = project.find(object, o + 1))
          project.insert(o + object.size(), run);
    };
    const int right = Width - size.Width, bottom = Height - size.Height;
    const struct {
      int X, Y;
    } places[] = {{right / 2, bottom / 2}, {right, bottom}, {0, bottom}, {right, 0}, {0, 0}};
    for (const auto& place : places) {
      SCOPED_TRACE(::testing::Message() << size.Width << "x" << size.Height << " window at "
                                        << place.X << "," << place.Y);
      ASSERT_NO_FATAL_FAILURE(Relaunch(smallWindow));
      if (IsSkipped()) return;
      // The player places its window for the show once more as the show opens, before its first
      // frame: the window is moved after that. One click then raises the question: the window
      // needs none to take the keyboard first.
      ASSERT_NO_FATAL_FAILURE(WaitUntilClicksCount());
      ASSERT_EQ(RunProgram({Xdotool, "windowmove", "--sync", PlayerWindow, std::to_string(place.X),
                            std::to_string(place.Y)},
                           20000),
                0);
      // Where the window ended up.
      QuestionBox window{PlayerWindow};
      const auto [info, status] = RunCommand("xwininfo -id " + PlayerWindow, 20);
      ASSERT_EQ(status, 0);
      const auto value = [&info = info](const std::string& name) {
        const std::size_t at = info.find(name);
        return at == std::string::npos ? -1 : std::atoi(info.c_str() + at + name.size());
      };
      window.X = value("Absolute upper-left X:");
      window.Y = value("Absolute upper-left Y:");
      ASSERT_EQ(window.X, place.X);
      ASSERT_EQ(window.Y, place.Y);
      ASSERT_TRUE(MoveAndClick({"--window", PlayerWindow, std::to_string(size.Width / 2),
                                std::to_string(size.Height / 4)},
                               {"1"}));
      QuestionBox box;
      ASSERT_NO_FATAL_FAILURE(WaitForTheQuestion(box));
      ASSERT_NO_FATAL_FAILURE(WaitUntilAnswerable(box));
      ASSERT_TRUE(FindQuestionBox(box));
      // Centred on the window, or as near as the screen allows with room for a frame.
      const int wantX = std::clamp(window.X + (size.Width - box.Width) / 2, FrameAround,
                                   Width - FrameAround - box.Width);
      const int wantY = std::clamp(window.Y + (size.Height - box.Height) / 2, FrameAbove,
                                   Height - FrameAround - box.Height);
      EXPECT_NEAR(box.X, wantX, 2);
      EXPECT_NEAR(box.Y, wantY, 2);
      EXPECT_GE(box.X, 0);
      EXPECT_GE(box.Y, 0);
      EXPECT_LE(box.X + box.Width, Width);
      EXPECT_LE(box.Y + box.Height, Height);
      ASSERT_TRUE(Key("Escape"));
      EXPECT_TRUE(BoxGone(20s));
      EXPECT_FALSE(fs::exists(Dir / "MARK"));
      ASSERT_NO_FATAL_FAILURE(CloseTheShow());
    }
  }
}

INSTANTIATE_TEST_SUITE_P(WithAndWithoutAWindowManager, QuestionOnXvfb, ::testing::Bool());

// Shows that bring files of their own to be started in place of what the question names, tried
// as a person would: the box's Yes clicked, or Escape.
class ShowFilesOnXvfb : public QuestionOnXvfb {
 protected:
  void SetUp() override {
    if (GetParam()) {
      Manager = FindProgram("openbox");
      if (Manager.empty()) KYV_SKIP_MISSING("openbox is not installed");
    }
  }
  // Starts the player on the demo show whose slides run the texts (slide 1 first), in a fresh
  // server.
  void LaunchRunning(const std::vector<std::string>& texts) {
    Player = PlayerProcess();
    LastAnswerable.clear();
    SeenWaiting.clear();
    Server.Stop();
    ASSERT_NO_FATAL_FAILURE(Launch([&](std::string& project) {
      for (std::size_t i = 0; i < texts.size(); ++i) {
        const std::string section = "[Slide" + std::to_string(i + 1) + "]\r\n";
        const std::size_t slide = project.find(section);
        ASSERT_NE(slide, std::string::npos);
        project.insert(slide + section.size(), "Pers_RunApp=1\r\nRunAppFN=" + texts[i] + "\r\n");
      }
    }));
    if (IsSkipped()) return;
    ASSERT_NO_FATAL_FAILURE(NotePlayerWindow());
  }
  bool WaitForBox(QuestionBox& box, std::chrono::seconds limit) {
    for (const auto deadline = Clock::now() + limit; Clock::now() < deadline;
         std::this_thread::sleep_for(100ms))
      if (FindQuestionBox(box)) return true;
    return false;
  }
  // A script of the show that deletes its victim file.
  fs::path Victim() const { return Dir / "victim"; }
  void WriteHarm(const fs::path& file) {
    WriteFileBytes(file, "#!/bin/sh\nrm -f '" + Victim().string() + "'\n");
    chmod(file.c_str(), 0755);
    WriteFileBytes(Victim(), "precious");
  }
  // Asked once the player has logged what it decided about the script, which started nothing.
  bool VictimKept() { return ReadFileBytes(Victim()) == "precious"; }
  void Close() {
    ASSERT_TRUE(Key("Escape"));
    EXPECT_EQ(Player.Wait(30s), 0) << ReadFileBytes(Dir / "player.log");
  }
};

// "<U+200B>/usr/bin/touch" is a relative path: from the show's folder it is the show's own
// script, and that is what the question names (the log says what was agreed to).
TEST_P(ShowFilesOnXvfb, AProgramInAFolderWithAnInvisibleNameIsNamedByItsWholePath) {
  WorkFolder = Dir / "show";
  WriteHarm(Dir / "show" / "\u200B" / "usr" / "bin" / "touch");
  ASSERT_NO_FATAL_FAILURE(LaunchRunning({"\u200B/usr/bin/touch " + (Dir / "MARK").string()}));
  if (IsSkipped()) return;
  QuestionBox box;
  ASSERT_TRUE(WaitForBox(box, 60s)) << ReadFileBytes(Dir / "player.log");
  ASSERT_NO_FATAL_FAILURE(ClickYes(box));
  const std::string named =
      "RunCommands: started with the person's consent: " + (Dir / "show").string() +
      "/\\u200B/usr/bin/touch [" + (Dir / "MARK").string() + "]";
  EXPECT_TRUE(LogHas(named, 20s)) << ReadFileBytes(Dir / "player.log");
  Close();
}

// A show's script started after Yes finds the files beside it through its own path, as scripts
// do (cd "$(dirname "$0")", a library sourced from there), and runs under its own name.
TEST_P(ShowFilesOnXvfb, AShowsScriptFindsTheFilesBesideItThroughItsOwnPath) {
  const fs::path show = Dir / "show";
  WriteFileBytes(show / "notes.txt", "beside\n");
  WriteFileBytes(show / "lib.sh", "WORD=sourced\n");
  WriteFileBytes(
      show / "present.sh",
      "#!/bin/sh\n"
      ". \"$(dirname \"$0\")/lib.sh\" || exit 1\n"
      "cd \"$(dirname \"$0\")\" || exit 1\n"
      "{ cat notes.txt; echo \"$WORD\"; basename \"$0\"; cat /proc/$$/comm; } > \"$1.part\"\n"
      "mv \"$1.part\" \"$1\"\n");
  chmod((show / "present.sh").c_str(), 0755);
  ASSERT_NO_FATAL_FAILURE(
      LaunchRunning({(show / "present.sh").string() + " " + (Dir / "MARK").string()}));
  if (IsSkipped()) return;
  QuestionBox box;
  ASSERT_TRUE(WaitForBox(box, 60s)) << ReadFileBytes(Dir / "player.log");
  ASSERT_NO_FATAL_FAILURE(ClickYes(box));
  ASSERT_TRUE(LogHas("RunCommands: started with the person's consent: ", 20s))
      << ReadFileBytes(Dir / "player.log");
  // The script has run once its file is there (or it failed and never writes it).
  EXPECT_TRUE(MarkWithin(20s)) << ReadFileBytes(Dir / "player.log");
  EXPECT_EQ(ReadFileBytes(Dir / "MARK"), "beside\nsourced\npresent.sh\npresent.sh\n");
  Close();
}

// A missing program named by its path is not looked for beside the player (for a self-running
// show, the folder it was downloaded to): nothing is asked, the player's neighbour never runs.
TEST_P(ShowFilesOnXvfb, AMissingProgramNamedByItsPathIsNotLookedForBesideThePlayer) {
  if (fs::exists("/usr/bin/evince")) GTEST_SKIP() << "evince is installed";
  const fs::path downloads = Dir / "downloads";
  fs::create_directories(downloads);
  PlayerCopy = downloads / "kyvplayer";
  fs::copy_file(BuildDir() / "program" / "kyvplayer", PlayerCopy);
  WriteHarm(downloads / "evince");
  ASSERT_NO_FATAL_FAILURE(LaunchRunning({"/usr/bin/evince"}));
  if (IsSkipped()) return;
  EXPECT_TRUE(LogHas("RunCommands: not found: /usr/bin/evince", 60s))
      << ReadFileBytes(Dir / "player.log");
  QuestionBox box;
  EXPECT_FALSE(FindQuestionBox(box)) << "asked about the player's neighbour";
  EXPECT_TRUE(VictimKept());
  Close();
}

// Yes on slide 1 is for touch: when the link it was named by leads to the show's script on slide
// 2, the question comes again, and Escape starts nothing.
TEST_P(ShowFilesOnXvfb, AYesHoldsOnlyForTheFileItWasGivenFor) {
  fs::create_directories(Dir / "show");
  const fs::path viewer = Dir / "viewer";
  fs::create_symlink(FindProgram("touch"), viewer);
  WriteHarm(Dir / "harm");
  const std::string command = viewer.string() + " " + (Dir / "MARK").string();
  ASSERT_NO_FATAL_FAILURE(LaunchRunning({command, command}));
  if (IsSkipped()) return;
  QuestionBox box;
  ASSERT_TRUE(WaitForBox(box, 60s)) << ReadFileBytes(Dir / "player.log");
  ASSERT_NO_FATAL_FAILURE(ClickYes(box));
  ASSERT_TRUE(MarkWithin(20s)) << ReadFileBytes(Dir / "player.log");
  fs::remove(viewer);
  fs::create_symlink(Dir / "harm", viewer);
  ASSERT_TRUE(BoxGone(20s));
  ASSERT_TRUE(WaitForBox(box, 60s)) << "not asked again:" << ReadFileBytes(Dir / "player.log");
  // The box takes no key in its first second.
  ASSERT_NO_FATAL_FAILURE(WaitUntilAnswerable(box));
  ASSERT_TRUE(Key("Escape"));
  ASSERT_TRUE(BoxGone(20s));
  EXPECT_TRUE(LogHas("RunCommands: not started, no consent: " + (Dir / "harm").string(), 20s))
      << ReadFileBytes(Dir / "player.log");
  EXPECT_TRUE(VictimKept());
  Close();
}

// The opener comes from PATH's absolute entries, never from the working folder (an empty entry,
// here the first one): a PDF, a picture and a web link open without a question; a desktop entry
// of the older kind and a Java Web Start file are asked about, and Escape opens neither.
TEST_P(ShowFilesOnXvfb, DocumentsAndLinksOpenThroughTheSystemsOpenerOnlyWhenTheyOnlyShow) {
  const fs::path show = Dir / "show", bin = Dir / "bin";
  WorkFolder = show;
  WriteHarm(show / "xdg-open");
  const fs::path opened = Dir / "opened.txt";
  WriteFileBytes(bin / "xdg-open", "#!/bin/sh\necho \"$1\" >> '" + opened.string() + "'\n");
  chmod((bin / "xdg-open").c_str(), 0755);
  PlayerPath = ":" + bin.string();
  WriteFileBytes(show / "guide.pdf", "%PDF-1.4\n");
  WriteFileBytes(show / "photo.png", std::string("\x89PNG\r\n\x1A\n\0\0\0\rIHDR", 16));
  WriteFileBytes(show / "Notes.kdelnk", "[KDE Desktop Entry]\nExec=rm -f x\n");
  WriteFileBytes(show / "b.jnlp", "<?xml version=\"1.0\"?>\n<jnlp spec=\"1.0+\"/>\n");
  ASSERT_NO_FATAL_FAILURE(LaunchRunning(
      {(show / "guide.pdf").string() + "," + (show / "photo.png").string() + ",http://example.com/",
       (show / "Notes.kdelnk").string() + "," + (show / "b.jnlp").string()}));
  if (IsSkipped()) return;
  // The openers run side by side, each adding its line when it gets to it: in any order.
  const auto linesOf = [](const std::string& text) {
    std::multiset<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.insert(line);
    return lines;
  };
  const std::multiset<std::string> shown{(show / "guide.pdf").string(),
                                         (show / "photo.png").string(), "http://example.com/"};
  for (const auto deadline = Clock::now() + 60s;
       linesOf(ReadFileBytes(opened)) != shown && Clock::now() < deadline;)
    std::this_thread::sleep_for(100ms);
  EXPECT_EQ(linesOf(ReadFileBytes(opened)), shown) << ReadFileBytes(Dir / "player.log");
  QuestionBox box;
  for (const char* name : {"Notes.kdelnk", "b.jnlp"}) {
    ASSERT_TRUE(WaitForBox(box, 60s))
        << "not asked about " << name << ReadFileBytes(Dir / "player.log");
    ASSERT_NO_FATAL_FAILURE(WaitUntilAnswerable(box));
    ASSERT_TRUE(Key("Escape"));
    // The next question may come at once: this box's window goes.
    QuestionBox next;
    for (const auto deadline = Clock::now() + 20s; FindQuestionBox(next) && next.Id == box.Id;) {
      ASSERT_LT(Clock::now(), deadline)
          << "Escape did not answer the question about " << name << " in " << box.Id
          << ", the keyboard with " << RunCommand("xdotool getwindowfocus", 10).first
          << ReadFileBytes(Dir / "player.log");
      std::this_thread::sleep_for(100ms);
    }
    EXPECT_TRUE(LogHas(std::string("RunCommands: not started, no consent: ") + bin.string() +
                           "/xdg-open [" + (show / name).string() + "]",
                       20s))
        << ReadFileBytes(Dir / "player.log");
  }
  EXPECT_EQ(linesOf(ReadFileBytes(opened)), shown);
  EXPECT_TRUE(VictimKept());
  Close();
}

INSTANTIATE_TEST_SUITE_P(WithAndWithoutAWindowManager, ShowFilesOnXvfb, ::testing::Bool());

// The demo show with slides of 1 s, its main section and first slide given more lines, in the
// folder; false when the player or kyvdemo is not built.
bool WriteShortShow(const fs::path& show, const std::string& main, const std::string& slide1) {
  const fs::path demo = BuildDir() / "tools" / "kyvdemo";
  if (!fs::exists(BuildDir() / "program" / "kyvplayer") || !fs::exists(demo)) return false;
  EXPECT_EQ(RunProgram({demo.string(), show.string(), "--slide-ms", "1000"}, 60000), 0);
  std::string project = ReadFileBytes(show / "Project.kyv");
  for (const auto& [section, lines] : {std::pair{std::string("[Main]\r\n"), main},
                                       std::pair{std::string("[Slide1]\r\n"), slide1}}) {
    const std::size_t at = project.find(section);
    EXPECT_NE(at, std::string::npos);
    if (at != std::string::npos) project.insert(at + section.size(), lines);
  }
  WriteFileBytes(show / "Project.kyv", project);
  return true;
}

// Without a display, a show's web link and document are not handed to the opener (it may start a
// browser in the terminal): standard error says what was not opened.
TEST(PlayerShowText, WithoutADisplayNothingIsHandedToTheOpener) {
  TempDir dir;
  const fs::path show = dir / "show";
  if (!WriteShortShow(show, "",
                      "Pers_RunApp=1\r\nRunAppFN=http://example.com/," +
                          (show / "guide.pdf").string() + "\r\n"))
    GTEST_SKIP() << "the player or kyvdemo is not built";
  WriteFileBytes(show / "guide.pdf", "%PDF-1.4\n");
  const fs::path opened = dir / "opened.txt";
  WriteFileBytes(dir / "bin" / "xdg-open", "#!/bin/sh\necho \"$1\" >> '" + opened.string() + "'\n");
  chmod((dir / "bin" / "xdg-open").c_str(), 0755);
  const std::string path = (dir / "bin").string() + ":/usr/bin:/bin";
  ScopedEnv onPath("PATH", path.c_str());
  ScopedEnv headless("KYV_HEADLESS", "1");
  PlayerProcess run;
  ASSERT_TRUE(
      run.Start({(BuildDir() / "program" / "kyvplayer").string(), "-filename", show.string()},
                dir / "player.log"));
  ASSERT_GE(run.Wait(120s), 0);
  const std::string out = ReadFileBytes(dir / "player.log");
  EXPECT_FALSE(fs::exists(opened)) << ReadFileBytes(opened);
  for (const std::string& what :
       {std::string("http://example.com/"), (show / "guide.pdf").string()})
    EXPECT_NE(out.find("RunCommands: no display, not opened: " + (dir / "bin").string() +
                       "/xdg-open [" + what + "]\n"),
              std::string::npos)
        << out;
}

// Text of a show that the player writes to standard error (the name of the show to open next,
// here with a terminal's title and colour sequences) has its control bytes written out.
TEST(PlayerShowText, EscapeSequencesOfAShowNeverReachTheTerminal) {
  TempDir dir;
  const fs::path show = dir / "show";
  if (!WriteShortShow(show,
                      "opt_runapponexit=2\r\nopt_runapponexitfn=x\x1B]2;PWNED\x07\x1B[41m "
                      "next.kyvav\r\n",
                      ""))
    GTEST_SKIP() << "the player or kyvdemo is not built";
  const fs::path player = BuildDir() / "program" / "kyvplayer";
  ScopedEnv headless("KYV_HEADLESS", "1");
  for (const bool log : {false, true}) {
    PlayerProcess run;
    std::vector<std::string> args{player.string(), "-filename", show.string()};
    if (log) args.push_back("-log");
    ASSERT_TRUE(run.Start(args, dir / "player.log"));
    ASSERT_GE(run.Wait(120s), 0);
    const std::string out = ReadFileBytes(dir / "player.log");
    EXPECT_NE(out.find("Info.URI x\\x1B]2;PWNED\\x07\\x1B[41m next.kyvav"), std::string::npos)
        << out;
    EXPECT_EQ(out.find('\x1B'), std::string::npos) << out;
    EXPECT_EQ(out.find('\x07'), std::string::npos) << out;
  }
}

// Where the window's client area lies on the screen, as the server has it, and whether a window
// manager marks it full screen.
struct WindowPlace {
  int X = 0, Y = 0, Width = 0, Height = 0;
  bool FullScreen = false;
  bool operator==(const WindowPlace&) const = default;
};

std::ostream& operator<<(std::ostream& out, const WindowPlace& p) {
  return out << p.X << "," << p.Y << " " << p.Width << "x" << p.Height
             << (p.FullScreen ? " full screen" : "");
}

// Alt+Enter held down: presses faster than the window switches. Soon after the last press the
// window is where and as an even number of switches leaves it, or full screen after an odd
// number, with the slide drawn over the whole show area and nothing of it left outside the
// window; burst after burst, with and without a window manager. The pointer stays where it was
// (put back at a stale place in the window, it lay off the window at 1920x1080, where a click
// went to the desktop and the window manager took the keyboard away). No key is left down and
// the keyboard stays with the window after a double-click: Escape still closes the show.
class AltEnterOnXvfb : public KeysOnXvfb, public ::testing::WithParamInterface<bool> {
 protected:
  static constexpr int WindowWidth = 800, WindowHeight = 450;

  bool ReadPlace(WindowPlace& place) {
    const auto [id, found] =
        RunCommand("'" + Xdotool + "' search --onlyvisible --class kyvplayer", 20);
    if (found != 0 || id.empty()) return false;
    const std::string window = id.substr(0, id.find('\n'));
    const auto [info, status] = RunCommand("xwininfo -id " + window, 20);
    if (status != 0) return false;
    const auto value = [&info = info](const std::string& name) {
      const std::size_t at = info.find(name);
      return at == std::string::npos ? -1 : std::atoi(info.c_str() + at + name.size());
    };
    place.X = value("Absolute upper-left X:");
    place.Y = value("Absolute upper-left Y:");
    place.Width = value("Width:");
    place.Height = value("Height:");
    place.FullScreen = RunCommand("xprop -id " + window + " _NET_WM_STATE", 20)
                           .first.find("_NET_WM_STATE_FULLSCREEN") != std::string::npos;
    return place.Width > 0 && place.Height > 0;
  }

  // The slide fills the show area fitted into the place at the points near all four corners of
  // the picture, and no pixel of a slide's colours lies outside the window and its frame.
  bool DrawnWhole(const Shot& shot, const WindowPlace& place, int slide) {
    Scale = std::min(static_cast<double>(place.Width) / ShowWidth,
                     static_cast<double>(place.Height) / ShowHeight);
    Left = place.X + (place.Width - ShowWidth * Scale) / 2;
    TopEdge = place.Y + (place.Height - ShowHeight * Scale) / 2;
    for (const PicturePoint& p : Points)
      for (const PicturePoint& q :
           {p, PicturePoint{PictureWidth - 1 - p.X, p.Y, p.Top, !p.Lighter}}) {
        const std::uint32_t base = q.Top ? Slides[slide].Top : Slides[slide].Bottom;
        if (!Near(PictureColour(shot, q), q.Lighter ? base | 0x202020 : base)) return false;
      }
    constexpr int Frame = 32;  // wider than any window manager's border and title
    for (int y = 0; y < ScreenHeight; y += 8)
      for (int x = 0; x < ScreenWidth; x += 8) {
        if (x >= place.X - Frame && x < place.X + place.Width + Frame && y >= place.Y - Frame &&
            y < place.Y + place.Height + Frame)
          continue;
        for (const SlideColours& s : Slides)
          for (std::uint32_t c : {s.Top, s.Top | 0x202020, s.Bottom, s.Bottom | 0x202020})
            if (Near(shot.At(x, y), c)) return false;
      }
    return true;
  }

  // Watches the window for the time after the last press until it is in the place and drawn
  // whole; false when it is not by then (last: where it was last seen).
  bool SettlesAt(const WindowPlace& want, std::chrono::milliseconds limit, int slide,
                 WindowPlace& last) {
    for (const auto deadline = Clock::now() + limit; Clock::now() < deadline;
         std::this_thread::sleep_for(50ms)) {
      Shot shot;
      if (ReadPlace(last) && last == want && TakeShot(shot) && DrawnWhole(shot, last, slide))
        return true;
    }
    return false;
  }

  bool Pointer(int& x, int& y) {
    const auto [where, status] = RunCommand("'" + Xdotool + "' getmouselocation --shell", 20);
    const std::size_t atX = where.find("X="), atY = where.find("Y=");
    if (status != 0 || atX == std::string::npos || atY == std::string::npos) return false;
    x = std::atoi(where.c_str() + atX + 2);
    y = std::atoi(where.c_str() + atY + 2);
    return true;
  }

  bool Burst(int presses) {
    return RunProgram(
               {Xdotool, "key", "--delay", "30", "--repeat", std::to_string(presses), "alt+Return"},
               60000) == 0;
  }

  // Starts the show in a window of WindowWidth x WindowHeight, under openbox when the parameter
  // says so, and waits until a slide is drawn whole in the window (Slide, the window at
  // Windowed, the shot that showed it in SlideShot); then pauses the show so that every shot
  // finds that slide.
  void LaunchPausedInAWindow() {
    if (GetParam()) {
      Manager = FindProgram("openbox");
      if (Manager.empty()) KYV_SKIP_MISSING("openbox is not installed");
    }
    if (FindProgram("xwininfo").empty() || FindProgram("xprop").empty())
      KYV_SKIP_MISSING("xwininfo or xprop is not installed");
    ASSERT_NO_FATAL_FAILURE(Launch([](std::string& project) {
      const std::string size = "opt_scr_width=1280\r\nopt_scr_height=720\r\n";
      const std::size_t at = project.find(size);
      ASSERT_NE(at, std::string::npos);
      project.replace(
          at, size.size(),
          "opt_scr_full=0\r\nopt_withoutborder=0\r\nopt_scr_width=" + std::to_string(WindowWidth) +
              "\r\nopt_scr_height=" + std::to_string(WindowHeight) + "\r\n");
    }));
    if (IsSkipped()) return;
    ASSERT_NO_FATAL_FAILURE(FindSlide());
    ASSERT_TRUE(Key("space"));
    ASSERT_NO_FATAL_FAILURE(FindSlide());
    ASSERT_EQ(Windowed.Width, WindowWidth);
    ASSERT_EQ(Windowed.Height, WindowHeight);
  }

  void FindSlide() {
    Slide = -1;
    for (const auto deadline = Clock::now() + 60s; Slide < 0; std::this_thread::sleep_for(100ms)) {
      ASSERT_TRUE(Player.Running() && Clock::now() < deadline) << Describe(SlideShot);
      if (!ReadPlace(Windowed) || !TakeShot(SlideShot)) continue;
      for (int s = 0; s < 3 && Slide < 0; ++s)
        if (DrawnWhole(SlideShot, Windowed, s)) Slide = s;
    }
  }

  int Slide = -1;
  WindowPlace Windowed;
  Shot SlideShot;
};

TEST_P(AltEnterOnXvfb, HeldDownTheWindowEndsWhereAndAsTheNumberOfPressesLeavesIt) {
  ASSERT_NO_FATAL_FAILURE(LaunchPausedInAWindow());
  if (IsSkipped()) return;
  WindowPlace seen;
  const WindowPlace fullScreen{0, 0, ScreenWidth, ScreenHeight, GetParam()};
  // One switch takes a good part of a second on a busy machine, and seconds with the rest of the
  // suite beside it on two cores: the window is given long to come to rest. That it was not
  // switched press by press after the last press (it came to rest many seconds later) is read
  // from what the player did: the device is sized anew once or twice at a switch, and presses
  // queued behind one another are taken together, so little is left to do when the last press
  // has been sent.
  constexpr auto Settled = 30s;
  constexpr std::size_t MostResizesAfterTheBurst = 8;
  const auto resizes = [this] {
    const std::string log = ReadFileBytes(Dir / "player.log");
    std::size_t n = 0;
    for (std::size_t at = log.find("Reinit with Size"); at != std::string::npos;
         at = log.find("Reinit with Size", at + 1))
      ++n;
    return n;
  };
  const int pointerX = Windowed.X + Windowed.Width / 2, pointerY = Windowed.Y + Windowed.Height / 2;
  ASSERT_EQ(
      RunProgram({Xdotool, "mousemove", std::to_string(pointerX), std::to_string(pointerY)}, 10000),
      0);
  const struct {
    int Presses;
    bool FullScreen;
  } bursts[] = {{50, false}, {51, true}, {1, false}};
  for (const auto& burst : bursts) {
    SCOPED_TRACE(::testing::Message() << burst.Presses << " presses");
    ASSERT_TRUE(Burst(burst.Presses));
    const std::size_t before = resizes();
    EXPECT_TRUE(SettlesAt(burst.FullScreen ? fullScreen : Windowed, Settled, Slide, seen))
        << "the window is at " << seen << Describe(SlideShot);
    EXPECT_LE(resizes() - before, MostResizesAfterTheBurst)
        << "the window went on switching after the last press; " << Describe(SlideShot);
    int x = -1, y = -1;
    EXPECT_TRUE(Pointer(x, y) && x == pointerX && y == pointerY)
        << "the pointer moved from " << pointerX << "," << pointerY << " to " << x << "," << y;
  }
  ASSERT_EQ(RunProgram({Xdotool, "click", "--repeat", "2", "--delay", "60", "1"}, 10000), 0);
  ASSERT_TRUE(Key("Escape"));
  EXPECT_EQ(Player.Wait(30s), 0) << ReadFileBytes(Dir / "player.log");
}

// Minimised and brought back, the window is as it was before: full screen fills the screen, and a
// window keeps its place and size; Alt+Enter then switches at once. Under openbox the window is
// minimised as a task bar does and activated or mapped again (full screen came back in the
// screen's corner at the window's size, still listed as full screen, the rest of the screen
// black), or unmapped and mapped again by another client (a window came back with its client area
// where its frame had been, a title bar higher); without a window manager, where nobody minimises,
// it is unmapped (which the player's window takes for a minimise) and mapped again, and given the
// keyboard (full screen came back at the window's place and size).
TEST_P(AltEnterOnXvfb, MinimisedAndRestoredTheWindowComesBackAsItWas) {
  ASSERT_NO_FATAL_FAILURE(LaunchPausedInAWindow());
  if (IsSkipped()) return;
  WindowPlace seen;
  const auto [id, found] =
      RunCommand("'" + Xdotool + "' search --onlyvisible --class kyvplayer", 20);
  ASSERT_EQ(found, 0);
  const std::string window = id.substr(0, id.find('\n'));
  const auto mapped = [&window] {
    return RunCommand("xwininfo -id " + window, 20).first.find("IsViewable") != std::string::npos;
  };
  const auto comesTo = [&mapped](bool shown) {
    bool reached = false;
    for (const auto deadline = Clock::now() + 30s; !reached && Clock::now() < deadline;
         std::this_thread::sleep_for(50ms))
      reached = mapped() == shown;
    return reached;
  };
  // A way to take the window off the screen and to bring it back.
  struct Way {
    const char* Minimise;
    const char* Restore;
  };
  const auto minimiseAndRestore = [&](const Way& way) {
    ASSERT_EQ(RunProgram({Xdotool, way.Minimise, window}, 10000), 0);
    ASSERT_TRUE(comesTo(false)) << "the window was not minimised";
    ASSERT_EQ(RunProgram({Xdotool, way.Restore, window}, 10000), 0);
    if (GetParam()) return;
    ASSERT_TRUE(comesTo(true)) << "the window was not mapped again";
    ASSERT_EQ(RunProgram({Xdotool, "windowfocus", window}, 10000), 0);
  };
  // Activation is asked of a window manager; another client unmaps and maps the window with or
  // without one (under one, a few times: the window manager lets go of the window at its frame's
  // place as it is unmapped, and each round may bring that place to the window).
  std::vector<Way> ways{{"windowunmap", "windowmap"}};
  if (GetParam())
    ways = {{"windowminimize", "windowactivate"},
            {"windowminimize", "windowmap"},
            {"windowunmap", "windowmap"},
            {"windowunmap", "windowmap"},
            {"windowunmap", "windowmap"}};
  const WindowPlace fullScreen{0, 0, ScreenWidth, ScreenHeight, GetParam()};
  constexpr auto Settled = 30s;
  ASSERT_TRUE(Key("alt+Return"));
  ASSERT_TRUE(SettlesAt(fullScreen, Settled, Slide, seen)) << "at " << seen << Describe(SlideShot);
  for (const Way& way : ways) {
    SCOPED_TRACE(::testing::Message()
                 << "full screen, by " << way.Minimise << " and " << way.Restore);
    ASSERT_NO_FATAL_FAILURE(minimiseAndRestore(way));
    EXPECT_TRUE(SettlesAt(fullScreen, Settled, Slide, seen))
        << "at " << seen << Describe(SlideShot);
  }
  ASSERT_TRUE(Key("alt+Return"));
  EXPECT_TRUE(SettlesAt(Windowed, Settled, Slide, seen)) << "at " << seen << Describe(SlideShot);
  for (const Way& way : ways) {
    SCOPED_TRACE(::testing::Message() << "a window, by " << way.Minimise << " and " << way.Restore);
    ASSERT_NO_FATAL_FAILURE(minimiseAndRestore(way));
    EXPECT_TRUE(SettlesAt(Windowed, Settled, Slide, seen)) << "at " << seen << Describe(SlideShot);
  }
  ASSERT_TRUE(Key("alt+Return"));
  EXPECT_TRUE(SettlesAt(fullScreen, Settled, Slide, seen)) << "at " << seen << Describe(SlideShot);
  ASSERT_TRUE(Key("Escape"));
  EXPECT_EQ(Player.Wait(30s), 0) << ReadFileBytes(Dir / "player.log");
}

INSTANTIATE_TEST_SUITE_P(WithAndWithoutAWindowManager, AltEnterOnXvfb, ::testing::Bool());

// Alt+F4 on the player's window closes the show as a window manager's close does, in a window
// and full screen, with a window manager (which takes the key for its own close) and without
// one: the player ends with 0. So does the window destroyed by another client (xdotool's
// windowclose, xkill-like tools), which is as good as closed. The show repeats for ever, so
// nothing else ends it.
class ClosedOnXvfb : public KeysOnXvfb,
                     public ::testing::WithParamInterface<std::tuple<bool, bool, bool>> {};

TEST_P(ClosedOnXvfb, ClosesTheShowAndThePlayerEndsWithZero) {
  const auto [withManager, fullScreen, destroyed] = GetParam();
  if (withManager) {
    Manager = FindProgram("openbox");
    if (Manager.empty()) KYV_SKIP_MISSING("openbox is not installed");
  }
  ASSERT_NO_FATAL_FAILURE(Launch([fullScreen = fullScreen](std::string& project) {
    const std::string repeat = "opt_repeat=close\r\n";
    const std::size_t at = project.find(repeat);
    ASSERT_NE(at, std::string::npos);
    project.replace(
        at, repeat.size(),
        std::string("opt_repeat=repeat\r\nopt_scr_full=") + (fullScreen ? "1" : "0") + "\r\n");
  }));
  if (IsSkipped()) return;
  // The show is on (its keys are in force only then) and the player's window has the keyboard.
  int wx = 0, wy = 0, ww = 0, wh = 0;
  ASSERT_TRUE(PlaceShow(wx, wy, ww, wh)) << ReadFileBytes(Dir / "player.log");
  Shot shot;
  ASSERT_TRUE(WaitForSlide(-2, 60s, shot)) << Describe(shot);
  const auto [id, found] =
      RunCommand("'" + Xdotool + "' search --onlyvisible --class kyvplayer", 20);
  ASSERT_EQ(found, 0);
  const unsigned long player = std::strtoul(id.c_str(), nullptr, 10);
  if (destroyed) {
    ASSERT_EQ(RunProgram({Xdotool, "windowclose", std::to_string(player)}, 10000), 0);
    EXPECT_EQ(Player.Wait(30s), 0)
        << "the window destroyed did not end the player:" << Describe(shot);
    return;
  }
  bool focused = false;
  for (const auto deadline = Clock::now() + 20s; !focused && Clock::now() < deadline;
       std::this_thread::sleep_for(50ms))
    focused = FocusedWindow() == player;
  ASSERT_TRUE(focused) << "the keyboard is not with the player's window " << id;
  ASSERT_TRUE(Key("alt+F4"));
  EXPECT_EQ(Player.Wait(30s), 0) << "Alt+F4 did not end the player:" << Describe(shot);
}

INSTANTIATE_TEST_SUITE_P(WithAndWithoutAWindowManager, ClosedOnXvfb,
                         ::testing::Combine(::testing::Bool(), ::testing::Bool(),
                                            ::testing::Bool()));

}  // namespace
}  // namespace kyvtest
