/*
 * Holds the geometry beneath drawn surfaces: placing images by origin and axes, combining
 * rectangles, and breaking tiles and fractional fills into plain DrawImage and FillRect calls that
 * a concrete surface carries out. Rectangles exclude their right and bottom edges. FillRectF
 * splits each axis into parts with SplitAxis and Parts, then fills each pairing of a column with a
 * row.
 */
#include "ui/drawn/qxDrawSurface.h"

#include <algorithm>
#include <cmath>

#include "image/store/qxImage.h"

namespace kyv {

void InitImageDrawParams(TImageDrawParams& params) {
  params = TImageDrawParams{};
}

void FreeImageDrawParams(TImageDrawParams& params) {
  params.CacheTag.Reset();
}

void TranslateImageDrawParams(TImageDrawParams& params, float dx, float dy) {
  params.Origin.x += dx;
  params.Origin.y += dy;
}

void SetImageDrawAxes(TImageDrawParams& params, const TFlatVector& xAxis,
                      const TFlatVector& yAxis) {
  params.XAxis = xAxis;
  params.YAxis = yAxis;
  // TransformKind has to agree with the axes, because ImageDeviceBounds ignores them for kind 0.
  // Axes (2, 0) and (0, 1) give 1, a mirrored (-1, 0) also gives 1, and a quarter turn gives 2.
  auto small = [](double v) { return std::fabs(v) < 1e-6; };
  if (small(xAxis.y) && small(yAxis.x))
    params.TransformKind = small(double(xAxis.x) - 1) && small(double(yAxis.y) - 1) ? 0 : 1;
  else
    params.TransformKind = 2;
}

void ResetImageDrawAxes(TImageDrawParams& params) {
  params.XAxis = {1, 0};
  params.YAxis = {0, 1};
  params.TransformKind = 0;
}

TRect ImageDeviceBounds(const TImageDrawParams& p, std::int32_t width, std::int32_t height) {
  auto fl = [](double v) { return static_cast<std::int32_t>(std::floor(v)); };
  auto ce = [](double v) { return static_cast<std::int32_t>(std::ceil(v)); };
  double x = p.Origin.x, y = p.Origin.y;
  switch (p.TransformKind) {
    case 0:
      // Rounds outward so partly touched pixels count: a 20 × 10 image at (10.5, 3) covers {10, 3,
      // 31, 13}.
      return {fl(x), fl(y), ce(x + width), ce(y + height)};
    case 1: {
      double ex = x + width * double(p.XAxis.x), ey = y + height * double(p.YAxis.y);
      // A negative scale puts the far edge before the origin: width 20 at x 100 with axis -1 spans
      // 80 to 100.
      return {fl(std::min(x, ex)), fl(std::min(y, ey)), ce(std::max(x, ex)), ce(std::max(y, ey))};
    }
    default: {
      // The four corners are the origin, the ends of both edges and the corner opposite; their
      // extremes bound any rotation or skew.
      double xs[4] = {x, x + width * double(p.XAxis.x), x + height * double(p.YAxis.x),
                      x + width * double(p.XAxis.x) + height * double(p.YAxis.x)};
      double ys[4] = {y, y + width * double(p.XAxis.y), y + height * double(p.YAxis.y),
                      y + width * double(p.XAxis.y) + height * double(p.YAxis.y)};
      return {fl(*std::min_element(xs, xs + 4)), fl(*std::min_element(ys, ys + 4)),
              ce(*std::max_element(xs, xs + 4)), ce(*std::max_element(ys, ys + 4))};
    }
  }
}

bool IsEmptyRect(const TRect& r) {
  return r.left >= r.right || r.top >= r.bottom;
}

TRect IntersectRects(const TRect& a, const TRect& b) {
  return {std::max(a.left, b.left), std::max(a.top, b.top), std::min(a.right, b.right),
          std::min(a.bottom, b.bottom)};
}

// Empty inputs are not skipped: {0, 0, 0, 0} pulls the result to the origin, whereas
// UnionStartRect leaves the other rectangle unchanged.
TRect UnionRects(const TRect& a, const TRect& b) {
  return {std::min(a.left, b.left), std::min(a.top, b.top), std::max(a.right, b.right),
          std::max(a.bottom, b.bottom)};
}

bool RectInside(const TRect& inner, const TRect& outer) {
  return inner.left >= outer.left && inner.top >= outer.top && inner.right <= outer.right &&
         inner.bottom <= outer.bottom;
}

TRect OffsetRectCopy(const TRect& r, std::int32_t dx, std::int32_t dy) {
  return {r.left + dx, r.top + dy, r.right + dx, r.bottom + dy};
}

void TDrawSurface::TileImage(const TRect& rect, TImage* image, const TPoint& origin) {
  if (!image) return;
  std::int32_t w = image->Params.Size.cx, h = image->Params.Size.cy;
  // Also keeps the divisions below from dividing by zero and the loops from standing still.
  if (w < 1 || h < 1) return;
  // Floor division: with the origin right of or below the rectangle's start, truncation would
  // begin one tile too late and leave a strip unfilled.
  auto floorDiv = [](std::int32_t a, std::int32_t b) {
    // For origin 5, left edge 0 and width 16, -5 / 16 truncates to 0 and is corrected to -1, so
    // the first tile starts at -11 and the clip cuts its overhang.
    return a / b - ((a % b != 0) && ((a < 0) != (b < 0)) ? 1 : 0);
  };
  for (std::int32_t y = origin.y + h * floorDiv(rect.top - origin.y, h); y < rect.bottom; y += h)
    for (std::int32_t x = origin.x + w * floorDiv(rect.left - origin.x, w); x < rect.right; x += w)
      DrawImage(image, rect, x, y);
}

namespace {

// One axis of an anti-aliased fill: the pixels it touches and the coverage (in 256ths) of the
// first and the last.
struct TAxisSplit {
  std::int64_t First = 0, End = 0;
  std::int32_t C0 = 0, C1 = 0;
  bool Empty = true;
};

TAxisSplit SplitAxis(double start, double end) {
  TAxisSplit s;
  // The shift makes the cast round down for negative starts too, down to -1000000: -0.5 becomes
  // -1, not 0.
  s.First = static_cast<std::int64_t>(start + 1000000) - 1000000;
  std::int64_t f = static_cast<std::int64_t>(end + 1000000) - 1000000;
  s.End = f + (end - std::trunc(end) > 0 ? 1 : 0);
  if (s.First >= s.End) return s;
  s.Empty = false;
  // From 2.25 to 5.5 the pixels are 2 to 5, with C0 = 256 - 64 = 192 and C1 = 128.
  s.C0 = 256 - static_cast<std::int32_t>(std::nearbyint((start - double(s.First)) * 256));
  s.C1 = static_cast<std::int32_t>(std::nearbyint((end - double(f)) * 256));
  // An end on a pixel border, such as 5.0, leaves no fraction, and the last pixel is then fully
  // covered.
  if (s.C1 == 0) s.C1 = 256;
  return s;
}

TFColorA Scaled(TFColorA c, std::int32_t coverage) {
  // Alpha 200 at coverage 128 becomes 100; full coverage skips this and keeps the colour exact.
  if (coverage < 256) c.A = static_cast<std::uint8_t>((std::int32_t(c.A) * coverage) >> 8);
  return c;
}

// Parts of an axis: (from, to, coverage); a coverage of 0 or less means nothing to fill.
struct TPart {
  std::int64_t From, To;
  std::int32_t Coverage;
};

int Parts(const TAxisSplit& s, TPart out[3]) {
  if (s.End - s.First == 1) {
    // Both edges fall in one pixel, so what each leaves out is subtracted: 2.25 to 2.75 gives 192
    // + 192 - 256 = 128, half a pixel. Reversed edges can make this negative.
    out[0] = {s.First, s.End, s.C0 + s.C1 - 256};
    return 1;
  }
  int n = 0;
  std::int64_t from = s.First, to = s.End;
  if (s.C0 < 256) {
    out[n++] = {from, from + 1, s.C0};
    ++from;
  }
  bool lastApart = s.C1 < 256;
  if (lastApart) --to;
  // The span 2.25 to 5.5 gives pixel 2 at 192, pixels 3 and 4 at 256 and pixel 5 at 128.
  if (from < to) out[n++] = {from, to, 256};
  if (lastApart) out[n++] = {to, to + 1, s.C1};
  return n;
}

}  // namespace

void TDrawSurface::FillRectF(const TFloatRect& rect, TFColorA color) {
  TAxisSplit h = SplitAxis(rect.left, rect.right), v = SplitAxis(rect.top, rect.bottom);
  if (h.Empty || v.Empty) return;
  TPart columns[3], rows[3];
  int nc = Parts(h, columns), nr = Parts(v, rows);
  for (int r = 0; r < nr; ++r) {
    if (rows[r].Coverage <= 0) continue;
    for (int c = 0; c < nc; ++c) {
      if (columns[c].Coverage <= 0) continue;
      // A corner is weakened by both axes: alpha 255 with coverages 192 and 128 goes to 191 and
      // then 95. The parts do not overlap, so no pixel is blended twice.
      TFColorA cc = Scaled(Scaled(color, columns[c].Coverage), rows[r].Coverage);
      FillRect({static_cast<std::int32_t>(columns[c].From), static_cast<std::int32_t>(rows[r].From),
                static_cast<std::int32_t>(columns[c].To), static_cast<std::int32_t>(rows[r].To)},
               cc);
    }
  }
}

}  // namespace kyv
