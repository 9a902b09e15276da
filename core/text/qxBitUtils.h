// Bit counting, the next power of two, and TBitSet, a resizable array of bits.
#pragma once

#include <cstdint>
#include <vector>

#include "core/base/SysObj.h"

namespace kyv {

// Number of set bits by parallel counting (pairs, nibbles, bytes, halves).
std::uint32_t PopCount32(std::uint32_t v);
// Number of set bits, summed from a table of the 256 byte values.
std::uint32_t CountBits(std::uint32_t v);
// The smallest power of two at or above v; 0 for 0 and for values above 2^31 (no such 32-bit
// power exists).
std::uint32_t NextPowerOfTwo(std::uint32_t v);

class TBitSet : public TRefObject {
 public:
  // A set of that many clear bits (none for 0 or less).
  explicit TBitSet(std::int32_t size = 0);

  std::int32_t Size() const { return FSize; }
  // Bit i is bit i mod 8 of byte i div 8; bits beyond Size in the last byte are always clear.
  const std::vector<std::uint8_t>& Bits() const { return FBits; }

  // Size 0, storage released.
  void Clear();
  void SetSize(std::int32_t n);
  // False for an index outside 0..Size-1.
  bool GetBit(std::int32_t index) const;
  // An index outside 0..Size-1 is ignored.
  void SetBit(std::int32_t index, bool value);
  // First index in the window start..start+count-1 (cut to 0..Size-1) whose bit equals the
  // value; the window's end when none.
  std::int32_t FindNext(bool value, std::int32_t start, std::int32_t count) const;
  // The highest index whose bit equals the value; Size when none.
  std::int32_t FindLast(bool value) const;

 private:
  std::int32_t FSize = 0;
  std::vector<std::uint8_t> FBits;
};

}  // namespace kyv
