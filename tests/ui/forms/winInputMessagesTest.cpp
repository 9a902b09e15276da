// Window messages to the forms' input events.
#include "ui/forms/winInputMessages.h"

#include <gtest/gtest.h>

#include <tuple>
#include <vector>

#include "platform/window/WinInput.h"
#include "ui/StartUp.h"
#include "ui/forms/qxInputTypes.h"

using namespace kyv;

namespace {

// Feeds hand-built window messages to TranslateMouse, TranslateWheel and TranslateKey and checks
// what reaches the callbacks. TInputLog binds its own methods as those callbacks and stores every
// event as a tuple, so a test compares whole events. Key tests pass one TKeyTranslation from call
// to call, because a message can depend on the one before it; the wheel's remainder is kept
// outside the log, in WheelAccumulator. The shift-state test takes its modifiers from keys
// injected through KeyStateWindow.
struct TInputLog {
  std::vector<std::tuple<int, int, int, int, int>> Mouse;  // shift, x, y, button, action
  std::vector<std::tuple<int, int, int, int>> Wheel;       // shift, x, y, steps
  std::vector<std::tuple<int, int, int>> Keys;             // shift, key, kind
  bool Handle = false;
  void OnMouse(std::uint8_t s, std::int32_t x, std::int32_t y, std::int32_t b, std::uint8_t a) {
    Mouse.emplace_back(s, x, y, b, a);
  }
  void OnWheel(std::uint8_t s, std::int32_t x, std::int32_t y, std::int32_t steps) {
    Wheel.emplace_back(s, x, y, steps);
  }
  void OnKey(std::uint8_t s, std::uint16_t& key, std::uint8_t kind) {
    Keys.emplace_back(s, key, kind);
    // The key comes by reference, and writing 0 to it is how a callback marks it handled. The log
    // entry is made first, so it keeps the real key.
    if (Handle) key = 0;
  }
  TMouseCallback MouseCb() { return TMouseCallback::Bind<&TInputLog::OnMouse>(this); }
  TWheelCallback WheelCb() { return TWheelCallback::Bind<&TInputLog::OnWheel>(this); }
  TKeyCallback KeyCb() { return TKeyCallback::Bind<&TInputLog::OnKey>(this); }
};

winHooks::TWndMessage Msg(std::uint32_t msg, win::WPARAM w, win::LPARAM l) {
  return winHooks::TWndMessage{msg, w, l, 0};
}

// Bit 29 of a key message's lParam is the context code, set while Alt is held.
constexpr win::LPARAM AltContext = win::LPARAM{1} << 29;
// Bit 31 is set when the key is being released. The shift starts from an LPARAM because bit 31 of
// an int is its sign.
constexpr win::LPARAM Release = win::LPARAM{1} << 31;

// A window whose only use is to carry injected keys into the key state.
class KeyStateWindow {
 public:
  KeyStateWindow() {
    win::WNDCLASSW wc;
    wc.lpfnWndProc = win::DefWindowProcW;
    wc.lpszClassName = u"KyvKeyState";
    win::RegisterClassW(&wc);
    FWindow = win::CreateWindowExW(0, u"KyvKeyState", u"", win::WS_POPUP, 0, 0, 10, 10, nullptr,
                                   nullptr, nullptr, nullptr);
  }
  ~KeyStateWindow() { win::DestroyWindow(FWindow); }
  // Injecting only queues the key. The key state follows as messages are taken off the queue, so
  // the loop must empty it before anyone reads that state; the messages are not dispatched.
  void Set(win::UINT vk, bool down) {
    win::InjectKey(FWindow, vk, down);
    win::MSG m;
    while (win::PeekMessageW(&m, nullptr, 0, 0, win::PM_REMOVE)) {
    }
  }

 private:
  win::HWND FWindow = nullptr;
};

}  // namespace

