// The kyvgallery tool on a real X server: Xvfb is started for the test, the tool shows every
// styled control in its states there, and a screenshot of the server shows the sheet's colours
// on the chosen controls. Without a display the tool writes one frame as a PNG file.
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/window/WinClipboard.h"
#include "tests/support/TestStartUp.h"
#include "tests/support/TestSupport.h"
#include "tests/support/Xvfb.h"

// Last: the X11 headers define macros (None, Bool, Status ...) that other headers use as names.
#include <X11/Xatom.h>
#include <X11/Xlib.h>

// Nothing of the framework runs in this process: the tool is the one that draws.
KYV_TEST_STARTS_ITSELF()

namespace kyvtest {
namespace {

namespace fs = std::filesystem;

fs::path GalleryToolPath() {
  return BuiltTool("kyvgallery");
}

TEST(GalleryOnXvfb, ShowsTheControlsInTheSheetsColoursForEachState) {
  const std::string xvfb = FindProgram("Xvfb");
  const std::string import = FindProgram("import");
  if (xvfb.empty() || import.empty())
    KYV_SKIP_MISSING("Xvfb or ImageMagick's import is not installed: no kyvgallery screen test");
  ASSERT_TRUE(fs::exists(GalleryToolPath())) << GalleryToolPath();
  XvfbServer server;
  ASSERT_TRUE(server.Start(xvfb)) << "Xvfb did not start";
  server.UseAsDisplay();
  TempDir dir;

  ToolRun tool;
  ASSERT_TRUE(tool.Start({GalleryToolPath().string(), "--seconds", "120"}));
  ASSERT_TRUE(tool.WaitForLine("ready", 30000)) << testing::PrintToString(tool.Lines);
  auto controls = tool.Controls();
  for (const char* name : {"button-def", "button-hot", "button-down", "button-disabled",
                           "speed-flat", "speed-hot", "check-on", "tabs-fit", "list", "edit-def"})
    ASSERT_EQ(controls.count(name), 1u) << name;
  const ScreenRect def = controls["button-def"], hot = controls["button-hot"],
                   down = controls["button-down"], disabled = controls["button-disabled"],
                   flat = controls["speed-flat"], speedHot = controls["speed-hot"],
                   checked = controls["check-on"], tabs = controls["tabs-fit"],
                   list = controls["list"], edit = controls["edit-def"];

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
  screen.TakeUntil(import, server.Display, dir.Path(), checks, 15000);
  for (const PixelCheck& c : checks)
    EXPECT_EQ(screen.At(c.X, c.Y), c.Expected) << c.What << " at " << c.X << "," << c.Y << std::hex;
  // Captions: every button writes its text, the plain one too; the checked box carries its
  // mark; the selected page of the tab control shows its label under the strip.
  EXPECT_GT(screen.InkIn({def.Left + 2, def.Top + 2, def.Right - 2, def.Bottom - 2}), 20);
  EXPECT_GT(screen.InkIn({hot.Left + 2, hot.Top + 2, hot.Right - 2, hot.Bottom - 2}), 20);
  EXPECT_GT(screen.InkIn({checked.Left, checked.Top, checked.Left + 13, checked.Bottom}), 8);
  EXPECT_GT(screen.InkIn({tabs.Left + 8, tabs.Top + 26, tabs.Right - 8, tabs.Bottom - 8}), 20);
  // The list's rows: "First item" 20 pixels from the top, "Selected item", a 7-pixel divider,
  // then "Disabled item" in the sheet's light text colour, lighter than the plain rows' text.
  auto darkest = [&](int top, int bottom) {
    std::uint32_t least = 0xFF;
    for (int y = list.Top + top; y < list.Top + bottom; ++y)
      for (int x = list.Left + 4; x < list.Left + 100; ++x)
        least = std::min(least, (screen.At(x, y) >> 8) & 0xFF);
    return least;
  };
  EXPECT_GT(darkest(49, 65), darkest(2, 18) + 24) << "the disabled row's text is as dark";

  const std::string xdotool = FindProgram("xdotool");
  if (xdotool.empty()) return;
  RunProgram({xdotool, "search", "--name", "KyvGallery", "windowfocus", "--sync"}, 10000);
  // The edit's context menu opens at the pointer and Escape closes it; the next Escape reaches
  // the form again (without a window manager the keyboard focus went with the menu's window).
  const int x = edit.Left + 20, y = edit.CenterY();
  ASSERT_TRUE(screen.Take(import, server.Display, dir.Path()));
  const std::vector<PixelCheck> closed = {{"menu closed", x + 4, y + 30, screen.At(x + 4, y + 30)}};
  ASSERT_EQ(RunProgram({xdotool, "mousemove", "--sync", std::to_string(x), std::to_string(y),
                        "click", "1", "click", "3"},
                       10000),
            0);
  EXPECT_TRUE(screen.TakeUntil(import, server.Display, dir.Path(),
                               {{"menu open", x + 4, y + 30, 0xF2F2F2u}}, 15000))
      << "the context menu does not show";
  RunProgram({xdotool, "key", "Escape"}, 10000);
  EXPECT_TRUE(screen.TakeUntil(import, server.Display, dir.Path(), closed, 15000))
      << "the context menu does not close";

  // Escape ends the run cleanly (the sanitizers' leak check runs at the exit).
  RunProgram({xdotool, "key", "Escape"}, 10000);
  EXPECT_TRUE(tool.WaitForLine("quit escape", 10000)) << testing::PrintToString(tool.Lines);
  EXPECT_EQ(tool.Wait(30000), 0);
}

// Where a click outside the gallery's context menu lands.
enum class OutsideSpot { Desktop, TitleBar };

// Waits for a gallery's report of the caret (and anchor) to be the one asked for; the column of
// the last report from the box's left edge (-1 when it did not come).
int WaitForCaretOf(ToolRun& tool, int caret, int anchor, int timeoutMs = 10000) {
  const std::string want =
      "caret " + std::to_string(caret) + " anchor " + std::to_string(anchor) + " x ";
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  for (;;) {
    for (auto it = tool.Lines.rbegin(); it != tool.Lines.rend(); ++it) {
      if (it->rfind("caret ", 0) != 0) continue;
      if (it->rfind(want, 0) == 0) return std::stoi(it->substr(want.size()));
      break;
    }
    if (std::chrono::steady_clock::now() > deadline) return -1;
    tool.WaitForLine("", 100);  // reads what came
  }
}

// Waits for a line of the tool's output that holds the text.
bool WaitForLineHolding(ToolRun& tool, const std::string& text, int timeoutMs) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  for (;;) {
    for (const std::string& line : tool.Lines)
      if (line.find(text) != std::string::npos) return true;
    if (std::chrono::steady_clock::now() > deadline) return false;
    tool.WaitForLine("", 100);  // reads what came
  }
}

// The gallery on a server of its own, under openbox when manager is not empty, and where the
// manager put its window.
struct GalleryOnServer {
  XvfbServer Server;
  TempDir Dir;
  ToolRun Manager;
  ToolRun Tool;
  std::string Import, Xdotool;
  // The gallery's error output goes with its reports (set before Start).
  bool ToolErrors = false;
  // The client's real place less the place the tool wrote (a manager moves the window after).
  int Dx = 0, Dy = 0;
  int Left = -1, Top = -1;

