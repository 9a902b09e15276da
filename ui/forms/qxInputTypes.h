// Key names and shortcut texts (such as Ctrl+PgUp), and the wheel record that controls share to
// claim one wheel event.
#pragma once

#include <cstdint>
#include <string>

namespace kyv {

class TRefObject;

struct TShortCut {
  std::uint16_t Key = 0;   // virtual-key code; 0 none
  std::uint8_t Shift = 0;  // 1 Windows key, 2 Shift, 4 Alt, 8 Ctrl
  std::uint8_t Mask = 0;   // the modifier bits that must match; 15 when parsed
};

// The shift-state bits of every input event.
enum : std::uint8_t {
  ssWin = 0x01,
  ssShift = 0x02,
  ssAlt = 0x04,
  ssCtrl = 0x08,
  ssLeft = 0x10,
  ssRight = 0x20,
  ssMiddle = 0x40,
};

// The short name when preferred and there is one, else the display name (PageUp, LWin ...);
// "#" and the code in hexadecimal (#E5) for a code without a name.
std::u16string KeyName(std::int32_t code, bool preferShort);
// By display name or short name, without regard to case, or "#" and hexadecimal digits; 0 for
// a text that names no key.
std::int32_t KeyFromName(const std::u16string& text);
// "Ctrl" 8, "Alt" 4, "Shift" 2, "Cmd" 1 (exactly so written); anything else 0.
std::uint8_t ModifierFromName(const std::u16string& text);
std::u16string ShortCutToText(const TShortCut& shortCut);
bool ParseShortCut(const std::u16string& text, TShortCut& shortCut);

// One wheel event as the controls under the pointer share it.
struct TWheelRecord {
  TRefObject* Owner = nullptr;     // the control that claimed the event; not counted
  std::int32_t VerticalSteps = 0;  // whole notches, positive away from the user
  std::int32_t HorizontalSteps = 0;
  std::uint8_t Flag = 0;
  float HorizontalPixelDelta = 0;
  float VerticalPixelDelta = 0;
};

TWheelRecord MakeWheelRecord(std::int32_t verticalSteps, std::int32_t horizontalSteps,
                             TRefObject* owner);
// The first claim sets the owner; true when the owner is nil afterwards or is the control.
bool ClaimWheel(TWheelRecord& record, TRefObject* control);
// The pixel deltas when the control's claim succeeds, else (0, 0).
void WheelPixelDelta(TWheelRecord& record, TRefObject* control, float& horizontal, float& vertical);

}  // namespace kyv
