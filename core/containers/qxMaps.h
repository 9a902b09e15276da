// Keyed containers over UTF-8 byte-string keys: TObjMap, an open hash map to objects packed into
// one array, and TIDList, a key list with a lazily built hash index. Both choose buckets by the
// case-insensitive key hash, so one index serves exact and case-insensitive look-ups alike.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/base/SysObj.h"
#include "core/text/qxByteString.h"

namespace kyv {

struct TObjMapItem {
  TByteString Key;
  TRefObject* Obj = nullptr;  // owned by the map
  std::int32_t Next = 0;      // next entry of the chain, 0 at its end
  std::int32_t Head = 0;      // first entry of bucket (index - 1), 0 when empty
};
using TObjMapItemArray = std::vector<TObjMapItem>;

// Item 0 is the header (its Head holds the entry count); items 1..Count are the entries. The
// array is empty or 33, 65, 129, ... long (L - 1 a power of two), with L - 1 buckets whose
// heads live in the Head fields of items 1..L-1. The map owns its objects: Clear, and the
// destructor, release each once.
struct TObjMap {
  TObjMapItemArray Items;

  TObjMap() = default;
  TObjMap(const TObjMap&) = delete;
  TObjMap& operator=(const TObjMap&) = delete;
  TObjMap(TObjMap&& other) noexcept : Items(std::move(other.Items)) { other.Items.clear(); }
  TObjMap& operator=(TObjMap&& other) noexcept;
  ~TObjMap() { Clear(); }

  std::int32_t Count() const { return Items.empty() ? 0 : Items[0].Head; }
  // Entry index of the key, 0 when absent.
  std::int32_t IndexOfBytes(const TByteString& key, bool ignoreCase) const;
  // The key's object, nil when absent.
  TRefObject* Find(const std::u16string& key, bool ignoreCase) const;
  // Replaces the object of an existing key and hands back the old one (not released); else
  // adds the entry and answers nil.
  TRefObject* Put(const TByteString& key, TRefObject* obj, bool ignoreCase);
  // Appends an entry without looking for the key; answers its index.
  std::int32_t Add(const TByteString& key, TRefObject* obj);
  // Makes room for one entry (growing to 2L - 1 and relinking when full); answers its index.
  std::int32_t AllocItem();
  // Releases every entry's object and empties the array.
  void Clear();
};

// A list of keys (such as the member names of a JSON object) with a hash index that is built
// on the first look-up, extended as keys are appended in order, and dropped when the key
// storage grows or a hashed key moves.
class TIDList {
 public:
  std::int32_t Count() const { return FKeys.empty() ? 0 : FCount; }
  const TByteString& Key(std::int32_t index) const {
    return FKeys[static_cast<std::size_t>(index)];
  }
  const TByteStringArray& Keys() const { return FKeys; }
  std::int32_t Capacity() const { return static_cast<std::int32_t>(FKeys.size()); }
  // How many keys, from index 0, the hash index covers.
  std::int32_t HashedCount() const { return FHashedCount; }
  bool HasHash() const { return !FHash.empty(); }

  // Appends; answers the index.
  std::int32_t Add(const TByteString& key);
  // Inserts at 0..Count (later keys move up); false for any other index.
  bool Insert(std::int32_t index, const TByteString& key);
  // Removes the key at 0..Count-1 (later keys move down); other indexes are ignored.
  void Delete(std::int32_t index);
  // The key's index; when absent -1, or with add the index of the newly appended key. An empty
  // key always gives -1.
  std::int32_t IndexOf(const TByteString& key, bool ignoreCase, bool add);
  void Clear();

  // Makes room for one key (capacity 8, then doubling, which drops the hash index); answers
  // its index.
  std::int32_t AllocSlot();
  // Makes the index cover every key; answers the capacity (0 for no key storage).
  std::int32_t BuildHash();
  // Drops the hash index when it covers the index.
  void InvalidateHash(std::int32_t index);

 private:
  std::int32_t FCount = 0;
  TByteStringArray FKeys;  // its length is the capacity
  // Empty or twice the capacity: [0, Cap) chain links, [Cap, 2 Cap) bucket heads; 1 + key index,
  // 0 for none.
  std::vector<std::int32_t> FHash;
  std::int32_t FHashedCount = 0;
};

}  // namespace kyv
