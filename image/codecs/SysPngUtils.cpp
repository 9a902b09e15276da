/*
 * Converts the rows of a decoded PNG into the scan lines of a bitmap the caller has already made.
 * PngPixelFormat decides which layout a picture needs, and PngToBitmap asks it again before
 * writing, so both must agree on every colour type. The rows then go in stripes to one converter
 * chosen by colour type. The converters check neither sizes nor format themselves; they rely on
 * PngToBitmap having done so, and their exceptions end there as false.
 */
#include "image/codecs/SysPngUtils.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <exception>
#include <vector>

#include "core/base/kvExceptions.h"
#include "core/logs/kvLog.h"
#include "core/text/qxUTF8.h"
#include "image/codecs/pnglang.h"

namespace kyv {

namespace {

// Depths of 8 and more are read as one byte per pixel straight from the scan line; smaller ones
// are first spread into a row buffer.
void GrayToBitmap(TPNGObject* png, TSysBitmap* bitmap, bool is32, std::int32_t first,
                  std::int32_t end) {
  const TIHDRData& h = png->GetHeader()->IHDRData;
  const std::int32_t w = bitmap->Width;
  const int depth = h.BitDepth;
  std::array<std::uint8_t, 256> lookup{};
  std::vector<std::uint8_t> unpacked;
  if (depth < 8) {
    const int top = (1 << depth) - 1;
    // Stretches samples over the full range: at depth 2, top is 3 and the samples 0 to 3 become 0,
    // 85, 170 and 255.
    for (int s = 0; s <= top; ++s) lookup[s] = static_cast<std::uint8_t>(s * 255 / top);
    unpacked.resize(static_cast<std::size_t>(w));
  }
  for (std::int32_t y = first; y < end; ++y) {
    const std::uint8_t* gray = png->GetScanline(y);
    if (depth < 8) {
      UnpackGrayRow(unpacked.data(), gray, lookup.data(), depth, w);
      gray = unpacked.data();
    }
    std::uint8_t* d = bitmap->ScanLines[y];
    if (is32) {
      for (std::int32_t x = 0; x < w; ++x, d += 4) {
        d[0] = d[1] = d[2] = gray[x];
        d[3] = 255;
      }
    } else {
      for (std::int32_t x = 0; x < w; ++x, d += 3) d[0] = d[1] = d[2] = gray[x];
    }
  }
}

// Writes four bytes per pixel without asking the format, which holds because PngPixelFormat
// answers only A8R8G8B8 for this colour type.
void GrayAlphaToBitmap(TPNGObject* png, TSysBitmap* bitmap, std::int32_t first, std::int32_t end) {
  for (std::int32_t y = first; y < end; ++y) {
    const std::uint8_t* alpha = png->GetAlphaScanline(y);
    if (!alpha) continue;
    const std::uint8_t* gray = png->GetScanline(y);
    std::uint8_t* d = bitmap->ScanLines[y];
    for (std::int32_t x = 0; x < bitmap->Width; ++x, d += 4) {
      d[0] = d[1] = d[2] = gray[x];
      d[3] = alpha[x];
    }
  }
}

// Source pixels already lie in the bitmap's blue, green, red order, so a 24-bit row is copied
// whole. Without an alpha row, 32-bit pixels become opaque.
void ColorToBitmap(TPNGObject* png, TSysBitmap* bitmap, bool is32, bool withAlpha,
                   std::int32_t first, std::int32_t end) {
  for (std::int32_t y = first; y < end; ++y) {
    const std::uint8_t* s = png->GetScanline(y);
    const std::uint8_t* alpha = withAlpha ? png->GetAlphaScanline(y) : nullptr;
    std::uint8_t* d = bitmap->ScanLines[y];
    const std::int32_t w = bitmap->Width;
    if (!is32) {
      std::memcpy(d, s, static_cast<std::size_t>(w) * 3);
    } else if (alpha) {
      for (std::int32_t x = 0; x < w; ++x, s += 3, d += 4) {
        d[0] = s[0];
        d[1] = s[1];
        d[2] = s[2];
        d[3] = alpha[x];
      }
    } else {
      for (std::int32_t x = 0; x < w; ++x, s += 3, d += 4) {
        d[0] = s[0];
        d[1] = s[1];
        d[2] = s[2];
        d[3] = 255;
      }
    }
  }
}

// Builds its colour table anew on each call, thus once per stripe. Without a palette count is 0,
// and the first non-empty row raises.
void PaletteToBitmap(TPNGObject* png, TSysBitmap* bitmap, std::int32_t mode, std::int32_t first,
                     std::int32_t end) {
  const TIHDRData& h = png->GetHeader()->IHDRData;
  auto* palette = png->Chunks.ItemFromClass<TChunkPLTE>();
  auto* trns = png->Chunks.ItemFromClass<TChunktRNS>();
  const std::int32_t count = palette ? palette->Count : 0;
  std::int32_t transparent = -1;
  // If several entries have alpha 0, the last one is kept as transparent.
  if (trns)
    for (std::int32_t i = 0; i < count; ++i)
      if (trns->PaletteValues[i] == 0) transparent = i;
  if (h.BitDepth > 8) AssertFailed("", "SysPngUtils", 276);
  // The colour of every index once, as the 32-bit pixel it becomes; an index beyond the
  // palette raises once its row is converted, so the loop has no branch per pixel.
  std::array<std::uint32_t, 256> colors{};
  for (std::int32_t i = 0; i < count; ++i) {
    if (i == transparent) continue;  // (0, 0, 0, 0)
    win::RGBQUAD e = palette->GetPaletteEntry(i);
    // Entry alphas count only in mode 2; otherwise the colour is opaque. Alpha 255, red 16, green
    // 32 and blue 48 give 0xFF102030, stored as the bytes 48, 32, 16, 255.
    const std::uint32_t alpha = mode == 2 ? trns->PaletteValues[i] : 255;
    colors[static_cast<std::size_t>(i)] =
        alpha << 24 | std::uint32_t{e.rgbRed} << 16 | std::uint32_t{e.rgbGreen} << 8 | e.rgbBlue;
  }
  const int depth = h.BitDepth;
  const std::int32_t w = bitmap->Width;
  std::array<std::uint8_t, 256> identity{};
  for (std::size_t i = 0; i < identity.size(); ++i) identity[i] = static_cast<std::uint8_t>(i);
  std::vector<std::uint8_t> unpacked(depth < 8 ? static_cast<std::size_t>(w) : 0);
  for (std::int32_t y = first; y < end; ++y) {
    const std::uint8_t* index = png->GetScanline(y);
    if (depth < 8) {
      // The identity table keeps the indexes as they are, where grey samples would be scaled.
      UnpackGrayRow(unpacked.data(), index, identity.data(), depth, w);
      index = unpacked.data();
    }
    std::uint8_t* d = bitmap->ScanLines[y];
    // Pixels are little-endian in memory: blue, green, red, alpha.
    for (std::int32_t x = 0; x < w; ++x) std::memcpy(d + std::size_t(x) * 4, &colors[index[x]], 4);
    // The largest index of the row in a loop of its own, which the compiler runs many bytes
    // at a time.
    std::uint8_t largest = 0;
    for (std::int32_t x = 0; x < w; ++x) largest = std::max(largest, index[x]);
    // With 16 entries, index 15 passes and 16 raises, after the row has been written.
    if (w > 0 && largest >= count)
      TPNGObject::RaiseError<EPngError>(pnglang::EPngUnknownPalEntryText);
  }
}

}  // namespace

TPixelFormat* PngPixelFormat(TPNGObject* png, bool want32) {
  InitBitmapUnits();
  try {
    if (!png) return nullptr;
    std::uint8_t c = png->GetHeader()->IHDRData.ColorType;
    std::int32_t t = png->GetTransparencyMode();
    if (c == COLOR_PALETTE) return PixelFormatA8R8G8B8;
    // Overrides want32, so PngToBitmap refuses a 24-bit bitmap for such a picture.
    if (c == COLOR_GRAYSCALEALPHA || t == 2) return PixelFormatA8R8G8B8;
    return want32 ? PixelFormatA8R8G8B8 : PixelFormatR8G8B8;
  } catch (...) {
    // PngToBitmap treats this null as a mismatch.
    return nullptr;
  }
}

bool PngToBitmap(TPNGObject* png, TSysBitmap* bitmap, bool discardConverted) {
  if (!png || !bitmap || !bitmap->PixelFormat) return false;
  if (bitmap->Width != png->GetWidth() || bitmap->Height != png->GetHeight()) return false;
  const bool is32 = bitmap->PixelFormat->BitsPerPixel == 32;
  // Passing the bitmap's own depth as want32 lets grey and RGB pictures accept either format.
  // Formats are compared by pointer, not by layout.
  TPixelFormat* format = PngPixelFormat(png, is32);
  if (!format || bitmap->PixelFormat != format) return false;
  // The converters index ScanLines by row unchecked, so there must be one entry per row.
  if (static_cast<std::int32_t>(bitmap->ScanLines.size()) != bitmap->Height) return false;
  try {
    const TIHDRData& h = png->GetHeader()->IHDRData;
    const std::int32_t mode = png->GetTransparencyMode();
    // Stripes of rows, so that rows given back stay few pages behind the conversion.
    const std::int32_t stripe = discardConverted ? 64 : bitmap->Height;
    // With 150 rows and discarding on, the stripes are 0 to 64, 64 to 128 and 128 to 150. A height
    // of 0 skips the loop and answers true.
    for (std::int32_t first = 0; first < bitmap->Height; first += stripe) {
      const std::int32_t end = std::min(bitmap->Height, first + stripe);
      switch (h.ColorType) {
        case COLOR_GRAYSCALE:  // a colour key is ignored
          GrayToBitmap(png, bitmap, is32, first, end);
          break;
        case COLOR_GRAYSCALEALPHA:
          GrayAlphaToBitmap(png, bitmap, first, end);
          break;
        case COLOR_PALETTE:
          PaletteToBitmap(png, bitmap, mode, first, end);
          break;
        default:
          // RGBA; RGB with or without a colour key, which is ignored: a keyed picture shown
          // opaque is better than none.
          ColorToBitmap(png, bitmap, is32, mode == 2, first, end);
          break;
      }
      // Must follow the conversion, which reads these rows. If a later stripe fails, the earlier
      // rows are already given back.
      if (discardConverted) png->DiscardScanlines(first, end);
    }
    return true;
  } catch (const std::exception& e) {
    LogWrite(u"PNG to bitmap: " + UTF8ToUTF16(e.what()));
    return false;
  } catch (...) {
    return false;
  }
}

// The format is not checked: x is always scaled by 4, so pixel 3 starts at byte 12.
std::uint8_t* BitmapPixelAddress(TSysBitmap* bitmap, std::int32_t x, std::int32_t y) {
  if (!bitmap || x < 0 || y < 0 || x >= bitmap->Width || y >= bitmap->Height) return nullptr;
  if (static_cast<std::size_t>(y) >= bitmap->ScanLines.size()) return nullptr;
  return bitmap->ScanLines[y] + static_cast<std::size_t>(x) * 4;
}

// An unsupported depth leaves dest untouched. Below 8 bits dest must not overlap source, since the
// first byte written would destroy samples still packed there.
void UnpackGrayRow(std::uint8_t* dest, const std::uint8_t* source, const std::uint8_t* lookup,
                   std::int32_t bitDepth, std::int32_t count) {
  if (bitDepth != 1 && bitDepth != 2 && bitDepth != 4 && bitDepth != 8) return;
  const unsigned mask = (1u << bitDepth) - 1;
  for (std::int32_t i = 0; i < count; ++i) {
    // At depth 2, sample 5 starts at bit 10: byte 1, shifted right by 8 - 2 - 2 = 4 and masked
    // with 3. At depth 8 the shift is 0 and each byte is simply looked up.
    std::int32_t bit = i * bitDepth;
    dest[i] = lookup[(source[bit >> 3] >> (8 - bitDepth - (bit & 7))) & mask];
  }
}

}  // namespace kyv
