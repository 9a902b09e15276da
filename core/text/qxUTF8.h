// Conversions between the system's UTF-16 strings and UTF-8 bytes.
//
// The encoder writes every UTF-16 unit by itself, so a character above U+FFFF (a surrogate
// pair) becomes two three-byte sequences. The decoders accept that form and standard four-byte
// UTF-8 alike. UTF-16 positions count from 1, byte buffer positions from 0.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace kyv {

// Results of ScanUTF8.
enum : std::int32_t {
  UTF8ScanEmpty = 0,
  UTF8ScanAscii = 1,
  UTF8ScanValid = 2,
  UTF8ScanInvalid = 3,
  UTF8ScanCutOff = 4,
};

// One unit for a value below 0x10000 (false, second = 0), else the surrogate pair (true).
// Values above 0x10FFFF fail the assertion "Invalud Unicode Range".
bool CodePointToSurrogates(std::uint32_t codePoint, char16_t& first, char16_t& second);

// Bytes the range needs: 1 per unit below 0x80, 2 below 0x800, 3 for every other unit.
std::int32_t UTF8LengthOfRange(std::u16string_view text, std::int32_t start, std::int32_t count);

std::string UTF16ToUTF8(std::u16string_view text);
std::string UTF16RangeToUTF8(std::u16string_view text, std::int32_t start, std::int32_t count);
// The range as a byte array of exactly the needed length.
std::vector<std::uint8_t> UTF16ToUTF8Bytes(std::u16string_view text, std::int32_t start,
                                           std::int32_t count);

// Encodes units of text from start (at most count of them) into buffer from position, stopping
// before the first unit whose bytes would not fit below min(limit, buffer size). Returns the
// units encoded and advances position; 0 when start < 1 or position < 0.
std::int32_t EncodeUTF8Buffer(std::u16string_view text, std::int32_t start, std::int32_t count,
                              std::span<std::uint8_t> buffer, std::int32_t& position,
                              std::int32_t limit);

// Validates bytes[position, end) and counts the UTF-16 units they decode to (a four-byte
// sequence counts two). Leaves position after the last complete sequence. Returns one of the
// UTF8Scan* values.
std::int32_t ScanUTF8(std::span<const std::uint8_t> bytes, std::int32_t& position,
                      std::int32_t& units, std::int32_t end);

// Decodes bytes[start, end), which ScanUTF8 has validated, into dest from its first unit; dest
// is already sized to the counted units. Returns the units written (fewer than counted only for
// overlong four-byte forms). Invalid bytes or too small a dest fail an assertion.
std::int32_t DecodeUTF8Buffer(std::span<const std::uint8_t> bytes, std::int32_t start,
                              std::int32_t end, std::u16string& dest);

// The whole 8-bit string decoded; invalid text fails with "Invalid UTF8 Char" or
// "Not Enought UTF8 Data".
std::u16string UTF8ToUTF16(std::string_view text);
// The 1-based range of an 8-bit string decoded; fails like UTF8ToUTF16.
std::u16string UTF8RangeToUTF16(std::string_view text, std::int32_t start, std::int32_t count);
// The 0-based range of a byte buffer decoded; fails like UTF8ToUTF16.
std::u16string UTF8BufferToUTF16(std::span<const std::uint8_t> bytes, std::int32_t start,
                                 std::int32_t count);
// As UTF8BufferToUTF16, but invalid or cut-off text gives false and an empty string.
bool TryUTF8BufferToUTF16(std::span<const std::uint8_t> bytes, std::int32_t start,
                          std::int32_t count, std::u16string& result);

// The bytes of an 8-bit string as a byte span.
inline std::span<const std::uint8_t> AsBytes(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

}  // namespace kyv
