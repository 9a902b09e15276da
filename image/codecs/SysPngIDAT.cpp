// Image data decoding of the PNG reader: inflate across consecutive IDAT chunks, the five row
// filters, the Adam7 walk and the row routines that store samples in the image memory.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <type_traits>

#if defined(__SSE2__) && defined(__x86_64__)
#include <emmintrin.h>
#define KYV_PNG_SSE2 1
#endif

#include "core/streams/kvZLib.h"
#include "image/codecs/SysPng.h"
#include "image/codecs/pnglang.h"

namespace kyv {

namespace {

// ---- Row routines ----
// Every routine writes count pixels at columns first, first + step, ...; the callers keep those
// columns inside the image, and the source holds BytesForPixels (count) bytes.

template <int Depth>
void PackedRow(const std::uint8_t*, const std::uint8_t* src, std::uint8_t* dst, std::uint8_t*,
               std::int32_t first, std::int32_t step, std::int32_t count) {
  if (first == 0 && step == 1) {
    std::memcpy(dst, src, static_cast<std::size_t>((count * Depth + 7) / 8));
    return;
  }
  constexpr unsigned Mask = (1u << Depth) - 1;
  for (std::int32_t i = 0; i < count; ++i) {
    std::int32_t sbit = i * Depth;
    unsigned v = (src[sbit >> 3] >> (8 - Depth - (sbit & 7))) & Mask;
    std::int32_t dbit = (first + i * step) * Depth;
    unsigned shift = 8 - Depth - (dbit & 7);
    std::uint8_t& d = dst[dbit >> 3];
    d = static_cast<std::uint8_t>((d & ~(Mask << shift)) | (v << shift));
  }
}

void ByteRow(const std::uint8_t*, const std::uint8_t* src, std::uint8_t* dst, std::uint8_t*,
             std::int32_t first, std::int32_t step, std::int32_t count) {
  if (step == 1) {
    std::memcpy(dst + first, src, static_cast<std::size_t>(count));
    return;
  }
  for (std::int32_t i = 0; i < count; ++i) dst[first + i * step] = src[i];
}

void HighByteRow(const std::uint8_t*, const std::uint8_t* src, std::uint8_t* dst, std::uint8_t*,
                 std::int32_t first, std::int32_t step, std::int32_t count) {
  for (std::int32_t i = 0; i < count; ++i) dst[first + i * step] = src[2 * i];
}

// RGB and RGBA, 8 or 16 bits: blue, green, red through gamma; alpha as it is. Without a gamma
// chunk the table is the identity and the samples are moved as they are.
template <int Bytes, bool Alpha, bool Gamma = true>
void ColorRow(const std::uint8_t* gamma, const std::uint8_t* src, std::uint8_t* dst,
              std::uint8_t* alpha, std::int32_t first, std::int32_t step, std::int32_t count) {
  constexpr int S = Bytes;  // bytes per sample
  constexpr int P = (Alpha ? 4 : 3) * S;
  auto level = [gamma](std::uint8_t v) { return Gamma ? gamma[v] : v; };
  std::uint8_t* d = dst + 3 * first;
  std::uint8_t* a = Alpha ? alpha + first : nullptr;
  const std::ptrdiff_t dstep = 3 * step;
  for (std::int32_t i = 0; i < count; ++i, src += P, d += dstep) {
    d[0] = level(src[2 * S]);
    d[1] = level(src[S]);
    d[2] = level(src[0]);
    if constexpr (Alpha) {
      *a = src[3 * S];
      a += step;
    }
  }
}

// The routine that skips an identity gamma table, for the routines that look samples up.
TChunkIDAT::TRowRoutine WithoutGamma(TChunkIDAT::TRowRoutine routine) {
  if (routine == ColorRow<1, false>) return ColorRow<1, false, false>;
  if (routine == ColorRow<2, false>) return ColorRow<2, false, false>;
  if (routine == ColorRow<1, true>) return ColorRow<1, true, false>;
  if (routine == ColorRow<2, true>) return ColorRow<2, true, false>;
  return routine;
}

template <int Bytes>
void GrayAlphaRow(const std::uint8_t*, const std::uint8_t* src, std::uint8_t* dst,
                  std::uint8_t* alpha, std::int32_t first, std::int32_t step, std::int32_t count) {
  for (std::int32_t i = 0; i < count; ++i, src += 2 * Bytes) {
    dst[first + i * step] = src[0];
    alpha[first + i * step] = src[Bytes];
  }
}

// ---- Filters ----

// Pixels of one or two bytes, byte by byte. The left neighbour of each byte lives in a local,
// not read back from the row just written: that read would wait for the write before it.
template <int Bpp>
void UnfilterSub(std::uint8_t* row, std::int32_t n, int bpp) {
  if constexpr (Bpp == 1 || Bpp == 2) {
    std::uint8_t a[Bpp] = {};
    for (std::int32_t i = 0; i + Bpp <= n; i += Bpp)
      for (int k = 0; k < Bpp; ++k)
        row[i + k] = a[k] = static_cast<std::uint8_t>(row[i + k] + a[k]);
  } else {
    const int b = Bpp ? Bpp : bpp;
    for (std::int32_t i = b; i < n; ++i) row[i] = static_cast<std::uint8_t>(row[i] + row[i - b]);
  }
}

template <int Bpp>
void UnfilterAverage(std::uint8_t* row, const std::uint8_t* prev, std::int32_t n, int bpp) {
  if constexpr (Bpp == 1 || Bpp == 2) {
    unsigned a[Bpp] = {};
    for (std::int32_t i = 0; i + Bpp <= n; i += Bpp)
      for (int k = 0; k < Bpp; ++k) {
        a[k] = (row[i + k] + ((a[k] + prev[i + k]) >> 1)) & 0xFF;
        row[i + k] = static_cast<std::uint8_t>(a[k]);
      }
  } else {
    const int b = Bpp ? Bpp : bpp;
    std::int32_t i = 0;
    for (; i < b && i < n; ++i) row[i] = static_cast<std::uint8_t>(row[i] + (prev[i] >> 1));
    for (; i < n; ++i) row[i] = static_cast<std::uint8_t>(row[i] + ((row[i - b] + prev[i]) >> 1));
  }
}

inline int PaethBranchless(int a, int b, int c) {
  int pa = std::abs(b - c);
  int pb = std::abs(a - c);
  int pc = std::abs(a + b - 2 * c);
  int r = pb <= pc ? b : c;
  return (pa <= pb && pa <= pc) ? a : r;
}

template <int Bpp>
void UnfilterPaeth(std::uint8_t* row, const std::uint8_t* prev, std::int32_t n, int bpp) {
  if constexpr (Bpp == 1 || Bpp == 2) {
    // With no left neighbour (a and c zero) the predictor is the byte above.
    int a[Bpp] = {}, c[Bpp] = {};
    for (std::int32_t i = 0; i + Bpp <= n; i += Bpp)
      for (int k = 0; k < Bpp; ++k) {
        const int b = prev[i + k];
        a[k] = (row[i + k] + PaethBranchless(a[k], b, c[k])) & 0xFF;
        row[i + k] = static_cast<std::uint8_t>(a[k]);
        c[k] = b;
      }
  } else {
    const int b = Bpp ? Bpp : bpp;
    std::int32_t i = 0;
    // With no left neighbour the predictor is the byte above.
    for (; i < b && i < n; ++i) row[i] = static_cast<std::uint8_t>(row[i] + prev[i]);
    for (; i < n; ++i)
      row[i] =
          static_cast<std::uint8_t>(row[i] + PaethBranchless(row[i - b], prev[i], prev[i - b]));
  }
}

#if defined(KYV_PNG_SSE2)
// Average and Paeth for pixels of 3 to 8 bytes: the bytes of one pixel are worked on side by
// side in 16-bit lanes, as the left neighbour of each byte is the same byte of the pixel before.
template <int Bpp>
using TPixelWord = std::conditional_t<
    Bpp == 1, std::uint8_t,
    std::conditional_t<Bpp == 2, std::uint16_t,
                       std::conditional_t<Bpp == 4, std::uint32_t, std::uint64_t>>>;

// Pixels of 3 and 6 bytes are put together from loads of their own sizes: gathering them in a
// stack word instead makes the wide read wait for the narrow writes before it, every pixel.
template <int Bpp>
inline std::uint64_t ReadPixelBytes(const std::uint8_t* p) {
  if constexpr (Bpp == 3 || Bpp == 6) {
    constexpr int Low = Bpp == 3 ? 2 : 4;
    using TLow = std::conditional_t<Bpp == 3, std::uint16_t, std::uint32_t>;
    using THigh = std::conditional_t<Bpp == 3, std::uint8_t, std::uint16_t>;
    TLow low;
    THigh high;
    std::memcpy(&low, p, sizeof low);
    std::memcpy(&high, p + Low, sizeof high);
    return low | static_cast<std::uint64_t>(high) << (8 * Low);
  } else {
    TPixelWord<Bpp> v;
    std::memcpy(&v, p, sizeof v);
    return v;
  }
}

template <int Bpp>
inline void WritePixelBytes(std::uint8_t* p, std::uint64_t v) {
  if constexpr (Bpp == 3 || Bpp == 6) {
    constexpr int Low = Bpp == 3 ? 2 : 4;
    using TLow = std::conditional_t<Bpp == 3, std::uint16_t, std::uint32_t>;
    using THigh = std::conditional_t<Bpp == 3, std::uint8_t, std::uint16_t>;
    const auto low = static_cast<TLow>(v);
    const auto high = static_cast<THigh>(v >> (8 * Low));
    std::memcpy(p, &low, sizeof low);
    std::memcpy(p + Low, &high, sizeof high);
  } else {
    const auto word = static_cast<TPixelWord<Bpp>>(v);
    std::memcpy(p, &word, sizeof word);
  }
}

template <int Bpp>
inline __m128i LoadPixel(const std::uint8_t* p) {
  return _mm_unpacklo_epi8(_mm_cvtsi64_si128(static_cast<long long>(ReadPixelBytes<Bpp>(p))),
                           _mm_setzero_si128());
}

template <int Bpp>
inline void StorePixel(std::uint8_t* p, __m128i v) {
  WritePixelBytes<Bpp>(p, static_cast<std::uint64_t>(_mm_cvtsi128_si64(_mm_packus_epi16(v, v))));
}

inline __m128i Abs16(__m128i x) {
  return _mm_max_epi16(x, _mm_sub_epi16(_mm_setzero_si128(), x));
}

inline __m128i Select(__m128i mask, __m128i yes, __m128i no) {
  return _mm_or_si128(_mm_and_si128(mask, yes), _mm_andnot_si128(mask, no));
}

// Up: sixteen bytes at a time. Answers the bytes done.
inline std::int32_t UnfilterUpWide(std::uint8_t* row, const std::uint8_t* prev, std::int32_t n) {
  std::int32_t i = 0;
  for (; i + 16 <= n; i += 16) {
    __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(row + i));
    __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(prev + i));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(row + i), _mm_add_epi8(x, b));
  }
  return i;
}

