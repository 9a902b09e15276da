// Raw window messages to the forms' input events: mouse buttons to button and action codes,
// wheel deltas to whole notches, key messages to key-down, key-up and character events (with
// the Alt + keypad character entry), and the shift-state readers.
#pragma once

#include <cstdint>

#include "platform/window/WinUser.h"
#include "ui/app/winHooks.h"
#include "ui/events/qxMethod.h"

namespace kyv {

// (shift, x, y, button, action)
using TMouseCallback =
    TMethod<void(std::uint8_t, std::int32_t, std::int32_t, std::int32_t, std::uint8_t)>;
// (shift, x, y, steps)
using TWheelCallback = TMethod<void(std::uint8_t, std::int32_t, std::int32_t, std::int32_t)>;
// (shift, key, kind); the receiver sets key to 0 when it handled the key
using TKeyCallback = TMethod<void(std::uint8_t, std::uint16_t&, std::uint8_t)>;

// One per window, kept by its controller.
struct TKeyTranslation {
  std::int32_t AltCode = 0;
  // 0 idle, 1 Alt pressed, 2 digits after a leading 0 (ANSI page), 3 digits (OEM page)
  std::int32_t AltState = 0;
  std::uint8_t LastKind = 0;
  bool LastHandled = false;
};

// The number of "MSWHEEL_ROLLMSG" (WM_MOUSEWHEEL until the unit's start-up registers it).
extern std::uint32_t WheelRollMessage;
void winInputMessagesInitialization();

std::uint8_t MouseShiftState(win::WPARAM keyFlags);
std::uint8_t KeyShiftState(win::LPARAM lParam);
// Only the four modifier bits.
inline std::uint8_t ShiftKeys(std::uint8_t shift) {
  return shift & 0x0F;
}

bool TranslateMouse(const winHooks::TWndMessage& msg, const TMouseCallback& callback);
// The wheel accumulator is shared by all windows of the process.
bool TranslateWheel(win::HWND window, const winHooks::TWndMessage& msg,
                    const TWheelCallback& callback);
std::int32_t& WheelAccumulator();
bool TranslateKey(const winHooks::TWndMessage& msg, const TKeyCallback& callback,
                  TKeyTranslation& state, bool unicodeWindow);

// The ANSI code page of the keyboard layout's language.
std::uint32_t KeyboardCodePage();
// The character of an Alt + keypad code: 1..32 the pictures of the control codes, 33..255 the
// byte in the keyboard's ANSI page (ansi) or the OEM page; 0 for 0 and codes from 256.
char16_t AltCodeChar(std::int32_t code, bool ansi);
// One byte of the code page as a character (0 when it has none); codes from 256 unchanged.
std::uint32_t ToWideChar(std::uint32_t code, std::uint32_t codePage);

}  // namespace kyv