TEST(winInputMessages, MouseMessagesGiveButtonsAndActionsAndADoubleClickTwoEvents) {
  struct Case {
    std::uint32_t Msg;
    int Button, Action;
  };
  const Case cases[] = {
      {win::WM_MOUSEMOVE, 0, 0},   {win::WM_LBUTTONDOWN, 1, 1}, {win::WM_LBUTTONUP, 1, 2},
      {win::WM_RBUTTONDOWN, 4, 1}, {win::WM_RBUTTONUP, 4, 2},   {win::WM_RBUTTONDBLCLK, 4, 3},
      {win::WM_MBUTTONDOWN, 5, 1}, {win::WM_MBUTTONUP, 5, 2},   {win::WM_MBUTTONDBLCLK, 5, 3},
  };
  for (const Case& c : cases) {
    TInputLog log;
    // The x of -3 checks that coordinates are read as signed 16-bit values, as they are left of
    // the client area.
    EXPECT_TRUE(TranslateMouse(Msg(c.Msg, 0, win::MakeLParam(-3, 40)), log.MouseCb()));
    ASSERT_EQ(log.Mouse.size(), c.Action == 3 ? 2u : 1u) << c.Msg;
    EXPECT_EQ(log.Mouse.back(), std::make_tuple(0, -3, 40, c.Button, c.Action));
  }
  TInputLog log;
  // A double click arrives as a press (action 1) followed by action 3, both with the same button
  // and shift state.
  EXPECT_TRUE(TranslateMouse(Msg(win::WM_LBUTTONDBLCLK, win::MK_LBUTTON, win::MakeLParam(5, 6)),
                             log.MouseCb()));
  EXPECT_EQ(log.Mouse, (std::vector<std::tuple<int, int, int, int, int>>{{ssLeft, 5, 6, 1, 1},
                                                                         {ssLeft, 5, 6, 1, 3}}));
  EXPECT_FALSE(TranslateMouse(Msg(win::WM_MOUSEWHEEL, 0, 0), log.MouseCb()));
  EXPECT_FALSE(TranslateMouse(Msg(win::WM_KEYDOWN, 0, 0), log.MouseCb()));
}

TEST(winInputMessages, WheelDeltasBecomeWholeNotchesWithTheRemainderKept) {
  // The remainder outlives a test, so it is cleared here and again at the end.
  WheelAccumulator() = 0;
  TInputLog log;
  auto wheel = [&](int delta) {
    return TranslateWheel(
        nullptr, Msg(win::WM_MOUSEWHEEL, win::MakeWParam(0, delta), win::MakeLParam(100, 200)),
        log.WheelCb());
  };
  EXPECT_FALSE(wheel(40));
  EXPECT_FALSE(wheel(40));
  // 40 + 40 = 80 is short of a notch; the third 40 reaches 120, which gives one step and leaves 0.
  EXPECT_TRUE(wheel(40));
  EXPECT_EQ(log.Wheel, (std::vector<std::tuple<int, int, int, int>>{{0, 100, 200, 1}}));
  EXPECT_EQ(WheelAccumulator(), 0);
  log.Wheel.clear();
  // -250 holds two whole notches of -120. They come as one event of -2 steps, and -10 stays for
  // the next message.
  EXPECT_TRUE(wheel(-250));
  EXPECT_EQ(log.Wheel, (std::vector<std::tuple<int, int, int, int>>{{0, 100, 200, -2}}));
  EXPECT_EQ(WheelAccumulator(), -10);
  EXPECT_FALSE(TranslateWheel(nullptr, Msg(win::WM_MOUSEMOVE, 0, 0), log.WheelCb()));
  WheelAccumulator() = 0;
}

TEST(winInputMessages, AltAndKeypadDigitsTypeOneCharacter) {
  StartUIUnits();
  struct Case {
    std::vector<int> Digits;
    char16_t Expected;  // 0: nothing
  };
  // With a leading zero the number is looked up in the ANSI code page: 0233 gives U+00E9. Without
  // it the OEM set applies: 1 gives U+263A and 65 gives 'A'. 300 does not fit in a byte and types
  // nothing.
  const Case cases[] = {{{0, 2, 3, 3}, 0x00E9}, {{1}, 0x263A}, {{3, 0, 0}, 0}, {{6, 5}, u'A'}};
  if (KeyboardCodePage() != 1252) GTEST_SKIP() << "the keyboard's ANSI code page is not 1252";
  for (const Case& c : cases) {
    TInputLog log;
    TKeyTranslation state;
    TranslateKey(Msg(win::WM_SYSKEYDOWN, win::VK_MENU, AltContext | (0x38 << 16)), log.KeyCb(),
                 state, true);
    for (int d : c.Digits) {
      TranslateKey(Msg(win::WM_SYSKEYDOWN, win::VK_NUMPAD0 + d, AltContext), log.KeyCb(), state,
                   true);
      TranslateKey(Msg(win::WM_SYSKEYUP, win::VK_NUMPAD0 + d, AltContext | Release), log.KeyCb(),
                   state, true);
    }
    // Releasing Alt ends the number. The context bit is absent because Alt is no longer down.
    TranslateKey(Msg(win::WM_SYSKEYUP, win::VK_MENU, (0x38 << 16) | Release), log.KeyCb(), state,
                 true);
    // This character message follows in every case, also where 0xE9 is not the expected character,
    // so the translation has to drop it in favour of its own result.
    TranslateKey(Msg(win::WM_CHAR, 0xE9, (0x38 << 16) | AltContext | Release), log.KeyCb(), state,
                 true);
    std::vector<int> chars;
    for (auto& [shift, key, kind] : log.Keys)
      if (kind == 2) chars.push_back(key);
    if (c.Expected) {
      EXPECT_EQ(chars, std::vector<int>{c.Expected});
    } else {
      EXPECT_TRUE(chars.empty());
    }
    EXPECT_EQ(state.AltState, 0);
  }
}

