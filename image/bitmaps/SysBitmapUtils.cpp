/*
 * Works on whole system bitmaps through their row pointers: halving with a 1 2 1 filter, quarter
 * and half turns, greying, alpha changes, tiling and blending one straight-alpha bitmap over
 * another. The public functions check formats and sizes with assertions and leave the work to the
 * shared templates and helpers above them. Halving splits the picture into an inner area, done by
 * a fast row routine, and edges, done pixel by pixel with clamped samples; both must give the same
 * sums. Many of the loops report progress before each row and stop when told to, which leaves the
 * rows not yet reached as they were.
 */
#include "image/bitmaps/SysBitmapUtils.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <utility>
#include <vector>

#if defined(__SSE2__) && defined(__x86_64__)
#include <emmintrin.h>
// Set only where the compiler targets x86-64 with SSE2. Elsewhere the general template also serves
// four-byte pixels, with the same results.
#define KYV_HALVE_SSE2 1
#endif

#include "image/bitmaps/SysPixelFormat.h"

namespace kyv {

namespace {

// Fractions grow by a fixed single-precision step.
struct TProgressSteps {
  TSysBitmap* Bitmap;  // nil: nothing is reported
  float Step;
  float Fraction = 0.0f;
  // Reports the fraction before adding the step, so the first call reports 0. False asks the
  // caller to stop; without a bitmap the answer is true.
  bool Next() {
    bool goOn = !Bitmap || Bitmap->Progress(Fraction);
    Fraction += Step;
    return goOn;
  }
  void Final() {
    if (Bitmap) Bitmap->Progress(1.0f);
  }
};

std::int32_t Clamp(std::int32_t v, std::int32_t lo, std::int32_t hi) {
  return v < lo ? lo : (v > hi ? hi : v);
}

// A straight 32-bit pixel premultiplied, as the premultiplying converter does it.
inline std::int32_t PremultipliedSample(const std::uint8_t* p, std::int32_t c) {
  const std::int32_t a = p[3];
  // An alpha of 255 counts as 256, so that the shift leaves opaque channels unchanged: 200 stays
  // 200, while at alpha 128 it becomes 100. Alpha itself (c 3) is passed through.
  return c == 3 ? a : (p[c] * (a + (a == 255))) >> 8;
}

// One destination pixel with its samples clamped to the source (the edges of the level).
// Premultiply: the source is straight 32-bit and each sample is premultiplied as it is read.
template <bool Premultiply>
void HalvePixel(TSysBitmap* source, TSysBitmap* dest, std::int32_t bpp, std::int32_t x,
                std::int32_t y) {
  // The products of the row and column weights add up to 16, hence the division at the end.
  static constexpr std::int32_t weight[3] = {1, 2, 1};
  std::int32_t sum[4] = {0, 0, 0, 0};
  for (std::int32_t j = -1; j <= 1; ++j) {
    // Samples outside the picture repeat its edge: for y 0 the rows -1, 0 and 1 become 0, 0 and 1.
    const std::int32_t sy = Clamp(2 * y + j, 0, source->Height - 1);
    const std::uint8_t* row = source->ScanLines[sy];
    for (std::int32_t i = -1; i <= 1; ++i) {
      const std::int32_t sx = Clamp(2 * x + i, 0, source->Width - 1);
      const std::uint8_t* p = row + std::size_t(sx) * bpp;
      std::int32_t w = weight[i + 1] * weight[j + 1];
      // The sums have room for four channels, so bpp may be at most 4.
      for (std::int32_t c = 0; c < bpp; ++c)
        sum[c] += w * (Premultiply ? PremultipliedSample(p, c) : p[c]);
    }
  }
  std::uint8_t* out = dest->ScanLines[y] + std::size_t(x) * bpp;
  for (std::int32_t c = 0; c < bpp; ++c) out[c] = static_cast<std::uint8_t>(sum[c] / 16);
}

// Columns 1 .. a − 1 of one inner destination row from the source rows 2y − 1, 2y and 2y + 1.
// The filter is separable: each source column's vertical sum (1 2 1) serves as the right
// neighbour of one destination pixel and the left neighbour of the next, so a pixel costs two
// column sums instead of nine samples. The sums are exactly those of HalvePixel.
template <int Bpp>
void HalveInnerRow(const std::uint8_t* r0, const std::uint8_t* r1, const std::uint8_t* r2,
                   std::uint8_t* out, std::int32_t a) {
  // Column 0 belongs to HalvePixel, so with fewer than two columns there is nothing to do here,
  // and the source may be too narrow for the reads below.
  if (a < 2) return;
  std::uint32_t left[Bpp];
  // Source column 1 is the left neighbour of destination column 1, whose centre is source column
  // 2.
  for (int c = 0; c < Bpp; ++c) left[c] = r0[Bpp + c] + 2u * r1[Bpp + c] + r2[Bpp + c];
  for (std::int32_t x = 1; x < a; ++x) {
    const std::size_t centre = std::size_t(2 * x) * Bpp;
    std::uint8_t* p = out + std::size_t(x) * Bpp;
    for (int c = 0; c < Bpp; ++c) {
      // The right neighbour is source column 2x + 1, at most 2a - 1. The caller limits a to half
      // the source width, so this stays inside the row.
      const std::size_t i = centre + c, j = centre + Bpp + c;
      const std::uint32_t mid = r0[i] + 2u * r1[i] + r2[i];
      const std::uint32_t right = r0[j] + 2u * r1[j] + r2[j];
      // The weights add up to 16, so the largest sum is 4080 and the shifted value is at most 255.
      p[c] = static_cast<std::uint8_t>((left[c] + 2 * mid + right) >> 4);
      // Source column 2x + 1 lies just left of the next centre, 2x + 2.
      left[c] = right;
    }
  }
}

#if defined(KYV_HALVE_SSE2)
// Four-byte pixels with the four channels side by side in 16-bit lanes: one load per source
// row gives the centre and right columns of a destination pixel, whose sums (at most
// 16 × 255) fit the lanes. The same sums as the byte loop.
template <>
void HalveInnerRow<4>(const std::uint8_t* r0, const std::uint8_t* r1, const std::uint8_t* r2,
                      std::uint8_t* out, std::int32_t a) {
  if (a < 2) return;
  const __m128i zero = _mm_setzero_si128();
  // Loads two neighbouring pixels from each of the three rows, widens the bytes to 16 bits and
  // returns both vertical sums, the first pixel in the low half.
  auto columns = [&](std::size_t offset) {
    auto load = [&](const std::uint8_t* row) {
      return _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(row + offset)),
                               zero);
    };
    return _mm_add_epi16(_mm_add_epi16(load(r0), load(r2)), _mm_slli_epi16(load(r1), 1));
  };
  // Low half: the column of source pixel 1, the left neighbour of destination pixel 1.
  __m128i left = _mm_srli_si128(columns(0), 8);
  for (std::int32_t x = 1; x < a; ++x) {
    const __m128i both = columns(std::size_t(2 * x) * 4);  // centre (low), right (high)
    const __m128i right = _mm_srli_si128(both, 8);
    // Only the low half holds a finished pixel. The high half is left over from the doubled right
    // column and is ignored, as just the lowest four bytes are stored.
    const __m128i sum = _mm_add_epi16(_mm_add_epi16(left, right), _mm_slli_epi16(both, 1));
    const __m128i pixel = _mm_packus_epi16(_mm_srli_epi16(sum, 4), zero);
    const auto bytes = static_cast<std::uint32_t>(_mm_cvtsi128_si32(pixel));
    // Writes exactly one pixel, so the last column does not touch memory behind the row.
    std::memcpy(out + std::size_t(x) * 4, &bytes, 4);
    left = right;
  }
}
#endif

