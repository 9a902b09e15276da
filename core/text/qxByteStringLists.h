// What the system does with the bytes of a TByteString beyond the string itself: walking its
// lines, splitting it at a separator (TCommaList, the form of INI values such as points,
// colours and option lists) and reading key/value lists such as "name=a; id=b".
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/text/qxByteString.h"

namespace kyv {

// Line breaks are CR and LF; CR LF, LF CR, CR and LF each count as one break.
// Length of the line from start to the next CR or LF or the end; false (length 0) when start is
// at or beyond the end.
bool ByteStrLineLength(const TByteString& text, std::int32_t start, std::int32_t& length);
// Moves past the current line (start, length) and its break to the next line and sets length to
// that line's length; true when a break was passed.
bool ByteStrNextLine(const TByteString& text, std::int32_t& start, std::int32_t& length);

// A byte string split at a separator byte. Fields are not trimmed; an empty field reads as
// missing. Up to five separators below byte 63 are kept without any allocation.
class TCommaList {
 public:
  void SetText(const TByteString& text, std::uint8_t separator);
  void SetUnicodeText(std::u16string_view text, std::uint8_t separator);
  // Number of fields: 0 for an empty text, else separators + 1.
  std::int32_t Count() const;
  // Position of separator n (0-based), -1 beyond the last.
  std::int32_t SeparatorPos(std::int32_t n) const;
  // Start and length of field n; true only when the field exists and is not empty.
  bool GetRange(std::int32_t n, std::int32_t& start, std::int32_t& length) const;
  std::u16string GetString(std::int32_t n) const;
  TByteString GetByteStr(std::int32_t n) const;
  std::int32_t GetInt(std::int32_t n, std::int32_t def) const;
  double GetFloat(std::int32_t n, double def) const;
  const TByteString& Text() const { return FText; }
  // True once the separators no longer fit the packed form.
  bool UsesPositionArray() const { return FCount > 0; }

 private:
  std::int32_t SeparatorCount() const;
  void AddSeparator(std::int32_t position);

  // 0: no separator; negative: packed form (bit 31 and five 6-bit groups holding position + 1);
  // positive: the number of separators held in FPositions.
  TByteString FText;
  std::int32_t FCount = 0;
  std::vector<std::int32_t> FPositions;  // its size is the capacity
};

struct TByteStringList {
  TByteStringArray Items;

  std::int32_t Count() const { return static_cast<std::int32_t>(Items.size()); }
  // Appends an empty entry and returns its index.
  std::int32_t AddSlot();
  std::int32_t Add(const TByteString& s);
};

// Reads key/value texts whose keys come in a fixed order, such as "name=a; id=b". The inherited
// list holds the key names; each key fills one slot of the values.
struct TPListParser : TByteStringList {
  // Key index to slot; empty while every key's slot is its own index.
  std::vector<std::int32_t> Slots;

  // Slots must increase from key to key.
  void AddKey(std::u16string_view name, std::int32_t slot);
  // Reads the pairs of text into the slots of values. Returns the number of pairs read, or
  // -1 - p when the text is malformed at byte p (values read before stay).
  std::int32_t Parse(TByteStringList& values, const TByteString& text, std::uint8_t separator,
                     std::uint8_t pairSeparator) const;

 private:
  std::int32_t SlotOf(std::int32_t key) const;
};

}  // namespace kyv
