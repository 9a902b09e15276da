/*
 * Keeps a list of strings, each with an optional object pointer, as items in a TList, where a null
 * slot stands for an empty string whose item has not been made. Sorting and binary search come
 * from TSorter, which calls back into GetCount, Compare, CompareKey and Exchange. While FSorted is
 * set, AddObject inserts at the place Find gives, and the calls that assign or copy strings sort
 * again afterwards, because Find relies on the order under the current FIgnoreCase setting.
 */
#include "core/containers/qxStrings.h"

#include <algorithm>
#include <utility>

#include "core/base/kvExceptions.h"
#include "core/text/qxCaseFolding.h"

namespace kyv {

void TStringItem::SetName(const std::u16string& name) {
  Name = name;
}

void TStringItem::SetObject(TRefObject* obj) {
  Obj = obj;
}

void TStringItem::Assign(const TStringItem& item) {
  SetName(item.Name);
  SetObject(item.Obj);
}

TStringList::TStringList() : FItems(MakeRef<TList>()) {}

void TStringList::Dispose() {
  // Clear works through FItems, so it has to run before that reference is dropped.
  Clear();
  FItems.Reset();
  TSorter::Dispose();
}

void TStringList::SetSorted(bool flag) {
  if (flag == FSorted) return;
  FSorted = flag;
  if (flag) Sort();
}

void TStringList::SetIgnoreCase(bool flag) {
  if (flag == FIgnoreCase) return;
  FIgnoreCase = flag;
  if (FSorted) Sort();
}

std::int32_t TStringList::GetCount() {
  return FItems->Count();
}

std::int32_t TStringList::Compare(std::int32_t i, std::int32_t j) {
  if (i == j) return 0;
  TStringItem* a = ItemAt(i);
  TStringItem* b = ItemAt(j);
  if (a && b) return CompareStrings(a->Name, b->Name);
  if (!a && !b) return 0;
  return a ? 1 : -1;
}

std::int32_t TStringList::CompareKey(const void* key, std::int32_t index) {
  const auto& k = *static_cast<const std::u16string*>(key);
  TStringItem* item = ItemAt(index);
  // Follows the order of Compare, where null slots come before real items: an empty key ties with
  // a null slot, and a non-empty key comes after it. Binary search would miss entries if the two
  // orders differed.
  if (k.empty()) return item ? -1 : 0;
  if (!item) return 1;
  return CompareStrings(k, item->Name);
}

void TStringList::Exchange(std::int32_t i, std::int32_t j) {
  FItems->Exchange(i, j);
}

void TStringList::Sort() {
  TSorter::Sort();
}

void TStringList::SortRange(std::int32_t lo, std::int32_t hi) {
  // Clamps to the valid indexes: -3..100 in a list of five sorts 0..4. An empty list gives hi =
  // -1, which TSorter ignores.
  TSorter::SortRange(std::max(lo, 0), std::min(hi, GetCount() - 1));
}

TStringItem* TStringList::NewItem() {
  return new TStringItem;
}

bool TStringList::SameString(const std::u16string& a, const std::u16string& b) {
  if (FIgnoreCase) return CompareStrings(a, b) == 0;
  return a == b;
}

std::int32_t TStringList::CompareStrings(const std::u16string& a, const std::u16string& b) {
  if (FIgnoreCase)
    return CompareTextFolded(a, b, 1, 1, static_cast<int>(a.size()), static_cast<int>(b.size()));
  // Code-unit order (char16_t is unsigned).
  int c = a.compare(b);
  return c < 0 ? -1 : c > 0 ? 1 : 0;
}

void TStringList::SetCount(std::int32_t n) {
  if (n < 0 || n > TList::MaxListCount - 1) return;
  const std::int32_t old = GetCount();
  for (std::int32_t i = old - 1; i >= n; --i) {
    TStringItem* item = ItemAt(i);
    // The slot is cleared before its item is freed, so the list holds no dangling pointer during
    // the release.
    FItems->Put(i, static_cast<void*>(nullptr));
    SafeFree(item);
  }
  FItems->SetCount(n);
  for (std::int32_t i = old; i < n; ++i) FItems->Put(i, static_cast<void*>(nullptr));
}

// Makes the item of a null slot on demand, so a valid index gives an item to write to; GetString
// reads such a slot as empty without creating one.
TStringItem* TStringList::GetItem(std::int32_t index) {
  if (index < 0 || index >= GetCount()) return nullptr;
  TStringItem* item = ItemAt(index);
  if (!item) {
    item = NewItem();
    FItems->Put(index, item);
  }
  return item;
}

std::u16string TStringList::GetString(std::int32_t index) {
  TStringItem* item = ItemAt(index);
  return item ? item->Name : std::u16string();
}

void TStringList::PutString(std::int32_t index, const std::u16string& s) {
  KYV_ASSERT(index >= 0 && index < GetCount(), "");
  GetItem(index)->SetName(s);
  if (FSorted) Sort();
}

void TStringList::Clear() {
  FItems->ClearOwned();
}

void TStringList::FreeObjects(bool withObjects) {
  if (withObjects) {
    for (std::int32_t i = 0; i < GetCount(); ++i) {
      TStringItem* item = ItemAt(i);
      if (!item || !item->Obj) continue;
      TRefObject* obj = item->Obj;
      item->SetObject(nullptr);
      obj->Free();
    }
  }
  Clear();
}

TStringItem* TStringList::CopyOf(const TStringItem& item) {
  TStringItem* copy = NewItem();
  copy->Assign(item);
  return copy;
}

void TStringList::Assign(TStringList* other) {
  if (!other || other == this) return;
  Clear();
  const std::int32_t n = other->GetCount();
  SetCount(n);
  for (std::int32_t i = 0; i < n; ++i)
    if (TStringItem* src = other->ItemAt(i)) FItems->Put(i, CopyOf(*src));
  if (FSorted) Sort();
}

void TStringList::AssignStrings(IStrings* source) {
  if (!source || source == static_cast<IStrings*>(this)) return;
  const std::int32_t n = source->GetCount();
  SetCount(n);
  // Items that survive SetCount are renamed in place and keep their objects. The loop uses the
  // list's own count because SetCount ignores a number above its limit.
  for (std::int32_t i = 0; i < GetCount(); ++i) GetItem(i)->SetName(source->Get(i));
  if (FSorted) Sort();
}

void TStringList::AddList(TStringList* other) {
  if (!other) return;
  const std::int32_t n = other->GetCount();
  // Taken before Grow: with 3 strings here and 2 to add, the copies go to slots 3 and 4.
  const std::int32_t old = GetCount();
  if (!FItems->Grow(n)) return;
  // Reading only the first n source slots also makes adding a list to itself safe.
  for (std::int32_t i = 0; i < n; ++i)
    if (TStringItem* src = other->ItemAt(i)) FItems->Put(old + i, CopyOf(*src));
  if (FSorted) Sort();
}

void TStringList::AddStrings(IStrings* source) {
  if (!source) return;
  const std::int32_t n = source->GetCount();
  const std::int32_t old = GetCount();
  if (!FItems->Grow(n)) return;
  for (std::int32_t i = 0; i < n; ++i) {
    TStringItem* item = NewItem();
    // The item enters the list before its name is fetched, so it already has an owner should Get
    // throw.
    FItems->Put(old + i, item);
    item->SetName(source->Get(i));
  }
  if (FSorted) Sort();
}

std::int32_t TStringList::Add(const std::u16string& s) {
  return AddObject(s, nullptr);
}

std::int32_t TStringList::AddObject(const std::u16string& s, TRefObject* obj) {
  TStringItem* item = NewItem();
  item->SetName(s);
  item->SetObject(obj);
  std::int32_t index;
  if (FSorted) {
    // The result is not needed: index is the insertion point either way, and duplicates are kept.
    // Adding "b" to "a", "c" gives index 1.
    Find(s, index);
    if (!FItems->Insert(index, item)) index = -1;
  } else {
    index = FItems->Add(item);
  }
  if (index < 0) item->Free();  // the list is full
  return index;
}

bool TStringList::Insert(std::int32_t index, const std::u16string& s) {
  // A null slot is reserved first, so a refusal returns before there is an item to free. In a
  // sorted list the string may then move away from index.
  if (!FItems->Insert(index, static_cast<void*>(nullptr))) return false;
  TStringItem* item = NewItem();
  FItems->Put(index, item);
  item->SetName(s);
  if (FSorted) Sort();
  return true;
}

void TStringList::Delete(std::int32_t index) {
  Extract(index);
}

TRefObject* TStringList::Extract(std::int32_t index) {
  if (index < 0 || index >= GetCount()) return nullptr;
  TStringItem* item = ItemAt(index);
  FItems->Delete(index);
  if (!item) return nullptr;
  // Read before the item is freed, as the pointer is stored in it. Delete discards this result, so
  // call Extract when the object is still needed.
  TRefObject* obj = item->Obj;
  item->Free();
  return obj;
}

std::int32_t TStringList::IndexOf(const std::u16string& s) {
  // Among equal strings the binary search may give any one, while the scan below gives the first
  // and lets a null slot match an empty string.
  if (FSorted) {
    std::int32_t index;
    return Find(s, index) ? index : -1;
  }
  for (std::int32_t i = 0; i < GetCount(); ++i) {
    TStringItem* item = ItemAt(i);
    if (item ? SameString(item->Name, s) : s.empty()) return i;
  }
  return -1;
}

bool TStringList::Find(const std::u16string& s, std::int32_t& index) {
  // CompareKey casts the untyped key back to a std::u16string, so the address of the string object
  // itself must be passed.
  return TSorter::Find(&s, index);
}

bool TStringList::FindRange(const std::u16string& s, std::int32_t lo, std::int32_t hi,
                            std::int32_t& index) {
  return TSorter::FindRange(&s, std::max(lo, 0), std::min(hi, GetCount() - 1), index);
}

TRefObject* TStringList::GetObject(std::int32_t index) {
  TStringItem* item = ItemAt(index);
  return item ? item->Obj : nullptr;
}

win::HRESULT TStringList::QueryInterface(const TGUID& iid, void** obj) {
  return TRefObject::QueryInterface(iid, obj);
}

void TStringsHolder::Clear() {
  if (List) List->Clear();
}

void TStringsHolder::Add(const std::u16string& s) {
  if (List) List->Add(s);
}

}  // namespace kyv
