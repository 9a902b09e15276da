/*
 * Turns pixel format names such as "A8R8G8B8" into shared format objects and supplies the
 * converters that carry rows of pixels between them. A name is parsed into parts, lowest bits
 * first, and the format is kept in a hash bucket; its converters hang in a list on the source
 * format, keyed by destination. Lookups walk these lists without a lock, and a miss takes a mutex,
 * checks the newer nodes and prepends. SysPixelFormatInitialization registers the special pairs,
 * such as those that multiply by alpha; other pairs get a generic converter on first request.
 */
#include "image/bitmaps/SysPixelFormat.h"

#include <algorithm>
#include <cstring>

#if defined(__SSE2__) && defined(__x86_64__)
#include <emmintrin.h>
// The vector loops must give the same bytes as the scalar loops, because the last one to three
// pixels of a row go through the scalar code.
#define KYV_PIXEL_SSE2 1
#endif

#include "core/base/kvExceptions.h"

namespace kyv {

namespace {

// Has to stay a power of two, with the mask 15 in FindPixelFormat equal to this count less one.
constexpr int BucketCount = 16;
// Part widths beyond this make a name invalid: no format of the system comes near it, and it
// keeps every width sum and shift well inside the integer range.
constexpr std::int32_t MaxPartWidth = 0x7FFF;
// Sources wider than this are rescaled per pixel instead of through a table.
constexpr std::int32_t MaxTableWidth = 16;

// Heads of singly linked lists. Nodes are only ever prepended, so a reader that has loaded a head
// can follow FNext without a lock until ReleasePixelFormats runs.
constinit std::atomic<TCommonPixelFormat*> Buckets[BucketCount] = {};
std::atomic<bool> AnyFormatRegistered{false};

// One lock for insertions into all buckets; converter lists use the FLock of their source format
// instead. Being local to the function, the mutex can be used from start-up code of another unit
// whatever the initialisation order.
std::mutex& RegistryLock() {
  static std::mutex lock;
  return lock;
}

// Shifting a 64-bit value by 64 or more is undefined in C++, so those widths get all ones here,
// and ShiftLeft and ShiftRight return 0 for them.
std::uint64_t WidthMask(std::int32_t width) {
  return width >= 64 ? ~std::uint64_t(0) : (std::uint64_t(1) << width) - 1;
}

std::uint64_t ShiftLeft(std::uint64_t v, std::int32_t n) {
  return n >= 64 ? 0 : v << n;
}

std::uint64_t ShiftRight(std::uint64_t v, std::int32_t n) {
  return n >= 64 ? 0 : v >> n;
}

// Rescales a channel value from one width to another; widening fills the new low bits with
// ones for every value but 0, so full scale stays full scale.
std::uint64_t RescaleChannel(std::uint64_t v, std::int32_t from, std::int32_t to) {
  // Zero has to leave early, or the fill would turn black into 7 when going from 5 to 8 bits.
  // Other values: 1 becomes (1 << 3) | 7 = 15 and 31 becomes 255. Narrowing drops the low bits, so
  // 255 goes back to 31.
  if (v == 0 || from == to) return v;
  if (to < from) return ShiftRight(v, from - to);
  std::int32_t d = to - from;
  return (ShiftLeft(v, d) | WidthMask(d)) & WidthMask(to);
}

// Value of a channel the source does not have: full scale for kind 4, so a picture without alpha
// comes out opaque, and 0 for colours and padding.
std::uint8_t DefaultOfKind(std::uint8_t kind) {
  return kind == 4 ? 255 : 0;
}

// Goes from the last byte down so that p[0] ends up in the lowest bits: the bytes 00 F8 read as
// 0xF800. Bytes past the eighth are left out.
std::uint64_t ReadLE(const std::uint8_t* p, std::int32_t bytes) {
  std::uint64_t v = 0;
  for (std::int32_t i = std::min(bytes, 8) - 1; i >= 0; --i) v = (v << 8) | p[i];
  return v;
}

// Bytes past the eighth are written as 0, since the value has no more bits to give them.
void WriteLE(std::uint8_t* p, std::int32_t bytes, std::uint64_t v) {
  for (std::int32_t i = 0; i < bytes; ++i) {
    p[i] = static_cast<std::uint8_t>(v);
    v = i < 7 ? v >> 8 : 0;
  }
}

}  // namespace

// ---- names and the registry ----

bool ParsePixelFormatName(TConvertFormat& parts, const TByteString& name) {
  // Reads letter and width pairs, rejecting unknown letters, digits without a letter, zero widths
  // and names with no complete part. The result is collected in a local vector, so a rejected name
  // leaves the caller's parts as they were.
  std::vector<TPixelPart> found;
  found.reserve(std::max<std::size_t>(16, static_cast<std::size_t>(name.Length())));
  TPixelPart current;
  bool hasLetter = false;
  std::int32_t width = 0;
  bool inDigits = false;
  auto completePart = [&] {
    current.Width = width;
    found.push_back(current);
    current = TPixelPart();
    hasLetter = false;
    inDigits = false;
    width = 0;
  };
  for (std::uint8_t c : name.Span()) {
    if (c >= '0' && c <= '9') {
      if (!hasLetter) return false;
      inDigits = true;
      width = width * 10 + (c - '0');
      // Checked after each digit, so width is at most 32767 before the next multiplication by 10
      // and cannot overflow, however long the digits run.
      if (width > MaxPartWidth) return false;
      continue;
    }
    // A part ends only when the next letter appears, as in "R5G6B5" where G closes R5. The last
    // part has no letter after it and is closed after the loop.
    if (inDigits) {
      if (width <= 0) return false;
      completePart();
    }
    std::uint8_t kind;
    bool premultiplied = false;
    switch (c) {
      case 'A':
      case 'Y':
        kind = 4;
        break;
      case 'R':
        kind = 1;
        break;
      case 'G':
        kind = 2;
        break;
      case 'B':
        kind = 3;
        break;
      case 'X':
        kind = 0;
        break;
      case 'r':
        kind = 1;
        premultiplied = true;
        break;
      case 'g':
        kind = 2;
        premultiplied = true;
        break;
      case 'b':
        kind = 3;
        premultiplied = true;
        break;
      case 'y':
        kind = 4;
        premultiplied = true;
        break;
      default:
        return false;
    }
    // A second letter before any digit replaces the first.
    current.Kind = kind;
    current.Premultiplied = premultiplied;
    current.Letter = c;
    hasLetter = true;
  }
  if (inDigits) {
    if (width <= 0) return false;
    completePart();
  }
  // A trailing letter without digits is ignored.
  if (found.empty()) return false;
  // Names run from the highest bits to the lowest, while converters want the lowest first:
  // "R5G6B5" is stored as B5, G6, R5. With 8-bit parts, the index of a part is then also its byte
  // offset in memory.
  std::reverse(found.begin(), found.end());
  parts.Parts = std::move(found);
  return true;
}

// Derives the flags and sizes from the parsed parts; an invalid name fails the assertion. Kind 4
// covers both alpha and grey, so the letter decides between HasAlpha and IsGray.
TCommonPixelFormat::TCommonPixelFormat(const TByteString& name) {
  Name = ByteStrCopy(name, 0, name.Length(), true);
  if (!ParsePixelFormatName(FParts, Name)) KYV_ASSERT_FAIL("");
  for (const TPixelPart& part : FParts.Parts) {
    if (part.Premultiplied) Premultiplied = true;
    if (part.Width % 8 != 0) BitPacked = true;
    switch (part.Kind) {
      case 0:
        break;
      case 1:
      case 2:
      case 3:
        HasColor = true;
        break;
      case 4:
        if (part.Letter == 'A')
          HasAlpha = true;
        else
          IsGray = true;
        break;
      default:
        KYV_ASSERT_FAIL("");
    }
    BitsPerPixel += part.Width;
  }
  // Rounds up to whole bytes: 15 and 16 bits both give 2. The parser guarantees at least one part
  // of nonzero width, so the subtraction does not go below 0.
  BytesPerPixel = (BitsPerPixel - 1) / 8 + 1;
}

// The format owns its converters and the rest of its bucket chain. Each Next is read before Free,
// as the node may not be touched afterwards, and FNext is cleared before the following format is
// released.
void TCommonPixelFormat::Dispose() {
  TConvertOperator* c = FConverters.exchange(nullptr);
  while (c) {
    TConvertOperator* next = c->Next;
    c->Free();
    c = next;
  }
  TCommonPixelFormat* next = FNext;
  FNext = nullptr;
  SafeFree(next);
  TPixelFormat::Dispose();
}

// Returns the single format object for a name, creating it on first use. Because there is one
// object per name, formats found here can be compared by pointer.
TCommonPixelFormat* FindPixelFormat(const TByteString& name) {
  std::atomic<TCommonPixelFormat*>& bucket = Buckets[ByteStrHash(name, 0, 2147483647) & 15];
  TCommonPixelFormat* seen = bucket.load(std::memory_order_acquire);
  for (TCommonPixelFormat* f = seen; f; f = f->FNext)
    if (f->Name == name) return f;
  std::lock_guard guard(RegistryLock());
  TCommonPixelFormat* head = bucket.load(std::memory_order_acquire);
  // Another thread may have added the name between the first walk and the lock. New nodes go in
  // front, so only those before the head already seen need checking.
  for (TCommonPixelFormat* f = head; f && f != seen; f = f->FNext)
    if (f->Name == name) return f;
  auto* format = new TCommonPixelFormat(name);
  // The link is set before the release store, so a reader that loads the new head with acquire
  // sees a complete node. The constructor has finished by then too, so a name it rejects is not
  // linked in.
  format->FNext = head;
  bucket.store(format, std::memory_order_release);
  AnyFormatRegistered = true;
  return format;
}

TCommonPixelFormat* PixelFormatByName(std::u16string_view name) {
  return FindPixelFormat(ByteStrFromUnicode(name));
}

// Maps a format of another class to the registered one of the same name, creating it if needed,
// since only TCommonPixelFormat carries the parts and the converter list. Null stays null.
TCommonPixelFormat* CanonicalPixelFormat(TPixelFormat* format) {
  if (!format) return nullptr;
  if (auto* common = dynamic_cast<TCommonPixelFormat*>(format)) return common;
  return FindPixelFormat(format->Name);
}

// Releases just the heads, as Dispose passes down each chain. No lock is taken, so no other thread
// may be using formats or converters at this point.
void ReleasePixelFormats() {
  if (!AnyFormatRegistered) return;
  for (auto& bucket : Buckets) SafeFree(bucket.exchange(nullptr));
}

// ---- converters ----

void TConvertOperator::CheckedConvert(std::uint8_t* dest, std::size_t destBytes,
                                      std::size_t destOffset, std::span<const std::uint8_t> source,
                                      std::int32_t sourcePos, std::int32_t count) {
  if (count <= 0) return;
  // Callers promise the room; a broken promise is stopped here instead of overrunning memory.
  std::size_t need = static_cast<std::size_t>(count);
  // Negative positions are excluded before the casts, which would turn them into huge sizes. Here
  // sourcePos counts bytes, not pixels: 10 pixels of 4 bytes from position 8 need a source of 48
  // bytes.
  if (sourcePos < 0 || destOffset + need * FDestStride > destBytes ||
      static_cast<std::size_t>(sourcePos) + need * FSourceStride > source.size())
    KYV_ASSERT_FAIL("Pixel buffer too small");
  ConvertLine(dest + destOffset, source.data() + sourcePos, count);
}

void TConvertOperator::ConvertToBytes(std::span<std::uint8_t> dest,
                                      std::span<const std::uint8_t> source, std::int32_t destPos,
                                      std::int32_t sourcePos, std::int32_t count) {
  // The destination position counts elements of the span, so each variant scales it to bytes: by 1
  // here, then 2, 3 and 4. It is checked before the cast to an unsigned size, and so even when
  // count is 0.
  if (destPos < 0) KYV_ASSERT_FAIL("Pixel buffer too small");
  CheckedConvert(dest.data(), dest.size_bytes(), std::size_t(destPos), source, sourcePos, count);
}

void TConvertOperator::ConvertToWords(std::span<std::uint16_t> dest,
                                      std::span<const std::uint8_t> source, std::int32_t destPos,
                                      std::int32_t sourcePos, std::int32_t count) {
  if (destPos < 0) KYV_ASSERT_FAIL("Pixel buffer too small");
  CheckedConvert(reinterpret_cast<std::uint8_t*>(dest.data()), dest.size_bytes(),
                 std::size_t(destPos) * 2, source, sourcePos, count);
}

void TConvertOperator::ConvertToColors(std::span<TFColor> dest,
                                       std::span<const std::uint8_t> source, std::int32_t destPos,
                                       std::int32_t sourcePos, std::int32_t count) {
  if (destPos < 0) KYV_ASSERT_FAIL("Pixel buffer too small");
  CheckedConvert(reinterpret_cast<std::uint8_t*>(dest.data()), dest.size_bytes(),
                 std::size_t(destPos) * 3, source, sourcePos, count);
}

void TConvertOperator::ConvertToColorsA(std::span<TFColorA> dest,
                                        std::span<const std::uint8_t> source, std::int32_t destPos,
                                        std::int32_t sourcePos, std::int32_t count) {
  if (destPos < 0) KYV_ASSERT_FAIL("Pixel buffer too small");
  CheckedConvert(reinterpret_cast<std::uint8_t*>(dest.data()), dest.size_bytes(),
                 std::size_t(destPos) * 4, source, sourcePos, count);
}

TDirectConvertor::TDirectConvertor(TPixelFormat* format)
    : TConvertOperator(format->BytesPerPixel, format->BytesPerPixel),
      FBytesPerPixel(format->BytesPerPixel) {}

void TDirectConvertor::ConvertLine(void* dest, const void* source, std::int32_t count) {
  // Source and destination may overlap, which memmove allows. The test on count keeps a negative
  // one from becoming a huge unsigned length.
  if (count > 0) std::memmove(dest, source, std::size_t(count) * FBytesPerPixel);
}

namespace {

// Works out once which source byte feeds each destination byte, so ConvertLine only follows lists.
// From R8G8B8 to B8G8R8 the copies are 2 to 0, 1 to 1 and 0 to 2.
TConvertByte PlanByteConversion(const TConvertFormat& source, const TConvertFormat& dest) {
  TConvertByte plan;
  std::int32_t lastOfKind[5] = {-1, -1, -1, -1, -1};
  for (std::int32_t i = 0; i < source.Count(); ++i) {
    std::uint8_t kind = source.Parts[i].Kind;
    // If a kind occurs twice in the source, the later part wins, which is the one written earlier
    // in the name. Padding, kind 0, is not recorded and so is never copied.
    if (kind >= 1 && kind <= 4) lastOfKind[kind] = i;
  }
  for (std::int32_t k = 0; k < dest.Count(); ++k) {
    std::uint8_t kind = dest.Parts[k].Kind;
    if (kind >= 1 && kind <= 4 && lastOfKind[kind] >= 0)
      plan.Copies.push_back({lastOfKind[kind], k});
    else
      plan.Fills.push_back({k, DefaultOfKind(kind)});
  }
  plan.SourceStride = source.Count();
  plan.DestStride = dest.Count();
  return plan;
}

// Prepares one lookup per channel kind. TableOffset holds a start index in Table, -2 for rescaling
// per pixel, or -1 for the constant in FixedValue.
TBitConvert PlanBitConversion(const TConvertFormat& source, const TConvertFormat& dest) {
  TBitConvert plan;
  plan.SourceParts = source;
  plan.DestParts = dest;
  std::int64_t sourceTotal = 0, destTotal = 0;
  for (const TPixelPart& p : source.Parts) {
    plan.SourceWidth[p.Kind] = p.Width;
    sourceTotal += p.Width;
  }
  for (const TPixelPart& p : dest.Parts) {
    plan.DestWidth[p.Kind] = p.Width;
    destTotal += p.Width;
  }
  plan.SourceStride = static_cast<std::int32_t>(sourceTotal / 8);
  plan.DestStride = static_cast<std::int32_t>(destTotal / 8);
  for (int kind = 1; kind <= 4; ++kind) {
    std::int32_t sw = plan.SourceWidth[kind], dw = plan.DestWidth[kind];
    if (sw > 0 && dw > 0) {
      // A table has 2 to the power of the source width entries, at most 65536 here, and its
      // entries are 32 bits wide, so wider destination channels cannot use one.
      if (sw > MaxTableWidth || dw > 32) {
        plan.TableOffset[kind] = -2;
        continue;
      }
      // Kinds with the same pair of widths share a table. From R5G6B5 to A8R8G8B8, red fills
      // entries 0 to 31, green 32 to 95, and blue uses red's again.
      std::int32_t offset = -1;
      for (int earlier = 1; earlier < kind; ++earlier)
        if (plan.SourceWidth[earlier] == sw && plan.DestWidth[earlier] == dw &&
            plan.TableOffset[earlier] >= 0)
          offset = plan.TableOffset[earlier];
      if (offset < 0) {
        offset = static_cast<std::int32_t>(plan.Table.size());
        std::uint64_t entries = std::uint64_t(1) << sw;
        plan.Table.resize(plan.Table.size() + entries);
        for (std::uint64_t v = 0; v < entries; ++v)
          plan.Table[offset + v] = static_cast<std::uint32_t>(RescaleChannel(v, sw, dw));
      }
      plan.TableOffset[kind] = offset;
    } else {
      plan.TableOffset[kind] = -1;
      std::uint8_t def = DefaultOfKind(static_cast<std::uint8_t>(kind));
      // Destination channels wider than a byte take the default at full scale.
      plan.FixedValue[kind] = dw <= 8 ? (def >> (8 - dw)) : (def ? WidthMask(dw) : 0);
    }
  }
  return plan;
}

}  // namespace

TByteConvertor::TByteConvertor(TCommonPixelFormat* source, TCommonPixelFormat* dest)
    : TConvertOperator(dest->Parts().Count(), source->Parts().Count()),
      FPlan(PlanByteConversion(source->Parts(), dest->Parts())) {}

void TByteConvertor::ConvertLine(void* dest, const void* source, std::int32_t count) {
  auto* d = static_cast<std::uint8_t*>(dest);
  auto* s = static_cast<const std::uint8_t*>(source);
  for (std::int32_t i = 0; i < count; ++i) {
    for (const auto& c : FPlan.Copies) d[c.Dest] = s[c.Source];
    for (const auto& f : FPlan.Fills) d[f.Dest] = f.Value;
    d += FPlan.DestStride;
    s += FPlan.SourceStride;
  }
}

TBitConvertor::TBitConvertor(TCommonPixelFormat* source, TCommonPixelFormat* dest)
    : TBitConvertor(PlanBitConversion(source->Parts(), dest->Parts())) {}

// The base class is built before FPlan, so the strides are read from the parameter before it is
// moved from.
TBitConvertor::TBitConvertor(TBitConvert plan)
    : TConvertOperator(plan.DestStride, plan.SourceStride), FPlan(std::move(plan)) {}

// Peels the source fields off from the lowest bits into value, indexed by kind, then assembles the
// destination in the same direction. From R5G6B5 to A8R8G8B8, the word 0xF800 gives red 31, looked
// up as 255, and fixed alpha 255, so the result is 0xFFFF0000.
void TBitConvertor::ConvertLine(void* dest, const void* source, std::int32_t count) {
  auto* d = static_cast<std::uint8_t*>(dest);
  auto* s = static_cast<const std::uint8_t*>(source);
  std::uint64_t value[5] = {};
  for (std::int32_t i = 0; i < count; ++i) {
    std::uint64_t v = ReadLE(s, FPlan.SourceStride);
    for (const TPixelPart& p : FPlan.SourceParts.Parts) {
      value[p.Kind] = v & WidthMask(p.Width);
      v = ShiftRight(v, p.Width);
    }
    std::uint64_t result = 0;
    std::int32_t shift = 0;
    for (const TPixelPart& p : FPlan.DestParts.Parts) {
      std::uint64_t out = 0;
      // Padding bits are written as 0, whatever the source held there.
      if (p.Kind != 0) {
        std::int32_t offset = FPlan.TableOffset[p.Kind];
        if (offset >= 0)
          out = FPlan.Table[offset + value[p.Kind]];
        else if (offset == -2)
          out = RescaleChannel(value[p.Kind], FPlan.SourceWidth[p.Kind], FPlan.DestWidth[p.Kind]);
        else
          out = FPlan.FixedValue[p.Kind];
      }
      result |= ShiftLeft(out, shift);
      shift += p.Width;
    }
    WriteLE(d, FPlan.DestStride, result);
    d += FPlan.DestStride;
    s += FPlan.SourceStride;
  }
}

// Serves both channel orders, as the three bytes are equal. The rows must not overlap: writing the
// first pixel in place would destroy the next two source bytes.
void TAYtoRGBConvertor::ConvertLine(void* dest, const void* source, std::int32_t count) {
  auto* d = static_cast<std::uint8_t*>(dest);
  auto* s = static_cast<const std::uint8_t*>(source);
  for (std::int32_t i = 0; i < count; ++i, d += 3) d[0] = d[1] = d[2] = s[i];
}

// Does not work in place, because the alpha byte of one pixel would land on the first channel of
// the next.
void TRGBToRGBA::ConvertLine(void* dest, const void* source, std::int32_t count) {
  auto* d = static_cast<std::uint8_t*>(dest);
  auto* s = static_cast<const std::uint8_t*>(source);
  for (std::int32_t i = 0; i < count; ++i, d += 4, s += 3) {
    d[0] = s[0];
    d[1] = s[1];
    d[2] = s[2];
    d[3] = 255;
  }
}

// Drops alpha without applying it, so the colours of transparent pixels come through unchanged.
// Writing never gets ahead of reading, so the same buffer can serve as source and destination.
void TRGBAToRGB::ConvertLine(void* dest, const void* source, std::int32_t count) {
  auto* d = static_cast<std::uint8_t*>(dest);
  auto* s = static_cast<const std::uint8_t*>(source);
  for (std::int32_t i = 0; i < count; ++i, d += 3, s += 4) {
    d[0] = s[0];
    d[1] = s[1];
    d[2] = s[2];
  }
}

// The low bits stay 0, so a full 31 becomes 248 and a full 63 becomes 252, where RescaleChannel
// would give 255. Blue is in the lowest bits and goes to byte 0.
void TR5G6B5ToBGR8::ConvertLine(void* dest, const void* source, std::int32_t count) {
  auto* d = static_cast<std::uint8_t*>(dest);
  auto* s = static_cast<const std::uint8_t*>(source);
  for (std::int32_t i = 0; i < count; ++i, d += 3, s += 2) {
    std::uint32_t w = s[0] | (std::uint32_t(s[1]) << 8);
    d[0] = static_cast<std::uint8_t>((w & 31) << 3);
    d[1] = static_cast<std::uint8_t>(((w >> 5) & 63) << 2);
    d[2] = static_cast<std::uint8_t>(((w >> 11) & 31) << 3);
  }
}

void TX1R5G5B5ToBGR8::ConvertLine(void* dest, const void* source, std::int32_t count) {
  auto* d = static_cast<std::uint8_t*>(dest);
  auto* s = static_cast<const std::uint8_t*>(source);
  for (std::int32_t i = 0; i < count; ++i, d += 3, s += 2) {
    std::uint32_t w = s[0] | (std::uint32_t(s[1]) << 8);
    d[0] = static_cast<std::uint8_t>((w & 31) << 3);
    d[1] = static_cast<std::uint8_t>(((w >> 5) & 31) << 3);
    d[2] = static_cast<std::uint8_t>(((w >> 10) & 31) << 3);
  }
}

// Each colour becomes (c * m) >> 8, where m is alpha, or 256 for alpha 255: colour 200 at alpha
// 128 gives 25600 >> 8 = 100. The formula treats the colour bytes alike, so red and blue may be
// swapped, but alpha must be byte 3.
void TBGRAToPremulBGRA::ConvertLine(void* dest, const void* source, std::int32_t count) {
  auto* d = static_cast<std::uint8_t*>(dest);
  auto* s = static_cast<const std::uint8_t*>(source);
  // Alpha 255 keeps the channels (times 256, shifted back) and alpha 0 clears them, so every
  // pixel takes one formula: no branch on alpha, which pictures vary from pixel to pixel.
  std::int32_t i = 0;
#if defined(KYV_PIXEL_SSE2)
  // Four pixels at a time, two in each register of 16-bit lanes; the alpha lanes are
  // multiplied by 256, which keeps them.
  const __m128i zero = _mm_setzero_si128();
  const __m128i full = _mm_set1_epi16(255);
  const __m128i colourLanes = _mm_set_epi16(0, -1, -1, -1, 0, -1, -1, -1);
  const __m128i alphaUnit = _mm_set_epi16(256, 0, 0, 0, 256, 0, 0, 0);
  auto scale = [&](__m128i pixels) {
    __m128i a = _mm_shufflehi_epi16(_mm_shufflelo_epi16(pixels, 0xFF), 0xFF);
    // The comparison yields -1 in lanes equal to 255, so subtracting it adds 1 and makes 256, as
    // the scalar loop does.
    a = _mm_sub_epi16(a, _mm_cmpeq_epi16(a, full));
    const __m128i m = _mm_or_si128(_mm_and_si128(a, colourLanes), alphaUnit);
    // The largest product, 255 * 256 = 65280, still fits an unsigned 16-bit lane. The shift must
    // be the logical one, as an arithmetic shift would take such a product for a negative number.
    return _mm_srli_epi16(_mm_mullo_epi16(pixels, m), 8);
  };
  for (; i + 4 <= count; i += 4, d += 16, s += 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s));
    const __m128i out =
        _mm_packus_epi16(scale(_mm_unpacklo_epi8(v, zero)), scale(_mm_unpackhi_epi8(v, zero)));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(d), out);
  }
