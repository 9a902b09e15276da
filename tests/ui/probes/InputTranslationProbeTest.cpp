// Independent probes of the translation of mouse, wheel and key messages: signed coordinates,
// the shared wheel accumulator and the Alt + keypad character entry in its code pages.
#include <gtest/gtest.h>

#include <tuple>
#include <vector>

#include "platform/os/WinNls.h"
#include "platform/window/WinInput.h"
#include "ui/StartUp.h"
#include "ui/forms/qxInputTypes.h"
#include "ui/forms/winInputMessages.h"

using namespace kyv;
using winHooks::TWndMessage;

namespace {

// Collects what the translators report, in call order, so a test can compare whole records and
// also notice missing or extra calls. The three callbacks are bound to this object's address, so a
// log has to stay in place for as long as a callback taken from it is in use.
struct TLog {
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
  // The key comes by reference because writing zero to it is how a handler says it took the key.
  // The record is made first, so the log keeps the original code even for a handled key. Kind 2, a
  // character, is never zeroed here, which lets Chars() show exactly what the translator let
  // through.
  void OnKey(std::uint8_t s, std::uint16_t& key, std::uint8_t kind) {
    Keys.emplace_back(s, key, kind);
    if (Handle && kind != 2) key = 0;
  }
  std::vector<int> Chars() const {
    std::vector<int> out;
    for (auto& [s, key, kind] : Keys)
      if (kind == 2) out.push_back(key);
    return out;
  }
  TMouseCallback MouseCb() { return TMouseCallback::Bind<&TLog::OnMouse>(this); }
  TWheelCallback WheelCb() { return TWheelCallback::Bind<&TLog::OnWheel>(this); }
  TKeyCallback KeyCb() { return TKeyCallback::Bind<&TLog::OnKey>(this); }
};

TWndMessage Msg(std::uint32_t msg, win::WPARAM w, win::LPARAM l) {
  return TWndMessage{msg, w, l, 0};
}

// Packs a point as mouse messages do, x in the low word and y in the high word. The masks cut
// negative values to 16 bits: (-5, -2) becomes 0xFFFEFFFB, and the translator has to restore both
// signs.
win::LPARAM PointParam(int x, int y) {
  return static_cast<win::LPARAM>((static_cast<std::uint32_t>(y & 0xFFFF) << 16) |
                                  static_cast<std::uint32_t>(x & 0xFFFF));
}

// The signed delta goes into the high word and the MK_ flags into the low word: a delta of -120 is
// 0xFF88, so with no flags the result is 0xFF880000.
win::WPARAM WheelParam(int delta, int keyFlags) {
  return static_cast<win::WPARAM>((static_cast<std::uint32_t>(delta & 0xFFFF) << 16) |
                                  static_cast<std::uint32_t>(keyFlags & 0xFFFF));
}

// Bit 29 of a key message's lParam is the context code, set while Alt is down.
constexpr win::LPARAM AltContext = win::LPARAM{1} << 29;
// Bit 31 is the transition state, set when the key is being released.
constexpr win::LPARAM Released = win::LPARAM{1} << 31;
// The scan code sits in bits 16 to 23, and 0x38 is the one of the Alt key.
constexpr win::LPARAM AltScan = win::LPARAM{0x38} << 16;

class InputTranslationProbe : public ::testing::Test {
 protected:
  void SetUp() override {
    StartUIUnits();
    // The accumulator outlives a single translation, so a remainder left by one test would shift
    // the first notch of the next. It is cleared on both sides of each test.
    WheelAccumulator() = 0;
  }
  void TearDown() override { WheelAccumulator() = 0; }

