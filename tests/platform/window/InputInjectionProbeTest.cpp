// Independent probes of injected input as the headless window layer turns it into messages: wheel
// fractions carried to a whole notch, double clicks within the distance, and the bits of lParam
// of key messages.
#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>

#include "platform/window/WinInput.h"
#include "platform/window/WinUser.h"

namespace {

// Two popups of the same size and place, one of a class with CS_DBLCLKS and one without it, so the
// same clicks can be sent to both to see what the style changes.
class InputInjectionProbe : public ::testing::Test {
 protected:
  void SetUp() override {
    // The last argument 0 keeps a value that is already in the environment.
    setenv("KYV_HEADLESS", "1", 0);
    win::WNDCLASSW wc;
    wc.style = win::CS_DBLCLKS;
    wc.lpfnWndProc = win::DefWindowProcW;
    wc.lpszClassName = u"KyvInjectProbe";
    win::RegisterClassW(&wc);
    win::WNDCLASSW plain;
    plain.lpfnWndProc = win::DefWindowProcW;
    plain.lpszClassName = u"KyvInjectProbePlain";
    win::RegisterClassW(&plain);
    Wnd = win::CreateWindowExW(0, u"KyvInjectProbe", u"", win::WS_POPUP, 40, 30, 200, 100, nullptr,
                               nullptr, nullptr, nullptr);
    Plain = win::CreateWindowExW(0, u"KyvInjectProbePlain", u"", win::WS_POPUP, 40, 30, 200, 100,
                                 nullptr, nullptr, nullptr, nullptr);
    ASSERT_NE(Wnd, nullptr);
    ASSERT_NE(Plain, nullptr);
    // Whatever the setup left in the queue is thrown away, so a test reads only what its own
    // injections brought.
    Drain();
  }
  void TearDown() override {
    win::DestroyWindow(Wnd);
    win::DestroyWindow(Plain);
    Drain();
  }
  // Removes the queued messages and returns them in order; with both bounds at 0 PeekMessageW does
  // not filter by message number.
  static std::vector<win::MSG> Drain(win::UINT first = 0, win::UINT last = 0) {
    std::vector<win::MSG> out;
    win::MSG m;
    while (win::PeekMessageW(&m, nullptr, first, last, win::PM_REMOVE)) out.push_back(m);
    return out;
  }
  // Both bounds are included, so equal bounds pick one kind of message.
  static std::vector<win::MSG> Only(const std::vector<win::MSG>& all, win::UINT lo, win::UINT hi) {
    std::vector<win::MSG> out;
    for (const win::MSG& m : all)
      if (m.message >= lo && m.message <= hi) out.push_back(m);
    return out;
  }
  win::HWND Wnd = nullptr;
  win::HWND Plain = nullptr;
};

}  // namespace

TEST_F(InputInjectionProbe, WheelFractionsAddUpToWholeNotchesAtScreenPoints) {
  int total = 0;
  // A seventh of a notch is 120 / 7 = 17.14 units. Cutting each one to 17 would add up to 119, so
  // the sum shows whether the remainder is carried on.
  for (int i = 0; i < 7; ++i) win::InjectWheel(Wnd, 1.0f / 7.0f, 10, 20);
  win::InjectWheel(Wnd, -2.5f, 10, 20);
  std::vector<win::MSG> wheel = Only(Drain(), win::WM_MOUSEWHEEL, win::WM_MOUSEWHEEL);
  ASSERT_FALSE(wheel.empty());
  win::POINT origin{0, 0};
  // Wheel messages hold screen coordinates while the injection takes client ones, hence the client
  // origin plus 10 and 20.
  win::ClientToScreen(Wnd, &origin);
  for (std::size_t i = 0; i < wheel.size(); ++i) {
    // The delta is the signed high word of wParam; without the 16-bit cast -300 would read as
    // 65236.
    int delta = static_cast<std::int16_t>((wheel[i].wParam >> 16) & 0xFFFF);
    // The last message is the one of -2.5 notches, checked on its own below as -300.
    if (i + 1 < wheel.size()) total += delta;
    EXPECT_EQ(static_cast<std::int16_t>(wheel[i].lParam & 0xFFFF), origin.x + 10);
    EXPECT_EQ(static_cast<std::int16_t>((wheel[i].lParam >> 16) & 0xFFFF), origin.y + 20);
  }
  EXPECT_EQ(total, 120);  // seven sevenths: one notch, nothing lost to rounding
  EXPECT_EQ(static_cast<std::int16_t>((wheel.back().wParam >> 16) & 0xFFFF), -300);
}

