/*
 * Scans, trims, splits and parses UTF-16 text. The public scanning functions bring their bounds
 * into the text and share one forward and one backward loop, which look for a member or a
 * non-member of the set as asked. The parsers write their output only once the whole field has
 * proved right, so a failure leaves the caller's value alone.
 */
#include "core/text/qxStringUtils.h"

#include <algorithm>
#include <limits>

#include "core/text/qxUTF8.h"

namespace kyv {

namespace {

// Positions are 32-bit, so whatever lies beyond 0x7FFFFFFF units is not looked at.
std::int32_t Length(std::u16string_view text) {
  return static_cast<std::int32_t>(std::min<std::size_t>(text.size(), 0x7FFFFFFF));
}

// Forwards from start to end (1-based, inside the text) for the first character whose
// membership equals wanted; end + 1 when none.
std::int32_t ScanForwards(std::u16string_view text, const TCharSet& set, std::int32_t start,
                          std::int32_t end, bool wanted) {
  for (std::int32_t i = start; i <= end; ++i)
    if (set.Contains(text[i - 1]) == wanted) return i;
  return end + 1;
}

// Backwards from end down to start; start - 1 when none.
std::int32_t ScanBackwards(std::u16string_view text, const TCharSet& set, std::int32_t start,
                           std::int32_t end, bool wanted) {
  for (std::int32_t i = end; i >= start; --i)
    if (set.Contains(text[i - 1]) == wanted) return i;
  return start - 1;
}

std::int32_t ScanRange(std::u16string_view text, const TCharSet& set, std::int32_t start,
                       std::int32_t end, bool backwards, bool wanted) {
  // When the bounds cross, neither loop runs and the answer comes from the cut bounds: start 7 and
  // end 9 in a text of 3 characters give 4 forwards and 6 backwards.
  start = std::max(start, 1);
  end = std::min(end, Length(text));
  return backwards ? ScanBackwards(text, set, start, end, wanted)
                   : ScanForwards(text, set, start, end, wanted);
}

int HexDigitValue(char16_t c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool ParseInt(std::u16string_view text, std::int32_t& value) {
  std::size_t i = 0;
  bool negative = false;
  if (i < text.size() && (text[i] == '-' || text[i] == '+')) negative = text[i++] == '-';
  // Refuses an empty text and a lone sign alike.
  if (i == text.size()) return false;
  std::int64_t v = 0;
  for (; i < text.size(); ++i) {
    if (text[i] < '0' || text[i] > '9') return false;
    v = v * 10 + (text[i] - '0');
    // 2^31 itself has to pass, because -2147483648 is valid; without a minus sign it is refused
    // after the loop. Testing after each digit also keeps v from overflowing 64 bits.
    if (v > std::int64_t{1} << 31) return false;
  }
  if (negative) v = -v;
  if (v > std::numeric_limits<std::int32_t>::max()) return false;
  value = static_cast<std::int32_t>(v);
  return true;
}

}  // namespace

std::int32_t SkipCharSet(std::u16string_view text, const TCharSet& set, std::int32_t start) {
  return ScanForwards(text, set, std::max(start, 1), Length(text), false);
}

std::int32_t SkipCharSetRange(std::u16string_view text, const TCharSet& set, std::int32_t start,
                              std::int32_t end, bool backwards) {
  return ScanRange(text, set, start, end, backwards, false);
}

std::int32_t FindCharSet(std::u16string_view text, const TCharSet& set, std::int32_t start) {
  return ScanForwards(text, set, std::max(start, 1), Length(text), true);
}

std::int32_t FindCharSetRange(std::u16string_view text, const TCharSet& set, std::int32_t start,
                              std::int32_t end, bool backwards) {
  return ScanRange(text, set, start, end, backwards, true);
}

std::vector<std::u16string> SplitWordsWithPrefix(std::u16string_view text,
                                                 std::u16string_view prefix) {
  std::vector<std::u16string> words;
  std::size_t i = 0;
  while (i < text.size()) {
    while (i < text.size() && text[i] < 33) ++i;
    const std::size_t start = i;
    while (i < text.size() && text[i] >= 33) ++i;
    // Text that ends in separators leaves start at the end, and no empty word is added.
    if (i > start) words.push_back(std::u16string(prefix) += text.substr(start, i - start));
  }
  return words;
}

std::u16string TrimBlanks(std::u16string_view text) {
  const auto first = text.find_first_not_of(u' ');
  if (first == std::u16string_view::npos) return {};
  // For "  ab " the first character kept is at index 2 and the last at 3, so the length is 3 - 2 +
  // 1 = 2.
  return std::u16string(text.substr(first, text.find_last_not_of(u' ') - first + 1));
}

std::u16string TrimRightControls(std::u16string_view text) {
  std::size_t n = text.size();
  while (n > 0 && text[n - 1] <= 0x20) --n;
  return std::u16string(text.substr(0, n));
}

std::u16string ExpandPlaceholders(std::u16string_view templ, std::span<const std::u16string> args) {
  std::u16string text(templ);
  std::size_t i = 0;
  while (i < text.size()) {
    if (text[i] != u'%') {
      ++i;
      continue;
    }
    std::size_t j = i + 1;
    std::size_t number = 0;
    // All digits belong to the number: "%12" asks for argument 12, not for argument 1 followed by
    // a "2".
    for (; j < text.size() && text[j] >= '0' && text[j] <= '9'; ++j)
      if (number <= args.size()) number = number * 10 + (text[j] - '0');  // stays out of range
    const std::size_t removed = j - i;
    text.erase(i, removed);
    if (number >= 1 && number <= args.size()) {
      text.insert(i, args[number - 1]);
      // Steps past the argument, so a "%" inside it stays as it is.
      i += args[number - 1].size();
    } else {
      // Steps over as many characters as were taken out. For "%%" the first is erased and i moves
      // past the second, which took its place and so remains.
      i += removed;
    }
  }
  return text;
}

std::u16string ExpandPlaceholders(std::u16string_view templ,
                                  std::initializer_list<std::u16string> args) {
  return ExpandPlaceholders(templ, std::span<const std::u16string>(args.begin(), args.size()));
}

std::int32_t StrToIntChecked(std::u16string_view text) {
  std::int32_t value;
  // On failure the text goes into the message as an argument and not as part of the template, so a
  // "%" in it is shown unchanged.
  if (!ParseInt(text, value))
    throw EConvertError(UTF16ToUTF8(
        ExpandPlaceholders(u"\"%1\" is not a valid integer value", {std::u16string(text)})));
  return value;
}

std::int32_t StrToIntOr(std::u16string_view text, std::int32_t defaultValue) {
  std::int32_t value;
  return ParseInt(text, value) ? value : defaultValue;
}

bool ParseHexDigits(std::u16string_view text, std::int32_t start, std::int32_t count,
                    std::uint32_t& value) {
  // The sum is taken in 64 bits, since start 2147483647 with count 10 would overflow 32. A count
  // of 0 inside the text succeeds with the value 0.
  if (start < 1 || count < 0 || static_cast<std::int64_t>(start) - 1 + count > Length(text))
    return false;
  std::uint32_t v = 0;
  for (std::int32_t i = 0; i < count; ++i) {
    const int d = HexDigitValue(text[start - 1 + i]);
    if (d < 0) return false;
    // "1A" gives 1 * 16 + 10 = 26. Beyond eight digits the upper ones are shifted out and the last
    // eight remain.
    v = v * 16 + static_cast<std::uint32_t>(d);
  }
  value = v;
  return true;
}

bool ParseHexWord(std::u16string_view text, std::int32_t start, std::int32_t count,
                  std::uint16_t& value) {
  std::uint32_t v;
  if (!ParseHexDigits(text, start, count, v)) return false;
  // More than four digits would lose the upper ones here; TryTextToGUID asks for exactly four.
  value = static_cast<std::uint16_t>(v);
  return true;
}

bool ParseHexByte(std::u16string_view text, std::int32_t start, std::int32_t count,
                  std::uint8_t& value) {
  std::uint32_t v;
  if (!ParseHexDigits(text, start, count, v)) return false;
  value = static_cast<std::uint8_t>(v);
  return true;
}

bool TryTextToGUID(std::u16string_view text, TGUID& guid) {
  // The length comes first, so that the fixed indexes lie inside the text. These are 0-based while
  // the fields below are 1-based: the dash at index 9 is position 10, and the second field starts
  // at 11.
  if (text.size() != 38 || text[0] != '{' || text[37] != '}' || text[9] != '-' || text[14] != '-' ||
      text[19] != '-' || text[24] != '-')
    return false;
  // Filled apart from guid, so that a text failing halfway does not leave a mixed value behind.
  TGUID g;
  if (!ParseHexDigits(text, 2, 8, g.Data1) || !ParseHexWord(text, 11, 4, g.Data2) ||
      !ParseHexWord(text, 16, 4, g.Data3) || !ParseHexByte(text, 21, 2, g.Data4[0]) ||
      !ParseHexByte(text, 23, 2, g.Data4[1]))
    return false;
  // The last group starts after the dash at position 25; its six bytes are read from positions 26,
  // 28 and so on to 36.
  for (int i = 0; i < 6; ++i)
    if (!ParseHexByte(text, 26 + 2 * i, 2, g.Data4[2 + i])) return false;
  guid = g;
  return true;
}

}  // namespace kyv