// Premultiply: the source is straight 32-bit, premultiplied as it is read (its rows one at a
// time into three row buffers), so no premultiplied copy of the whole source is needed.
// progressOf: the bitmap whose progress is reported (nil: none). Destination rows are finished
// one after the other, top to bottom, and rowDone(y) is called as soon as row y is.
template <bool Premultiply, class TRowDone>
void HalveBitmap(TSysBitmap* source, TSysBitmap* dest, std::int32_t bpp, TSysBitmap* progressOf,
                 TRowDone&& rowDone) {
  // Clamping needs at least one source pixel.
  if (source->Width < 1 || source->Height < 1 || dest->Width < 1 || dest->Height < 1) return;
  // Below a and b the right and lower neighbours exist. A source 5 wide gives a = 2: column 1
  // reads up to source column 3, while column 2 would need column 5 and has to be clamped to 4.
  std::int32_t a = std::min(source->Width / 2, dest->Width);
  std::int32_t b = std::min(source->Height / 2, dest->Height);
  // With b of at least 1 this is the number of calls to Next: one at the start, one for row 0, two
  // for each of the b - 1 inner rows and one for each row from b on.
  TProgressSteps progress{progressOf, 1.0f / static_cast<float>(dest->Height + b)};
  std::vector<std::uint8_t> premultiplied[3];
  TConvertOperator* premultiply = nullptr;
  if constexpr (Premultiply) {
    premultiply = GetPixelConverter(PixelFormatA8r8g8b8, PixelFormatA8R8G8B8);
    // The three buffers hold the premultiplied rows above, at and below the centre row.
    for (auto& row : premultiplied) row.resize(std::size_t(source->Width) * 4);
  }
  // The pixels that need clamped samples: from column a on (a destination larger than half
  // the source), and in row 0 and column 0 every one.
  auto clampedFrom = [&](std::int32_t x, std::int32_t y) {
    for (; x < dest->Width; ++x) HalvePixel<Premultiply>(source, dest, bpp, x, y);
  };
  if (!progress.Next()) return;
  // With b = 0, as for a source one row high, the last loop starts at row 0 and does the whole
  // picture.
  if (b >= 1) {
    clampedFrom(0, 0);
    if (!progress.Next()) return;
    rowDone(0);
  }
  // The inner area needs no clamping.
  for (std::int32_t y = 1; y <= b - 1; ++y) {
    if (!progress.Next()) return;
    const std::uint8_t* r0 = source->ScanLines[2 * y - 1];
    const std::uint8_t* r1 = source->ScanLines[2 * y];
    const std::uint8_t* r2 = source->ScanLines[2 * y + 1];
    if constexpr (Premultiply) {
      // Row 2y − 1 is the previous destination row's 2y + 1.
      if (y == 1) premultiply->ConvertLine(premultiplied[2].data(), r0, source->Width);
      // Buffer 2 holds the upper row at this point, so the swap puts it in place without
      // converting it again: y = 2 needs rows 3, 4 and 5, and row 3 was the lower row of y = 1.
      // The swap must come before row r2 is converted into buffer 2.
      std::swap(premultiplied[0], premultiplied[2]);
      premultiply->ConvertLine(premultiplied[1].data(), r1, source->Width);
      premultiply->ConvertLine(premultiplied[2].data(), r2, source->Width);
      HalveInnerRow<4>(premultiplied[0].data(), premultiplied[1].data(), premultiplied[2].data(),
                       dest->ScanLines[y], a);
    } else if (bpp == 4) {
      HalveInnerRow<4>(r0, r1, r2, dest->ScanLines[y], a);
    } else {
      // The callers assert 3 or 4 bytes per pixel, so 3 is what remains.
      HalveInnerRow<3>(r0, r1, r2, dest->ScanLines[y], a);
    }
    // The row routine starts at column 1, because column 0 has no left neighbour and needs
    // clamping.
    HalvePixel<Premultiply>(source, dest, bpp, 0, y);
    if (!progress.Next()) return;
    clampedFrom(a, y);
    // Called only when column 0, the inner columns and the right edge are all written, since the
    // hook may read the whole row.
    rowDone(y);
  }
  for (std::int32_t y = b; y < dest->Height; ++y) {
    if (!progress.Next()) return;
    clampedFrom(0, y);
    rowDone(y);
  }
  progress.Final();
}