  // Alt held, the keys pressed and released, Alt released and the character Windows sends for
  // the release.
  static std::vector<int> AltEntry(const std::vector<win::UINT>& keys, bool unicode = true) {
    TLog log;
    TKeyTranslation state;
    TranslateKey(Msg(win::WM_SYSKEYDOWN, win::VK_MENU, AltContext | AltScan), log.KeyCb(), state,
                 unicode);
    // Each digit is sent as a full press and release with the context bit set, since Alt stays
    // down. The key-ups must leave the code built so far alone.
    for (win::UINT vk : keys) {
      TranslateKey(Msg(win::WM_SYSKEYDOWN, vk, AltContext), log.KeyCb(), state, unicode);
      TranslateKey(Msg(win::WM_SYSKEYUP, vk, AltContext | Released), log.KeyCb(), state, unicode);
    }
    // Alt's own release arrives as WM_KEYUP without the context bit, because Alt is no longer held
    // at that moment.
    TranslateKey(Msg(win::WM_KEYUP, win::VK_MENU, AltScan | Released), log.KeyCb(), state, unicode);
    // The question mark stands in the message as the system's own character for the entry. With
    // bit 31 set it has to be replaced by the character of the typed code, or by nothing, so 0x3F
    // should not show up in the result.
    TranslateKey(Msg(win::WM_CHAR, 0x3F, AltScan | Released), log.KeyCb(), state, unicode);
    // Whatever the keys were, a finished or broken entry has to return the state to 0, or the next
    // Alt press would continue the old one.
    EXPECT_EQ(state.AltState, 0);
    return log.Chars();
  }
};

// Turns decimal digits into keypad key codes: {6, 5} gives VK_NUMPAD0 + 6 and VK_NUMPAD0 + 5.
// Digits must lie between 0 and 9.
std::vector<win::UINT> Pad(const std::vector<int>& digits) {
  std::vector<win::UINT> out;
  for (int d : digits) out.push_back(static_cast<win::UINT>(win::VK_NUMPAD0 + d));
  return out;
}

}  // namespace

TEST_F(InputTranslationProbe, MouseCoordinatesAreSignedAndFlagsBecomeShiftBits) {
  struct Case {
    std::uint32_t Msg;
    win::WPARAM Flags;
    int X, Y, Shift, Button;
    std::vector<int> Actions;
  };
  // Actions are 0 for a move, 1 for a press, 2 for a release and 3 for a double click, which is
  // reported as a press followed by the 3. Buttons are 0 for none, 1 left, 4 right and 5 middle.
  // The shift set comes from the flags alone: releasing the right button with MK_MBUTTON set
  // reports button 4 together with ssMiddle.
  const Case cases[] = {
      {win::WM_MOUSEMOVE, win::MK_SHIFT, -5, -2, ssShift, 0, {0}},
      {win::WM_LBUTTONDOWN,
       win::MK_LBUTTON | win::MK_CONTROL,
       32767,
       -32768,
       ssLeft | ssCtrl,
       1,
       {1}},
      {win::WM_LBUTTONDBLCLK, win::MK_LBUTTON, 10, 20, ssLeft, 1, {1, 3}},
      {win::WM_RBUTTONUP, win::MK_MBUTTON, 0, 0, ssMiddle, 4, {2}},
      {win::WM_RBUTTONDBLCLK, win::MK_RBUTTON, 1, 1, ssRight, 4, {1, 3}},
      {win::WM_MBUTTONDBLCLK, win::MK_MBUTTON | win::MK_SHIFT, 3, 4, ssMiddle | ssShift, 5, {1, 3}},
  };
  for (const Case& c : cases) {
    TLog log;
    EXPECT_TRUE(TranslateMouse(Msg(c.Msg, c.Flags, PointParam(c.X, c.Y)), log.MouseCb())) << c.Msg;
    ASSERT_EQ(log.Mouse.size(), c.Actions.size()) << c.Msg;
    for (std::size_t i = 0; i < c.Actions.size(); ++i)
      EXPECT_EQ(log.Mouse[i], std::make_tuple(c.Shift, c.X, c.Y, c.Button, c.Actions[i])) << c.Msg;
  }
  // Parameters widened with their sign still give 16-bit coordinates.
  TLog wide;
  // With every bit set, both words are 0xFFFF, so each coordinate reads as -1 whatever the width
  // of LPARAM.
  EXPECT_TRUE(TranslateMouse(Msg(win::WM_MOUSEMOVE, 0, win::LPARAM{-1}), wide.MouseCb()));
  EXPECT_EQ(wide.Mouse.at(0), std::make_tuple(0, -1, -1, 0, 0));
  TLog log;
  // Messages of other kinds must be refused through the return value and must not reach the
  // callback either.
  for (std::uint32_t other : {win::WM_MOUSEWHEEL, win::WM_KEYDOWN, std::uint32_t{0x20B}})
    EXPECT_FALSE(TranslateMouse(Msg(other, 0, 0), log.MouseCb())) << other;
  EXPECT_TRUE(log.Mouse.empty());
}