  // Starts the server, the manager and the gallery with the extra arguments; the caller checks
  // HasFailure().
  void Start(const std::string& manager, const std::vector<std::string>& extra = {}) {
    const std::string xvfb = FindProgram("Xvfb"), xwininfo = FindProgram("xwininfo");
    const std::string xprop = FindProgram("xprop");
    Import = FindProgram("import");
    Xdotool = FindProgram("xdotool");
    ASSERT_FALSE(xvfb.empty() || Import.empty() || Xdotool.empty() || xwininfo.empty() ||
                 xprop.empty());
    ASSERT_TRUE(Server.Start(xvfb)) << "Xvfb did not start";
    Server.UseAsDisplay();
    if (!manager.empty()) {
      ASSERT_TRUE(Manager.Start({manager, "--sm-disable"}));
      // The manager is up once it names its check window on the root.
      bool managed = false;
      for (int attempt = 0; attempt < 100 && !managed; ++attempt) {
        ToolRun prop;
        ASSERT_TRUE(prop.Start({xprop, "-root", "_NET_SUPPORTING_WM_CHECK"}));
        prop.Wait(10000);
        for (const std::string& line : prop.Lines)
          managed = managed || line.find("window id") != std::string::npos;
        if (!managed) std::this_thread::sleep_for(std::chrono::milliseconds(100));
      }
      ASSERT_TRUE(managed) << "openbox did not start";
    }
    std::vector<std::string> args = {GalleryToolPath().string(), "--seconds", "120"};
    args.insert(args.end(), extra.begin(), extra.end());
    ASSERT_TRUE(Tool.Start(args, ToolErrors));
    ASSERT_TRUE(Tool.WaitForLine("ready", 30000)) << testing::PrintToString(Tool.Lines);
    ASSERT_EQ(
        RunProgram({Xdotool, "search", "--sync", "--onlyvisible", "--name", "KyvGallery"}, 10000),
        0);
    for (int attempt = 0; attempt < 50 && (Left < 0 || Top < 0); ++attempt) {
      ToolRun info;
      ASSERT_TRUE(info.Start({xwininfo, "-name", "KyvGallery"}));
      info.Wait(10000);
      for (const std::string& line : info.Lines) {
        if (line.find("Absolute upper-left X:") != std::string::npos)
          Left = std::stoi(line.substr(line.find(':') + 1));
        if (line.find("Absolute upper-left Y:") != std::string::npos)
          Top = std::stoi(line.substr(line.find(':') + 1));
      }
    }
    ASSERT_GE(Top, 0);
    Dx = Left - Tool.Controls()["window"].Left;
    Dy = Top - Tool.Controls()["window"].Top;
  }

  // A control's rectangle where it is on the screen.
  ScreenRect Control(const std::string& name) const {
    ScreenRect r = Tool.Controls()[name];
    return ScreenRect{r.Left + Dx, r.Top + Dy, r.Right + Dx, r.Bottom + Dy};
  }