// Stands in where nothing has to follow a finished row.
void NoRowHook(std::int32_t) {}

template <class TPixel>
void Rotate180(TSysBitmap* bitmap) {
  // Swaps each pixel with its mirror image through the centre, working from the top and bottom
  // rows inwards. One pass finishes two rows, hence the step of 2 / height. Stopping early leaves
  // the outer rows turned and the inner ones not.
  TProgressSteps progress{bitmap, 2.0f / static_cast<float>(bitmap->Height)};
  std::int32_t i = 0, j = bitmap->Height - 1;
  const std::int32_t w = bitmap->Width;
  while (progress.Next() && j >= i) {
    auto* top = reinterpret_cast<TPixel*>(bitmap->ScanLines[i]);
    auto* bottom = reinterpret_cast<TPixel*>(bitmap->ScanLines[j]);
    // The middle row of an odd height is mirrored onto itself, so only half of it is walked; going
    // on would swap each pair back. For width 5 the swaps are 0 with 4, 1 with 3, and 2 with
    // itself.
    std::int32_t last = i == j ? (w - 1) / 2 : w - 1;
    for (std::int32_t x = 0; x <= last; ++x) std::swap(top[x], bottom[w - 1 - x]);
    ++i;
    --j;
  }
  progress.Final();
}

