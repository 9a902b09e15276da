#include "core/containers/qxStrings.h"

#include <gtest/gtest.h>

#include <vector>

#include "core/base/TRef.h"
#include "core/base/kvExceptions.h"

namespace kyv {
namespace {

std::vector<std::u16string> Names(TStringList& l) {
  std::vector<std::u16string> v;
  for (std::int32_t i = 0; i < l.GetCount(); ++i) v.push_back(l.GetString(i));
  return v;
}

class TCounted : public TRefObject {
 public:
  static inline int Disposed = 0;

 protected:
  void Dispose() override {
    ++Disposed;
    TRefObject::Dispose();
  }
};

TEST(TStringListTest, SortedOrderAndLookups) {
  auto l = MakeRef<TStringList>();
  l->SetIgnoreCase(true);
  l->SetSorted(true);
  for (const char16_t* s : {u"b", u"A", u"a", u"C"}) l->Add(s);
  std::vector<std::u16string> names = Names(*l);
  ASSERT_EQ(names.size(), 4u);
  // 'A' and 'a' together (in either order) before 'b' and 'C'.
  EXPECT_TRUE((names[0] == u"A" && names[1] == u"a") || (names[0] == u"a" && names[1] == u"A"));
  EXPECT_EQ(names[2], u"b");
  EXPECT_EQ(names[3], u"C");
  EXPECT_EQ(l->IndexOf(u"B"), 2);
  EXPECT_EQ(l->IndexOf(u"d"), -1);
  std::int32_t index = -1;
  EXPECT_FALSE(l->Find(u"bb", index));
  EXPECT_EQ(index, 3);

  // Folding beyond ASCII, and no expansion of "ß".
  l->Add(u"ÄRGER");
  EXPECT_EQ(l->GetString(l->IndexOf(u"ärger")), u"ÄRGER");
  l->Add(u"straße");
  EXPECT_EQ(l->IndexOf(u"STRASSE"), -1);
  EXPECT_GE(l->IndexOf(u"STRAẞE"), 0);  // capital sharp s folds to ß

  // Case-sensitive: code-unit order puts 'B' before 'a'.
  auto c = MakeRef<TStringList>();
  c->Add(u"a");
  c->Add(u"B");
  c->Add(u"\xE9");
  c->Add(u"z");
  c->SetSorted(true);  // sorts at once
  EXPECT_EQ(Names(*c), (std::vector<std::u16string>{u"B", u"a", u"z", u"\xE9"}));
  EXPECT_EQ(c->IndexOf(u"b"), -1);
  c->SetIgnoreCase(true);  // a sorted list is sorted again
  EXPECT_EQ(Names(*c), (std::vector<std::u16string>{u"a", u"B", u"z", u"\xE9"}));

  // Duplicates stay, a new one goes before its equal.
  auto d = MakeRef<TStringList>();
  d->SetSorted(true);
  auto first = MakeRef<TCounted>();
  auto second = MakeRef<TCounted>();
  d->AddObject(u"x", first.Get());
  EXPECT_EQ(d->AddObject(u"x", second.Get()), 0);
  EXPECT_EQ(d->GetCount(), 2);
  EXPECT_EQ(d->GetObject(0), second.Get());
}

TEST(TStringListTest, SlotsCountAndEdits) {
  auto l = MakeRef<TStringList>();
  l->SetCount(3);
  EXPECT_EQ(l->GetCount(), 3);
  EXPECT_EQ(Names(*l), (std::vector<std::u16string>{u"", u"", u""}));
  EXPECT_EQ(l->GetString(5), u"");
  EXPECT_EQ(l->GetObject(5), nullptr);
  EXPECT_EQ(l->GetItem(5), nullptr);
  EXPECT_EQ(l->GetItem(-1), nullptr);
  // Unsorted, an empty string matches the first nil slot; sorted, an item with an empty name
  // is not found.
  EXPECT_EQ(l->IndexOf(u""), 0);
  ASSERT_NE(l->GetItem(1), nullptr);
  EXPECT_EQ(l->GetItem(1), l->GetItem(1));  // made once

  EXPECT_TRUE(l->Insert(3, u"end"));
  EXPECT_FALSE(l->Insert(5, u"far"));
  EXPECT_FALSE(l->Insert(-1, u"far"));
  l->PutString(0, u"zero");
  EXPECT_EQ(Names(*l), (std::vector<std::u16string>{u"zero", u"", u"", u"end"}));
  EXPECT_THROW(l->PutString(4, u"x"), EAssertionFailed);

  l->SetSorted(true);  // nil slot (2) first, then the empty-named item, then the names
  EXPECT_EQ(Names(*l), (std::vector<std::u16string>{u"", u"", u"end", u"zero"}));
  EXPECT_EQ(l->IndexOf(u""), 0);
  l->Delete(0);  // now the item with the empty name is first
  EXPECT_EQ(l->IndexOf(u""), -1);

  // Inserting into a sorted list puts the name where the order wants it.
  EXPECT_TRUE(l->Insert(0, u"m"));
  EXPECT_EQ(Names(*l), (std::vector<std::u16string>{u"", u"end", u"m", u"zero"}));
  l->PutString(1, u"zz");
  EXPECT_EQ(Names(*l), (std::vector<std::u16string>{u"", u"m", u"zero", u"zz"}));

  l->SetCount(2);
  EXPECT_EQ(Names(*l), (std::vector<std::u16string>{u"", u"m"}));
  l->SetCount(-1);
  EXPECT_EQ(l->GetCount(), 2);
  l->Clear();
  EXPECT_EQ(l->GetCount(), 0);
}

TEST(TStringListTest, ObjectsAreNotOwned) {
  TCounted::Disposed = 0;
  auto l = MakeRef<TStringList>();
  auto* a = new TCounted;
  auto* b = new TCounted;
  auto kept = MakeRef<TCounted>();
  l->AddObject(u"a", a);
  l->AddObject(u"b", b);
  l->AddObject(u"k", kept.Get());
  l->Add(u"none");

  TRefObject* got = l->Extract(0);
  EXPECT_EQ(got, a);  // alive, handed back
  EXPECT_EQ(TCounted::Disposed, 0);
  EXPECT_EQ(l->Extract(9), nullptr);
  a->Free();
  EXPECT_EQ(TCounted::Disposed, 1);

  l->Clear();  // objects untouched
  EXPECT_EQ(TCounted::Disposed, 1);
  l->AddObject(u"b", b);
  kept->AddRef();  // the reference FreeObjects gives up
  l->AddObject(u"k", kept.Get());
  l->FreeObjects(true);
  EXPECT_EQ(TCounted::Disposed, 2);
  EXPECT_EQ(kept->RefCount(), 1);
  EXPECT_EQ(l->GetCount(), 0);
}

TEST(TStringListTest, BulkCopies) {
  auto src = MakeRef<TStringList>();
  auto obj = MakeRef<TCounted>();
  src->AddObject(u"q", obj.Get());
  src->Add(u"c");
  src->Add(u"a");

  auto l = MakeRef<TStringList>();
  l->SetSorted(true);
  l->Add(u"d");
  l->Add(u"b");
  l->AddStrings(src.Get());  // sorted once, all names kept
  EXPECT_EQ(Names(*l), (std::vector<std::u16string>{u"a", u"b", u"c", u"d", u"q"}));
  EXPECT_EQ(l->GetObject(4), nullptr);  // strings only

  l->AddList(src.Get());  // copies carry the object
  EXPECT_EQ(l->GetCount(), 8);
  EXPECT_EQ(l->GetObject(l->GetCount() - 1), obj.Get());

  auto copy = MakeRef<TStringList>();
  copy->Add(u"old");
  copy->Assign(src.Get());
  EXPECT_EQ(Names(*copy), (std::vector<std::u16string>{u"q", u"c", u"a"}));
  EXPECT_EQ(copy->GetObject(0), obj.Get());

  // AssignStrings keeps the objects of kept items.
  auto other = MakeRef<TStringList>();
  other->Add(u"x");
  other->Add(u"y");
  copy->AssignStrings(other.Get());
  EXPECT_EQ(Names(*copy), (std::vector<std::u16string>{u"x", u"y"}));
  EXPECT_EQ(copy->GetObject(0), obj.Get());

  // Adding a list to itself doubles it.
  other->AddList(other.Get());
  EXPECT_EQ(Names(*other), (std::vector<std::u16string>{u"x", u"y", u"x", u"y"}));

  // Through the interface, references are the list's own.
  IStrings* s = other.Get();
  EXPECT_EQ(s->AddRef(), 2);
  EXPECT_EQ(s->Get(1), u"y");
  s->Put(1, u"w");
  EXPECT_EQ(other->GetString(1), u"w");
  s->Release();
  EXPECT_EQ(other->RefCount(), 1);

  TStringsHolder holder{other};
  holder.Clear();
  holder.Add(u"h");
  EXPECT_EQ(Names(*other), (std::vector<std::u16string>{u"h"}));
}

}  // namespace
}  // namespace kyv
