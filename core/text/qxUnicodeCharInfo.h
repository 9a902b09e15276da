// Character categories of the UTF-16 code units, for text editing that must know which
// characters are combining marks.
#pragma once

#include <cstdint>

namespace kyv {

// Categories.
constexpr std::uint8_t ccUnassigned = 0;  // unassigned or unlisted
constexpr std::uint8_t ccLetter = 1;
constexpr std::uint8_t ccCombiningMark = 2;
constexpr std::uint8_t ccNumber = 3;   // digit or other number
constexpr std::uint8_t ccSpace = 4;    // space separator
constexpr std::uint8_t ccControl = 5;  // control or format character
constexpr std::uint8_t ccPunctuation = 6;
constexpr std::uint8_t ccSymbol = 7;

struct TWideCharInfo {
  std::uint8_t Category;
};

// The table of 65536 entries, one per code unit; built once, read-only afterwards.
const TWideCharInfo* WideCharInfoTable();

inline std::uint8_t CharCategory(char16_t c) {
  return WideCharInfoTable()[c].Category;
}

}  // namespace kyv