TEST(winInputMessages, AHandledKeyDownSwallowsItsCharacter) {
  TInputLog log;
  TKeyTranslation state;
  log.Handle = true;
  EXPECT_TRUE(TranslateKey(Msg(win::WM_KEYDOWN, 'A', 1), log.KeyCb(), state, true));
  EXPECT_TRUE(state.LastHandled);
  log.Handle = false;
  // The character is reported as dealt with but does not reach the callback: the log still holds
  // just the key-down.
  EXPECT_TRUE(TranslateKey(Msg(win::WM_CHAR, 'a', 1), log.KeyCb(), state, true));
  EXPECT_EQ(log.Keys.size(), 1u);
  // Not handled: the character follows, and a key-up counts as handled only when cleared.
  TranslateKey(Msg(win::WM_KEYDOWN, 'B', 1), log.KeyCb(), state, true);
  TranslateKey(Msg(win::WM_CHAR, 'b', 1), log.KeyCb(), state, true);
  EXPECT_EQ(log.Keys.back(), std::make_tuple(0, int{'b'}, 2));
  // The result is true although the callback left the key alone; LastHandled is what tells the two
  // apart.
  EXPECT_TRUE(TranslateKey(Msg(win::WM_KEYUP, 'B', Release), log.KeyCb(), state, true));
  EXPECT_FALSE(state.LastHandled);
  // The special form carries the character in the next 16 bits.
  TranslateKey(Msg(win::WM_CHAR, 0x00FF | (0x20AC << 16), 1), log.KeyCb(), state, true);
  EXPECT_EQ(log.Keys.back(), std::make_tuple(0, 0x20AC, 2));
  EXPECT_FALSE(TranslateKey(Msg(win::WM_MOUSEMOVE, 0, 0), log.KeyCb(), state, true));
}

TEST(winInputMessages, ShiftStatesOfEveryModifierCombination) {
  KeyStateWindow keys;
  for (int combo = 0; combo < 16; ++combo) {
    bool win = combo & 1, shift = combo & 2, alt = combo & 4, ctrl = combo & 8;
    keys.Set(win::VK_LWIN, win);
    keys.Set(win::VK_LSHIFT, shift);
    keys.Set(win::VK_LMENU, alt);
    keys.Set(win::VK_LCONTROL, ctrl);
    // The loop's bits match the shift state's: 1 Win, 2 Shift, 4 Alt, 8 Ctrl. Shift with Alt is 6.
    std::uint8_t expected = static_cast<std::uint8_t>(combo);
    EXPECT_EQ(KeyShiftState(alt ? AltContext : 0), expected) << combo;
    // Mouse messages carry Shift and Ctrl in their key flags; the buttons add their bits.
    win::WPARAM flags = (shift ? win::MK_SHIFT : 0) | (ctrl ? win::MK_CONTROL : 0);
    for (int buttons = 0; buttons < 8; ++buttons) {
      win::WPARAM b = ((buttons & 1) ? win::MK_LBUTTON : 0) |
                      ((buttons & 2) ? win::MK_RBUTTON : 0) | ((buttons & 4) ? win::MK_MBUTTON : 0);
      // Buttons sit four bits higher. Shift and Ctrl (10) with left and middle (5) give 10 | 0x50
      // = 0x5A.
      EXPECT_EQ(MouseShiftState(flags | b), expected | (buttons << 4)) << combo << " " << buttons;
    }
    EXPECT_EQ(ShiftKeys(static_cast<std::uint8_t>(expected | ssLeft | ssMiddle)), expected);
  }
  // The key state outlives the window, so keys left down would show up in later tests.
  for (win::UINT vk : {win::VK_LWIN, win::VK_LSHIFT, win::VK_LMENU, win::VK_LCONTROL})
    keys.Set(vk, false);
}
