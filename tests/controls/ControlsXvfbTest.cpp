// The modal boxes of the styled controls driven by the keyboard alone on a real X server: Xvfb
// is started for the test, kyvgallerybox runs one box there as the player runs it, xdotool types
// into it, and the value the box returned is read from the tool's output.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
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
  return BuiltTool("kyvgallerybox");
}

class ControlsOnXvfb : public ::testing::Test {
 protected:
  void SetUp() override {
    Xvfb = FindProgram("Xvfb");
    Xdotool = FindProgram("xdotool");
    const std::string xmodmap = FindProgram("xmodmap");
    Import = FindProgram("import");
    if (Xvfb.empty() || Xdotool.empty() || xmodmap.empty() || Import.empty())
      KYV_SKIP_MISSING(
          "Xvfb, xdotool, xmodmap or ImageMagick's import is not installed: no keyboard test of "
          "the boxes");
    ASSERT_TRUE(fs::exists(ToolPath())) << ToolPath();
    ASSERT_TRUE(Server.Start(Xvfb)) << "Xvfb did not start";
    // Keys of their own for the non-ASCII letters, put on the server before the tool connects:
    // xdotool would otherwise lend a spare key a letter for one press and take it back before a
    // busy client has read the press, which then types nothing.
    ASSERT_EQ(RunProgram({xmodmap, "-display", Server.Display, "-e",
                          "keycode 97 = udiaeresis Udiaeresis", "-e", "keycode 98 = ssharp"},
                         10000),
              0);
    Server.UseAsDisplay();
  }

  // Runs the box of that mode, waits (bounded) until its window has the focus, sends the xdotool
  // commands one by one (afterStep, when given, runs after each with the step's index) and
  // returns the tool's lines once it has ended.
  std::vector<std::string> RunBox(const std::string& mode, const std::string& caption,
                                  const std::vector<std::vector<std::string>>& steps,
                                  bool screenshot = false,
                                  const std::function<void(std::size_t)>& afterStep = {}) {
    ToolRun box;
    EXPECT_TRUE(box.Start({ToolPath().string(), mode}));
    EXPECT_EQ(RunProgram({Xdotool, "search", "--sync", "--name", caption, "windowfocus", "--sync"},
                         30000),
              0)
        << caption << " did not show";
    if (screenshot) TakeScreenshot();
    for (std::size_t i = 0; i < steps.size(); ++i) {
      std::vector<std::string> step = steps[i];
      step.insert(step.begin(), Xdotool);
      EXPECT_EQ(RunProgram(step, 10000), 0) << step[1];
      if (afterStep) afterStep(i);
    }
    EXPECT_EQ(box.Wait(30000), 0) << testing::PrintToString(box.Lines);
    return box.Lines;
  }

  // A screenshot of the whole server, taken again (for at most 15 s) until the box has painted:
  // the input box is 350 pixels wide and over 100 high, more than 35,000 pixels that are not
  // black.
  void TakeScreenshot() {
    const std::string shot = (Dir.Path() / "root.rgb").string();
    const auto deadline = Clock::now() + std::chrono::seconds(15);
    std::size_t lit = 0;
    do {
      ASSERT_EQ(RunProgram({Import, "-display", Server.Display, "-window", "root", "-depth", "8",
                            "rgb:" + shot},
                           20000),
                0);
      std::ifstream in(shot, std::ios::binary);
      const std::vector<unsigned char> rgb{std::istreambuf_iterator<char>(in),
                                           std::istreambuf_iterator<char>()};
      ASSERT_EQ(rgb.size(), std::size_t(1280) * 1024 * 3);
      lit = 0;
      for (std::size_t i = 0; i < rgb.size(); i += 3)
        lit += (rgb[i] | rgb[i + 1] | rgb[i + 2]) != 0;
    } while (lit <= 35000 && Clock::now() < deadline);
    EXPECT_GT(lit, 35000u);
  }

  std::string Xvfb, Xdotool, Import;
  XvfbServer Server;
  TempDir Dir;
};