template <class TPixel>
void RotateQuarter(TSysBitmap* source, TSysBitmap* dest, bool clockwise) {
  // Each source row becomes a destination column. In a source 3 wide and 2 high, the top left
  // pixel goes to row 0, column 1 (top right) when turned clockwise and to row 2, column 0 (bottom
  // left) otherwise. The two bitmaps must not share pixels, as the destination is written while
  // the source is still being read.
  const std::int32_t sw = source->Width, sh = source->Height;
  TProgressSteps progress{source, 1.0f / static_cast<float>(sh)};
  for (std::int32_t i = 0; i < sh; ++i) {
    if (!progress.Next()) break;
    if (clockwise) {
      auto* src = reinterpret_cast<const TPixel*>(source->ScanLines[sh - 1 - i]);
      for (std::int32_t x = 0; x < sw; ++x)
        reinterpret_cast<TPixel*>(dest->ScanLines[x])[i] = src[x];
    } else {
      auto* src = reinterpret_cast<const TPixel*>(source->ScanLines[i]);
      for (std::int32_t x = 0; x < sw; ++x)
        reinterpret_cast<TPixel*>(dest->ScanLines[sw - 1 - x])[i] = src[x];
    }
  }
  progress.Final();
}

// The destination must already exist with width and height exchanged, because RotateQuarter
// indexes its rows unchecked. Only the bit counts are compared, not the channel order.
void CheckRotation(TSysBitmap* source, TSysBitmap* dest, std::int32_t bits) {
  KYV_ASSERT(source->PixelFormat->BitsPerPixel == bits, "");
  KYV_ASSERT(dest->PixelFormat->BitsPerPixel == bits, "");
  KYV_ASSERT(source->Width == dest->Height, "");
  KYV_ASSERT(source->Height == dest->Width, "");
}

