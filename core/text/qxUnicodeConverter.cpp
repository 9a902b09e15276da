#include "core/text/qxUnicodeConverter.h"

#include "core/base/kvExceptions.h"

namespace kyv {

namespace {

// What the bytes at one position hold.
enum class TStep {
  Char,         // a well-formed character: High (and Low for a supplementary one)
  Replaced,     // an ill-formed sequence: Units replacement characters
  CutOff,       // a sequence the end cuts off: left for a later call with more bytes
  InvalidLead,  // a byte that starts no sequence at all (0x80-0xBF, 0xF8-0xFF)
};

struct TSequence {
  TStep Step;
  std::int32_t Length = 0;  // bytes
  std::int32_t Units = 0;   // UTF-16 units
  char16_t High = 0, Low = 0;
};

bool IsContinuation(std::uint8_t b) {
  return (b & 0xC0) == 0x80;
}

// Sequence length that a lead byte announces: 1 to 4, or 0 for a byte that cannot start one.
int AnnouncedLength(std::uint8_t b) {
  if (b < 0x80) return 1;
  if (b < 0xC0) return 0;
  if (b < 0xE0) return 2;
  if (b < 0xF0) return 3;
  if (b < 0xF8) return 4;
  return 0;
}

// The range the second byte of a well-formed sequence must lie in: this is what rules out
// overlong forms (C0, C1, E0 80-9F, F0 80-8F) and values above U+10FFFF (F4 90-BF, F5-F7).
// Encoded surrogates (ED A0-BF) pass here and are judged as a pair below.
void SecondByteRange(std::uint8_t lead, std::uint8_t& low, std::uint8_t& high) {
  low = 0x80;
  high = 0xBF;
  if (lead < 0xC2 || lead > 0xF4) {
    low = 1;
    high = 0;
  } else if (lead == 0xE0) {
    low = 0xA0;
  } else if (lead == 0xF0) {
    low = 0x90;
  } else if (lead == 0xF4) {
    high = 0x8F;
  }
}

// One ill-formed sequence: its maximal well-formed prefix (at least the lead byte) is one
// replacement character, and every continuation byte after it within the length the lead byte
// announced is one more, so that no byte of it can be read as part of another character. A
// non-continuation byte ends the sequence and starts the next character. While the announced
// length passes the end and nothing has ended the sequence yet, it waits for more bytes, as a
// well-formed sequence does: the result never depends on where the caller's pieces are cut.
TSequence Replaced(std::span<const std::uint8_t> bytes, std::int32_t i, std::int32_t end,
                   std::int32_t prefix, std::int32_t announced) {
  std::int32_t k = i + prefix;
  while (k < i + announced && k < end && IsContinuation(bytes[k])) ++k;
  if (k < i + announced && k == end) return {TStep::CutOff};
  return {TStep::Replaced, k - i, 1 + (k - i - prefix)};
}

// Reads the sequence at i (i < end). Ill-formed sequences are replaced per maximal subpart as
// the Unicode standard recommends, so that no byte sequence other than a character's own
// shortest form turns into that character (an overlong C0 AF must never become a '/').
// The one exception is this system's own way of writing a supplementary character, two
// three-byte surrogate sequences (high ED A0-AF, then low ED B0-BF), which decodes to the
// surrogate pair; a surrogate sequence without its partner is replaced.
TSequence ReadSequence(std::span<const std::uint8_t> bytes, std::int32_t i, std::int32_t end) {
  const std::uint8_t lead = bytes[i];
  if (lead < 0x80) return {TStep::Char, 1, 1, lead};
  const int announced = AnnouncedLength(lead);
  if (announced == 0) return {TStep::InvalidLead};
  std::uint8_t low, high;
  SecondByteRange(lead, low, high);
  std::uint32_t value = lead & (announced == 2 ? 0x1F : (announced == 3 ? 0x0F : 0x07));
  for (int k = 1; k < announced; ++k) {
    if (i + k >= end) return {TStep::CutOff};
    const std::uint8_t c = bytes[i + k];
    const bool fits = k == 1 ? (c >= low && c <= high) : IsContinuation(c);
    if (!fits) return Replaced(bytes, i, end, k, announced);
    value = (value << 6) | (c & 0x3F);
  }
  if (value >= 0x10000) {
    TSequence s{TStep::Char, announced, 2};
    CodePointToUTF16(value, s.High, s.Low);
    return s;
  }
  if (value < 0xD800 || value > 0xDFFF) return {TStep::Char, announced, 1, char16_t(value)};
  // A surrogate: only a high one directly followed by a low one is a character.
  if (value <= 0xDBFF) {
    const std::uint8_t pair[3][2] = {{0xED, 0xED}, {0xB0, 0xBF}, {0x80, 0xBF}};
    std::uint32_t second = 0xD;
    bool paired = true;
    for (int k = 0; k < 3 && paired; ++k) {
      if (i + 3 + k >= end) return {TStep::CutOff};
      const std::uint8_t c = bytes[i + 3 + k];
      paired = c >= pair[k][0] && c <= pair[k][1];
      if (k > 0) second = (second << 6) | (c & 0x3F);
    }
    if (paired) return {TStep::Char, 6, 2, char16_t(value), char16_t(second)};
  }
  // ED followed by A0-BF is no prefix of a well-formed sequence: each of the three bytes is
  // replaced by itself.
  return {TStep::Replaced, 3, 3};
}

inline std::int32_t CutEnd(std::span<const std::uint8_t> bytes, std::int32_t end) {
  if (static_cast<std::int64_t>(end) > static_cast<std::int64_t>(bytes.size()))
    return static_cast<std::int32_t>(bytes.size());
  return end;
}

}  // namespace

void CodePointToUTF16(std::uint32_t codePoint, char16_t& high, char16_t& low) {
  KYV_ASSERT(codePoint >= 0x10000 && codePoint <= 0x10FFFF, "Illegal char range for surrogates");
  codePoint -= 0x10000;
  high = static_cast<char16_t>(0xD800 + (codePoint >> 10));
  low = static_cast<char16_t>(0xDC00 + (codePoint & 0x3FF));
}

bool UTF8CountUnits(std::span<const std::uint8_t> bytes, std::int32_t& position, std::int32_t end,
                    std::int32_t& units) {
  end = CutEnd(bytes, end);
  if (position < 0) position = 0;
  std::int32_t i = position;
  std::int32_t count = 0;
  bool result = true;
  while (i < end) {
    const TSequence s = ReadSequence(bytes, i, end);
    if (s.Step == TStep::InvalidLead) {
      result = false;
      break;
    }
    if (s.Step == TStep::CutOff) break;  // completed by a later call
    count += s.Units;
    i += s.Length;
  }
  position = i;
  units = count;
  return result;
}

bool UTF8ToUnicode(std::span<const std::uint8_t> bytes, std::int32_t& position, std::int32_t end,
                   std::u16string& result) {
  end = CutEnd(bytes, end);
  if (position < 0) position = 0;
  std::int32_t countedEnd = position;
  std::int32_t units = 0;
  bool ok = UTF8CountUnits(bytes, countedEnd, end, units);
  result.assign(static_cast<std::size_t>(units), u'\uFFFD');
  std::int32_t i = position;
  std::int32_t j = 0;
  while (i < countedEnd) {
    // The same end as the count: a sequence may look past its own bytes to be judged.
    const TSequence s = ReadSequence(bytes, i, end);
    if (s.Step != TStep::Char && s.Step != TStep::Replaced) break;
    if (s.Step == TStep::Char) {
      result[j] = s.High;
      if (s.Units == 2) result[j + 1] = s.Low;
    }
    j += s.Units;
    i += s.Length;
  }
  KYV_ASSERT(i == countedEnd, "");
  KYV_ASSERT(j == units, "");
  position = countedEnd;
  return ok;
}

}  // namespace kyv
