#include "core/text/qxUnicodeConverter.h"

#include "core/base/kvExceptions.h"

namespace kyv {

namespace {

// Sequence length of a lead byte: 1 to 4, or 0 for a byte that cannot start a sequence.
inline int SequenceLength(std::uint8_t b) {
  if (b < 0x80) return 1;
  if (b < 0xC0) return 0;
  if (b < 0xE0) return 2;
  if (b < 0xF0) return 3;
  if (b < 0xF8) return 4;
  return 0;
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
    int length = SequenceLength(bytes[i]);
    if (length == 0) {
      result = false;
      break;
    }
    if (end - i < length) break;  // completed by a later call
    count += length == 4 ? 2 : 1;
    i += length;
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
  result.assign(static_cast<std::size_t>(units), u'\0');
  std::int32_t i = position;
  std::int32_t j = 0;
  while (i < countedEnd) {
    std::uint8_t lead = bytes[i];
    int length = SequenceLength(lead);
    if (length == 1) {
      result[j++] = lead;
      ++i;
      continue;
    }
    std::uint32_t value = lead & (length == 2 ? 0x1F : (length == 3 ? 0x0F : 0x07));
    for (int k = 1; k < length; ++k) {
      std::uint8_t c = bytes[i + k];
      if ((c & 0xC0) != 0x80) break;  // the sequence ends early but still spans its length
      value = (value << 6) | (c & 0x3F);
    }
    i += length;
    if (length < 4) {
      result[j++] = static_cast<char16_t>(value);
    } else if (value >= 0x10000 && value <= 0x10FFFF) {
      CodePointToUTF16(value, result[j], result[j + 1]);
      j += 2;
    } else {
      // Foreign text: a four-byte form that names no supplementary character must neither
      // stop the reader nor change the unit count it was measured with.
      result[j++] = u'\uFFFD';
      result[j++] = u'\uFFFD';
    }
  }
  KYV_ASSERT(i == countedEnd, "");
  KYV_ASSERT(j == units, "");
  position = countedEnd;
  return ok;
}

}  // namespace kyv
