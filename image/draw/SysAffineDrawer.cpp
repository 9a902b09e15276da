/*
 * Turns an affine map and a clip rectangle into rows of target tiles, then hands those tiles to
 * installed span routines. Prepare must run before Draw: it derives the source steps, asks
 * PrepareSource for the source rectangles, cuts the mapped outline by one tile row at a time, and
 * upgrades tiles that lie inside the mapped interior rectangles. The result stays in Lines, valid
 * for CellRowCount rows from FirstCellRow, and Draw uses it only while Ready is set. Setting a new
 * source clears that state, so Prepare has to run again.
 */
#include "image/draw/SysAffineDrawer.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>

#include "core/base/kvExceptions.h"
#include "image/bitmaps/qxPixelFormat.h"

namespace kyv {

namespace {

using TCorners = std::array<TFloatPoint, 4>;

// Float to int32 for rectangle and tile arithmetic: maps far outside the target must not turn
// into undefined conversions.
std::int32_t SaturateToInt(double value) {
  // NaN fails both range tests below and would reach the cast, which is undefined for it.
  if (std::isnan(value)) return 0;
  if (value <= double(std::numeric_limits<std::int32_t>::min()))
    return std::numeric_limits<std::int32_t>::min();
  if (value >= double(std::numeric_limits<std::int32_t>::max()))
    return std::numeric_limits<std::int32_t>::max();
  return static_cast<std::int32_t>(value);
}

std::int32_t TruncInt(double value) {
  return SaturateToInt(std::trunc(value));
}

std::int32_t CeilInt(double value) {
  return SaturateToInt(std::ceil(value));
}

bool IsFinitePoint(float x, float y) {
  return std::isfinite(x) && std::isfinite(y);
}

// Lo > Hi means empty, and the negated test also makes NaN ends empty. Lo == Hi is a valid single
// point.
struct TSpan {
  float Lo = 1;
  float Hi = 0;
  bool Empty() const { return !(Lo <= Hi); }
};

// Grows a to the hull of both spans, gap included: 2..3 and 7..9 give 2..9.
bool UnionSpan(TSpan& a, const TSpan& b) {
  if (a.Empty()) {
    a = b;
  } else if (!b.Empty()) {
    a.Lo = std::min(a.Lo, b.Lo);
    a.Hi = std::max(a.Hi, b.Hi);
  }
  return !a.Empty();
}

bool IntersectSpan(TSpan& a, const TSpan& b) {
  if (!a.Empty() && !b.Empty()) {
    a.Lo = std::max(a.Lo, b.Lo);
    a.Hi = std::min(a.Hi, b.Hi);
  } else {
    a = TSpan{};
  }
  return !a.Empty();
}

}  // namespace

TEdgeSpan EdgeSpan(const TFloatPoint& p, const TFloatPoint& q, float y0, float y1) {
  if (!(y0 < y1)) AssertFailed("", __FILE__, __LINE__);
  TEdgeSpan result;
  if ((y1 < p.y && y1 < q.y) || (y0 > p.y && y0 > q.y)) return result;
  const double dx = double(q.x) - p.x;
  const double dy = double(q.y) - p.y;
  const float minX = std::min(p.x, q.x);
  const float maxX = std::max(p.x, q.x);
  // Intersects the edge's line with both band limits, then clamps to the edge's own x range
  // because a limit may lie beyond an endpoint. For (0, 0) to (10, 20) and band 8..16 the
  // crossings are 4 and 8, so the span is 4..8 with class 1.
  if (dx != 0 && dy != 0) {
    const double xa = (double(y0) - p.y) * dx / dy + p.x;
    const double xb = (double(y1) - p.y) * dx / dy + p.x;
    result.Lo = std::max(static_cast<float>(std::min(xa, xb)), minX);
    result.Hi = std::min(static_cast<float>(std::max(xa, xb)), maxX);
  } else if (y1 > std::min(p.y, q.y) && y0 < std::max(p.y, q.y)) {
    // Reached by vertical edges that overlap the band and horizontal ones strictly inside it. A
    // horizontal edge exactly on y0 or y1 stays empty with class 0.
    result.Lo = minX;
    result.Hi = maxX;
  }
  if (!(result.Lo <= result.Hi)) {
    result = TEdgeSpan{};
    return result;
  }
  result.Class = dy > 0 ? 1 : dy == 0 ? 3 : 2;
  return result;
}

TAffineDrawer::TAffineDrawer(std::int32_t cellWidth, std::int32_t cellHeight)
    : CellWidth(cellWidth), CellHeight(cellHeight) {
  // Tile arithmetic divides by both.
  KYV_ASSERT(cellWidth >= 1 && cellHeight >= 1, "");
  InvCellWidth = 1.0 / cellWidth;
}

TFloatPoint TAffineDrawer::MapPixelCenter(float u, float v) const {
  const float a = u + 0.5f;
  const float b = v + 0.5f;
  return {Basis.Origin.x + a * Basis.U.x + b * Basis.V.x,
          Basis.Origin.y + a * Basis.U.y + b * Basis.V.y};
}

namespace {

// The images of the rectangle's corners in the order top-left, top-right, bottom-right,
// bottom-left, with the rectangle shifted by offset source pixels first.
TCorners MapCorners(const TAffineDrawer& drawer, const TRect& rect, float offset) {
  // An offset of -0.5 cancels the half pixel that MapPixelCenter adds, giving the outer pixel
  // corners; 0 gives pixel centres.
  const float l = float(rect.left) + offset, t = float(rect.top) + offset;
  const float r = float(rect.right) + offset, b = float(rect.bottom) + offset;
  return {drawer.MapPixelCenter(l, t), drawer.MapPixelCenter(r, t), drawer.MapPixelCenter(r, b),
          drawer.MapPixelCenter(l, b)};
}

bool RectIsEmpty(const TRect& r) {
  return r.right <= r.left || r.bottom <= r.top;
}

}  // namespace

void TAffineDrawer::Prepare(const TRect& clip, const TFloatPoint& origin, const TFlatVector& u,
                            const TFlatVector& v) {
  // Early returns leave this false, so Draw does nothing after a preparation that found nothing to
  // cover.
  Ready = false;
  if (clip.left < 0 || clip.top < 0) AssertFailed("", __FILE__, __LINE__);
  // A map with infinite or NaN parts has no image to cover.
  if (!IsFinitePoint(origin.x, origin.y) || !IsFinitePoint(u.x, u.y) || !IsFinitePoint(v.x, v.y)) {
    CellRowCount = 0;
    return;
  }
  const bool sameBasis = FHasBasis && SameFloatPoint(Basis.Origin, origin) && Basis.U.x == u.x &&
                         Basis.U.y == u.y && Basis.V.x == v.x && Basis.V.y == v.y;
  if (!sameBasis) {
    FHasBasis = Basis.Init(origin, u, v);
    if (!FHasBasis) {
      CellRowCount = 0;
      return;
    }
    // The origin has local position (0, 0), so the local position of its right neighbour is itself
    // the step. With U = (2, 0) and V = (0, 2) that is 0.5, or 32768 in 16.16.
    StepX = FloatPointToFixed(Basis.GlobalToLocal(OffsetFloatPoint(origin, 1, 0)));
    StepY = FloatPointToFixed(Basis.GlobalToLocal(OffsetFloatPoint(origin, 0, 1)));
  }
  // Runs even when the map is unchanged, because the source rectangles and the choice of routines
  // may depend on state such as Alpha.
  if (!PrepareSource()) {
    CellRowCount = 0;
    return;
  }
  ClipRect = clip;
  // The source rectangle is an area in pixel-corner coordinates: its image reaches half a
  // source pixel beyond the outer pixel centres, and every target pixel in it is drawn.
  const TCorners corners = MapCorners(*this, SourceRect, -0.5f);

  float minX = corners[0].x, maxX = corners[0].x, minY = corners[0].y, maxY = corners[0].y;
  for (const TFloatPoint& c : corners) {
    minX = std::min(minX, c.x);
    maxX = std::max(maxX, c.x);
    minY = std::min(minY, c.y);
    maxY = std::max(maxY, c.y);
  }
  // Truncation differs from floor only for negative minima, and the maximum with the non-negative
  // clip hides that from ClipRect.
  Bounds = TRect{TruncInt(minX), TruncInt(minY), CeilInt(maxX), CeilInt(maxY)};
  ClipRect = TRect{std::max(Bounds.left, clip.left), std::max(Bounds.top, clip.top),
                   std::min(Bounds.right, clip.right), std::min(Bounds.bottom, clip.bottom)};

  if (RectIsEmpty(ClipRect)) {
    CellRowCount = 0;
    return;
  }
  FirstCellRow = ClipRect.top / CellHeight;
  // Exclusive end row. With CellHeight 16 and ClipRect from 20 to 48, rows 1 and 2 are used: 47 /
  // 16 + 1 = 3.
  const std::int32_t end = (ClipRect.bottom - 1) / CellHeight + 1;
  if (end <= FirstCellRow) {
    CellRowCount = 0;
    return;
  }
  CellRowCount = end - FirstCellRow;
  if (Lines.size() < std::size_t(CellRowCount)) Lines.resize(std::size_t(CellRowCount));

  const TSpan clipSpan{float(ClipRect.left), float(ClipRect.right)};
  for (std::int32_t r = FirstCellRow; r < end; ++r) {
    const float y0 = float(std::int64_t(r) * CellHeight);
    const float y1 = y0 + float(CellHeight);
    // The image is convex, so the hull of its edge spans is its full x extent in this band. An
    // edge outside the band contributes an empty span.
    const TEdgeSpan closing = EdgeSpan(corners[3], corners[0], y0, y1);
    TSpan span{closing.Lo, closing.Hi};
    for (int j = 0; j < 3; ++j) {
      const TEdgeSpan e = EdgeSpan(corners[j], corners[j + 1], y0, y1);
      if (e.Class > 0) UnionSpan(span, TSpan{e.Lo, e.Hi});
    }
    TMarkerLine& line = Lines[std::size_t(r - FirstCellRow)];
    if (!IntersectSpan(span, clipSpan)) {
      // Lines are reused between preparations, so an old count must not survive.
      line.Count = 0;
      continue;
    }
    // Rounds outwards to take in partly covered tiles: with CellWidth 16, the span 20..50 gives
    // columns 1 to 3.
    FillMarkerLine(line, TruncInt(span.Lo * InvCellWidth), CeilInt(span.Hi * InvCellWidth), r);
  }

  // Must follow the loop above, which resets tiles to kind 1. Where both rectangles cover a tile,
  // kind 3 wins.
  if (!RectIsEmpty(InteriorRect)) MarkInteriorTiles(InteriorRect, 2);
  if (!RectIsEmpty(SecondRect)) MarkInteriorTiles(SecondRect, 3);
  Ready = true;
}

void TAffineDrawer::FillMarkerLine(TMarkerLine& line, std::int32_t x0, std::int32_t x1,
                                   std::int32_t row) {
  if (x0 >= x1) {
    line.Count = 0;
    return;
  }
  line.X0 = x0;
  line.Count = x1 - x0;
  if (line.Markers.size() < std::size_t(line.Count)) line.Markers.resize(std::size_t(line.Count));
  const std::int32_t top = std::max<std::int64_t>(ClipRect.top, std::int64_t(row) * CellHeight);
  const std::int32_t bottom =
      std::min<std::int64_t>((std::int64_t(row) + 1) * CellHeight, ClipRect.bottom);
  for (std::int32_t i = 0; i < line.Count; ++i) {
    const std::int64_t tileX = std::int64_t(x0 + i) * CellWidth;
    TMarker& m = line.Markers[std::size_t(i)];
    m.Rect =
        TRect{static_cast<std::int32_t>(std::max<std::int64_t>(ClipRect.left, tileX)), top,
              static_cast<std::int32_t>(std::min<std::int64_t>(tileX + CellWidth, ClipRect.right)),
              bottom};
    const TFloatPoint local =
        Basis.GlobalToLocal(TFloatPoint{float(m.Rect.left) + 0.5f, float(m.Rect.top) + 0.5f});
    // Inverse of MapPixelCenter: whole numbers now denote source pixel centres. Under an identity
    // map, target pixel 16 gives 16.5 - 0.5 = 16, with no fraction to interpolate.
    m.SourcePos = TFloatPoint{local.x - 0.5f, local.y - 0.5f};
    m.SourceFixed = FloatPointToFixed(m.SourcePos);
    m.Kind = 1;
  }
}

void TAffineDrawer::MarkInteriorTiles(const TRect& rect, std::int32_t kind) {
  if (CellRowCount == 0) return;
  const TCorners corners = MapCorners(*this, rect, 0);
  for (std::int32_t i = 0; i < CellRowCount; ++i) {
    const float y0 = float(std::int64_t(FirstCellRow + i) * CellHeight);
    const float y1 = y0 + float(CellHeight);
    float left = -2147483648.0f;
    float right = 2147483648.0f;
    bool rightSide = false;
    bool leftSide = false;
    for (int j = 0; j < 4; ++j) {
      const TEdgeSpan e = EdgeSpan(corners[j], corners[(j + 1) % 4], y0, y1);
      if (e.Class == 1) {
        // Takes the edge's innermost x, so the limit holds over the band's full height. A corner
        // inside the band makes left and right meet there, and a mirrored map swaps the classes;
        // either way left < right fails and the tiles stay kind 1.
        right = std::min(right, e.Lo);
        rightSide = true;
      } else if (e.Class == 2) {
        left = std::max(left, e.Hi);
        leftSide = true;
      } else if (e.Class == 3) {
        // The image begins or ends within this band, so no full-height tile fits inside it.
        rightSide = leftSide = false;
        break;
      }
    }
    // One side alone happens where a corner of the image touches the band's edge next to a
    // vertical side: the band then has no interior tiles.
    if (!rightSide || !leftSide || !(left < right)) continue;
    TMarkerLine& line = Lines[std::size_t(i)];
    // Rounds inwards to whole tiles: with CellWidth 16, limits 20 and 70 give columns 2 and 3.
    // Clamping to the line's columns also leaves nothing to mark when Count is 0.
    const std::int64_t c0 = std::max<std::int64_t>(CeilInt(left * InvCellWidth), line.X0);
    const std::int64_t c1 =
        std::min<std::int64_t>(TruncInt(right * InvCellWidth), std::int64_t(line.X0) + line.Count);
    for (std::int64_t c = c0; c < c1; ++c) line.Markers[std::size_t(c - line.X0)].Kind = kind;
  }
}

void TAffineDrawer::Draw(TSysBitmap* target) {
  if (!Ready) return;
  // The span routines write 3-byte pixels anywhere in ClipRect.
  if (!target || target->Width < ClipRect.right || target->Height < ClipRect.bottom ||
      target->BytesPerPixel() != 3)
    AssertFailed("", __FILE__, __LINE__);
  for (std::int32_t i = 0; i < CellRowCount; ++i) {
    const TMarkerLine& line = Lines[std::size_t(i)];
    for (std::int32_t j = 0; j < line.Count; ++j) {
      const TMarker& m = line.Markers[std::size_t(j)];
      if (m.Kind == 0) continue;
      if (m.Kind < 0 || m.Kind > 3) AssertFailed("", __FILE__, __LINE__);
      const TSpanRoutine& routine = SpanRoutines[m.Kind - 1];
      // A kind without a routine is left undrawn.
      if (routine.Assigned()) routine(m, target);
    }
  }
}

bool TImageDrawer::SetSource(TSysBitmap* bitmap, bool owns) {
  if (!bitmap ||
      (bitmap->PixelFormat != PixelFormatR8G8B8 && bitmap->PixelFormat != PixelFormatA8R8G8B8))
    KYV_ASSERT_FAIL("Usupported Pixel Format");
  if (Source == bitmap && OwnsSource && !owns) {
    // The same bitmap again, now lent: keep the reference already held.
    owns = true;
  } else if (OwnsSource) {
    // If the same bitmap arrives with a new reference, this drops the older one and the caller's
    // is kept.
    SafeFree(Source);
  }
  CellRowCount = 0;
  Ready = false;
  Source = bitmap;
  OwnsSource = owns;
  SourceSize = TPoint{bitmap->Width, bitmap->Height};
  return PrepareSource();
}

void TImageDrawer::Dispose() {
  TSysBitmap* source = Source;
  Source = nullptr;
  if (OwnsSource) SafeFree(source);
  TAffineDrawer::Dispose();
}

}  // namespace kyv
