/*
 * Holds small value helpers: index ranges, text forms of numbers and GUIDs, byte buffer access and
 * a random generator. Hex fields are written in place by PutHexDigitsAt, on which the GUID text is
 * built. The buffer functions assemble values byte by byte, so the host's byte order and alignment
 * do not matter; they take no length, so the caller must keep the offset in range. Random draws
 * from one seed shared by all threads.
 */
#include "core/base/kvTypes.h"

#include <algorithm>
#include <atomic>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstring>

#include "platform/os/WinTime.h"

namespace kyv {

// Range arithmetic runs in 64 bits and wraps back to 32, so extreme values never overflow.
void TRange::SetFirstLast(std::int32_t first, std::int32_t last) {
  First = first;
  // Both ends belong to the range: 3 to 7 gives Count 5, and last = first - 1 gives 0.
  Count = static_cast<std::int32_t>(std::int64_t{last} - first + 1);
}

std::int32_t TRange::Last() const {
  return static_cast<std::int32_t>(std::int64_t{First} + Count - 1);
}

void TRange::Intersect(const TRange& other) {
  // Taken before First changes, as it depends on it. Ranges 2..6 and 5..9 give last 6, First 5,
  // Count 2; 0..1 and 5..6 give Count -3, and Include treats a count of zero or less as empty.
  std::int64_t last = std::min<std::int64_t>(std::int64_t{First} + Count - 1,
                                             std::int64_t{other.First} + other.Count - 1);
  First = std::max(First, other.First);
  Count = static_cast<std::int32_t>(last - First + 1);
}

void TRange::Include(std::int32_t index) {
  if (Count <= 0) {
    First = index;
    Count = 1;
    return;
  }
  // A gap is filled: 2..3 with index 6 becomes First 2, Count 5.
  std::int64_t last = std::max<std::int64_t>(std::int64_t{First} + Count - 1, index);
  First = std::min(First, index);
  Count = static_cast<std::int32_t>(last - First + 1);
}

TD3D11Box& MakeD3D11Box(TD3D11Box& box, std::uint32_t left, std::uint32_t top, std::uint32_t front,
                        std::uint32_t right, std::uint32_t bottom, std::uint32_t back) {
  box = {left, top, front, right, bottom, back};
  return box;
}

namespace {

std::u16string Widen(const char* begin, const char* end) {
  return std::u16string(begin, end);
}

constexpr char16_t HexDigits[] = u"0123456789ABCDEF";

// Writes the digits of value, most significant first, from the 0-based offset at; positions
// outside the text are skipped.
void PutHexDigitsAt(std::u16string& text, std::int64_t at, std::uint32_t value, int digits) {
  for (int k = 0; k < digits; ++k, ++at) {
    if (at < 0 || at >= static_cast<std::int64_t>(text.size())) continue;
    text[static_cast<std::size_t>(at)] = HexDigits[(value >> (4 * (digits - 1 - k))) & 0xF];
  }
}

}  // namespace

std::u16string IntToText(std::int32_t value) {
  char buf[16];
  auto r = std::to_chars(buf, buf + sizeof buf, value);
  return Widen(buf, r.ptr);
}

std::u16string IntToTextPadded(std::int32_t value, std::int32_t width, char16_t fill) {
  std::u16string text = IntToText(value);
  // The fill goes before the sign: -5 at width 4 with '0' gives 00-5. A longer number is not cut.
  if (width > static_cast<std::int32_t>(text.size()))
    text.insert(0, static_cast<std::size_t>(width) - text.size(), fill);
  return text;
}

std::u16string IntToHexDigits(std::uint32_t value, std::int32_t minDigits) {
  // Zero still gives one digit, and the limit of 8 keeps the shift below 32, where it would be
  // undefined. 0x1A3 with minDigits 5 gives 001A3.
  int digits = 1;
  while (digits < 8 && (value >> (4 * digits)) != 0) ++digits;
  std::u16string text;
  if (minDigits > digits) text.assign(static_cast<std::size_t>(minDigits - digits), u'0');
  for (int k = digits - 1; k >= 0; --k) text += HexDigits[(value >> (4 * k)) & 0xF];
  return text;
}

std::u16string FloatToTextTrim(double value, std::int32_t decimals) {
  if (std::isnan(value)) return u"NAN";
  if (std::isinf(value)) return value < 0 ? u"-INF" : u"INF";
  // The run time writes at most 18 decimals.
  decimals = ClampInt(decimals, 0, 18);
  // Large enough for the 309 integer digits of the largest double, sign, point and decimals.
  char buf[352];
  auto r = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed, decimals);
  std::string text(buf, r.ec == std::errc() ? r.ptr : buf);
  // Only decimals are trimmed, so with decimals 0 the text 100 keeps its zeros. 1.50 becomes 1.5;
  // 2.00 is cut to "2." and then loses the point.
  if (decimals > 0) {
    std::size_t end = text.size();
    while (end > 0 && text[end - 1] == '0') --end;
    if (end < text.size() && end > 0) {
      if (text[end - 1] == '.') {
        text.erase(end - 1);
      } else {
        std::size_t mark = text.find_last_of(".Ee", end - 1);
        if (mark != std::string::npos && text[mark] == '.') text.erase(end);
      }
    }
  }
  return Widen(text.data(), text.data() + text.size());
}

