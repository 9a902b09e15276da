/*
 * Implements a shared immutable byte string, the conversions, comparisons and number readers that
 * work on it, and the builder that assembles new ones. A non-empty string points at one heap
 * block, a header followed by the bytes, and the empty string is a null pointer. Copies share the
 * block through an atomic count, and the last release frees it. The builder owns an unshared block
 * of the same kind, in which Length is the capacity and FCount the bytes used. GetResult trims
 * that block and passes it to a string, so the bytes are not copied a second time.
 */
#include "core/text/qxByteString.h"

#include <atomic>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <new>

#include "core/base/kvExceptions.h"
#include "core/base/kvTypes.h"
#include "core/text/qxByteStringUtils.h"
#include "core/text/qxTextRanges.h"
#include "core/text/qxUTF8.h"

namespace kyv {

namespace {

constexpr std::int32_t Int32Max = std::numeric_limits<std::int32_t>::max();

// End of the range start + count, kept within 32 bits.
inline std::int32_t RangeEnd(std::int32_t start, std::int32_t count) {
  // The default count of 0x7FFFFFFF with a start of 5 would overflow 32 bits, so the sum is taken
  // in 64 and capped. A negative count gives an end equal to start, an empty range.
  std::int64_t end = static_cast<std::int64_t>(start) + count;
  if (end > Int32Max) return Int32Max;
  return static_cast<std::int32_t>(end < start ? start : end);
}

inline bool IsDecimalByte(std::uint8_t b) {
  return b >= '0' && b <= '9';
}

// The sign and blank scan of the decimal readers: spaces and byte 8 are skipped, one sign ends
// the scan. Sets [i, end) to the rest and negative when a "-" was consumed.
void ScanSignAndBlanks(const TByteString& s, std::int32_t start, std::int32_t count,
                       std::int32_t& i, std::int32_t& end, bool& negative) {
  // The call also cuts count through its reference, so the end computed below stays inside the
  // string.
  start = CutByteRange(s.Length(), start, count);
  i = start;
  end = start + count;
  negative = false;
  const std::uint8_t* p = s.Data();
  while (i < end) {
    const std::uint8_t b = p[i];
    if (b == ' ' || b == 8) {
      ++i;
    } else {
      // Only one sign is taken and nothing is skipped after it: "  -12" leaves i at the 1, while
      // "- 5" leaves i at the blank, where the decimal reader finds no digit and gives its
      // default.
      if (b == '+' || b == '-') {
        negative = b == '-';
        ++i;
      }
      break;
    }
  }
}

// The decimal readers: sign and blanks, then digits only, the magnitude at most the type's
// maximum (negativeLimit for a "-"); any fault gives the default.
template <class T>
T ReadDecimalDef(const TByteString& s, T def, std::int32_t start, std::int32_t count,
                 std::uint64_t negativeLimit) {
  std::int32_t i, end;
  bool negative;
  ScanSignAndBlanks(s, start, count, i, end, negative);
  const std::uint8_t* p = s.Data();
  // At least one digit is required, so an empty range, blanks alone or a bare sign give the
  // default.
  if (i >= end || !IsDecimalByte(p[i])) return def;
  const std::uint64_t limit =
      negative ? negativeLimit : static_cast<std::uint64_t>(std::numeric_limits<T>::max());
  std::uint64_t value = 0;
  for (; i < end; ++i) {
    if (!IsDecimalByte(p[i])) return def;
    const unsigned digit = p[i] - '0';
    // Tests value * 10 + digit against the limit before computing it, so the product cannot wrap.
    // With limit 2147483647 and value 214748364, digit 7 passes because (limit - 7) / 10 is
    // 214748364, but digit 8 gives 214748363 and is refused.
    if (value > (limit - digit) / 10) return def;
    value = value * 10 + digit;
  }
  // Modular conversion: the magnitude 2^31 of a 32-bit "-" gives the minimum.
  return static_cast<T>(negative ? 0 - value : value);
}

int ByteHexDigit(std::uint8_t b) {
  if (b >= '0' && b <= '9') return b - '0';
  if (b >= 'A' && b <= 'F') return b - 'A' + 10;
  if (b >= 'a' && b <= 'f') return b - 'a' + 10;
  return -1;
}

}  // namespace

// ---- TByteString ----

TByteString::Block* TByteString::Allocate(std::int32_t length) {
  // calloc zeroes the bytes, which InsertSpace relies on when it skips filling with 0. The block
  // starts with one reference, belonging to the caller.
  auto* block =
      static_cast<Block*>(std::calloc(1, sizeof(Block) + static_cast<std::size_t>(length)));
  if (!block) throw std::bad_alloc();
  block->Refs = 1;
  block->Length = length;
  return block;
}

// For a block with a single owner only: realloc may move it, which would leave other holders with
// a dangling pointer. The caller must store the returned pointer. When realloc fails the old block
// stays valid and still belongs to the caller. Added bytes are zeroed, as in Allocate.
TByteString::Block* TByteString::Resize(Block* block, std::int32_t length) {
  const std::int32_t old = block->Length;
  auto* grown =
      static_cast<Block*>(std::realloc(block, sizeof(Block) + static_cast<std::size_t>(length)));
  if (!grown) throw std::bad_alloc();
  if (length > old) std::memset(Bytes(grown) + old, 0, static_cast<std::size_t>(length - old));
  grown->Length = length;
  return grown;
}

void TByteString::FreeBlock(Block* block) {
  std::free(block);
}

void TByteString::Release() noexcept {
  // fetch_sub returns the count before the decrement, so 1 means this was the last holder. The
  // acquire-release order makes the other threads' use of the block finish before it is freed.
  if (FBlock &&
      std::atomic_ref<std::int32_t>(FBlock->Refs).fetch_sub(1, std::memory_order_acq_rel) == 1)
    FreeBlock(FBlock);
  FBlock = nullptr;
}

TByteString::TByteString(std::string_view bytes)
    : TByteString(std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(bytes.data()),
                                                bytes.size())) {}

