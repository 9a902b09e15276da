// TByteString: the system's immutable, reference-counted 8-bit string, carrying UTF-8 wherever
// text is parsed or stored in bulk (INI-tree names and values, JSON, comma lists, map keys), and
// TByteStringBuilder, the growable buffer in which new byte strings are assembled.
//
// Byte positions count from 0, UTF-16 positions from 1. A range is (start, count): unless an
// operation says otherwise a negative start is raised to 0 and the count cut to the bytes left.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/os/WinTypes.h"

namespace kyv {

class TByteStringBuilder;

class TByteString {
 public:
  constexpr TByteString() noexcept = default;
  // A copy of the bytes.
  explicit TByteString(std::string_view bytes);
  explicit TByteString(std::span<const std::uint8_t> bytes);
  TByteString(const TByteString& other) noexcept;
  TByteString(TByteString&& other) noexcept : FBlock(other.FBlock) { other.FBlock = nullptr; }
  TByteString& operator=(const TByteString& other) noexcept;
  TByteString& operator=(TByteString&& other) noexcept;
  ~TByteString() { Release(); }

  std::int32_t Length() const { return FBlock ? FBlock->Length : 0; }
  bool IsEmpty() const { return FBlock == nullptr; }
  // nullptr for the empty string.
  const std::uint8_t* Data() const { return FBlock ? Bytes(FBlock) : nullptr; }
  std::span<const std::uint8_t> Span() const {
    return {Data(), static_cast<std::size_t>(Length())};
  }
  std::string_view View() const {
    return {reinterpret_cast<const char*>(Data()), static_cast<std::size_t>(Length())};
  }
  std::string ToString() const { return std::string(View()); }
  // True when both hold the same array (copies of one another).
  bool SharesArrayWith(const TByteString& other) const { return FBlock == other.FBlock; }

  friend bool operator==(const TByteString& a, const TByteString& b) {
    return a.FBlock == b.FBlock || a.View() == b.View();
  }

 private:
  // Header and bytes in one allocation; immutable once a TByteString holds it.
  struct Block {
    std::int32_t Refs;
    std::int32_t Length;
  };
  static std::uint8_t* Bytes(Block* block) { return reinterpret_cast<std::uint8_t*>(block + 1); }
  static const std::uint8_t* Bytes(const Block* block) {
    return reinterpret_cast<const std::uint8_t*>(block + 1);
  }
  static Block* Allocate(std::int32_t length);
  static Block* Resize(Block* block, std::int32_t length);
  static void FreeBlock(Block* block);
  void Release() noexcept;

