// The tile controller every transition draws into: a grid of tiles over the transition's area,
// each a drawing target that knows the picture, and the multi-tile that spans the grid and hands
// mask triangles, clipped at the cell borders, to the cell tiles.
#pragma once

#include <cstdint>
#include <vector>

#include "compositor/transitions/qxTriangler2.h"
#include "core/base/TRef.h"
#include "core/base/kvTypes.h"
#include "core/values/qxColorTypes.h"

namespace kyv {

class TEffController;
class TMultiTile;

struct TTileIndex {
  std::int32_t Column = 0;
  std::int32_t Row = 0;
};

// One drawing target of a transition. Every drawing operation takes exactly one triangle (the
// first three elements of its arrays); calls come as BeginDraw, drawing, EndDraw on one tile at a
// time.
class TEffTile : public TRefObject {
 public:
  TEffTile(TEffController* owner, const TRect& bounds, TTileIndex index);

  // Starts a batch; textured draws the tile's picture.
  virtual void BeginDraw(bool textured, bool modulate) = 0;
  // The picture at the points themselves, white with the points' values as alpha.
  virtual void DrawTriangles(const TPointInfo* points) = 0;
  // At z = 0 with per-vertex colours (x and y of the points used).
  virtual void DrawColoredTriangles(const TPointInfo* points, const TColorARGB* colors) = 0;
  // The picture at the source points drawn onto the destination points, each vertex grey by its
  // source value.
  virtual void DrawTexturedTriangles(const TPointInfo* source, const TPointInfo* dest) = 0;
  virtual void DrawColoredTexturedTriangles3D(const T3DPointInfo* positions,
                                              const TColorARGB* colors) = 0;
  virtual void DrawTexturedTriangles3D(const TPointInfo* source, const T3DPointInfo* positions) = 0;
  virtual void EndDraw() = 0;

  TEffController* Owner = nullptr;  // not owned
  TRect Bounds;
  TTileIndex Index;
};

class TEffController : public TRefObject {
 public:
  // Drops every tile and the multi-tile; xs holds colCount + 1 edges, ys rowCount + 1.
  void SetGrid(const float* xs, std::int32_t colCount, const float* ys, std::int32_t rowCount);
  // The cell tile, made on first request; indexes outside the grid are an assertion failure.
  TEffTile* GetTile(std::int32_t column, std::int32_t row);
  TMultiTile* GetMultiTile();
  // The truncated outer edges; empty when the grid has no cells.
  TRect GetGridBounds() const;

  virtual TEffTile* CreateTile(const TRect& bounds, TTileIndex index) = 0;
  // The rectangle the transitions clip their drawing to.
  virtual void GetBounds(TRect& rect) = 0;

  TRef<TMultiTile> MultiTile;
  std::vector<float> XEdges;
  std::vector<float> YEdges;
  std::int32_t ColCount = 0;
  std::int32_t RowCount = 0;
  std::vector<std::vector<TRef<TEffTile>>> Tiles;  // [column][row]

 protected:
  void Dispose() override;

 private:
  void ReleaseTiles();
};

// The tile over the whole grid: mask triangles drawn on it reach the cell tiles they cover as
// fans of the clipped pieces. Only mask drawing is supported.
class TMultiTile : public TEffTile {
 public:
  explicit TMultiTile(TEffController* controller);

  void BeginDraw(bool textured, bool modulate) override;
  void DrawTriangles(const TPointInfo* points) override;
  void DrawColoredTriangles(const TPointInfo* points, const TColorARGB* colors) override;
  void DrawTexturedTriangles(const TPointInfo* source, const TPointInfo* dest) override;
  void DrawColoredTexturedTriangles3D(const T3DPointInfo* positions,
                                      const TColorARGB* colors) override;
  void DrawTexturedTriangles3D(const TPointInfo* source, const T3DPointInfo* positions) override;
  void EndDraw() override;

  TEffController* Controller = nullptr;  // not owned
  TRef<T2DSeparator> Separator;

 protected:
  void Dispose() override;
};

// Whether the controller has cells to draw on; its owner gives it a grid only once it knows a
// non-empty rectangle, and a mask drawn before then has nowhere to go.
inline bool HasGrid(const TEffController* controller) {
  return controller && controller->ColCount > 0 && controller->RowCount > 0;
}

// Hands every polygon of a separator cell to a tile as the fan (p0, p1, p2), (p0, p2, p3), ….
template <class DrawFan>
void ForEachFanTriangle(const TCell& cell, DrawFan&& draw) {
  std::int32_t start = 0;
  for (std::int32_t k = 0; k < cell.EndCount; ++k) {
    std::int32_t end = cell.Ends[k];
    for (std::int32_t i = start + 1; i + 1 < end; ++i) {
      TPointInfo tri[3] = {cell.Points[start], cell.Points[i], cell.Points[i + 1]};
      draw(tri);
    }
    start = end;
  }
}

}  // namespace kyv
