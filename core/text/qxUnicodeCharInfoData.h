// The compact form of the character-category table (generated into qxUnicodeCharInfoData.cpp).
#pragma once

#include <cstdint>

namespace kyv {

struct TCharRange {
  std::uint16_t First;
  std::uint16_t Count;
};

struct TCategoryTable {
  std::uint8_t Category;
  const TCharRange* Ranges;
  int Count;
};

// Characters that take part in case mapping; they are letters before any table applies.
extern const TCharRange CasedLetterRanges[];
extern const int CasedLetterRangesCount;

// The category tables in the order they apply, a later one overwriting an earlier one.
extern const TCategoryTable CategoryTables[];
extern const int CategoryTablesCount;

}  // namespace kyv
