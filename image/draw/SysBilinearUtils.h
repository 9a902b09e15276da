// Scaling a whole bitmap into another of the same pixel format (8, 24 or 32 bits) with bilinear
// filtering, separably: each destination row blends the two nearest source rows into a work row,
// which is then sampled through a precomputed map of source columns and 8-bit weights. Every
// byte is filtered on its own; nothing is premultiplied.
#pragma once

#include <cstdint>
#include <vector>

#include "image/bitmaps/qxBitmap.h"

namespace kyv {

namespace SysBilinearUtils {

// One destination column: the source column of the left neighbour and the share of the right
// one in 256ths (0..256).
struct TMap {
  std::uint16_t Index = 0;
  std::uint16_t Weight = 0;
};

}  // namespace SysBilinearUtils

// The pixels of one bitmap as the resampler sees them; the row memory is borrowed.
struct TBitmapParams {
  std::int32_t Width = 0;
  std::int32_t Height = 0;
  std::int32_t BitsPerPixel = 1;
  // Height addresses; row i is the first pixel of picture row i.
  std::vector<std::uint8_t*> Rows;
};

// (destination row, source row, map, count = destination width).
using TBilinearRowFunc = void (*)(std::uint8_t* dest, const std::uint8_t* source,
                                  const SysBilinearUtils::TMap* map, std::int32_t count);

struct TBilinearParams {
  TBilinearRowFunc RowFunc = nullptr;
  std::vector<std::uint8_t> Buffer;  // the work row
  std::vector<SysBilinearUtils::TMap> Map;
  std::int32_t MapSrcWidth = 0;
  std::int32_t MapDstWidth = 0;
};

// Source rows wider than this do not fit the map's 16-bit column index.
constexpr std::int32_t BilinearMaxSourceWidth = 65536;

// (b - 1) div 8 + 1.
std::int32_t BilinearBytesPerPixel(std::int32_t bits);

// Fills the whole destination with the scaled source. False, leaving the destination
// untouched, when the formats differ, either bitmap is neither a TSysBitmap nor a
// TDirectBitmap, the format is not of 8, 24 or 32 bits, or the source is wider than
// BilinearMaxSourceWidth. Empty bitmaps draw nothing and answer true.
bool BilinearStretch(TBitmap* dest, TBitmap* source);

bool GetBitmapParams(TBitmapParams& params, TBitmap* bitmap);
// Negative sizes count as 0 and bits of 0 or less as 1; buffer receives the pixel memory.
void AllocBitmapParams(TBitmapParams& params, std::int32_t width, std::int32_t height,
                       std::int32_t bits, std::vector<std::uint8_t>& buffer);

// The stretch for one pixel size. Bit counts outside the family (1..8, 17..24, 25..32) are an
// assertion failure; a source wider than BilinearMaxSourceWidth answers false and draws
// nothing.
bool BilinearStretch8(const TBitmapParams& dest, const TBitmapParams& source);
bool BilinearStretch24(const TBitmapParams& dest, const TBitmapParams& source);
bool BilinearStretch32(const TBitmapParams& dest, const TBitmapParams& source);

// Map for count destination columns over a source sourceWidth wide (at most
// BilinearMaxSourceWidth); map holds at least count entries.
void BuildMap(SysBilinearUtils::TMap* map, std::int32_t count, std::int32_t sourceWidth);
// Fills dest from source with params.RowFunc; sources wider than BilinearMaxSourceWidth are
// left alone.
void ResampleRows(TBilinearParams& params, const TBitmapParams& dest, const TBitmapParams& source);

// The row routines.
void CopyRow8(std::uint8_t* dest, const std::uint8_t* source, const SysBilinearUtils::TMap* map,
              std::int32_t count);
void FillRow8(std::uint8_t* dest, const std::uint8_t* source, const SysBilinearUtils::TMap* map,
              std::int32_t count);
void LerpRow8(std::uint8_t* dest, const std::uint8_t* source, const SysBilinearUtils::TMap* map,
              std::int32_t count);
void CopyRow24(std::uint8_t* dest, const std::uint8_t* source, const SysBilinearUtils::TMap* map,
               std::int32_t count);
void FillRow24(std::uint8_t* dest, const std::uint8_t* source, const SysBilinearUtils::TMap* map,
               std::int32_t count);
void LerpRow24(std::uint8_t* dest, const std::uint8_t* source, const SysBilinearUtils::TMap* map,
               std::int32_t count);
void CopyRow32(std::uint8_t* dest, const std::uint8_t* source, const SysBilinearUtils::TMap* map,
               std::int32_t count);
void FillRow32(std::uint8_t* dest, const std::uint8_t* source, const SysBilinearUtils::TMap* map,
               std::int32_t count);
void LerpRow32(std::uint8_t* dest, const std::uint8_t* source, const SysBilinearUtils::TMap* map,
               std::int32_t count);

}  // namespace kyv
