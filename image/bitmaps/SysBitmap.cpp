/*
 * Reads, copies, converts and fills pixels through a table of row pointers, without regard to how
 * the rows lie in memory. The crop view and the wrapper start from an empty base object, compute
 * their rows and then hand them to SetScanLines. CopyRect carries the main flow: clip, pick a
 * converter if the formats differ, move row by row, premultiply what was written and report
 * progress. At start-up the factory hooks itself into the global BitmapFactory; it answers with a
 * wrapper over a new direct bitmap and passes other classes on to the factory it replaced. The row
 * memory must outlive the bitmaps that point into it.
 */
#include "image/bitmaps/SysBitmap.h"

#include <algorithm>
#include <cstring>

#include "image/bitmaps/SysPixelFormat.h"

namespace kyv {

namespace {

// The factory found at start-up, which gets the requests for classes the wrapper cannot satisfy;
// null when there was none.
TBitmapFactoryFunc PreviousFactory = nullptr;

// Size in bytes of the fill pattern on the stack. It divides evenly by 1, 2, 3 and 4, so it holds
// 3072, 1536, 1024 or 768 whole pixels.
constexpr std::int32_t FillPatternSize = 3072;

}  // namespace

TSysBitmap::TSysBitmap(const TPoint& size, TPixelFormat* format, TScanLines scanLines,
                       std::int32_t pitch) {
  KYV_ASSERT(size.x >= 0, "");
  KYV_ASSERT(std::int64_t(scanLines.size()) == size.y, "");
  SetScanLines(size, format, std::move(scanLines), pitch);
}

// Checks nothing, unlike the constructor: the caller must supply one pointer per row of size.y and
// a format that fits the memory, because the accessors index ScanLines without a bounds test.
void TSysBitmap::SetScanLines(const TPoint& size, TPixelFormat* format, TScanLines scanLines,
                              std::int32_t pitch) {
  Width = size.x;
  Height = size.y;
  ScanLines = std::move(scanLines);
  PixelFormat = format;
  Pitch = pitch;
}

// Returns the number of bytes copied, not pixels, and position is a byte offset into the buffer. A
// request that runs past the end of the row or the buffer is shortened, not refused.
std::int32_t TSysBitmap::GetPixels(std::span<std::uint8_t> buffer, std::int32_t position,
                                   std::int32_t x, std::int32_t y, std::int32_t count) {
  std::int32_t bpp = BytesPerPixel();
  // Callers keep inside the bitmap; a request outside it copies nothing rather than reading
  // memory that belongs to someone else.
  if (bpp <= 0 || x < 0 || y < 0 || x >= Width || y >= Height || position < 0 ||
      std::size_t(position) > buffer.size())
    return 0;
  std::int64_t n = std::int64_t(buffer.size() - position) / bpp;
  // The smallest of three limits wins. With 3 bytes per pixel, 90 bytes left in the buffer, width
  // 50, x 30 and count 25, the limits are 30, 20 and 25, so 20 pixels or 60 bytes are copied.
  n = std::min<std::int64_t>({n, Width - x, count});
  if (n <= 0) return 0;
  std::int64_t bytes = n * bpp;
  std::memmove(buffer.data() + position, ScanLines[y] + std::size_t(x) * bpp, std::size_t(bytes));
  return static_cast<std::int32_t>(bytes);
}

void TSysBitmap::GetPixels8(std::span<std::uint8_t> buffer, std::int32_t position, std::int32_t x,
                            std::int32_t y, std::int32_t count) {
  KYV_ASSERT(BytesPerPixel() == 1, "");
  GetPixels(buffer, position, x, y, count);
}

void TSysBitmap::GetPixels16(std::span<std::uint16_t> buffer, std::int32_t position, std::int32_t x,
                             std::int32_t y, std::int32_t count) {
  KYV_ASSERT(BytesPerPixel() == 2, "");
  // GetPixels counts in bytes, so the element position is scaled by the pixel size: element 5
  // starts at byte 10.
  GetPixels({reinterpret_cast<std::uint8_t*>(buffer.data()), buffer.size_bytes()}, position * 2, x,
            y, count);
}

void TSysBitmap::GetPixels24(std::span<TFColor> buffer, std::int32_t position, std::int32_t x,
                             std::int32_t y, std::int32_t count) {
  KYV_ASSERT(BytesPerPixel() == 3, "");
  GetPixels({reinterpret_cast<std::uint8_t*>(buffer.data()), buffer.size_bytes()}, position * 3, x,
            y, count);
}

void TSysBitmap::GetPixels32(std::span<TFColorA> buffer, std::int32_t position, std::int32_t x,
                             std::int32_t y, std::int32_t count) {
  KYV_ASSERT(BytesPerPixel() == 4, "");
  GetPixels({reinterpret_cast<std::uint8_t*>(buffer.data()), buffer.size_bytes()}, position * 4, x,
            y, count);
}

// The source is not scaled. Premultiplication is done on the destination row after the conversion,
// so it works on this bitmap's format and leaves the source as it was.
void TSysBitmap::CopyRect(const TRect& rect, TBitmap* source, const TPoint& sourcePoint,
                          std::int32_t premultiply) {
  KYV_ASSERT(premultiply == 0 || premultiply == 255 || premultiply == 256,
             "Invalid APremultiply parameter Value");
  std::int32_t x = rect.left, y = rect.top;
  std::int32_t width = rect.right - rect.left, height = rect.bottom - rect.top;
  std::int32_t sx = sourcePoint.x, sy = sourcePoint.y;
  // When clipping leaves nothing, the method ends here without any progress report.
  if (!ClipCopyRect(x, y, width, height, sx, sy, {Width, Height}, {source->Width, source->Height}))
    return;
  std::int32_t bpp = BytesPerPixel();
  // Premultiplication works on 4-byte pixels with alpha in byte 3; other formats are left
  // alone rather than written past their rows.
  if (!PixelFormat->HasAlpha || bpp != 4) premultiply = 0;
  std::int32_t sourceBpp = source->BytesPerPixel();
  bool sameFormat = source->PixelFormat == PixelFormat;
  TConvertOperator* converter =
      sameFormat ? nullptr : GetPixelConverter(PixelFormat, source->PixelFormat);
  auto* sysSource = dynamic_cast<TSysBitmap*>(source);
  std::vector<std::uint8_t> buffer;
  // One row of scratch space, needed only when the source offers no row pointers and its format
  // differs; in the other cases pixels go straight from the source into the destination row.
  if (!sameFormat && !sysSource) buffer.resize(std::size_t(width) * sourceBpp);
  float fraction = 0.0f;
  const float step = 1.0f / static_cast<float>(height);
  for (std::int32_t i = 0; i < height; ++i) {
    // A refusal ends the copy between two rows: the rows above are complete, the rest keep their
    // old contents, and the final report of 1.0 is still made.
    if (!Progress(fraction)) break;
    fraction += step;
    std::uint8_t* dest = ScanLines[y + i] + std::size_t(x) * bpp;
    if (sysSource) {
      const std::uint8_t* src = sysSource->ScanLines[sy + i] + std::size_t(sx) * sourceBpp;
      // Source and destination may be the same row of one bitmap, with overlapping spans, which
      // memmove permits and memcpy does not.
      if (sameFormat)
        std::memmove(dest, src, std::size_t(width) * bpp);
      else
        converter->ConvertLine(dest, src, width);
    } else if (sameFormat) {
      source->GetPixels({dest, std::size_t(width) * bpp}, 0, sx, sy + i, width);
    } else {
      source->GetPixels(buffer, 0, sx, sy + i, width);
      converter->ConvertLine(dest, buffer.data(), width);
    }
    if (premultiply == 255)
      PremultiplyRowDiv255(dest, width);
    else if (premultiply == 256)
      PremultiplyRowShift(dest, width);
  }
  Progress(1.0f);
}

void TSysBitmap::CopyFrom(TBitmap* source) {
  CopyRect(TRect{0, 0, Width, Height}, source, TPoint{0, 0}, 0);
}

TRefBitmap::TRefBitmap(const TPoint& size, TPixelFormat* format, TScanLines scanLines,
                       std::int32_t pitch, TRefObject* owner, bool ownsOwner)
    : TSysBitmap(size, format, std::move(scanLines), pitch), Owner(owner), OwnsOwner(ownsOwner) {}

// The row pointers lead into the owner's memory, so they must not be used once an owned owner has
// been released. The field is cleared first, so that nothing run by the release finds the owner
// through this object.
void TRefBitmap::Dispose() {
  if (OwnsOwner) {
    TRefObject* owner = Owner;
    Owner = nullptr;
    SafeFree(owner);
  }
  TSysBitmap::Dispose();
}

// The source must not be null, as its format is read before the body runs. The rectangle is cut to
// the source: {-5, 2, 10, 50} on a bitmap of 8 by 20 gives a view of 8 by 18 whose row 0 is source
// row 2.
TCropBitmap::TCropBitmap(const TRect& rect, TSysBitmap* source, bool ownsSource)
    : TRefBitmap(TPoint{0, 0}, source->PixelFormat, {}, source->Pitch, nullptr, false) {
  std::int32_t left = std::max(rect.left, 0), top = std::max(rect.top, 0);
  std::int32_t right = std::min(rect.right, source->Width);
  std::int32_t bottom = std::min(rect.bottom, source->Height);
  KYV_ASSERT(right > left && bottom > top, ClassName() + ".Create - Bitmap is Empty");
  std::int32_t bpp = source->BytesPerPixel();
  TScanLines lines(bottom - top);
  for (std::int32_t i = 0; i < bottom - top; ++i)
    lines[i] = source->ScanLines[top + i] + std::size_t(left) * bpp;
  // The distance between rows is that of the source, however narrow the view is.
  SetScanLines(TPoint{right - left, bottom - top}, source->PixelFormat, std::move(lines),
               source->Pitch);
  // Ownership is recorded only now, when the check has passed and the rows are in place.
  Owner = source;
  OwnsOwner = ownsSource;
}

// The row addresses are taken once, here. If the direct bitmap later moved or replaced its rows,
// the wrapper would still point at the old memory.
TSysDirectWrapper::TSysDirectWrapper(TDirectBitmap* bitmap, bool ownsBitmap)
    : TSysBitmap(TPoint{0, 0}, nullptr, {}, 0) {
  KYV_ASSERT(bitmap, ClassName() + ".Create - Bitmap not Assigned");
  KYV_ASSERT(bitmap->Width >= 1 && bitmap->Height >= 1, ClassName() + ".Create - Bitmap is Empty");
  FBitmap = bitmap;
  FOwnsBitmap = ownsBitmap;
  TScanLines lines(bitmap->Height);
  for (std::int32_t i = 0; i < bitmap->Height; ++i)
    lines[i] = DirectBitmapPixelAddress(bitmap, 0, i);
  // Each row of the direct bitmap is a container of its own, so there is no common distance
  // between rows and the pitch is 0.
  SetScanLines(TPoint{bitmap->Width, bitmap->Height}, bitmap->PixelFormat, std::move(lines), 0);
}

void TSysDirectWrapper::Dispose() {
  TDirectBitmap* bitmap = FBitmap;
  FBitmap = nullptr;
  if (FOwnsBitmap) SafeFree(bitmap);
  TSysBitmap::Dispose();
}

TRef<TSysDirectWrapper> CreateWrappedDirectBitmap(std::int32_t width, std::int32_t height,
                                                  TPixelFormat* format) {
  auto direct = MakeRef<TDirectBitmap>(width, height, format);
  // The wrapper is told that it owns the direct bitmap, so the local reference has to be given up
  // afterwards with Detach, or both would release it.
  auto wrapper = MakeRef<TSysDirectWrapper>(direct.Get(), true);
  direct.Detach();  // the wrapper holds the reference now
  return wrapper;
}

TRef<TSysBitmap> CreateSysBitmap(std::int32_t width, std::int32_t height, TPixelFormat* format) {
  // Start-up installs the factories, so it has to come before the test of BitmapFactory.
  InitBitmapUnits();
  if (!BitmapFactory) return nullptr;
  TRef<TBitmap> made = BitmapFactory(width, height, format, TSysBitmap::ClassRef(), nullptr, {});
  if (!made) return nullptr;
  auto* sys = dynamic_cast<TSysBitmap*>(made.Get());
  if (!sys) throw EInvalidCast();
  return TRef<TSysBitmap>(sys);
}

TRef<TSysBitmap> CreateSysBitmapSize(const TPoint& size, TPixelFormat* format) {
  return CreateSysBitmap(size.x, size.y, format);
}

// Builds a run of converted pixels once and copies it along each row, so the converter runs for a
// single pixel however large the rectangle is. A rectangle wholly outside the bitmap returns early
// and reports no progress.
void SysBitmapFillRect(TSysBitmap* bitmap, const TRect& rect, TColorARGB color) {
  std::int32_t left = std::max(rect.left, 0), top = std::max(rect.top, 0);
  std::int32_t right = std::min(rect.right, bitmap->Width);
  std::int32_t bottom = std::min(rect.bottom, bitmap->Height);
  if (right <= left || bottom <= top) return;
  std::int32_t bpp = bitmap->BytesPerPixel();
  if (bpp > 0 && bpp <= FillPatternSize) {
    std::uint8_t pattern[FillPatternSize];
    TFColorA source = ColorToFColorA(color);
    GetPixelConverter(bitmap->PixelFormat, PixelFormatA8R8G8B8)->ConvertLine(pattern, &source, 1);
    std::int32_t width = right - left;
    std::int32_t n = 1;
    // The run doubles until it covers the width or fills the pattern. For 1000 pixels of 4 bytes
    // it grows 1, 2, 4 and so on to 512; the next step would be 1000, which is cut to 768. The
    // condition guarantees room for one more pixel, so each pass makes progress.
    while (n < width && (n + 1) * bpp < FillPatternSize) {
      std::int32_t m = std::min(2 * n, width);
      if (m * bpp > FillPatternSize) m = FillPatternSize / bpp;
      // At most n pixels are added behind the first n, so the two areas do not overlap.
      std::memcpy(pattern + n * bpp, pattern, std::size_t(m - n) * bpp);
      n = m;
    }
    for (std::int32_t y = top; y < bottom; ++y) {
      std::uint8_t* row = bitmap->ScanLines[y];
      for (std::int32_t x = left; x < right;) {
        // The last piece is cut to the row: 1000 pixels with a run of 768 are written as 768 and
        // 232.
        std::int32_t k = std::min(n, right - x);
        std::memcpy(row + std::size_t(x) * bpp, pattern, std::size_t(k) * bpp);
        x += k;
      }
    }
  }
  bitmap->Progress(1.0f);
}

void PremultiplyRowShift(std::uint8_t* row, std::int32_t count) {
  for (std::int32_t i = 0; i < count; ++i, row += 4) {
    std::uint32_t a = row[3];
    // The shift divides by 256, so without this an opaque 255 would drop to 254. For other alphas
    // it is slightly darker than the exact division: 255 at alpha 254 gives 253 here and 254 in
    // PremultiplyRowDiv255.
    if (a == 255) continue;
    for (int c = 0; c < 3; ++c) row[c] = static_cast<std::uint8_t>((row[c] * a) >> 8);
  }
}

void PremultiplyRowDiv255(std::uint8_t* row, std::int32_t count) {
  for (std::int32_t i = 0; i < count; ++i, row += 4) {
    std::uint32_t a = row[3];
    // Only a shortcut, as multiplying and dividing by 255 would give the same value.
    if (a == 255) continue;
    for (int c = 0; c < 3; ++c) row[c] = static_cast<std::uint8_t>((row[c] * a) / 255);
  }
}

std::int32_t BitmapBytesPerPixel(TBitmap* bitmap) {
  return bitmap->PixelFormat->BytesPerPixel;
}

// Neither x nor y is checked. For 1 to 4 bytes the typed row pointer scales x by itself; other
// sizes lie in the byte rows, so x is scaled by hand: at 8 bytes per pixel, x 3 is byte 24.
std::uint8_t* DirectBitmapPixelAddress(TDirectBitmap* bitmap, std::int32_t x, std::int32_t y) {
  switch (bitmap->BytesPerPixel()) {
    case 1:
      return bitmap->Rows8[y].data() + x;
    case 2:
      return reinterpret_cast<std::uint8_t*>(bitmap->Rows16[y].data() + x);
    case 3:
      return reinterpret_cast<std::uint8_t*>(bitmap->Rows24[y].data() + x);
    case 4:
      return reinterpret_cast<std::uint8_t*>(bitmap->Rows32[y].data() + x);
    default:
      return bitmap->Rows8[y].data() + std::size_t(x) * bitmap->BytesPerPixel();
  }
}

TRef<TBitmap> CreateSysBitmapFactory(std::int32_t width, std::int32_t height, TPixelFormat* format,
                                     TBitmapClass wanted, TBitmap* source,
                                     const TProgressCallback& progress) {
  // A null class accepts what this factory makes; otherwise the wrapper's class must inherit from
  // the one wanted.
  if (wanted && !TSysDirectWrapper::ClassRef()->InheritsFrom(wanted))
    return PreviousFactory ? PreviousFactory(width, height, format, wanted, source, progress)
                           : nullptr;
  TRef<TSysDirectWrapper> wrapper = CreateWrappedDirectBitmap(width, height, format);
  // Set before the copy, so that the copy already reports to the caller and can be stopped by it.
  wrapper->OnProgress = progress;
  if (source) wrapper->CopyFrom(source);
  return wrapper;
}

// Must run once only. A second run would store this factory as its own predecessor, and a request
// for another class would then call itself without end.
void SysBitmapInitialization() {
  PreviousFactory = BitmapFactory;
  BitmapFactory = CreateSysBitmapFactory;
}

}  // namespace kyv