TByteString::TByteString(std::span<const std::uint8_t> bytes) {
  // Leaving FBlock null for no bytes lets IsEmpty test the pointer alone; a zero-length block
  // would break that.
  if (bytes.empty()) return;
  KYV_ASSERT(bytes.size() <= static_cast<std::size_t>(Int32Max), "Byte string too long");
  FBlock = Allocate(static_cast<std::int32_t>(bytes.size()));
  std::memcpy(Bytes(FBlock), bytes.data(), bytes.size());
}

TByteString::TByteString(const TByteString& other) noexcept : FBlock(other.FBlock) {
  // Relaxed order is enough because other already holds a reference, so the block cannot be freed
  // during the increment.
  if (FBlock) std::atomic_ref<std::int32_t>(FBlock->Refs).fetch_add(1, std::memory_order_relaxed);
}

TByteString& TByteString::operator=(const TByteString& other) noexcept {
  // Assigning a string that shares the block leaves the count alone. Otherwise the copy takes its
  // reference first, and after the swap its destructor releases the old block.
  if (FBlock != other.FBlock) {
    TByteString copy(other);
    std::swap(FBlock, copy.FBlock);
  }
  return *this;
}

TByteString& TByteString::operator=(TByteString&& other) noexcept {
  // A self-move must be skipped, since Release would clear the very pointer about to be taken. Two
  // distinct strings sharing a block are fine: the count drops by one and other's reference moves
  // over.
  if (this != &other) {
    Release();
    FBlock = other.FBlock;
    other.FBlock = nullptr;
  }
  return *this;
}

// ---- Construction and conversion ----

TByteString ByteStrFromUnicode(std::u16string_view text, std::int32_t start, std::int32_t count) {
  // The cut yields a 0-based offset, and adding 1 returns to the 1-based positions that the UTF-16
  // calls below expect.
  start = CutTextRange(text.size(), start, count) + 1;
  if (count <= 0) return {};
  const std::int32_t length = UTF8LengthOfRange(text, start, count);
  TByteString result;
  // The block goes into result before encoding starts, so an exception on the way releases it.
  result.FBlock = TByteString::Allocate(length);
  std::int32_t position = 0;
  const std::int32_t done = EncodeUTF8Buffer(
      text, start, count, {TByteString::Bytes(result.FBlock), static_cast<std::size_t>(length)},
      position, length);
  // The block was sized by measuring first. Anything but all units consumed and all bytes filled
  // means that measuring and encoding disagree.
  KYV_ASSERT(done == count && position == length, "");
  return result;
}

