// Scanning UTF-16 text against character sets, trimming, numbered placeholders, integer,
// hexadecimal and GUID parsing. Positions are 1-based UTF-16 positions.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/SysObj.h"
#include "core/base/kvExceptions.h"

namespace kyv {

// A set of the character values 0..255; a character of 256 or above is never a member.
struct TCharSet {
  std::uint8_t Bits[32] = {};

  constexpr TCharSet() = default;
  // The set of the given characters (each below 256).
  constexpr TCharSet(std::initializer_list<char16_t> chars) {
    for (char16_t c : chars) Include(c);
  }
  // The characters first..last (both below 256).
  static constexpr TCharSet Range(char16_t first, char16_t last) {
    TCharSet set;
    for (unsigned c = first; c <= last && c < 256; ++c) set.Include(static_cast<char16_t>(c));
    return set;
  }

  constexpr void Include(char16_t c) {
    if (c < 256) Bits[c >> 3] |= static_cast<std::uint8_t>(1u << (c & 7));
  }
  constexpr bool Contains(char16_t c) const { return c < 256 && (Bits[c >> 3] >> (c & 7)) & 1; }
  constexpr TCharSet operator+(const TCharSet& other) const {
    TCharSet set;
    for (int i = 0; i < 32; ++i) set.Bits[i] = Bits[i] | other.Bits[i];
    return set;
  }
};

class EConvertError : public TCommonException {
 public:
  using TCommonException::TCommonException;
};

// First position at or after start (raised to 1) whose character is not in the set; length + 1
// when all are.
std::int32_t SkipCharSet(std::u16string_view text, const TCharSet& set, std::int32_t start);
// Forwards: as SkipCharSet within start..end (end cut to the length), end + 1 when all are in
// the set. Backwards: the last position from end down to start whose character is not in the
// set, start - 1 when all are.
std::int32_t SkipCharSetRange(std::u16string_view text, const TCharSet& set, std::int32_t start,
                              std::int32_t end, bool backwards);
// First position at or after start whose character is in the set; length + 1 when none.
std::int32_t FindCharSet(std::u16string_view text, const TCharSet& set, std::int32_t start);
// Forwards: first position in start..end in the set, end + 1 when none. Backwards: the last
// such position from end down to start, start - 1 when none.
std::int32_t FindCharSetRange(std::u16string_view text, const TCharSet& set, std::int32_t start,
                              std::int32_t end, bool backwards);

// The words of text (runs of characters above 32), each with prefix in front.
std::vector<std::u16string> SplitWordsWithPrefix(std::u16string_view text,
                                                 std::u16string_view prefix);

// Without leading and trailing spaces (U+0020 only).
std::u16string TrimBlanks(std::u16string_view text);
// Without trailing characters of value 0x20 or below.
std::u16string TrimRightControls(std::u16string_view text);

// The template with "%1".."%N" replaced by the arguments. A "%" and the digits after it are
// always removed; a number outside 1..N inserts nothing, so "%%" gives "%" and "%7" vanishes.
// Inserted text is not scanned again.
std::u16string ExpandPlaceholders(std::u16string_view templ, std::span<const std::u16string> args);
std::u16string ExpandPlaceholders(std::u16string_view templ,
                                  std::initializer_list<std::u16string> args);

// Decimal digits with an optional sign, the whole text being the number, within the signed
// 32-bit range. StrToIntChecked raises EConvertError "\"<text>\" is not a valid integer value".
std::int32_t StrToIntChecked(std::u16string_view text);
std::int32_t StrToIntOr(std::u16string_view text, std::int32_t defaultValue);

// The value of count hexadecimal digits (either case) from start; false at the first character
// that is not one, or when the digits do not lie inside the text.
bool ParseHexDigits(std::u16string_view text, std::int32_t start, std::int32_t count,
                    std::uint32_t& value);
// ParseHexDigits cut to 16 or 8 bits; the value is written only on success.
bool ParseHexWord(std::u16string_view text, std::int32_t start, std::int32_t count,
                  std::uint16_t& value);
bool ParseHexByte(std::u16string_view text, std::int32_t start, std::int32_t count,
                  std::uint8_t& value);

// True when the text is a GUID in registry form, "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}".
bool TryTextToGUID(std::u16string_view text, TGUID& guid);

}  // namespace kyv
