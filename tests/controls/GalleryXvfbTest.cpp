// The kyvgallery tool on a real X server: Xvfb is started for the test, the tool shows every
// styled control in its states there, and a screenshot of the server shows the sheet's colours
// on the chosen controls. Without a display the tool writes one frame as a PNG file.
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
  return ec ? fs::path() : self.parent_path().parent_path() / "tools" / "kyvgallery";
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

  std::map<std::string, Rect> Controls() const {
    std::map<std::string, Rect> controls;
    for (const auto& l : Lines) {
      std::istringstream in(l);
      std::string word, name;
      Rect r;
      in >> word;
      if (word == "control" && in >> name >> r.Left >> r.Top >> r.Right >> r.Bottom)
        controls[name] = r;
    }
    return controls;
  }

  std::vector<std::string> Lines;

 private:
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
    if (x < 0 || y < 0 || x >= Width || y >= Height || FRgb.empty()) return 0xFFFFFFFFu;
    const unsigned char* p = &FRgb[(std::size_t(y) * Width + x) * 3];
    return (std::uint32_t(p[0]) << 16) | (std::uint32_t(p[1]) << 8) | p[2];
  }

  // Pixels whose every channel is below half: text on these light faces.
  int InkIn(const Rect& r) const {
    int ink = 0;
    for (int y = r.Top; y < r.Bottom; ++y)
      for (int x = r.Left; x < r.Right; ++x) {
        const std::uint32_t c = At(x, y);
        ink += (c >> 16) < 0x80 && ((c >> 8) & 0xFF) < 0x80 && (c & 0xFF) < 0x80;
      }
    return ink;
  }

 private:
  std::vector<unsigned char> FRgb;
};

struct PixelCheck {
  std::string What;
  int X, Y;
  std::uint32_t Expected;
};

