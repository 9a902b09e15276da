// The virtual-key codes the controls answer and the shift-state bits that count as modifiers
// there, shared by every control instead of each keeping its own copy.
#pragma once

#include <cstdint>

#include "ui/forms/qxInputTypes.h"

namespace kyv {

inline constexpr std::uint16_t vkBack = 8, vkTab = 9, vkReturn = 13, vkEscape = 27, vkSpace = 32,
                               vkPrior = 33, vkNext = 34, vkEnd = 35, vkHome = 36, vkLeft = 37,
                               vkUp = 38, vkRight = 39, vkDown = 40, vkInsert = 45, vkDelete = 46,
                               vkA = 65, vkC = 67, vkV = 86, vkY = 89, vkZ = 90;
// Win, Shift, Alt and Ctrl: the bits a plain key press has none of.
inline constexpr std::uint8_t ModifierMask = ssWin | ssShift | ssAlt | ssCtrl;

}  // namespace kyv