// Sub for 4 and 8-byte pixels: a running sum over the pixels of sixteen bytes, plus the last
// pixel of the sixteen bytes before. Answers the bytes done.
template <int Bpp>
std::int32_t UnfilterSubWide(std::uint8_t* row, std::int32_t n) {
  static_assert(Bpp == 4 || Bpp == 8);
  __m128i last = _mm_setzero_si128();
  std::int32_t i = 0;
  for (; i + 16 <= n; i += 16) {
    __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(row + i));
    if constexpr (Bpp == 4) v = _mm_add_epi8(v, _mm_slli_si128(v, 4));
    v = _mm_add_epi8(v, _mm_slli_si128(v, 8));
    v = _mm_add_epi8(v, last);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(row + i), v);
    last = Bpp == 4 ? _mm_shuffle_epi32(v, 0xFF) : _mm_unpackhi_epi64(v, v);
  }
  return i;
}

// Sub for 3 and 6-byte pixels: pixel by pixel, the left pixel kept in a register. The plain
// byte loop reads each left byte back from memory just after writing it.
template <int Bpp>
std::int32_t UnfilterSubPixels(std::uint8_t* row, std::int32_t n) {
  __m128i a = _mm_setzero_si128();
  std::int32_t i = 0;
  for (; i + Bpp <= n; i += Bpp) {
    a = _mm_add_epi8(_mm_cvtsi64_si128(static_cast<long long>(ReadPixelBytes<Bpp>(row + i))), a);
    WritePixelBytes<Bpp>(row + i, static_cast<std::uint64_t>(_mm_cvtsi128_si64(a)));
  }
  return i;
}