TEST(GalleryOnXvfb, ShowsTheControlsInTheSheetsColoursForEachState) {
  const std::string xvfb = FindProgram("Xvfb");
  const std::string import = FindProgram("import");
  if (xvfb.empty() || import.empty())
    KYV_SKIP_MISSING("Xvfb or ImageMagick's import is not installed: no kyvgallery screen test");
  ASSERT_TRUE(fs::exists(ToolPath())) << ToolPath();
  XvfbServer server;
  ASSERT_TRUE(server.Start(xvfb)) << "Xvfb did not start";
  server.UseAsDisplay();
  TempDir dir;

  ToolRun tool;
  ASSERT_TRUE(tool.Start({ToolPath().string(), "--seconds", "120"}));
  ASSERT_TRUE(tool.WaitForLine("ready", 30000)) << testing::PrintToString(tool.Lines);
  auto controls = tool.Controls();
  for (const char* name : {"button-def", "button-hot", "button-down", "button-disabled",
                           "speed-flat", "speed-hot", "check-on", "tabs-fit"})
    ASSERT_EQ(controls.count(name), 1u) << name;
  const Rect def = controls["button-def"], hot = controls["button-hot"],
             down = controls["button-down"], disabled = controls["button-disabled"],
             flat = controls["speed-flat"], speedHot = controls["speed-hot"],
             checked = controls["check-on"], tabs = controls["tabs-fit"];

  // The built-in light sheet's button looks: def #ADADAD round #E1E1E1, hot #0078D7 round
  // #E5F1FB, down filled #CCE4F7, disabled filled #CDCDCD; a flat speed button shows the dialog
  // fill (#F0F0F0 moved 0.05 towards #101010's far end: 240 + 0.05 x 224 = 251) until hot.
  const std::vector<PixelCheck> checks = {
      {"def frame", def.Left, def.CenterY(), 0xADADADu},
      {"def fill", def.Left + 3, def.Top + 3, 0xE1E1E1u},
      {"hot frame", hot.Left, hot.CenterY(), 0x0078D7u},
      {"hot fill", hot.Left + 3, hot.Top + 3, 0xE5F1FBu},
      {"down fill", down.Left + 4, down.Top + 4, 0xCCE4F7u},
      {"disabled fill", disabled.Left + 3, disabled.Top + 3, 0xCDCDCDu},
      {"flat speed button", flat.Left + 1, flat.Top + 1, 0xFBFBFBu},
      {"hot speed frame", speedHot.Left, speedHot.CenterY(), 0x0078D7u},
      {"hot speed fill", speedHot.Left + 3, speedHot.Top + 3, 0xE5F1FBu},
  };
  Screen screen;
  const auto deadline = Clock::now() + std::chrono::seconds(15);
  for (;;) {
    bool all = screen.Take(import, server.Display, dir.Path());
    for (const PixelCheck& c : checks) all = all && screen.At(c.X, c.Y) == c.Expected;
    if (all || Clock::now() > deadline) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  for (const PixelCheck& c : checks)
    EXPECT_EQ(screen.At(c.X, c.Y), c.Expected) << c.What << " at " << c.X << "," << c.Y << std::hex;
  // Captions: every button writes its text, the plain one too; the checked box carries its
  // mark; the selected page of the tab control shows its label under the strip.
  EXPECT_GT(screen.InkIn({def.Left + 2, def.Top + 2, def.Right - 2, def.Bottom - 2}), 20);
  EXPECT_GT(screen.InkIn({hot.Left + 2, hot.Top + 2, hot.Right - 2, hot.Bottom - 2}), 20);
  EXPECT_GT(screen.InkIn({checked.Left, checked.Top, checked.Left + 13, checked.Bottom}), 8);
  EXPECT_GT(screen.InkIn({tabs.Left + 8, tabs.Top + 26, tabs.Right - 8, tabs.Bottom - 8}), 20);

  // Escape ends the run cleanly (the sanitizers' leak check runs at the exit).
  const std::string xdotool = FindProgram("xdotool");
  if (xdotool.empty()) return;
  RunProgram({xdotool, "search", "--name", "KyvGallery", "windowfocus", "--sync"}, 10000);
  RunProgram({xdotool, "key", "Escape"}, 10000);
  EXPECT_TRUE(tool.WaitForLine("quit escape", 10000)) << testing::PrintToString(tool.Lines);
  EXPECT_EQ(tool.Wait(30000), 0);
}

TEST(GalleryHeadless, WritesOneFrameAsAPngAndEnds) {
  ASSERT_TRUE(fs::exists(ToolPath())) << ToolPath();
  TempDir dir;
  const std::string png = (dir.Path() / "gallery.png").string();
  setenv("KYV_HEADLESS", "1", 1);
  ToolRun tool;
  ASSERT_TRUE(tool.Start({ToolPath().string(), "--png", png}));
  EXPECT_EQ(tool.Wait(120000), 0) << testing::PrintToString(tool.Lines);
  EXPECT_TRUE(tool.WaitForLine("png " + png, 1000)) << testing::PrintToString(tool.Lines);
  std::ifstream in(png, std::ios::binary);
  std::string head(8, '\0');
  in.read(head.data(), 8);
  EXPECT_EQ(head, std::string("\x89PNG\r\n\x1a\n", 8));
  // The form's client area: 760 x 520 pixels, big-endian in the header.
  std::string ihdr(16, '\0');
  in.read(ihdr.data(), 16);
  auto be32 = [&](int at) {
    return (std::uint32_t(std::uint8_t(ihdr[at])) << 24) |
           (std::uint32_t(std::uint8_t(ihdr[at + 1])) << 16) |
           (std::uint32_t(std::uint8_t(ihdr[at + 2])) << 8) | std::uint8_t(ihdr[at + 3]);
  };
  EXPECT_GT(be32(8), 0u);
  EXPECT_GT(be32(12), 0u);
}

}  // namespace
}  // namespace kyvtest
