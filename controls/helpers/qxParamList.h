// Names mapped to integer values, looked up without regard to case: a linear search while the
// list is short, a hash index once it holds six names or more. The property cells of the options
// list select their values by name through it.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "core/text/qxByteString.h"

namespace kyv {

struct TParamInfo {
  TByteString Name;  // UTF-8
  std::int32_t Value = 0;
};

using TParamInfoArray = std::vector<TParamInfo>;

class TParamInfoList {
 public:
  std::int32_t Count() const { return Items.empty() ? 0 : FCount; }
  const TParamInfo& Item(std::int32_t index) const;

  // Appends a name; the hash index is emptied so that the next look-up sees the new name.
  std::int32_t Add(const TByteString& name, std::int32_t value);
  std::int32_t Add(std::u16string_view name, std::int32_t value);
  void Clear();

  // Index of the item named by `length` characters of `name` from the 1-based `start`, or -1.
  std::int32_t IndexOf(std::u16string_view name, std::int32_t start, std::int32_t length);
  std::int32_t IndexOf(std::u16string_view name) {
    return IndexOf(name, 1, static_cast<std::int32_t>(name.size()));
  }
  // The named item's value, or -1 when the name is absent.
  std::int32_t ValueOf(std::u16string_view name);

  // Builds the hash index when it is missing and the list is long enough; the mask of the
  // buckets, or -1 while look-ups stay linear.
  std::int32_t EnsureIndex();
  bool Indexed() const { return Index.size() >= 2; }

 private:
  struct TIndexEntry {
    std::int32_t Head = 0;  // 1-based item number, 0 for an empty bucket
    std::int32_t Next = 0;  // 1-based item number, 0 at the end of a chain
  };

  TParamInfoArray Items;  // its length is the capacity, a power of two
  std::int32_t FCount = 0;
  std::vector<TIndexEntry> Index;
};

}  // namespace kyv
