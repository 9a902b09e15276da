// TStringList: the system's list of UTF-16 strings, each with an optional object attached,
// unsorted or kept sorted, compared exactly or without regard to case.
#pragma once

#include <cstdint>
#include <string>

#include "core/base/SysObj.h"
#include "core/base/TRef.h"
#include "core/containers/qxLists.h"
#include "core/containers/qxSort.h"

namespace kyv {

// The string-list interface through which a list is handed to other code. Its reference
// counting is the implementing object's own.
class IStrings {
 public:
  virtual win::HRESULT QueryInterface(const TGUID& iid, void** obj) = 0;
  virtual std::int32_t AddRef() = 0;
  virtual std::int32_t Release() = 0;
  virtual std::int32_t GetCount() = 0;
  virtual void SetCount(std::int32_t n) = 0;
  virtual void Clear() = 0;
  virtual std::int32_t Add(const std::u16string& s) = 0;
  virtual bool Insert(std::int32_t index, const std::u16string& s) = 0;
  virtual void Delete(std::int32_t index) = 0;
  virtual void AssignStrings(IStrings* source) = 0;
  virtual std::u16string Get(std::int32_t index) = 0;
  virtual void Put(std::int32_t index, const std::u16string& s) = 0;

 protected:
  ~IStrings() = default;
};

// One entry: a name and an attached object that the item does not own.
class TStringItem : public TRefObject {
 public:
  std::u16string Name;
  TRefObject* Obj = nullptr;

  virtual void SetName(const std::u16string& name);
  virtual void SetObject(TRefObject* obj);
  // Copies Name and Obj.
  virtual void Assign(const TStringItem& item);
};

// Owns its items, not the objects attached to them. Slots may be nil: an item is made only when
// its index is first used through GetItem, and a nil slot reads as an empty name without
// object. Nil slots order before every item.
class TStringList : public TSorter, public IStrings {
 public:
  TStringList();

  bool IgnoreCase() const { return FIgnoreCase; }
  bool Sorted() const { return FSorted; }
  // Turning Sorted on sorts at once.
  void SetSorted(bool flag);
  // A sorted list is sorted again when the comparison changes.
  void SetIgnoreCase(bool flag);
  TList* Items() const { return FItems.Get(); }

  // TSorter.
  std::int32_t GetCount() override;
  std::int32_t Compare(std::int32_t i, std::int32_t j) override;
  // The key is a const std::u16string*.
  std::int32_t CompareKey(const void* key, std::int32_t index) override;
  void Exchange(std::int32_t i, std::int32_t j) override;
  void Sort() override;
  // Sorts lo..hi after raising lo to 0 and cutting hi to Count - 1.
  void SortRange(std::int32_t lo, std::int32_t hi) override;

  virtual TStringItem* NewItem();
  virtual bool SameString(const std::u16string& a, const std::u16string& b);
  virtual std::int32_t CompareStrings(const std::u16string& a, const std::u16string& b);
  // Releases the items at n and above; new slots are nil.
  void SetCount(std::int32_t n) override;
  // The item, made on first use; nil outside 0..Count-1.
  virtual TStringItem* GetItem(std::int32_t index);
  // The name; empty outside the list.
  virtual std::u16string GetString(std::int32_t index);
  // Sets the name (the index must lie in the list); a sorted list is sorted again.
  virtual void PutString(std::int32_t index, const std::u16string& s);
  // Releases all items (their objects untouched).
  void Clear() override;
  // With the flag, first takes every item's object away and releases it; then clears.
  virtual void FreeObjects(bool withObjects);
  virtual void Assign(TStringList* other);
  // Same count as the source, each name set from it (objects of kept items stay).
  void AssignStrings(IStrings* source) override;
  // Appends copies of the other list's items; a sorted list is sorted once at the end.
  virtual void AddList(TStringList* other);
  virtual void AddStrings(IStrings* source);
  std::int32_t Add(const std::u16string& s) override;
  // The new item's index (in a sorted list, where the order puts it).
  virtual std::int32_t AddObject(const std::u16string& s, TRefObject* obj);
  // Inserts at 0..Count; false otherwise. A sorted list is sorted again.
  bool Insert(std::int32_t index, const std::u16string& s) override;
  void Delete(std::int32_t index) override;
  // Removes the slot and releases its item; returns the item's object (not released).
  virtual TRefObject* Extract(std::int32_t index);
  virtual std::int32_t IndexOf(const std::u16string& s);
  // Binary search over all slots. Hides the key-pointer forms, so that a text literal cannot
  // reach them as an untyped key.
  virtual bool Find(const std::u16string& s, std::int32_t& index);
  // Binary search over lo..hi (lo raised to 0, hi cut to Count - 1).
  virtual bool FindRange(const std::u16string& s, std::int32_t lo, std::int32_t hi,
                         std::int32_t& index);
  // The item's object; nil for a nil slot or outside the list.
  TRefObject* GetObject(std::int32_t index);

  // IStrings: references are the object's own.
  win::HRESULT QueryInterface(const TGUID& iid, void** obj) override;
  std::int32_t AddRef() override { return TRefObject::AddRef(); }
  std::int32_t Release() override { return TRefObject::Release(); }
  std::u16string Get(std::int32_t index) override { return GetString(index); }
  void Put(std::int32_t index, const std::u16string& s) override { PutString(index, s); }

 protected:
  void Dispose() override;

 private:
  TStringItem* ItemAt(std::int32_t index) const {
    return static_cast<TStringItem*>(FItems->GetObject(index));
  }
  TStringItem* CopyOf(const TStringItem& item);

  TRef<TList> FItems;
  bool FIgnoreCase = false;
  bool FSorted = false;
};

// Lets an object that holds a string list clear it and add to it without knowing its type.
struct TStringsHolder {
  TRef<TStringList> List;
  void Clear();
  void Add(const std::u16string& s);
};

}  // namespace kyv
