// The compact form of the case-folding table (generated into qxCaseFoldingData.cpp).
#pragma once

#include <cstdint>

namespace kyv {

// One run of mappings. A running code point starts at 0 for each table; Count times
// (magnitude of Count) it advances by Stride and maps to itself plus Delta, or minus Delta
// when Count is negative.
struct TCaseFoldRecord {
  std::uint16_t Stride;
  std::uint16_t Delta;
  std::int8_t Count;
};

// Simple case folding: the mappings of status C (common to simple and full folding) and of
// status S (simple folding where the full one differs).
extern const TCaseFoldRecord CommonCaseFoldings[];
extern const int CommonCaseFoldingsCount;
extern const TCaseFoldRecord SimpleCaseFoldings[];
extern const int SimpleCaseFoldingsCount;

}  // namespace kyv
