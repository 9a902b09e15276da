// The system bitmap: a size, a pixel format and one pointer per row into memory that another
// object owns (a direct bitmap, a DIB section, another system bitmap, a decoder's buffer), so
// that one class serves top-down and bottom-up memory, strided rows and sub-rectangles. With
// the format-exact rectangle copy (optionally premultiplying) and fill, and the factory that
// makes system-bitmap requests come out as wrapped direct bitmaps.
#pragma once

#include <cstdint>
#include <vector>

#include "core/base/kvExceptions.h"
#include "image/bitmaps/qxBitmap.h"

namespace kyv {

using TScanLines = std::vector<std::uint8_t*>;

// The run-time's exception for a type-checked cast that does not hold.
class EInvalidCast : public Exception {
 public:
  EInvalidCast() : Exception("Invalid class typecast") {}
};

class TSysBitmap : public TBitmap {
  KYV_BITMAP_CLASS(TSysBitmap, TBitmap)
 public:
  // Row 0 is the top row of the picture. Owned by someone else.
  TScanLines ScanLines;
  // Signed distance from one row to the next; negative for bottom-up memory, 0 when the rows
  // are not evenly spaced.
  std::int32_t Pitch = 0;

  TSysBitmap(const TPoint& size, TPixelFormat* format, TScanLines scanLines, std::int32_t pitch);
  void SetScanLines(const TPoint& size, TPixelFormat* format, TScanLines scanLines,
                    std::int32_t pitch);

  // The typed views of the rows; only the one matching the bytes per pixel may be used.
  std::uint8_t* View8(std::int32_t y) const { return ScanLines[y]; }
  std::uint16_t* View16(std::int32_t y) const {
    return reinterpret_cast<std::uint16_t*>(ScanLines[y]);
  }
  TFColor* View24(std::int32_t y) const { return reinterpret_cast<TFColor*>(ScanLines[y]); }
  TFColorA* View32(std::int32_t y) const { return reinterpret_cast<TFColorA*>(ScanLines[y]); }

  std::int32_t GetPixels(std::span<std::uint8_t> buffer, std::int32_t position, std::int32_t x,
                         std::int32_t y, std::int32_t count) override;
  void GetPixels8(std::span<std::uint8_t> buffer, std::int32_t position, std::int32_t x,
                  std::int32_t y, std::int32_t count) override;
  void GetPixels16(std::span<std::uint16_t> buffer, std::int32_t position, std::int32_t x,
                   std::int32_t y, std::int32_t count) override;
  void GetPixels24(std::span<TFColor> buffer, std::int32_t position, std::int32_t x, std::int32_t y,
                   std::int32_t count) override;
  void GetPixels32(std::span<TFColorA> buffer, std::int32_t position, std::int32_t x,
                   std::int32_t y, std::int32_t count) override;
  // Copies a block of the source into the rectangle, converting formats; premultiply 0 (none),
  // 255 (div 255) or 256 (shr 8) premultiplies each written row of a format with alpha.
  // Reports progress per row on this bitmap.
  virtual void CopyRect(const TRect& rect, TBitmap* source, const TPoint& sourcePoint,
                        std::int32_t premultiply);
  void CopyFrom(TBitmap* source);
};

// A system bitmap over rows that belong to another object.
class TRefBitmap : public TSysBitmap {
  KYV_BITMAP_CLASS(TRefBitmap, TSysBitmap)
 public:
  TRefObject* Owner = nullptr;
  bool OwnsOwner = false;

  TRefBitmap(const TPoint& size, TPixelFormat* format, TScanLines scanLines, std::int32_t pitch,
             TRefObject* owner, bool ownsOwner);

 protected:
  void Dispose() override;
};

// A rectangular view onto a system bitmap; writing through it changes the source.
class TCropBitmap : public TRefBitmap {
  KYV_BITMAP_CLASS(TCropBitmap, TRefBitmap)
 public:
  TCropBitmap(const TRect& rect, TSysBitmap* source, bool ownsSource);
};

// A system bitmap over the rows of a direct bitmap; both share the pixels.
class TSysDirectWrapper : public TSysBitmap {
  KYV_BITMAP_CLASS(TSysDirectWrapper, TSysBitmap)
 public:
  TSysDirectWrapper(TDirectBitmap* bitmap, bool ownsBitmap);
  TDirectBitmap* Bitmap() const { return FBitmap; }

 protected:
  void Dispose() override;

 private:
  TDirectBitmap* FBitmap = nullptr;
  bool FOwnsBitmap = false;
};

TRef<TSysDirectWrapper> CreateWrappedDirectBitmap(std::int32_t width, std::int32_t height,
                                                  TPixelFormat* format);
// Through the factory chain, as a TSysBitmap; nil when the chain answers nil, EInvalidCast when
// it answers another class.
TRef<TSysBitmap> CreateSysBitmap(std::int32_t width, std::int32_t height, TPixelFormat* format);
TRef<TSysBitmap> CreateSysBitmapSize(const TPoint& size, TPixelFormat* format);

// The format-exact fill: the colour is converted once to the bitmap's format.
void SysBitmapFillRect(TSysBitmap* bitmap, const TRect& rect, TColorARGB color);

// Premultiply count 4-byte pixels (alpha in byte 3) in place; alpha 255 stays untouched.
void PremultiplyRowShift(std::uint8_t* row, std::int32_t count);
void PremultiplyRowDiv255(std::uint8_t* row, std::int32_t count);

std::int32_t BitmapBytesPerPixel(TBitmap* bitmap);
std::uint8_t* DirectBitmapPixelAddress(TDirectBitmap* bitmap, std::int32_t x, std::int32_t y);

TRef<TBitmap> CreateSysBitmapFactory(std::int32_t width, std::int32_t height, TPixelFormat* format,
                                     TBitmapClass wanted, TBitmap* source,
                                     const TProgressCallback& progress);

// Unit start-up (InitBitmapUnits runs it).
void SysBitmapInitialization();

}  // namespace kyv
