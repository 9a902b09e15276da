// Whole-bitmap operations on 24- and 32-bit system bitmaps: alpha of a rectangle, the next mip
// level at half size, quarter-turn rotations, greying, opacity test, alpha from colour, tiling,
// and straight-alpha composition of one bitmap over another. Most report progress before each
// row (on the source for the copying routines) and stop when the callback answers false.
#pragma once

#include <cstdint>

#include "image/bitmaps/SysBitmap.h"

namespace kyv {

void SetAlphaRect(TSysBitmap* bitmap, const TRect& rect, std::uint8_t alpha);
// Destination pixel (x, y) is the [1 2 1] x [1 2 1] filter around source (2x, 2y), the samples
// clamped to the source; every byte is filtered, alpha included (straight).
void HalveBitmap24(TSysBitmap* source, TSysBitmap* dest);
void HalveBitmap32(TSysBitmap* source, TSysBitmap* dest);
// HalveBitmap32 of the source premultiplied ("A8R8G8B8" in, "A8r8g8b8" out, the same bytes as
// halving a premultiplied copy), without the copy; reports no progress, as the copy would not.
void HalvePremultipliedBitmap32(TSysBitmap* source, TSysBitmap* dest);
// The next level of a picture with alpha in both forms at once: halves a premultiplied
// ("A8r8g8b8") source, or a straight ("A8R8G8B8") one premultiplied as it is read when
// premultiplySource is set, into halved ("A8r8g8b8"), and writes every finished row of it
// un-premultiplied into straight ("A8R8G8B8", the size of halved) while the row is still at
// hand: the pixels of halving and then converting the whole bitmap, in one pass. Progress is
// reported on straight.
void HalveBitmap32WithStraight(TSysBitmap* source, bool premultiplySource, TSysBitmap* halved,
                               TSysBitmap* straight);
bool IsBitmapOpaque(TSysBitmap* bitmap);
// Alpha := the largest channel; greys turn white of that opacity, colours keep their hue.
void AlphaFromMaxChannel(TSysBitmap* bitmap);
void Rotate180Bitmap32(TSysBitmap* bitmap);
void Rotate180Bitmap24(TSysBitmap* bitmap);
// Source (x, y) lands at (source height - 1 - y, x).
void RotateCWBitmap24(TSysBitmap* source, TSysBitmap* dest);
void RotateCWBitmap32(TSysBitmap* source, TSysBitmap* dest);
// Source (x, y) lands at (y, source width - 1 - x).
void RotateCCWBitmap24(TSysBitmap* source, TSysBitmap* dest);
void RotateCCWBitmap32(TSysBitmap* source, TSysBitmap* dest);
void MakeBitmapGray(TSysBitmap* bitmap);
void MakeBitmapGrayDisabled(TSysBitmap* bitmap);
// Lays copies of the source rectangle on a grid anchored at the destination rectangle's
// top-left corner and writes the part inside the clip (pixels are replaced, not blended).
void TileBitmapRect(TSysBitmap* dest, TBitmap* source, const TRect& destRect,
                    const TRect& sourceRect, const TRect& clip);
// Composes the source block over the destination (both straight "A8R8G8B8"); false when the
// block misses either bitmap.
bool AlphaBlendDraw(TSysBitmap* dest, std::int32_t x, std::int32_t y, std::int32_t width,
                    std::int32_t height, TSysBitmap* source, std::int32_t sourceX,
                    std::int32_t sourceY);
void BlendRowOver(TFColorA* dest, const TFColorA* source, std::int32_t count);

}  // namespace kyv