TEST_F(InputTranslationProbe, WheelNotchesAccumulateWithTheirSign) {
  struct Step {
    int Delta;
    int Steps;  // 0: not recognised
    int Left;   // the accumulator afterwards
  };
  // A step is 120 units. The new delta is added to the remainder, the sum is divided towards zero
  // and the rest keeps its sign. In the third run 100 - 250 = -150 gives one step back and leaves
  // -30; in the second, -250 gives two steps back and leaves -10.
  const std::vector<std::vector<Step>> runs = {
      {{40, 0, 40}, {40, 0, 80}, {40, 1, 0}},
      {{-250, -2, -10}},
      {{100, 0, 100}, {-250, -1, -30}},
      {{360, 3, 0}},
      {{-119, 0, -119}, {239, 1, 0}},
      {{130, 1, 10}, {-130, -1, 0}},
      {{-120, -1, 0}, {119, 0, 119}, {1, 1, 0}},
  };
  for (std::size_t r = 0; r < runs.size(); ++r) {
    // Each run starts from zero, while the steps inside a run build on the remainder of the step
    // before.
    WheelAccumulator() = 0;
    for (const Step& s : runs[r]) {
      TLog log;
      bool recognised = TranslateWheel(
          nullptr, Msg(win::WM_MOUSEWHEEL, WheelParam(s.Delta, 0), PointParam(-7, 9)),
          log.WheelCb());
      // A wheel message that completes no notch returns false although its delta has been stored,
      // so the return value means that steps were reported, not that the message was a wheel
      // message.
      EXPECT_EQ(recognised, s.Steps != 0) << "run " << r << " delta " << s.Delta;
      if (s.Steps != 0) {
        ASSERT_EQ(log.Wheel.size(), 1u);
        EXPECT_EQ(log.Wheel[0], std::make_tuple(0, -7, 9, s.Steps)) << "run " << r;
      } else {
        EXPECT_TRUE(log.Wheel.empty());
      }
      EXPECT_EQ(WheelAccumulator(), s.Left) << "run " << r << " delta " << s.Delta;
    }
  }
}

TEST_F(InputTranslationProbe, WheelShiftComesFromTheKeyFlagsAndTheRegisteredMessageCounts) {
  TLog log;
  EXPECT_TRUE(TranslateWheel(
      nullptr,
      Msg(win::WM_MOUSEWHEEL, WheelParam(120, win::MK_CONTROL | win::MK_LBUTTON), PointParam(1, 2)),
      log.WheelCb()));
  EXPECT_TRUE(TranslateWheel(nullptr, Msg(WheelRollMessage, WheelParam(-240, win::MK_SHIFT), 0),
                             log.WheelCb()));
  // The same parameter layout in another message must be ignored. If its 240 units were counted,
  // the accumulator check after the next message would not give -8.
  EXPECT_FALSE(
      TranslateWheel(nullptr, Msg(win::WM_MOUSEMOVE, WheelParam(240, 0), 0), log.WheelCb()));
  // A wParam widened with its sign: the delta is still the signed high word.
  EXPECT_TRUE(TranslateWheel(nullptr, Msg(win::WM_MOUSEWHEEL, ~win::WPARAM{0} << 23, 0),
                             log.WheelCb()));  // 0xFF80 << 16: delta -128, one step and -8 left
  EXPECT_EQ(WheelAccumulator(), -8);
  WheelAccumulator() = 0;
  // The record of the widened parameter has been covered by the remainder check, so it is dropped
  // and the two earlier messages are compared by position.
  log.Wheel.pop_back();
  ASSERT_EQ(log.Wheel.size(), 2u);
  EXPECT_EQ(log.Wheel[0], std::make_tuple(ssCtrl | ssLeft, 1, 2, 1));
  EXPECT_EQ(log.Wheel[1], std::make_tuple(int{ssShift}, 0, 0, -2));
  EXPECT_EQ(WheelAccumulator(), 0);
}

