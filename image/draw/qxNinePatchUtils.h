// Skin pictures that stretch to any size: a picture cut by four margins into a 3 × 3 grid whose
// corners keep their size, whose edges stretch in one direction and whose centre stretches in
// both, composed over the target with alpha. A centre of one solid colour is filled instead of
// resampled.
#pragma once

#include <cstdint>

#include "core/base/TRef.h"
#include "core/base/kvTypes.h"
#include "image/bitmaps/qxBitmap.h"

namespace kyv {

struct T9Patch {
  // The patch's own "A8R8G8B8" copy of the picture; nil when empty.
  TRef<TDirectBitmap> Bitmap;
  // The picture's area inside Bitmap.
  TRect SourceRect;
  // Widths of the left and right columns and heights of the top and bottom rows, the same in
  // the picture and in every destination.
  TRect Margins;
  // Bit 0: the centre cell of the picture is one solid colour.
  std::int32_t Flags = 0;
};

constexpr std::int32_t NinePatchSolidCenter = 1;

// The patch from a rectangle of a picture (nil: the empty patch). Negative margins count as 0.
// An empty rectangle is an assertion failure.
void Init9PatchRect(T9Patch& patch, TBitmap* source, const TRect& rect, std::int32_t left,
                    std::int32_t top, std::int32_t right, std::int32_t bottom);
void Init9Patch(T9Patch& patch, TBitmap* source, std::int32_t left, std::int32_t top,
                std::int32_t right, std::int32_t bottom);
void Clear9Patch(T9Patch& patch);

// Both the target and the patch's bitmap must be "A8R8G8B8" (asserted). Only pixels inside the
// target, the clip and the destination rectangle are written.
void Draw9Patch(TDirectBitmap* target, const TRect& dest, const T9Patch& patch);
void Draw9PatchClipped(TDirectBitmap* target, const TRect& dest, const TRect& clip,
                       const T9Patch& patch);

// Grid line i (0..3) across [lo, hi] with margins m1 (low side) and m2 (high side); when the
// margins do not fit, the two middle lines meet halfway.
std::int32_t PatchEdge(std::int32_t i, std::int32_t lo, std::int32_t hi, std::int32_t m1,
                       std::int32_t m2);
// One cell (column, row 0..2) of the grid over the outer rectangle.
TRect CellRect(std::int32_t column, std::int32_t row, const TRect& outer, const TRect& margins);

}  // namespace kyv