template <int Bpp>
std::int32_t UnfilterAverageWide(std::uint8_t* row, const std::uint8_t* prev, std::int32_t n) {
  const __m128i low = _mm_set1_epi16(0xFF);
  __m128i a = _mm_setzero_si128();
  std::int32_t i = 0;
  for (; i + Bpp <= n; i += Bpp) {
    __m128i b = LoadPixel<Bpp>(prev + i);
    __m128i x = LoadPixel<Bpp>(row + i);
    a = _mm_and_si128(_mm_add_epi16(x, _mm_srli_epi16(_mm_add_epi16(a, b), 1)), low);
    StorePixel<Bpp>(row + i, a);
  }
  return i;
}

template <int Bpp>
std::int32_t UnfilterPaethWide(std::uint8_t* row, const std::uint8_t* prev, std::int32_t n) {
  const __m128i low = _mm_set1_epi16(0xFF);
  __m128i a = _mm_setzero_si128();
  __m128i c = _mm_setzero_si128();
  std::int32_t i = 0;
  for (; i + Bpp <= n; i += Bpp) {
    __m128i b = LoadPixel<Bpp>(prev + i);
    __m128i x = LoadPixel<Bpp>(row + i);
    // p = a + b − c: |p − a| = |b − c|, |p − b| = |a − c|, |p − c| = |(b − c) + (a − c)|.
    __m128i dbc = _mm_sub_epi16(b, c);
    __m128i dac = _mm_sub_epi16(a, c);
    __m128i pa = Abs16(dbc);
    __m128i pb = Abs16(dac);
    __m128i pc = Abs16(_mm_add_epi16(dbc, dac));
    __m128i smallest = _mm_min_epi16(pc, _mm_min_epi16(pa, pb));
    // Ties go to left, then above, then upper-left.
    __m128i predictor =
        Select(_mm_cmpeq_epi16(smallest, pa), a, Select(_mm_cmpeq_epi16(smallest, pb), b, c));
    a = _mm_and_si128(_mm_add_epi16(x, predictor), low);
    StorePixel<Bpp>(row + i, a);
    c = b;
  }
  return i;
}
#endif

