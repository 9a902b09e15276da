/*
 * Provides the base bitmap operations, an in-memory bitmap with typed rows, and the conversion
 * entry point. ConvertBitmap passes its request to the function in BitmapFactory; the one
 * installed here makes a TDirectBitmap and fills it through CopyFrom and CopyRect. CopyRect clips
 * first, then reads rows straight into place when the formats are the same object, or goes through
 * a converter one row at a time. qxBitmapInitialization must have installed a factory, or another
 * must be set, before a conversion can return a bitmap.
 */
#include "image/bitmaps/qxBitmap.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "core/base/kvExceptions.h"
#include "platform/os/WinMemory.h"

namespace kyv {

// While this is null, ConvertBitmap and therefore Clone return null.
TBitmapFactoryFunc BitmapFactory = nullptr;

// Walks the Parent chain comparing addresses, so a class counts as inheriting from itself and a
// null base matches nothing.
bool TBitmapClassInfo::InheritsFrom(const TBitmapClassInfo* base) const {
  for (const TBitmapClassInfo* c = this; c; c = c->Parent)
    if (c == base) return true;
  return false;
}

TBitmapClass TBitmap::ClassRef() {
  // A function-local static gives the class one address for the whole run, which InheritsFrom
  // relies on, and is built on first use whatever the start-up order.
  static const TBitmapClassInfo info{"TBitmap", nullptr};
  return &info;
}

TBitmapClass TBitmap::GetClassRef() const {
  return ClassRef();
}

bool TBitmap::Progress(float fraction) {
  // With no handler assigned the answer is true.
  return OnProgress.Assigned() ? OnProgress(fraction) : true;
}

TRef<TBitmap> TBitmap::Clone() {
  // The empty callback makes ConvertBitmap fall back to this bitmap's own OnProgress. The result
  // is null when the factory can't make this class; CreateDirectBitmapFactory makes only
  // TDirectBitmap, for that class or its ancestors.
  return ConvertBitmap(this, PixelFormat, GetClassRef(), {});
}

TDirectBitmap::TDirectBitmap(std::int32_t width, std::int32_t height, TPixelFormat* format) {
  KYV_ASSERT(width >= 1, "");
  KYV_ASSERT(height >= 1, "");
  KYV_ASSERT(format, "");
  Width = width;
  Height = height;
  PixelFormat = format;
  const auto w = static_cast<std::size_t>(width);
  const auto h = static_cast<std::size_t>(height);
  const std::int32_t bpp = format->BytesPerPixel;
  // Rows are packed without padding: 5000 pixels of 3 bytes take 15,000 bytes, and 4000 such rows
  // take 60,000,000. The factors are widened beforehand so the product isn't formed in 32 bits.
  const std::size_t rowBytes = w * static_cast<std::size_t>(bpp);
  // One block for all rows: a bitmap of 16 million pixels made of 4,096 heap rows cost one
  // allocation and a fault storm per row; a zeroed block comes straight from fresh pages.
  FBlockSize = rowBytes * h;
  FBlock = win::AllocZeroedBlock(FBlockSize);
  if (!FBlock) throw std::bad_alloc();
  // Exactly one row set is placed over the block, chosen by pixel size. RowBytes, CopyRect and
  // DirectBitmapFillRect repeat this choice and must stay in line with it.
  switch (bpp) {
    case 2:
      Rows16.Place(static_cast<std::uint16_t*>(FBlock), h, w);
      break;
    case 3:
      Rows24.Place(static_cast<TFColor*>(FBlock), h, w);
      break;
    case 4:
      Rows32.Place(static_cast<TFColorA*>(FBlock), h, w);
      break;
    default:
      // Here a row is measured in bytes, not pixels, so a format wider than 4 bytes still has
      // room: 10 pixels of 8 bytes make a row of 80.
      Rows8.Place(static_cast<std::uint8_t*>(FBlock), h, rowBytes);
  }
}

TDirectBitmap::~TDirectBitmap() {
  // The row sets point into this block, so spans taken from them must not outlive the bitmap.
  win::FreeZeroedBlock(FBlock, FBlockSize);
}

namespace {

// The bytes of row y of a direct bitmap, whatever its element type.
std::uint8_t* RowBytes(TDirectBitmap* b, std::int32_t y) {
  switch (b->BytesPerPixel()) {
    case 2:
      return reinterpret_cast<std::uint8_t*>(b->Rows16[y].data());
    case 3:
      return reinterpret_cast<std::uint8_t*>(b->Rows24[y].data());
    case 4:
      return reinterpret_cast<std::uint8_t*>(b->Rows32[y].data());
    default:
      return b->Rows8[y].data();
  }
}

template <class TElem>
void TypedRead(TDirectBitmap* b, const TBitmapRows<TElem>& rows, int bpp, const char* name,
               std::span<TElem> buffer, std::int32_t position, std::int32_t x, std::int32_t y,
               std::int32_t count) {
  // Guards the choice of rows: only the set matching the pixel size was placed by the constructor.
  KYV_ASSERT(b->BytesPerPixel() == bpp, "");
  KYV_ASSERT(x >= 0 && y >= 0 && std::int64_t(x) + count <= b->Width && y < b->Height,
             b->ClassName() + "." + name + " out of Bitmap.Size");
  KYV_ASSERT(position >= 0 && std::int64_t(buffer.size()) >= std::int64_t(position) + count,
             b->ClassName() + "." + name + " - Out of Pixel Buffer Bounds");
  // Skips zero and negative counts, which the checks above let through. memmove permits the buffer
  // to overlap the row being read, as when CopyRect shifts pixels within one row of the same
  // bitmap.
  if (count > 0)
    std::memmove(buffer.data() + position, rows[y].data() + x, std::size_t(count) * sizeof(TElem));
}

}  // namespace

std::int32_t TDirectBitmap::GetPixels(std::span<std::uint8_t> buffer, std::int32_t position,
                                      std::int32_t x, std::int32_t y, std::int32_t count) {
  KYV_ASSERT(x >= 0 && y >= 0 && x < Width && y < Height,
             ClassName() + ".GetPixels (X,Y) out of Bitmap.Size");
  KYV_ASSERT(position >= 0, ClassName() + ".GetPixels - Offset out of Bounds");
  // Clips at the right edge: in a bitmap 100 wide, x = 90 with count 50 gives 10 pixels, or 30
  // bytes at 3 bytes each.
  std::int32_t n = std::min(count, Width - x);
  if (n < 1) return 0;
  std::int32_t bpp = BytesPerPixel();
  std::int64_t bytes = std::int64_t(n) * bpp;
  KYV_ASSERT(std::int64_t(buffer.size()) - position >= bytes,
             ClassName() + ".GetPixels - Not Enought Pixel Buffer Space");
  // Words are little-endian in memory, so every element type copies as its bytes.
  std::memmove(buffer.data() + position, RowBytes(this, y) + std::size_t(x) * bpp,
               std::size_t(bytes));
  return static_cast<std::int32_t>(bytes);
}

void TDirectBitmap::GetPixels8(std::span<std::uint8_t> buffer, std::int32_t position,
                               std::int32_t x, std::int32_t y, std::int32_t count) {
  TypedRead(this, Rows8, 1, "GetPixels8", buffer, position, x, y, count);
}

void TDirectBitmap::GetPixels16(std::span<std::uint16_t> buffer, std::int32_t position,
                                std::int32_t x, std::int32_t y, std::int32_t count) {
  TypedRead(this, Rows16, 2, "GetPixels16", buffer, position, x, y, count);
}

void TDirectBitmap::GetPixels24(std::span<TFColor> buffer, std::int32_t position, std::int32_t x,
                                std::int32_t y, std::int32_t count) {
  TypedRead(this, Rows24, 3, "GetPixels24", buffer, position, x, y, count);
}

void TDirectBitmap::GetPixels32(std::span<TFColorA> buffer, std::int32_t position, std::int32_t x,
                                std::int32_t y, std::int32_t count) {
  TypedRead(this, Rows32, 4, "GetPixels32", buffer, position, x, y, count);
}

void TDirectBitmap::CopyRect(const TRect& rect, TBitmap* source, const TPoint& sourcePoint) {
  std::int32_t x = rect.left, y = rect.top;
  std::int32_t width = rect.right - rect.left, height = rect.bottom - rect.top;
  std::int32_t sx = sourcePoint.x, sy = sourcePoint.y;
  // Clipping must come first: the readers below assert on coordinates outside the source, and the
  // rows are indexed without a further check.
  if (!ClipCopyRect(x, y, width, height, sx, sy, {Width, Height}, {source->Width, source->Height}))
    return;
  std::int32_t bpp = BytesPerPixel();
  // Formats are compared by address, so two objects describing the same layout still take the
  // converter path, as do pixels wider than 4 bytes, for which there is no typed reader.
  if (source->PixelFormat == PixelFormat && bpp >= 1 && bpp <= 4) {
    for (std::int32_t i = 0; i < height; ++i) {
      std::int32_t row = y + i;
      switch (bpp) {
        case 1:
          source->GetPixels8(Rows8[row], x, sx, sy + i, width);
          break;
        case 2:
          source->GetPixels16(Rows16[row], x, sx, sy + i, width);
          break;
        case 3:
          source->GetPixels24(Rows24[row], x, sx, sy + i, width);
          break;
        case 4:
          source->GetPixels32(Rows32[row], x, sx, sy + i, width);
          break;
      }
    }
    return;
  }
  TPixelConverter* converter =
      PixelConverterHook ? PixelConverterHook(PixelFormat, source->PixelFormat) : nullptr;
  // Without a converter the destination keeps its old pixels, and the caller gets no sign of it.
  if (!converter) return;
  // Holds one source row in the source's own format and is reused for each row.
  std::vector<std::uint8_t> buffer(std::size_t(width) * source->BytesPerPixel());
  for (std::int32_t i = 0; i < height; ++i) {
    std::int32_t row = y + i;
    source->GetPixels(buffer, 0, sx, sy + i, width);
    switch (bpp) {
      case 2:
        converter->ConvertToWords(Rows16[row], buffer, x, 0, width);
        break;
      case 3:
        converter->ConvertToColors(Rows24[row], buffer, x, 0, width);
        break;
      case 4:
        converter->ConvertToColorsA(Rows32[row], buffer, x, 0, width);
        break;
      default:
        // Byte rows are addressed in bytes, so x is scaled by the pixel size; the typed rows above
        // take x in whole elements.
        converter->ConvertToBytes(Rows8[row], buffer, x * bpp, 0, width);
    }
  }
}

void TDirectBitmap::CopyFrom(TBitmap* source) {
  // Pairs the two top-left corners: a larger source is cropped, and a smaller one leaves the
  // remaining destination pixels as they were.
  CopyRect(TRect{0, 0, Width, Height}, source, TPoint{0, 0});
}

bool ClipCopyRect(std::int32_t& x, std::int32_t& y, std::int32_t& width, std::int32_t& height,
                  std::int32_t& sourceX, std::int32_t& sourceY, const TSize& destSize,
                  const TSize& sourceSize) {
  // Sums are formed in 64 bits so that extreme coordinates clip instead of overflowing.
  auto clip = [&](std::int32_t& px, std::int32_t& py, std::int32_t& ox, std::int32_t& oy,
                  const TSize& size) {
    std::int64_t right = std::int64_t(px) + width, bottom = std::int64_t(py) + height;
    // Rejects a rectangle wholly outside before the edges are trimmed. A zero or negative size can
    // still pass here and is caught by the last return.
    if (px >= size.cx || py >= size.cy || right <= 0 || bottom <= 0) return false;
    std::int32_t newX = std::max(px, 0), newY = std::max(py, 0);
    right = std::min<std::int64_t>(right, size.cx);
    bottom = std::min<std::int64_t>(bottom, size.cy);
    // The other rectangle's origin moves by the amount cut from the left or top. With x = -5,
    // width 20, sourceX 0 and a destination 10 wide, x becomes 0, sourceX 5 and width 10.
    ox = static_cast<std::int32_t>(std::int64_t(ox) + (newX - std::int64_t(px)));
    oy = static_cast<std::int32_t>(std::int64_t(oy) + (newY - std::int64_t(py)));
    px = newX;
    py = newY;
    width = static_cast<std::int32_t>(right - newX);
    height = static_cast<std::int32_t>(bottom - newY);
    return true;
  };
  if (!clip(x, y, sourceX, sourceY, destSize)) return false;
  // The second pass swaps the roles. Raising x by what is cut from the width leaves the right edge
  // in place, so the destination clip still holds: sourceX = -3, x = 0, width 10 become 0, 3 and
  // 7. On a false result the arguments may already have changed.
  if (!clip(sourceX, sourceY, x, y, sourceSize)) return false;
  return width > 0 && height > 0;
}

void DirectBitmapFillRect(TDirectBitmap* bitmap, const TRect& rect, TColorARGB color) {
  // The rectangle is half-open, so right and bottom aren't painted, and one that is empty after
  // clamping paints nothing.
  std::int32_t left = std::max(rect.left, 0), top = std::max(rect.top, 0);
  std::int32_t right = std::min(rect.right, bitmap->Width);
  std::int32_t bottom = std::min(rect.bottom, bitmap->Height);
  if (right <= left || bottom <= top) return;
  std::uint32_t r = ColorRed(color), g = ColorGreen(color), b = ColorBlue(color);
  switch (bitmap->BytesPerPixel()) {
    case 1: {
      // Grey is the plain mean of the channels: 30, 60 and 90 give 60.
      auto v = static_cast<std::uint8_t>((b + g + r) / 3);
      for (std::int32_t y = top; y < bottom; ++y)
        std::fill(bitmap->Rows8[y].begin() + left, bitmap->Rows8[y].begin() + right, v);
      break;
    }
    case 2: {
      // Any 2-byte format other than PixelFormatR5G6B5 is packed as 5-5-5 with the top bit clear.
      // Red 255, green 128, blue 64 give 0xFC08 in the first layout and 0x7E08 in the second.
      std::uint16_t v =
          bitmap->PixelFormat == PixelFormatR5G6B5
              ? static_cast<std::uint16_t>(((r >> 3) << 11) | ((g >> 2) << 5) | (b >> 3))
              : static_cast<std::uint16_t>(((r >> 3) << 10) | ((g >> 3) << 5) | (b >> 3));
      for (std::int32_t y = top; y < bottom; ++y)
        std::fill(bitmap->Rows16[y].begin() + left, bitmap->Rows16[y].begin() + right, v);
      break;
    }
    case 3: {
      TFColor v{ColorBlue(color), ColorGreen(color), ColorRed(color)};
      for (std::int32_t y = top; y < bottom; ++y)
        std::fill(bitmap->Rows24[y].begin() + left, bitmap->Rows24[y].begin() + right, v);
      break;
    }
    case 4: {
      TFColorA v = ColorToFColorA(color);
      for (std::int32_t y = top; y < bottom; ++y)
        std::fill(bitmap->Rows32[y].begin() + left, bitmap->Rows32[y].begin() + right, v);
      break;
    }
    default:
      break;
  }
}

TRef<TBitmap> ConvertBitmap(TBitmap* source, TPixelFormat* format, TBitmapClass wanted,
                            const TProgressCallback& progress) {
  KYV_ASSERT(source, "");
  // Runs before BitmapFactory is read below, so that start-up work is done by then.
  InitBitmapUnits();
  // A null format means keep the source's format.
  if (!format) format = source->PixelFormat;
  TProgressCallback p = progress.Assigned() ? progress : source->OnProgress;
  if (!BitmapFactory) return nullptr;
  return BitmapFactory(source->Width, source->Height, format, wanted, source, p);
}

bool BitmapMatches(TBitmap* bitmap, TPixelFormat* format, TBitmapClass wanted) {
  // Null for format or wanted means no demand on that point. A format must be the very same
  // object, whereas a subclass of wanted is accepted.
  if (format && bitmap->PixelFormat != format) return false;
  if (wanted && !bitmap->GetClassRef()->InheritsFrom(wanted)) return false;
  return true;
}

TRef<TBitmap> CreateDirectBitmapFactory(std::int32_t width, std::int32_t height,
                                        TPixelFormat* format, TBitmapClass wanted, TBitmap* source,
                                        const TProgressCallback& progress) {
  // The test runs from TDirectBitmap upwards, so asking for TBitmap also yields a TDirectBitmap,
  // while a class that isn't its ancestor, or a null one, gives null.
  if (!wanted || !TDirectBitmap::ClassRef()->InheritsFrom(wanted)) return nullptr;
  auto bitmap = MakeRef<TDirectBitmap>(width, height, format);
  bitmap->OnProgress = progress;
  // With no source the new bitmap keeps the zeroed pixels of its block.
  if (source) bitmap->CopyFrom(source);
  return bitmap;
}

void qxBitmapInitialization() {
  // Replaces whatever factory was set before, so a custom one has to be installed after this call.
  BitmapFactory = CreateDirectBitmapFactory;
}

}  // namespace kyv
