// The point list in which every vector outline (glyph outlines, parsed path strings, the boxes,
// frames and rounded boxes of drawn controls) reaches the rasterizer, and its shape builders.
#pragma once

#include <cstdint>
#include <vector>

namespace kyv {

// Point kinds. The painter also reads cubic points and figure ends; nothing here writes them.
constexpr std::int32_t PathMove = 0;
constexpr std::int32_t PathLine = 1;
// A quadratic curve: two points of this kind, the control point, then the end point.
constexpr std::int32_t PathCurve2 = 2;
constexpr std::int32_t PathCurve3 = 3;
constexpr std::int32_t PathEndFigure = 9;

struct TPathItem {
  float X = 0;
  float Y = 0;
  std::int32_t Kind = 0;
};

// Coordinates are target pixels, y growing downwards. The length of Points is the capacity;
// Count points are in use. Setting Count to 0 clears the list and keeps the capacity.
struct TPath {
  std::vector<TPathItem> Points;
  std::int32_t Count = 0;
};

// Reserves one point and answers its index (the old Count); the caller fills it in.
std::int32_t PathGrow(TPath& path);
std::int32_t PathAddPoint(TPath& path, float x, float y, std::int32_t kind);
// One closed figure, clockwise on screen.
void PathAddRect(TPath& path, float x, float y, float width, float height);
// A border of width 2 × inset centred on the rectangle's outline: the outer figure clockwise,
// the inner one counter-clockwise, so the inner one is a hole under either fill rule.
void PathAddFrame(TPath& path, float x, float y, float width, float height, float inset);
// Straight edges joined by quadratic corners whose control points are the box corners; the
// radius is used as given (callers keep it within half the box).
void PathAddRoundRect(TPath& path, float x, float y, float width, float height, float radius);

}  // namespace kyv