  // Runs xdotool with the arguments.
  int Xdo(const std::vector<std::string>& args) {
    std::vector<std::string> all = {Xdotool};
    all.insert(all.end(), args.begin(), args.end());
    return RunProgram(all, 10000);
  }

  int WaitForCaret(int caret, int anchor, int timeoutMs = 10000) {
    return WaitForCaretOf(Tool, caret, anchor, timeoutMs);
  }

  // A click into the edit focuses the window and the edit, and a right click there opens the
  // edit's context menu; closed is then the check that the menu is gone (what lay under it).
  void OpenTheEditsContextMenu(Screen& screen, std::vector<PixelCheck>& closed) {
    const ScreenRect edit = Control("edit-def");
    const int x = edit.Left + 20, y = edit.CenterY();
    ASSERT_EQ(Xdo({"mousemove", "--sync", std::to_string(x), std::to_string(y), "click", "1",
                   "sleep", "1"}),
              0);
    ASSERT_TRUE(screen.Take(Import, Server.Display, Dir.Path()));
    closed = {{"menu closed", x + 4, y + 30, screen.At(x + 4, y + 30)}};
    ASSERT_EQ(Xdo({"click", "3"}), 0);
    ASSERT_TRUE(screen.TakeUntil(Import, Server.Display, Dir.Path(),
                                 {{"menu open", x + 4, y + 30, 0xF2F2F2u}}, 15000))
        << "the context menu does not show";
  }
};

// Opens the edit's context menu in the gallery (under openbox when manager is not empty), clicks
// at the spot outside it and expects the menu gone. Ends the gallery.
void ExpectAClickOutsideClosesTheContextMenu(const std::string& manager, OutsideSpot spot) {
  GalleryOnServer g;
  g.Start(manager);
  if (testing::Test::HasFatalFailure()) return;
  Screen screen;
  std::vector<PixelCheck> closed;
  g.OpenTheEditsContextMenu(screen, closed);
  if (testing::Test::HasFatalFailure()) return;
  // The title bar lies in the manager's frame right above the client.
  const int clickX = spot == OutsideSpot::Desktop ? 1200 : g.Left + 300;
  const int clickY = spot == OutsideSpot::Desktop ? 900 : g.Top - 8;
  ASSERT_EQ(
      g.Xdo({"mousemove", "--sync", std::to_string(clickX), std::to_string(clickY), "click", "1"}),
      0);
  EXPECT_TRUE(screen.TakeUntil(g.Import, g.Server.Display, g.Dir.Path(), closed, 15000))
      << "a click outside leaves the context menu open";
  g.Tool.Kill();
}

// openbox, or nothing when it or a tool the outside clicks need is missing.
std::string OutsideClickManager() {
  for (const char* tool : {"Xvfb", "import", "xdotool", "xwininfo", "xprop"})
    if (FindProgram(tool).empty()) return {};
  return FindProgram("openbox");
}

// Under a window manager a click on the desktop takes the focus from the window: the edit's
// context menu, which would no longer get its keys, closes.
TEST(GalleryOnXvfb, AClickOnTheDesktopClosesTheContextMenuUnderAWindowManager) {
  const std::string manager = OutsideClickManager();
  if (manager.empty())
    KYV_SKIP_MISSING("Xvfb, import, xdotool, openbox, xwininfo or xprop is not installed");
  ExpectAClickOutsideClosesTheContextMenu(manager, OutsideSpot::Desktop);
}

// Clicks outside the menu that leave the focus where it is: on the bare root of a server
// without a window manager (nobody moves the focus), and on the window's own title bar under
// one (the manager raises the window over the menu). The menu closes all the same.
TEST(GalleryOnXvfb, AClickOutsideThatKeepsTheFocusClosesTheContextMenu) {
  const std::string manager = OutsideClickManager();
  if (manager.empty())
    KYV_SKIP_MISSING("Xvfb, import, xdotool, openbox, xwininfo or xprop is not installed");
  const struct {
    const char* Name;
    std::string Manager;
    OutsideSpot Spot;
  } cases[] = {
      {"bare root without a window manager", "", OutsideSpot::Desktop},
      {"own title bar under a window manager", manager, OutsideSpot::TitleBar},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    ExpectAClickOutsideClosesTheContextMenu(c.Manager, c.Spot);
  }
}

// A click anywhere in the edit box puts the caret at the nearest boundary of its text: in the
// border and the padding left of the text, before the first character.
TEST(GalleryOnXvfb, AClickBesideTheEditsTextPutsTheCaretAtTheNearestBoundary) {
  if (OutsideClickManager().empty())
    KYV_SKIP_MISSING("Xvfb, import, xdotool, openbox, xwininfo or xprop is not installed");
  GalleryOnServer g;
  g.Start("");
  if (HasFatalFailure()) return;
  const ScreenRect edit = g.Control("edit-def");
  const std::string y = std::to_string(edit.CenterY());
  // The focusing click selects the whole text; End puts the caret after "Some text".
  ASSERT_EQ(g.Xdo({"mousemove", "--sync", std::to_string(edit.Left + 60), y, "click", "1"}), 0);
  ASSERT_EQ(g.WaitForCaret(9, 0), 60);
  for (int offset = 0; offset <= 4; ++offset) {
    SCOPED_TRACE("offset " + std::to_string(offset));
    ASSERT_EQ(g.Xdo({"key", "End"}), 0);
    ASSERT_EQ(g.WaitForCaret(9, 9), 60);
    // Apart from the last click by more than a double click's time.
    ASSERT_EQ(g.Xdo({"sleep", "0.6", "mousemove", "--sync", std::to_string(edit.Left + offset), y,
                     "click", "1"}),
              0);
    EXPECT_EQ(g.WaitForCaret(0, 0), 5);
    if (HasFailure()) break;
  }
  // Right of the text, in the right padding, the caret goes after the last character.
  ASSERT_EQ(g.Xdo({"key", "Home"}), 0);
  ASSERT_EQ(g.WaitForCaret(0, 0), 5);
  ASSERT_EQ(g.Xdo({"sleep", "0.6", "mousemove", "--sync", std::to_string(edit.Right - 2), y,
                   "click", "1"}),
            0);
  EXPECT_EQ(g.WaitForCaret(9, 9), 60);
  g.Tool.Kill();
}

// In right-to-left text each position draws the caret at a column of its own: Right across the
// space between two words moves the caret left by the space, and a click at the space's left
// edge puts the caret after the space (Arabic, whose letters a fallback font draws, and Hebrew).
TEST(GalleryOnXvfb, TheCaretStepsAcrossTheSpaceBetweenRightToLeftWords) {
  if (OutsideClickManager().empty())
    KYV_SKIP_MISSING("Xvfb, import, xdotool, openbox, xwininfo or xprop is not installed");
  const struct {
    const char* Text;
    int Length, Space;
  } cases[] = {
      {"\u0645\u0631\u062D\u0628\u0627 \u0628\u0627\u0644\u0639\u0627\u0644\u0645", 13, 5},
      {"\u05E9\u05DC\u05D5\u05DD \u05E2\u05D5\u05DC\u05DD", 9, 4},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Text);
    GalleryOnServer g;
    g.Start("", {"--edit-text", c.Text});
    if (HasFatalFailure()) return;
    const ScreenRect edit = g.Control("edit-def");
    const std::string y = std::to_string(edit.CenterY());
    ASSERT_EQ(g.Xdo({"mousemove", "--sync", std::to_string(edit.Right - 10), y, "click", "1", "key",
                     "Home"}),
              0);
    std::vector<int> x = {g.WaitForCaret(0, 0)};
    for (int p = 1; p <= c.Length; ++p) {
      ASSERT_EQ(g.Xdo({"key", "Right"}), 0);
      x.push_back(g.WaitForCaret(p, p));
      ASSERT_GE(x.back(), 0) << "position " << p;
      EXPECT_LT(x[p], x[p - 1]) << "Right to position " << p << " moves the caret left";
    }
    ASSERT_EQ(g.Xdo({"key", "Home"}), 0);
    ASSERT_EQ(g.WaitForCaret(0, 0), x[0]);
    ASSERT_EQ(g.Xdo({"sleep", "0.6", "mousemove", "--sync",
                     std::to_string(edit.Left + x[c.Space + 1]), y, "click", "1"}),
              0);
    EXPECT_EQ(g.WaitForCaret(c.Space + 1, c.Space + 1), x[c.Space + 1]);
    g.Tool.Kill();
  }
}