std::u16string UnicodeFromBuffer(const char16_t* buf, std::ptrdiff_t index, std::int32_t count) {
  // Only null and the count are checked; buf must hold count units from index on.
  if (!buf || count <= 0) return {};
  return std::u16string(buf + index, static_cast<std::size_t>(count));
}

bool SameBytes(const void* a, const void* b, std::size_t length) {
  // memcmp needs valid pointers even for length 0, so an empty comparison must not reach it.
  return length == 0 || std::memcmp(a, b, length) == 0;
}

bool SameGUID(const TGUID& a, const TGUID& b) {
  static_assert(sizeof(TGUID) == 16);
  return SameBytes(&a, &b, 16);
}

void NewGUID(TGUID& guid) {
  if (win::SUCCEEDED(SysCreateGuid(guid))) return;
  unsigned char bytes[16];
  // Fallback when the system gives no GUID; the 16 draws also advance the shared random sequence.
  for (auto& b : bytes) b = static_cast<unsigned char>(Random(256));
  std::memcpy(&guid, bytes, sizeof bytes);
}

// pos counts from 1: pos 1 writes characters 0 and 1, and 0x0F is written as 0F. Widening before
// the subtraction keeps the lowest pos from overflowing.
void PutHexByte(std::u16string& text, std::int32_t pos, std::uint8_t value) {
  PutHexDigitsAt(text, std::int64_t{pos} - 1, value, 2);
}

void PutHexWord(std::u16string& text, std::int32_t pos, std::uint16_t value) {
  PutHexDigitsAt(text, std::int64_t{pos} - 1, value, 4);
}

void PutHexDWord(std::u16string& text, std::int32_t pos, std::uint32_t value) {
  PutHexDigitsAt(text, std::int64_t{pos} - 1, value, 8);
}

// Overwrites 36 characters as 8-4-4-4-12 digits with dashes at offsets 8, 13, 18 and 23, so the
// text must already have its length. The first two bytes of Data4 form the fourth group, the other
// six the last.
void PutGUIDDigits(std::u16string& text, std::int32_t pos, const TGUID& guid) {
  const std::int64_t at = std::int64_t{pos} - 1;
  auto dash = [&](int offset) {
    if (at + offset >= 0 && at + offset < static_cast<std::int64_t>(text.size()))
      text[static_cast<std::size_t>(at + offset)] = u'-';
  };
  PutHexDigitsAt(text, at, guid.Data1, 8);
  dash(8);
  PutHexDigitsAt(text, at + 9, guid.Data2, 4);
  dash(13);
  PutHexDigitsAt(text, at + 14, guid.Data3, 4);
  dash(18);
  PutHexDigitsAt(text, at + 19, guid.Data4[0], 2);
  PutHexDigitsAt(text, at + 21, guid.Data4[1], 2);
  dash(23);
  for (int k = 2; k < 8; ++k) PutHexDigitsAt(text, at + 24 + 2 * (k - 2), guid.Data4[k], 2);
}

