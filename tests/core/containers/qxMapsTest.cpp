/*
 * Exercises a map from byte-string keys to reference-counted objects and a list of byte strings
 * with a lazily built hash index. The map tests fill the map with TMapValue objects and read their
 * shared Disposed counter to see when one is released, so each such test resets the counter first.
 * Map positions start at 1 and 0 means not found; list positions start at 0 and -1 means not
 * found.
 */
#include "core/containers/qxMaps.h"

#include <gtest/gtest.h>

#include <string>

#include "core/base/TRef.h"

namespace kyv {
namespace {

TByteString B(const char* s) {
  return TByteString(std::string_view(s));
}

class TMapValue : public TRefObject {
 public:
  static inline int Disposed = 0;
  int Id = 0;

 protected:
  void Dispose() override {
    ++Disposed;
    TRefObject::Dispose();
  }
};

TMapValue* V(int id) {
  auto* v = new TMapValue;
  v->Id = id;
  return v;
}

// A null pointer gives -1, so a failed look-up shows up as a wrong id instead of a crash. The cast
// is unchecked: pass only objects made by V.
int IdOf(TRefObject* o) {
  return o ? static_cast<TMapValue*>(o)->Id : -1;
}

TEST(TObjMapTest, GrowthKeepsEveryKey) {
  TMapValue::Disposed = 0;
  {
    TObjMap m;
    EXPECT_EQ(m.Count(), 0);
    EXPECT_EQ(m.IndexOfBytes(B("a"), true), 0);
    EXPECT_EQ(m.Find(u"a", true), nullptr);
    for (int i = 1; i <= 65; ++i) {
      std::string key = "key" + std::to_string(i);
      EXPECT_EQ(m.Add(B(key.c_str()), V(i)), i);
      // The size is one more than 32, 64 or 128: the 33rd Add takes it from 33 to 65, the 65th to
      // 129.
      const std::size_t want = i <= 32 ? 33 : i <= 64 ? 65 : 129;
      ASSERT_EQ(m.Items.size(), want) << i;
      // All earlier keys are looked up after each Add, so a key lost while growing fails at the
      // step that lost it.
      for (int j = 1; j <= i; ++j) {
        std::string k = "KEY" + std::to_string(j);
        ASSERT_EQ(IdOf(m.Find(std::u16string(k.begin(), k.end()), true)), j) << i << " " << j;
        ASSERT_EQ(m.IndexOfBytes(B(k.c_str()), true), j);
      }
    }
    EXPECT_EQ(m.Count(), 65);
  }
  EXPECT_EQ(TMapValue::Disposed, 65);  // the map owns its objects
}

TEST(TObjMapTest, CaseAndPut) {
  TMapValue::Disposed = 0;
  TObjMap m;
  m.Add(B("Key"), V(1));
  m.Add(B("\xC3\x84rger"), V(2));  // "Ärger" in UTF-8
  EXPECT_EQ(IdOf(m.Find(u"KEY", true)), 1);
  EXPECT_EQ(m.Find(u"KEY", false), nullptr);
  EXPECT_EQ(IdOf(m.Find(u"Key", false)), 1);
  EXPECT_EQ(IdOf(m.Find(u"\u00E4RGER", true)), 2);
  EXPECT_EQ(m.IndexOfBytes(B("key"), true), 1);
  EXPECT_EQ(m.IndexOfBytes(B("key"), false), 0);
  EXPECT_EQ(m.IndexOfBytes(B("\xC3\xA4rger"), true), 2);

  TMapValue* replaced = V(3);
  TRefObject* old = m.Put(B("KEY"), replaced, true);
  EXPECT_EQ(IdOf(old), 1);  // handed back, not released
  EXPECT_EQ(TMapValue::Disposed, 0);
  old->Free();
  // The exact search misses because the replacement above kept the stored spelling "Key".
  EXPECT_EQ(m.Put(B("KEY"), V(4), false), nullptr);  // exact: a new entry
  EXPECT_EQ(m.Count(), 3);
  EXPECT_EQ(IdOf(m.Find(u"KEY", false)), 4);
  m.Clear();
  // Object 1 was freed by hand; Clear releases 2, 3 and 4.
  EXPECT_EQ(TMapValue::Disposed, 4);
  EXPECT_EQ(m.Count(), 0);
  EXPECT_TRUE(m.Items.empty());

  TObjMap moved;
  moved.Add(B("x"), V(5));
  TObjMap target = std::move(moved);
  EXPECT_EQ(moved.Count(), 0);
  EXPECT_EQ(IdOf(target.Find(u"x", true)), 5);
}

TEST(TIDListTest, IndexOfInsertDelete) {
  TIDList l;
  EXPECT_EQ(l.IndexOf(B("x"), true, false), -1);
  EXPECT_EQ(l.IndexOf(B("x"), true, true), 0);
  EXPECT_EQ(l.IndexOf(B("x"), true, true), 0);
  EXPECT_EQ(l.Count(), 1);
  EXPECT_TRUE(l.Insert(0, B("y")));
  EXPECT_EQ(l.IndexOf(B("x"), true, false), 1);
  EXPECT_EQ(l.IndexOf(B("y"), true, false), 0);
  EXPECT_FALSE(l.Insert(3, B("z")));
  EXPECT_FALSE(l.Insert(-1, B("z")));
  // An empty key is refused even with the adding flag set.
  EXPECT_EQ(l.IndexOf(TByteString(), true, true), -1);
  EXPECT_EQ(l.Count(), 2);

  // One index serves both comparisons.
  EXPECT_EQ(l.IndexOf(B("Name"), false, true), 2);
  EXPECT_EQ(l.IndexOf(B("NAME"), true, false), 2);
  EXPECT_EQ(l.IndexOf(B("NAME"), false, false), -1);
  // "NAME" differs from "Name" at 2 in an exact comparison, so it is appended at 3.
  EXPECT_EQ(l.IndexOf(B("NAME"), false, true), 3);
  EXPECT_EQ(l.IndexOf(B("NAME"), false, false), 3);

  l.Delete(0);  // y goes, everything moves down
  // An index out of range is ignored, so the count drops only from 4 to 3.
  l.Delete(7);
  EXPECT_EQ(l.Count(), 3);
  EXPECT_EQ(l.IndexOf(B("x"), true, false), 0);
  EXPECT_EQ(l.IndexOf(B("y"), true, false), -1);
  EXPECT_EQ(l.IndexOf(B("NAME"), false, false), 2);
  l.Clear();
  EXPECT_EQ(l.Count(), 0);
  EXPECT_EQ(l.Capacity(), 0);
}

TEST(TIDListTest, HashFollowsAppendsAndGrowth) {
  TIDList l;
  for (int i = 0; i < 100; ++i) {
    std::string k = "m" + std::to_string(i);
    ASSERT_EQ(l.IndexOf(B(k.c_str()), false, true), i);
    // Appended in order: the index covers every key unless the storage has just grown.
    if (l.HasHash()) {
      EXPECT_EQ(l.HashedCount(), l.Count());
    }
  }
  EXPECT_EQ(l.Capacity(), 128);
  // Keys appended without a look-up are picked up by the next one.
  l.Add(B("late"));
  l.Add(TByteString());  // empty keys are never indexed
  EXPECT_EQ(l.IndexOf(B("LATE"), true, false), 100);
  // The count includes the empty key, which was passed over: 100 keys, "late" and the empty one.
  EXPECT_EQ(l.HashedCount(), 102);
  for (int i = 0; i < 100; ++i) {
    std::string k = "M" + std::to_string(i);
    ASSERT_EQ(l.IndexOf(B(k.c_str()), true, false), i);
  }
  // Moving a hashed key drops the index; the next look-up rebuilds it.
  l.Insert(50, B("mid"));
  EXPECT_FALSE(l.HasHash());
  EXPECT_EQ(l.IndexOf(B("m50"), false, false), 51);
  EXPECT_TRUE(l.HasHash());
  EXPECT_EQ(l.IndexOf(B("mid"), false, false), 50);
}

}  // namespace
}  // namespace kyv
