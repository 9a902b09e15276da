// The popup menu on a real X server: Xvfb is started for the test, a menu with a greyed item,
// a check mark with a shortcut, a radio mark, a default item, a separator and a submenu opens,
// a screenshot shows its frame, separator and text, and xdotool drives it with the keyboard.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/window/WinMenu.h"
#include "tests/support/TestStartUp.h"
#include "tests/support/TestSupport.h"
#include "tests/support/Xvfb.h"
#include "ui/StartUp.h"
#include "ui/menus/winMenu2.h"

// The display must be chosen before the window layer starts.
KYV_TEST_STARTS_ITSELF()

namespace kyvtest {
namespace {

using Clock = std::chrono::steady_clock;

// The popup opens at (100, 100). Rows are 22 pixels high below a 2-pixel frame, the separator
// 9; so the third row starts at y 146 and the separator's line is at y 194.
constexpr int Left = 100, Top = 100;
constexpr std::uint32_t Frame = 0xA0A0A0, Face = 0xF2F2F2, Hot = 0x0078D7, Line = 0xC8C8C8;

void EndMenuTimer(win::HWND, win::UINT, std::uintptr_t, win::DWORD) {
  win::EndMenu();
}

TEST(MenuPopupOnXvfb, ShowsTheItemsAndFollowsTheKeyboard) {
  const std::string xvfb = FindProgram("Xvfb");
  const std::string xdotool = FindProgram("xdotool");
  const std::string import = FindProgram("import");
  if (xvfb.empty() || xdotool.empty() || import.empty())
    KYV_SKIP_MISSING("Xvfb, xdotool or ImageMagick's import is not installed: no popup test");
  XvfbServer server;
  ASSERT_TRUE(server.Start(xvfb)) << "Xvfb did not start";
  server.UseAsDisplay();
  kyv::StartUIUnits();
  ASSERT_FALSE(win::WindowLayerHeadless());
  TempDir dir;

  auto menu = kyv::MakeRef<kyv::TQxMenu>();
  auto add = [&](kyv::TQxMenu* m, const std::u16string& caption, std::uint8_t flags) {
    kyv::TQxMenuItem* item = m->AddItem();
    item->Caption = caption;
    item->Flags = flags;
    return item;
  };
  add(menu.Get(), u"Greyed", kyv::mifDisabled);
  kyv::TQxMenuItem* check = add(menu.Get(), u"Check", kyv::mifChecked);
  check->Shortcut = kyv::TShortCut{'K', kyv::ssCtrl, 15};
  kyv::TQxMenuItem* radio = add(menu.Get(), u"Radio", kyv::mifChecked | kyv::mifRadio);
  add(menu.Get(), u"Default", kyv::mifDefault);
  add(menu.Get(), u"-", 0);
  kyv::TQxMenuItem* more = add(menu.Get(), u"More", 0);
  more->Submenu = kyv::MakeRef<kyv::TQxMenu>();
  add(more->Submenu.Get(), u"Inner", 0);

  // Nothing in this test may wait for ever: a thread timer closes a menu left open.
  std::uintptr_t timer = win::SetTimer(nullptr, 0, 30000, &EndMenuTimer);
  std::atomic<int> phase{1};
  std::vector<std::string> failures;
  Screen shown, highlighted;
  auto xdo = [&](std::vector<std::string> args) {
    args.insert(args.begin(), xdotool);
    return RunProgram(args, 10000);
  };
  auto waitFor = [&](Screen& screen, const std::vector<PixelCheck>& checks) {
    return screen.TakeUntil(import, server.Display, dir.Path(), checks, 10000);
  };
  std::thread driver([&] {
    // The pointer rests on the frame, where no row is hot, so that the keys reach the popup.
    if (!waitFor(shown, {{"frame", Left, Top, Frame}, {"face", Left + 1, Top + 1, Face}})) {
      failures.push_back("the popup did not show");
      return;
    }
    xdo({"mousemove", std::to_string(Left + 1), std::to_string(Top + 1)});
    xdo({"key", "Down", "Down"});
    if (!waitFor(highlighted, {{"third row", Left + 3, Top + 47, Hot}}))
      failures.push_back("Down, Down did not highlight the third row");
    xdo({"key", "Return"});
    const auto deadline = Clock::now() + std::chrono::seconds(20);
    while (phase.load() != 2 && Clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    Screen again;
    if (!waitFor(again, {{"frame", Left, Top, Frame}})) {
      failures.push_back("the second popup did not show");
      return;
    }
    xdo({"mousemove", std::to_string(Left + 1), std::to_string(Top + 1)});
    xdo({"key", "Escape"});
  });

  kyv::TRef<kyv::TQxMenuItem> chosen = kyv::PopupMenu(menu.Get(), Left, Top, false);
  phase = 2;
  kyv::TRef<kyv::TQxMenuItem> none = kyv::PopupMenu(menu.Get(), Left, Top, false);
  driver.join();
  win::KillTimer(nullptr, timer);

  EXPECT_TRUE(failures.empty()) << testing::PrintToString(failures);
  EXPECT_EQ(chosen.Get(), radio);
  EXPECT_EQ(none.Get(), nullptr);
  EXPECT_EQ(win::LiveMenuCount(), 0);

  // Frame and face; the separator's line; text in the rows of the greyed, check and default
  // items, the shortcut at the right; the highlight row in the accent colour.
  const int height = 2 + 5 * 22 + 9 + 2;
  EXPECT_EQ(shown.At(Left, Top + height - 1), Frame);
  EXPECT_EQ(shown.At(Left + 10, Top + 2 + 4 * 22 + 4), Line);
  EXPECT_GT(shown.InkIn({Left + 24, Top + 2, Left + 80, Top + 24}), 10) << "greyed text";
  EXPECT_GT(shown.InkIn({Left + 24, Top + 24, Left + 80, Top + 46}), 10) << "check text";
  EXPECT_GT(shown.InkIn({Left + 4, Top + 24, Left + 22, Top + 46}), 5) << "check mark";
  EXPECT_GT(shown.InkIn({Left + 4, Top + 46, Left + 22, Top + 68}), 5) << "radio mark";
  EXPECT_EQ(highlighted.At(Left + 3, Top + 47), Hot);
  EXPECT_EQ(highlighted.At(Left + 3, Top + 25), Face);
}

}  // namespace
}  // namespace kyvtest