TByteString ByteStrFromInt(std::int32_t value) {
  TByteStringBuilder builder;
  builder.InsertInt(0, value);
  return builder.GetResult();
}

TByteString ByteStrFromFloat(double value, std::int32_t digits) {
  TByteStringBuilder builder;
  builder.InsertFloat(0, value, digits);
  return builder.GetResult();
}

TByteString ByteStrFromGUID(const win::GUID& guid) {
  TByteStringBuilder builder;
  builder.InsertGUID(0, guid);
  return builder.GetResult();
}

std::u16string ByteStrToUnicode(const TByteString& s, std::int32_t start, std::int32_t count) {
  return UTF8BufferToUTF16(s.Span(), start, count);
}

TByteString ByteStrCopy(const TByteString& s, std::int32_t start, std::int32_t count,
                        bool forceCopy) {
  start = CutByteRange(s.Length(), start, count);
  if (count == 0) return {};
  // A string has a pointer but no offset, so only the whole block can be shared; a part needs a
  // block of its own.
  if (count == s.Length() && !forceCopy) return s;
  return TByteString(
      s.Span().subspan(static_cast<std::size_t>(start), static_cast<std::size_t>(count)));
}

std::int32_t ByteStrCopyToBuffer(const TByteString& s, std::int32_t start, std::int32_t count,
                                 std::span<std::uint8_t> buffer, std::int32_t position) {
  start = CutByteRange(s.Length(), start, count);
  if (position < 0) position = 0;
  // The room is computed in 64 bits because the buffer size may exceed 32. A position at or past
  // the buffer's end leaves no room and copies nothing.
  const std::int64_t room = static_cast<std::int64_t>(buffer.size()) - position;
  if (room <= 0 || count == 0) return 0;
  if (count > room) count = static_cast<std::int32_t>(room);
  std::memcpy(buffer.data() + position, s.Data() + start, static_cast<std::size_t>(count));
  return count;
}

// ---- Queries ----

std::int32_t ByteStrClampCount(const TByteString& s, std::int32_t start, std::int32_t count) {
  // Only the count is wanted here; the call shortens it through its reference.
  start = CutByteRange(s.Length(), start, count);
  return count;
}

// Gives the position of the first member at or after start. The result does not exceed Length,
// even when start does, so it can serve directly as the end of a range.
std::int32_t ByteStrSkipUntilSet(const TByteString& s, std::int32_t start,
                                 const TByteCharSet& set) {
  const std::int32_t length = s.Length();
  const std::uint8_t* p = s.Data();
  std::int32_t i = start < 0 ? 0 : start;
  while (i < length && !set.Contains(p[i])) ++i;
  return i < length ? i : length;
}

// The same walk with the test inverted: it stops at the first byte outside the set, or at Length.
std::int32_t ByteStrSkipWhileSet(const TByteString& s, std::int32_t start,
                                 const TByteCharSet& set) {
  const std::int32_t length = s.Length();
  const std::uint8_t* p = s.Data();
  std::int32_t i = start < 0 ? 0 : start;
  while (i < length && set.Contains(p[i])) ++i;
  return i < length ? i : length;
}

std::uint32_t ByteStrHash(const TByteString& s, std::int32_t start, std::int32_t count) {
  // The start is raised before RangeEnd adds the count, because the hash takes a start and an
  // exclusive end: start 3 and count 4 become 3 and 7.
  if (start < 0) start = 0;
  return UTF8Hash(s.Span(), start, RangeEnd(start, count));
}

std::uint32_t ByteStrHashNoCase(const TByteString& s, std::int32_t start, std::int32_t count) {
  if (start < 0) start = 0;
  return UTF8HashNoCase(s.Span(), start, RangeEnd(start, count));
}

// ---- Comparisons ----

bool ByteStrSameRange(const TByteString& a, const TByteString& b, std::int32_t start,
                      std::int32_t count) {
  start = CutByteRange(b.Length(), start, count);
  // Compares all of a with a range of b. Unequal lengths settle the answer and ensure that memcmp
  // below reads count valid bytes on both sides.
  if (count != a.Length()) return false;
  if (a.SharesArrayWith(b) || count == 0) return true;  // same length means the whole array
  return std::memcmp(a.Data(), b.Data() + start, static_cast<std::size_t>(count)) == 0;
}