// Wheel messages carry screen coordinates, unlike the other mouse messages, whose points are
// already relative to the client area. Given a window, the translator must convert them; given
// null, as in the other tests, it passes them on unchanged.
TEST_F(InputTranslationProbe, WheelPointsBecomeClientPointsOfTheWindow) {
  win::WNDCLASSW wc;
  wc.lpfnWndProc = win::DefWindowProcW;
  wc.lpszClassName = u"KyvWheelProbe";
  win::RegisterClassW(&wc);
  win::HWND wnd = win::CreateWindowExW(0, u"KyvWheelProbe", u"", win::WS_POPUP, 100, 50, 200, 100,
                                       nullptr, nullptr, nullptr, nullptr);
  ASSERT_NE(wnd, nullptr);
  win::POINT origin{0, 0};
  // The client origin is asked for instead of assuming the creation position, so the expected
  // point (30, 20) holds wherever the window really ends up.
  win::ClientToScreen(wnd, &origin);
  TLog log;
  EXPECT_TRUE(TranslateWheel(
      wnd, Msg(win::WM_MOUSEWHEEL, WheelParam(120, 0), PointParam(origin.x + 30, origin.y + 20)),
      log.WheelCb()));
  ASSERT_EQ(log.Wheel.size(), 1u);
  EXPECT_EQ(log.Wheel[0], std::make_tuple(0, 30, 20, 1));
  win::DestroyWindow(wnd);
}

TEST_F(InputTranslationProbe, AltKeypadCodes) {
  struct Case {
    std::vector<int> Digits;
    int Char;  // -1: nothing
  };
  // Codes below 32 give the symbols of the PC character set, with or without a leading zero: 1 and
  // 01 both give 0x263A. ASCII codes are the same in either form, and more zeros change nothing. A
  // code of 0 or one above 255, such as 256 or 300, types nothing.
  const Case cases[] = {
      {{1}, 0x263A},     {{2}, 0x263B},       {{0, 1}, 0x263A}, {{7}, 0x2022},
      {{1, 3}, 0x266A},  {{2, 0}, 0x00B6},    {{3, 1}, 0x25BC}, {{3, 2}, 0x20},
      {{0, 3, 2}, 0x20}, {{6, 5}, 'A'},       {{0, 6, 5}, 'A'}, {{0, 0, 0, 6, 5}, 'A'},
      {{3, 0, 0}, -1},   {{2, 5, 6}, -1},     {{0}, -1},        {{0, 0}, -1},
      {{1, 2, 6}, '~'},  {{0, 1, 2, 6}, '~'},
  };
  for (const Case& c : cases) {
    std::vector<int> chars = AltEntry(Pad(c.Digits));
    std::vector<int> expected;
    // For -1 the expected list stays empty, so even a zero character would fail the comparison.
    if (c.Char >= 0) expected.push_back(c.Char);
    EXPECT_EQ(chars, expected) << ::testing::PrintToString(c.Digits);
  }
  // The same entry in a window that is not a Unicode window.
  EXPECT_EQ(AltEntry(Pad({6, 5}), false), std::vector<int>{'A'});
  EXPECT_EQ(AltEntry(Pad({1}), false), std::vector<int>{0x263A});
}

TEST_F(InputTranslationProbe, AltKeypadCodesUseTheOemPageWithoutALeadingZero) {
  const win::UINT oem = win::GetOEMCP();
  // Only these two OEM pages are known here to hold e acute at 130, so on a system with another
  // page the test is skipped.
  if (oem != 437 && oem != 850) GTEST_SKIP() << "OEM code page " << oem;
  // 130 and 233 are e acute in the OEM page and in most ANSI pages respectively.
  EXPECT_EQ(AltEntry(Pad({1, 3, 0})), std::vector<int>{0xE9});
  // The codes with a leading zero go through the keyboard's page. In 1252, 233 is 0xE9 and 128 is
  // the euro sign 0x20AC, while 233 without the zero would be looked up in the OEM page.
  if (KeyboardCodePage() == 1252) {
    EXPECT_EQ(AltEntry(Pad({0, 2, 3, 3})), std::vector<int>{0xE9});
    EXPECT_EQ(AltEntry(Pad({0, 1, 2, 8})), std::vector<int>{0x20AC});
  }
}

