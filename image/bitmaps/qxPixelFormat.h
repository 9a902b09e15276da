// Pixel formats and pixel converters as the portable code sees them: the abstract format and
// converter, the named formats every unit uses, and the two hooks through which formats are
// found by name and converters by pair.
//
// A format is named by its channel parts from the most significant to the least ("A8R8G8B8":
// alpha in byte 3, blue in byte 0); lower-case colour letters mark premultiplied parts. There
// is one shared format object per name, so formats compare by identity.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "core/base/SysObj.h"
#include "core/text/qxByteString.h"
#include "core/values/qxColorTypes.h"

namespace kyv {

// One channel part of a format, as parsed from its name.
struct TPixelPart {
  std::uint8_t Kind = 0;  // 0 unused (X), 1 R, 2 G, 3 B, 4 A or Y
  std::int32_t Width = 0;
  bool Premultiplied = false;
  std::uint8_t Letter = 0;  // as written in the name
};

class TPixelFormat : public TRefObject {
 public:
  TByteString Name;  // UTF-8; case matters
  bool HasColor = false;
  bool IsGray = false;
  bool HasAlpha = false;
  bool Premultiplied = false;
  bool BitPacked = false;
  std::int32_t BytesPerPixel = 0;
  std::int32_t BitsPerPixel = 0;
};

// Turns runs of pixels of one format into another. Positions count elements of the destination
// array and bytes of the source; the caller guarantees room for count pixels (the spans are
// checked against it all the same).
class TPixelConverter : public TRefObject {
 public:
  virtual void ConvertToBytes(std::span<std::uint8_t> dest, std::span<const std::uint8_t> source,
                              std::int32_t destPos, std::int32_t sourcePos, std::int32_t count) = 0;
  virtual void ConvertToWords(std::span<std::uint16_t> dest, std::span<const std::uint8_t> source,
                              std::int32_t destPos, std::int32_t sourcePos, std::int32_t count) = 0;
  virtual void ConvertToColors(std::span<TFColor> dest, std::span<const std::uint8_t> source,
                               std::int32_t destPos, std::int32_t sourcePos,
                               std::int32_t count) = 0;
  virtual void ConvertToColorsA(std::span<TFColorA> dest, std::span<const std::uint8_t> source,
                                std::int32_t destPos, std::int32_t sourcePos,
                                std::int32_t count) = 0;
};

using TPixelFormatByNameFunc = TPixelFormat* (*)(std::u16string_view name);
using TPixelConverterFunc = TPixelConverter* (*)(TPixelFormat* dest, TPixelFormat* source);

// Written once at start-up (see InitBitmapUnits).
extern TPixelFormatByNameFunc PixelFormatByNameHook;
extern TPixelConverterFunc PixelConverterHook;

// The named formats, live for the whole process.
extern TPixelFormat* PixelFormatY8;
extern TPixelFormat* PixelFormatA8;
extern TPixelFormat* PixelFormatR8G8B8;
extern TPixelFormat* PixelFormatB8G8R8;
extern TPixelFormat* PixelFormatA8R8G8B8;
extern TPixelFormat* PixelFormatA8B8G8R8;
extern TPixelFormat* PixelFormatX8B8G8R8;
extern TPixelFormat* PixelFormatA8r8g8b8;
extern TPixelFormat* PixelFormatA8b8g8r8;
extern TPixelFormat* PixelFormatA16R16G16B16;
extern TPixelFormat* PixelFormatR5G6B5;
extern TPixelFormat* PixelFormatX1R5G5B5;

// Fills the named formats through PixelFormatByNameHook.
void InitNamedPixelFormats();

// Runs the start-up of the bitmap units once, in their order: the direct-bitmap factory, the
// pixel formats with their hooks and converters, the system-bitmap and DIB factories and the
// row-blend hook. Every entry point that needs them calls it; calling it again does nothing.
void InitBitmapUnits();

}  // namespace kyv