#endif
  for (; i < count; ++i, d += 4, s += 4) {
    const std::uint32_t a = s[3];
    const std::uint32_t m = a + (a == 255);
    for (int c = 0; c < 3; ++c) d[c] = static_cast<std::uint8_t>((s[c] * m) >> 8);
    d[3] = static_cast<std::uint8_t>(a);
  }
}

namespace {
// Entry a is 255 * 256 / a rounded down, a multiplier for use with a shift by 8. Entry 0 is set by
// hand because it cannot be divided.
constexpr std::array<std::int32_t, 256> MakeUnpremultiplyFactors() {
  std::array<std::int32_t, 256> t{};
  t[0] = 256;
  for (std::int32_t i = 1; i < 256; ++i) t[i] = 65280 / i;
  return t;
}
}  // namespace

// Constant-initialised: ready before any unit start-up runs.
constinit const std::array<std::int32_t, 256> UnpremultiplyFactors = MakeUnpremultiplyFactors();

// Each colour becomes (c * factor) >> 8: 100 at alpha 128 has the factor 510 and gives 199.
// Premultiplying 200 at that alpha gives 100, so a round trip can lose a step.
void TPremulBGRAToBGRA::ConvertLine(void* dest, const void* source, std::int32_t count) {
  auto* d = static_cast<std::uint8_t*>(dest);
  auto* s = static_cast<const std::uint8_t*>(source);
  // The factors of alpha 0 and 255 are 256, which keeps the channels: one formula for every
  // pixel, no branch on alpha. A channel larger than its alpha is not a valid premultiplied
  // value: it saturates instead of wrapping round to a dark value.
  std::int32_t i = 0;
#if defined(KYV_PIXEL_SSE2)
  // Four pixels at a time, two in each register of 16-bit lanes: (c × f) >> 8 is the high half
  // of (c << 8) × f, and the alpha lanes take the factor 256, which keeps them.
  const __m128i zero = _mm_setzero_si128();
  const __m128i top = _mm_set1_epi16(255);
  auto factors = [](const std::uint8_t* p) {
    // The factor for alpha 1 is 65280, which turns negative as a short. The bits are unchanged,
    // and the unsigned multiplication in scale reads them correctly.
    const auto f0 = static_cast<short>(UnpremultiplyFactors[p[3]]);
    const auto f1 = static_cast<short>(UnpremultiplyFactors[p[7]]);
    return _mm_set_epi16(256, f1, f1, f1, 256, f0, f0, f0);
  };
  auto scale = [&](__m128i pixels, __m128i f) {
    const __m128i x = _mm_mulhi_epu16(_mm_slli_epi16(pixels, 8), f);
    // Computes the minimum of x and 255, as the saturating subtraction leaves only the excess. It
    // is needed because _mm_packus_epi16 reads lanes as signed: a result such as 65025 would count
    // as negative and be packed as 0.
    return _mm_sub_epi16(x, _mm_subs_epu16(x, top));
  };
  for (; i + 4 <= count; i += 4, d += 16, s += 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s));
    const __m128i out = _mm_packus_epi16(scale(_mm_unpacklo_epi8(v, zero), factors(s)),
                                         scale(_mm_unpackhi_epi8(v, zero), factors(s + 8)));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(d), out);
  }
