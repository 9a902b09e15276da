/*
 * Cuts polygons into cells by walking their outline. Locate turns a vertex into a region code,
 * WalkTo inserts a point at each cut passed on the way there, and Emit stores points in the cells
 * they touch. The two-dimensional separator runs this walk along y into its own cells, then feeds
 * each row's piece to a separator that cuts along x. Results add up in the row separators until
 * Clear.
 */
#include "compositor/transitions/qxTriangler2.h"

#include "core/base/kvExceptions.h"

namespace kyv {

namespace {
constexpr float FarEdge = 3.4e38f;
}

void TCell::Append(const TPointInfo& p) {
  // The vector's size serves as capacity and PointCount as the fill level, so resetting the count
  // empties the cell without giving up memory.
  if (PointCount >= static_cast<std::int32_t>(Points.size()))
    Points.resize(Points.empty() ? 32 : Points.size() * 2);
  Points[PointCount++] = p;
}

void TCell::ClosePolygon() {
  std::int32_t lastEnd = EndCount > 0 ? Ends[EndCount - 1] : 0;
  if (lastEnd >= PointCount) return;
  if (EndCount >= static_cast<std::int32_t>(Ends.size()))
    Ends.resize(Ends.empty() ? 8 : Ends.size() * 2);
  Ends[EndCount++] = PointCount;
}

TXSeparator::TXSeparator(const float* cuts, std::int32_t n) {
  KYV_ASSERT(n >= 1, "");
  Edges.resize(n + 3);
  Edges[0] = -FarEdge;
  for (std::int32_t i = 0; i <= n; ++i) Edges[i + 1] = cuts[i];
  Edges[n + 2] = FarEdge;
  Cells.resize(n);
  CellCount = n;
}

void TXSeparator::Clear() {
  for (TCell& c : Cells) {
    c.PointCount = 0;
    c.EndCount = 0;
  }
}

// The search starts at the interval found last, which keeps it short for nearby vertices. With
// cuts 0, 10, 20, a position of 5 gives code 2, 10 gives 3 (on the cut) and 25 gives 6.
std::int32_t TXSeparator::Locate(float f) {
  std::int32_t i = FInterval;
  float h = Edges[i + 1];
  float l = Edges[i + 2];
  while (h > f) {
    KYV_ASSERT(i >= 0, "");
    --i;
    h = Edges[i + 1];
    l = Edges[i + 2];
  }
  while (l < f) {
    KYV_ASSERT(i < CellCount, "");
    ++i;
    h = Edges[i + 1];
    l = Edges[i + 2];
  }
  FInterval = i;
  if (f == h) return 2 * i + 1;
  if (f < l) return 2 * i + 2;
  if (f == l) return 2 * i + 3;
  return 2 * i + 1;  // unordered (NaN): stays where it was
}

void TXSeparator::Emit() {
  // Outer regions are walked through (they produce the cut points) but keep nothing.
  if (CurrentCode & 1) {
    // A point on cut k borders two cells and goes into both, so that each piece is closed along
    // the cut.
    std::int32_t k = (CurrentCode - 1) / 2;
    if (k - 1 >= 0 && k - 1 < CellCount) Cells[k - 1].Append(Current);
    if (k < CellCount) Cells[k].Append(Current);
    Walked += 2;
  } else {
    std::int32_t k = CurrentCode / 2 - 1;
    if (k >= 0 && k < CellCount) Cells[k].Append(Current);
    ++Walked;
  }
}

void TXSeparator::WalkTo(const TPointInfo& q, std::int32_t a, bool closing, bool alongY) {
  if (Walked > 0 && a != CurrentCode) {
    std::int32_t d = CurrentCode < a ? 1 : -1;
    std::int32_t c = CurrentCode;
    // Both ends are moved off their cuts into the region between them, so a cut on which the edge
    // starts or ends isn't inserted twice.
    if (c & 1) c += d;
    std::int32_t e = (a & 1) ? a - d : a;
    if (c != e) {
      auto along = [alongY](const TPointInfo& p) { return alongY ? p.y : p.x; };
      auto across = [alongY](const TPointInfo& p) { return alongY ? p.x : p.y; };
      // Copies are needed because the loop overwrites Current. Ordering them by position makes an
      // edge shared by two polygons yield the same cut points whichever way it is walked.
      const TPointInfo b = along(Current) <= along(q) ? Current : q;
      const TPointInfo t = along(Current) <= along(q) ? q : Current;
      float delta = along(t) - along(b);
      float s = delta > 0 ? 1.0f / delta : 0.0f;
      float m1 = (across(t) - across(b)) * s;
      float m2 = (t.value - b.value) * s;
      while (c != e) {
        // Codes alternate between regions and cuts: going from code 2 to 6, c stops at 3 and 5,
        // which read Edges[2] and Edges[3], the second and third cuts.
        c += d;
        float cut = Edges[(c + 1) / 2];
        float other = across(b) + (cut - along(b)) * m1;
        float value = b.value + (cut - along(b)) * m2;
        Current = alongY ? TPointInfo{other, cut, value} : TPointInfo{cut, other, value};
        CurrentCode = c;
        Emit();
        c += d;
      }
    }
  }
  if (!closing) {
    Current = q;
    CurrentCode = a;
    Emit();
  }
}

void TXSeparator::AddPolygonAlong(const TPointInfo* points, std::int32_t first, std::int32_t last,
                                  bool alongY) {
  Walked = 0;
  FInterval = CellCount / 2;
  std::int32_t firstCode = 0;
  for (std::int32_t j = first; j <= last; ++j) {
    std::int32_t code = Locate(alongY ? points[j].y : points[j].x);
    if (j == first) firstCode = code;
    WalkTo(points[j], code, false, alongY);
  }
  if (last >= first) {
    // The closing edge only adds its cut points; the first vertex was already stored when the walk
    // began.
    WalkTo(points[first], firstCode, true, alongY);
  }
  for (TCell& c : Cells) c.ClosePolygon();
}

void TXSeparator::AddPolygon(const TPointInfo* points, std::int32_t first, std::int32_t last) {
  AddPolygonAlong(points, first, last, false);
}

T2DSeparator::T2DSeparator(const float* xs, std::int32_t colCount, const float* ys,
                           std::int32_t rowCount)
    : TXSeparator(ys, rowCount), ColCount(colCount), RowCount(rowCount) {
  Rows.reserve(rowCount);
  for (std::int32_t i = 0; i < rowCount; ++i) Rows.push_back(MakeRef<TXSeparator>(xs, colCount));
}

void T2DSeparator::Dispose() {
  Rows.clear();
  TXSeparator::Dispose();
}

void T2DSeparator::AddPolygon(const TPointInfo* points, std::int32_t first, std::int32_t last) {
  AddPolygonAlong(points, first, last, true);
  for (std::int32_t i = 0; i < RowCount; ++i) {
    TCell& row = Cells[i];
    // The row cell holds a single polygon, since the scratch cells are emptied after each call, so
    // its whole point range can be passed on.
    if (row.PointCount > 0) Rows[i]->AddPolygon(row.Points.data(), 0, row.PointCount - 1);
  }
  // The qualified call empties only the scratch row cells; the overriding Clear would wipe the
  // pieces just collected in Rows.
  TXSeparator::Clear();
}

void T2DSeparator::Clear() {
  for (auto& row : Rows) row->Clear();
}

const TCell& T2DSeparator::GetCell(std::int32_t column, std::int32_t row) const {
  return Rows[row]->Cells[column];
}

}  // namespace kyv
