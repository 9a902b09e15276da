/*
 * Turns raw mouse, wheel and key messages into callbacks; a false result means that no callback
 * was made. Mouse and wheel messages carry Shift, Ctrl and the buttons in their flags, while key
 * messages need the keyboard state. TranslateKey keeps a TKeyTranslation between calls: it lets a
 * handled key press swallow its character and gathers the digits of an Alt + keypad code until Alt
 * is released. A window's key messages must therefore arrive in order and with the same record.
 */
#include "ui/forms/winInputMessages.h"

#include <cstdlib>

#include "core/os/winWndAPI.h"
#include "platform/os/WinNls.h"
#include "platform/window/WinInput.h"
#include "ui/forms/qxInputTypes.h"

namespace kyv {

std::uint32_t WheelRollMessage = win::WM_MOUSEWHEEL;

namespace {

// The code page 437 pictures of the control codes 1..32.
constexpr char16_t ControlPictures[32] = {
    0x263A, 0x263B, 0x2665, 0x2666, 0x2663, 0x2660, 0x2022, 0x25D8, 0x25CB, 0x25D9, 0x2642,
    0x2640, 0x266A, 0x266B, 0x263C, 0x25BA, 0x25C4, 0x2195, 0x203C, 0x00B6, 0x00A7, 0x25AC,
    0x21A8, 0x2191, 0x2193, 0x2192, 0x2190, 0x221F, 0x2194, 0x25B2, 0x25BC, 0x0020};

// GetKeyState sets the high bit while the key is down, which makes its signed result negative; the
// low bit is the toggle that KeypadDigit reads for Num Lock.
bool KeyDown(int vk) {
  return win::GetKeyState(vk) < 0;
}

std::uint8_t WinKeyBit() {
  return KeyDown(win::VK_LWIN) || KeyDown(win::VK_RWIN) ? ssWin : 0;
}

// Sign-extends the word, because coordinates and wheel deltas can be negative: 0xFFF6 gives -10,
// not 65526.
std::int32_t LowWord(std::int64_t v) {
  return static_cast<std::int16_t>(v & 0xFFFF);
}
std::int32_t HighWord(std::int64_t v) {
  return static_cast<std::int16_t>((v >> 16) & 0xFFFF);
}

// The keypad digit of a key, -1 for other keys; with Num Lock off the navigation keys stand for
// the digits printed on them.
std::int32_t KeypadDigit(std::uint32_t vk) {
  if (vk >= win::VK_NUMPAD0 && vk <= win::VK_NUMPAD9)
    return static_cast<std::int32_t>(vk - win::VK_NUMPAD0);
  if (win::GetKeyState(win::VK_NUMLOCK) & 1) return -1;
  switch (vk) {
    case win::VK_INSERT:
      return 0;
    case win::VK_END:
      return 1;
    case win::VK_DOWN:
      return 2;
    case win::VK_NEXT:
      return 3;
    case win::VK_LEFT:
      return 4;
    case win::VK_CLEAR:
      return 5;
    case win::VK_RIGHT:
      return 6;
    case win::VK_HOME:
      return 7;
    case win::VK_UP:
      return 8;
    case win::VK_PRIOR:
      return 9;
    default:
      return -1;
  }
}

// The key is a copy passed on by reference, so a zero set by the receiver is visible here after
// the call. LastKind and LastHandled then decide what TranslateKey does with the character message
// that follows.
void Send(const TKeyCallback& callback, TKeyTranslation& state, win::LPARAM lParam,
          std::uint16_t key, std::uint8_t kind) {
  std::uint8_t shift = KeyShiftState(lParam);
  callback(shift, key, kind);
  state.LastKind = kind;
  state.LastHandled = key == 0;
}

}  // namespace

void winInputMessagesInitialization() {
  std::uint32_t msg = WndAPI().RegisterWindowMessage(u"MSWHEEL_ROLLMSG");
  // Registration answers 0 on failure; the variable then keeps WM_MOUSEWHEEL.
  if (msg) WheelRollMessage = msg;
}

std::uint8_t MouseShiftState(win::WPARAM keyFlags) {
  std::uint8_t shift = WinKeyBit();
  if (keyFlags & win::MK_SHIFT) shift |= ssShift;
  if (keyFlags & win::MK_CONTROL) shift |= ssCtrl;
  if (keyFlags & win::MK_LBUTTON) shift |= ssLeft;
  if (keyFlags & win::MK_RBUTTON) shift |= ssRight;
  if (keyFlags & win::MK_MBUTTON) shift |= ssMiddle;
  // The mouse flags have no bit for Alt, so it is read from the keyboard.
  if (KeyDown(win::VK_MENU)) shift |= ssAlt;
  return shift;
}

std::uint8_t KeyShiftState(win::LPARAM lParam) {
  std::uint8_t shift = WinKeyBit();
  if (KeyDown(win::VK_SHIFT)) shift |= ssShift;
  if (KeyDown(win::VK_CONTROL)) shift |= ssCtrl;
  if (lParam & (win::LPARAM{1} << 29)) shift |= ssAlt;
  return shift;
}

bool TranslateMouse(const winHooks::TWndMessage& msg, const TMouseCallback& callback) {
  if (msg.Msg < win::WM_MOUSEMOVE || msg.Msg > win::WM_MBUTTONDBLCLK) return false;
  std::int32_t button = 0;
  std::uint8_t action = 0;
  if (msg.Msg != win::WM_MOUSEMOVE) {
    // WM_RBUTTONUP is 4 past WM_LBUTTONDOWN: 4 / 3 = 1 picks button code 4, and 4 % 3 + 1 = 2 is
    // the release.
    std::uint32_t index = msg.Msg - win::WM_LBUTTONDOWN;  // three messages per button
    static constexpr std::int32_t Buttons[3] = {1, 4, 5};
    button = Buttons[index / 3];
    action = static_cast<std::uint8_t>(index % 3 + 1);
  }
  std::uint8_t shift = MouseShiftState(msg.WordParam);
  std::int32_t x = LowWord(msg.LongParam);
  std::int32_t y = HighWord(msg.LongParam);
  // Windows sends the double click in place of the second press, so a press is reported first to
  // keep presses and releases paired.
  if (action == 3) callback(shift, x, y, button, 1);
  callback(shift, x, y, button, action);
  return true;
}

std::int32_t& WheelAccumulator() {
  static std::int32_t accumulator = 0;
  return accumulator;
}

bool TranslateWheel(win::HWND window, const winHooks::TWndMessage& msg,
                    const TWheelCallback& callback) {
  if (msg.Msg != win::WM_MOUSEWHEEL && msg.Msg != WheelRollMessage) return false;
  // Wheel messages carry screen coordinates, unlike the other mouse messages; without a window
  // they are passed on unconverted.
  win::POINT pt{LowWord(msg.LongParam), HighWord(msg.LongParam)};
  if (window) win::ScreenToClient(window, &pt);
  std::int32_t& acc = WheelAccumulator();
  // Parts of a notch add up over several messages. Deltas of 50, 50 and 50 reach 150: the third
  // call reports one step and leaves 30. Division truncates toward zero, so -150 reports -1 and
  // leaves -30.
  acc += HighWord(static_cast<std::int64_t>(msg.WordParam));
  if (std::abs(acc) < win::WHEEL_DELTA) return false;
  std::int32_t steps = acc / win::WHEEL_DELTA;
  acc -= steps * win::WHEEL_DELTA;
  callback(MouseShiftState(msg.WordParam & 0xFFFF), pt.x, pt.y, steps);
  return true;
}

bool TranslateKey(const winHooks::TWndMessage& msg, const TKeyCallback& callback,
                  TKeyTranslation& state, bool unicodeWindow) {
  switch (msg.Msg) {
    case win::WM_KEYDOWN:
    case win::WM_SYSKEYDOWN: {
      auto vk = static_cast<std::uint32_t>(msg.WordParam & 0xFFFF);
      Send(callback, state, msg.LongParam, static_cast<std::uint16_t>(vk), 1);
      // Alt code entry goes on only when Alt is the sole modifier and the receiver left the key
      // alone.
      if (state.LastHandled || KeyShiftState(msg.LongParam) != ssAlt) return true;
      std::int32_t digit = KeypadDigit(vk);
      if (vk == win::VK_MENU) {
        state.AltState = 1;
        state.AltCode = 0;
      } else if (digit >= 0) {
        // The first digit picks the code page and then counts like the rest: 0, 2, 3, 3 gives
        // state 2 and code 233, while 1, 3, 0 gives state 3 and code 130. The cap keeps a long run
        // of digits from overflowing.
        if (state.AltState == 1) state.AltState = digit == 0 ? 2 : 3;
        if (state.AltState != 0) state.AltCode = std::min(state.AltCode * 10 + digit, 99999);
      } else {
        state.AltState = 0;
      }
      return true;
    }
    case win::WM_KEYUP:
    case win::WM_SYSKEYUP:
      Send(callback, state, msg.LongParam, static_cast<std::uint16_t>(msg.WordParam & 0xFFFF), 0);
      return true;
    case win::WM_CHAR:
    case win::WM_SYSCHAR: {
      // Scan code 0x38 with the release bit 31 marks the character Windows makes itself when Alt
      // goes up. It is consumed in every case and replaced by the one worked out from AltCode, if
      // there is one.
      bool altRelease =
          ((msg.LongParam >> 16) & 0xFF) == 0x38 && (msg.LongParam & (win::LPARAM{1} << 31)) != 0;
      if (altRelease) {
        if (state.AltState == 2 || state.AltState == 3) {
          char16_t ch = AltCodeChar(state.AltCode, state.AltState == 2);
          if (ch >= 32) Send(callback, state, msg.LongParam, ch, 2);
        }
        state.AltState = 0;
        return true;
      }
      // Here the low word 0xFF only marks that the character is in the high word: 0x00E900FF gives
      // 0x00E9. Such a character passes even after a handled key press.
      bool special = unicodeWindow && (msg.WordParam & 0xFFFF) == 0x00FF &&
                     ((msg.WordParam >> 16) & 0xFFFF) != 0;
      // A key that was handled produces no character.
      if (state.LastKind == 1 && state.LastHandled && !special) return true;
      std::uint32_t ch;
      if (unicodeWindow) {
        ch = special ? (msg.WordParam >> 16) & 0xFFFF : msg.WordParam & 0xFFFF;
      } else {
        ch = ToWideChar(msg.WordParam & 0xFF, KeyboardCodePage());
      }
      Send(callback, state, msg.LongParam, static_cast<std::uint16_t>(ch), 2);
      return true;
    }
    default:
      return false;
  }
}

std::uint32_t KeyboardCodePage() {
  // Languages are 16 bits wide, so 0x10000 matches none and the first call does the lookup. Later
  // calls repeat it only when the layout's language changes.
  static std::uint32_t cachedLanguage = 0x10000;
  static std::uint32_t cachedPage = 0;
  auto language = static_cast<std::uint32_t>(
      reinterpret_cast<std::uintptr_t>(win::GetKeyboardLayout(0)) & 0xFFFF);
  if (language != cachedLanguage) {
    cachedLanguage = language;
    char digits[16] = {};
    win::GetLocaleInfoA(language, win::LOCALE_IDEFAULTANSICODEPAGE, digits, sizeof digits);
    std::uint32_t page = 0;
    bool any = false;
    for (char* p = digits; *p >= '0' && *p <= '9'; ++p) {
      page = page * 10 + static_cast<std::uint32_t>(*p - '0');
      any = true;
    }
    // The buffer starts zeroed, so without any digits in it the system's ANSI page is used.
    cachedPage = any ? page : win::GetACP();
  }
  return cachedPage;
}

std::uint32_t ToWideChar(std::uint32_t code, std::uint32_t codePage) {
  if (code >= 256) return code;
  char byte = static_cast<char>(code);
  char16_t wide = 0;
  if (win::MultiByteToWideChar(codePage, win::MB_USEGLYPHCHARS, &byte, 1, &wide, 1) != 1) return 0;
  return wide;
}

char16_t AltCodeChar(std::int32_t code, bool ansi) {
  if (code <= 0 || code >= 256) return 0;
  if (code <= 32) return ControlPictures[code - 1];
  return static_cast<char16_t>(
      ToWideChar(static_cast<std::uint32_t>(code), ansi ? KeyboardCodePage() : win::CP_OEMCP));
}

}  // namespace kyv
