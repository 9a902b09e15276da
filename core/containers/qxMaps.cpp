/*
 * Stores objects under byte-string keys in a chained hash table, and keeps a plain key list with a
 * separate hash index. Adding to the map takes the next entry from AllocItem and links it at the
 * front of its bucket's chain, so look-ups walk from the newest entry back. In the key list,
 * IndexOf calls BuildHash before it reads a chain; edits that move hashed keys or grow the storage
 * drop the index, and the next look-up rebuilds it.
 */
#include "core/containers/qxMaps.h"

#include <limits>
#include <utility>

#include "core/base/kvExceptions.h"
#include "core/text/qxByteStringUtils.h"

namespace kyv {

namespace {

constexpr std::int32_t WholeString = std::numeric_limits<std::int32_t>::max();

bool SameKey(const TByteString& a, const TByteString& b, bool ignoreCase) {
  if (ignoreCase) return ByteStrCompareNoCase(a, b, 0, WholeString) == 0;
  return ByteStrSameRange(a, b, 0, WholeString);
}

}  // namespace

TObjMap& TObjMap::operator=(TObjMap&& other) noexcept {
  if (this != &other) {
    Clear();
    Items = std::move(other.Items);
    // A moved-from vector has unspecified contents; emptying it keeps the destructor of other from
    // releasing objects that now belong to this map.
    other.Items.clear();
  }
  return *this;
}

std::int32_t TObjMap::IndexOfBytes(const TByteString& key, bool ignoreCase) const {
  if (Items.empty()) return 0;
  // Length 33 gives mask 31, so hashes fall in buckets 0..31, whose heads sit in items 1..32. An
  // empty array would make the subtraction wrap, hence the early return.
  const std::uint32_t mask = static_cast<std::uint32_t>(Items.size()) - 2;
  std::int32_t i = Items[(ByteStrHashNoCase(key) & mask) + 1].Head;
  while (i > 0) {
    if (SameKey(Items[static_cast<std::size_t>(i)].Key, key, ignoreCase)) return i;
    i = Items[static_cast<std::size_t>(i)].Next;
  }
  return 0;
}

TRefObject* TObjMap::Find(const std::u16string& key, bool ignoreCase) const {
  if (Items.empty()) return nullptr;
  const std::uint32_t mask = static_cast<std::uint32_t>(Items.size()) - 2;
  const auto length = static_cast<std::int32_t>(key.size());
  // Entries were linked by ByteStrHashNoCase, so UnicodeHashNoCase has to give the same value for
  // the same text, or the search starts in the wrong chain.
  std::int32_t i = Items[(UnicodeHashNoCase(key, 1, length) & mask) + 1].Head;
  while (i > 0) {
    const TObjMapItem& item = Items[static_cast<std::size_t>(i)];
    const std::int32_t c = ignoreCase ? ByteStrCompareUnicodeNoCase(item.Key, key, 1, length)
                                      : ByteStrCompareUnicode(item.Key, key, 1, length);
    if (c == 0) return item.Obj;
    i = item.Next;
  }
  return nullptr;
}

// A replaced entry keeps the key spelling it was added with. A null result can also mean that the
// existing entry held a null object.
TRefObject* TObjMap::Put(const TByteString& key, TRefObject* obj, bool ignoreCase) {
  if (std::int32_t i = IndexOfBytes(key, ignoreCase); i > 0)
    return std::exchange(Items[static_cast<std::size_t>(i)].Obj, obj);
  Add(key, obj);
  return nullptr;
}

std::int32_t TObjMap::Add(const TByteString& key, TRefObject* obj) {
  const std::int32_t index = AllocItem();
  const std::uint32_t mask = static_cast<std::uint32_t>(Items.size()) - 2;
  TObjMapItem& item = Items[static_cast<std::size_t>(index)];
  item.Key = key;
  item.Obj = obj;
  TObjMapItem& head = Items[(ByteStrHashNoCase(key) & mask) + 1];
  // With duplicate keys, look-ups meet the latest entry first. item and head may be the same
  // element, which works because Next and Head are separate fields.
  item.Next = head.Head;
  head.Head = index;
  return index;
}

std::int32_t TObjMap::AllocItem() {
  if (Items.empty()) {
    Items.resize(33);
  } else if (Count() >= static_cast<std::int32_t>(Items.size()) - 1) {
    const std::size_t length = Items.size();
    // The next length, 2L - 1, must stay within the 32-bit indexes.
    KYV_ASSERT(length <= (std::size_t{1} << 30), "");
    const std::int32_t count = Count();
    TObjMapItemArray grown(2 * length - 1);
    grown[0].Head = count;
    for (std::int32_t j = 1; j <= count; ++j) {
      grown[static_cast<std::size_t>(j)].Key = std::move(Items[static_cast<std::size_t>(j)].Key);
      grown[static_cast<std::size_t>(j)].Obj = Items[static_cast<std::size_t>(j)].Obj;
    }
    // The new length minus 2: growing from 33 to 65 gives 63. The wider mask can change a key's
    // bucket, so the chains are rebuilt, in ascending order to keep later entries in front.
    const std::uint32_t mask = static_cast<std::uint32_t>(2 * length - 3);
    for (std::int32_t j = 1; j <= count; ++j) {
      TObjMapItem& head =
          grown[(ByteStrHashNoCase(grown[static_cast<std::size_t>(j)].Key) & mask) + 1];
      grown[static_cast<std::size_t>(j)].Next = head.Head;
      head.Head = j;
    }
    Items = std::move(grown);
  }
  return ++Items[0].Head;
}

void TObjMap::Clear() {
  // The array is emptied first, so an object whose release looks at the map finds it empty.
  TObjMapItemArray items = std::move(Items);
  Items.clear();
  const std::int32_t count = items.empty() ? 0 : items[0].Head;
  for (std::int32_t j = 1; j <= count; ++j) SafeFree(items[static_cast<std::size_t>(j)].Obj);
}

std::int32_t TIDList::AllocSlot() {
  if (FKeys.empty()) {
    FKeys.resize(8);
    FCount = 0;
  } else if (FCount >= Capacity()) {
    KYV_ASSERT(FCount <= std::numeric_limits<std::int32_t>::max() / 2, "");
    FKeys.resize(static_cast<std::size_t>(FCount) * 2);
    // Bucket heads were placed by the old capacity and mask, so the index cannot be kept.
    // FHashedCount means nothing while FHash is empty; BuildHash resets it.
    FHash.clear();
  }
  return FCount++;
}

void TIDList::InvalidateHash(std::int32_t index) {
  // With 5 hashed keys, a change at index 5 leaves the index valid, while a change at 4 shifts or
  // replaces a linked key and drops it.
  if (!FHash.empty() && index < FHashedCount) FHash.clear();
}

std::int32_t TIDList::BuildHash() {
  const std::int32_t cap = Capacity();
  if (cap == 0) return 0;
  if (static_cast<std::int64_t>(FHash.size()) < 2 * std::int64_t{cap}) {
    FHash.assign(2 * static_cast<std::size_t>(cap), 0);
    FHashedCount = 0;
  }
  for (std::int32_t i = FHashedCount; i < FCount; ++i) {
    const TByteString& key = FKeys[static_cast<std::size_t>(i)];
    if (key.IsEmpty()) continue;
    const std::uint32_t b = ByteStrHashNoCase(key) & static_cast<std::uint32_t>(cap - 1);
    // With capacity 8, key 2 in bucket 5 copies the old head from slot 13 to slot 2, then stores 3
    // in slot 13.
    FHash[static_cast<std::size_t>(i)] = FHash[cap + b];
    FHash[cap + b] = i + 1;
  }
  FHashedCount = FCount;
  return cap;
}

std::int32_t TIDList::Add(const TByteString& key) {
  const std::int32_t index = AllocSlot();
  FKeys[static_cast<std::size_t>(index)] = key;
  return index;
}

bool TIDList::Insert(std::int32_t index, const TByteString& key) {
  if (index < 0 || index > Count()) return false;
  const std::int32_t last = AllocSlot();
  for (std::int32_t i = last; i > index; --i)
    FKeys[static_cast<std::size_t>(i)] = std::move(FKeys[static_cast<std::size_t>(i - 1)]);
  FKeys[static_cast<std::size_t>(index)] = key;
  InvalidateHash(index);
  return true;
}

void TIDList::Delete(std::int32_t index) {
  if (index < 0 || index >= Count()) return;
  for (std::int32_t i = index; i < FCount - 1; ++i)
    FKeys[static_cast<std::size_t>(i)] = std::move(FKeys[static_cast<std::size_t>(i + 1)]);
  --FCount;
  FKeys[static_cast<std::size_t>(FCount)] = TByteString();
  InvalidateHash(index);
}

std::int32_t TIDList::IndexOf(const TByteString& key, bool ignoreCase, bool add) {
  if (key.IsEmpty()) return -1;
  if (Count() == 0) return add ? Add(key) : -1;
  const std::int32_t cap = BuildHash();
  const std::uint32_t b = ByteStrHashNoCase(key) & static_cast<std::uint32_t>(cap - 1);
  // Links hold index + 1, so subtracting 1 turns the end mark 0 into -1, which ends the loop.
  for (std::int32_t i = FHash[cap + b] - 1; i >= 0; i = FHash[static_cast<std::size_t>(i)] - 1) {
    if (ignoreCase) {
      if (i >= FCount) AssertFailed("", __FILE__, 200);
      if (ByteStrCompareNoCase(FKeys[static_cast<std::size_t>(i)], key, 0, WholeString) == 0)
        return i;
    } else {
      if (i >= FCount) AssertFailed("", __FILE__, 206);
      if (ByteStrSameRange(FKeys[static_cast<std::size_t>(i)], key, 0, WholeString)) return i;
    }
  }
  if (!add) return -1;
  const std::int32_t index = Add(key);
  // Appending in order extends the index at once; a grown storage has dropped it.
  if (!FHash.empty() && index == FHashedCount) {
    // cap and b date from before Add but still fit, since a non-empty index means the storage did
    // not grow. A ninth key at capacity 8 skips this step.
    FHash[static_cast<std::size_t>(index)] = FHash[cap + b];
    FHash[cap + b] = index + 1;
    ++FHashedCount;
  }
  return index;
}

void TIDList::Clear() {
  FCount = 0;
  TByteStringArray().swap(FKeys);
  std::vector<std::int32_t>().swap(FHash);
  FHashedCount = 0;
}

}  // namespace kyv