#endif
  for (; i < count; ++i, d += 4, s += 4) {
    const std::uint32_t a = s[3];
    const std::uint32_t f = static_cast<std::uint32_t>(UnpremultiplyFactors[a]);
    for (int c = 0; c < 3; ++c)
      d[c] = static_cast<std::uint8_t>(std::min<std::uint32_t>((s[c] * f) >> 8, 255));
    d[3] = static_cast<std::uint8_t>(a);
  }
}

// Picks the generic converter for a pair and links it in front of head, without publishing it;
// GetPixelConverter does that while holding the source's lock. These converters match channels by
// kind and ignore Premultiplied, so a pair that needs alpha arithmetic has to be registered.
TConvertOperator* CreatePixelConverter(TCommonPixelFormat* dest, TCommonPixelFormat* source,
                                       TConvertOperator* head) {
  TConvertOperator* converter;
  // Comparing pointers is enough because both formats are canonical, one object per name.
  if (dest == source)
    converter = new TDirectConvertor(dest);
  else if (dest->BitPacked || source->BitPacked)
    converter = new TBitConvertor(source, dest);
  else
    converter = new TByteConvertor(source, dest);
  converter->Key = dest;
  converter->Next = head;
  return converter;
}

// Returns null if either format is null. Otherwise the converter belongs to the source format and
// lives until that is disposed of, so callers must not free it. The locking follows
// FindPixelFormat: a free walk, then a rescan of newer nodes under the lock.
TConvertOperator* GetPixelConverter(TPixelFormat* dest, TPixelFormat* source) {
  TCommonPixelFormat* d = CanonicalPixelFormat(dest);
  TCommonPixelFormat* s = CanonicalPixelFormat(source);
  if (!d || !s) return nullptr;
  TConvertOperator* seen = s->FConverters.load(std::memory_order_acquire);
  for (TConvertOperator* c = seen; c; c = c->Next)
    if (c->Key == d) return c;
  std::lock_guard guard(s->FLock);
  TConvertOperator* head = s->FConverters.load(std::memory_order_acquire);
  for (TConvertOperator* c = head; c && c != seen; c = c->Next)
    if (c->Key == d) return c;
  TConvertOperator* converter = CreatePixelConverter(d, s, head);
  s->FConverters.store(converter, std::memory_order_release);
  return converter;
}