bool ByteStrSameBuffer(const TByteString& a, std::span<const std::uint8_t> buffer,
                       std::int32_t start, std::int32_t count) {
  start = CutByteRange(buffer.size(), start, count);
  if (count != a.Length()) return false;
  // The zero test comes first because an empty string's Data is null, which memcmp must not be
  // given.
  return count == 0 ||
         std::memcmp(a.Data(), buffer.data() + start, static_cast<std::size_t>(count)) == 0;
}

std::int32_t ByteStrCompareNoCase(const TByteString& a, const TByteString& b, std::int32_t start,
                                  std::int32_t count) {
  if (start < 0) start = 0;
  if (count < 0) count = 0;
  return UTF8CompareNoCase(a.Span(), 0, a.Length(), b.Span(), start, RangeEnd(start, count));
}

std::int32_t ByteStrCompareUnicode(const TByteString& a, std::u16string_view text,
                                   std::int32_t start, std::int32_t count) {
  return UTF8CompareUnicode(a.Span(), 0, a.Length(), text, start, count);
}

std::int32_t ByteStrCompareUnicodeNoCase(const TByteString& a, std::u16string_view text,
                                         std::int32_t start, std::int32_t count) {
  return UTF8CompareUnicodeNoCase(a.Span(), 0, a.Length(), text, start, count);
}

std::int32_t ByteStrRangeCompareUnicode(const TByteString& a, std::int32_t startA,
                                        std::int32_t countA, std::u16string_view text,
                                        std::int32_t start, std::int32_t count) {
  if (startA < 0) startA = 0;
  // The two ranges are passed in different forms: the bytes as 0-based start and end, the UTF-16
  // text as 1-based start and count.
  return UTF8CompareUnicode(a.Span(), startA, RangeEnd(startA, countA), text, start, count);
}

std::int32_t ByteStrRangeCompareUnicodeNoCase(const TByteString& a, std::int32_t startA,
                                              std::int32_t countA, std::u16string_view text,
                                              std::int32_t start, std::int32_t count) {
  if (startA < 0) startA = 0;
  return UTF8CompareUnicodeNoCase(a.Span(), startA, RangeEnd(startA, countA), text, start, count);
}

// ---- Number reading ----

std::int32_t ByteStrToIntDef(const TByteString& s, std::int32_t start, std::int32_t count) {
  return ByteStrRangeToIntDef(s, 0, start, count);
}

std::int32_t ByteStrRangeToIntDef(const TByteString& s, std::int32_t def, std::int32_t start,
                                  std::int32_t count) {
  // A "-" allows a magnitude one higher than a positive number: "-2147483648" is read, while
  // "2147483648" gives def.
  return ReadDecimalDef<std::int32_t>(s, def, start, count, std::uint64_t{1} << 31);
}

std::int64_t ByteStrRangeToInt64Def(const TByteString& s, std::int64_t def, std::int32_t start,
                                    std::int32_t count) {
  // The magnitude of the 64-bit minimum is one above the maximum and so is not readable.
  return ReadDecimalDef<std::int64_t>(s, def, start, count,
                                      std::numeric_limits<std::int64_t>::max());
}

bool ByteStrRangeToBool(const TByteString& s, std::int32_t start, std::int32_t count) {
  // Refused here rather than raised to 0 as in the other readers, so that a negative start cannot
  // pick up the string's first byte.
  if (start < 0) return false;
  start = CutByteRange(s.Length(), start, count);
  return count == 1 && s.Data()[start] == '1';
}

double ByteStrToFloatDef(const TByteString& s, std::int32_t start, std::int32_t count) {
  return ByteStrRangeToFloatDef(s, 0.0, start, count);
}

double IntPowerFloat(double base, std::int32_t exponent) {
  // Negating as unsigned gives the right magnitude even for the minimum, where signed negation
  // would overflow.
  std::uint32_t n = exponent < 0 ? 0u - static_cast<std::uint32_t>(exponent)
                                 : static_cast<std::uint32_t>(exponent);
  double result = 1.0;
  // Walks the exponent's bits from the lowest while base is squared. For 10 to the 5th, binary
  // 101, result takes 10, skips 100 and then takes 10000, giving 100000.
  while (n != 0) {
    if (n & 1) result *= base;
    base *= base;
    n >>= 1;
  }
  return exponent < 0 ? 1.0 / result : result;
}

