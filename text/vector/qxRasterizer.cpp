/*
 * Turns polygon contours into rows of pixel coverage. Points become 28.4 edges as they arrive, and
 * closing the outline sorts the edges by their tops. Render then walks down the picture in steps
 * of a sixteenth of a pixel row, keeps a list of the edges that cross the current step, and adds
 * the spans between sorted crossings to one row of cells. When a pixel row is complete, its
 * non-empty stretches go to the outline's callback and the cells return to zero for the next row.
 */
#include "text/vector/qxRasterizer.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "core/base/kvExceptions.h"

namespace kyv {

namespace {

// Used as a symmetric limit, so that a clamped value can be negated without overflow.
constexpr std::int32_t MaxFixed = 2147483647;

// Halves round to even, as the rounding of the rest of the system does; lrint is also far
// cheaper than round on the hot path of every crossing.
std::int32_t ToFixed(float c) {
  double v = std::nearbyint(static_cast<double>(c) * 16);
  // The range is tested before the cast, because converting a double that does not fit the integer
  // type is undefined.
  if (!(v >= -2147483648.0)) return -MaxFixed;  // also a NaN
  if (v > 2147483647.0) return MaxFixed;
  return static_cast<std::int32_t>(v);
}

// Capacity 16, then doubled.
template <class T>
void GrowFor(std::vector<T>& v, std::size_t needed) {
  if (v.size() >= needed) return;
  std::size_t size = std::max<std::size_t>(v.size(), 16);
  while (size < needed) {
    KYV_ASSERT(size <= std::numeric_limits<std::size_t>::max() / 2 / sizeof(T),
               "Rasterizer: capacity overflow");
    size *= 2;
  }
  // The size grows, not just the capacity: callers write by index and keep the count in use
  // themselves.
  v.resize(size);
}

}  // namespace

TOutline::TOutline() {
  Reset();
}

// Edge storage, EvenOdd and SpanCallback survive, so one outline can be refilled for figure after
// figure and reuse its memory.
void TOutline::Reset() {
  FEdgeCount = 0;
  FClosed = true;
}

void TOutline::AddEdge(std::int32_t x, std::int32_t y) {
  // Differences of two 28.4 values need 33 bits: they are taken in 64 bits and the height is
  // kept within 32.
  const std::int64_t dx = static_cast<std::int64_t>(x) - FLastX;
  const std::int64_t dy = static_cast<std::int64_t>(y) - FLastY;
  TRasterEdge e;
  // An upward edge is stored from its new end point, so scanning runs downwards and the sign of Dy
  // alone keeps the drawing direction. From (0, 32) up to (16, 0), the top is (16, 0), the slope
  // -16 / 32 = -0.5 and Dy -32.
  if (dy < 0) {
    e.TopX = x;
    e.TopY = y;
    e.Slope = static_cast<float>(static_cast<double>(-dx) / static_cast<double>(-dy));
  } else {
    e.TopX = FLastX;
    e.TopY = FLastY;
    e.Slope = dy == 0 ? 0.f : static_cast<float>(static_cast<double>(dx) / static_cast<double>(dy));
  }
  e.Dy = static_cast<std::int32_t>(std::clamp<std::int64_t>(dy, -MaxFixed, MaxFixed));
  // The position moves on before horizontal edges are dropped; otherwise the next edge would start
  // at the wrong point.
  FLastX = x;
  FLastY = y;
  if (e.Dy == 0) return;  // a horizontal edge crosses no sub-scanline
  GrowFor(FEdges, static_cast<std::size_t>(FEdgeCount) + 1);
  FEdges[FEdgeCount++] = e;
}

void TOutline::MoveTo(const TFloatPoint& point) {
  // The closing line is added without sorting; Close later sorts the edges of all contours
  // together.
  if (!FClosed) AddEdge(ToFixed(FStart.x), ToFixed(FStart.y));
  FStart = point;
  FLastX = ToFixed(point.x);
  FLastY = ToFixed(point.y);
  FClosed = false;
}

void TOutline::AddPoint(const TFloatPoint& point) {
  KYV_ASSERT(!FClosed, "TOutline.AddPoint Error: No Start Point or Closed Outline");
  AddEdge(ToFixed(point.x), ToFixed(point.y));
}

void TOutline::Close() {
  if (FClosed) return;
  AddEdge(ToFixed(FStart.x), ToFixed(FStart.y));
  // FEdges may hold more entries than are in use, so the order covers just FEdgeCount of them.
  // Equal tops fall back to the index, which gives the sort one definite result.
  FOrder.resize(static_cast<std::size_t>(FEdgeCount));
  for (std::int32_t i = 0; i < FEdgeCount; ++i) FOrder[i] = i;
  std::sort(FOrder.begin(), FOrder.end(), [this](std::int32_t a, std::int32_t b) {
    if (FEdges[a].TopY != FEdges[b].TopY) return FEdges[a].TopY < FEdges[b].TopY;
    return a < b;
  });
  FClosed = true;
}

// Handles one crossing, which must come in order from left to right: it fills the span since the
// previous crossing if the winding there counts as inside, then applies this edge's direction.
// False means the crossing lies at or beyond the right border, so later ones cannot add anything.
bool TRasterizer::Accumulate(std::int32_t x, std::int32_t direction) {
  std::int32_t limit = std::min(x, FClipWidth);
  if (FWinding == 0) FFirstDirection = direction;
  // Multiplying by the direction of the edge that left winding 0 keeps the product from being
  // negative. Mask -1 then accepts a non-zero winding, mask 1 an odd one: winding 2 is inside
  // under the first and outside under the second.
  if (FSpanStart < limit && ((FWinding * FFirstDirection) & FMask) > 0) {
    std::int32_t start = std::max(FSpanStart, 0);
    if (start < limit) {
      // Positions are sixteenths of a pixel and limit is exclusive. The span 20..40 has a = 1 and
      // b = 2: cell 1 gains 16 - 4 = 12 and cell 2 gains 7 + 1 = 8, together 20.
      std::int32_t a = start / 16, b = (limit - 1) / 16;
      if (a == b) {
        FCells[a] = static_cast<std::uint16_t>(FCells[a] + ((limit - 1) % 16 - start % 16 + 1));
      } else {
        FCells[a] = static_cast<std::uint16_t>(FCells[a] + (16 - start % 16));
        FCells[b] = static_cast<std::uint16_t>(FCells[b] + ((limit - 1) % 16 + 1));
        for (std::int32_t c = a + 1; c < b; ++c)
          FCells[c] = static_cast<std::uint16_t>(FCells[c] + 16);
      }
      FLeftCell = std::min(FLeftCell, a);
      FRightCell = std::max(FRightCell, b);
    }
  }
  FSpanStart = limit;
  FWinding += direction;
  return x < FClipWidth;
}

void TRasterizer::FlushRow(TOutline* outline, std::int32_t row) {
  std::int32_t c = FLeftCell;
  while (c <= FRightCell) {
    if (FCells[c] == 0) {
      ++c;
      continue;
    }
    std::int32_t first = c;
    while (c <= FRightCell && FCells[c] != 0) ++c;
    // The callback gets a pointer into FCells, and those entries are cleared right after it
    // returns; a receiver that needs them longer has to copy them.
    outline->SpanCallback(outline, row, first, c - 1, FCells.data() + first);
    std::fill(FCells.begin() + first, FCells.begin() + c, 0);
  }
  // Left above right marks an empty row, which Render tests before flushing.
  FLeftCell = std::numeric_limits<std::int32_t>::max();
  FRightCell = 0;
}

void TRasterizer::Render(TOutline* outline, std::int32_t width, std::int32_t height) {
  if (!outline) return;
  outline->Close();
  if (!outline->SpanCallback || outline->EdgeCount() == 0 || width < 1 || height < 1) return;
  FMask = outline->EvenOdd ? 1 : -1;
  std::int64_t lastSub = std::int64_t(height) * 16;
  FClipWidth =
      static_cast<std::int32_t>(std::min<std::int64_t>(std::int64_t(width) * 16, MaxFixed));
  if (FCells.size() < static_cast<std::size_t>(width)) {
    std::size_t size = FCells.empty() ? static_cast<std::size_t>(width) : FCells.size();
    while (size < static_cast<std::size_t>(width)) size *= 2;
    // FlushRow clears what it delivers, so a buffer that is already wide enough is used again
    // without clearing.
    FCells.assign(size, 0);
  }
  const std::vector<std::int32_t>& order = outline->Order();
  std::int32_t count = outline->EdgeCount();
  std::int32_t next = 0;
  FActiveCount = 0;
  FLeftCell = std::numeric_limits<std::int32_t>::max();
  FRightCell = 0;
  std::int64_t s = std::max<std::int32_t>(0, outline->Edge(order[0]).TopY);
  // Edges that end above the picture are skipped at once.
  for (; s < lastSub; ++s) {
    while (next < count && outline->Edge(order[next]).TopY <= s) {
      GrowFor(FActive, static_cast<std::size_t>(FActiveCount) + 1);
      GrowFor(FCross, static_cast<std::size_t>(FActiveCount) + 1);
      FActive[FActiveCount++] = order[next++];
    }
    std::int32_t kept = 0, disorder = 0, largest = std::numeric_limits<std::int32_t>::min();
    for (std::int32_t i = 0; i < FActiveCount; ++i) {
      const TRasterEdge& e = outline->Edge(FActive[i]);
      std::int64_t dist = s - e.TopY;
      // An edge covers the step at its top but not the one at its bottom, so a vertex shared by
      // two edges is not counted twice: TopY 0 with Dy 32 covers steps 0 to 31.
      if (dist >= std::abs(static_cast<std::int64_t>(e.Dy))) continue;
      // The added half samples the edge at the middle of the sub-scanline.
      double x = (static_cast<double>(dist) + 0.5) * e.Slope;
      std::int32_t xi;
      // The bound keeps the result of lrint within a 32-bit long, the size it has on Windows.
      if (x > -1e9 && x < 1e9) {
        std::int64_t v = std::lrint(x) + static_cast<std::int64_t>(e.TopX);
        xi = static_cast<std::int32_t>(std::clamp<std::int64_t>(v, -MaxFixed, MaxFixed));
      } else {
        xi = x > 0 ? MaxFixed : -MaxFixed;  // also a NaN slope
      }
      if (xi < largest) ++disorder;
      largest = std::max(largest, xi);
      // Survivors move down in place; kept never passes i, so no unread entry is overwritten.
      FActive[kept] = FActive[i];
      FCross[kept] = xi;
      ++kept;
    }
    FActiveCount = kept;
    if (FActiveCount > 0) {
      if (disorder > 0) {
        // Nearly sorted from one sub-scanline to the next: insertion keeps that cheap.
        for (std::int32_t i = 1; i < FActiveCount; ++i) {
          // Crossing and edge move as a pair, because the direction is later looked up through
          // FActive at the same index.
          std::int32_t x = FCross[i], e = FActive[i], j = i - 1;
          while (j >= 0 && FCross[j] > x) {
            FCross[j + 1] = FCross[j];
            FActive[j + 1] = FActive[j];
            --j;
          }
          FCross[j + 1] = x;
          FActive[j + 1] = e;
        }
      }
      FSpanStart = 0;
      FWinding = 0;
      for (std::int32_t i = 0; i < FActiveCount; ++i) {
        std::int32_t direction = outline->Edge(FActive[i]).Dy < 0 ? -1 : 1;
        if (!Accumulate(FCross[i], direction)) break;
      }
    } else if (next >= count) {
      // No edge is active or still to come, so the unfinished row is delivered and the rest of the
      // picture gets no callbacks.
      if (FLeftCell <= FRightCell) FlushRow(outline, static_cast<std::int32_t>(s / 16));
      return;
    }
    if ((s + 1) % 16 == 0 && FLeftCell <= FRightCell)
      FlushRow(outline, static_cast<std::int32_t>(s / 16));
  }
  if (FLeftCell <= FRightCell) FlushRow(outline, static_cast<std::int32_t>((lastSub - 1) / 16));
}

}  // namespace kyv
