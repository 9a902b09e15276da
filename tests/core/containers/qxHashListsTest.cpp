#include "core/containers/qxHashLists.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/base/TRef.h"

namespace kyv {
namespace {

// The ELF hash as the object format defines it, over the low byte of each unit.
std::uint32_t Elf(const std::u16string& s) {
  std::uint32_t h = 0;
  for (char16_t c : s) {
    h = (h << 4) + (c & 0xFF);
    std::uint32_t g = h & 0xF0000000u;
    if (g) h ^= g >> 24;
    h &= ~g;
  }
  return h;
}

std::vector<std::u16string> Chain(THashItem* bucket) {
  std::vector<std::u16string> keys;
  for (TKeyItem* k = bucket->First; k; k = k->Next) keys.push_back(k->Key);
  return keys;
}

class TValue : public TRefObject {
 public:
  static inline int Disposed = 0;

 protected:
  void Dispose() override {
    ++Disposed;
    TRefObject::Dispose();
  }
};

TEST(THashListTest, BucketZeroAndCollisions) {
  auto t = MakeRef<THashList>(251);
  ASSERT_EQ(t->Buckets.size(), 251u);
  // Only the low byte of a unit counts: all three hash to exactly 251.
  const std::u16string same[] = {u"\u00FB", u"\u01FB", u"\u20FB"};
  for (const auto& k : same) EXPECT_EQ(t->HashKey(k), 251u);
  // Printable keys whose hash is a non-zero multiple of 251.
  std::vector<std::u16string> multiples;
  for (char16_t a = u'!'; a <= u'~' && multiples.size() < 4; ++a)
    for (char16_t b = u'!'; b <= u'~' && multiples.size() < 4; ++b)
      if (Elf({a, b}) % 251 == 0) multiples.push_back({a, b});
  ASSERT_EQ(multiples.size(), 4u);
  for (const auto& k : multiples) EXPECT_EQ(t->HashKey(k), Elf(k));

  int n = 0;
  for (const auto& k : same) t->Get(k)->Add(reinterpret_cast<void*>(static_cast<intptr_t>(++n)));
  for (const auto& k : multiples) t->Get(k);
  ASSERT_NE(t->Buckets[0], nullptr);
  std::vector<std::u16string> all(std::begin(same), std::end(same));
  all.insert(all.end(), multiples.begin(), multiples.end());
  EXPECT_EQ(Chain(t->Buckets[0]), all);  // creation order
  n = 0;
  for (const auto& k : same) {
    TKeyItem* item = nullptr;
    ASSERT_TRUE(t->Find(k, item));
    EXPECT_EQ(item->Get(0), reinterpret_cast<void*>(static_cast<intptr_t>(++n)));
  }
  for (std::size_t b = 1; b < t->Buckets.size(); ++b) EXPECT_EQ(t->Buckets[b], nullptr);

  // Deleting from the middle, the head and the tail keeps the chain whole.
  EXPECT_TRUE(t->Delete(same[1]));
  EXPECT_TRUE(t->Delete(same[0]));
  EXPECT_TRUE(t->Delete(multiples.back()));
  EXPECT_FALSE(t->Delete(same[1]));
  EXPECT_EQ(Chain(t->Buckets[0]),
            (std::vector<std::u16string>{same[2], multiples[0], multiples[1], multiples[2]}));
  EXPECT_EQ(t->Buckets[0]->Last->Key, multiples[2]);
  EXPECT_EQ(t->Buckets[0]->First->Prev, nullptr);
}

TEST(THashListTest, CacheAndItemLifetime) {
  auto t = MakeRef<THashList>(251);
  TKeyItem* a = t->Get(u"abc");
  bool created = false;
  EXPECT_EQ(t->GetEx(u"abc", created), a);
  EXPECT_FALSE(created);
  TKeyItem* upper = t->GetEx(u"Abc", created);  // keys are case-sensitive
  EXPECT_TRUE(created);
  EXPECT_NE(upper, a);

  EXPECT_TRUE(t->Exists(u"abc"));
  EXPECT_EQ(t->LastItem, a);
  EXPECT_TRUE(t->Delete(u"abc"));
  EXPECT_EQ(t->LastItem, nullptr);  // the cache was cleared
  EXPECT_EQ(t->LastBucket, nullptr);
  EXPECT_FALSE(t->Exists(u"abc"));
  EXPECT_EQ(t->LastKey, u"abc");  // an absent key is cached as absent
  TKeyItem* again = t->GetEx(u"abc", created);
  EXPECT_TRUE(created);
  EXPECT_TRUE(t->Exists(u"abc"));
  EXPECT_EQ(t->Get(u"abc"), again);

  // A release always takes the item out of its table, even when it survives.
  again->AddRef();
  again->Free();
  EXPECT_EQ(again->RefCount(), 1);
  EXPECT_EQ(again->Bucket, nullptr);
  EXPECT_FALSE(t->Exists(u"abc"));
  TKeyItem* fresh = t->Get(u"abc");
  EXPECT_NE(fresh, again);
  again->Free();  // the last release of an item already out of its table
  EXPECT_TRUE(t->Exists(u"abc"));
}

TEST(THashListTest, ClearReleasesValuesOnlyWhenAsked) {
  TValue::Disposed = 0;
  auto t = MakeRef<THashList>(7);
  t->Get(u"one")->Add(new TValue);
  t->Get(u"two")->Add(new TValue);
  auto kept = MakeRef<TValue>();
  t->Get(u"two")->Add(kept.Get());
  t->Clear(false);
  EXPECT_EQ(TValue::Disposed, 0);
  EXPECT_FALSE(t->Exists(u"one"));
  EXPECT_FALSE(t->Exists(u"two"));

  auto* v = new TValue;
  t->Get(u"one")->Add(v);
  kept->AddRef();
  t->Get(u"two")->Add(kept.Get());
  t->Clear(true);
  EXPECT_EQ(TValue::Disposed, 1);
  EXPECT_EQ(kept->RefCount(), 1);

  // Disposing the table releases its items, never their values.
  auto* w = new TValue;
  t->Get(u"x")->Add(w);
  t.Reset();
  EXPECT_EQ(TValue::Disposed, 1);
  w->Free();
  EXPECT_EQ(TValue::Disposed, 2);

  auto one = MakeRef<THashList>(0);  // at least one bucket
  EXPECT_EQ(one->Buckets.size(), 1u);
  one->Get(u"a");
  one->Get(u"b");
  EXPECT_EQ(Chain(one->Buckets[0]), (std::vector<std::u16string>{u"a", u"b"}));
}

}  // namespace
}  // namespace kyv
