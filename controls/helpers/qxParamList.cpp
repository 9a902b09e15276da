/*
 * Maps names to integers in a growing array, with a hash index laid over it for longer lists.
 * Adding only empties the index; the next look-up rebuilds it through EnsureIndex, so a run of
 * additions costs one rebuild. Look-ups therefore change the object and are not const.
 */
#include "controls/helpers/qxParamList.h"

#include "core/base/kvExceptions.h"
#include "core/text/qxByteStringUtils.h"

namespace kyv {

namespace {

// Below this many names a linear search is as quick as hashing the name.
constexpr std::int32_t IndexThreshold = 6;

}  // namespace

const TParamInfo& TParamInfoList::Item(std::int32_t index) const {
  KYV_ASSERT(index >= 0 && index < Count(), "TParamInfoList: item index out of range");
  return Items[static_cast<std::size_t>(index)];
}

std::int32_t TParamInfoList::Add(const TByteString& name, std::int32_t value) {
  if (FCount >= static_cast<std::int32_t>(Items.size()))
    Items.resize(Items.empty() ? 2 : Items.size() * 2);
  TParamInfo& item = Items[static_cast<std::size_t>(FCount)];
  item.Name = name;
  item.Value = value;
  // An index built before this name would never find it.
  Index.clear();
  return FCount++;
}

std::int32_t TParamInfoList::Add(std::u16string_view name, std::int32_t value) {
  return Add(ByteStrFromUnicode(name), value);
}

void TParamInfoList::Clear() {
  Items.clear();
  FCount = 0;
  Index.clear();
}

std::int32_t TParamInfoList::EnsureIndex() {
  if (Index.size() >= 2 || Count() < IndexThreshold)
    return static_cast<std::int32_t>(Index.size()) - 1;
  const std::size_t capacity = Items.size();
  KYV_ASSERT(capacity >= 2 && (capacity & (capacity - 1)) == 0,
             "TParamInfoList: the capacity is not a power of two");
  // One array does two jobs: Head is read by bucket number and Next by item number. With 6 names
  // in 8 slots the mask is 7; if only items 1 and 4 hash to bucket 3, its Head is 5 and item 4's
  // Next is 2, both one higher than the index.
  Index.assign(capacity, TIndexEntry{});
  const auto mask = static_cast<std::uint32_t>(capacity - 1);
  for (std::int32_t i = 0; i < FCount; ++i) {
    TIndexEntry& bucket = Index[ByteStrHashNoCase(Items[static_cast<std::size_t>(i)].Name) & mask];
    Index[static_cast<std::size_t>(i)].Next = bucket.Head;
    bucket.Head = i + 1;
  }
  return static_cast<std::int32_t>(mask);
}

std::int32_t TParamInfoList::IndexOf(std::u16string_view name, std::int32_t start,
                                     std::int32_t length) {
  const std::int32_t mask = EnsureIndex();
  if (mask <= 0) {
    for (std::int32_t i = 0; i < Count(); ++i)
      if (ByteStrCompareUnicodeNoCase(Items[static_cast<std::size_t>(i)].Name, name, start,
                                      length) == 0)
        return i;
    return -1;
  }
  // This hash must agree with the byte-string hash used when building, or names would be sought in
  // the wrong bucket.
  std::int32_t link =
      Index[UnicodeHashNoCase(name, start, length) & static_cast<std::uint32_t>(mask)].Head;
  while (link > 0) {
    const std::int32_t i = link - 1;
    if (ByteStrCompareUnicodeNoCase(Items[static_cast<std::size_t>(i)].Name, name, start, length) ==
        0)
      return i;
    link = Index[static_cast<std::size_t>(i)].Next;
  }
  return -1;
}

// A stored value of -1 looks the same as an absent name.
std::int32_t TParamInfoList::ValueOf(std::u16string_view name) {
  const std::int32_t i = IndexOf(name);
  return i < 0 ? -1 : Items[static_cast<std::size_t>(i)].Value;
}

}  // namespace kyv