// Null and bitmaps of another pixel size are silently left alone. Grey is the plain average, so
// 30, 60 and 120 give 70; the disabled look also quarters the alpha, from 255 to 63.
void MakeGray(TSysBitmap* bitmap, bool disabled) {
  if (!bitmap || bitmap->BytesPerPixel() != 4) return;
  for (std::int32_t y = 0; y < bitmap->Height; ++y) {
    TFColorA* p = bitmap->View32(y);
    for (std::int32_t x = 0; x < bitmap->Width; ++x, ++p) {
      auto v = static_cast<std::uint8_t>((p->R + p->G + p->B) / 3);
      p->B = p->G = p->R = v;
      if (disabled) p->A = static_cast<std::uint8_t>(p->A >> 2);
    }
  }
}

// Brings o into the range 0 to t without changing its remainder by t, for positive t. With t 10,
// 25 gives 5, -3 gives 7 and -27 gives 3; both 10 and -20 give 10 rather than 0, which the caller
// allows for by starting one tile earlier.
std::int32_t NormaliseOffset(std::int32_t o, std::int32_t t) {
  if (o >= 0) return o <= t ? o : o % t;
  return -o <= t ? o + t : t + (o % t);
}

// Values for one pair of alphas. For 128 over 128 the result alpha is 192, the destination weight
// 63 and the reciprocal 5461.
struct TBlendEntry {
  std::int32_t ResultAlpha;
  std::int32_t DestWeight;
  float InvAlpha;  // kept for the record layout; the blend uses Reciprocal
  // 2 to the power of 20 divided by the result alpha, so that the blend can multiply and shift
  // instead of dividing.
  std::int32_t Reciprocal;
};

// Indexed by destination alpha * 256 + source alpha; built on first use.
const TBlendEntry* BlendTable() {
  // A local static is initialised once, even if several threads arrive together, and the table is
  // only read afterwards.
  static const std::vector<TBlendEntry> table = [] {
    std::vector<TBlendEntry> t(65536);
    for (std::int32_t da = 0; da < 256; ++da)
      for (std::int32_t sa = 0; sa < 256; ++sa) {
        TBlendEntry& e = t[da * 256 + sa];
        e.ResultAlpha = 255 - ((255 - da) * (255 - sa)) / 255;
        e.DestWeight = ((255 - sa) * da) / 255;
        // Two transparent pixels have a result alpha of 0; their entry keeps its zeros, which
        // avoids a division by zero.
        if (e.ResultAlpha > 0) {
          e.InvAlpha = 1.0f / static_cast<float>(e.ResultAlpha);
          // For alpha 255 this rounds to 4112, and 255 * 255 * 4112 shifted down by 20 is 254;
          // with 4113 it is 255.
          e.Reciprocal = static_cast<std::int32_t>(std::lround(1048576.0 / e.ResultAlpha));
          // So that opaque white stays 255.
          if (e.Reciprocal == 4112) e.Reciprocal = 4113;
        }
      }
    return t;
  }();
  return table.data();
}

}  // namespace

// Overwrites the alpha alone, inside the part of the rectangle that lies in the bitmap. The colour
// bytes are not adjusted, so premultiplied pixels would no longer match their alpha.
void SetAlphaRect(TSysBitmap* bitmap, const TRect& rect, std::uint8_t alpha) {
  KYV_ASSERT(bitmap->BytesPerPixel() == 4, "");
  std::int32_t left = std::max(rect.left, 0), top = std::max(rect.top, 0);
  std::int32_t right = std::min(rect.right, bitmap->Width);
  std::int32_t bottom = std::min(rect.bottom, bitmap->Height);
  if (right <= left || bottom <= top) return;
  TProgressSteps progress{bitmap, 1.0f / static_cast<float>(bottom - top)};
  for (std::int32_t y = top; y < bottom; ++y) {
    if (!progress.Next()) return;
    TFColorA* row = bitmap->View32(y);
    for (std::int32_t x = left; x < right; ++x) row[x].A = alpha;
  }
}

void HalveBitmap24(TSysBitmap* source, TSysBitmap* dest) {
  KYV_ASSERT(source->BytesPerPixel() == 3, "");
  KYV_ASSERT(dest->BytesPerPixel() == 3, "");
  HalveBitmap<false>(source, dest, 3, source, NoRowHook);
}

