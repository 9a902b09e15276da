/*
 * Shifts integer rectangles and keeps a growing list of them, in which Count marks the used front
 * of Items and the wrapper empties its own copy on disposal.
 */
#include "core/values/qxRectUtils.h"

#include <algorithm>

#include "core/base/kvExceptions.h"

namespace kyv {

void OffsetRectBy(TRect& r, std::int32_t dx, std::int32_t dy) {
  r.left += dx;
  r.top += dy;
  r.right += dx;
  r.bottom += dy;
}

void TRectList::Clear() {
  Items.clear();
  Items.shrink_to_fit();
  Count = 0;
}

std::int32_t TRectList::Add(const TRect& r) {
  if (!(r.left < r.right && r.top < r.bottom)) return -1;
  std::int64_t capacity = static_cast<std::int64_t>(Items.size());
  // Capacity goes 0, 4, 8, 16, so the fifth Add grows it from 4 to 8. Doubling in 64 bits can't
  // overflow before the range check below.
  if (Count >= capacity) capacity = capacity == 0 ? 4 : capacity * 2;
  // Still too small: a Count set beyond the storage by hand, or the end of the 32-bit range.
  if (Count < 0 || Count >= capacity || capacity > INT32_MAX) AssertFailed("", __FILE__, 74);
  if (capacity > static_cast<std::int64_t>(Items.size()))
    Items.resize(static_cast<std::size_t>(capacity));
  Items[static_cast<std::size_t>(Count)] = r;
  return Count++;
}

bool TRectList::ContainsPoint(std::int32_t x, std::int32_t y) const {
  // Slots from Count on are spare capacity, not rectangles, and must not be searched.
  std::int32_t n = std::min<std::int64_t>(Count, static_cast<std::int64_t>(Items.size()));
  for (std::int32_t i = 0; i < n; ++i) {
    const TRect& r = Items[static_cast<std::size_t>(i)];
    if (r.left <= x && x < r.right && r.top <= y && y < r.bottom) return true;
  }
  return false;
}

TRectListWrapper::TRectListWrapper(const TRectList& list) : List(list) {}

void TRectListWrapper::Dispose() {
  List.Clear();
  TRefObject::Dispose();
}

}  // namespace kyv