// Collects the digits without the point and counts the point's place in exponent, then lets
// from_chars convert the digits with that exponent. "12.5e3" becomes "125" with -1 + 3 = 2, so
// "125e2" is converted to 12500.
double ByteStrRangeToFloatDef(const TByteString& s, double def, std::int32_t start,
                              std::int32_t count) {
  std::int32_t i, end;
  bool negative;
  ScanSignAndBlanks(s, start, count, i, end, negative);
  if (i >= end) return def;
  const std::uint8_t* p = s.Data();
  // The digits are collected as well, so that the value can be converted with correct rounding.
  std::string digits;
  double mantissa = 0.0;
  bool point = false;
  // 64 bits wide, so adding a written exponent near the 32-bit limits to the count of fraction
  // digits cannot overflow.
  std::int64_t exponent = 0;
  for (; i < end; ++i) {
    const std::uint8_t b = p[i];
    if (IsDecimalByte(b)) {
      mantissa = mantissa * 10 + (b - '0');
      digits += static_cast<char>(b);
      if (point) --exponent;
    } else if (b == '.') {
      if (point) return def;
      point = true;
    } else {
      break;
    }
  }
  // The loop stopped at a byte that is neither digit nor first point. Only an E with something
  // after it is accepted.
  if (i < end) {
    if ((p[i] != 'E' && p[i] != 'e') || i == end - 1) return def;
    // The exponent goes through the integer reader, which handles its sign; Int32Max as default
    // marks one that cannot be read.
    const std::int32_t e = ByteStrRangeToIntDef(s, Int32Max, i + 1, end - i - 1);
    if (e == Int32Max) return def;
    exponent += e;
  }
  double value = mantissa;
  if (!digits.empty()) {
    digits += 'e';
    digits += std::to_string(exponent);
    double exact;
    auto [ptr, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), exact);
    // from_chars leaves exact unset when the value is out of range, so it is read only after
    // success. With exponent 0 the running mantissa has already overflowed to infinity and stands
    // as the value.
    if (ec == std::errc()) {
      value = exact;
    } else if (exponent != 0) {
      // Out of the double range: the power gives the infinity or the zero.
      const std::int32_t e32 = exponent > Int32Max    ? Int32Max
                               : exponent < -Int32Max ? -Int32Max
                                                      : static_cast<std::int32_t>(exponent);
      value = mantissa * IntPowerFloat(10.0, e32);
    }
  }
  return negative ? -value : value;
}

std::uint32_t ByteStrToHexIntDef(const TByteString& s, std::int32_t start, std::int32_t count) {
  return ByteStrRangeToHexInt(s, 0, start, count);
}

std::uint32_t ByteStrRangeToHexInt(const TByteString& s, std::uint32_t def, std::int32_t start,
                                   std::int32_t count) {
  start = CutByteRange(s.Length(), start, count);
  const std::uint8_t* p = s.Data();
  std::uint32_t value = 0;
  for (std::int32_t i = start, end = start + count; i < end; ++i) {
    const int digit = ByteHexDigit(p[i]);
    // One bad byte discards what was read so far: "1F" gives 1 * 16 + 15 = 31, "1G" gives def.
    if (digit < 0) return def;
    value = value * 16 + static_cast<std::uint32_t>(digit);
  }
  return value;
}

// ---- TByteStringBuilder ----

TByteStringBuilder::TByteStringBuilder(TByteStringBuilder&& other) noexcept
    : FData(other.FData), FCount(other.FCount) {
  // The source must let go of the block, or both destructors would free it.
  other.FData = nullptr;
  other.FCount = 0;
}

TByteStringBuilder& TByteStringBuilder::operator=(TByteStringBuilder&& other) noexcept {
  if (this != &other) {
    // The block is freed directly, without looking at Refs, because a builder does not share its
    // block.
    if (FData) TByteString::FreeBlock(FData);
    FData = other.FData;
    FCount = other.FCount;
    other.FData = nullptr;
    other.FCount = 0;
  }
  return *this;
}

