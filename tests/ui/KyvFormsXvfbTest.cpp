// The kyvforms demo on a real X server, on each drawer: Xvfb is started for the test, the tool
// shows its form there, a screenshot of the server shows the style sheet's colours, and xdotool
// hovers, clicks a check box, presses Tab, Enter and Escape. The tool prints what it got, one
// event a line, and quits on Escape.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/TestStartUp.h"
#include "tests/support/TestSupport.h"
#include "tests/support/Xvfb.h"

// Nothing of the framework runs in this process: the tool is the one that draws.
KYV_TEST_STARTS_ITSELF()

namespace kyvtest {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

fs::path ToolPath() {
  std::error_code ec;
  const fs::path self = fs::read_symlink("/proc/self/exe", ec);
  return ec ? fs::path() : self.parent_path().parent_path() / "tools" / "kyvforms";
}

struct Rect {
  int Left = 0, Top = 0, Right = 0, Bottom = 0;
  int CenterX() const { return (Left + Right) / 2; }
  int CenterY() const { return (Top + Bottom) / 2; }
};

// The tool run with its stdout on a pipe; killed at the end unless it has ended.
class ToolRun {
 public:
  bool Start(const std::vector<std::string>& args) {
    int fds[2];
    if (pipe(fds) != 0) return false;
    std::vector<char*> argv;
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
    posix_spawn_file_actions_addclose(&actions, fds[0]);
    const int rc = posix_spawn(&FPid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(fds[1]);
    FFd = fds[0];
    fcntl(FFd, F_SETFL, fcntl(FFd, F_GETFL) | O_NONBLOCK);
    if (rc != 0) FPid = -1;
    return rc == 0;
  }

  // Reads lines until one equals line or the time is up.
  bool WaitForLine(const std::string& line, int timeoutMs) {
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    for (std::size_t seen = 0;;) {
      for (; seen < Lines.size(); ++seen)
        if (Lines[seen] == line) return true;
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
      if (left <= 0 || !ReadSome(static_cast<int>(left))) return false;
    }
  }

  // The exit status once the tool has ended within the time; -1 otherwise (then it is killed).
  int Wait(int timeoutMs) {
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    int status = 0;
    while (waitpid(FPid, &status, WNOHANG) == 0) {
      if (Clock::now() > deadline) {
        Kill();
        return -1;
      }
      ReadSome(20);
    }
    FPid = -1;
    while (ReadSome(0)) {
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

  void Kill() {
    if (FPid <= 0) return;
    kill(FPid, SIGKILL);
    int status;
    waitpid(FPid, &status, 0);
    FPid = -1;
  }

  ~ToolRun() {
    Kill();
    if (FFd >= 0) close(FFd);
  }

  // The lines that are events (not the start-up report).
  std::vector<std::string> Events() const {
    std::vector<std::string> events;
    for (const auto& l : Lines)
      if (l.rfind("window ", 0) != 0 && l.rfind("control ", 0) != 0 && l != "ready")
        events.push_back(l);
    return events;
  }

  std::map<std::string, Rect> Controls() const {
    std::map<std::string, Rect> controls;
    for (const auto& l : Lines) {
      std::istringstream in(l);
      std::string word, name;
      Rect r;
      in >> word;
      if (word == "control" && in >> name >> r.Left >> r.Top >> r.Right >> r.Bottom)
        controls[name] = r;
      if (word == "window" && in >> r.Left >> r.Top >> r.Right >> r.Bottom) {
        r.Right += r.Left;
        r.Bottom += r.Top;
        controls["window"] = r;
      }
    }
    return controls;
  }

  std::vector<std::string> Lines;

 private:
  // Waits at most timeoutMs for output; false when nothing came (or the pipe closed).
  bool ReadSome(int timeoutMs) {
    pollfd p{FFd, POLLIN, 0};
    if (poll(&p, 1, timeoutMs) <= 0) return false;
    char buffer[4096];
    const ssize_t n = read(FFd, buffer, sizeof buffer);
    if (n <= 0) return false;
    FPartial.append(buffer, static_cast<std::size_t>(n));
    for (std::size_t nl; (nl = FPartial.find('\n')) != std::string::npos;) {
      Lines.push_back(FPartial.substr(0, nl));
      FPartial.erase(0, nl + 1);
    }
    return true;
  }

  pid_t FPid = -1;
  int FFd = -1;
  std::string FPartial;
};

// A screenshot of the whole server, 0xRRGGBB per pixel.
class Screen {
 public:
  static constexpr int Width = 1280, Height = 1024;

  bool Take(const std::string& import, const std::string& display, const fs::path& dir) {
    const std::string shot = (dir / "root.rgb").string();
    if (RunProgram({import, "-display", display, "-window", "root", "-depth", "8", "rgb:" + shot},
                   20000) != 0)
      return false;
    std::ifstream in(shot, std::ios::binary);
    FRgb.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return FRgb.size() >= std::size_t(Width) * Height * 3;
  }

  std::uint32_t At(int x, int y) const {
    if (x < 0 || y < 0 || x >= Width || y >= Height) return 0xFFFFFFFFu;
    const unsigned char* p = &FRgb[(std::size_t(y) * Width + x) * 3];
    return (std::uint32_t(p[0]) << 16) | (std::uint32_t(p[1]) << 8) | p[2];
  }

 private:
  std::vector<unsigned char> FRgb;
};

struct PixelCheck {
  const char* What;
  int X, Y;
  std::uint32_t Expected;
};

class KyvFormsOnXvfb : public ::testing::TestWithParam<const char*> {};

TEST_P(KyvFormsOnXvfb, PaintsTheStyleSheetsColoursAndReportsDrivenInput) {
  const std::string xvfb = FindProgram("Xvfb");
  const std::string xdotool = FindProgram("xdotool");
  const std::string import = FindProgram("import");
  if (xvfb.empty() || xdotool.empty() || import.empty())
    KYV_SKIP_MISSING("Xvfb, xdotool or ImageMagick's import is not installed: no kyvforms test");
  ASSERT_TRUE(fs::exists(ToolPath())) << ToolPath();
  XvfbServer server;
  ASSERT_TRUE(server.Start(xvfb)) << "Xvfb did not start";
  server.UseAsDisplay();
  TempDir dir;

  ToolRun tool;
  ASSERT_TRUE(tool.Start({ToolPath().string(), "--drawer", GetParam(), "--seconds", "120"}));
  ASSERT_TRUE(tool.WaitForLine("ready", 30000)) << testing::PrintToString(tool.Lines);
  auto controls = tool.Controls();
  for (const char* name : {"window", "cancel", "shuffle", "options"})
    ASSERT_EQ(controls.count(name), 1u) << name;
  const Rect window = controls["window"];
  const Rect cancel = controls["cancel"];
  const Rect shuffle = controls["shuffle"];
  const Rect options = controls["options"];

  auto xdo = [&](std::vector<std::string> args) {
    args.insert(args.begin(), xdotool);
    return RunProgram(args, 10000);
  };
  // Polls screenshots until every pixel is as expected, for at most ten seconds.
  auto pixelsBecome = [&](const std::vector<PixelCheck>& checks) {
    Screen screen;
    const auto deadline = Clock::now() + std::chrono::seconds(10);
    for (;;) {
      bool all = screen.Take(import, server.Display, dir.Path());
      for (const PixelCheck& c : checks) all = all && screen.At(c.X, c.Y) == c.Expected;
      if (all || Clock::now() > deadline) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    for (const PixelCheck& c : checks)
      EXPECT_EQ(screen.At(c.X, c.Y), c.Expected)
          << c.What << " at " << c.X << "," << c.Y << std::hex;
    return screen;
  };
  // Pixels whose every channel is below half: text, on these light faces.
  auto inkIn = [](const Screen& screen, const Rect& r) {
    int ink = 0;
    for (int y = r.Top; y < r.Bottom; ++y)
      for (int x = r.Left; x < r.Right; ++x) {
        const std::uint32_t c = screen.At(x, y);
        ink += (c >> 16) < 0x80 && ((c >> 8) & 0xFF) < 0x80 && (c & 0xFF) < 0x80;
      }
    return ink;
  };
  auto waitFor = [&](const std::string& line) {
    EXPECT_TRUE(tool.WaitForLine(line, 10000))
        << "no \"" << line << "\" in " << testing::PrintToString(tool.Lines);
  };

  // The window is on the server once xdotool finds it by its title.
  const auto mapDeadline = Clock::now() + std::chrono::seconds(10);
  while (xdo({"search", "--onlyvisible", "--name", "KyvForms"}) != 0 && Clock::now() < mapDeadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));

  // The built-in light sheet: dialog fill #FBFBFB (the "dlg" state's fill -0.05 between the
  // scheme's #F0F0F0 and #101010: 240 + 0.05 * 224 = 251), the light button's #ADADAD frame and
  // #E1E1E1 fill, and the options panel's text fill (-0.1 lies beyond the scheme's white end,
  // 240 + 0.1 * 224 > 255: white).
  const Screen first =
      pixelsBecome({{"dialog fill", window.Left + 4, window.Bottom - 4, 0xFBFBFBu},
                    {"cancel frame", cancel.Left, cancel.CenterY(), 0xADADADu},
                    {"cancel fill", cancel.Left + 3, cancel.Top + 3, 0xE1E1E1u},
                    {"options panel", options.Left + 2, options.Top + 2, 0xFFFFFFu}});
  // The captions write the buttons' and boxes' texts inside them.
  EXPECT_GT(inkIn(first, {cancel.Left + 2, cancel.Top + 2, cancel.Right - 2, cancel.Bottom - 2}),
            20);
  EXPECT_GT(inkIn(first, {shuffle.Left + 20, shuffle.Top, shuffle.Right, shuffle.Bottom}), 20);

  // Hovering the cancel button gives it the hot look: a #0078D7 frame round a #E5F1FB fill.
  xdo({"mousemove", std::to_string(cancel.CenterX()), std::to_string(cancel.CenterY())});
  waitFor("hover cancel");
  pixelsBecome({{"hot cancel frame", cancel.Left, cancel.CenterY(), 0x0078D7u},
                {"hot cancel fill", cancel.Left + 3, cancel.Top + 3, 0xE5F1FBu}});

  // A click on the shuffle box focuses and checks it; Tab skips the disabled box and reaches
  // the first button; Enter clicks the focused button; Escape clicks Cancel, which quits.
  xdo({"mousemove", std::to_string(shuffle.Left + 6), std::to_string(shuffle.CenterY())});
  xdo({"click", "1"});
  waitFor("check shuffle 2");
  // The box now holds the check icon, in the hot look's #1080C0; the box's own frame lies
  // outside the inner 7 x 7 pixels of the 13-pixel glyph.
  {
    const Rect inner{shuffle.Left + 3, shuffle.Top + 9, shuffle.Left + 10, shuffle.Top + 16};
    auto blueIn = [&](const Screen& screen) {
      int blue = 0;
      for (int y = inner.Top; y < inner.Bottom; ++y)
        for (int x = inner.Left; x < inner.Right; ++x) {
          const std::uint32_t c = screen.At(x, y);
          blue += (c & 0xFF) > ((c >> 16) & 0xFF) + 0x40;
        }
      return blue;
    };
    Screen screen;
    const auto deadline = Clock::now() + std::chrono::seconds(10);
    while (!(screen.Take(import, server.Display, dir.Path()) && blueIn(screen) >= 4) &&
           Clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_GE(blueIn(screen), 4) << "no check icon in the shuffle box";
  }
  xdo({"search", "--name", "KyvForms", "windowfocus", "--sync"});
  xdo({"key", "Tab"});
  waitFor("focus apply");
  xdo({"key", "Return"});
  waitFor("key enter handled");
  xdo({"key", "Escape"});
  waitFor("quit cancel");
  EXPECT_EQ(tool.Wait(20000), 0);
  EXPECT_EQ(tool.Events(), (std::vector<std::string>{
                               "hover cancel", "hover shuffle", "focus shuffle", "check shuffle 2",
                               "focus apply", "click apply", "key enter handled", "click cancel",
                               "quit cancel", "key escape unhandled"}));
}

INSTANTIATE_TEST_SUITE_P(Drawers, KyvFormsOnXvfb, ::testing::Values("system", "3d"),
                         [](const auto& info) {
                           return std::string(info.param) == "3d" ? "Direct3D" : "System";
                         });

}  // namespace
}  // namespace kyvtest
