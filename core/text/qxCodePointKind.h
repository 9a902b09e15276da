// How a code point draws, by its general category in the Unicode version of the generated
// table: a reader cannot tell such characters apart, or from what they sit on, by their look.
#pragma once

#include <cstdint>

namespace kyv {

enum TCodePointKind : std::uint8_t {
  cpkOther = 0,
  // Nonspacing and enclosing marks (Mn, Me): drawn over the character before, taking no room.
  cpkNonSpacingMark = 1,
  // Spacing marks (Mc): joined to the character before, taking room of their own.
  cpkSpacingMark = 2,
  // Private-use, unassigned and noncharacter code points (Co, Cn): no glyph of their own, every
  // one drawn as the same empty box.
  cpkNoGlyph = 3,
};

// Surrogate code points are cpkOther; beyond U+10FFFF there are no characters (cpkNoGlyph).
TCodePointKind CodePointKind(char32_t c);

}  // namespace kyv
