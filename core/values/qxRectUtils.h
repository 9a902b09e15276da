// Lists of integer rectangles (dirty regions and hit areas).
#pragma once

#include <cstdint>
#include <vector>

#include "core/base/SysObj.h"
#include "core/base/kvTypes.h"

namespace kyv {

// Moves all four coordinates.
void OffsetRectBy(TRect& r, std::int32_t dx, std::int32_t dy);

// A growable list of non-empty rectangles; the length of Items is the capacity.
struct TRectList {
  std::vector<TRect> Items;
  std::int32_t Count = 0;

  // Releases the items; Count 0.
  void Clear();
  // -1 for an empty rectangle (not left < right and top < bottom); else its new index.
  std::int32_t Add(const TRect& r);
  // True when some rectangle has left <= x < right and top <= y < bottom.
  bool ContainsPoint(std::int32_t x, std::int32_t y) const;
};

// Holds its own copy of a TRectList so that the list can be handed on by reference count.
class TRectListWrapper : public TRefObject {
 public:
  explicit TRectListWrapper(const TRectList& list);
  TRectList List;

 protected:
  void Dispose() override;
};

}  // namespace kyv
