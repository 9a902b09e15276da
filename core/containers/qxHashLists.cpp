/*
 * Finds and creates keyed items in an array of hash buckets that are made on first use. Keyed
 * calls go through Lookup, which leaves the key, its bucket and its item in a one-entry cache;
 * GetEx then adds a missing item to that bucket, and Delete frees the cached one. Items link
 * themselves into their bucket's chain when made and unlink in BeforeDestruction, which reports
 * back to the table so that the cache never keeps a removed item.
 */
#include "core/containers/qxHashLists.h"

#include <algorithm>

#include "core/base/kvExceptions.h"
#include "core/text/qxHashUtils.h"

namespace kyv {

// A count of 0 or below becomes 1, which keeps the modulo in GetBucket valid.
THashList::THashList(std::int32_t bucketCount)
    : Buckets(static_cast<std::size_t>(std::max(1, bucketCount)), nullptr) {}

void THashList::Dispose() {
  for (std::size_t i = Buckets.size(); i-- > 0;) {
    THashItem* bucket = Buckets[i];
    Buckets[i] = nullptr;
    SafeFree(bucket);
  }
  TRefObject::Dispose();
}

std::uint32_t THashList::HashKey(const std::u16string& key) {
  return ElfHashWide(key);
}

THashItem* THashList::GetBucket(std::uint32_t hash) {
  // With 10 buckets, hash 23 lands in bucket 3.
  THashItem*& bucket = Buckets[hash % Buckets.size()];
  if (!bucket) bucket = new THashItem(this);
  return bucket;
}

TKeyItem* THashList::NewItem(THashItem* bucket, const std::u16string& key) {
  return new TKeyItem(bucket, key);
}

void THashList::ItemRemoved(TKeyItem* item) {
  if (item != LastItem) return;
  LastItem = nullptr;
  LastBucket = nullptr;
  LastKey.clear();
}

bool THashList::SameKey(const std::u16string& a, const std::u16string& b) {
  return a == b;
}

void THashList::Lookup(const std::u16string& key) {
  // An absent key is cached as well, with LastItem nil, so Exists followed by Get hashes and
  // searches only once.
  if (LastBucket && key == LastKey) return;
  LastKey = key;
  LastBucket = GetBucket(HashKey(key));
  LastItem = nullptr;
  for (TKeyItem* item = LastBucket->First; item; item = item->Next) {
    // Only the key's own bucket is searched, so an override of SameKey that treats more keys as
    // equal needs a HashKey that sends them to the same bucket.
    if (SameKey(item->Key, key)) {
      LastItem = item;
      break;
    }
  }
}

bool THashList::Exists(const std::u16string& key) {
  Lookup(key);
  return LastItem != nullptr;
}

TKeyItem* THashList::Get(const std::u16string& key) {
  bool created;
  return GetEx(key, created);
}

TKeyItem* THashList::GetEx(const std::u16string& key, bool& created) {
  Lookup(key);
  created = LastItem == nullptr;
  // Storing the new item keeps the cache true; otherwise the next lookup of this key would still
  // answer that it is absent.
  if (created) LastItem = NewItem(LastBucket, key);
  return LastItem;
}

bool THashList::Find(const std::u16string& key, TKeyItem*& item) {
  Lookup(key);
  item = LastItem;
  return item != nullptr;
}

bool THashList::Delete(const std::u16string& key) {
  Lookup(key);
  if (!LastItem) return false;
  LastItem->Free();
  return true;
}

void THashList::Clear(bool withValues) {
  for (THashItem* bucket : Buckets)
    if (bucket) bucket->Clear(withValues);
}

THashItem::THashItem(THashList* owner) : Owner(owner) {}

void THashItem::Clear(bool withValues) {
  // Every release unlinks the head, so the loop ends with the chain.
  while (TKeyItem* item = First) {
    if (withValues) item->ClearOwned();
    item->Free();
  }
}

void THashItem::Dispose() {
  Clear(false);
  TRefObject::Dispose();
}

TKeyItem::TKeyItem(THashItem* bucket, const std::u16string& key) : Bucket(bucket), Key(key) {
  if (!Bucket) AssertFailed("", __FILE__, 133);
  Prev = Bucket->Last;
  if (Prev)
    Prev->Next = this;
  else
    Bucket->First = this;
  Bucket->Last = this;
}

void TKeyItem::BeforeDestruction() {
  TList::BeforeDestruction();
  // A later release of an item another reference kept alive finds it out of its table already;
  // its old neighbours and bucket may be gone by then.
  THashItem* bucket = Bucket;
  if (!bucket) return;
  if (!Next && bucket->Last != this) AssertFailed("", __FILE__, 147);
  if (!Prev && bucket->First != this) AssertFailed("", __FILE__, 152);
  // Removing B from A, B, C joins A and C; at either end of the chain the bucket's First or Last
  // moves instead.
  if (Prev)
    Prev->Next = Next;
  else
    bucket->First = Next;
  if (Next)
    Next->Prev = Prev;
  else
    bucket->Last = Prev;
  Prev = nullptr;
  Next = nullptr;
  // Marks the item as out of its table, so that a later release returns early above.
  Bucket = nullptr;
  if (bucket->Owner) bucket->Owner->ItemRemoved(this);
}

}  // namespace kyv
