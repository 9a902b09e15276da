/*
 * Appends figures to a path as a flat run of points tagged with kinds. The shape builders push
 * corners in drawing order through PathAddPoint, which takes a slot from PathGrow and fills it.
 * Each figure opens with a move point, so shapes can follow one another in one path.
 */
#include "image/draw/qxRasterizerTypes.h"

#include <cstdint>

#include "core/base/kvExceptions.h"

namespace kyv {

std::int32_t PathGrow(TPath& path) {
  std::int64_t capacity = static_cast<std::int64_t>(path.Points.size());
  // Storage starts at 16 points and doubles when full, so 16 used points lead to 32. The 64-bit
  // sum cannot wrap before the range check below.
  if (path.Count >= capacity) capacity = capacity == 0 ? 16 : capacity * 2;
  // Still too small: a Count set beyond the storage by hand, or the end of the 32-bit range.
  if (path.Count < 0 || path.Count >= capacity || capacity > INT32_MAX)
    AssertFailed("", __FILE__, 71);
  if (capacity > static_cast<std::int64_t>(path.Points.size()))
    path.Points.resize(static_cast<std::size_t>(capacity));
  return path.Count++;
}

std::int32_t PathAddPoint(TPath& path, float x, float y, std::int32_t kind) {
  std::int32_t index = PathGrow(path);
  path.Points[static_cast<std::size_t>(index)] = TPathItem{x, y, kind};
  return index;
}

void PathAddRect(TPath& path, float x, float y, float width, float height) {
  PathAddPoint(path, x, y, PathMove);
  PathAddPoint(path, x + width, y, PathLine);
  PathAddPoint(path, x + width, y + height, PathLine);
  PathAddPoint(path, x, y + height, PathLine);
  PathAddPoint(path, x, y, PathLine);
}

// A 100 by 50 box at (10, 10) with inset 1 gives an outer figure from (9, 9) to (111, 61) and an
// inner one from (11, 11) to (109, 59).
void PathAddFrame(TPath& path, float x, float y, float width, float height, float inset) {
  const float e = inset;
  PathAddPoint(path, x - e, y - e, PathMove);
  PathAddPoint(path, x + width + e, y - e, PathLine);
  PathAddPoint(path, x + width + e, y + height + e, PathLine);
  PathAddPoint(path, x - e, y + height + e, PathLine);
  PathAddPoint(path, x - e, y - e, PathLine);

  PathAddPoint(path, x + e, y + e, PathMove);
  PathAddPoint(path, x + e, y + height - e, PathLine);
  PathAddPoint(path, x + width - e, y + height - e, PathLine);
  PathAddPoint(path, x + width - e, y + e, PathLine);
  PathAddPoint(path, x + e, y + e, PathLine);
}

void PathAddRoundRect(TPath& path, float x, float y, float width, float height, float radius) {
  const float r = radius;
  const float right = x + width;
  const float bottom = y + height;
  PathAddPoint(path, x + r, y, PathMove);
  PathAddPoint(path, right - r, y, PathLine);
  // With right 100, y 0 and radius 8 the edge stops at (92, 0) and the curve runs to (100, 8)
  // around (100, 0).
  PathAddPoint(path, right, y, PathCurve2);
  PathAddPoint(path, right, y + r, PathCurve2);
  PathAddPoint(path, right, bottom - r, PathLine);
  PathAddPoint(path, right, bottom, PathCurve2);
  PathAddPoint(path, right - r, bottom, PathCurve2);
  PathAddPoint(path, x + r, bottom, PathLine);
  PathAddPoint(path, x, bottom, PathCurve2);
  PathAddPoint(path, x, bottom - r, PathCurve2);
  PathAddPoint(path, x, y + r, PathLine);
  PathAddPoint(path, x, y, PathCurve2);
  PathAddPoint(path, x + r, y, PathCurve2);
}

}  // namespace kyv
