/*
 * Works on byte positions inside a text: it steps from line to line, splits a text at a separator
 * byte, and reads key/value pairs into numbered slots. A comma list must get its text first, which
 * records the separator positions; the field getters then turn neighbouring positions into a range
 * and convert just that part. The parser must get its keys first, in rising slot order; Parse then
 * walks the text once, moving forward through the keys as it goes.
 */
#include "core/text/qxByteStringLists.h"

#include <cstring>

#include "core/base/kvExceptions.h"

namespace kyv {

namespace {

inline bool IsBreak(std::uint8_t b) {
  return b == 13 || b == 10;
}

// Bit 31 keeps a packed FCount negative, so the sign alone tells it from the positive count of the
// array form.
constexpr std::int32_t PackedFlag = static_cast<std::int32_t>(0x80000000u);

}  // namespace

// ---- Lines ----

bool ByteStrLineLength(const TByteString& text, std::int32_t start, std::int32_t& length) {
  length = 0;
  const std::int32_t size = text.Length();
  if (start < 0 || start >= size) return false;
  const std::uint8_t* p = text.Data();
  std::int32_t i = start;
  while (i < size && !IsBreak(p[i])) ++i;
  length = i - start;
  return true;
}

// start and length must describe a line as ByteStrLineLength gives it, so that their sum lands on
// a break or on the end. In "ab\r\ncd", (0, 2) becomes (4, 2). A text ending in a break still
// yields a last empty line with true; the call after that returns false.
bool ByteStrNextLine(const TByteString& text, std::int32_t& start, std::int32_t& length) {
  const std::int32_t size = text.Length();
  const std::uint8_t* p = text.Data();
  const std::int64_t end = static_cast<std::int64_t>(start) + length;
  if (end >= 0 && end < size && IsBreak(p[end])) {
    std::int32_t next = static_cast<std::int32_t>(end) + 1;
    // Two different break bytes in a row are one break; two equal ones are two breaks with an
    // empty line between.
    if (next < size && IsBreak(p[next]) && p[next] != p[end]) ++next;
    start = next;
    ByteStrLineLength(text, start, length);
    return true;
  }
  KYV_ASSERT(end == size, "");
  start = size;
  length = 0;
  return false;
}

// ---- TCommaList ----

std::int32_t TCommaList::SeparatorCount() const {
  if (FCount >= 0) return FCount;
  // Groups hold position + 1, so a zero group ends the count even when a separator stands at
  // position 0.
  std::int32_t n = 0;
  while (n < 5 && ((FCount >> (6 * n)) & 63) != 0) ++n;
  return n;
}

void TCommaList::AddSeparator(std::int32_t position) {
  if (FCount > 0) {
    if (FCount >= static_cast<std::int32_t>(FPositions.size()))
      FPositions.resize(FPositions.empty() ? 8 : FPositions.size() * 2);
    KYV_ASSERT(FCount < static_cast<std::int32_t>(FPositions.size()), "");
    FPositions[FCount++] = position;
    return;
  }
  const std::int32_t n = SeparatorCount();
  // A 6-bit group holds at most 63, which is position 62 plus one. A sixth separator or a later
  // position moves the list to the array.
  if (n == 5 || position > 62) {
    FPositions.assign(8, 0);
    // SeparatorPos still decodes the packed FCount here, so FCount may change only after this
    // loop.
    for (std::int32_t i = 0; i < n; ++i) FPositions[i] = SeparatorPos(i);
    FPositions[n] = position;
    FCount = n + 1;
    return;
  }
  // Separators at 1 and 3 store 2 and 4 << 6, which makes FCount 0x80000102.
  FCount |= PackedFlag | ((position + 1) << (6 * n));
}

void TCommaList::SetText(const TByteString& text, std::uint8_t separator) {
  FText = text;
  FCount = 0;
  FPositions.clear();
  const std::uint8_t* p = FText.Data();
  const std::int32_t size = FText.Length();
  for (std::int32_t i = 0; i < size;) {
    const void* hit = std::memchr(p + i, separator, static_cast<std::size_t>(size - i));
    if (!hit) break;
    i = static_cast<std::int32_t>(static_cast<const std::uint8_t*>(hit) - p);
    AddSeparator(i++);
  }
}

void TCommaList::SetUnicodeText(std::u16string_view text, std::uint8_t separator) {
  SetText(ByteStrFromUnicode(text), separator);
}

std::int32_t TCommaList::Count() const {
  return FText.IsEmpty() ? 0 : SeparatorCount() + 1;
}

std::int32_t TCommaList::SeparatorPos(std::int32_t n) const {
  if (n < 0 || n >= SeparatorCount()) return -1;
  if (FCount > 0) return FPositions[n];
  return ((FCount >> (6 * n)) & 63) - 1;
}

// In "a,b,,c" the separators are at 1, 3 and 4: field 1 is start 2, length 1, while field 2 is
// start 4, length 0 and gives false.
bool TCommaList::GetRange(std::int32_t n, std::int32_t& start, std::int32_t& length) const {
  start = 0;
  length = 0;
  if (FText.IsEmpty() || n < 0) return false;
  const std::int32_t separators = SeparatorCount();
  if (n > separators) {
    start = FText.Length();
    return false;
  }
  start = n == 0 ? 0 : SeparatorPos(n - 1) + 1;
  const std::int32_t end = n < separators ? SeparatorPos(n) : FText.Length();
  length = end - start;
  return length > 0;
}

std::u16string TCommaList::GetString(std::int32_t n) const {
  std::int32_t start, length;
  if (!GetRange(n, start, length)) return {};
  return ByteStrToUnicode(FText, start, length);
}

TByteString TCommaList::GetByteStr(std::int32_t n) const {
  std::int32_t start, length;
  if (!GetRange(n, start, length)) return EmptyByteString;
  return ByteStrCopy(FText, start, length, false);
}

std::int32_t TCommaList::GetInt(std::int32_t n, std::int32_t def) const {
  std::int32_t start, length;
  if (!GetRange(n, start, length)) return def;
  return ByteStrRangeToIntDef(FText, def, start, length);
}

double TCommaList::GetFloat(std::int32_t n, double def) const {
  std::int32_t start, length;
  if (!GetRange(n, start, length)) return def;
  return ByteStrRangeToFloatDef(FText, def, start, length);
}

// ---- TByteStringList ----

std::int32_t TByteStringList::AddSlot() {
  Items.emplace_back();
  return Count() - 1;
}

std::int32_t TByteStringList::Add(const TByteString& s) {
  Items.push_back(s);
  return Count() - 1;
}

// ---- TPListParser ----

std::int32_t TPListParser::SlotOf(std::int32_t key) const {
  return Slots.empty() ? key : Slots[key];
}

// Slots stays empty while slot and index agree. The first gap fills in the earlier keys: slots 0,
// 1, 3 leave it empty for two keys and then make it {0, 1, 3}.
void TPListParser::AddKey(std::u16string_view name, std::int32_t slot) {
  const std::int32_t index = Count();
  KYV_ASSERT(slot > (index == 0 ? -1 : SlotOf(index - 1)), "");
  Items.push_back(ByteStrFromUnicode(name));
  if (!Slots.empty()) {
    Slots.push_back(slot);
  } else if (slot != index) {
    for (std::int32_t k = 0; k < index; ++k) Slots.push_back(k);
    Slots.push_back(slot);
  }
}

std::int32_t TPListParser::Parse(TByteStringList& values, const TByteString& text,
                                 std::uint8_t separator, std::uint8_t pairSeparator) const {
  const std::int32_t keys = Count();
  const std::int32_t slots = keys == 0 ? 0 : SlotOf(keys - 1) + 1;
  // Entries that survive the resize would otherwise keep values from an earlier parse when their
  // key is absent.
  for (TByteString& value : values.Items) value = EmptyByteString;
  values.Items.resize(static_cast<std::size_t>(slots));

  const std::int32_t size = text.Length();
  const std::uint8_t* p = text.Data();
  std::int32_t l = 0;
  std::int32_t key = 0;
  std::int32_t pairs = 0;
  while (l < size) {
    while (l < size && p[l] <= 32) ++l;
    std::int32_t sep = l;
    while (sep < size && p[sep] != separator) ++sep;
    if (sep >= size) return -1 - l;
    std::int32_t keyEnd = sep;
    while (keyEnd > l && p[keyEnd - 1] <= 32) --keyEnd;
    // Keys come in the order in which they were added; one may repeat.
    std::int32_t found = -1;
    for (std::int32_t k = key; k < keys; ++k) {
      if (ByteStrCompareNoCase(Items[k], text, l, keyEnd - l) == 0) {
        found = k;
        break;
      }
    }
    if (found < 0) return -1 - l;
    key = found;
    std::int32_t valueEnd = sep + 1;
    while (valueEnd < size && p[valueEnd] != pairSeparator) ++valueEnd;
    std::int32_t v = sep + 1;
    while (v < valueEnd && p[v] <= 32) ++v;
    std::int32_t e = valueEnd;
    while (e > v && p[e - 1] <= 32) --e;
    // A blank value is not stored, so "a=1;a=" leaves "1" in the slot, though both pairs are
    // counted.
    if (e > v) values.Items[SlotOf(found)] = ByteStrCopy(text, v, e - v, false);
    l = valueEnd < size ? valueEnd + 1 : size;
    ++pairs;
  }
  return pairs;
}

}  // namespace kyv
