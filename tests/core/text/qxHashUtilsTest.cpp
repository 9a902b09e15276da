/*
 * Checks a string hash against a second implementation and then the hash list that stores integers
 * under string keys. Items keep their insertion index, and buckets chain them through these
 * indices, so growing the list re-chains the items without renumbering them.
 */
#include "core/text/qxHashUtils.h"

#include <gtest/gtest.h>

#include <string>

#include "core/base/kvExceptions.h"

using namespace kyv;

namespace {

// The System V ABI's own formulation of the hash, as an independent reference.
std::uint32_t ReferenceElfHash(const std::string& s) {
  unsigned long h = 0, g;
  for (unsigned char c : s) {
    h = (h << 4) + c;
    // Bits 28 to 31 are xored into bits 4 to 7 and then cleared. "abc" does not get that far:
    // 0x61, 0x672, 0x6783 = 26499.
    if ((g = h & 0xf0000000)) h ^= g >> 24;
    h &= ~g;
  }
  return static_cast<std::uint32_t>(h);
}

}  // namespace

TEST(HashUtils, ElfHash) {
  EXPECT_EQ(ElfHash("abc"), 26499u);
  EXPECT_EQ(ElfHash(""), 0u);
  for (const std::string s :
       {"a", "Instance_ID", "a much longer key that wraps the hash many times",
        "\xFF\xFE\x80\x01 high bytes"}) {
    EXPECT_EQ(ElfHash(s), ReferenceElfHash(s)) << s;
    EXPECT_LT(ElfHash(s), 1u << 28);
  }
  EXPECT_EQ(ElfHashWide(u"abc"), 26499u);
  EXPECT_EQ(ElfHashWide(u"\x161\x262\x363"), 26499u);  // high bytes ignored
  EXPECT_EQ(ElfHashWide(u"C:\\Program Files\\Player.exe"),
            ElfHash("C:\\Program Files\\Player.exe"));
}

TEST(HashUtils, IntHashListGrowsAndFinds) {
  TIntHashList list;
  list.Init();
  EXPECT_EQ(list.IndexOf("x"), -1);
  EXPECT_EQ(list.GetValue("x", -7), -7);
  for (int i = 0; i < 16; ++i) list.SetValue("key" + std::to_string(i), i * 10);
  EXPECT_EQ(list.Capacity, 16);
  list.SetValue("key16", 160);  // the 17th key doubles the capacity
  EXPECT_EQ(list.Capacity, 32);
  EXPECT_EQ(list.Count, 17);
  for (int i = 0; i < 17; ++i) {
    EXPECT_EQ(list.IndexOf("key" + std::to_string(i)), i);
    EXPECT_EQ(list.GetValue("key" + std::to_string(i), -1), i * 10);
  }
  EXPECT_EQ(list.IndexOf("KEY3"), -1);  // case-sensitive
  list.SetValue("key3", 33);            // replaces
  EXPECT_EQ(list.Count, 17);
  EXPECT_EQ(list.GetValue("key3", -1), 33);

  for (int i = 17; i < 1000; ++i) list.SetValue("key" + std::to_string(i), i);
  EXPECT_EQ(list.Capacity, 1024);
  EXPECT_EQ(list.GetValue("key999", -1), 999);
  EXPECT_EQ(list.GetValue("key0", -1), 0);

  list.Clear();
  EXPECT_EQ(list.Capacity, 0);
  EXPECT_EQ(list.Count, 0);
  EXPECT_EQ(list.IndexOf("key1"), -1);
}

TEST(HashUtils, IntHashListChainsListNewestFirst) {
  TIntHashList list;
  // Three keys forced into one bucket by their hash.
  EXPECT_EQ(list.AddItem("a", 5, 1), 0);
  // With 16 buckets the low four bits of the hash choose the bucket: 5, 21 and 37 give 5.
  EXPECT_EQ(list.AddItem("b", 5 + 16, 2), 1);
  EXPECT_EQ(list.AddItem("c", 5 + 32, 3), 2);
  // Head holds the index plus one, so 3 means item 2, while Next holds the plain index and -1 ends
  // the chain. The head of bucket 5 sits in Items[5], independent of the item stored under that
  // index.
  EXPECT_EQ(list.Items[5].Head, 3);
  EXPECT_EQ(list.Items[2].Next, 1);
  EXPECT_EQ(list.Items[1].Next, 0);
  EXPECT_EQ(list.Items[0].Next, -1);
  list.SetBucketCount(64);  // re-chained in index order: still newest first
  EXPECT_EQ(list.Items[5].Head, 1);
  EXPECT_EQ(list.Items[21].Head, 2);
  EXPECT_EQ(list.Items[37].Head, 3);
  // 48 has room for the three items but is not a power of two, so it is refused as well.
  EXPECT_THROW(list.SetBucketCount(48), EAssertionFailed);
  EXPECT_THROW(list.SetBucketCount(2), EAssertionFailed);  // would drop items
}
