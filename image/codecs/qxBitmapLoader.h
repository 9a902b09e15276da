// Reading Windows device-independent bitmaps: BMP files as stored on disk, and the bitmap form
// of an icon image (doubled height, colour rows, then a 1-bit AND mask).
//
// Both readers answer a new bitmap owned by the caller, or nil when the data is not a bitmap
// they read; on nil the stream position is put back. A palette or mask table that the stream
// cuts short raises EStreamReadError (after the position is put back).
#pragma once

#include <array>
#include <cstdint>
#include <span>

#include "core/base/TRef.h"
#include "core/values/qxColorTypes.h"

namespace kyv {

class TStream;
class TDirectBitmap;

// The largest picture the decoders allocate, in pixels.
inline constexpr std::int64_t MaxDecodedPixels = std::int64_t{1} << 28;

struct TBitmapFileHeader {
  std::uint16_t Type = 0;  // 19778, "BM"
  std::uint32_t Size = 0;
  std::uint16_t Reserved1 = 0;
  std::uint16_t Reserved2 = 0;
  std::uint32_t OffBits = 0;  // pixel data, from the start of the file header
};

struct TBitmapInfoHeader {
  std::uint32_t Size = 0;
  std::int32_t Width = 0;
  std::int32_t Height = 0;  // negative: top-down rows
  std::uint16_t Planes = 0;
  std::uint16_t BitCount = 0;
  std::uint32_t Compression = 0;  // 0 none, 1 RLE8, 2 RLE4, 3 bit fields, 4 JPEG, 5 PNG
  std::uint32_t SizeImage = 0;
  std::int32_t XPelsPerMeter = 0;
  std::int32_t YPelsPerMeter = 0;
  std::uint32_t ClrUsed = 0;
  std::uint32_t ClrImportant = 0;
};

// Colour-table entries as stored: blue, green, red, reserved (the reserved byte is the alpha
// of icon images). Entries past the stored table are transparent black.
using TBmpPalette = std::array<TFColorA, 256>;

// Reads the 14-byte file header; false when fewer bytes remain or the type is not "BM".
bool ReadBitmapFileHeader(TStream* stream, TBitmapFileHeader& header);
// Reads the first 40 bytes of an information header; false when fewer remain or the header is
// not one the readers accept.
bool ReadBitmapInfoHeader(TStream* stream, TBitmapInfoHeader& header);

// The stream is positioned at the file header. With fixAlpha, a 32-bit picture whose alpha
// bytes are all 0 is made opaque.
TRef<TDirectBitmap> ReadBmpFile(TStream* stream, bool fixAlpha);
// The stream is positioned at the information header; the answer is "A8R8G8B8".
TRef<TDirectBitmap> ReadIconDib(TStream* stream);

// Read one stored row of count indexes into row (one byte per index); false when the stream
// delivers fewer bytes than the row needs or row is shorter than count.
bool ReadRow1(TStream* stream, std::span<std::uint8_t> row, std::int32_t count);
bool ReadRow4(TStream* stream, std::span<std::uint8_t> row, std::int32_t count);
bool ReadRow8(TStream* stream, std::span<std::uint8_t> row, std::int32_t count);
void IndexesToRGB(std::span<const std::uint8_t> indexes, const TBmpPalette& palette,
                  std::span<TFColor> dest, std::int32_t count);
void IndexesToARGB(std::span<const std::uint8_t> indexes, const TBmpPalette& palette,
                   std::span<TFColorA> dest, std::int32_t count);
// Decode run-length data from the stream into rows × pitch index bytes (one per pixel). Runs
// may continue past a row's width into the bytes that follow; a run or absolute block past the
// end of the buffer, or data that ends before the last row, fails.
bool DecodeRLE8(TStream* stream, std::span<std::uint8_t> buffer, std::int32_t pitch,
                std::int32_t rows);
bool DecodeRLE4(TStream* stream, std::span<std::uint8_t> buffer, std::int32_t pitch,
                std::int32_t rows);
// True when no pixel of a 32-bit bitmap has a non-zero alpha byte.
bool AlphaAllZero(TDirectBitmap* bitmap);

}  // namespace kyv
