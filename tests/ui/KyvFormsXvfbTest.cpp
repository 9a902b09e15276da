// The kyvforms demo on a real X server, on each drawer: Xvfb is started for the test, the tool
// shows its form there, a screenshot of the server shows the style sheet's colours, and xdotool
// hovers, clicks a check box, presses Tab, Enter and Escape. The tool prints what it got, one
// event a line, and quits on Escape.
#include <chrono>
#include <cstdint>
#include <filesystem>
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
  return BuiltTool("kyvforms");
}

// The tool's lines that are events (not the start-up report).
std::vector<std::string> Events(const std::vector<std::string>& lines) {
  std::vector<std::string> events;
  for (const auto& l : lines)
    if (l.rfind("window ", 0) != 0 && l.rfind("control ", 0) != 0 && l != "ready")
      events.push_back(l);
  return events;
}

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
  const ScreenRect window = controls["window"];
  const ScreenRect cancel = controls["cancel"];
  const ScreenRect shuffle = controls["shuffle"];
  const ScreenRect options = controls["options"];

  auto xdo = [&](std::vector<std::string> args) {
    args.insert(args.begin(), xdotool);
    return RunProgram(args, 10000);
  };
  // Polls screenshots until every pixel is as expected, for at most ten seconds.
  auto pixelsBecome = [&](const std::vector<PixelCheck>& checks) {
    Screen screen;
    screen.TakeUntil(import, server.Display, dir.Path(), checks, 10000);
    for (const PixelCheck& c : checks)
      EXPECT_EQ(screen.At(c.X, c.Y), c.Expected)
          << c.What << " at " << c.X << "," << c.Y << std::hex;
    return screen;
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
  EXPECT_GT(first.InkIn({cancel.Left + 2, cancel.Top + 2, cancel.Right - 2, cancel.Bottom - 2}),
            20);
  EXPECT_GT(first.InkIn({shuffle.Left + 20, shuffle.Top, shuffle.Right, shuffle.Bottom}), 20);

  // Hovering the cancel button gives it the hot look: a #0078D7 frame round a #E5F1FB fill.
  xdo({"mousemove", std::to_string(cancel.CenterX()), std::to_string(cancel.CenterY())});
  waitFor("hover cancel");
  pixelsBecome({{"hot cancel frame", cancel.Left, cancel.CenterY(), 0x0078D7u},
                {"hot cancel fill", cancel.Left + 3, cancel.Top + 3, 0xE5F1FBu}});
  // The pointer leaving the window ends the hover.
  xdo({"mousemove", std::to_string(window.Right + 100), std::to_string(window.Bottom + 100)});
  pixelsBecome({{"cancel frame after leaving", cancel.Left, cancel.CenterY(), 0xADADADu},
                {"cancel fill after leaving", cancel.Left + 3, cancel.Top + 3, 0xE1E1E1u}});

  // A click on the shuffle box focuses and checks it; Tab skips the disabled box and reaches
  // the first button; Enter clicks the focused button; Escape clicks Cancel, which quits.
  xdo({"mousemove", std::to_string(shuffle.Left + 6), std::to_string(shuffle.CenterY())});
  xdo({"click", "1"});
  waitFor("check shuffle 2");
  // The box now holds the check icon, in the hot look's #1080C0; the box's own frame lies
  // outside the inner 7 x 7 pixels of the 13-pixel glyph.
  {
    const ScreenRect inner{shuffle.Left + 3, shuffle.Top + 9, shuffle.Left + 10, shuffle.Top + 16};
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
  EXPECT_EQ(
      Events(tool.Lines),
      (std::vector<std::string>{"hover cancel", "hover shuffle", "focus shuffle", "check shuffle 2",
                                "focus apply", "click apply", "key enter handled", "click cancel",
                                "quit cancel", "key escape unhandled"}));
}

INSTANTIATE_TEST_SUITE_P(Drawers, KyvFormsOnXvfb, ::testing::Values("system", "3d"),
                         [](const auto& info) {
                           return std::string(info.param) == "3d" ? "Direct3D" : "System";
                         });

}  // namespace
}  // namespace kyvtest
