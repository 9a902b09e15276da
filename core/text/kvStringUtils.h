// Conversions between UTF-16 and the code pages, upper- and lower-case conversion and the
// ordinal comparison of UTF-16 strings.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/os/WinTypes.h"

namespace kyv {

// The 0-based byte range converted from the code page; empty for an empty range or when the
// conversion fails.
std::u16string MultiByteToUnicode(std::span<const std::uint8_t> bytes, std::int32_t start,
                                  std::int32_t count, win::UINT codePage);
// The units converted to the code page (no default character); empty when nothing converts.
std::vector<std::uint8_t> UnicodeToMultiByteRaw(const char16_t* units, std::int32_t count,
                                                win::UINT codePage);
// The 1-based range converted to the code page; empty for an empty range.
std::vector<std::uint8_t> UnicodeToMultiByte(std::u16string_view text, std::int32_t start,
                                             std::int32_t count, win::UINT codePage);

// 8-bit text in the system ANSI code page.
std::string UnicodeToAnsiText(std::u16string_view text);
std::string UnicodeRangeToAnsiText(std::u16string_view text, std::int32_t start,
                                   std::int32_t count);
std::u16string AnsiTextToUnicode(std::string_view text);
// start is 1-based.
std::u16string AnsiRangeToUnicode(std::string_view text, std::int32_t start, std::int32_t count);

enum : std::int32_t { CaseModeUpper = 0, CaseModeLower = 1 };

// The range alone (start 1-based), upper-cased (mode 0) or lower-cased (mode 1); empty when
// start lies beyond the string. Other modes fail an assertion.
std::u16string ChangeCase(std::u16string_view text, std::int32_t start, std::int32_t count,
                          std::int32_t mode);
std::u16string UpperCaseText(std::u16string_view text);
// The first n units, upper-cased.
std::u16string UpperCaseLeft(std::u16string_view text, std::int32_t n);
std::u16string UpperCaseRange(std::u16string_view text, std::int32_t start, std::int32_t count);
std::u16string LowerCaseText(std::u16string_view text);
std::u16string LowerCaseRange(std::u16string_view text, std::int32_t start, std::int32_t count);

// Three-way comparison: case-insensitive by the simple case folding, otherwise by unsigned
// 16-bit units with the length difference deciding a common prefix.
std::int32_t CompareUnicode(const std::u16string& a, const std::u16string& b, bool ignoreCase);

}  // namespace kyv
