// Resizing a rectangle of a 32-bit bitmap into a rectangle of another with bilinear filtering
// in 16.16 fixed point, keeping alpha and putting a caller's colour where the result is fully
// transparent.
#pragma once

#include <cstdint>

#include "core/base/kvTypes.h"
#include "core/values/qxColorTypes.h"
#include "image/bitmaps/SysBitmap.h"

namespace kyv {

namespace SysBitmapResize {

// One destination column: the two source columns around its sample point and the share of the
// right one in 65536ths.
struct TMap {
  std::int32_t X0 = 0;
  std::int32_t X1 = 0;
  std::int32_t Frac = 0;
};

// The two samples around a position (in source pixels from start) and the share of the second:
// X0 := trunc(position) + start clamped to 0 .. max, X1 := min(X0 + 1, max), Frac := round half
// to even of frac(position) × 65536 − 0.5. Serves for rows as for columns.
TMap MapPosition(double position, std::int64_t start, std::int64_t max);
// a + (b − a) × frac / 65536 per byte, truncating toward zero.
TFColorA LerpColors(const TFColorA& a, const TFColorA& b, std::int32_t frac);
// Row pixels X0 and X1 blended by Frac.
TFColorA LerpPixel(const TFColorA* row, const TMap& entry);

}  // namespace SysBitmapResize

// Both bitmaps must be "A8R8G8B8" (asserted). The mapping is corner-aligned: the first and last
// destination columns and rows take the first and last source ones. Only pixels inside the
// destination bitmap are written; source reads stay inside the source bitmap and the source
// rectangle. A result with alpha 0 is written as color.
void BitmapResize(TSysBitmap* dest, TSysBitmap* source, const TRect& destRect,
                  const TRect& sourceRect, TColorARGB color);

}  // namespace kyv
