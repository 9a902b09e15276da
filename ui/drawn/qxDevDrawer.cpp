/*
 * Keeps the drawer's place in its window and gathers invalidated rectangles into one, which
 * EndPaint returns and clears.
 */
#include "ui/drawn/qxDevDrawer.h"

namespace kyv {

void TDevDrawer::SetBounds(std::uint64_t window, const TRect& rect) {
  Target = window;
  X = rect.left;
  Y = rect.top;
  Width = rect.right - rect.left;
  Height = rect.bottom - rect.top;
}

void TDevDrawer::Invalidate(const TRect& rect) {
  if (IsEmptyRect(rect)) return;
  // A union with an empty {0, 0, 0, 0} would stretch the area to the origin.
  InvalidRect = IsEmptyRect(InvalidRect) ? rect : UnionRects(InvalidRect, rect);
}

TRect TDevDrawer::EndPaint() {
  TRect r = InvalidRect;
  InvalidRect = {};
  return r;
}

}  // namespace kyv