// The root window's id as xwininfo names it ("0x..."), empty when it cannot be read.
std::string GalleryRootWindowId() {
  ToolRun info;
  if (!info.Start({FindProgram("xwininfo"), "-root"})) return {};
  info.Wait(10000);
  for (const std::string& line : info.Lines) {
    const auto at = line.find("Window id: ");
    if (at != std::string::npos) return line.substr(at + 11, line.find(' ', at + 11) - at - 11);
  }
  return {};
}

// A click on the form outside the edit's context menu closes the menu and leaves the keyboard
// with the form: the next Escape reaches the gallery, with a window manager and without one, also
// when the pointer has left the form since, and also when the keyboard went elsewhere while the
// menu was open (to the root window, where the focus goes when a window holding it goes away):
// the click that the menu took for itself, and that no window manager saw, chose the form.
TEST(GalleryOnXvfb, AfterAClickOnTheFormClosesTheContextMenuTheKeysReachTheForm) {
  const std::string manager = OutsideClickManager();
  if (manager.empty())
    KYV_SKIP_MISSING("Xvfb, import, xdotool, openbox, xwininfo or xprop is not installed");
  const struct {
    const char* Name;
    std::string Manager;
    bool FocusToRoot;
  } cases[] = {
      {"without a window manager", "", false},
      {"under openbox", manager, false},
      {"without a window manager, the focus on the root meanwhile", "", true},
      {"under openbox, the focus on the root meanwhile", manager, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    GalleryOnServer g;
    g.Start(c.Manager);
    if (HasFatalFailure()) return;
    const ScreenRect list = g.Control("list");
    Screen screen;
    std::vector<PixelCheck> closed;
    g.OpenTheEditsContextMenu(screen, closed);
    if (HasFatalFailure()) return;
    // The list lies below the menu's left edge, outside it. The click comes at once after the
    // focus left, before the menu sees the focus gone and closes by itself.
    std::vector<std::string> click = {
        "mousemove", "--sync", std::to_string(list.Left + 4), std::to_string(list.Bottom - 4),
        "click",     "1"};
    if (c.FocusToRoot) {
      const std::string root = GalleryRootWindowId();
      ASSERT_FALSE(root.empty());
      click.insert(click.begin(), {"windowfocus", root});
    }
    ASSERT_EQ(g.Xdo(click), 0);
    ASSERT_TRUE(screen.TakeUntil(g.Import, g.Server.Display, g.Dir.Path(), closed, 15000))
        << "a click on the form leaves the context menu open";
    // Off the form, on the bare desktop: keys go where the focus is, not under the pointer.
    ASSERT_EQ(g.Xdo({"mousemove", "--sync", "1200", "950", "key", "Escape"}), 0);
    EXPECT_TRUE(g.Tool.WaitForLine("quit escape", 10000)) << testing::PrintToString(g.Tool.Lines);
  }
}

// Another program's text on the clipboard over the edit's selected text, Ctrl+V: a text sent in
// parts (above xclip's request size) is pasted whole; one too long for the clipboard to take is
// refused and the selection stays. Either way its owner finishes the transfer: another program
// reads the text whole after.
TEST(GalleryOnXvfb, ALongClipboardTextIsPastedWholeOrRefusedKeepingTheSelection) {
  const std::string xclip = FindProgram("xclip"), sh = FindProgram("sh");
  if (OutsideClickManager().empty() || xclip.empty() || sh.empty())
    KYV_SKIP_MISSING("Xvfb, import, xdotool, openbox, xwininfo, xprop or xclip is not installed");
  const struct {
    std::size_t Bytes;
    bool Pasted;
  } cases[] = {{1048576, true}, {win::MaxClipboardTextBytes + 1, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Bytes);
    GalleryOnServer g;
    g.Start("");
    if (HasFatalFailure()) return;
    const fs::path text = g.Dir / "clipboard.txt";
    WriteFileBytes(text, std::string(c.Bytes, 'a'));
    ToolRun owner;
    ASSERT_TRUE(owner.Start({xclip, "-quiet", "-selection", "clipboard", "-i", text.string()}));
    // The owner is there once it names what it offers.
    bool owned = false;
    for (int attempt = 0; attempt < 100 && !owned; ++attempt) {
      owned = RunProgram({xclip, "-o", "-selection", "clipboard", "-t", "TARGETS"}, 10000) == 0;
      if (!owned) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    ASSERT_TRUE(owned);
    const ScreenRect edit = g.Control("edit-def");
    // The focusing click selects the whole text, "Some text".
    ASSERT_EQ(g.Xdo({"mousemove", "--sync", std::to_string(edit.Left + 60),
                     std::to_string(edit.CenterY()), "click", "1"}),
              0);
    ASSERT_GE(g.WaitForCaret(9, 0), 0);
    // End comes after the paste was decided: it only ends a selection that is still there.
    ASSERT_EQ(g.Xdo({"key", "ctrl+v", "End"}), 0);
    const int pasted = static_cast<int>(c.Bytes);
    if (c.Pasted)
      EXPECT_GE(g.WaitForCaret(pasted, pasted, 120000), 0);
    else
      EXPECT_GE(g.WaitForCaret(9, 9, 120000), 0);
    ToolRun reader;
    ASSERT_TRUE(reader.Start({sh, "-c", "'" + xclip + "' -o -selection clipboard | wc -c"}));
    EXPECT_EQ(reader.Wait(60000), 0) << "the owner was left in the transfer";
    EXPECT_EQ(reader.Lines, std::vector<std::string>{std::to_string(c.Bytes)});
    g.Tool.Kill();
  }
}

// How a person or the system closes the gallery's window.
enum class Closing {
  Escape,        // the gallery's own key
  AltF4,         // the window's own key, or the window manager's binding of it
  DeleteWindow,  // WM_DELETE_WINDOW at the window, as a window manager's close button sends it
  ManagerClose,  // _NET_CLOSE_WINDOW to the root, as a task bar asks the window manager
  Signal,        // an end signal to the process
  Destroyed,     // another client destroys the window (xdotool's windowclose, xkill-like tools)
};

// The client message of the window manager protocols that closes the window.
bool SendCloseMessage(const std::string& display, ::Window window, Closing closing) {
  ::Display* d = XOpenDisplay(display.c_str());
  if (!d) return false;
  XEvent e{};
  e.xclient.type = ClientMessage;
  e.xclient.format = 32;
  e.xclient.window = window;
  if (closing == Closing::DeleteWindow) {
    e.xclient.message_type = XInternAtom(d, "WM_PROTOCOLS", False);
    e.xclient.data.l[0] = static_cast<long>(XInternAtom(d, "WM_DELETE_WINDOW", False));
    e.xclient.data.l[1] = CurrentTime;
    XSendEvent(d, window, False, NoEventMask, &e);
  } else {
    // Source 2: a direct action of the user.
    e.xclient.message_type = XInternAtom(d, "_NET_CLOSE_WINDOW", False);
    e.xclient.data.l[0] = CurrentTime;
    e.xclient.data.l[1] = 2;
    XSendEvent(d, DefaultRootWindow(d), False, SubstructureRedirectMask | SubstructureNotifyMask,
               &e);
  }
  XSync(d, False);
  XCloseDisplay(d);
  return true;
}

// However its window is closed, with a window manager and without one (also destroyed by another
// client, which is as good as closed), the gallery tells why and ends cleanly: with 0, or, closed
// by an end signal, by that signal as the player does; and no sanitizer reports a fault on the way
// (the form that a close frees was used after the run).
TEST(GalleryOnXvfb, EndsCleanlyHoweverItsWindowIsClosed) {
  const std::string manager = OutsideClickManager();
  if (manager.empty())
    KYV_SKIP_MISSING("Xvfb, import, xdotool, openbox, xwininfo or xprop is not installed");
  // The gallery takes the end signals over only when it was not started ignoring them.
  DefaultEndSignals();
  const struct {
    const char* Name;
    std::string Manager;
    Closing How;
    int Signal;
  } cases[] = {
      {"Escape", "", Closing::Escape, 0},
      {"Alt+F4 without a window manager", "", Closing::AltF4, 0},
      {"Alt+F4 under openbox", manager, Closing::AltF4, 0},
      {"WM_DELETE_WINDOW without a window manager", "", Closing::DeleteWindow, 0},
      {"WM_DELETE_WINDOW under openbox", manager, Closing::DeleteWindow, 0},
      {"_NET_CLOSE_WINDOW under openbox", manager, Closing::ManagerClose, 0},
      {"SIGTERM", "", Closing::Signal, SIGTERM},
      {"SIGINT", "", Closing::Signal, SIGINT},
      {"SIGHUP under openbox", manager, Closing::Signal, SIGHUP},
      {"destroyed by another client without a window manager", "", Closing::Destroyed, 0},
      {"destroyed by another client under openbox", manager, Closing::Destroyed, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    GalleryOnServer g;
    g.ToolErrors = true;
    g.Start(c.Manager);
    if (HasFatalFailure()) return;
    ToolRun search;
    ASSERT_TRUE(search.Start({g.Xdotool, "search", "--onlyvisible", "--name", "KyvGallery"}));
    ASSERT_EQ(search.Wait(10000), 0);
    ASSERT_EQ(search.Lines.size(), 1u) << testing::PrintToString(search.Lines);
    const std::string window = search.Lines.front();
    switch (c.How) {
      case Closing::Escape:
      case Closing::AltF4:
        ASSERT_EQ(g.Xdo({"windowfocus", "--sync", window, "key",
                         c.How == Closing::Escape ? "Escape" : "alt+F4"}),
                  0);
        break;
      case Closing::DeleteWindow:
      case Closing::ManagerClose:
        ASSERT_TRUE(SendCloseMessage(g.Server.Display, std::stoul(window), c.How));
        break;
      case Closing::Signal:
        ASSERT_EQ(kill(g.Tool.Pid(), c.Signal), 0);
        break;
      case Closing::Destroyed:
        ASSERT_EQ(g.Xdo({"windowclose", window}), 0);
        break;
    }
    const int code = g.Tool.Wait(60000);
    const std::string said = c.How == Closing::Escape ? "quit escape" : "quit close";
    const auto quit = std::find(g.Tool.Lines.begin(), g.Tool.Lines.end(), said);
    EXPECT_NE(quit, g.Tool.Lines.end()) << testing::PrintToString(g.Tool.Lines);
    // Once its close is told, nothing more is asked of a window that is gone.
    if (c.How == Closing::Destroyed) {
      EXPECT_EQ(std::find_if(
                    quit, g.Tool.Lines.end(),
                    [](const auto& l) { return l.find("X server refused") != std::string::npos; }),
                g.Tool.Lines.end())
          << testing::PrintToString(g.Tool.Lines);
    }
    if (c.Signal) {
      EXPECT_EQ(g.Tool.EndSignal, c.Signal) << "exit status " << code;
    } else {
      EXPECT_EQ(code, 0) << "ended by signal " << g.Tool.EndSignal;
    }
    const auto report = std::find_if(g.Tool.Lines.begin(), g.Tool.Lines.end(), [](const auto& l) {
      return l.find("Sanitizer") != std::string::npos;
    });
    EXPECT_EQ(report, g.Tool.Lines.end()) << *report;
  }
}

// What xclip reads from the CLIPBOARD selection equals the text, within the time.
bool ClipboardReads(const std::string& xclip, const std::string& text, int timeoutMs = 10000) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  for (;;) {
    ToolRun reader;
    if (!reader.Start({xclip, "-o", "-selection", "clipboard"})) return false;
    if (reader.Wait(timeoutMs) == 0 && reader.Lines == std::vector<std::string>{text}) return true;
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
}

// Two galleries on one display: B copies its edit's text and is stopped while A pastes; A's
// reader gives up waiting and its window goes; B, continued, answers that window. The server's
// refusal is logged and B goes on serving its text.
TEST(GalleryOnXvfb, AnOwnerAnsweringAReaderThatGaveUpKeepsRunningWithItsText) {
  const std::string xclip = FindProgram("xclip");
  if (OutsideClickManager().empty() || xclip.empty())
    KYV_SKIP_MISSING("Xvfb, import, xdotool, openbox, xwininfo, xprop or xclip is not installed");
  GalleryOnServer g;
  g.ToolErrors = true;
  g.Start("");
  if (HasFatalFailure()) return;
  const ScreenRect edit = g.Control("edit-def");
  const std::string x = std::to_string(edit.Left + 60), y = std::to_string(edit.CenterY());
  // The focusing click selects the whole text, "Some text", which B copies.
  ASSERT_EQ(g.Xdo({"mousemove", "--sync", x, y, "click", "1"}), 0);
  ASSERT_GE(g.WaitForCaret(9, 0), 0);
  ASSERT_EQ(g.Xdo({"key", "ctrl+c"}), 0);
  ASSERT_TRUE(ClipboardReads(xclip, "Some text"));

  // A opens over B, at the same place (no window manager moves it).
  ToolRun a;
  ASSERT_TRUE(a.Start({GalleryToolPath().string(), "--seconds", "120"}, true));
  ASSERT_TRUE(a.WaitForLine("ready", 30000)) << testing::PrintToString(a.Lines);
  ASSERT_EQ(g.Xdo({"search", "--sync", "--onlyvisible", "--pid", std::to_string(a.Pid())}), 0);
  kill(g.Tool.Pid(), SIGSTOP);
  // The pointer is still where it clicked B.
  ASSERT_EQ(g.Xdo({"click", "1"}), 0);
  EXPECT_GE(WaitForCaretOf(a, 9, 0), 0);
  ASSERT_EQ(g.Xdo({"key", "ctrl+v"}), 0);
  const bool gaveUp = WaitForLineHolding(a, "did not answer", 30000);
  kill(g.Tool.Pid(), SIGCONT);
  ASSERT_TRUE(gaveUp) << testing::PrintToString(a.Lines);
  EXPECT_TRUE(WaitForLineHolding(g.Tool, "X server refused", 30000))
      << testing::PrintToString(g.Tool.Lines);
  EXPECT_TRUE(ClipboardReads(xclip, "Some text")) << testing::PrintToString(g.Tool.Lines);
  EXPECT_FALSE(WaitForLineHolding(g.Tool, "X Error of failed request", 0));
  a.Kill();
  g.Tool.Kill();
}

// An owner of the CLIPBOARD selection on a connection of the test's own: it names its targets
// at once and sends its text in parts, each a while after the reader took the one before.
class TricklingOwner {
 public:
  std::atomic<int> TargetsAsked{0}, TextAsked{0}, PartsSent{0};

  bool Start(const std::string& display, std::string text, std::size_t part,
             std::chrono::milliseconds gap) {
    FText = std::move(text);
    FPart = part;
    FGap = gap;
    FDisplay = XOpenDisplay(display.c_str());
    if (!FDisplay || pipe(FStop) != 0) return false;
    // A reader's window may be gone by the time a part comes: no reason to end the test.
    XSetErrorHandler([](::Display*, XErrorEvent*) { return 0; });
    FWindow = XCreateSimpleWindow(FDisplay, DefaultRootWindow(FDisplay), 0, 0, 1, 1, 0, 0, 0);
    FClipboard = XInternAtom(FDisplay, "CLIPBOARD", False);
    FTargets = XInternAtom(FDisplay, "TARGETS", False);
    FUtf8 = XInternAtom(FDisplay, "UTF8_STRING", False);
    FIncr = XInternAtom(FDisplay, "INCR", False);
    XSetSelectionOwner(FDisplay, FClipboard, FWindow, CurrentTime);
    if (XGetSelectionOwner(FDisplay, FClipboard) != FWindow) return false;
    FThread = std::thread([this] { Run(); });
    return true;
  }

  ~TricklingOwner() {
    if (FThread.joinable()) {
      [[maybe_unused]] const ssize_t n = write(FStop[1], "x", 1);
      FThread.join();
    }
    for (int fd : FStop)
      if (fd >= 0) close(fd);
    if (FDisplay) XCloseDisplay(FDisplay);
  }

 private:
  using Clock = std::chrono::steady_clock;

  void Run() {
    for (;;) {
      while (XPending(FDisplay) > 0) {
        XEvent e;
        XNextEvent(FDisplay, &e);
        if (e.type == SelectionRequest) Answer(e.xselectionrequest);
        if (e.type == PropertyNotify && FSending && e.xproperty.window == FRequestor &&
            e.xproperty.atom == FProperty && e.xproperty.state == PropertyDelete)
          FDue = Clock::now() + FGap;
      }
      if (FSending && FDue && Clock::now() >= *FDue) {
        FDue.reset();
        const std::size_t n = std::min(FPart, FText.size() - FSent);
        XChangeProperty(FDisplay, FRequestor, FProperty, FUtf8, 8, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(FText.data() + FSent),
                        static_cast<int>(n));
        FSent += n;
        ++PartsSent;
        FSending = n != 0;  // the empty part ends the transfer
        XFlush(FDisplay);
      }
      // Sending may have read events off the connection: they are not waited for.
      if (XPending(FDisplay) > 0) continue;
      int wait = -1;
      if (FDue)
        wait = static_cast<int>(std::max<long long>(
            0,
            std::chrono::duration_cast<std::chrono::milliseconds>(*FDue - Clock::now()).count()));
      pollfd fds[2] = {{ConnectionNumber(FDisplay), POLLIN, 0}, {FStop[0], POLLIN, 0}};
      if (poll(fds, 2, wait) < 0 && errno != EINTR) return;
      if (fds[1].revents) return;
    }
  }

  void Answer(const XSelectionRequestEvent& r) {
    XEvent reply{};
    reply.xselection.type = SelectionNotify;
    reply.xselection.requestor = r.requestor;
    reply.xselection.selection = r.selection;
    reply.xselection.target = r.target;
    reply.xselection.time = r.time;
    reply.xselection.property = r.property;
    if (r.target == FTargets) {
      ++TargetsAsked;
      const Atom offered[] = {FTargets, FUtf8};
      XChangeProperty(FDisplay, r.requestor, r.property, XA_ATOM, 32, PropModeReplace,
                      reinterpret_cast<const unsigned char*>(offered), 2);
    } else if (r.target == FUtf8) {
      ++TextAsked;
      XSelectInput(FDisplay, r.requestor, PropertyChangeMask);
      const long size = static_cast<long>(FText.size());
      XChangeProperty(FDisplay, r.requestor, r.property, FIncr, 32, PropModeReplace,
                      reinterpret_cast<const unsigned char*>(&size), 1);
      FRequestor = r.requestor;
      FProperty = r.property;
      FSent = 0;
      FSending = true;
      FDue.reset();
    } else {
      reply.xselection.property = 0;
    }
    XSendEvent(FDisplay, r.requestor, False, 0, &reply);
    XFlush(FDisplay);
  }

  ::Display* FDisplay = nullptr;
  ::Window FWindow = 0, FRequestor = 0;
  Atom FClipboard = 0, FTargets = 0, FUtf8 = 0, FIncr = 0, FProperty = 0;
  std::string FText;
  std::size_t FPart = 0, FSent = 0;
  std::chrono::milliseconds FGap{0};
  bool FSending = false;
  std::optional<Clock::time_point> FDue;
  int FStop[2] = {-1, -1};
  std::thread FThread;
};

// The edit's context menu asks the owner only whether it offers text, and comes while an owner
// that sends its text slowly has not been asked for it; Paste reads the text once, whole.
TEST(GalleryOnXvfb, TheContextMenuAsksOnlyWhetherTextIsOnOfferAndPasteReadsItOnce) {
  if (OutsideClickManager().empty())
    KYV_SKIP_MISSING("Xvfb, import, xdotool, openbox, xwininfo or xprop is not installed");
  GalleryOnServer g;
  g.Start("");
  if (HasFatalFailure()) return;
  // 40 parts of 500 bytes, each 100 ms after the last was taken: four seconds for the whole.
  constexpr std::size_t Parts = 40, Part = 500;
  TricklingOwner owner;
  ASSERT_TRUE(owner.Start(g.Server.Display, std::string(Parts * Part, 'b'), Part,
                          std::chrono::milliseconds(100)));
  Screen screen;
  std::vector<PixelCheck> closed;
  g.OpenTheEditsContextMenu(screen, closed);
  if (HasFatalFailure()) return;
  EXPECT_EQ(owner.TextAsked.load(), 0) << "the menu waited for the whole text";
  EXPECT_GE(owner.TargetsAsked.load(), 1);
  // Redo and Select All are greyed (nothing undone, the whole text selected): Undo (of the
  // text the gallery set), Cut and Copy come before Paste.
  ASSERT_EQ(g.Xdo({"key", "Down", "Down", "Down", "Down", "Return"}), 0);
  const int pasted = static_cast<int>(Parts * Part);
  EXPECT_GE(g.WaitForCaret(pasted, pasted, 60000), 0) << owner.PartsSent.load() << " parts sent";
  EXPECT_EQ(owner.TextAsked.load(), 1);
  g.Tool.Kill();
}

TEST(GalleryHeadless, WritesOneFrameAsAPngAndEnds) {
  ASSERT_TRUE(fs::exists(GalleryToolPath())) << GalleryToolPath();
  TempDir dir;
  const std::string png = (dir.Path() / "gallery.png").string();
  setenv("KYV_HEADLESS", "1", 1);
  ToolRun tool;
  ASSERT_TRUE(tool.Start({GalleryToolPath().string(), "--png", png}));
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
