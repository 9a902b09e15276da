// Value types and small helpers used everywhere: integer rectangles and points, index ranges,
// number and GUID texts, integer clamping and scaling, and reads and writes of numbers at byte
// offsets of buffers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "core/base/SysObj.h"

namespace kyv {

// The platform's integer point, size and rectangle; right and bottom are exclusive.
struct TPoint {
  std::int32_t x = 0;
  std::int32_t y = 0;
  friend bool operator==(const TPoint&, const TPoint&) = default;
};

struct TSize {
  std::int32_t cx = 0;
  std::int32_t cy = 0;
  friend bool operator==(const TSize&, const TSize&) = default;
};

struct TRect {
  std::int32_t left = 0;
  std::int32_t top = 0;
  std::int32_t right = 0;
  std::int32_t bottom = 0;
  friend bool operator==(const TRect&, const TRect&) = default;
};

inline TPoint Point(std::int32_t x, std::int32_t y) {
  return {x, y};
}
inline TRect Rect(std::int32_t left, std::int32_t top, std::int32_t right, std::int32_t bottom) {
  return {left, top, right, bottom};
}

// An index range (First, Count); a Count of 0 or below is empty.
struct TRange {
  std::int32_t First = 0;
  std::int32_t Count = 0;

  void Init(std::int32_t first, std::int32_t count) {
    First = first;
    Count = count;
  }
  void SetFirstLast(std::int32_t first, std::int32_t last);
  std::int32_t Last() const;
  bool IsEmpty() const { return Count <= 0; }
  // Cuts the range to the part it shares with other; the Count may end at 0 or below.
  void Intersect(const TRange& other);
  // Grows the range to cover index; an empty range becomes that single index.
  void Include(std::int32_t index);
  friend bool operator==(const TRange&, const TRange&) = default;
};

using TDynStringArray = std::vector<std::u16string>;

// The box record of the 3D device layer (the layout of D3D11_BOX).
struct TD3D11Box {
  std::uint32_t left = 0;
  std::uint32_t top = 0;
  std::uint32_t front = 0;
  std::uint32_t right = 0;
  std::uint32_t bottom = 0;
  std::uint32_t back = 0;
};
TD3D11Box& MakeD3D11Box(TD3D11Box& box, std::uint32_t left, std::uint32_t top, std::uint32_t front,
                        std::uint32_t right, std::uint32_t bottom, std::uint32_t back);

// Number texts.
std::u16string IntToText(std::int32_t value);
// Fill characters go in front of the whole text, sign included.
std::u16string IntToTextPadded(std::int32_t value, std::int32_t width, char16_t fill);
// Upper-case hexadecimal digits, at least minDigits of them.
std::u16string IntToHexDigits(std::uint32_t value, std::int32_t minDigits);
// Fixed-point text with the given decimals, trailing zeros (and a bare ".") cut.
std::u16string FloatToTextTrim(double value, std::int32_t decimals);

// count units of buf from index (0-based); an empty string for a count of 0 or below.
std::u16string UnicodeFromBuffer(const char16_t* buf, std::ptrdiff_t index, std::int32_t count);

bool SameBytes(const void* a, const void* b, std::size_t length);
bool SameGUID(const TGUID& a, const TGUID& b);
void NewGUID(TGUID& guid);

// Hexadecimal digits written into text at a 1-based position, most significant first. Digits
// that would fall outside the text are dropped: the text never grows.
void PutHexByte(std::u16string& text, std::int32_t pos, std::uint8_t value);
void PutHexWord(std::u16string& text, std::int32_t pos, std::uint16_t value);
void PutHexDWord(std::u16string& text, std::int32_t pos, std::uint32_t value);
// The 36 characters XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX from pos.
void PutGUIDDigits(std::u16string& text, std::int32_t pos, const TGUID& guid);
// "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}".
std::u16string GUIDToText(const TGUID& guid);

// The minimum when value is below it, else the maximum when value is above it (the minimum is
// tested first, so it wins when minimum > maximum).
inline std::int32_t ClampInt(std::int32_t value, std::int32_t minimum, std::int32_t maximum) {
  if (value < minimum) return minimum;
  if (value > maximum) return maximum;
  return value;
}
// a × b in 64 bits divided by c, truncated toward zero. A c of 0 is outside the contract and
// answers 0.
std::int32_t MulDivTrunc(std::int32_t a, std::int32_t b, std::int32_t c);

// Numbers at byte offsets of buffers, without alignment requirements.
std::int32_t BufReadInt32(const void* buf, std::size_t index);
std::int64_t BufReadInt64(const void* buf, std::size_t index);
float BufReadSingle(const void* buf, std::size_t index);
std::int32_t BufReadInt32BE(const void* buf, std::size_t index);
void BufWriteInt32(std::int32_t value, void* buf, std::size_t index);
void BufWriteSingle(float value, void* buf, std::size_t index);

// The common pseudo-random generator of the run time: 0 … n − 1 (0 for n of 0 or below).
std::int32_t Random(std::int32_t n);
// Seeds the common generator from the tick counter.
void Randomize();
// Sets the common generator's seed (repeatable sequences).
void SetRandomSeed(std::uint32_t seed);

}  // namespace kyv
