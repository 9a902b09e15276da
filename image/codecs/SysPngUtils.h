// Turns a loaded PNG object into one of the system's bitmaps: "A8R8G8B8" (blue, green, red,
// straight alpha) or "R8G8B8" (blue, green, red), rows top to bottom.
#pragma once

#include <cstdint>

#include "image/bitmaps/SysBitmap.h"
#include "image/bitmaps/qxPixelFormat.h"
#include "image/codecs/SysPng.h"

namespace kyv {

// The format a bitmap of the PNG must have: "A8R8G8B8" for palette, grey-with-alpha, RGBA and
// partial transparency, and for grey and RGB when want32; else "R8G8B8". Nil without a header.
TPixelFormat* PngPixelFormat(TPNGObject* png, bool want32);

// Fills a bitmap of the PNG's size and of the format PngPixelFormat names for its bit count.
// Never raises: a mismatched bitmap, a palette of more than 8 bits, an index outside the
// palette or any other failure answers false (the bitmap is then untouched or half written).
// Colour keys of grey and RGB pictures are ignored (shown opaque); a palette with exactly one
// transparent entry shows it as (0, 0, 0, 0).
// With discardConverted the PNG's image memory is given back as its rows are converted: for a
// caller that frees the PNG object next and must not hold the picture twice meanwhile.
bool PngToBitmap(TPNGObject* png, TSysBitmap* bitmap, bool discardConverted = false);

// The address of pixel (x, y) of a 4-byte-per-pixel bitmap; nil outside the bitmap.
std::uint8_t* BitmapPixelAddress(TSysBitmap* bitmap, std::int32_t x, std::int32_t y);

// Expands count packed samples of bitDepth bits (leftmost in the high-order bits) into bytes
// through the lookup table.
void UnpackGrayRow(std::uint8_t* dest, const std::uint8_t* source, const std::uint8_t* lookup,
                   std::int32_t bitDepth, std::int32_t count);

}  // namespace kyv