TEST_F(InputInjectionProbe, DoubleClicksNeedTheClassStyleAndStayWithinTwoPixels) {
  struct Case {
    bool PlainClass;
    int SecondX;
    win::UINT SecondDown;
  };
  // The first click is at x 50. A second at 52 is still a double click, one at 53 is three pixels
  // off and counts as a new first click. Without the class style even the same point gives a plain
  // press.
  const Case cases[] = {
      {false, 50, win::WM_LBUTTONDBLCLK},
      {false, 52, win::WM_LBUTTONDBLCLK},
      {false, 53, win::WM_LBUTTONDOWN},
      {true, 50, win::WM_LBUTTONDOWN},
  };
  for (const Case& c : cases) {
    win::HWND w = c.PlainClass ? Plain : Wnd;
    // Far away first, so that no earlier click pairs with this one.
    win::InjectMouseButton(w, 1, true, 150, 90);
    win::InjectMouseButton(w, 1, false, 150, 90);
    Drain();
    win::InjectMouseButton(w, 1, true, 50, 60);
    win::InjectMouseButton(w, 1, false, 50, 60);
    win::InjectMouseButton(w, 1, true, c.SecondX, 60);
    win::InjectMouseButton(w, 1, false, c.SecondX, 60);
    win::InjectMouseButton(w, 1, true, c.SecondX, 60);  // a third click starts anew
    win::InjectMouseButton(w, 1, false, c.SecondX, 60);
    // The range also takes in WM_LBUTTONUP, which lies between the two and is dropped in the loop.
    std::vector<win::MSG> downs = Only(Drain(), win::WM_LBUTTONDOWN, win::WM_LBUTTONDBLCLK);
    std::vector<win::UINT> kinds;
    for (const win::MSG& m : downs)
      if (m.message != win::WM_LBUTTONUP) kinds.push_back(m.message);
    ASSERT_EQ(kinds.size(), 3u) << c.SecondX;
    EXPECT_EQ(kinds[0], win::WM_LBUTTONDOWN);
    EXPECT_EQ(kinds[1], c.SecondDown) << c.SecondX << " plain " << c.PlainClass;
    // In the other cases the third press may pair with the second, which is at the same point, so
    // nothing is asked of it.
    if (c.SecondDown == win::WM_LBUTTONDBLCLK) {
      EXPECT_EQ(kinds[2], win::WM_LBUTTONDOWN);
    }
    // Far away again between cases.
    win::InjectMouseButton(w, 1, true, 190, 10);
    win::InjectMouseButton(w, 1, false, 190, 10);
    Drain();
  }
}

TEST_F(InputInjectionProbe, KeyMessagesCarryScanCodeRepeatAndTransitionBits) {
  win::InjectKey(Wnd, 'A', true, 0x1E);
  // The last argument marks a repeat, which sets bit 30: 0x001E0001 becomes 0x401E0001.
  win::InjectKey(Wnd, 'A', true, 0x1E, false, true);
  win::InjectKey(Wnd, 'A', false, 0x1E);
  // The fifth argument marks an extended key, bit 24, so scan code 0x4D shows as 0x014D in the
  // high word.
  win::InjectKey(Wnd, win::VK_RIGHT, true, 0x4D, true);
  win::InjectKey(Wnd, win::VK_RIGHT, false, 0x4D, true);
  // While Alt is down, keys arrive as system messages with bit 29 set: B's press has 0x2030 in the
  // high word, and its release adds bits 30 and 31 for 0xE030.
  win::InjectKey(Wnd, win::VK_MENU, true, 0x38);
  win::InjectKey(Wnd, 'B', true, 0x30);
  win::InjectKey(Wnd, 'B', false, 0x30);
  win::InjectKey(Wnd, win::VK_MENU, false, 0x38);
  // Character messages have numbers inside this range too and are taken out before the comparison.
  std::vector<win::MSG> keys = Only(Drain(), win::WM_KEYDOWN, win::WM_SYSKEYUP);
  struct Want {
    win::UINT Msg;
    win::WPARAM Key;
    std::uint32_t LParam;
  };
  const Want want[] = {
      {win::WM_KEYDOWN, 'A', 0x001E0001u},         {win::WM_KEYDOWN, 'A', 0x401E0001u},
      {win::WM_KEYUP, 'A', 0xC01E0001u},           {win::WM_KEYDOWN, win::VK_RIGHT, 0x014D0001u},
      {win::WM_KEYUP, win::VK_RIGHT, 0xC14D0001u}, {win::WM_SYSKEYDOWN, win::VK_MENU, 0x20380001u},
      {win::WM_SYSKEYDOWN, 'B', 0x20300001u},      {win::WM_SYSKEYUP, 'B', 0xE0300001u},
  };
  std::vector<win::MSG> typed;
  for (const win::MSG& m : keys)
    if (m.message != win::WM_CHAR && m.message != win::WM_SYSCHAR) typed.push_back(m);
  // One more than the table, for Alt's release; the ASSERT also keeps the indexing below within
  // bounds.
  ASSERT_GE(typed.size(), std::size(want) + 1);
  for (std::size_t i = 0; i < std::size(want); ++i) {
    EXPECT_EQ(typed[i].message, want[i].Msg) << i;
    EXPECT_EQ(typed[i].wParam, want[i].Key) << i;
    EXPECT_EQ(static_cast<std::uint32_t>(typed[i].lParam), want[i].LParam) << i;
  }
  // Alt's own release: a system key-up with the transition bits.
  EXPECT_EQ(typed[std::size(want)].message, win::WM_SYSKEYUP);
  // The mask keeps bits 30 and 31 and the scan code. It leaves out bit 29, so the check holds
  // whether or not Alt's own release carries it.
  EXPECT_EQ(static_cast<std::uint32_t>(typed[std::size(want)].lParam) & 0xC0FF0000u, 0xC0380000u);
}
