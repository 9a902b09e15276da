// The ELF hash of 8-bit and UTF-16 strings, and TIntHashList, a compact map from 8-bit string
// keys to 32-bit integers.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace kyv {

// The hash function of the System V ELF object format; never above 2^28 - 1.
std::uint32_t ElfHash(std::string_view text);
// The same over the low bytes of the units (the high byte of every unit is ignored).
std::uint32_t ElfHashWide(std::u16string_view text);

struct TIntHashItem {
  std::string Key;
  std::uint32_t Hash = 0;  // ElfHash of Key
  std::int32_t Value = 0;
  std::int32_t Next = -1;  // next item of the same chain, -1 at its end
  // 1 + index of the first item of the chain of the bucket numbered like this item; 0 empty.
  std::int32_t Head = 0;
};

// One array serves as the items and as the bucket heads: entry i is item i and the head of
// bucket i. Items are never removed.
struct TIntHashList {
  std::vector<TIntHashItem> Items;
  std::int32_t Capacity = 0;  // the array's length: 0 or a power of two, and the bucket count
  std::int32_t Count = 0;     // items in use, indexes 0..Count-1
  std::int32_t FreeHead = 0;  // stays 0

  void Init();
  void Clear();
  // Resizes to n buckets (0 or a power of two) and links the items again.
  void SetBucketCount(std::int32_t n);
  // Appends an item and links it at the head of its bucket; answers its index.
  std::int32_t AddItem(std::string_view key, std::uint32_t hash, std::int32_t value);
  // Index of the item with exactly this key (case-sensitive), -1 when absent.
  std::int32_t IndexOf(std::string_view key) const;
  std::int32_t GetValue(std::string_view key, std::int32_t defaultValue) const;
  // Replaces the value of an existing key, else adds an item.
  void SetValue(std::string_view key, std::int32_t value);
};

}  // namespace kyv