TByteStringBuilder::~TByteStringBuilder() {
  if (FData) TByteString::FreeBlock(FData);
}

// All growth goes through here. The returned position is the one actually used, which can differ
// from the one passed in. Growing may move the block, so a pointer taken from Data before the call
// must not be used after it.
std::int32_t TByteStringBuilder::InsertSpace(std::int32_t position, std::int32_t n,
                                             std::int32_t fill) {
  if (!FData) {
    if (n <= 0) {
      FCount = 0;
      return 0;
    }
    // The capacity is at least 16, so short texts grow rarely and the doubling below never starts
    // from 0.
    FData = TByteString::Allocate(n < 16 ? 16 : n);
    FCount = n;
    // A fill of 0 needs no work, since Allocate returned zeroed bytes.
    if (fill >= 1 && fill <= 255) std::memset(Data(), fill, static_cast<std::size_t>(n));
    return 0;
  }
  // As unsigned, -1 becomes 4294967295 and exceeds FCount, so one comparison turns both negative
  // and too large positions into an append.
  if (static_cast<std::uint32_t>(position) > static_cast<std::uint32_t>(FCount)) position = FCount;
  if (n <= 0) return position;
  // Written as a subtraction because FCount + n could itself overflow.
  KYV_ASSERT(n <= Int32Max - FCount, "Byte string too long");
  const std::int32_t count = FCount + n;
  if (count > FData->Length) {
    // Doubling keeps repeated appends cheap: from 16 with 40 needed it goes to 32, then 64. It
    // runs in 64 bits because the last doubling may pass Int32Max, to which it is then cut; count
    // still fits.
    std::int64_t capacity = FData->Length;
    while (capacity < count) capacity *= 2;
    if (capacity > Int32Max) capacity = Int32Max;
    FData = TByteString::Resize(FData, static_cast<std::int32_t>(capacity));
  }
  std::uint8_t* bytes = Data();
  // Taken from the old FCount, so it must come before the update below.
  const std::int32_t tail = FCount - position;
  FCount = count;
  if (tail > 0) {
    // The areas can overlap, hence memmove: inserting 2 at position 1 of "abcd" moves bytes 1 to 3
    // to 3 to 5.
    std::memmove(bytes + position + n, bytes + position, static_cast<std::size_t>(tail));
    // Here a fill of 0 does need writing, because the gap still holds the bytes just moved. When
    // appending, the room is still zero from Allocate or Resize.
    if (fill >= 0 && fill <= 255) std::memset(bytes + position, fill, static_cast<std::size_t>(n));
  } else if (fill >= 1 && fill <= 255) {
    std::memset(bytes + position, fill, static_cast<std::size_t>(n));
  }
  return position;
}

std::int32_t TByteStringBuilder::InsertByteStr(std::int32_t position, const TByteString& s,
                                               std::int32_t start, std::int32_t count) {
  start = CutByteRange(s.Length(), start, count);
  // No fill, as the room is overwritten at once. The source cannot be this builder's own block,
  // because GetResult gives a block up when a string takes it.
  const std::int32_t at = InsertSpace(position, count, -1);
  if (count > 0) std::memcpy(Data() + at, s.Data() + start, static_cast<std::size_t>(count));
  return at;
}

std::int32_t TByteStringBuilder::InsertBuffer(std::int32_t position,
                                              std::span<const std::uint8_t> buffer,
                                              std::int32_t start, std::int32_t count) {
  start = CutByteRange(buffer.size(), start, count);
  const std::uint8_t* source = buffer.data() + start;
  // A range of the builder's own bytes would move while room is made: copy it first.
  std::vector<std::uint8_t> own;
  if (count > 0 && FData && source >= Data() && source < Data() + Capacity()) {
    own.assign(source, source + count);
    source = own.data();
  }
  const std::int32_t at = InsertSpace(position, count, -1);
  if (count > 0) std::memcpy(Data() + at, source, static_cast<std::size_t>(count));
  return at;
}

std::int32_t TByteStringBuilder::AddByte(std::uint8_t b) {
  // The common case writes into spare capacity directly; an empty or full builder goes through
  // InsertSpace.
  if (FData && FCount < FData->Length) {
    Data()[FCount] = b;
    return FCount++;
  }
  const std::int32_t at = InsertSpace(-1, 1, -1);
  Data()[at] = b;
  return at;
}