bool Has(const std::vector<std::string>& lines, const std::string& line) {
  for (const auto& l : lines)
    if (l == line) return true;
  return false;
}

TEST_F(ControlsOnXvfb, TypingBackspaceAndUndoInAnInputBoxReturnTheTypedText) {
  // The preset is selected: typing replaces it. Backspace takes the last letter, Ctrl+Z gives it
  // back; Tab moves to OK and Enter presses it.
  const auto lines = RunBox("input", "KyvInputBox",
                            {{"type", "--delay", "60", "Grüße"},
                             {"key", "BackSpace"},
                             {"key", "ctrl+z"},
                             {"key", "Tab"},
                             {"key", "Return"}},
                            true);
  EXPECT_TRUE(Has(lines, "confirmed 1")) << testing::PrintToString(lines);
  EXPECT_TRUE(Has(lines, "value Grüße")) << testing::PrintToString(lines);
}

TEST_F(ControlsOnXvfb, EscapeInAnInputBoxLeavesTheValue) {
  const auto lines =
      RunBox("password", "KyvInputBox", {{"type", "--delay", "60", "secret"}, {"key", "Escape"}});
  EXPECT_TRUE(Has(lines, "confirmed 0")) << testing::PrintToString(lines);
  EXPECT_TRUE(Has(lines, "value Hallo")) << testing::PrintToString(lines);
}

TEST_F(ControlsOnXvfb, EscapeInAMessageBoxReturnsTheCancelAnswer) {
  const auto lines = RunBox("message", "KyvMessageBox", {{"key", "Escape"}});
  EXPECT_TRUE(Has(lines, "answer 2")) << testing::PrintToString(lines);
}

TEST_F(ControlsOnXvfb, AltDownDownEnterInAComboChoosesTheNextEntry) {
  // The drop-down opens on the entry the caption starts ("Red"); Down moves to "Green", Enter
  // chooses it and closes the drop-down, which gives the keyboard back to the dialog; Tab moves
  // to OK and Enter presses it.
  // On the screen: a point under the choice (the 260 x 108 dialog is centred on the 1280 x 1024
  // screen, the choice's bottom edge lies 41 pixels down, the "Green" row of the drop-down 20 to
  // 40 pixels below that) shows the dialog before the drop-down opens, something else while it
  // is open, and the dialog again once it has closed and the dialog has painted.
  const int x = 510 + 40, y = 458 + 41 + 30;
  Screen screen;
  std::uint32_t dialog = 0;
  auto look = [&](std::size_t step) {
    if (step == 0) {
      ASSERT_TRUE(screen.Take(Import, Server.Display, Dir.Path()));
      dialog = screen.At(x, y);
    } else if (step == 3) {
      bool shown = false;
      const auto deadline = Clock::now() + std::chrono::seconds(15);
      do {
        ASSERT_TRUE(screen.Take(Import, Server.Display, Dir.Path()));
        shown = screen.At(x, y) != dialog;
      } while (!shown && Clock::now() < deadline);
      EXPECT_TRUE(shown) << "the drop-down does not show";
    } else if (step == 4) {
      EXPECT_TRUE(
          screen.TakeUntil(Import, Server.Display, Dir.Path(), {{"dialog", x, y, dialog}}, 15000))
          << "the closed drop-down still shows";
    }
  };
  const auto lines = RunBox("combo", "KyvComboBox",
                            {{"sleep", "0.5"},
                             {"key", "alt+Down"},
                             {"sleep", "0.3"},
                             {"key", "Down"},
                             {"key", "Return"},
                             {"sleep", "0.3"},
                             {"key", "Tab"},
                             {"key", "Return"}},
                            false, look);
  EXPECT_TRUE(Has(lines, "confirmed 1")) << testing::PrintToString(lines);
  EXPECT_TRUE(Has(lines, "value Green")) << testing::PrintToString(lines);
}

}  // namespace
}  // namespace kyvtest