void HalveBitmap32(TSysBitmap* source, TSysBitmap* dest) {
  KYV_ASSERT(source->BytesPerPixel() == 4, "");
  KYV_ASSERT(dest->BytesPerPixel() == 4, "");
  HalveBitmap<false>(source, dest, 4, source, NoRowHook);
}

void HalvePremultipliedBitmap32(TSysBitmap* source, TSysBitmap* dest) {
  KYV_ASSERT(source->PixelFormat == PixelFormatA8R8G8B8, "");
  KYV_ASSERT(dest->PixelFormat == PixelFormatA8r8g8b8, "");
  // The samples are premultiplied as they are read, so the source stays straight. No progress is
  // reported, so this run cannot be stopped.
  HalveBitmap<true>(source, dest, 4, nullptr, NoRowHook);
}

// Produces the premultiplied half-size picture and its straight counterpart in one pass. The flag
// tells whether the source is still straight and must be premultiplied while reading; its format
// has to agree with the flag.
void HalveBitmap32WithStraight(TSysBitmap* source, bool premultiplySource, TSysBitmap* halved,
                               TSysBitmap* straight) {
  KYV_ASSERT(halved->PixelFormat == PixelFormatA8r8g8b8, "");
  KYV_ASSERT(straight->PixelFormat == PixelFormatA8R8G8B8, "");
  KYV_ASSERT(straight->Width == halved->Width && straight->Height == halved->Height, "");
  TConvertOperator* unpremultiply = GetPixelConverter(PixelFormatA8R8G8B8, PixelFormatA8r8g8b8);
  // Reads back the row just written to halved, which works because the hook runs after the whole
  // row is done.
  auto convertRow = [&](std::int32_t y) {
    unpremultiply->ConvertLine(straight->ScanLines[y], halved->ScanLines[y], halved->Width);
  };
  // Progress is the straight bitmap's, which the rows reach last.
  if (premultiplySource) {
    KYV_ASSERT(source->PixelFormat == PixelFormatA8R8G8B8, "");
    HalveBitmap<true>(source, halved, 4, straight, convertRow);
  } else {
    KYV_ASSERT(source->PixelFormat == PixelFormatA8r8g8b8, "");
    HalveBitmap<false>(source, halved, 4, straight, convertRow);
  }
}

// Null counts as not opaque, a format without alpha as opaque, and so does an alpha bitmap without
// pixels. The search ends at the first alpha below 255.
bool IsBitmapOpaque(TSysBitmap* bitmap) {
  if (!bitmap) return false;
  if (!bitmap->PixelFormat->HasAlpha) return true;
  std::int32_t bpp = bitmap->BytesPerPixel();
  if (bpp == 4) {
    for (std::int32_t y = 0; y < bitmap->Height; ++y) {
      const TFColorA* row = bitmap->View32(y);
      for (std::int32_t x = 0; x < bitmap->Width; ++x)
        if (row[x].A != 255) return false;
    }
    return true;
  }
  // Other alpha formats are read through the converter to the 32-bit layout.
  TConvertOperator* converter = GetPixelConverter(PixelFormatA8R8G8B8, bitmap->PixelFormat);
  std::vector<TFColorA> row(std::size_t(std::max(bitmap->Width, 0)));
  for (std::int32_t y = 0; y < bitmap->Height; ++y) {
    converter->ConvertLine(row.data(), bitmap->ScanLines[y], bitmap->Width);
    for (const TFColorA& p : row)
      if (p.A != 255) return false;
  }
  return true;
}