std::int32_t TByteStringBuilder::InsertUnicode(std::int32_t position, std::u16string_view text,
                                               std::int32_t start, std::int32_t count) {
  start = CutTextRange(text.size(), start, count) + 1;
  // The UTF-8 length is measured first so that the room fits exactly and the text can be encoded
  // in place.
  const std::int32_t length = UTF8LengthOfRange(text, start, count);
  const std::int32_t at = InsertSpace(position, length, -1);
  if (length == 0) return at;
  std::int32_t written = at;
  // Data is read again here because InsertSpace may have moved the block. Writing starts at at and
  // is limited to at + length, so the bytes shifted behind the gap stay intact.
  const std::int32_t done = EncodeUTF8Buffer(
      text, start, count, {Data(), static_cast<std::size_t>(FCount)}, written, at + length);
  KYV_ASSERT(done == count && written == at + length, "");
  return at;
}

std::int32_t TByteStringBuilder::InsertInt(std::int32_t position, std::int32_t value) {
  return InsertInt64(position, value);
}

std::int32_t TByteStringBuilder::InsertInt64(std::int32_t position, std::int64_t value) {
  // The longest value, the 64-bit minimum, takes 20 characters, so the conversion cannot run out
  // of room.
  char text[24];
  auto [end, ec] = std::to_chars(text, text + sizeof(text), value);
  return InsertBuffer(
      position, {reinterpret_cast<const std::uint8_t*>(text), static_cast<std::size_t>(end - text)},
      0, static_cast<std::int32_t>(end - text));
}

std::int32_t TByteStringBuilder::InsertFloat(std::int32_t position, double value,
                                             std::int32_t digits) {
  // Locale-independent and correctly rounded; 308 integer digits, a sign, a point and the
  // fraction fit.
  if (digits < 0) digits = 0;
  // The cap keeps the longest text within the buffer: 309 integer digits, a sign, a point and 64
  // more digits make 375 characters.
  if (digits > 64) digits = 64;
  char text[400];
  auto [stop, ec] =
      std::to_chars(text, text + sizeof(text), value, std::chars_format::fixed, digits);
  std::int32_t first = 0;
  std::int32_t last = ec == std::errc() ? static_cast<std::int32_t>(stop - text) : 0;
  while (first < last && static_cast<std::uint8_t>(text[first]) <= 32) ++first;
  const char* point = static_cast<const char*>(
      std::memchr(text + first, '.', static_cast<std::size_t>(last - first)));
  // Without a point nothing is trimmed, so the zeros of "100" survive.
  if (point) {
    const std::int32_t dot = static_cast<std::int32_t>(point - text);
    std::int32_t cut = last;
    while (cut - 1 > dot && std::strchr("0+-Ee", text[cut - 1])) --cut;
    if (cut - 1 == dot) {
      last = dot;
    } else {
      bool exponent = false;
      // If an exponent remains after the trimming, the text is kept whole, since its final zeros
      // carry value.
      for (std::int32_t k = dot + 1; k < cut; ++k)
        if (text[k] == 'E' || text[k] == 'e') exponent = true;
      if (!exponent) last = cut;
    }
  }
  return InsertBuffer(position,
                      {reinterpret_cast<const std::uint8_t*>(text), static_cast<std::size_t>(last)},
                      first, last - first);
}

std::int32_t TByteStringBuilder::InsertGUID(std::int32_t position, const win::GUID& guid) {
  return InsertUnicode(position, GUIDToText(guid));
}

TByteString TByteStringBuilder::GetResult() {
  TByteString result;
  if (!FData) return result;
  if (FCount <= 0) {
    TByteString::FreeBlock(FData);
  } else {
    // A string takes its length from the block's Length, which was the capacity until now, so it
    // must be brought down to the bytes used.
    if (FCount != FData->Length) FData = TByteString::Resize(FData, FCount);
    FData->Refs = 1;
    result.FBlock = FData;
  }
  // Ownership has passed on, so the destructor must not free the block; the builder can be filled
  // again from empty.
  FData = nullptr;
  FCount = 0;
  return result;
}

}  // namespace kyv
