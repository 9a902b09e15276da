// How keys, mouse buttons and the wheel of a show become actions: per show a table of key
// bindings by virtual-key code, the actions of the left and right button and of the double
// click, and the screen-saver rules that end the show on any key, held button or real move.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "core/base/TRef.h"
#include "show/objects/qxKyvActions.h"

namespace kyv {

class TIniFile;
class TMouseMoveDetector;

// Key event kinds.
inline constexpr std::uint8_t KeyKindUp = 0;
inline constexpr std::uint8_t KeyKindDown = 1;
inline constexpr std::uint8_t KeyKindChar = 2;
// Mouse event kinds and buttons.
inline constexpr std::uint8_t MouseKindMove = 0;
inline constexpr std::uint8_t MouseKindPress = 1;
inline constexpr std::uint8_t MouseKindRelease = 2;
inline constexpr std::uint8_t MouseKindDoubleClick = 3;
inline constexpr std::int32_t MouseButtonLeft = 1;
inline constexpr std::int32_t MouseButtonRight = 4;
inline constexpr std::int32_t MouseButtonMiddle = 5;
// A wheel notch moves the show by this much.
inline constexpr std::int32_t WheelStepMs = 700;

// One key binding; bindings of one key form a list, newest first.
class TKeyMap : public TRefObject {
 public:
  TRef<TKeyMap> Next;
  std::uint8_t Mask = 0;   // modifier bits compared
  std::uint8_t Value = 0;  // required value of the masked bits
  std::uint8_t Kind = 0;   // key event kind that matches
  TKyvActionInfo Action;
};

class TInputMappingClass : public TRefObject {
 public:
  // The mapping a show's project asks for.
  explicit TInputMappingClass(const TIniFile* ini);

  // The binding for the key event; nil when none (and for codes of 256 and more).
  TKeyMap* FindKey(std::uint8_t shift, std::int32_t key, std::uint8_t kind) const;
  // The action of a mouse event (code 0 for none).
  void MouseAction(TKyvActionInfo& action, std::uint8_t shift, std::int32_t x, std::int32_t y,
                   std::int32_t button, std::uint8_t kind);

  std::array<TRef<TKeyMap>, 256> Keys;
  TKyvActionInfo LeftAction;
  TKyvActionInfo RightAction;
  TKyvActionInfo DoubleClickAction;
  TRef<TMouseMoveDetector> MoveDetector;
  bool ControlPermitted = true;
  bool ScreenSaver = false;
  TRef<TKeyMap> CatchAll;  // screen-saver mode: every key closes

 private:
  void AddKey(std::int32_t key, std::int32_t code, std::uint8_t value = 0, std::int32_t number = 0);
};

// The action of a mouse-button option as the show's settings write it ("Exit", "Next slide",
// "Prev. slide", "Help", "Pause", "Go to first"); code 0 for any other text.
void MouseActionByName(const std::u16string& text, TKyvActionInfo& action);

}  // namespace kyv