// Passes ownership of the converter to the source format. It goes to the front of the list, so it
// takes precedence over an earlier one for the same pair, which stays linked because callers may
// still hold it.
void RegisterPixelConverter(TPixelFormat* dest, TPixelFormat* source, TConvertOperator* converter) {
  // A set Key means the converter is already in a list. It has a single Next link, so it can serve
  // only one pair of formats.
  if (!converter || converter->Key) KYV_ASSERT_FAIL("");
  TCommonPixelFormat* d = CanonicalPixelFormat(dest);
  TCommonPixelFormat* s = CanonicalPixelFormat(source);
  if (!d || !s) KYV_ASSERT_FAIL("");
  std::lock_guard guard(s->FLock);
  converter->Key = d;
  // Writers are ordered by FLock, so a relaxed load is enough here; the release store makes Key
  // and Next visible to readers that take no lock.
  converter->Next = s->FConverters.load(std::memory_order_relaxed);
  s->FConverters.store(converter, std::memory_order_release);
}

namespace {

TPixelFormat* FormatByNameHook(std::u16string_view name) {
  return PixelFormatByName(name);
}

TPixelConverter* ConverterHook(TPixelFormat* dest, TPixelFormat* source) {
  return GetPixelConverter(dest, source);
}

}  // namespace