// Takes the strongest channel as alpha and then lightens the colour, the more so the closer the
// channels are to each other. Equal channels become white, so a black pixel ends up as white with
// alpha 0.
void AlphaFromMaxChannel(TSysBitmap* bitmap) {
  KYV_ASSERT(bitmap->PixelFormat == PixelFormatA8R8G8B8, "");
  TProgressSteps progress{bitmap, 1.0f / static_cast<float>(bitmap->Height)};
  for (std::int32_t y = 0; y < bitmap->Height; ++y) {
    if (!progress.Next()) return;
    TFColorA* p = bitmap->View32(y);
    for (std::int32_t x = 0; x < bitmap->Width; ++x, ++p) {
      std::int32_t b = p->B, g = p->G, r = p->R;
      p->A = static_cast<std::uint8_t>(std::max({b, g, r}));
      std::int32_t d1 = std::abs(b - g), d2 = std::abs(g - r);
      if (d1 + d2 == 0) {
        p->B = p->G = p->R = 255;
        continue;
      }
      // The three factors are largest when the channels are close, and 16581375 is 255 cubed,
      // which scales v to the range 0 to 1. For red 200 with green and blue 0, v is 55 * 255 * 55
      // = 771375: blue and green become 11, red 202 and alpha 200. The later product can reach 255
      // to the fourth power, so it needs 64 bits.
      std::int64_t v = std::int64_t(255 - std::abs(r - b)) * (255 - d1) * (255 - d2);
      p->B = static_cast<std::uint8_t>(b + ((255 - b) * v) / 16581375);
      p->G = static_cast<std::uint8_t>(g + ((255 - g) * v) / 16581375);
      p->R = static_cast<std::uint8_t>(r + ((255 - r) * v) / 16581375);
    }
  }
  progress.Final();
}

void Rotate180Bitmap32(TSysBitmap* bitmap) {
  KYV_ASSERT(bitmap->PixelFormat->BitsPerPixel == 32, "");
  Rotate180<TFColorA>(bitmap);
}

void Rotate180Bitmap24(TSysBitmap* bitmap) {
  KYV_ASSERT(bitmap->PixelFormat->BitsPerPixel == 24, "");
  Rotate180<TFColor>(bitmap);
}

void RotateCWBitmap24(TSysBitmap* source, TSysBitmap* dest) {
  CheckRotation(source, dest, 24);
  RotateQuarter<TFColor>(source, dest, true);
}

void RotateCWBitmap32(TSysBitmap* source, TSysBitmap* dest) {
  CheckRotation(source, dest, 32);
  RotateQuarter<TFColorA>(source, dest, true);
}

void RotateCCWBitmap24(TSysBitmap* source, TSysBitmap* dest) {
  CheckRotation(source, dest, 24);
  RotateQuarter<TFColor>(source, dest, false);
}

void RotateCCWBitmap32(TSysBitmap* source, TSysBitmap* dest) {
  CheckRotation(source, dest, 32);
  RotateQuarter<TFColorA>(source, dest, false);
}

void MakeBitmapGray(TSysBitmap* bitmap) {
  MakeGray(bitmap, false);
}

void MakeBitmapGrayDisabled(TSysBitmap* bitmap) {
  MakeGray(bitmap, true);
}

