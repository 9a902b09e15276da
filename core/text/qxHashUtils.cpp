/*
 * Hashes strings and keeps a map from strings to integers in one array, whose entries are items
 * and bucket heads at once. A lookup masks the hash to a bucket and follows Next from its head; an
 * addition appends at Count and doubles a full array first. Growing links the chains anew but
 * leaves each item at its index.
 */
#include "core/text/qxHashUtils.h"

#include "core/base/kvExceptions.h"

namespace kyv {

namespace {

inline std::uint32_t ElfStep(std::uint32_t h, std::uint8_t b) {
  h = (h << 4) + b;
  // The top four bits are mixed into bits 4 to 7 and then cleared, so h stays below 2^28 and the
  // next shift loses no bits.
  const std::uint32_t g = h & 0xF0000000u;
  if (g != 0) h ^= g >> 24;
  return h & 0x0FFFFFFFu;
}

std::int32_t IndexOfHashed(const TIntHashList& list, std::string_view key, std::uint32_t hash) {
  if (list.Capacity <= 0) return -1;
  // Head holds index + 1, so the 0 of an empty bucket becomes -1 and skips the loop.
  for (std::int32_t i = list.Items[hash & (list.Capacity - 1)].Head - 1; i >= 0;
       i = list.Items[i].Next)
    if (list.Items[i].Key == key) return i;
  return -1;
}

}  // namespace

std::uint32_t ElfHash(std::string_view text) {
  std::uint32_t h = 0;
  for (char c : text) h = ElfStep(h, static_cast<std::uint8_t>(c));
  return h;
}

std::uint32_t ElfHashWide(std::u16string_view text) {
  std::uint32_t h = 0;
  for (char16_t c : text) h = ElfStep(h, static_cast<std::uint8_t>(c & 0xFF));
  return h;
}

void TIntHashList::Init() {
  Clear();
}

void TIntHashList::Clear() {
  Items.clear();
  Items.shrink_to_fit();
  Capacity = 0;
  Count = 0;
  FreeHead = 0;
}

void TIntHashList::SetBucketCount(std::int32_t n) {
  KYV_ASSERT(n >= 0 && (n & (n - 1)) == 0 && n >= Count, "");
  for (auto& item : Items) item.Head = 0;
  Items.resize(n);
  Capacity = n;
  for (std::int32_t i = 0; i < Count; ++i) {
    // The stored hash is masked anew: hash 21 lies in bucket 5 of 16 but in bucket 21 of 32.
    TIntHashItem& head = Items[Items[i].Hash & (n - 1)];
    Items[i].Next = head.Head - 1;
    head.Head = i + 1;
  }
}

// Does not look for the key, so the caller has to know that it is absent, as SetValue does; a
// second item with the same key would hide the first.
std::int32_t TIntHashList::AddItem(std::string_view key, std::uint32_t hash, std::int32_t value) {
  if (Count >= Capacity) {
    KYV_ASSERT(Capacity <= 0x20000000, "");
    SetBucketCount(Capacity == 0 ? 16 : Capacity * 2);
  }
  KYV_ASSERT(Count < Capacity, "");
  const std::int32_t index = Count++;
  TIntHashItem& item = Items[index];
  item.Key = std::string(key);
  item.Hash = hash;
  item.Value = value;
  TIntHashItem& head = Items[hash & (Capacity - 1)];
  item.Next = head.Head - 1;
  head.Head = index + 1;
  return index;
}

std::int32_t TIntHashList::IndexOf(std::string_view key) const {
  return IndexOfHashed(*this, key, ElfHash(key));
}

std::int32_t TIntHashList::GetValue(std::string_view key, std::int32_t defaultValue) const {
  const std::int32_t i = IndexOf(key);
  return i >= 0 ? Items[i].Value : defaultValue;
}

void TIntHashList::SetValue(std::string_view key, std::int32_t value) {
  const std::uint32_t hash = ElfHash(key);
  const std::int32_t i = IndexOfHashed(*this, key, hash);
  if (i >= 0)
    Items[i].Value = value;
  else
    AddItem(key, hash, value);
}

}  // namespace kyv