template <int Bpp>
void Unfilter(std::uint8_t type, std::uint8_t* row, const std::uint8_t* prev, std::int32_t n,
              int bpp) {
  switch (type) {
    case 1: {
#if defined(KYV_PNG_SSE2)
      if constexpr (Bpp == 4 || Bpp == 8) {
        std::int32_t done = UnfilterSubWide<Bpp>(row, n);
        for (std::int32_t i = std::max(done, Bpp); i < n; ++i)
          row[i] = static_cast<std::uint8_t>(row[i] + row[i - Bpp]);
        break;
      } else if constexpr (Bpp == 3 || Bpp == 6) {
        std::int32_t done = UnfilterSubPixels<Bpp>(row, n);
        for (std::int32_t i = std::max(done, Bpp); i < n; ++i)
          row[i] = static_cast<std::uint8_t>(row[i] + row[i - Bpp]);
        break;
      }
#endif
      UnfilterSub<Bpp>(row, n, bpp);
      break;
    }
    case 2: {
      std::int32_t i = 0;
#if defined(KYV_PNG_SSE2)
      i = UnfilterUpWide(row, prev, n);
#endif
      for (; i < n; ++i) row[i] = static_cast<std::uint8_t>(row[i] + prev[i]);
      break;
    }
    case 3:
#if defined(KYV_PNG_SSE2)
      if constexpr (Bpp >= 3) {
        std::int32_t done = UnfilterAverageWide<Bpp>(row, prev, n);
        for (std::int32_t i = done; i < n; ++i)
          row[i] = static_cast<std::uint8_t>(row[i] + ((row[i - Bpp] + prev[i]) >> 1));
        break;
      }
#endif
      UnfilterAverage<Bpp>(row, prev, n, bpp);
      break;
    case 4:
#if defined(KYV_PNG_SSE2)
      if constexpr (Bpp >= 3) {
        std::int32_t done = UnfilterPaethWide<Bpp>(row, prev, n);
        for (std::int32_t i = done; i < n; ++i)
          row[i] = static_cast<std::uint8_t>(row[i] +
                                             PaethBranchless(row[i - Bpp], prev[i], prev[i - Bpp]));
        break;
      }
#endif
      UnfilterPaeth<Bpp>(row, prev, n, bpp);
      break;
    default:  // 0, and unknown types, leave the row as it is
      break;
  }
}

}  // namespace

