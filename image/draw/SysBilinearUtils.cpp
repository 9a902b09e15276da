/*
 * Scales one bitmap into another of the same format, working on raw row addresses. BilinearStretch
 * collects the rows of both bitmaps through GetBitmapParams and picks the stretch for the bit
 * count; StretchFamily then chooses a row routine from the sizes. ResampleRows drives the work: it
 * finds the source row a destination row needs, mixing two into a work buffer where necessary, and
 * passes it to the row routine together with the column map from BuildMap. Map and work buffer
 * live in TBilinearParams, so consecutive calls with the same object can reuse them.
 */
#include "image/draw/SysBilinearUtils.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "core/base/kvExceptions.h"
#include "image/bitmaps/SysBitmap.h"
#include "image/bitmaps/SysBitmapAlphaUtils.h"
#include "image/bitmaps/qxPixelFormat.h"

namespace kyv {

namespace {

template <int B>
void CopyRow(std::uint8_t* dest, const std::uint8_t* source, std::int32_t count) {
  // The count must not be negative, since the cast to size_t would turn it into a huge length;
  // ResampleRows returns early for widths below 1.
  std::memmove(dest, source, static_cast<std::size_t>(count) * B);
}

template <int B>
void FillRow(std::uint8_t* dest, const std::uint8_t* source, std::int32_t count) {
  if (count < 1) return;
  // The pixel is taken into a local first, so the loop never rereads source after it has begun
  // writing dest.
  std::uint8_t pixel[B];
  std::memcpy(pixel, source, B);
  for (std::int32_t i = 0; i < count; ++i, dest += B) std::memcpy(dest, pixel, B);
}

// a + floor(weight × (b − a) / 256) per byte; the shift of a negative product floors.
template <int B>
void LerpRow(std::uint8_t* dest, const std::uint8_t* source, const SysBilinearUtils::TMap* map,
             std::int32_t count) {
  for (std::int32_t i = 0; i < count; ++i, dest += B) {
    const std::uint8_t* p = source + static_cast<std::size_t>(map[i].Index) * B;
    const std::int32_t w = map[i].Weight;
    for (int c = 0; c < B; ++c) {
      // The right neighbour is read even when the weight is 0, so source must hold one whole pixel
      // beyond the one at Index.
      const std::int32_t a = p[c], b = p[c + B];
      // With a = 10, b = 7 and w = 128 the product is -384, the shift gives -2 and the result is
      // 8. Weights of 0 and 256 return a and b exactly, and those between stay within the two, so
      // the cast to a byte loses nothing.
      dest[c] = static_cast<std::uint8_t>(a + ((w * (b - a)) >> 8));
    }
  }
}

// Round half to even, as the map weights are defined.
std::int32_t RoundWeight(double fraction) {
  // nearbyint follows the current rounding mode, which is half to even by default: 2.5 becomes 2
  // and 3.5 becomes 4. A fraction close to 1 rounds up to 256, the full share of the second
  // sample.
  return static_cast<std::int32_t>(std::nearbyint(fraction * 256.0));
}

// Extra rows are harmless, but with fewer than Height the loops over the rows would index past the
// end of the table.
bool RowsCover(const TBitmapParams& p) {
  return std::ssize(p.Rows) >= p.Height;
}

bool StretchFamily(const TBitmapParams& dest, const TBitmapParams& source, std::int32_t bits,
                   std::int32_t lowBits, int line, TBilinearRowFunc copy, TBilinearRowFunc fill,
                   TBilinearRowFunc lerp) {
  // Each family spans the bit counts that round up to the same bytes per pixel, for example 17 to
  // 24 for 3 bytes, because the row routines step by a fixed byte count.
  auto inFamily = [&](std::int32_t b) { return b >= lowBits && b <= bits; };
  if (!inFamily(dest.BitsPerPixel) || !inFamily(source.BitsPerPixel))
    AssertFailed("", __FILE__, line);
  if (source.Width > BilinearMaxSourceWidth) return false;
  TBilinearParams params;
  if (source.Height == 1) {
    // The single source row is resampled once and copied into every destination row.
    TBitmapParams row;
    // This memory backs the row address in row, so it has to outlive both ResampleRows calls.
    std::vector<std::uint8_t> buffer;
    AllocBitmapParams(row, dest.Width, 1, bits, buffer);
    // lerp also handles a source one pixel wide here, because ResampleRows then feeds it from the
    // padded work buffer.
    params.RowFunc = lerp;
    ResampleRows(params, row, source);
    params.RowFunc = copy;
    ResampleRows(params, dest, row);
  } else {
    // Equal widths need no column map, and a single source column has no right neighbour to blend
    // with, so the cheaper routines give the same pixels.
    params.RowFunc = source.Width == dest.Width ? copy : source.Width == 1 ? fill : lerp;
    ResampleRows(params, dest, source);
  }
  return true;
}

}  // namespace

// Partial bytes round up: 15 bits give 14 / 8 + 1 = 2 and 17 bits give 3.
std::int32_t BilinearBytesPerPixel(std::int32_t bits) {
  return (bits - 1) / 8 + 1;
}

// The wrappers from here to LerpRow32 fix the byte count of the templates and share the
// TBilinearRowFunc signature, so ResampleRows can call whichever one it was given. Copy and fill
// leave the map unnamed because they don't read it.
void CopyRow8(std::uint8_t* dest, const std::uint8_t* source, const SysBilinearUtils::TMap*,
              std::int32_t count) {
  CopyRow<1>(dest, source, count);
}
void FillRow8(std::uint8_t* dest, const std::uint8_t* source, const SysBilinearUtils::TMap*,
              std::int32_t count) {
  FillRow<1>(dest, source, count);
}
void LerpRow8(std::uint8_t* dest, const std::uint8_t* source, const SysBilinearUtils::TMap* map,
              std::int32_t count) {
  LerpRow<1>(dest, source, map, count);
}
void CopyRow24(std::uint8_t* dest, const std::uint8_t* source, const SysBilinearUtils::TMap*,
               std::int32_t count) {
  CopyRow<3>(dest, source, count);
}
void FillRow24(std::uint8_t* dest, const std::uint8_t* source, const SysBilinearUtils::TMap*,
               std::int32_t count) {
  FillRow<3>(dest, source, count);
}
void LerpRow24(std::uint8_t* dest, const std::uint8_t* source, const SysBilinearUtils::TMap* map,
               std::int32_t count) {
  LerpRow<3>(dest, source, map, count);
}
void CopyRow32(std::uint8_t* dest, const std::uint8_t* source, const SysBilinearUtils::TMap*,
               std::int32_t count) {
  CopyRow<4>(dest, source, count);
}
void FillRow32(std::uint8_t* dest, const std::uint8_t* source, const SysBilinearUtils::TMap*,
               std::int32_t count) {
  FillRow<4>(dest, source, count);
}
void LerpRow32(std::uint8_t* dest, const std::uint8_t* source, const SysBilinearUtils::TMap* map,
               std::int32_t count) {
  LerpRow<4>(dest, source, map, count);
}

// A null bitmap or format returns before params is touched; later failures leave it partly filled,
// so its contents count only when the answer is true.
bool GetBitmapParams(TBitmapParams& params, TBitmap* bitmap) {
  if (!bitmap || !bitmap->PixelFormat) return false;
  params = TBitmapParams{};
  params.Width = bitmap->Width;
  params.Height = bitmap->Height;
  params.BitsPerPixel = bitmap->PixelFormat->BitsPerPixel;
  if (auto* sys = dynamic_cast<TSysBitmap*>(bitmap)) {
    params.Rows.assign(sys->ScanLines.begin(), sys->ScanLines.end());
  } else if (auto* direct = dynamic_cast<TDirectBitmap*>(bitmap)) {
    auto take = [&params](auto& rows) {
      // Only addresses are stored, so the bitmap must keep its row storage in place for as long as
      // params is used.
      for (auto& row : rows) params.Rows.push_back(reinterpret_cast<std::uint8_t*>(row.data()));
    };
    switch (params.BitsPerPixel) {
      case 16:
        take(direct->Rows16);
        break;
      case 24:
        take(direct->Rows24);
        break;
      case 32:
        take(direct->Rows32);
        break;
      default:
        take(direct->Rows8);
        break;
    }
  } else {
    return false;
  }
  // A format whose bit count does not match the row arrays it fills has no usable rows here.
  return params.Width >= 0 && params.Height >= 0 && RowsCover(params);
}

void AllocBitmapParams(TBitmapParams& params, std::int32_t width, std::int32_t height,
                       std::int32_t bits, std::vector<std::uint8_t>& buffer) {
  params = TBitmapParams{};
  params.Width = std::max(width, 0);
  params.Height = std::max(height, 0);
  params.BitsPerPixel = bits <= 0 ? 1 : bits;
  const std::size_t rowBytes =
      static_cast<std::size_t>(params.Width) * BilinearBytesPerPixel(params.BitsPerPixel);
  // Sizing comes before the row addresses are taken, since assign may move the memory. Resizing
  // buffer afterwards would leave params.Rows dangling.
  buffer.assign(rowBytes * static_cast<std::size_t>(params.Height), 0);
  params.Rows.resize(static_cast<std::size_t>(params.Height));
  for (std::size_t i = 0; i < params.Rows.size(); ++i)
    params.Rows[i] = buffer.data() + rowBytes * i;
}

void BuildMap(SysBilinearUtils::TMap* map, std::int32_t count, std::int32_t sourceWidth) {
  if (count < 1 || sourceWidth > BilinearMaxSourceWidth) return;
  const std::int32_t a = std::max(sourceWidth, 1);
  // Dividing by count - 1 lines up the first and last pixels of both rows; a single column uses
  // scale 0 to avoid dividing by zero.
  const double scale = count < 2 ? 0.0 : double(a - 1) / double(count - 1);
  for (std::int32_t i = 0; i < count; ++i) {
    const double x = double(i) * scale;
    const double whole = std::trunc(x);
    // For 3 source and 5 destination columns the scale is 0.5, giving index and weight pairs
    // (0,0), (0,128), (1,0), (1,128); the last entry is then set to (1,256), which is source pixel
    // 2.
    map[i] = SysBilinearUtils::TMap{static_cast<std::uint16_t>(whole),
                                    static_cast<std::uint16_t>(RoundWeight(x - whole))};
  }
  // The last destination pixel is exactly the last source pixel, and no entry reads past it.
  if (a > 1) map[count - 1] = SysBilinearUtils::TMap{static_cast<std::uint16_t>(a - 2), 256};
}

void ResampleRows(TBilinearParams& params, const TBitmapParams& dest, const TBitmapParams& source) {
  if (dest.Width < 1 || dest.Height < 1 || source.Width < 1 || source.Height < 1) return;
  if (source.Width > BilinearMaxSourceWidth || !RowsCover(dest) || !RowsCover(source)) return;
  if (!params.RowFunc) return;
  const std::size_t rowBytes =
      static_cast<std::size_t>(source.Width) * BilinearBytesPerPixel(source.BitsPerPixel);
  // A source one pixel wide is interpolated one pixel past its end (with weight 0).
  const std::size_t need = source.Width == 1 ? rowBytes * 2 : rowBytes;
  // The buffer only grows. For a source one pixel wide the second pixel is padding that LerpRow
  // reads with weight 0, so its value never shows.
  if (params.Buffer.size() < need) params.Buffer.resize(need);
  // The map depends on nothing but the two widths, so it is rebuilt only when one of them changes.
  if (params.Map.empty() || dest.Width != params.MapDstWidth ||
      source.Width != params.MapSrcWidth) {
    params.MapDstWidth = dest.Width;
    params.MapSrcWidth = source.Width;
    if (std::ssize(params.Map) < dest.Width)
      params.Map.resize(static_cast<std::size_t>(dest.Width));
    BuildMap(params.Map.data(), dest.Width, source.Width);
  }
  const TRowBlendFunc blend = RowBlendHook ? RowBlendHook : RowBlend;
  const double scaleY = dest.Height < 2 ? 0.0 : double(source.Height - 1) / double(dest.Height - 1);
  const SysBilinearUtils::TMap* map = params.Map.data();
  std::uint8_t* work = params.Buffer.data();
  for (std::int32_t n = 0; n < dest.Height; ++n) {
    std::uint8_t* out = dest.Rows[static_cast<std::size_t>(n)];
    // With a single source row, the pass for n = 0 left it in work, and every later row can reuse
    // it.
    if (n > 0 && source.Height <= 1) {
      params.RowFunc(out, work, map, dest.Width);
      continue;
    }
    const double y = double(n) * scaleY;
    // The limit keeps the index valid if floating-point error carries y past the last row. If y
    // falls just short of a whole row instead, w rounds to 256 and row i1 gets the full share.
    const std::int32_t i0 = std::min(static_cast<std::int32_t>(y), source.Height - 1);
    const std::int32_t w = RoundWeight(y - std::trunc(y));
    const std::uint8_t* row0 = source.Rows[static_cast<std::size_t>(i0)];
    // A row that falls exactly on a source row skips the blend. Single-row sources are excluded
    // because later passes expect work to be filled, and single-column ones because LerpRow would
    // read past the end of row0.
    if (w <= 0 && source.Height != 1 && source.Width != 1) {
      params.RowFunc(out, row0, map, dest.Width);
      continue;
    }
    const std::int32_t i1 = i0 < source.Height - 1 ? i0 + 1 : i0;
    // The blend counts bytes, not pixels, and covers the source width; scaling to the destination
    // width happens afterwards in RowFunc. With 3 source and 5 destination rows, n = 3 gives y =
    // 1.5, so rows 1 and 2 mix with w = 128.
    blend(work, source.Rows[static_cast<std::size_t>(i1)], row0,
          static_cast<std::int32_t>(rowBytes), w);
    params.RowFunc(out, work, map, dest.Width);
  }
}

bool BilinearStretch8(const TBitmapParams& dest, const TBitmapParams& source) {
  return StretchFamily(dest, source, 8, 1, 411, CopyRow8, FillRow8, LerpRow8);
}

bool BilinearStretch24(const TBitmapParams& dest, const TBitmapParams& source) {
  return StretchFamily(dest, source, 24, 17, 431, CopyRow24, FillRow24, LerpRow24);
}

bool BilinearStretch32(const TBitmapParams& dest, const TBitmapParams& source) {
  return StretchFamily(dest, source, 32, 25, 451, CopyRow32, FillRow32, LerpRow32);
}

bool BilinearStretch(TBitmap* dest, TBitmap* source) {
  InitBitmapUnits();
  // Checking the destination format for null is enough, since the source format must equal it.
  if (!dest || !source || !dest->PixelFormat || dest->PixelFormat != source->PixelFormat)
    return false;
  TBitmapParams d, s;
  if (!GetBitmapParams(d, dest) || !GetBitmapParams(s, source)) return false;
  switch (dest->PixelFormat->BitsPerPixel) {
    case 8:
      return BilinearStretch8(d, s);
    case 24:
      return BilinearStretch24(d, s);
    case 32:
      return BilinearStretch32(d, s);
    default:
      return false;
  }
}

}  // namespace kyv
