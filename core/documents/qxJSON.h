// A small JSON tree: parameters of per-glyph text animations and of generated buttons. It is
// built from text by the parser (through TJSONBuilder), read by dotted paths with typed
// accessors, and built in code by path. Every value is UTF-8 text with a kind; numbers are
// normalised when parsed (integers to the decimal text of their 32-bit value, floats to at most
// 8 digits after the point).
//
// Ownership: a list holds one reference to each member; adding a member hands over the
// caller's reference (the previous owner's for a member that moves). Releasing a member that
// still has an owner removes it first. The static readers accept nil.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/SysObj.h"
#include "core/containers/qxMaps.h"
#include "core/documents/qxJSONParser.h"
#include "core/text/qxByteString.h"

namespace kyv {

class TJSONList;

// A null value when used by itself; the base of every node.
class TJSONItem : public TRefObject {
 public:
  // The list that holds the item (nil when detached) and its position there.
  TJSONList* Owner() const { return FOwner; }
  std::int32_t Index() const { return FIndex; }

  virtual TJSONList* GetList() const { return nullptr; }
  virtual std::uint8_t GetKind() const { return JSONKindNull; }

  // Removes the item from its owner; the owner's reference comes back to the caller.
  void Detach();

  // Readers; nil gives kind 0, no list, empty texts and the defaults.
  static std::uint8_t Kind(const TJSONItem* item) { return item ? item->GetKind() : 0; }
  static TJSONList* AsList(const TJSONItem* item) { return item ? item->GetList() : nullptr; }
  static TByteString GetText(const TJSONItem* item) { return item ? item->Text : TByteString(); }
  // The name under which the owner holds the item; empty when unnamed or detached.
  static TByteString GetName(const TJSONItem* item);
  static std::u16string AsString(const TJSONItem* item);
  static std::int32_t AsInteger(const TJSONItem* item, std::int32_t def);
  static double AsFloat(const TJSONItem* item, double def);
  // Kind 6, or a container without members.
  static bool IsObject(const TJSONItem* item);
  // Looks up each non-empty part of a dotted path ("a.b.c"); an empty path gives the item.
  static TJSONItem* FindPath(const TJSONItem* item, std::u16string_view path);
  // The container reached by forcing a container for each non-empty part; nil when item is
  // nil or no container.
  static TJSONItem* ForcePath(TJSONItem* item, std::u16string_view path);
  // Stores newItem under the last part of the path, forcing the containers before it; when
  // no container is reached or the last part is empty, newItem is released instead.
  static void SetPathItem(TJSONItem* item, std::u16string_view path, TJSONItem* newItem);

  TByteString Text;

 protected:
  void Dispose() override;

 private:
  friend class TJSONList;
  TJSONList* FOwner = nullptr;  // borrowed: the owner holds us
  std::int32_t FIndex = 0;
};

// A scalar of kind 1 to 4.
class TJSONValue : public TJSONItem {
 public:
  TJSONValue(std::uint8_t kind, const TByteString& text) : Kind(kind) { Text = text; }
  std::uint8_t GetKind() const override { return Kind; }

  std::uint8_t Kind;
};

// The container of both arrays and objects: an object exactly when some member was added by
// name.
class TJSONObject : public TJSONItem {
 public:
  TJSONObject();
  TJSONList* GetList() const override { return List; }
  std::uint8_t GetKind() const override;

  TJSONList* const List;  // owned

 protected:
  void Dispose() override;
};

class TJSONList : public TRefObject {
 public:
  explicit TJSONList(TJSONItem* owner) : Owner(owner) {}

  std::int32_t Count() const { return static_cast<std::int32_t>(FItems.size()); }
  // The member at index, nil out of range.
  TJSONItem* GetItem(std::int32_t index) const;
  // The member's name; empty when it has none.
  TByteString GetName(std::int32_t index) const;
  std::int32_t NameCount() const { return FNames.Count(); }
  // The index of the member of that name (exact, byte for byte); -1 when absent or empty.
  std::int32_t IndexOfName(std::u16string_view name);
  std::int32_t IndexOfNameBytes(const TByteString& name);
  TJSONItem* FindItem(std::u16string_view name);

  // Appends an unnamed member; answers its index.
  std::int32_t AddItem(TJSONItem* item);
  // Inserts at 0..Count (false above Count).
  bool InsertItem(std::int32_t index, TJSONItem* item);
  // Named add: a member of that name is released and replaced in place; otherwise the item
  // is appended (under the name when it is not empty). Answers the index.
  std::int32_t Add(const TByteString& name, TJSONItem* item);
  std::int32_t AddByName(std::u16string_view name, TJSONItem* item);
  // Removes the member at index and hands its reference to the caller; nil out of range.
  TJSONItem* Extract(std::int32_t index);
  void Clear();
  // The container member of that name; a scalar of that name is released and a new container
  // appended under the name.
  TJSONItem* ForceObject(const TByteString& name);

  // Nil-safe forms.
  static std::int32_t AddItem(TJSONList* list, TJSONItem* item) {
    return list ? list->AddItem(item) : -1;
  }
  static std::int32_t Add(TJSONList* list, const TByteString& name, TJSONItem* item) {
    return list ? list->Add(name, item) : -1;
  }

  TJSONItem* const Owner;  // the container; borrowed

 protected:
  void Dispose() override;

 private:
  void Renumber(std::int32_t from);
  void Grow();

  std::vector<TJSONItem*> FItems;  // each entry holds one reference
  TIDList FNames;                  // parallel to FItems, possibly shorter
};

// Construction; each returns a new item whose reference the caller owns.
TJSONItem* NewJSONNull();
TJSONItem* NewJSONBool(bool value);
TJSONItem* NewJSONString(const TByteString& text, std::uint8_t kind = JSONKindString);
TJSONItem* NewJSONInteger(std::int32_t value);
// Fixed-point text with digits after the point, trailing zeros and a bare point removed.
TJSONItem* NewJSONFloat(double value, std::int32_t digits);
TJSONItem* NewJSONObject();
TJSONItem* NewJSONArray();

// The parsed tree, or nil for an empty text or any syntax error. The caller owns the result.
TJSONItem* ParseJSON(const TByteString& text);

// When the path holds a ".", forces the containers of everything before the last "." and
// leaves the last part in path; otherwise answers item unchanged.
TJSONItem* JSONForceParentPath(TJSONItem* item, std::u16string& path);

// Builds the tree from the parser's events.
class TJSONBuilder : public TCustomJSONBuilder {
 public:
  void BeginList(const TByteString& name, bool isObject) override;
  void EndList() override;
  void AddValue(const TByteString& name, const TByteString& text, std::uint8_t kind) override;
  // Releases the partial tree.
  void Reset();
  // Hands the tree over; the caller owns it.
  TJSONItem* TakeRoot();

  TJSONList* Current = nullptr;  // the list receiving items; nil at the top
  TJSONItem* Root = nullptr;     // owned: the first item built
  std::int32_t Depth = 0;

 protected:
  void Dispose() override;
};

}  // namespace kyv