std::uint8_t PaethPredictor(std::uint8_t left, std::uint8_t above, std::uint8_t upperLeft) {
  int p = left + above - upperLeft;
  int pa = std::abs(p - left);
  int pb = std::abs(p - above);
  int pc = std::abs(p - upperLeft);
  if (pa <= pb && pa <= pc) return left;
  if (pb <= pc) return above;
  return upperLeft;
}

TChunkIDAT::TRowRoutine TChunkIDAT::RowRoutineFor(std::uint8_t colorType, std::uint8_t bitDepth) {
  switch (colorType) {
    case COLOR_GRAYSCALE:
    case COLOR_PALETTE:
      switch (bitDepth) {
        case 1:
          return PackedRow<1>;
        case 2:
          return PackedRow<2>;
        case 4:
          return PackedRow<4>;
        case 8:
          return ByteRow;
        case 16:
          return HighByteRow;
        default:
          return nullptr;
      }
    case COLOR_RGB:
      return bitDepth == 8 ? ColorRow<1, false> : bitDepth == 16 ? ColorRow<2, false> : nullptr;
    case COLOR_GRAYSCALEALPHA:
      return bitDepth == 8 ? GrayAlphaRow<1> : bitDepth == 16 ? GrayAlphaRow<2> : nullptr;
    case COLOR_RGBALPHA:
      return bitDepth == 8 ? ColorRow<1, true> : bitDepth == 16 ? ColorRow<2, true> : nullptr;
    default:
      return nullptr;
  }
}

TChunkIDAT::~TChunkIDAT() {
  ZLIBTerminateInflate();
}

void TChunkIDAT::ZLIBInitInflate(TStream* stream) {
  ZLIBTerminateInflate();
  FStream = stream;
  FZInput.resize(InputBufferSize);
  FZState = z_stream{};
  FZState.zalloc = ZAlloc;
  FZState.zfree = ZFree;
  FZEnded = false;
}

void TChunkIDAT::ZLIBTerminateInflate() {
  if (FZStarted) ZInflateEnd(FZState);
  FZStarted = false;
  FZState = z_stream{};
  std::vector<std::uint8_t>().swap(FZInput);
}

