// Incremental UTF-8 decoding for readers that receive their bytes in pieces (the text
// scanners): a sequence cut off by the end of the bytes at hand stays unread, so that the next
// call, with more bytes, completes it.
#pragma once

#include <cstdint>
#include <span>
#include <string>

namespace kyv {

// The surrogate pair of a value from 0x10000 to 0x10FFFF; other values fail the assertion
// "Illegal char range for surrogates".
void CodePointToUTF16(std::uint32_t codePoint, char16_t& high, char16_t& low);

// Counts the UTF-16 units of the complete sequences in bytes[position, end) and moves position
// past them. False when an invalid lead byte stopped the count.
bool UTF8CountUnits(std::span<const std::uint8_t> bytes, std::int32_t& position, std::int32_t end,
                    std::int32_t& units);

// Decodes the complete sequences in bytes[position, end) into result and advances position.
// False when an invalid lead byte stopped the decoding (what came before it is decoded). Every
// ill-formed sequence that a lead byte 0xC0-0xF7 opens (overlong forms, values above U+10FFFF,
// surrogates without their partner, sequences ended early) becomes U+FFFD per maximal subpart;
// a high and a low surrogate written one after the other make one supplementary character.
bool UTF8ToUnicode(std::span<const std::uint8_t> bytes, std::int32_t& position, std::int32_t end,
                   std::u16string& result);

}  // namespace kyv