std::u16string GUIDToText(const TGUID& guid) {
  // 36 characters plus two braces; position 2, counted from 1, is index 1.
  std::u16string text(38, u' ');
  text[0] = u'{';
  PutGUIDDigits(text, 2, guid);
  text[37] = u'}';
  return text;
}

std::int32_t MulDivTrunc(std::int32_t a, std::int32_t b, std::int32_t c) {
  // A zero divisor answers 0. Otherwise the division truncates toward zero: -7 × 3 / 2 gives -10.
  if (c == 0) return 0;
  // |a × b| stays below 2^62, so neither the product nor the quotient can overflow 64 bits.
  return static_cast<std::int32_t>(std::int64_t{a} * b / c);
}

namespace {

std::uint64_t LoadLE(const void* buf, std::size_t index, int size) {
  const auto* p = static_cast<const unsigned char*>(buf) + index;
  std::uint64_t v = 0;
  // Goes from the highest byte down, so bytes 78 56 34 12 give 0x12345678; size is at most 8.
  for (int k = size - 1; k >= 0; --k) v = v << 8 | p[k];
  return v;
}

void StoreLE(std::uint64_t v, void* buf, std::size_t index, int size) {
  auto* p = static_cast<unsigned char*>(buf) + index;
  for (int k = 0; k < size; ++k, v >>= 8) p[k] = static_cast<unsigned char>(v);
}

}  // namespace

std::int32_t BufReadInt32(const void* buf, std::size_t index) {
  return static_cast<std::int32_t>(LoadLE(buf, index, 4));
}

std::int64_t BufReadInt64(const void* buf, std::size_t index) {
  return static_cast<std::int64_t>(LoadLE(buf, index, 8));
}

float BufReadSingle(const void* buf, std::size_t index) {
  return std::bit_cast<float>(static_cast<std::uint32_t>(LoadLE(buf, index, 4)));
}

std::int32_t BufReadInt32BE(const void* buf, std::size_t index) {
  const auto* p = static_cast<const unsigned char*>(buf) + index;
  // Widened to unsigned first: a byte would be promoted to int, and a shift by 24 could reach its
  // sign bit.
  return static_cast<std::int32_t>(std::uint32_t{p[0]} << 24 | std::uint32_t{p[1]} << 16 |
                                   std::uint32_t{p[2]} << 8 | std::uint32_t{p[3]});
}

void BufWriteInt32(std::int32_t value, void* buf, std::size_t index) {
  StoreLE(static_cast<std::uint32_t>(value), buf, index, 4);
}

void BufWriteSingle(float value, void* buf, std::size_t index) {
  StoreLE(std::bit_cast<std::uint32_t>(value), buf, index, 4);
}

// The run time's linear congruential generator: seed × 0x08088405 + 1, and the high half of
// seed × n as the answer. The state is atomic so that threads drawing at once never lose a step.
namespace {
// Starts at 0, so without Randomize or SetRandomSeed a run repeats the same sequence.
std::atomic<std::uint32_t> RandSeed{0};
}

std::int32_t Random(std::int32_t n) {
  std::uint32_t seed = RandSeed.load(std::memory_order_relaxed);
  std::uint32_t next;
  do {
    // A failed exchange reloads seed, so the step is recomputed from the value another thread
    // stored.
    next = seed * 0x08088405u + 1u;
  } while (!RandSeed.compare_exchange_weak(seed, next, std::memory_order_relaxed));
  // Tested after the step, so such a call still advances the sequence.
  if (n <= 0) return 0;
  // Scales the state to 0..n-1. From seed 0 the first two states are 1 and 0x08088406, so two
  // calls of Random(256) give 0 and 8.
  return static_cast<std::int32_t>((std::uint64_t{next} * static_cast<std::uint32_t>(n)) >> 32);
}

void Randomize() {
  SetRandomSeed(win::GetTickCount());
}

void SetRandomSeed(std::uint32_t seed) {
  RandSeed.store(seed, std::memory_order_relaxed);
}

}  // namespace kyv
