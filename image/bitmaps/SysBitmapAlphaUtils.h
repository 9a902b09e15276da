// Turning a premultiplied 32-bit bitmap straight again, and the byte-row blend of the bilinear
// resampler.
#pragma once

#include <cstdint>

#include "image/bitmaps/SysBitmap.h"

namespace kyv {

// Per pixel: alpha 0 becomes the colour, alpha 255 stays, otherwise each colour byte is
// multiplied by 65280 div alpha and shifted down by 8.
void UnpremultiplyBitmap(TSysBitmap* bitmap, TColorARGB color);

// dest := b + (a - b) * w / 256 per byte, w from 0 to 256, two channels per 32-bit step.
void RowBlend(std::uint8_t* dest, const std::uint8_t* a, const std::uint8_t* b,
              std::int32_t byteCount, std::int32_t w);

using TRowBlendFunc = void (*)(std::uint8_t* dest, const std::uint8_t* a, const std::uint8_t* b,
                               std::int32_t byteCount, std::int32_t w);
// Set to RowBlend at start-up.
extern TRowBlendFunc RowBlendHook;

// Unit start-up (InitBitmapUnits runs it).
void SysBitmapAlphaUtilsInitialization();

}  // namespace kyv
