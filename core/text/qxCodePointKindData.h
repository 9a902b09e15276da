// The compact form of the code point kinds (generated into qxCodePointKindData.cpp).
#pragma once

#include <cstdint>

namespace kyv {

struct TCodePointKindRange {
  char32_t First;
  char32_t Last;
  std::uint8_t Kind;  // a TCodePointKind
};

// Sorted, not overlapping; code points in no range are of kind cpkOther.
extern const TCodePointKindRange CodePointKindRanges[];
extern const int CodePointKindRangesCount;

}  // namespace kyv
