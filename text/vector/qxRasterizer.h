// Closed polygons into anti-aliased coverage: TOutline collects the edges of one figure in
// 28.4 fixed point; TRasterizer scans them on 16 sub-scanlines per pixel, with horizontal
// coverage exact to 1/16 pixel, under the non-zero or the even-odd rule, and hands each row's
// coverage (0..256 per pixel) to the outline's span callback.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "core/base/SysObj.h"
#include "core/values/qxFloatTypes.h"

namespace kyv {

struct TRasterEdge {
  std::int32_t TopX = 0;  // 28.4
  std::int32_t TopY = 0;
  std::int32_t Dy = 0;  // negative when drawn upwards
  float Slope = 0;      // dx per unit of y going down
};

class TOutline;
// (outline, pixel row, first column, last column inclusive, coverage of those columns).
using TSpanCallback = std::function<void(TOutline* outline, std::int32_t y, std::int32_t first,
                                         std::int32_t last, const std::uint16_t* coverage)>;

class TOutline : public TRefObject {
 public:
  TOutline();

  void Reset();
  // Closes an open contour with a line back to its start, then starts a new one.
  void MoveTo(const TFloatPoint& point);
  // Asserts "TOutline.AddPoint Error: No Start Point or Closed Outline" without an open contour.
  void AddPoint(const TFloatPoint& point);
  void Close();

  bool EvenOdd = false;
  TSpanCallback SpanCallback;

  std::int32_t EdgeCount() const { return FEdgeCount; }
  const TRasterEdge& Edge(std::int32_t i) const { return FEdges[i]; }
  const std::vector<std::int32_t>& Order() const { return FOrder; }

 private:
  void AddEdge(std::int32_t x, std::int32_t y);

  std::vector<TRasterEdge> FEdges;
  std::int32_t FEdgeCount = 0;
  bool FClosed = true;
  TFloatPoint FStart;
  std::int32_t FLastX = 0;
  std::int32_t FLastY = 0;
  std::vector<std::int32_t> FOrder;
};

class TRasterizer : public TRefObject {
 public:
  // Closes the outline and delivers the coverage of 0..width × 0..height pixels.
  void Render(TOutline* outline, std::int32_t width, std::int32_t height);

 private:
  bool Accumulate(std::int32_t x, std::int32_t direction);
  void FlushRow(TOutline* outline, std::int32_t row);

  std::vector<std::int32_t> FActive;
  std::vector<std::int32_t> FCross;
  std::int32_t FActiveCount = 0;
  std::int32_t FMask = -1;
  std::vector<std::uint16_t> FCells;
  std::int32_t FClipWidth = 0;
  std::int32_t FSpanStart = 0;
  std::int32_t FWinding = 0;
  std::int32_t FFirstDirection = 0;
  std::int32_t FLeftCell = 0;
  std::int32_t FRightCell = 0;
};

}  // namespace kyv
