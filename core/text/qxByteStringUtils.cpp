/*
 * Turns UTF-8 bytes and UTF-16 units into one common stream of code points, so that texts in
 * either form can be compared and hashed alike. Ranges are first cut to their buffer; then ASCII
 * takes a short path and other bytes go through the decoder, which joins surrogate pairs. The
 * case-insensitive forms fold each decoded value before using it. Hashing writes the value back as
 * bytes, with a supplementary character as two surrogates, so its source form leaves no trace in
 * the result. A separate routine writes integers as decimal text.
 */
#include "core/text/qxByteStringUtils.h"

#include "core/base/kvExceptions.h"
#include "core/text/qxCaseFolding.h"
#include "core/text/qxTextRanges.h"

namespace kyv {

namespace {

inline bool IsContinuation(std::uint8_t b) {
  return (b & 0xC0) == 0x80;
}

// The negative case must go first: cast to unsigned, a negative position would look huge and be
// cut to the end instead of to 0.
inline std::int32_t CutToBuffer(std::int32_t position, std::size_t size) {
  if (position < 0) return 0;
  if (static_cast<std::uint64_t>(position) > size) return static_cast<std::int32_t>(size);
  return position;
}

// One sequence without joining surrogates: the value, or -1 as UTF8DecodeNext describes.
// length receives the sequence length (0 for a stray byte).
std::int32_t DecodeOne(std::span<const std::uint8_t> buffer, std::int32_t& position, int& length) {
  const std::int32_t end = static_cast<std::int32_t>(buffer.size());
  length = 0;
  if (position < 0) position = 0;
  if (position >= end) return -1;
  const std::int32_t start = position;
  const std::uint8_t lead = buffer[position++];
  if (lead < 0x80) {
    length = 1;
    return lead;
  }
  std::int32_t value;
  // A byte that can't start a sequence takes the continuation bytes after it along, so a whole
  // stray run gives a single -1.
  if (lead < 0xC0 || lead >= 0xFE) {
    while (position < end && IsContinuation(buffer[position])) ++position;
    return -1;
  }
  if (lead < 0xE0) {
    length = 2;
    value = lead & 0x1F;
  } else if (lead < 0xF0) {
    length = 3;
    value = lead & 0x0F;
  } else if (lead < 0xF8) {
    length = 4;
    value = lead & 0x07;
  } else if (lead < 0xFC) {
    length = 5;
    value = lead & 0x03;
  } else {
    // Six bytes carry 1 + 5 * 6 = 31 bits, so even the largest value stays positive and can't be
    // mistaken for -1.
    length = 6;
    value = lead & 0x01;
  }
  // Checked before the loop, which reads up to start + length - 1 without looking at the end
  // again.
  if (end - start < length) {
    position = start + length;  // past the end: the caller's loop ends
    return -1;
  }
  // Each step appends 6 bits: E2 82 AC goes 2, then 0x82, then 0x20AC.
  for (int k = 1; k < length; ++k) {
    const std::uint8_t c = buffer[start + k];
    if (!IsContinuation(c)) {
      // k is at least 1, so the position still moves forward and the caller's loop can't stall.
      position = start + k;  // read again as a lead by the next call
      return -1;
    }
    value = (value << 6) | (c & 0x3F);
  }
  position = start + length;
  return value;
}

inline std::int32_t LowerAscii(std::int32_t c) {
  return (c >= 'A' && c <= 'Z') ? c + 32 : c;
}

// c must lie in 0 to 0x10FFFF, because c >> 8 indexes the page table directly; callers filter out
// -1 and larger values first.
inline std::int32_t Fold(const TCharPage* const* table, std::int32_t c) {
  return static_cast<std::int32_t>(TCharPage::Fold(table[c >> 8], static_cast<std::uint32_t>(c)));
}

// The next value of a UTF-8 side of a comparison: ASCII taken as is (lowered when folding),
// anything else decoded; bad, cut-off and out-of-range sequences give -1.
template <bool NoCase>
inline std::int32_t NextUTF8Value(std::span<const std::uint8_t> range, std::int32_t& position,
                                  const TCharPage* const* table) {
  const std::uint8_t b = range[position];
  if (b < 0x80) {
    ++position;
    return NoCase ? LowerAscii(b) : b;
  }
  std::int32_t value = UTF8DecodeNext(range, position);
  // Values above 0x10FFFF, which five- and six-byte sequences can give, become -1 here so that
  // they never reach the page table.
  if (value < 0 || value > 0x10FFFF) return -1;
  return NoCase ? Fold(table, value) : value;
}

// The next value of a UTF-16 side: a unit, or a surrogate pair inside the range joined.
template <bool NoCase>
inline std::int32_t NextUnicodeValue(std::u16string_view text, std::int32_t& i, std::int32_t end,
                                     const TCharPage* const* table) {
  // A surrogate without its partner inside the range is returned as its own value, just as the
  // UTF-8 decoder returns a lone one. The pair D83D DE00 gives 0x10000 + 0x3D * 1024 + 0x200 =
  // 0x1F600.
  std::int32_t value = text[i++];
  if (value >= 0xD800 && value <= 0xDBFF && i < end && text[i] >= 0xDC00 && text[i] <= 0xDFFF)
    value = 0x10000 + (value - 0xD800) * 1024 + (text[i++] - 0xDC00);
  return NoCase ? Fold(table, value) : value;
}

// 0-based bounds of a 1-based UTF-16 range.
void UnicodeBounds(std::u16string_view text, std::int32_t start, std::int32_t count,
                   std::int32_t& from, std::int32_t& to) {
  from = CutTextRange(text.size(), start, count);
  to = from + count;
}

template <bool NoCase>
std::int32_t CompareWithUnicode(std::span<const std::uint8_t> a, std::int32_t startA,
                                std::int32_t endA, std::u16string_view text, std::int32_t start,
                                std::int32_t count) {
  endA = CutToBuffer(endA, a.size());
  std::int32_t pa = CutToBuffer(startA, a.size());
  // The span ends at endA, so a sequence that the range cuts through reads as -1 instead of
  // borrowing bytes from behind it. It still starts at byte 0, which keeps pa valid as an index.
  const std::span<const std::uint8_t> range = a.first(static_cast<std::size_t>(endA));
  std::int32_t pb, endB;
  UnicodeBounds(text, start, count, pb, endB);
  // The exact form has no use for the table, as its instantiation does not call Fold.
  const TCharPage* const* table = NoCase ? CharPageTable() : nullptr;
  while (pa < endA && pb < endB) {
    // Equal ASCII needs neither decoding nor folding.
    const std::uint8_t b = range[pa];
    if (b < 0x80 && b == text[pb]) {
      ++pa;
      ++pb;
      continue;
    }
    const std::int32_t va = NextUTF8Value<NoCase>(range, pa, table);
    const std::int32_t vb = NextUnicodeValue<NoCase>(text, pb, endB, table);
    if (va != vb) return va - vb;
  }
  // A cut-off sequence can leave pa beyond endA, hence the tests with < rather than for equality.
  if (pa < endA) return 1;
  if (pb < endB) return -1;
  return 0;
}

}  // namespace

std::int32_t IntToDecimalBuffer(std::int32_t value, std::span<std::uint8_t> buffer,
                                std::int32_t position, std::int32_t endLimit) {
  if (position < 0) position = 0;
  // Negating in unsigned arithmetic also covers the smallest value, whose magnitude 2147483648
  // does not fit in an int32.
  std::uint32_t magnitude =
      value < 0 ? 0u - static_cast<std::uint32_t>(value) : static_cast<std::uint32_t>(value);
  char digits[16];
  int n = 0;
  // Digits come out lowest first and are written back in reverse. The body runs at least once, so
  // 0 gives "0".
  do {
    digits[n++] = static_cast<char>('0' + magnitude % 10);
    magnitude /= 10;
  } while (magnitude != 0 && n < 16);
  KYV_ASSERT(n <= 10, "");
  const std::int32_t length = n + (value < 0 ? 1 : 0);
  std::int64_t stop = endLimit;
  if (stop > static_cast<std::int64_t>(buffer.size()))
    stop = static_cast<std::int64_t>(buffer.size());
  // Tested before the first write, so a failed call leaves the buffer untouched. Writing -120 at
  // position 4 needs 4 bytes: with endLimit 8 it returns 4, with endLimit 7 it returns -4.
  if (static_cast<std::int64_t>(position) + length > stop) return -length;
  std::int32_t p = position;
  if (value < 0) buffer[p++] = '-';
  while (n > 0) buffer[p++] = static_cast<std::uint8_t>(digits[--n]);
  return length;
}

std::int32_t UTF8DecodeNext(std::span<const std::uint8_t> buffer, std::int32_t& position) {
  int length;
  const std::int32_t value = DecodeOne(buffer, position, length);
  if (value >= 0xD800 && value <= 0xDBFF && position < static_cast<std::int32_t>(buffer.size())) {
    // The system writes a supplementary character as its two surrogates: join them.
    std::int32_t next = position;
    int nextLength;
    // Reads ahead through a copy of the position. If no low surrogate follows, position stays put,
    // the high one is returned alone and the next call reads the following sequence again.
    const std::int32_t low = DecodeOne(buffer, next, nextLength);
    if (nextLength >= 3 && low >= 0xDC00 && low <= 0xDFFF) {
      position = next;
      return 0x10000 + (value - 0xD800) * 1024 + (low - 0xDC00);
    }
  }
  return value;
}

// Compares values, not bytes, so a four-byte sequence equals the same character written as two
// surrogates. Bad sequences on both sides are both -1 and count as equal, and the comparison goes
// on behind them.
std::int32_t UTF8CompareNoCase(std::span<const std::uint8_t> a, std::int32_t startA,
                               std::int32_t endA, std::span<const std::uint8_t> b,
                               std::int32_t startB, std::int32_t endB) {
  endA = CutToBuffer(endA, a.size());
  endB = CutToBuffer(endB, b.size());
  std::int32_t pa = CutToBuffer(startA, a.size());
  std::int32_t pb = CutToBuffer(startB, b.size());
  const std::span<const std::uint8_t> ra = a.first(static_cast<std::size_t>(endA));
  const std::span<const std::uint8_t> rb = b.first(static_cast<std::size_t>(endB));
  const TCharPage* const* table = CharPageTable();
  while (pa < endA && pb < endB) {
    if (ra[pa] == rb[pb] && ra[pa] < 0x80) {
      ++pa;
      ++pb;
      continue;
    }
    const std::int32_t va = NextUTF8Value<true>(ra, pa, table);
    const std::int32_t vb = NextUTF8Value<true>(rb, pb, table);
    if (va != vb) return va - vb;
  }
  if (pa < endA) return 1;
  if (pb < endB) return -1;
  return 0;
}

std::int32_t UTF8CompareUnicode(std::span<const std::uint8_t> a, std::int32_t startA,
                                std::int32_t endA, std::u16string_view text, std::int32_t start,
                                std::int32_t count) {
  return CompareWithUnicode<false>(a, startA, endA, text, start, count);
}

std::int32_t UTF8CompareUnicodeNoCase(std::span<const std::uint8_t> a, std::int32_t startA,
                                      std::int32_t endA, std::u16string_view text,
                                      std::int32_t start, std::int32_t count) {
  return CompareWithUnicode<true>(a, startA, endA, text, start, count);
}

// Takes the bytes as they are, without decoding or folding. Passing the result of one call as hash
// to the next hashes several pieces as if they were joined.
std::uint32_t HashBytesContinue(std::uint32_t hash, std::span<const std::uint8_t> buffer,
                                std::int32_t start, std::int32_t end) {
  end = CutToBuffer(end, buffer.size());
  for (std::int32_t i = CutToBuffer(start, buffer.size()); i < end; ++i)
    hash = HashByte(hash, buffer[i]);
  return hash;
}

namespace {

inline std::uint32_t HashUnit3(std::uint32_t h, std::uint32_t u) {
  h = HashByte(h, static_cast<std::uint8_t>(0xE0 | (u >> 12)));
  h = HashByte(h, static_cast<std::uint8_t>(0x80 | ((u >> 6) & 0x3F)));
  return HashByte(h, static_cast<std::uint8_t>(0x80 | (u & 0x3F)));
}

}  // namespace

std::uint32_t HashCodePoint(std::uint32_t hash, std::int32_t codePoint) {
  const std::uint32_t c = static_cast<std::uint32_t>(codePoint);
  if (c < 0x80) return HashByte(hash, static_cast<std::uint8_t>(c));
  if (c < 0x800) {
    hash = HashByte(hash, static_cast<std::uint8_t>(0xC0 | (c >> 6)));
    return HashByte(hash, static_cast<std::uint8_t>(0x80 | (c & 0x3F)));
  }
  if (c < 0x10000) return HashUnit3(hash, c);
  // The cast turns -1 into 0xFFFFFFFF, so this one test drops bad sequences as well as values that
  // are too large.
  if (c > 0x10FFFF) return hash;
  // 0x1F600 less 0x10000 is 0xF600: the upper bits give D83D and the lower ten give DE00, hashed
  // as ED A0 BD ED B8 80.
  hash = HashUnit3(hash, 0xD800 + ((c - 0x10000) >> 10));
  return HashUnit3(hash, 0xDC00 + ((c - 0x10000) & 0x3FF));
}

// Bad sequences add nothing to the hash, so texts that differ only in them collide; equal hashes
// still need a comparison.
std::uint32_t UTF8Hash(std::span<const std::uint8_t> buffer, std::int32_t start, std::int32_t end) {
  end = CutToBuffer(end, buffer.size());
  const std::span<const std::uint8_t> range = buffer.first(static_cast<std::size_t>(end));
  std::uint32_t h = 0;
  std::int32_t p = CutToBuffer(start, buffer.size());
  while (p < end) {
    const std::uint8_t b = range[p];
    if (b < 0x80) {
      h = HashByte(h, b);
      ++p;
    } else {
      h = HashCodePoint(h, UTF8DecodeNext(range, p));
    }
  }
  return h;
}

std::uint32_t UTF8HashNoCase(std::span<const std::uint8_t> buffer, std::int32_t start,
                             std::int32_t end) {
  end = CutToBuffer(end, buffer.size());
  const std::span<const std::uint8_t> range = buffer.first(static_cast<std::size_t>(end));
  const TCharPage* const* table = CharPageTable();
  std::uint32_t h = 0;
  std::int32_t p = CutToBuffer(start, buffer.size());
  while (p < end) {
    const std::uint8_t b = range[p];
    if (b < 0x80) {
      h = HashByte(h, static_cast<std::uint8_t>(LowerAscii(b)));
      ++p;
      continue;
    }
    const std::int32_t value = UTF8DecodeNext(range, p);
    // The range test protects the table lookup in Fold; HashCodePoint's own check would come too
    // late.
    if (value >= 0 && value <= 0x10FFFF) h = HashCodePoint(h, Fold(table, value));
  }
  return h;
}

// Must feed HashByte the same bytes as UTF8HashNoCase does, or a key would hash differently by its
// source form. A change to folding or to the ASCII path has to be made in both.
std::uint32_t UnicodeHashNoCase(std::u16string_view text, std::int32_t start, std::int32_t count) {
  std::int32_t i, end;
  UnicodeBounds(text, start, count, i, end);
  const TCharPage* const* table = CharPageTable();
  std::uint32_t h = 0;
  while (i < end) {
    const char16_t u = text[i];
    if (u < 0x80) {
      h = HashByte(h, static_cast<std::uint8_t>(LowerAscii(u)));
      ++i;
      continue;
    }
    h = HashCodePoint(h, NextUnicodeValue<true>(text, i, end, table));
  }
  return h;
}

}  // namespace kyv
