// Reading, comparing and hashing UTF-8 byte ranges without decoding them into UTF-16.
//
// A range is a byte buffer with a start and an end position (end exclusive); positions beyond the
// buffer are cut to its length. Bad sequences never fail: they read as the value -1, which the
// comparisons order before everything and the hashes skip. Case-insensitive forms fold by the
// simple case folding, so the keys of the INI tree and the maps hash and compare alike whether
// they arrive as UTF-8 bytes or as UTF-16 text, in either form of a supplementary character.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

namespace kyv {

// Writes the decimal text of value ("-" and up to 10 digits) at position (a negative one raised
// to 0). Returns the bytes written, or minus that number, writing nothing, when they would pass
// min(endLimit, buffer size).
std::int32_t IntToDecimalBuffer(std::int32_t value, std::span<std::uint8_t> buffer,
                                std::int32_t position, std::int32_t endLimit);

// The next code point of buffer at position, or -1 for a bad or cut-off sequence; position
// moves past what was read. The two three-byte sequences of a surrogate pair read as one code
// point, as a four-byte sequence does. Cut the span to read a range.
std::int32_t UTF8DecodeNext(std::span<const std::uint8_t> buffer, std::int32_t& position);

// Three-way comparisons: the difference of the first unequal values (first minus second); when
// one side runs out first it orders first.
std::int32_t UTF8CompareNoCase(std::span<const std::uint8_t> a, std::int32_t startA,
                               std::int32_t endA, std::span<const std::uint8_t> b,
                               std::int32_t startB, std::int32_t endB);
// Range A against the UTF-16 range (1-based start, count) of text, by code points.
std::int32_t UTF8CompareUnicode(std::span<const std::uint8_t> a, std::int32_t startA,
                                std::int32_t endA, std::u16string_view text, std::int32_t start,
                                std::int32_t count);
std::int32_t UTF8CompareUnicodeNoCase(std::span<const std::uint8_t> a, std::int32_t startA,
                                      std::int32_t endA, std::u16string_view text,
                                      std::int32_t start, std::int32_t count);

// One step of the string hash: h + b, then minus itself rotated left by 13 (modulo 2^32).
inline std::uint32_t HashByte(std::uint32_t hash, std::uint8_t b) {
  hash += b;
  return hash - ((hash << 13) | (hash >> 19));
}
std::uint32_t HashBytesContinue(std::uint32_t hash, std::span<const std::uint8_t> buffer,
                                std::int32_t start, std::int32_t end);
// The hash continued over the code point's bytes in the system's own encoding (a supplementary
// character as its two surrogates); values above 0x10FFFF (such as -1) leave it unchanged.
std::uint32_t HashCodePoint(std::uint32_t hash, std::int32_t codePoint);

std::uint32_t UTF8Hash(std::span<const std::uint8_t> buffer, std::int32_t start, std::int32_t end);
std::uint32_t UTF8HashNoCase(std::span<const std::uint8_t> buffer, std::int32_t start,
                             std::int32_t end);
// Equal to UTF8HashNoCase of the range's UTF-8 form.
std::uint32_t UnicodeHashNoCase(std::u16string_view text, std::int32_t start, std::int32_t count);

}  // namespace kyv
