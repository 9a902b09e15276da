// THashList: a hashed table of keyed items with UTF-16 keys. Every key owns a TKeyItem, which
// is itself a TList of the key's values (held, not owned).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/base/SysObj.h"
#include "core/containers/qxLists.h"

namespace kyv {

class THashItem;
class TKeyItem;

class THashList : public TRefObject {
 public:
  // At least one bucket.
  explicit THashList(std::int32_t bucketCount);

  // ELF hash over the low byte of each UTF-16 unit.
  virtual std::uint32_t HashKey(const std::u16string& key);
  // Bucket number hash mod the bucket count, made when missing.
  virtual THashItem* GetBucket(std::uint32_t hash);
  virtual TKeyItem* NewItem(THashItem* bucket, const std::u16string& key);
  // Clears the lookup cache when it holds the item.
  virtual void ItemRemoved(TKeyItem* item);
  // Exact (case-sensitive) equality.
  virtual bool SameKey(const std::u16string& a, const std::u16string& b);
  virtual bool Exists(const std::u16string& key);
  // The key's item, made when missing.
  virtual TKeyItem* Get(const std::u16string& key);
  virtual TKeyItem* GetEx(const std::u16string& key, bool& created);
  virtual bool Find(const std::u16string& key, TKeyItem*& item);

  // The first step of every keyed operation: leaves LastBucket and LastItem set for the key.
  void Lookup(const std::u16string& key);
  // Releases the key's item when it exists.
  bool Delete(const std::u16string& key);
  // Empties every bucket; with the flag, every item's values are released first.
  void Clear(bool withValues);

  std::vector<THashItem*> Buckets;  // owned; nil until first used
  // The one-entry lookup cache: the key looked up last, its bucket and its item (nil when the
  // key was absent). None of them is owned.
  std::u16string LastKey;
  THashItem* LastBucket = nullptr;
  TKeyItem* LastItem = nullptr;

 protected:
  void Dispose() override;
};

// A bucket: the head and tail of a doubly linked chain of key items, in creation order.
class THashItem : public TRefObject {
 public:
  explicit THashItem(THashList* owner);
  // Releases the chain's items from the head until the chain is empty, with the flag first
  // releasing each item's values.
  void Clear(bool withValues);

  THashList* Owner;  // not owned
  TKeyItem* First = nullptr;
  TKeyItem* Last = nullptr;

 protected:
  void Dispose() override;
};

// A key and its values. The item links itself into its bucket's chain when made, and leaves
// it on every release (not only the last): releasing a key item always removes it from its
// table, even when another reference keeps the object alive. Hold key items by plain pointer,
// never by TRef, whose release would take them out of the table.
class TKeyItem : public TList {
 public:
  TKeyItem(THashItem* bucket, const std::u16string& key);

  THashItem* Bucket;  // nil once the item has left its table
  TKeyItem* Prev = nullptr;
  TKeyItem* Next = nullptr;
  std::u16string Key;

 protected:
  void BeforeDestruction() override;
};

}  // namespace kyv
