/*
 * Does the rectangle arithmetic for layout and clipping and counts references to shared clips.
 * Right and bottom edges are exclusive, and rectangles without area count as empty whatever their
 * coordinates.
 */
#include "ui/frames/qxDrawFrameUtils.h"

#include <algorithm>

#include "core/base/kvExceptions.h"

namespace kyv {

TRect MakeRect(std::int32_t left, std::int32_t top, std::int32_t right, std::int32_t bottom) {
  return {left, top, right, bottom};
}

bool IsRectEmpty(const TRect& r) {
  return r.right <= r.left || r.bottom <= r.top;
}

bool IntersectRectInPlace(TRect& a, const TRect& b) {
  // Rectangles that only touch do not intersect: 0..10 and 10..20 give left 10 and right 10, which
  // is empty.
  TRect r{std::max(a.left, b.left), std::max(a.top, b.top), std::min(a.right, b.right),
          std::min(a.bottom, b.bottom)};
  if (IsRectEmpty(r)) {
    a = InvertedRect;
    return false;
  }
  a = r;
  return true;
}

void OffsetRect(TRect& dst, const TRect& src, const TPoint& offset) {
  dst = {src.left + offset.x, src.top + offset.y, src.right + offset.x, src.bottom + offset.y};
}

void ClearRect(TRect& r) {
  r = {};
}

void UnionRect(TRect& a, const TRect& b) {
  if (IsRectEmpty(b)) return;
  if (IsRectEmpty(a)) {
    a = b;
    return;
  }
  a = {std::min(a.left, b.left), std::min(a.top, b.top), std::max(a.right, b.right),
       std::max(a.bottom, b.bottom)};
}

TClipRef* TClipRef::Make(const TRect& rect) {
  return new TClipRef(rect);
}

void TClipRef::Release() {
  --RefCount;
  if (RefCount < 1) {
    // Fails when Release is called without a matching AddRef, since the count starts at 0 and
    // would reach -1.
    KYV_ASSERT(RefCount == 0, "");
    delete this;
  }
}

bool ClipRefEquals(const TClipRef* clip, const TRect& rect) {
  if (!clip) return false;
  return clip->Rect == rect || (IsRectEmpty(clip->Rect) && IsRectEmpty(rect));
}

}  // namespace kyv
