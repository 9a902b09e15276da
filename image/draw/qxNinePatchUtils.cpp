/*
 * Cuts a picture into nine cells by its margins and draws them over a target of any size.
 * Init9PatchRect takes a private 32-bit copy and notes whether the centre is one colour;
 * Draw9PatchClipped then lays the same grid over picture and destination with CellRect and handles
 * each pair of cells in the cheapest way: a fill, a plain blended copy or a bilinear resample. A
 * patch must be initialised before it draws anything, as one without a bitmap is ignored.
 */
#include "image/draw/qxNinePatchUtils.h"

#include <algorithm>
#include <vector>

#include "core/base/kvExceptions.h"
#include "core/values/qxColorTypes.h"
#include "image/bitmaps/qxPixelFormat.h"
#include "image/draw/SysBitmapResize.h"

namespace kyv {

namespace {

// Reversed edges also count as empty, so the result of Intersect on rectangles that don't meet can
// be tested directly.
bool IsEmpty(const TRect& r) {
  return r.right <= r.left || r.bottom <= r.top;
}

TRect Intersect(const TRect& a, const TRect& b) {
  return TRect{std::max(a.left, b.left), std::max(a.top, b.top), std::min(a.right, b.right),
               std::min(a.bottom, b.bottom)};
}

// Widening before the subtraction keeps rectangles with far-apart edges from overflowing 32 bits.
std::int64_t Width(const TRect& r) {
  return std::int64_t(r.right) - r.left;
}

std::int64_t Height(const TRect& r) {
  return std::int64_t(r.bottom) - r.top;
}

TColorARGB PixelAt(const TDirectBitmap* b, std::int32_t x, std::int32_t y) {
  return FColorAToColor(b->Rows32[y][x]);
}

// There is no bounds check here, so callers clip to the target first.
void BlendPixel(TDirectBitmap* target, std::int32_t x, std::int32_t y, TColorARGB color) {
  TColorARGB d = FColorAToColor(target->Rows32[y][x]);
  BlendColorOver(d, color);
  target->Rows32[y][x] = ColorToFColorA(d);
}

// The first pixel is read before any loop test, so rect must not be empty. Alpha takes part in the
// comparison too.
bool IsSolidRect(const TDirectBitmap* bitmap, const TRect& rect) {
  const TColorARGB first = PixelAt(bitmap, rect.left, rect.top);
  for (std::int32_t y = rect.top; y < rect.bottom; ++y)
    for (std::int32_t x = rect.left; x < rect.right; ++x)
      if (PixelAt(bitmap, x, y) != first) return false;
  return true;
}

void FillRectBlend(TDirectBitmap* target, const TRect& rect, TColorARGB color) {
  if (ColorAlpha(color) == 0) return;
  const TRect r = Intersect(rect, TRect{0, 0, target->Width, target->Height});
  if (IsEmpty(r)) return;
  // An opaque colour hides whatever lies below it, so the area can be overwritten without reading
  // the target.
  if (ColorAlpha(color) == 255) {
    DirectBitmapFillRect(target, r, color);
    return;
  }
  for (std::int32_t y = r.top; y < r.bottom; ++y)
    for (std::int32_t x = r.left; x < r.right; ++x) BlendPixel(target, x, y, color);
}

void BlendCopyClipped(TDirectBitmap* target, const TDirectBitmap* source, std::int32_t x,
                      std::int32_t y, std::int32_t w, std::int32_t h, std::int32_t sx,
                      std::int32_t sy, const TRect& clip) {
  // Clipping moves the start, but the source position is still measured from x and y: with x = 10,
  // sx = 2 and a clip starting at 14, the first pixel read is column 6.
  const TRect area = Intersect(TRect{x, y, x + w, y + h}, clip);
  for (std::int32_t Y = area.top; Y < area.bottom; ++Y)
    for (std::int32_t X = area.left; X < area.right; ++X)
      BlendPixel(target, X, Y, PixelAt(source, sx + X - x, sy + Y - y));
}

// The bilinear 16.16 arithmetic of BitmapResize: corner-aligned bilinear resampling of cell s
// onto cell d, blended over the target inside area (part of d). The column samples are worked
// out once for the area.
void ResampleCellBlend(TDirectBitmap* target, const TDirectBitmap* source, const TRect& d,
                       const TRect& s, const TRect& area) {
  using namespace SysBitmapResize;
  // The limit is the cell's own last column, not just the bitmap's, so the right-hand sample
  // doesn't pick up colour from the neighbouring cell.
  const std::int32_t maxX = std::min(source->Width, s.right) - 1;
  const std::int32_t maxY = std::min(s.bottom, source->Height) - 1;
  if (maxX < 0 || maxY < 0) return;
  const std::int64_t dw = Width(d), dh = Height(d);
  // A cell one pixel wide has no step between columns; 0 makes it sample the first source column
  // and avoids dividing by zero.
  const double invX = dw > 1 ? 1.0 / double(dw - 1) : 0.0;
  const double invY = dh > 1 ? 1.0 / double(dh - 1) : 0.0;
  const double sw1 = double(Width(s) - 1), sh1 = double(Height(s) - 1);
  const TRect r = Intersect(area, TRect{0, 0, target->Width, target->Height});
  if (IsEmpty(r)) return;
  std::vector<TMap> columns(static_cast<std::size_t>(Width(r)));
  // Positions are measured from the whole cell d, not from the clipped r, so a partial redraw
  // yields the same pixels as a full one.
  for (std::int32_t X = r.left; X < r.right; ++X)
    columns[static_cast<std::size_t>(X - r.left)] =
        MapPosition(double(std::int64_t(X) - d.left) * invX * sw1, s.left, maxX);
  for (std::int32_t Y = r.top; Y < r.bottom; ++Y) {
    const TMap rows = MapPosition(double(std::int64_t(Y) - d.top) * invY * sh1, s.top, maxY);
    const TFColorA* top = source->Rows32[rows.X0].data();
    const TFColorA* bottom = source->Rows32[rows.X1].data();
    for (std::int32_t X = r.left; X < r.right; ++X) {
      const TMap& column = columns[static_cast<std::size_t>(X - r.left)];
      const TFColorA p = LerpColors(LerpPixel(top, column), LerpPixel(bottom, column), rows.Frac);
      BlendPixel(target, X, Y, FColorAToColor(p));
    }
  }
}

}  // namespace

std::int32_t PatchEdge(std::int32_t i, std::int32_t lo, std::int32_t hi, std::int32_t m1,
                       std::int32_t m2) {
  if (i <= 0) return lo;
  if (i >= 3) return hi;
  // The midpoint between the two margin lines decides only when they cross. For 0 to 100 with
  // margins 20 and 30 it is 45 and the lines stay at 20 and 70; for 0 to 40 with margins 30 and 20
  // both lines land on 25. The clamp keeps an oversized margin from pushing a line outside the
  // range.
  const std::int64_t mid =
      std::clamp<std::int64_t>((std::int64_t(lo) + m1 + hi - m2) / 2, lo, std::max(lo, hi));
  if (i == 1) return static_cast<std::int32_t>(std::min(std::int64_t(lo) + m1, mid));
  return static_cast<std::int32_t>(std::max(std::int64_t(hi) - m2, mid));
}

// Neighbouring cells get their common edge from the same PatchEdge call values, so the grid has
// neither gaps nor overlaps.
TRect CellRect(std::int32_t column, std::int32_t row, const TRect& outer, const TRect& margins) {
  return TRect{PatchEdge(column, outer.left, outer.right, margins.left, margins.right),
               PatchEdge(row, outer.top, outer.bottom, margins.top, margins.bottom),
               PatchEdge(column + 1, outer.left, outer.right, margins.left, margins.right),
               PatchEdge(row + 1, outer.top, outer.bottom, margins.top, margins.bottom)};
}

void Init9PatchRect(T9Patch& patch, TBitmap* source, const TRect& rect, std::int32_t left,
                    std::int32_t top, std::int32_t right, std::int32_t bottom) {
  // The old picture and flags go first, so a null source leaves an empty patch and no stale
  // solid-centre bit.
  patch.Bitmap.Reset();
  patch.Flags = 0;
  if (!source) {
    patch.SourceRect = TRect{};
    patch.Margins = TRect{};
    return;
  }
  InitBitmapUnits();
  const std::int32_t w = rect.right - rect.left, h = rect.bottom - rect.top;
  patch.SourceRect = TRect{0, 0, w, h};
  patch.Bitmap = MakeRef<TDirectBitmap>(w, h, PixelFormatA8R8G8B8);
  // The copy starts at (0, 0) whatever part of the source was asked for, and later changes to the
  // source don't reach the patch.
  patch.Bitmap->CopyRect(patch.SourceRect, source, TPoint{rect.left, rect.top});
  // A negative margin would put cells outside the picture.
  patch.Margins =
      TRect{std::max(left, 0), std::max(top, 0), std::max(right, 0), std::max(bottom, 0)};
  // The centre can be worked out only after Margins is set. Flags isn't updated anywhere else
  // here, so changing Bitmap or Margins by hand would leave the bit out of date.
  const TRect centre = CellRect(1, 1, patch.SourceRect, patch.Margins);
  if (!IsEmpty(centre) && IsSolidRect(patch.Bitmap.Get(), centre))
    patch.Flags |= NinePatchSolidCenter;
}

void Init9Patch(T9Patch& patch, TBitmap* source, std::int32_t left, std::int32_t top,
                std::int32_t right, std::int32_t bottom) {
  const TRect whole = source ? TRect{0, 0, source->Width, source->Height} : TRect{};
  Init9PatchRect(patch, source, whole, left, top, right, bottom);
}

void Clear9Patch(T9Patch& patch) {
  Init9Patch(patch, nullptr, 0, 0, 0, 0);
}

// A null target gets an empty clip here only so that the call can reach the assertion in
// Draw9PatchClipped.
void Draw9Patch(TDirectBitmap* target, const TRect& dest, const T9Patch& patch) {
  Draw9PatchClipped(target, dest,
                    TRect{0, 0, target ? target->Width : 0, target ? target->Height : 0}, patch);
}

void Draw9PatchClipped(TDirectBitmap* target, const TRect& dest, const TRect& clip,
                       const T9Patch& patch) {
  if (!target || target->PixelFormat != PixelFormatA8R8G8B8) AssertFailed("", __FILE__, 319);
  TDirectBitmap* bitmap = patch.Bitmap.Get();
  if (!bitmap) return;
  if (bitmap->PixelFormat != PixelFormatA8R8G8B8) AssertFailed("", __FILE__, 321);
  // Nothing outside the target is ever touched, whatever clip the caller gives.
  const TRect limit = Intersect(clip, TRect{0, 0, target->Width, target->Height});
  if (IsEmpty(Intersect(dest, limit))) return;
  for (std::int32_t i = 0; i < 3; ++i)
    for (std::int32_t j = 0; j < 3; ++j) {
      // Both grids use the same margins, so where the margins fit, corners come out equal in size
      // and take the copy branch. A 30 × 30 picture with margins of 10 drawn at 100 × 30 stretches
      // only its middle column, from 10 to 80.
      const TRect d = CellRect(j, i, dest, patch.Margins);
      const TRect s = CellRect(j, i, patch.SourceRect, patch.Margins);
      // Zero margins or a small destination collapse some cells; these have nothing to sample or
      // to cover.
      if (Width(d) < 1 || Height(d) < 1 || Width(s) < 1 || Height(s) < 1) continue;
      const TRect area = Intersect(d, limit);
      // Every pixel of a solid centre is alike, so its top-left one supplies the fill colour.
      if (i == 1 && j == 1 && (patch.Flags & NinePatchSolidCenter)) {
        if (!IsEmpty(area)) FillRectBlend(target, area, PixelAt(bitmap, s.left, s.top));
      } else if (Width(s) != Width(d) || Height(s) != Height(d)) {
        if (!IsEmpty(area)) ResampleCellBlend(target, bitmap, d, s, area);
      } else {
        std::int32_t x = d.left, y = d.top, w = d.right - d.left, h = d.bottom - d.top;
        std::int32_t sx = s.left, sy = s.top;
        // This call knows only the bitmap sizes; the caller's clip is applied afterwards through
        // limit.
        if (ClipCopyRect(x, y, w, h, sx, sy, TSize{target->Width, target->Height},
                         TSize{bitmap->Width, bitmap->Height}))
          BlendCopyClipped(target, bitmap, x, y, w, h, sx, sy, limit);
      }
    }
}

}  // namespace kyv