// Repeats sourceRect over destRect, with the tiles anchored at the top left of destRect and not at
// the clip, so drawing in several clipped parts gives a continuous pattern. Pixels are replaced
// together with their alpha, not blended.
void TileBitmapRect(TSysBitmap* dest, TBitmap* source, const TRect& destRect,
                    const TRect& sourceRect, const TRect& clip) {
  KYV_ASSERT(dest->BytesPerPixel() == 4, "");
  KYV_ASSERT(source->BytesPerPixel() == 4, "");
  const std::int32_t tw = sourceRect.right - sourceRect.left;
  const std::int32_t th = sourceRect.bottom - sourceRect.top;
  KYV_ASSERT(tw > 0 && th > 0, "");
  TRect area{std::max(destRect.left, clip.left), std::max(destRect.top, clip.top),
             std::min(destRect.right, clip.right), std::min(destRect.bottom, clip.bottom)};
  if (area.right <= area.left || area.bottom <= area.top) return;
  // With destRect.left 10, clip.left 35 and tiles 20 wide, the offset -25 becomes 15. The first
  // tile then starts at 35 + 15 - 20 = 30, in step with 10, and its visible part begins at its
  // column 5.
  std::int32_t ox = NormaliseOffset(destRect.left - area.left, tw);
  std::int32_t oy = NormaliseOffset(destRect.top - area.top, th);
  // Counted in 64 bits, so that adding a tile size near the upper end of the coordinates cannot
  // overflow.
  for (std::int64_t y0 = std::int64_t(area.top) + oy - th; y0 < area.bottom; y0 += th) {
    for (std::int64_t x0 = std::int64_t(area.left) + ox - tw; x0 < area.right; x0 += tw) {
      TRect r{static_cast<std::int32_t>(std::max<std::int64_t>(x0, area.left)),
              static_cast<std::int32_t>(std::max<std::int64_t>(y0, area.top)),
              static_cast<std::int32_t>(std::min<std::int64_t>(x0 + tw, area.right)),
              static_cast<std::int32_t>(std::min<std::int64_t>(y0 + th, area.bottom))};
      // An offset of 0 makes the first tile end exactly where the area begins, so nothing of it is
      // visible.
      if (r.right <= r.left || r.bottom <= r.top) continue;
      // The source point moves by as much as the tile was cut at its left and top. Each tile is a
      // copy of its own, so progress on dest starts afresh with each one.
      dest->CopyRect(r, source,
                     TPoint{static_cast<std::int32_t>(sourceRect.left + r.left - x0),
                            static_cast<std::int32_t>(sourceRect.top + r.top - y0)},
                     0);
    }
  }
}

// Both rows hold straight alpha, and the result is straight again.
void BlendRowOver(TFColorA* dest, const TFColorA* source, std::int32_t count) {
  const TBlendEntry* table = BlendTable();
  for (std::int32_t i = 0; i < count; ++i) {
    const TFColorA& s = source[i];
    TFColorA& d = dest[i];
    if (s.A == 0) continue;
    // An opaque source hides the destination, and a transparent destination adds nothing, so the
    // source pixel is taken over whole, alpha included.
    if (s.A == 255 || d.A == 0) {
      d = s;
      continue;
    }
    const TBlendEntry& e = table[d.A * 256 + s.A];
    // Weighs both colours by their share and divides by the result alpha through the reciprocal.
    // With both alphas 128, 100 under 200 gives (100 * 63 + 200 * 128) * 5461 shifted down by 20,
    // which is 166.
    auto mix = [&](std::uint8_t cd, std::uint8_t cs) {
      return static_cast<std::uint8_t>(
          ((std::int64_t(cd) * e.DestWeight + std::int64_t(cs) * s.A) * e.Reciprocal) >> 20);
    };
    d.B = mix(d.B, s.B);
    d.G = mix(d.G, s.G);
    d.R = mix(d.R, s.R);
    d.A = static_cast<std::uint8_t>(e.ResultAlpha);
  }
}

// Returns false when clipping leaves nothing to draw; the destination is then unchanged. Progress
// is not reported.
bool AlphaBlendDraw(TSysBitmap* dest, std::int32_t x, std::int32_t y, std::int32_t width,
                    std::int32_t height, TSysBitmap* source, std::int32_t sourceX,
                    std::int32_t sourceY) {
  KYV_ASSERT(dest->BytesPerPixel() == 4, "");
  KYV_ASSERT(source->BytesPerPixel() == 4, "");
  // Called only to have the table built before the first row is drawn.
  BlendTable();
  if (!ClipCopyRect(x, y, width, height, sourceX, sourceY, {dest->Width, dest->Height},
                    {source->Width, source->Height}))
    return false;
  for (std::int32_t i = 0; i < height; ++i)
    BlendRowOver(dest->View32(y + i) + x, source->View32(sourceY + i) + sourceX, width);
  return true;
}

}  // namespace kyv
