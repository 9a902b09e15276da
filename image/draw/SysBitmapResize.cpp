/*
 * Resizes a rectangle of one 32-bit bitmap into a rectangle of another. BitmapResize computes the
 * column samples once with MapPosition, then finds the two source rows for each destination row
 * and blends four pixels per output pixel, first across and then down. The helpers hold no state,
 * and the nine-patch drawing uses them for the same arithmetic.
 */
#include "image/draw/SysBitmapResize.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "core/base/kvExceptions.h"
#include "image/bitmaps/qxPixelFormat.h"

namespace kyv {

namespace SysBitmapResize {

namespace {

std::uint8_t Lerp16(std::uint8_t a, std::uint8_t b, std::int32_t frac) {
  // Division truncates toward zero, unlike the flooring shift in LerpRow: a = 10, b = 7 and frac =
  // 32768 give -1.5, cut to -1, so the result is 9. The product stays within 255 × 65536 and fits
  // 32 bits.
  return static_cast<std::uint8_t>(a + ((std::int32_t(b) - std::int32_t(a)) * frac) / 65536);
}

}  // namespace

// max must be at least 0, or the clamp bounds are reversed; callers return early otherwise. At max
// both samples are the same pixel, so Frac has no effect there.
TMap MapPosition(double position, std::int64_t start, std::int64_t max) {
  const std::int64_t x0 = std::clamp<std::int64_t>(std::int64_t(position) + start, 0, max);
  const double f = position - std::trunc(position);
  // A fraction of 0 gives -0.5, which rounds to 0, and 0.5 gives 32767.5, which rounds to 32768.
  // Subtracting the half keeps fractions just below 1 at 65535.
  return TMap{static_cast<std::int32_t>(x0), static_cast<std::int32_t>(std::min(x0 + 1, max)),
              static_cast<std::int32_t>(std::nearbyint(f * 65536.0 - 0.5))};
}

TFColorA LerpColors(const TFColorA& a, const TFColorA& b, std::int32_t frac) {
  return TFColorA{Lerp16(a.B, b.B, frac), Lerp16(a.G, b.G, frac), Lerp16(a.R, b.R, frac),
                  Lerp16(a.A, b.A, frac)};
}

TFColorA LerpPixel(const TFColorA* row, const TMap& entry) {
  return LerpColors(row[entry.X0], row[entry.X1], entry.Frac);
}

}  // namespace SysBitmapResize

void BitmapResize(TSysBitmap* dest, TSysBitmap* source, const TRect& destRect,
                  const TRect& sourceRect, TColorARGB color) {
  using namespace SysBitmapResize;
  if (!dest || dest->PixelFormat != PixelFormatA8R8G8B8) AssertFailed("", __FILE__, 201);
  if (!source || source->PixelFormat != PixelFormatA8R8G8B8) AssertFailed("", __FILE__, 202);

  // All sums in 64 bits: rectangles may lie anywhere in the 32-bit plane.
  const std::int64_t sourceWidth = std::int64_t(sourceRect.right) - sourceRect.left;
  const std::int64_t sourceHeight = std::int64_t(sourceRect.bottom) - sourceRect.top;
  // An empty source rectangle has nothing to sample (and would sample backwards).
  if (sourceWidth < 1 || sourceHeight < 1) return;

  // This counts the steps between columns, one less than the width. An empty rectangle gives -1 or
  // less, so lastX falls below firstX and nothing is drawn.
  const std::int64_t dw = std::int64_t(destRect.right) - destRect.left - 1;
  const double sx = dw >= 1 ? 1.0 / double(dw) : 0.0;
  const std::int64_t maxX = std::min<std::int64_t>(source->Width, sourceRect.right) - 1;
  if (maxX < 0) return;
  // Only the columns inside the destination bitmap get a map entry, so a huge destination
  // rectangle costs no more than the bitmap it is clipped to.
  const std::int64_t firstX = std::max<std::int64_t>(0, -std::int64_t(destRect.left));
  // For a rectangle from -10 to 90 on a bitmap 50 wide, firstX is 10 and lastX is min(99, 59) =
  // 59, so the map gets 50 entries.
  const std::int64_t lastX =
      std::min<std::int64_t>(dw, dest->Width - 1 - std::int64_t(destRect.left));
  if (lastX < firstX) return;
  std::vector<TMap> map(static_cast<std::size_t>(lastX - firstX + 1));
  // x counts from the rectangle's left edge, not from the visible part, so clipping doesn't change
  // the scale or shift the picture.
  for (std::int64_t x = firstX; x <= lastX; ++x) {
    map[static_cast<std::size_t>(x - firstX)] =
        MapPosition(double(x) * sx * double(sourceWidth - 1), sourceRect.left, maxX);
  }

  const std::int64_t dh = std::int64_t(destRect.bottom) - destRect.top - 1;
  const double sy = dh > 0 ? 1.0 / double(dh) : 0.0;
  const std::int64_t maxY = std::min<std::int64_t>(sourceRect.bottom, source->Height) - 1;
  if (maxY < 0) return;
  const std::int64_t firstY = std::max<std::int64_t>(0, -std::int64_t(destRect.top));
  const std::int64_t lastY =
      std::min<std::int64_t>(dh, dest->Height - 1 - std::int64_t(destRect.top));
  const TFColorA background = ColorToFColorA(color);
  // If the rectangle lies wholly above or below the bitmap, lastY is less than firstY and the loop
  // doesn't run.
  for (std::int64_t i = firstY; i <= lastY; ++i) {
    const TMap rows = MapPosition(double(i) * sy * double(sourceHeight - 1), sourceRect.top, maxY);
    const TFColorA* top = source->View32(rows.X0);
    const TFColorA* bottom = source->View32(rows.X1);
    TFColorA* out =
        dest->View32(static_cast<std::int32_t>(i + destRect.top)) + (firstX + destRect.left);
    for (const TMap& entry : map) {
      const TFColorA p = LerpColors(LerpPixel(top, entry), LerpPixel(bottom, entry), rows.Frac);
      *out++ = p.A != 0 ? p : background;
    }
  }
}

}  // namespace kyv