TEST_F(InputTranslationProbe, AnotherKeyOrAHandledDigitBreaksTheEntry) {
  // A key that is no keypad digit ends the entry.
  std::vector<win::UINT> keys = Pad({6});
  keys.push_back('B');
  for (win::UINT vk : Pad({5})) keys.push_back(vk);
  // After 6, B, 5 neither 65 nor the single digits may appear: the letter cancels the code, and
  // the later 5 does not start a new one while Alt is still down.
  EXPECT_TRUE(AltEntry(keys).empty());

  // The keypad keys themselves give no characters, and the release character is not passed on
  // as such.
  TLog log;
  TKeyTranslation state;
  TranslateKey(Msg(win::WM_SYSKEYDOWN, win::VK_MENU, AltContext | AltScan), log.KeyCb(), state,
               true);
  TranslateKey(Msg(win::WM_SYSKEYDOWN, (win::VK_NUMPAD0 + 6), AltContext), log.KeyCb(), state,
               true);
  // A first digit other than zero puts the entry in state 3 and is itself the code so far.
  EXPECT_EQ(state.AltState, 3);
  EXPECT_EQ(state.AltCode, 6);
  TranslateKey(Msg(win::WM_SYSKEYDOWN, (win::VK_NUMPAD0 + 5), AltContext), log.KeyCb(), state,
               true);
  // Each further digit is appended in decimal, 6 * 10 + 5 = 65, and no key-up is needed in
  // between.
  EXPECT_EQ(state.AltCode, 65);
  // The release character without bit 31 is an ordinary character.
  TranslateKey(Msg(win::WM_SYSCHAR, 'x', AltScan | AltContext), log.KeyCb(), state, true);
  EXPECT_EQ(log.Chars(), std::vector<int>{'x'});
}

// The codes are chosen so that 32-bit wrapping would show as typed text: 2^32 + 66 would wrap to
// 66, the letter B, and 2^32 + 1 to 1, the symbol 0x263A. An entry that is too long must stay out
// of range however many digits follow.
TEST_F(InputTranslationProbe, LongAltCodesNeitherOverflowNorTypeACharacter) {
  // Twelve nines overflow 32 bits; whatever the code becomes, it is no character code.
  EXPECT_TRUE(AltEntry(Pad({9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9})).empty());
  EXPECT_TRUE(AltEntry(Pad({0, 4, 2, 9, 4, 9, 6, 7, 3, 6, 2})).empty());  // 2^32 + 66
  EXPECT_TRUE(AltEntry(Pad({4, 2, 9, 4, 9, 6, 7, 2, 9, 7})).empty());     // 2^32 + 1
}

TEST_F(InputTranslationProbe, KeypadNavigationKeysAreDigitsWithNumLockOff) {
  // NumLock is a state shared beyond this test, so it is switched back on at the end. The checks
  // in between use EXPECT, which lets the test run on to that line after a failure.
  win::SetNumLock(false);
  // VK_RIGHT 6, VK_CLEAR 5: 'A'; VK_INSERT 0, VK_END 1, VK_DOWN 2, VK_NEXT 3 then VK_LEFT 4,
  // VK_HOME 7, VK_UP 8, VK_PRIOR 9 checked through the code they build.
  EXPECT_EQ(AltEntry({win::VK_RIGHT, win::VK_CLEAR}), std::vector<int>{'A'});
  // Insert is the keypad's 0, so this is the entry 065 with its leading zero.
  EXPECT_EQ(AltEntry({win::VK_INSERT, win::VK_RIGHT, win::VK_CLEAR}), std::vector<int>{'A'});
  EXPECT_EQ(AltEntry({win::VK_END}), std::vector<int>{0x263A});
  EXPECT_EQ(AltEntry({win::VK_DOWN, win::VK_NEXT}), std::vector<int>{0x21A8});  // 23
  EXPECT_EQ(AltEntry({win::VK_LEFT}), std::vector<int>{0x2666});
  EXPECT_EQ(AltEntry({win::VK_HOME}), std::vector<int>{0x2022});
  EXPECT_EQ(AltEntry({win::VK_UP}), std::vector<int>{0x25D8});
  EXPECT_EQ(AltEntry({win::VK_PRIOR}), std::vector<int>{0x25CB});
  win::SetNumLock(true);
}

