/*
 * Expands the compact range lists into a flat table with one category per UTF-16 code unit, so
 * that a lookup is a single index.
 */
#include "core/text/qxUnicodeCharInfo.h"

#include "core/text/qxUnicodeCharInfoData.h"

namespace kyv {

namespace {

void ApplyRanges(TWideCharInfo* table, const TCharRange* ranges, int count, std::uint8_t category) {
  for (int r = 0; r < count; ++r)
    for (int k = 0; k < ranges[r].Count; ++k) table[ranges[r].First + k].Category = category;
}

}  // namespace

const TWideCharInfo* WideCharInfoTable() {
  static const TWideCharInfo* const table = [] {
    // The empty parentheses zero the array, so units in no range stay ccUnassigned.
    auto* t = new TWideCharInfo[65536]();  // lives until the process ends
    ApplyRanges(t, CasedLetterRanges, CasedLetterRangesCount, ccLetter);
    for (int i = 0; i < CategoryTablesCount; ++i)
      ApplyRanges(t, CategoryTables[i].Ranges, CategoryTables[i].Count, CategoryTables[i].Category);
    return t;
  }();
  return table;
}

}  // namespace kyv