void SysPixelFormatInitialization() {
  RegistryLock();
  PixelConverterHook = ConverterHook;
  PixelFormatByNameHook = FormatByNameHook;
  // Comes before the pairs table, which reads the PixelFormat variables by value. A null among
  // them would fail the assertion in RegisterPixelConverter.
  InitNamedPixelFormats();
  struct Pair {
    TPixelFormat* Dest;
    TPixelFormat* Source;
    TConvertOperator* (*Make)();
  };
  auto ay = []() -> TConvertOperator* { return new TAYtoRGBConvertor; };
  auto rgba = []() -> TConvertOperator* { return new TRGBToRGBA; };
  auto rgb = []() -> TConvertOperator* { return new TRGBAToRGB; };
  auto r565 = []() -> TConvertOperator* { return new TR5G6B5ToBGR8; };
  auto r555 = []() -> TConvertOperator* { return new TX1R5G5B5ToBGR8; };
  auto premul = []() -> TConvertOperator* { return new TBGRAToPremulBGRA; };
  auto unpremul = []() -> TConvertOperator* { return new TPremulBGRAToBGRA; };
  // Pairs with swapped red and blue share a converter class, since it treats the colour bytes
  // alike. TRGBToRGBA also serves the premultiplied destinations, because at alpha 255 both forms
  // hold the same bytes.
  const Pair pairs[] = {
      {PixelFormatB8G8R8, PixelFormatA8, ay},
      {PixelFormatR8G8B8, PixelFormatA8, ay},
      {PixelFormatB8G8R8, PixelFormatY8, ay},
      {PixelFormatR8G8B8, PixelFormatY8, ay},
      {PixelFormatA8B8G8R8, PixelFormatB8G8R8, rgba},
      {PixelFormatA8R8G8B8, PixelFormatR8G8B8, rgba},
      {PixelFormatA8r8g8b8, PixelFormatR8G8B8, rgba},
      {PixelFormatA8b8g8r8, PixelFormatB8G8R8, rgba},
      {PixelFormatB8G8R8, PixelFormatA8B8G8R8, rgb},
      {PixelFormatR8G8B8, PixelFormatA8R8G8B8, rgb},
      {PixelFormatR8G8B8, PixelFormatR5G6B5, r565},
      {PixelFormatR8G8B8, PixelFormatX1R5G5B5, r555},
      {PixelFormatA8r8g8b8, PixelFormatA8R8G8B8, premul},
      {PixelFormatA8b8g8r8, PixelFormatA8B8G8R8, premul},
      {PixelFormatA8R8G8B8, PixelFormatA8r8g8b8, unpremul},
      {PixelFormatA8B8G8R8, PixelFormatA8b8g8r8, unpremul},
  };
  // Make runs once per pair, giving each its own instance, as a converter already registered is
  // refused.
  for (const Pair& p : pairs) RegisterPixelConverter(p.Dest, p.Source, p.Make());
}

}  // namespace kyv
