/*
 * Counts set bits, rounds up to a power of two and keeps a resizable bit array packed eight to a
 * byte. SetSize upholds the rule the rest leans on: stored bits at or beyond FSize are zero, so
 * growing exposes clear bits. GetBit and SetBit check the index against FSize before touching
 * storage, and both searches read through GetBit except where FindNext skips whole bytes.
 */
#include "core/text/qxBitUtils.h"

#include <algorithm>
#include <array>

#include "core/base/kvExceptions.h"

namespace kyv {

namespace {

constexpr std::array<std::uint8_t, 256> BitCountTable = [] {
  std::array<std::uint8_t, 256> table{};
  // Entry i >> 1 is already filled because it is smaller than i; entry 6 is 0 plus entry 3, giving
  // 2.
  for (int i = 1; i < 256; ++i) table[i] = static_cast<std::uint8_t>((i & 1) + table[i >> 1]);
  return table;
}();

}  // namespace

std::uint32_t PopCount32(std::uint32_t v) {
  v = (v & 0x55555555u) + ((v >> 1) & 0x55555555u);
  v = (v & 0x33333333u) + ((v >> 2) & 0x33333333u);
  v = (v & 0x0F0F0F0Fu) + ((v >> 4) & 0x0F0F0F0Fu);
  v = (v & 0x00FF00FFu) + ((v >> 8) & 0x00FF00FFu);
  return (v & 0x0000FFFFu) + (v >> 16);
}

std::uint32_t CountBits(std::uint32_t v) {
  return BitCountTable[v & 0xFF] + BitCountTable[(v >> 8) & 0xFF] +
         BitCountTable[(v >> 16) & 0xFF] + BitCountTable[v >> 24];
}

std::uint32_t NextPowerOfTwo(std::uint32_t v) {
  // For 5 the loop leaves 4, which is below 5 and so doubles to 8; for 8 it leaves 8 itself.
  std::uint32_t high = v;
  while (high & (high - 1)) high &= high - 1;  // isolate the highest set bit
  return high < v ? high << 1 : high;          // wraps to 0 above 2^31
}

TBitSet::TBitSet(std::int32_t size) {
  SetSize(size);
}

void TBitSet::Clear() {
  FSize = 0;
  FBits.clear();
  FBits.shrink_to_fit();
}

void TBitSet::SetSize(std::int32_t n) {
  if (n == FSize) return;
  if (n <= 0) {
    Clear();
    return;
  }
  if (n < FSize) {
    // Dropped bits are cleared now because a later growth may reuse their bytes. From 20 down to
    // 10, bits 10 to 15 go singly, then byte 2 whole.
    std::int32_t i = n;
    for (; i < FSize && (i & 7) != 0; ++i)
      FBits[i >> 3] &= static_cast<std::uint8_t>(~(1u << (i & 7)));
    if (i < FSize) std::fill(FBits.begin() + (i >> 3), FBits.begin() + ((FSize - 1) >> 3) + 1, 0);
  } else {
    FBits.resize(static_cast<std::size_t>((n - 1) / 8 + 1), 0);
  }
  FSize = n;
}

bool TBitSet::GetBit(std::int32_t index) const {
  if (index < 0 || index >= FSize) return false;
  return (FBits[index >> 3] >> (index & 7)) & 1;
}

void TBitSet::SetBit(std::int32_t index, bool value) {
  if (index < 0 || index >= FSize) return;
  const auto mask = static_cast<std::uint8_t>(1u << (index & 7));
  if (value)
    FBits[index >> 3] |= mask;
  else
    FBits[index >> 3] &= static_cast<std::uint8_t>(~mask);
}

std::int32_t TBitSet::FindNext(bool value, std::int32_t start, std::int32_t count) const {
  std::int64_t first = start;
  std::int64_t n = count;
  if (first < 0) {
    n += first;
    first = 0;
  }
  // The 64-bit sum cannot overflow on a huge count; a start beyond FSize makes the window empty
  // and is returned unchanged.
  const std::int64_t end = first + std::min<std::int64_t>(n, FSize - first);
  if (end <= first) return static_cast<std::int32_t>(first);
  std::int64_t i = first;
  for (; i < end && (i & 7) != 0; ++i)
    if (GetBit(static_cast<std::int32_t>(i)) == value) return static_cast<std::int32_t>(i);
  const std::uint8_t skip = value ? 0x00 : 0xFF;  // bytes that cannot hold the wanted bit
  while (end - i >= 8 && FBits[i >> 3] == skip) i += 8;
  for (; i < end; ++i) {
    if (GetBit(static_cast<std::int32_t>(i)) == value) return static_cast<std::int32_t>(i);
  }
  return static_cast<std::int32_t>(end);
}

std::int32_t TBitSet::FindLast(bool value) const {
  for (std::int32_t i = FSize - 1; i >= 0; --i)
    if (GetBit(i) == value) return i;
  return FSize;
}

}  // namespace kyv
