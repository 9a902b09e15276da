/*
 * Spreads mask triangles over a grid of tiles. The controller keeps the grid's edges and makes
 * cell tiles on demand, with integer bounds taken from those edges. Triangles drawn on the
 * multi-tile are cut at the cell borders and collect in its separator; EndDraw then replays the
 * pieces on the cell tiles. The grid has to be set before the multi-tile is requested, because the
 * separator is built from the edges of that moment.
 */
#include "compositor/transitions/qxTriController.h"

#include <algorithm>
#include <cmath>

#include "core/base/kvExceptions.h"

namespace kyv {

namespace {

// A grid edge as an integer coordinate. An edge at the far end of the integers is not exact in
// single precision (the largest one rounds up to 2^31), so the truncation saturates.
std::int32_t EdgeToInt(float edge) {
  // The negated comparison also catches NaN, which becomes INT32_MIN here instead of reaching the
  // cast, where its conversion would be undefined.
  if (!(edge > -2147483648.0f)) return INT32_MIN;
  if (!(edge < 2147483648.0f)) return INT32_MAX;
  return static_cast<std::int32_t>(std::trunc(edge));
}

}  // namespace

TEffTile::TEffTile(TEffController* owner, const TRect& bounds, TTileIndex index)
    : Owner(owner), Bounds(bounds), Index(index) {}

void TEffController::ReleaseTiles() {
  Tiles.clear();
  MultiTile.Reset();
}

void TEffController::Dispose() {
  ReleaseTiles();
  TRefObject::Dispose();
}

void TEffController::SetGrid(const float* xs, std::int32_t colCount, const float* ys,
                             std::int32_t rowCount) {
  // Existing tiles have bounds, and the multi-tile has cuts, from the previous grid, so they must
  // go before the edges change.
  ReleaseTiles();
  ColCount = colCount;
  RowCount = rowCount;
  XEdges.assign(xs, xs + colCount + 1);
  YEdges.assign(ys, ys + rowCount + 1);
  Tiles.assign(colCount, std::vector<TRef<TEffTile>>(rowCount));
}

TEffTile* TEffController::GetTile(std::int32_t column, std::int32_t row) {
  KYV_ASSERT(static_cast<std::uint32_t>(column) < static_cast<std::uint32_t>(ColCount) &&
                 static_cast<std::uint32_t>(row) < static_cast<std::uint32_t>(RowCount),
             "");
  TRef<TEffTile>& tile = Tiles[column][row];
  if (!tile) {
    // Neighbours truncate the same shared edge, so they meet without a gap or overlap: edges 0,
    // 33.3 and 66.6 give columns 0 to 33 and 33 to 66.
    TRect bounds{EdgeToInt(XEdges[column]), EdgeToInt(YEdges[row]), EdgeToInt(XEdges[column + 1]),
                 EdgeToInt(YEdges[row + 1])};
    tile = TRef<TEffTile>::Adopt(CreateTile(bounds, {column, row}));
  }
  return tile.Get();
}

TMultiTile* TEffController::GetMultiTile() {
  if (!MultiTile) MultiTile = MakeRef<TMultiTile>(this);
  return MultiTile.Get();
}

TRect TEffController::GetGridBounds() const {
  if (ColCount == 0 || RowCount == 0) return {};
  return {EdgeToInt(XEdges[0]), EdgeToInt(YEdges[0]), EdgeToInt(XEdges[ColCount]),
          EdgeToInt(YEdges[RowCount])};
}

namespace {
TRect CheckedGridBounds(const TEffController* controller) {
  KYV_ASSERT(controller != nullptr, "");
  return controller->GetGridBounds();
}
}  // namespace

// The base initializer runs first, so a null controller asserts in CheckedGridBounds before the
// separator's arguments dereference it. A grid without cells fails the separator's own assertion.
TMultiTile::TMultiTile(TEffController* controller)
    : TEffTile(controller, CheckedGridBounds(controller), {0, 0}),
      Controller(controller),
      Separator(MakeRef<T2DSeparator>(controller->XEdges.data(), controller->ColCount,
                                      controller->YEdges.data(), controller->RowCount)) {}

void TMultiTile::Dispose() {
  Separator.Reset();
  TEffTile::Dispose();
}

void TMultiTile::BeginDraw(bool, bool) {
  Separator->Clear();
}

void TMultiTile::DrawTriangles(const TPointInfo* points) {
  Separator->AddPolygon(points, 0, 2);
}

void TMultiTile::DrawColoredTriangles(const TPointInfo*, const TColorARGB*) {
  KYV_ASSERT_FAIL("Not Supported Yet");
}

void TMultiTile::DrawTexturedTriangles(const TPointInfo*, const TPointInfo*) {
  KYV_ASSERT_FAIL("Not Supported Yet");
}

void TMultiTile::DrawColoredTexturedTriangles3D(const T3DPointInfo*, const TColorARGB*) {
  KYV_ASSERT_FAIL("Not Supported Yet");
}

void TMultiTile::DrawTexturedTriangles3D(const TPointInfo*, const T3DPointInfo*) {
  KYV_ASSERT_FAIL("Not Supported Yet");
}

void TMultiTile::EndDraw() {
  for (std::int32_t r = 0; r < Controller->RowCount; ++r) {
    for (std::int32_t c = 0; c < Controller->ColCount; ++c) {
      TEffTile* tile = Controller->GetTile(c, r);
      // A cell that received no piece still gets its BeginDraw and EndDraw, so this loop also
      // creates every tile not yet requested.
      tile->BeginDraw(true, false);
      ForEachFanTriangle(Separator->GetCell(c, r),
                         [tile](const TPointInfo* tri) { tile->DrawTriangles(tri); });
      tile->EndDraw();
    }
  }
  Separator->Clear();
}

}  // namespace kyv
