// The bitmap model: the abstract bitmap (size, pixel format, progress callback, reading pixels
// by rows), the bitmap that owns its own rows, the rectangle clipping shared by every copy and
// blend routine, and the factory hook through which every bitmap is made.
#pragma once

#include <algorithm>
#include <cstdint>
#include <span>
#include <vector>

#include "core/base/SysObj.h"
#include "core/base/TRef.h"
#include "core/base/kvExceptions.h"
#include "core/base/kvTypes.h"
#include "core/values/qxColorTypes.h"
#include "image/bitmaps/qxPixelFormat.h"

namespace kyv {

// A class reference for bitmap classes: the factory chain serves requests by class.
struct TBitmapClassInfo {
  const char* Name;
  const TBitmapClassInfo* Parent;
  // True when this class is base or descends from it.
  bool InheritsFrom(const TBitmapClassInfo* base) const;
};
using TBitmapClass = const TBitmapClassInfo*;

// Declares the class reference of a bitmap class.
#define KYV_BITMAP_CLASS(Self, Base)                                    \
 public:                                                                \
  static ::kyv::TBitmapClass ClassRef() {                               \
    static const ::kyv::TBitmapClassInfo info{#Self, Base::ClassRef()}; \
    return &info;                                                       \
  }                                                                     \
  ::kyv::TBitmapClass GetClassRef() const override {                    \
    return ClassRef();                                                  \
  }

// A bound callback taking the fraction done (0 to 1) and answering whether to go on; it is
// unassigned while it has no code.
struct TProgressCallback {
  using TCode = bool (*)(void* data, float fraction);
  TCode Code = nullptr;
  void* Data = nullptr;

  bool Assigned() const { return Code != nullptr; }
  bool operator()(float fraction) const { return Code(Data, fraction); }
  // Binds a method of an object.
  template <class T, bool (T::*Method)(float)>
  static TProgressCallback Bind(T* object) {
    return {[](void* data, float f) { return (static_cast<T*>(data)->*Method)(f); }, object};
  }
};

class TBitmap : public TRefObject {
 public:
  std::int32_t Width = 0;
  std::int32_t Height = 0;
  // Shared, process-lived; no reference is held.
  TPixelFormat* PixelFormat = nullptr;
  TProgressCallback OnProgress;

  static TBitmapClass ClassRef();
  virtual TBitmapClass GetClassRef() const;

  // Calls OnProgress; true when none is assigned.
  bool Progress(float fraction);

  // A new bitmap of the same class and format with the same pixels; nil when no factory
  // serves the class.
  virtual TRef<TBitmap> Clone();
  // Copies pixels of row y from column x into buffer at byte position; the bytes copied.
  virtual std::int32_t GetPixels(std::span<std::uint8_t> buffer, std::int32_t position,
                                 std::int32_t x, std::int32_t y, std::int32_t count) = 0;
  // Typed row reads; position counts elements of the buffer.
  virtual void GetPixels8(std::span<std::uint8_t> buffer, std::int32_t position, std::int32_t x,
                          std::int32_t y, std::int32_t count) = 0;
  virtual void GetPixels16(std::span<std::uint16_t> buffer, std::int32_t position, std::int32_t x,
                           std::int32_t y, std::int32_t count) = 0;
  virtual void GetPixels24(std::span<TFColor> buffer, std::int32_t position, std::int32_t x,
                           std::int32_t y, std::int32_t count) = 0;
  virtual void GetPixels32(std::span<TFColorA> buffer, std::int32_t position, std::int32_t x,
                           std::int32_t y, std::int32_t count) = 0;

  std::int32_t BytesPerPixel() const { return PixelFormat ? PixelFormat->BytesPerPixel : 0; }
};

// One row of a bitmap's pixel memory. Rows compare by their pixels.
template <class TElem>
class TBitmapRow : public std::span<TElem> {
 public:
  using std::span<TElem>::span;
  bool operator==(const TBitmapRow& other) const {
    return std::equal(this->begin(), this->end(), other.begin(), other.end());
  }
};

// The rows of a bitmap: views into the bitmap's one block of pixel memory. Assigning rows of
// the same shape copies the pixels, as assigning row arrays would.
template <class TElem>
class TBitmapRows {
 public:
  using TRow = TBitmapRow<TElem>;
  TBitmapRows() = default;
  TBitmapRows(const TBitmapRows&) = delete;
  TBitmapRows& operator=(const TBitmapRows& other) {
    KYV_ASSERT(other.FRows.size() == FRows.size(), "");
    for (std::size_t y = 0; y < FRows.size(); ++y) {
      KYV_ASSERT(other.FRows[y].size() == FRows[y].size(), "");
      std::copy(other.FRows[y].begin(), other.FRows[y].end(), FRows[y].begin());
    }
    return *this;
  }
  bool operator==(const TBitmapRows& other) const { return FRows == other.FRows; }

  // Rows of width elements each, lying one after the other from first.
  void Place(TElem* first, std::size_t height, std::size_t width) {
    FRows.reserve(height);
    for (std::size_t y = 0; y < height; ++y) FRows.emplace_back(first + y * width, width);
  }
  std::size_t size() const { return FRows.size(); }
  bool empty() const { return FRows.empty(); }
  const TRow& operator[](std::size_t y) const { return FRows[y]; }
  auto begin() const { return FRows.begin(); }
  auto end() const { return FRows.end(); }

 private:
  std::vector<TRow> FRows;
};

// A bitmap with its own pixel memory: one zeroed block, seen as rows of the element type its
// bytes per pixel call for (formats wider than 4 bytes use byte rows). The rows follow each
// other without gaps; callers still go row by row.
class TDirectBitmap : public TBitmap {
  KYV_BITMAP_CLASS(TDirectBitmap, TBitmap)
 public:
  TBitmapRows<std::uint8_t> Rows8;
  TBitmapRows<std::uint16_t> Rows16;
  TBitmapRows<TFColor> Rows24;
  TBitmapRows<TFColorA> Rows32;

  // Zero-filled rows; width and height of at least 1 and a format are required.
  TDirectBitmap(std::int32_t width, std::int32_t height, TPixelFormat* format);
  ~TDirectBitmap() override;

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
  // Fills the rectangle with the source's pixels from the source point on, converting the
  // format when the two differ. No progress, no premultiplication.
  virtual void CopyRect(const TRect& rect, TBitmap* source, const TPoint& sourcePoint);
  void CopyFrom(TBitmap* source);

 private:
  void* FBlock = nullptr;
  std::size_t FBlockSize = 0;
};

// Makes a bitmap of the size and format, of the wanted class (nil: any), copying source when
// given; answers nil when it does not serve the request.
using TBitmapFactoryFunc = TRef<TBitmap> (*)(std::int32_t width, std::int32_t height,
                                             TPixelFormat* format, TBitmapClass wanted,
                                             TBitmap* source, const TProgressCallback& progress);
// Written only by unit start-up (InitBitmapUnits).
extern TBitmapFactoryFunc BitmapFactory;

TRef<TBitmap> CreateDirectBitmapFactory(std::int32_t width, std::int32_t height,
                                        TPixelFormat* format, TBitmapClass wanted, TBitmap* source,
                                        const TProgressCallback& progress);

// Clips the block (x, y, width, height) of the destination, copied from (sourceX, sourceY) of
// the source, against both sizes; false when nothing remains.
bool ClipCopyRect(std::int32_t& x, std::int32_t& y, std::int32_t& width, std::int32_t& height,
                  std::int32_t& sourceX, std::int32_t& sourceY, const TSize& destSize,
                  const TSize& sourceSize);

// Fills the clipped rectangle with one value chosen by the bytes per pixel alone.
void DirectBitmapFillRect(TDirectBitmap* bitmap, const TRect& rect, TColorARGB color);

// A new bitmap (through BitmapFactory) holding the source's pixels; format nil keeps the
// source's, an unassigned progress takes the source's OnProgress.
TRef<TBitmap> ConvertBitmap(TBitmap* source, TPixelFormat* format, TBitmapClass wanted,
                            const TProgressCallback& progress = {});
bool BitmapMatches(TBitmap* bitmap, TPixelFormat* format, TBitmapClass wanted);

// Unit start-up (InitBitmapUnits runs it).
void qxBitmapInitialization();

}  // namespace kyv
