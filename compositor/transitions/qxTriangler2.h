// Cutting polygons along parallel lines: every cell between two neighbouring lines receives the
// part of the polygon that lies in it, with the cut points and their interpolated values
// inserted in walking order. Exact for convex polygons.
#pragma once

#include <cstdint>
#include <vector>

#include "core/base/TRef.h"

namespace kyv {

// A transition vertex: position and a value (an alpha for masks, a brightness for pictures).
struct TPointInfo {
  float x = 0;
  float y = 0;
  float value = 0;
};

struct T3DPointInfo {
  float x = 0;
  float y = 0;
  float z = 0;
  float value = 0;
};

// The polygons one cell received since the last clear. The lengths of the arrays are their
// capacities; polygon k runs from Ends[k − 1] (0 for the first) to Ends[k] − 1.
struct TCell {
  std::vector<TPointInfo> Points;
  std::int32_t PointCount = 0;
  std::vector<std::int32_t> Ends;
  std::int32_t EndCount = 0;

  void Append(const TPointInfo& p);
  // Ends the polygon under way when points arrived since the last end.
  void ClosePolygon();
};

// Cuts along vertical lines. Region codes: 2k + 1 on cut k, 2k + 2 inside cell k, 0 left of the
// first cut and 2n + 2 right of the last.
class TXSeparator : public TRefObject {
 public:
  // cuts holds n + 1 ascending positions; n below 1 is an assertion failure.
  TXSeparator(const float* cuts, std::int32_t n);

  virtual void AddPolygon(const TPointInfo* points, std::int32_t first, std::int32_t last);
  // Empties every cell and keeps the capacities.
  virtual void Clear();

  std::vector<float> Edges;  // −3.4e38, the cuts, +3.4e38
  std::vector<TCell> Cells;
  std::int32_t CellCount = 0;
  TPointInfo Current;
  std::int32_t CurrentCode = 0;
  std::int32_t Walked = 0;

 protected:
  // The same walk with y as the cut coordinate (x and the value interpolated).
  void AddPolygonAlong(const TPointInfo* points, std::int32_t first, std::int32_t last,
                       bool alongY);

 private:
  std::int32_t Locate(float f);
  void Emit();
  void WalkTo(const TPointInfo& q, std::int32_t code, bool closing, bool alongY);

  std::int32_t FInterval = 0;
};

// Cuts into rows first, then each row into columns: every cell of the grid gets its part.
class T2DSeparator : public TXSeparator {
 public:
  T2DSeparator(const float* xs, std::int32_t colCount, const float* ys, std::int32_t rowCount);

  void AddPolygon(const TPointInfo* points, std::int32_t first, std::int32_t last) override;
  void Clear() override;
  const TCell& GetCell(std::int32_t column, std::int32_t row) const;

  std::vector<TRef<TXSeparator>> Rows;
  std::int32_t ColCount = 0;
  std::int32_t RowCount = 0;

 protected:
  void Dispose() override;
};

}  // namespace kyv
