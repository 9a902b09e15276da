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
  return static_cast<std::uint8_t>(a + ((std::int32_t(b) - std::int32_t(a)) * frac) / 65536);
}

// Share of the next sample in 65536ths: frac × 65536 − 0.5, rounded half to even.
std::int32_t Fraction(double position) {
  const double f = position - std::trunc(position);
  return static_cast<std::int32_t>(std::nearbyint(f * 65536.0 - 0.5));
}

}  // namespace

TFColorA LerpPixel(const TFColorA* row, const TMap& entry) {
  const TFColorA& p0 = row[entry.X0];
  const TFColorA& p1 = row[entry.X1];
  return TFColorA{Lerp16(p0.B, p1.B, entry.Frac), Lerp16(p0.G, p1.G, entry.Frac),
                  Lerp16(p0.R, p1.R, entry.Frac), Lerp16(p0.A, p1.A, entry.Frac)};
}

}  // namespace SysBitmapResize

void BitmapResize(TSysBitmap* dest, TSysBitmap* source, const TRect& destRect,
                  const TRect& sourceRect, TColorARGB color) {
  using SysBitmapResize::Fraction;
  using SysBitmapResize::LerpPixel;
  using SysBitmapResize::TMap;
  if (!dest || dest->PixelFormat != PixelFormatA8R8G8B8) AssertFailed("", __FILE__, 201);
  if (!source || source->PixelFormat != PixelFormatA8R8G8B8) AssertFailed("", __FILE__, 202);

  // All sums in 64 bits: rectangles may lie anywhere in the 32-bit plane.
  const std::int64_t sourceWidth = std::int64_t(sourceRect.right) - sourceRect.left;
  const std::int64_t sourceHeight = std::int64_t(sourceRect.bottom) - sourceRect.top;
  // An empty source rectangle has nothing to sample (and would sample backwards).
  if (sourceWidth < 1 || sourceHeight < 1) return;

  const std::int64_t dw = std::int64_t(destRect.right) - destRect.left - 1;
  const double sx = dw >= 1 ? 1.0 / double(dw) : 0.0;
  const std::int64_t maxX = std::min<std::int64_t>(source->Width, sourceRect.right) - 1;
  if (maxX < 0) return;
  // Only the columns inside the destination bitmap get a map entry, so a huge destination
  // rectangle costs no more than the bitmap it is clipped to.
  const std::int64_t firstX = std::max<std::int64_t>(0, -std::int64_t(destRect.left));
  const std::int64_t lastX =
      std::min<std::int64_t>(dw, dest->Width - 1 - std::int64_t(destRect.left));
  if (lastX < firstX) return;
  std::vector<TMap> map(static_cast<std::size_t>(lastX - firstX + 1));
  for (std::int64_t x = firstX; x <= lastX; ++x) {
    const double w = double(x) * sx * double(sourceWidth - 1);
    const std::int64_t x0 = std::clamp<std::int64_t>(std::int64_t(w) + sourceRect.left, 0, maxX);
    map[static_cast<std::size_t>(x - firstX)] =
        TMap{static_cast<std::int32_t>(x0), static_cast<std::int32_t>(std::min(x0 + 1, maxX)),
             Fraction(w)};
  }

  const std::int64_t dh = std::int64_t(destRect.bottom) - destRect.top - 1;
  const double sy = dh > 0 ? 1.0 / double(dh) : 0.0;
  const std::int64_t maxY = std::min<std::int64_t>(sourceRect.bottom, source->Height) - 1;
  if (maxY < 0) return;
  const std::int64_t firstY = std::max<std::int64_t>(0, -std::int64_t(destRect.top));
  const std::int64_t lastY =
      std::min<std::int64_t>(dh, dest->Height - 1 - std::int64_t(destRect.top));
  const TFColorA background = ColorToFColorA(color);
  for (std::int64_t i = firstY; i <= lastY; ++i) {
    const double v = double(i) * sy * double(sourceHeight - 1);
    const std::int64_t y0 = std::clamp<std::int64_t>(std::int64_t(v) + sourceRect.top, 0, maxY);
    const std::int64_t y1 = std::min(y0 + 1, maxY);
    const std::int32_t fy = Fraction(v);
    const TFColorA* top = source->View32(static_cast<std::int32_t>(y0));
    const TFColorA* bottom = source->View32(static_cast<std::int32_t>(y1));
    TFColorA* out =
        dest->View32(static_cast<std::int32_t>(i + destRect.top)) + (firstX + destRect.left);
    for (const TMap& entry : map) {
      const TFColorA a = LerpPixel(top, entry);
      const TFColorA b = LerpPixel(bottom, entry);
      auto lerp = [fy](std::uint8_t c0, std::uint8_t c1) {
        return static_cast<std::uint8_t>(c0 + (fy * (std::int32_t(c1) - std::int32_t(c0))) / 65536);
      };
      const TFColorA p{lerp(a.B, b.B), lerp(a.G, b.G), lerp(a.R, b.R), lerp(a.A, b.A)};
      *out++ = p.A != 0 ? p : background;
    }
  }
}

}  // namespace kyv
