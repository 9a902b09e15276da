/*
 * Converts text between UTF-16 and the platform's code pages, changes its case and compares it.
 * Conversions and case changes end in three workers, MultiByteToUnicode, UnicodeToMultiByteRaw and
 * ChangeCase; the functions around them supply a range, a code page or a mode. Text ranges start
 * at 1, while MultiByteToUnicode takes a byte offset from 0. A count of MaxInt32 stands for the
 * rest of the text, since ranges are cut to its length first. A failed platform conversion gives
 * an empty result, just as empty input does.
 */
#include "core/text/kvStringUtils.h"

#include <array>
#include <limits>

#include "core/base/kvExceptions.h"
#include "core/text/qxCaseFolding.h"
#include "core/text/qxTextRanges.h"
#include "platform/os/WinNls.h"

namespace kyv {

namespace {

constexpr std::int32_t MaxInt32 = std::numeric_limits<std::int32_t>::max();

// The ASCII halves of the case conversions: most text the system changes the case of (file
// extensions, command names, keys) never reaches the platform call.
constexpr std::array<char16_t, 128> MakeAsciiTable(bool upper) {
  std::array<char16_t, 128> table{};
  for (int c = 0; c < 128; ++c) {
    if (upper && c >= 'a' && c <= 'z')
      table[c] = static_cast<char16_t>(c - 32);
    else if (!upper && c >= 'A' && c <= 'Z')
      table[c] = static_cast<char16_t>(c + 32);
    else
      table[c] = static_cast<char16_t>(c);
  }
  return table;
}
constexpr std::array<char16_t, 128> AsciiUpperTable = MakeAsciiTable(true);
constexpr std::array<char16_t, 128> AsciiLowerTable = MakeAsciiTable(false);

}  // namespace

std::u16string MultiByteToUnicode(std::span<const std::uint8_t> bytes, std::int32_t start,
                                  std::int32_t count, win::UINT codePage) {
  start = CutByteRange(bytes.size(), start, count);
  if (count <= 0) return {};
  const char* source = reinterpret_cast<const char*>(bytes.data()) + start;
  constexpr int LocalUnits = 2047;
  // Short input converts in a stack buffer: 2047 bytes give at most 2047 units, so they fit, and
  // the string is allocated once at its final size.
  if (count <= LocalUnits) {
    char16_t local[LocalUnits];
    const int n = win::MultiByteToWideChar(codePage, 0, source, count, local, LocalUnits);
    return n > 0 ? std::u16string(local, static_cast<std::size_t>(n)) : std::u16string();
  }
  // No code page gives more units than bytes.
  std::u16string result(static_cast<std::size_t>(count), u'\0');
  const int n = win::MultiByteToWideChar(codePage, 0, source, count, result.data(), count);
  if (n <= 0) return {};
  result.resize(static_cast<std::size_t>(n));
  return result;
}

// Tries a guess of two bytes per unit first, which saves a separate call for the size. 2046 units
// give a guess of 4094 and use the stack buffer; 2047 give 4096 and go to the heap. 2000 units of
// three bytes each need 6000, so the first call fails and the size is asked for.
std::vector<std::uint8_t> UnicodeToMultiByteRaw(const char16_t* units, std::int32_t count,
                                                win::UINT codePage) {
  if (!units || count <= 0) return {};
  constexpr int LocalBytes = 4095;
  // Computed in 64 bits, since 1073741823 units already give 2147483648, one above MaxInt32; such
  // a text skips the guess.
  const std::int64_t guess = (static_cast<std::int64_t>(count) + 1) * 2;
  std::vector<std::uint8_t> result;
  int n = 0;
  if (guess < LocalBytes) {
    char local[LocalBytes];
    // The platform rejects a default character for UTF-8, so the last two arguments stay null.
    n = win::WideCharToMultiByte(codePage, 0, units, count, local, LocalBytes, nullptr, nullptr);
    if (n > 0) return std::vector<std::uint8_t>(local, local + n);
  } else if (guess <= MaxInt32) {
    result.resize(static_cast<std::size_t>(guess));
    n = win::WideCharToMultiByte(codePage, 0, units, count, reinterpret_cast<char*>(result.data()),
                                 static_cast<int>(guess), nullptr, nullptr);
    if (n > 0) {
      result.resize(static_cast<std::size_t>(n));
      return result;
    }
  }
  // The guess was too small (three-byte UTF-8 units, say): ask for the size.
  const int needed =
      win::WideCharToMultiByte(codePage, 0, units, count, nullptr, 0, nullptr, nullptr);
  if (needed <= 0) return {};
  result.assign(static_cast<std::size_t>(needed), 0);
  n = win::WideCharToMultiByte(codePage, 0, units, count, reinterpret_cast<char*>(result.data()),
                               needed, nullptr, nullptr);
  result.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
  return result;
}

std::vector<std::uint8_t> UnicodeToMultiByte(std::u16string_view text, std::int32_t start,
                                             std::int32_t count, win::UINT codePage) {
  const std::int32_t first = CutTextRange(text.size(), start, count);
  if (count <= 0) return {};
  return UnicodeToMultiByteRaw(text.data() + first, count, codePage);
}

std::string UnicodeRangeToAnsiText(std::u16string_view text, std::int32_t start,
                                   std::int32_t count) {
  const std::vector<std::uint8_t> bytes = UnicodeToMultiByte(text, start, count, win::CP_ACP);
  return std::string(bytes.begin(), bytes.end());
}

std::string UnicodeToAnsiText(std::u16string_view text) {
  return UnicodeRangeToAnsiText(text, 1, MaxInt32);
}

std::u16string AnsiRangeToUnicode(std::string_view text, std::int32_t start, std::int32_t count) {
  // A start below 1 becomes 1 with the count unchanged; start - 1 is then the byte offset.
  if (start < 1) start = 1;
  return MultiByteToUnicode({reinterpret_cast<const std::uint8_t*>(text.data()), text.size()},
                            start - 1, count, win::CP_ACP);
}

std::u16string AnsiTextToUnicode(std::string_view text) {
  return AnsiRangeToUnicode(text, 1, MaxInt32);
}

// Returns the converted range alone, without the text around it. Units go through the table up to
// the first one outside ASCII; from there the platform converts the rest, later ASCII letters
// included. For "abcé1x" the table takes 3 units and the platform the other 3.
std::u16string ChangeCase(std::u16string_view text, std::int32_t start, std::int32_t count,
                          std::int32_t mode) {
  KYV_ASSERT(mode == CaseModeUpper || mode == CaseModeLower, "");
  const std::int32_t first = CutTextRange(text.size(), start, count);
  if (count <= 0) return {};
  const std::array<char16_t, 128>& table =
      mode == CaseModeUpper ? AsciiUpperTable : AsciiLowerTable;
  std::u16string result(
      text.substr(static_cast<std::size_t>(first), static_cast<std::size_t>(count)));
  std::size_t i = 0;
  while (i < result.size() && result[i] < 0x80) {
    result[i] = table[result[i]];
    ++i;
  }
  if (i < result.size()) {
    const win::DWORD rest = static_cast<win::DWORD>(result.size() - i);
    const win::DWORD done = mode == CaseModeUpper ? win::CharUpperBuffW(result.data() + i, rest)
                                                  : win::CharLowerBuffW(result.data() + i, rest);
    // The platform answers how many units it converted; those after them are dropped instead of
    // staying in their old case.
    result.resize(i + (done < rest ? done : rest));
  }
  return result;
}

std::u16string UpperCaseText(std::u16string_view text) {
  return ChangeCase(text, 1, MaxInt32, CaseModeUpper);
}

std::u16string UpperCaseLeft(std::u16string_view text, std::int32_t n) {
  return ChangeCase(text, 1, n, CaseModeUpper);
}

std::u16string UpperCaseRange(std::u16string_view text, std::int32_t start, std::int32_t count) {
  return ChangeCase(text, start, count, CaseModeUpper);
}

std::u16string LowerCaseText(std::u16string_view text) {
  return ChangeCase(text, 1, MaxInt32, CaseModeLower);
}

std::u16string LowerCaseRange(std::u16string_view text, std::int32_t start, std::int32_t count) {
  return ChangeCase(text, start, count, CaseModeLower);
}

// Without ignoreCase the order follows UTF-16 unit values, not a language: "Z" (90) against "a"
// (97) gives -7, and "ab" against "abc" gives -1 from the lengths. Callers should rely on the
// sign, as the size may come from either kind of difference.
std::int32_t CompareUnicode(const std::u16string& a, const std::u16string& b, bool ignoreCase) {
  const std::int32_t la = static_cast<std::int32_t>(a.size());
  const std::int32_t lb = static_cast<std::int32_t>(b.size());
  if (ignoreCase) return CompareTextFolded(a, b, 1, 1, la, lb);
  const std::int32_t common = la < lb ? la : lb;
  for (std::int32_t i = 0; i < common; ++i)
    if (a[i] != b[i]) return static_cast<std::int32_t>(a[i]) - static_cast<std::int32_t>(b[i]);
  return la - lb;
}

}  // namespace kyv