bool TChunkIDAT::LoadFromStream(TStream* stream, const TChunkName&, std::uint32_t size) {
  Header = GetHeader();
  ImageWidth = static_cast<std::int32_t>(Header->IHDRData.Width);
  ImageHeight = static_cast<std::int32_t>(Header->IHDRData.Height);
  Owner()->GetPixelInfo(RowBytes, Offset);
  FRowRoutine = RowRoutineFor(Header->IHDRData.ColorType, Header->IHDRData.BitDepth);
  // The header refuses what cannot be decoded; this guards the memory all the same.
  if (!FRowRoutine || RowBytes <= 0 || Offset <= 0 || !Header->ImageData)
    TPNGObject::RaiseError<EPngInvalidIHDR>(pnglang::EPngInvalidIHDRText);
  FGamma = Owner()->GammaTable;
  bool identity = true;
  for (int i = 0; i < 256; ++i) identity = identity && FGamma[i] == i;
  if (identity) FRowRoutine = WithoutGamma(FRowRoutine);

  struct TCleanup {
    TChunkIDAT* Self;
    ~TCleanup() {
      Self->ZLIBTerminateInflate();
      std::vector<std::uint8_t>().swap(Self->FBatch);
      std::vector<std::uint8_t>().swap(Self->FLastRow);
      Self->FRowInUse = nullptr;
      Self->FPreviousRow = nullptr;
      Self->FStream = nullptr;
    }
  } cleanup{this};

  ZLIBInitInflate(stream);
  EndPos = stream->GetPosition() + static_cast<std::int64_t>(size);
  // About 256 KiB of rows per inflate call: zlib then copies far less into its window than
  // with one call per row.
  const std::size_t rowSize = static_cast<std::size_t>(RowBytes) + 1;
  FBatch.assign(std::max<std::size_t>(1, BatchBytes / rowSize) * rowSize, 0);
  FLastRow.assign(rowSize, 0);
  if (Owner()->InterlaceMethod == 1)
    DecodeInterlacedAdam7();
  else
    DecodeNonInterlaced();
  // Decoding may end before the chunk's data does (padding after the compressed stream); the
  // CRC is after all of it.
  stream->SetPosition(EndPos);
  stream->ReadUInt32();
  return true;
}

void TChunkIDAT::ReadChunkHeader() {
  std::uint8_t bytes[12];
  for (std::int32_t got = 0; got < 12;) {
    std::int32_t n = FStream->Read(bytes, 12, got, 12 - got);
    if (n <= 0) throw EStreamReadError();
    got += n;
  }
  // bytes 0..3: the previous chunk's CRC, not compared
  std::uint32_t length = (static_cast<std::uint32_t>(bytes[4]) << 24) |
                         (static_cast<std::uint32_t>(bytes[5]) << 16) |
                         (static_cast<std::uint32_t>(bytes[6]) << 8) | bytes[7];
  if (std::memcmp(bytes + 8, "IDAT", 4) != 0)
    TPNGObject::RaiseError<EPNGMissingMultipleIDAT>(pnglang::EPNGMissingMultipleIDATText);
  EndPos = FStream->GetPosition() + static_cast<std::int64_t>(length);
}

std::int32_t TChunkIDAT::IDATZlibRead(std::uint8_t* buffer, std::int32_t count) {
  if (count <= 0) return 0;
  FZState.next_out = buffer;
  FZState.avail_out = static_cast<uInt>(count);
  while (FZState.avail_out > 0) {
    // Bytes after the end of the compressed stream are no image data: the rows not reached
    // stay as they are instead of waiting for data that cannot come.
    if (FZEnded) break;
    if (FZState.avail_in == 0) {
      std::int64_t position = FStream->GetPosition();
      if (position >= EndPos) {
        // An empty IDAT is passed over like any other: each header read moves on 12 bytes.
        ReadChunkHeader();
        continue;
      }
      std::int32_t want =
          static_cast<std::int32_t>(std::min<std::int64_t>(InputBufferSize, EndPos - position));
      std::int32_t got = FStream->Read(FZInput.data(), want, 0, want);
      if (got <= 0) break;
      FZState.next_in = FZInput.data();
      FZState.avail_in = static_cast<uInt>(got);
    }
    if (!FZStarted) {
      int r = ZInflateInitDefault(FZState);
      if (r != Z_OK)
        TPNGObject::RaiseError<EPNGZLIBError>(pnglang::EPNGZLIBErrorText + ZErrorText(r));
      FZStarted = true;
    }
    int r = ZInflate(FZState, Z_NO_FLUSH);
    if (r == Z_STREAM_END) {
      FZEnded = true;
    } else if (r < 0 || r == Z_NEED_DICT) {
      // PNG forbids preset dictionaries; without one inflate cannot go on.
      TPNGObject::RaiseError<EPNGZLIBError>(pnglang::EPNGZLIBErrorText + ZErrorText(r));
    }
  }
  return count - static_cast<std::int32_t>(FZState.avail_out);
}

