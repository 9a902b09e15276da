// Drawing a source picture into a 24-bit target through an affine map. The target is cut into
// tiles; for every tile row the drawer finds the tiles the transformed source covers, records
// where each tile's first pixel lies in the source (float and 16.16), and marks the tiles that
// lie wholly inside the source's interior so that the per-pixel routines may skip their bounds
// work there. The pixel work is done by span routines that a concrete drawer installs.
#pragma once

#include <cstdint>
#include <vector>

#include "core/base/SysObj.h"
#include "core/base/kvTypes.h"
#include "core/values/qxFloatTypes.h"
#include "image/bitmaps/SysBitmap.h"

namespace kyv {

// One tile.
struct TMarker {
  // The tile's target rectangle, clipped to the drawer's clip rectangle.
  TRect Rect;
  // Source position of the tile's first pixel in pixel-corner coordinates.
  TFloatPoint SourcePos;
  // SourcePos in 16.16 fixed point.
  TPoint SourceFixed;
  // 0 skip, 1 border tile, 2 interior tile, 3 second-interior tile.
  std::int32_t Kind = 0;
};
using TMarkers = std::vector<TMarker>;

// One tile row.
struct TMarkerLine {
  std::int32_t X0 = 0;     // first tile column
  std::int32_t Count = 0;  // tiles in the row; 0 = nothing to draw
  TMarkers Markers;        // at least Count long; kept between preparations
};

class TAffineDrawer;

// A span routine bound to its drawer: draws one tile into the target.
struct TSpanRoutine {
  using TCode = void (*)(void* data, const TMarker& marker, TSysBitmap* target);
  TCode Code = nullptr;
  void* Data = nullptr;

  bool Assigned() const { return Code != nullptr; }
  void operator()(const TMarker& marker, TSysBitmap* target) const { Code(Data, marker, target); }
  template <class T, void (T::*Method)(const TMarker&, TSysBitmap*)>
  static TSpanRoutine Bind(T* object) {
    return {[](void* data, const TMarker& marker, TSysBitmap* target) {
              (static_cast<T*>(data)->*Method)(marker, target);
            },
            object};
  }
};

// Class of an edge within a horizontal band, and the x range it covers there.
struct TEdgeSpan {
  // 0 outside the band, 1 going down (right side), 2 going up (left side), 3 horizontal.
  std::int32_t Class = 0;
  float Lo = 1;
  float Hi = 0;  // Lo > Hi: empty
};
// The edge from p to q within the band y0 <= y < y1 (y0 < y1 asserted).
TEdgeSpan EdgeSpan(const TFloatPoint& p, const TFloatPoint& q, float y0, float y1);

class TAffineDrawer : public TRefObject {
 public:
  TPoint SourceSize;  // x = width, y = height
  // Opacity of the drawing, 0..255.
  std::int32_t Alpha = 255;
  // A source position (u, v) in pixel-corner coordinates lands at Origin + u·U + v·V.
  TFlatBasis Basis;
  std::int32_t CellWidth = 0;
  std::int32_t CellHeight = 0;
  double InvCellWidth = 0;
  // The source rectangle to draw (set by the concrete drawer).
  TRect SourceRect;
  // The source rectangles whose images decide the kind-2 and kind-3 tiles; empty = none.
  TRect InteriorRect;
  TRect SecondRect;
  // The target clip rectangle of the last preparation, narrowed to the transformed source.
  TRect ClipRect;
  std::int32_t FirstCellRow = 0;
  std::int32_t CellRowCount = 0;  // 0 = nothing to draw
  // Indexed by tile row − FirstCellRow; only grows.
  std::vector<TMarkerLine> Lines;
  bool Ready = false;
  // 16.16 source displacement for one target pixel right and one down.
  TPoint StepX;
  TPoint StepY;
  // For kinds 1, 2 and 3.
  TSpanRoutine SpanRoutines[3];
  // Truncated minimum and ceiling of maximum of the transformed source rectangle.
  TRect Bounds;

  // Cells of at least one pixel each side.
  TAffineDrawer(std::int32_t cellWidth, std::int32_t cellHeight);

  // Builds the tiles for the map and the clip rectangle (left and top not negative); Ready
  // then tells whether there is anything to draw.
  void Prepare(const TRect& clip, const TFloatPoint& origin, const TFlatVector& u,
               const TFlatVector& v);
  // Draws the prepared tiles into a 24-bit target that covers ClipRect.
  virtual void Draw(TSysBitmap* target);
  // Sets SourceRect, the interior rectangles and the span routines; false = nothing to draw.
  virtual bool PrepareSource() = 0;

  // Origin + (u + 0.5)·U + (v + 0.5)·V: the target position of the centre of pixel (u, v).
  TFloatPoint MapPixelCenter(float u, float v) const;

 private:
  void FillMarkerLine(TMarkerLine& line, std::int32_t x0, std::int32_t x1, std::int32_t row);
  void MarkInteriorTiles(const TRect& rect, std::int32_t kind);
  bool FHasBasis = false;
};

// An affine drawer over a system bitmap ("R8G8B8" or "A8R8G8B8").
class TImageDrawer : public TAffineDrawer {
 public:
  // Not owned unless OwnsSource.
  TSysBitmap* Source = nullptr;
  bool OwnsSource = false;

  using TAffineDrawer::TAffineDrawer;

  // With owns set the drawer takes over one reference of the caller's. Clears the prepared
  // rows; answers PrepareSource.
  virtual bool SetSource(TSysBitmap* bitmap, bool owns);

 protected:
  void Dispose() override;
};

}  // namespace kyv