TEST_F(InputTranslationProbe, HandledKeysSwallowTheirCharacterOnlyRightAfterTheKeyDown) {
  struct Case {
    bool HandleDown;
    std::uint32_t Between;  // 0: none; else a key-up sent before the character
    win::WPARAM Char;
    int Expected;  // -1: swallowed
  };
  // The special form has 0x00FF in the low word and the character in the high word: 0x20AC00FF
  // gives 0x20AC, even right after a handled key down. With an empty high word, 0x00FF is just the
  // character 0xFF. A key-up in between ends the link between key down and character, so the third
  // case passes its 'a'.
  const Case cases[] = {
      {true, 0, 'a', -1},
      {false, 0, 'a', 'a'},
      {true, win::WM_KEYUP, 'a', 'a'},
      {true, 0, 0x00FF | (0x20ACu << 16), 0x20AC},  // the special form always passes
      {false, 0, 0x00FF, 0xFF},
  };
  for (const Case& c : cases) {
    TLog log;
    TKeyTranslation state;
    log.Handle = c.HandleDown;
    EXPECT_TRUE(TranslateKey(Msg(win::WM_KEYDOWN, 'A', 1), log.KeyCb(), state, true));
    EXPECT_EQ(state.LastKind, 1);
    EXPECT_EQ(state.LastHandled, c.HandleDown);
    // Switched off before the key-up is sent, so the key down is the only message the handler
    // takes.
    log.Handle = false;
    if (c.Between != 0) TranslateKey(Msg(c.Between, 'A', Released), log.KeyCb(), state, true);
    // The result is true in every case, also when the character is swallowed: the message was
    // recognised, and only the callback is left out.
    EXPECT_TRUE(TranslateKey(Msg(win::WM_CHAR, c.Char, 1), log.KeyCb(), state, true));
    std::vector<int> expected;
    if (c.Expected >= 0) expected.push_back(c.Expected);
    EXPECT_EQ(log.Chars(), expected) << c.Char;
  }
}

TEST_F(InputTranslationProbe, AnsiWindowsConvertCharactersThroughTheKeyboardPage) {
  TLog log;
  TKeyTranslation state;
  TranslateKey(Msg(win::WM_CHAR, 'A', 1), log.KeyCb(), state, false);
  if (KeyboardCodePage() == 1252) {
    TranslateKey(Msg(win::WM_CHAR, 0x80, 1), log.KeyCb(), state, false);
    TranslateKey(Msg(win::WM_CHAR, 0xE9, 1), log.KeyCb(), state, false);
    EXPECT_EQ(log.Chars(), (std::vector<int>{'A', 0x20AC, 0xE9}));
  } else {
    // On other keyboard pages the codes above 127 mean different characters, so only the ASCII
    // letter is compared.
    EXPECT_EQ(log.Chars(), std::vector<int>{'A'});
  }
  // A value above 255 is no byte of a code page and comes back unchanged, whereas the byte 0x80 is
  // converted to the same character.
  EXPECT_EQ(ToWideChar(0x20AC, 1252), 0x20AC);
  EXPECT_EQ(ToWideChar(0x80, 1252), 0x20AC);
  EXPECT_EQ(ToWideChar(0x41, 437), 0x41);
  EXPECT_EQ(ToWideChar(0x82, 437), 0xE9);
}

TEST_F(InputTranslationProbe, KeyShiftStateReadsAltFromTheContextBit) {
  EXPECT_EQ(KeyShiftState(AltContext), ssAlt);
  EXPECT_EQ(KeyShiftState(0), 0);
  // Every bit except 29 is set here, so reading Alt from any other bit of the parameter would
  // fail.
  EXPECT_EQ(KeyShiftState(~AltContext), 0);
}