void TChunkIDAT::FilterRow() {
  std::uint8_t* row = FRowInUse;
  const std::uint8_t* prev = FPreviousRow;
  std::uint8_t type = row[0];
  std::uint8_t* data = row + 1;
  switch (Offset) {
    case 1:
      Unfilter<1>(type, data, prev, RowBytes, 1);
      break;
    case 2:
      Unfilter<2>(type, data, prev, RowBytes, 2);
      break;
    case 3:
      Unfilter<3>(type, data, prev, RowBytes, 3);
      break;
    case 4:
      Unfilter<4>(type, data, prev, RowBytes, 4);
      break;
    case 6:
      Unfilter<6>(type, data, prev, RowBytes, 6);
      break;
    case 8:
      Unfilter<8>(type, data, prev, RowBytes, 8);
      break;
    default:
      Unfilter<0>(type, data, prev, RowBytes, Offset);
      break;
  }
}

void TChunkIDAT::DecodeRows(std::int32_t first, std::int32_t step, std::int32_t column,
                            std::int32_t columnStep, std::int32_t count) {
  const std::int32_t rowSize = RowBytes + 1;
  const std::int32_t batchRows = static_cast<std::int32_t>(FBatch.size()) / rowSize;
  // The row above the first one is all zero.
  std::fill(FLastRow.begin(), FLastRow.begin() + rowSize, 0);
  FPreviousRow = FLastRow.data() + 1;
  std::int32_t y = first;
  while (y < ImageHeight) {
    const std::int32_t rows = std::min(batchRows, (ImageHeight - y + step - 1) / step);
    const std::int32_t wanted = rows * rowSize;
    const std::int32_t got = IDATZlibRead(FBatch.data(), wanted);
    // A row cut short by the end of the data is kept with zeros after what came.
    const std::int32_t complete = (got + rowSize - 1) / rowSize;
    if (got % rowSize != 0)
      std::memset(FBatch.data() + got, 0, static_cast<std::size_t>(complete * rowSize - got));
    for (std::int32_t r = 0; r < complete; ++r, y += step) {
      FRowInUse = FBatch.data() + static_cast<std::size_t>(r) * rowSize;
      FilterRow();
      FRowRoutine(FGamma, FRowInUse + 1, Owner()->GetScanline(y), Owner()->GetAlphaScanline(y),
                  column, columnStep, count);
      FPreviousRow = FRowInUse + 1;
    }
    if (got < wanted) return;
    // The next batch overwrites this one: keep its last row as the one above.
    std::memcpy(FLastRow.data(), FRowInUse, static_cast<std::size_t>(rowSize));
    FPreviousRow = FLastRow.data() + 1;
  }
}

void TChunkIDAT::DecodeNonInterlaced() {
  DecodeRows(0, 1, 0, 1, ImageWidth);
}

void TChunkIDAT::DecodeInterlacedAdam7() {
  static constexpr std::int32_t RowStart[7] = {0, 0, 4, 0, 2, 0, 1};
  static constexpr std::int32_t ColumnStart[7] = {0, 4, 0, 2, 0, 1, 0};
  static constexpr std::int32_t RowIncrement[7] = {8, 8, 8, 4, 4, 2, 2};
  static constexpr std::int32_t ColumnIncrement[7] = {8, 8, 4, 4, 2, 2, 1};
  const std::uint8_t type = Header->IHDRData.ColorType;
  const std::uint8_t depth = Header->IHDRData.BitDepth;
  for (int pass = 0; pass < 7; ++pass) {
    std::int32_t passWidth =
        (ImageWidth - ColumnStart[pass] + ColumnIncrement[pass] - 1) / ColumnIncrement[pass];
    RowBytes = BytesForPixels(passWidth, type, depth);
    if (RowBytes <= 0) continue;  // the pass has no data
    DecodeRows(RowStart[pass], RowIncrement[pass], ColumnStart[pass], ColumnIncrement[pass],
               passWidth);
  }
}

}  // namespace kyv
