/*
 * Converts text between UTF-16 and UTF-8, measuring before it allocates. Encoding sizes the result
 * with UTF8LengthOfRange and fills it with EncodeUTF8Buffer. Decoding a range first classifies and
 * counts the bytes with ScanUTF8, then widens pure ASCII directly or runs DecodeCore over the
 * rest. The encoder treats each unit by itself, so both halves of a surrogate pair become
 * three-byte sequences; the decoder accepts those as well as four-byte sequences.
 */
#include "core/text/qxUTF8.h"

#include <cstring>
#include <limits>

#include "core/base/kvExceptions.h"
#include "core/text/qxTextRanges.h"
#include "core/text/qxUTF8Error.h"

namespace kyv {

namespace {

constexpr std::int64_t Int32MaxWide = std::numeric_limits<std::int32_t>::max();

// A surrogate counts 3 like other units from 0x800 on, so a pair takes 6 bytes. EncodeUTF8Buffer
// has to use the same bounds, or the asserts after it fail.
inline int UnitLength(char16_t u) {
  return u < 0x80 ? 1 : (u < 0x800 ? 2 : 3);
}

// True when the 8 bytes at p are all ASCII.
inline bool EightAscii(const std::uint8_t* p) {
  // memcpy allows any alignment. The mask takes the top bit of each byte, so the byte order of the
  // machine does not matter.
  std::uint64_t w;
  std::memcpy(&w, p, 8);
  return (w & 0x8080808080808080ull) == 0;
}

// True when the 4 UTF-16 units at p are all below 0x80.
inline bool FourAsciiUnits(const char16_t* p) {
  std::uint64_t w;
  std::memcpy(&w, p, 8);
  // The mask covers bits 7 to 15 of each unit: 0x007F passes, 0x0080 and 0x0100 do not.
  return (w & 0xFF80FF80FF80FF80ull) == 0;
}

// Overflow concerns the size of the output, the other faults the bytes read; RaiseInvalidText
// tells them apart for that reason.
enum class DecodeFault { None, BadLead, BadContinuation, CutOff, Overflow, Range };

// Decodes bytes[start, end) into out[0, outSize). Returns the units written, or -1 with the
// fault set. Shared by the raising and the non-raising readers.
std::int32_t DecodeCore(const std::uint8_t* bytes, std::int32_t start, std::int32_t end,
                        char16_t* out, std::int32_t outSize, DecodeFault& fault) {
  fault = DecodeFault::None;
  std::int32_t i = start;
  std::int32_t j = 0;
  while (i < end) {
    // Runs of ASCII are the common case in stored text.
    while (i + 8 <= end && j + 8 <= outSize && EightAscii(bytes + i)) {
      for (int k = 0; k < 8; ++k) out[j + k] = bytes[i + k];
      i += 8;
      j += 8;
    }
    // The fast loop may have used up the input, and bytes[i] would then lie beyond the range.
    if (i >= end) break;
    std::uint32_t b = bytes[i];
    if (b < 0x80) {
      if (j >= outSize) return fault = DecodeFault::Overflow, -1;
      out[j++] = static_cast<char16_t>(b);
      ++i;
      continue;
    }
    int length;
    std::uint32_t value;
    // 0x80 to 0xBF only continue a sequence, and from 0xF8 on no sequence of up to four bytes
    // begins.
    if (b < 0xC0 || b > 0xF7) return fault = DecodeFault::BadLead, -1;
    if (b < 0xE0) {
      length = 2;
      value = b & 0x1F;
    } else if (b < 0xF0) {
      length = 3;
      value = b & 0x0F;
    } else {
      length = 4;
      value = b & 0x07;
    }
    // Tested before the continuation bytes are read, which keeps those reads below end.
    if (end - i < length) return fault = DecodeFault::CutOff, -1;
    for (int k = 1; k < length; ++k) {
      std::uint32_t c = bytes[i + k];
      if ((c & 0xC0) != 0x80) return fault = DecodeFault::BadContinuation, -1;
      // Each continuation byte adds six bits: E2 82 AC gives 2, then 0x82, then 0x20AC.
      value = (value << 6) | (c & 0x3F);
    }
    i += length;
    // An overlong form spends more bytes on its value than the value needs. Only a character's
    // shortest form is that character: C0 AF must not become a '/' of a path, nor C0 80 a 0.
    if (value < (length == 2 ? 0x80u : (length == 3 ? 0x800u : 0x10000u))) value = 0xFFFD;
    if (value < 0x10000) {
      if (j >= outSize) return fault = DecodeFault::Overflow, -1;
      out[j++] = static_cast<char16_t>(value);
    } else {
      // Four bytes carry 21 bits, up to 0x1FFFFF, so the end of the code space needs its own test.
      if (value > 0x10FFFF) return fault = DecodeFault::Range, -1;
      if (j + 2 > outSize) return fault = DecodeFault::Overflow, -1;
      // 0x1F600 leaves 0xF600, whose upper part 0x3D and lower part 0x200 give D83D DE00.
      value -= 0x10000;
      out[j++] = static_cast<char16_t>(0xD800 + (value >> 10));
      out[j++] = static_cast<char16_t>(0xDC00 + (value & 0x3FF));
    }
  }
  return j;
}

[[noreturn]] void RaiseDecodeFault(DecodeFault fault) {
  switch (fault) {
    case DecodeFault::BadLead:
    case DecodeFault::BadContinuation:
      KYV_ASSERT_FAIL("Invalid UTF8 Char");
    case DecodeFault::CutOff:
      KYV_ASSERT_FAIL("Not Enought UTF8 Data");
    case DecodeFault::Range:
      KYV_ASSERT_FAIL("Invalud Unicode Range");
    default:
      KYV_ASSERT_FAIL("");
  }
}

// The reading functions' answer to bytes that are not UTF-8 (too small an output is ours).
[[noreturn]] void RaiseInvalidText(DecodeFault fault) {
  switch (fault) {
    case DecodeFault::BadLead:
    case DecodeFault::BadContinuation:
      throw EUTF8Error("Invalid UTF8 Char");
    case DecodeFault::CutOff:
      throw EUTF8Error("Not Enought UTF8 Data");
    case DecodeFault::Range:
      throw EUTF8Error("Invalud Unicode Range");
    default:
      // Ends in an assertion: DecodeRange takes the output size from ScanUTF8, so an overflow
      // would mean that the scan and DecodeCore disagree.
      RaiseDecodeFault(fault);
  }
}

std::u16string WidenAscii(const std::uint8_t* bytes, std::int32_t count) {
  // One byte becomes one unit, which is right only for bytes below 0x80; ScanUTF8 has to have
  // found the range pure ASCII.
  std::u16string result(static_cast<std::size_t>(count), u'\0');
  for (std::int32_t i = 0; i < count; ++i) result[i] = bytes[i];
  return result;
}

// Decodes a validated, already cut range. raise selects the failing or the quiet form.
bool DecodeRange(std::span<const std::uint8_t> bytes, std::int32_t start, std::int32_t count,
                 std::u16string& result, bool raise) {
  result.clear();
  if (count <= 0) return true;
  // ScanUTF8 moves position forward, so start is kept for the decoding that follows.
  std::int32_t position = start;
  std::int32_t units = 0;
  std::int32_t end = start + count;
  switch (ScanUTF8(bytes, position, units, end)) {
    case UTF8ScanEmpty:
      return true;
    case UTF8ScanAscii:
      KYV_ASSERT(units == count, "");
      result = WidenAscii(bytes.data() + start, count);
      return true;
    case UTF8ScanValid: {
      KYV_ASSERT(position == end, "");
      result.resize(static_cast<std::size_t>(units));
      DecodeFault fault;
      std::int32_t written = DecodeCore(bytes.data(), start, end, result.data(), units, fault);
      // The scan checks the form of the sequences but not their values: F4 90 80 80 passes it and
      // fails here, being 0x110000.
      if (written < 0) {
        result.clear();
        if (raise) RaiseInvalidText(fault);
        return false;
      }
      // A four-byte sequence is counted as two units; an overlong one below U+10000 gives one.
      result.resize(static_cast<std::size_t>(written));
      return true;
    }
    case UTF8ScanInvalid:
      // The scan does not say whether a lead or a continuation byte was bad; both faults raise the
      // same message.
      if (raise) RaiseInvalidText(DecodeFault::BadLead);
      return false;
    case UTF8ScanCutOff:
      if (raise) RaiseInvalidText(DecodeFault::CutOff);
      return false;
    default:
      KYV_ASSERT_FAIL("");
  }
}

}  // namespace

bool CodePointToSurrogates(std::uint32_t codePoint, char16_t& first, char16_t& second) {
  if (codePoint < 0x10000) {
    first = static_cast<char16_t>(codePoint);
    second = 0;
    return false;
  }
  KYV_ASSERT(codePoint <= 0x10FFFF, "Invalud Unicode Range");
  codePoint -= 0x10000;
  first = static_cast<char16_t>(0xD800 + (codePoint >> 10));
  second = static_cast<char16_t>(0xDC00 + (codePoint & 0x3FF));
  return true;
}

std::int32_t UTF8LengthOfRange(std::u16string_view text, std::int32_t start, std::int32_t count) {
  std::int32_t from = CutTextRange(text.size(), start, count);
  // Three bytes per unit can exceed the 32-bit result: 800 million units from 0x800 on need 2400
  // million bytes. The sum is therefore 64-bit and tested at the end.
  std::int64_t length = 0;
  std::int32_t i = from;
  const std::int32_t e = from + count;
  while (i < e) {
    if (i + 4 <= e && FourAsciiUnits(text.data() + i)) {
      length += 4;
      i += 4;
    } else {
      length += UnitLength(text[i++]);
    }
  }
  KYV_ASSERT(length <= Int32MaxWide, "Text too long for UTF-8");
  return static_cast<std::int32_t>(length);
}

std::int32_t EncodeUTF8Buffer(std::u16string_view text, std::int32_t start, std::int32_t count,
                              std::span<std::uint8_t> buffer, std::int32_t& position,
                              std::int32_t limit) {
  // A start below 1 is not raised here but converts nothing, so the callers below raise it
  // themselves.
  if (start < 1 || position < 0) return 0;
  std::int32_t from = CutTextRange(text.size(), start, count);
  // limit is an index counted from the beginning of the buffer, not from position; the buffer's
  // own size wins when it is smaller.
  std::int64_t stop = limit;
  if (stop > static_cast<std::int64_t>(buffer.size()))
    stop = static_cast<std::int64_t>(buffer.size());
  std::uint8_t* out = buffer.data();
  std::int64_t p = position;
  std::int32_t i = from;
  const std::int32_t e = from + count;
  while (i < e) {
    while (i + 4 <= e && p + 4 <= stop && FourAsciiUnits(text.data() + i)) {
      for (int k = 0; k < 4; ++k) out[p + k] = static_cast<std::uint8_t>(text[i + k]);
      i += 4;
      p += 4;
    }
    if (i >= e) break;
    std::uint32_t u = text[i];
    if (u < 0x80) {
      // A unit that does not fit whole is not begun, so the output never ends inside a sequence.
      // The caller learns from the result how many units were taken and from position where to go
      // on.
      if (p + 1 > stop) break;
      out[p++] = static_cast<std::uint8_t>(u);
    } else if (u < 0x800) {
      if (p + 2 > stop) break;
      // 0x00E9 gives C0 | 3 and 80 | 29, that is C3 A9.
      out[p++] = static_cast<std::uint8_t>(0xC0 | (u >> 6));
      out[p++] = static_cast<std::uint8_t>(0x80 | (u & 0x3F));
    } else {
      if (p + 3 > stop) break;
      // Surrogates come here one at a time: D83D becomes ED A0 BD.
      out[p++] = static_cast<std::uint8_t>(0xE0 | (u >> 12));
      out[p++] = static_cast<std::uint8_t>(0x80 | ((u >> 6) & 0x3F));
      out[p++] = static_cast<std::uint8_t>(0x80 | (u & 0x3F));
    }
    ++i;
  }
  position = static_cast<std::int32_t>(p);
  return i - from;
}

std::vector<std::uint8_t> UTF16ToUTF8Bytes(std::u16string_view text, std::int32_t start,
                                           std::int32_t count) {
  // Called only to cut count to the units left; the index it answers is not needed, as the
  // functions below take a 1-based start.
  CutTextRange(text.size(), start, count);
  if (count <= 0) return {};
  if (start < 1) start = 1;
  std::int32_t length = UTF8LengthOfRange(text, start, count);
  std::vector<std::uint8_t> result(static_cast<std::size_t>(length));
  std::int32_t position = 0;
  std::int32_t done = EncodeUTF8Buffer(text, start, count, result, position, length);
  // Measuring and writing have to agree to the byte, or the result would end in unwritten zeros or
  // lack units.
  KYV_ASSERT(done == count && position == length, "");
  return result;
}

std::string UTF16RangeToUTF8(std::u16string_view text, std::int32_t start, std::int32_t count) {
  CutTextRange(text.size(), start, count);
  if (count <= 0) return {};
  if (start < 1) start = 1;
  std::int32_t length = UTF8LengthOfRange(text, start, count);
  std::string result(static_cast<std::size_t>(length), '\0');
  std::int32_t position = 0;
  // The bytes go straight into the string's own storage, so result must not be resized while out
  // is in use.
  std::span<std::uint8_t> out(reinterpret_cast<std::uint8_t*>(result.data()), result.size());
  std::int32_t done = EncodeUTF8Buffer(text, start, count, out, position, length);
  KYV_ASSERT(done == count && position == length, "");
  return result;
}

std::string UTF16ToUTF8(std::u16string_view text) {
  return UTF16RangeToUTF8(text, 1, std::numeric_limits<std::int32_t>::max());
}

std::int32_t ScanUTF8(std::span<const std::uint8_t> bytes, std::int32_t& position,
                      std::int32_t& units, std::int32_t end) {
  if (static_cast<std::int64_t>(end) > static_cast<std::int64_t>(bytes.size()))
    end = static_cast<std::int32_t>(bytes.size());
  if (position < 0) position = 0;
  const std::uint8_t* p = bytes.data();
  std::int32_t i = position;
  // count is the number of UTF-16 units needed, ascii the part of it that came from ASCII bytes. A
  // longer sequence adds to count alone, so the two are equal only for pure ASCII.
  std::int64_t count = 0;
  std::int64_t ascii = 0;
  // Stays -1 while no fault is met, so the codes for faults have to be 0 or more.
  std::int32_t result = -1;
  while (i < end) {
    while (i + 8 <= end && EightAscii(p + i)) {
      i += 8;
      count += 8;
      ascii += 8;
    }
    if (i >= end) break;
    std::uint8_t b = p[i];
    if (b < 0x80) {
      ++i;
      ++count;
      ++ascii;
      continue;
    }
    int length;
    if (b < 0xC0 || b > 0xF7) {
      result = UTF8ScanInvalid;
      break;
    }
    length = b < 0xE0 ? 2 : (b < 0xF0 ? 3 : 4);
    // Tested before the continuation bytes, so a sequence that is both short and malformed answers
    // UTF8ScanCutOff.
    if (end - i < length) {
      result = UTF8ScanCutOff;
      break;
    }
    bool good = true;
    for (int k = 1; k < length; ++k)
      if ((p[i + k] & 0xC0) != 0x80) good = false;
    if (!good) {
      result = UTF8ScanInvalid;
      break;
    }
    count += length == 4 ? 2 : 1;
    i += length;
  }
  // Set after a fault too: position is then the lead byte of the faulty sequence, and units counts
  // what came before it. A caller reading in pieces can carry the bytes from there over to the
  // next piece.
  position = i;
  units = static_cast<std::int32_t>(count);
  if (result >= 0) return result;
  if (count == 0) return UTF8ScanEmpty;
  return ascii == count ? UTF8ScanAscii : UTF8ScanValid;
}

std::int32_t DecodeUTF8Buffer(std::span<const std::uint8_t> bytes, std::int32_t start,
                              std::int32_t end, std::u16string& dest) {
  if (start < 0) start = 0;
  if (static_cast<std::int64_t>(end) > static_cast<std::int64_t>(bytes.size()))
    end = static_cast<std::int32_t>(bytes.size());
  if (end <= start) return 0;
  DecodeFault fault;
  // dest is not resized: its present size is the room there is, and units beyond the number
  // answered keep their old values. A fault ends in an assertion here, not in an EUTF8Error.
  std::int32_t written = DecodeCore(bytes.data(), start, end, dest.data(),
                                    static_cast<std::int32_t>(dest.size()), fault);
  if (written < 0) RaiseDecodeFault(fault);
  return written;
}

std::u16string UTF8BufferToUTF16(std::span<const std::uint8_t> bytes, std::int32_t start,
                                 std::int32_t count) {
  // Cutting first keeps start + count inside the bytes, which DecodeRange relies on. A range left
  // empty gives an empty text and no error.
  start = CutByteRange(bytes.size(), start, count);
  std::u16string result;
  DecodeRange(bytes, start, count, result, true);
  return result;
}

bool TryUTF8BufferToUTF16(std::span<const std::uint8_t> bytes, std::int32_t start,
                          std::int32_t count, std::u16string& result) {
  start = CutByteRange(bytes.size(), start, count);
  return DecodeRange(bytes, start, count, result, false);
}

// start and count are bytes, not characters: a range that begins inside a sequence meets a
// continuation byte first and raises EUTF8Error.
std::u16string UTF8RangeToUTF16(std::string_view text, std::int32_t start, std::int32_t count) {
  // Raised before the 1 is taken off, since start - 1 would overflow for the smallest integer.
  if (start < 1) start = 1;
  return UTF8BufferToUTF16(AsBytes(text), start - 1, count);
}

std::u16string UTF8ToUTF16(std::string_view text) {
  // The largest count stands for the whole text, as it is cut to the bytes there are.
  return UTF8RangeToUTF16(text, 1, std::numeric_limits<std::int32_t>::max());
}

}  // namespace kyv
