/*
 * Finds the kind of a code point by binary search in a sorted table of ranges.
 */
#include "core/text/qxCodePointKind.h"

#include <algorithm>

#include "core/text/qxCodePointKindData.h"

namespace kyv {

TCodePointKind CodePointKind(char32_t c) {
  if (c > 0x10FFFF) return cpkNoGlyph;
  const TCodePointKindRange* end = CodePointKindRanges + CodePointKindRangesCount;
  const TCodePointKindRange* range =
      std::upper_bound(CodePointKindRanges, end, c,
                       [](char32_t code, const TCodePointKindRange& r) { return code < r.First; });
  if (range == CodePointKindRanges) return cpkOther;
  // The search stopped at the first range starting after c, so only the one before can hold it.
  --range;
  return c <= range->Last ? static_cast<TCodePointKind>(range->Kind) : cpkOther;
}

}  // namespace kyv
