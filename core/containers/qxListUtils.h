// Growth of dynamic-array lists: an array whose length is the capacity and a count.
#pragma once

#include <cstdint>
#include <limits>
#include <vector>

#include "core/base/kvExceptions.h"

namespace kyv {

template <class T>
struct TDynList {
  std::vector<T> Items;  // its length is the capacity
  std::int32_t Count = 0;
};

// Fails the unit's growth assertion (n below 1, or a count beyond the 32-bit range).
[[noreturn]] void ListReserveFailed();

// Adds n entries at the end and answers the index of the first. When the capacity does not
// suffice it becomes minimum (when below it) or doubles, repeatedly, and the storage is
// resized once.
template <class T>
std::int32_t ListReserve(TDynList<T>& list, std::int32_t n, std::int32_t minimum) {
  std::int64_t count = std::int64_t{list.Count} + n;
  if (n < 1 || list.Count < 0 || count > std::numeric_limits<std::int32_t>::max())
    ListReserveFailed();
  std::int64_t capacity = static_cast<std::int64_t>(list.Items.size());
  if (capacity < count) {
    // A minimum below 1 would leave an empty array doubling for ever.
    std::int64_t floor = minimum < 1 ? 1 : minimum;
    while (capacity < count) capacity = capacity < floor ? floor : capacity * 2;
    list.Items.resize(static_cast<std::size_t>(capacity));
  }
  std::int32_t first = list.Count;
  list.Count = static_cast<std::int32_t>(count);
  return first;
}

}  // namespace kyv