  Block* FBlock = nullptr;
  friend class TByteStringBuilder;
  friend TByteString ByteStrFromUnicode(std::u16string_view, std::int32_t, std::int32_t);
};

using TByteStringArray = std::vector<TByteString>;

// The default wherever a value is missing.
inline const TByteString EmptyByteString;

// 256-bit set of byte values: c is a member when bit c mod 8 of byte c div 8 is set.
struct TByteCharSet {
  std::uint8_t Bits[32] = {};
  bool Contains(std::uint8_t c) const { return (Bits[c >> 3] >> (c & 7)) & 1; }
  void Include(std::uint8_t c) { Bits[c >> 3] |= static_cast<std::uint8_t>(1u << (c & 7)); }
  void IncludeRange(std::uint8_t first, std::uint8_t last) {
    for (int c = first; c <= last; ++c) Include(static_cast<std::uint8_t>(c));
  }
};

// Construction and conversion.
TByteString ByteStrFromUnicode(std::u16string_view text, std::int32_t start = 1,
                               std::int32_t count = 0x7FFFFFFF);
TByteString ByteStrFromInt(std::int32_t value);
TByteString ByteStrFromFloat(double value, std::int32_t digits);
TByteString ByteStrFromGUID(const win::GUID& guid);
// Decodes the range; text that is not UTF-8 fails as UTF8BufferToUTF16 does.
std::u16string ByteStrToUnicode(const TByteString& s, std::int32_t start = 0,
                                std::int32_t count = 0x7FFFFFFF);
// The whole string without a forced copy shares the source's array.
TByteString ByteStrCopy(const TByteString& s, std::int32_t start, std::int32_t count,
                        bool forceCopy = false);
// Copies the range into buffer from position (negative raised to 0), as much as fits; returns
// the bytes copied.
std::int32_t ByteStrCopyToBuffer(const TByteString& s, std::int32_t start, std::int32_t count,
                                 std::span<std::uint8_t> buffer, std::int32_t position);

// Queries.
inline std::int32_t ByteStrLength(const TByteString& s) {
  return s.Length();
}
inline bool ByteStrIsEmpty(const TByteString& s) {
  return s.IsEmpty();
}
// The byte at a 0-based position the caller has checked (0 outside the string).
inline std::uint8_t ByteStrByteAt(const TByteString& s, std::int32_t position) {
  return position >= 0 && position < s.Length() ? s.Data()[position] : 0;
}
std::int32_t ByteStrClampCount(const TByteString& s, std::int32_t start, std::int32_t count);
std::int32_t ByteStrSkipUntilSet(const TByteString& s, std::int32_t start, const TByteCharSet& set);
std::int32_t ByteStrSkipWhileSet(const TByteString& s, std::int32_t start, const TByteCharSet& set);
std::uint32_t ByteStrHash(const TByteString& s, std::int32_t start = 0,
                          std::int32_t count = 0x7FFFFFFF);
// The case-insensitive key hash of the INI tree, the maps and the JSON key lists.
std::uint32_t ByteStrHashNoCase(const TByteString& s, std::int32_t start = 0,
                                std::int32_t count = 0x7FFFFFFF);

// Comparisons: 0 for equal, negative when the first operand orders first.
bool ByteStrSameRange(const TByteString& a, const TByteString& b, std::int32_t start,
                      std::int32_t count);
bool ByteStrSameBuffer(const TByteString& a, std::span<const std::uint8_t> buffer,
                       std::int32_t start, std::int32_t count);
std::int32_t ByteStrCompareNoCase(const TByteString& a, const TByteString& b, std::int32_t start,
                                  std::int32_t count);
std::int32_t ByteStrCompareUnicode(const TByteString& a, std::u16string_view text,
                                   std::int32_t start = 1, std::int32_t count = 0x7FFFFFFF);
// The name comparison of the INI tree and the maps.
std::int32_t ByteStrCompareUnicodeNoCase(const TByteString& a, std::u16string_view text,
                                         std::int32_t start = 1, std::int32_t count = 0x7FFFFFFF);
std::int32_t ByteStrRangeCompareUnicode(const TByteString& a, std::int32_t startA,
                                        std::int32_t countA, std::u16string_view text,
                                        std::int32_t start, std::int32_t count);
std::int32_t ByteStrRangeCompareUnicodeNoCase(const TByteString& a, std::int32_t startA,
                                              std::int32_t countA, std::u16string_view text,
                                              std::int32_t start, std::int32_t count);

// Number reading: never raises, the default comes back on any fault. Leading blanks (space and
// byte 8) and one sign are allowed, trailing bytes of any kind are not.
std::int32_t ByteStrToIntDef(const TByteString& s, std::int32_t start, std::int32_t count);
std::int32_t ByteStrRangeToIntDef(const TByteString& s, std::int32_t def, std::int32_t start,
                                  std::int32_t count);
std::int64_t ByteStrRangeToInt64Def(const TByteString& s, std::int64_t def, std::int32_t start,
                                    std::int32_t count);
// True only for exactly the one byte "1".
bool ByteStrRangeToBool(const TByteString& s, std::int32_t start, std::int32_t count);
double ByteStrToFloatDef(const TByteString& s, std::int32_t start, std::int32_t count);
double ByteStrRangeToFloatDef(const TByteString& s, double def, std::int32_t start,
                              std::int32_t count);
std::uint32_t ByteStrToHexIntDef(const TByteString& s, std::int32_t start, std::int32_t count);
// Hexadecimal digits only (no blanks, sign or prefix); the empty range gives 0.
std::uint32_t ByteStrRangeToHexInt(const TByteString& s, std::uint32_t def, std::int32_t start,
                                   std::int32_t count);

// Exponentiation by squaring with an integer exponent; a negative one gives 1 / base^-n.
double IntPowerFloat(double base, std::int32_t exponent);

// A growable byte buffer. Positions are byte positions in the builder; -1 or any value beyond
// Count appends. Each insert returns the position at which its bytes were placed.
class TByteStringBuilder {
 public:
  TByteStringBuilder() = default;
  TByteStringBuilder(const TByteStringBuilder&) = delete;
  TByteStringBuilder& operator=(const TByteStringBuilder&) = delete;
  TByteStringBuilder(TByteStringBuilder&& other) noexcept;
  TByteStringBuilder& operator=(TByteStringBuilder&& other) noexcept;
  ~TByteStringBuilder();

  // Makes room for n bytes at position; fill is a byte value 0..255 written into the new room,
  // or -1 for none.
  std::int32_t InsertSpace(std::int32_t position, std::int32_t n, std::int32_t fill = -1);
  std::int32_t InsertByteStr(std::int32_t position, const TByteString& s, std::int32_t start = 0,
                             std::int32_t count = 0x7FFFFFFF);
  std::int32_t InsertBuffer(std::int32_t position, std::span<const std::uint8_t> buffer,
                            std::int32_t start, std::int32_t count);
  // Returns the byte's index.
  std::int32_t AddByte(std::uint8_t b);
  std::int32_t InsertUnicode(std::int32_t position, std::u16string_view text,
                             std::int32_t start = 1, std::int32_t count = 0x7FFFFFFF);
  std::int32_t InsertInt(std::int32_t position, std::int32_t value);
  std::int32_t InsertInt64(std::int32_t position, std::int64_t value);
  // Fixed-point text with the given digits after the point, trailing zeros (and a bare point)
  // removed: 2.0 gives "2", 0.5 gives "0.5".
  std::int32_t InsertFloat(std::int32_t position, double value, std::int32_t digits);
  std::int32_t InsertGUID(std::int32_t position, const win::GUID& guid);

  // Bytes written so far.
  std::int32_t Count() const { return FData ? FCount : 0; }
  std::int32_t Capacity() const { return FData ? FData->Length : 0; }
  // The bytes written so far (nullptr when there are none), for filling space made by
  // InsertSpace.
  std::uint8_t* Data() { return FData ? TByteString::Bytes(FData) : nullptr; }
  const std::uint8_t* Data() const { return FData ? TByteString::Bytes(FData) : nullptr; }

  // Hands the bytes over to a TByteString without copying them and empties the builder.
  TByteString GetResult();

 private:
  TByteString::Block* FData = nullptr;  // its Length is the capacity
  std::int32_t FCount = 0;
};

}  // namespace kyv
