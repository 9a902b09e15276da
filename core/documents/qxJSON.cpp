/*
 * Builds, searches and changes a tree of JSON items whose values are stored as UTF-8 text. A
 * container item has a TJSONList, which keeps the item pointers and, in parallel, the member
 * names; an item knows its list and its index there, and the list renumbers them whenever items
 * shift. A list owns its items: adding one takes it out of its former list, and disposing of one
 * takes it out of its list first. ParseJSON lets the parser feed a TJSONBuilder, which hangs new
 * items below the current list and finally hands over the root.
 */
#include "core/documents/qxJSON.h"

#include <algorithm>

#include "core/base/TRef.h"
#include "core/base/kvExceptions.h"
#include "core/text/qxUTF8.h"

namespace kyv {

namespace {

bool IsContainer(const TJSONItem* item) {
  return TJSONItem::AsList(item) != nullptr;
}

// The non-empty parts of a dotted path, each as UTF-8.
template <class F>
bool ForEachPart(std::u16string_view path, F&& visit) {
  // Empty parts are skipped, so "a..b" visits "a" and "b". An empty path visits nothing and counts
  // as success, which makes FindPath and ForcePath answer the item they started from.
  std::size_t position = 0;
  while (position <= path.size()) {
    std::size_t dot = path.find(u'.', position);
    if (dot == path.npos) dot = path.size();
    if (dot > position) {
      if (!visit(ByteStrFromUnicode(path.substr(position, dot - position)))) return false;
    }
    position = dot + 1;
  }
  return true;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// TJSONItem

void TJSONItem::Dispose() {
  // Leaves the list first, or it would keep a pointer to a dead item. A list that frees its own
  // items clears FOwner beforehand, so this step is skipped then.
  if (FOwner) Detach();
  TRefObject::Dispose();
}

void TJSONItem::Detach() {
  if (!FOwner) return;
  TJSONItem* extracted = FOwner->Extract(FIndex);
  // Fails when FIndex no longer matches the item's place, meaning that some change to the list
  // missed renumbering.
  KYV_ASSERT(extracted == this, "Invalid Item at JSONList");
}

// The name is kept by the list, not by the item, so an item outside a list has none.
TByteString TJSONItem::GetName(const TJSONItem* item) {
  if (!item || !item->FOwner) return TByteString();
  return item->FOwner->GetName(item->FIndex);
}

std::u16string TJSONItem::AsString(const TJSONItem* item) {
  std::u16string text;
  if (!item || !TryUTF8BufferToUTF16(item->Text.Span(), 0, item->Text.Length(), text)) return {};
  return text;
}

std::int32_t TJSONItem::AsInteger(const TJSONItem* item, std::int32_t def) {
  return item ? ByteStrRangeToIntDef(item->Text, def, 0, item->Text.Length()) : def;
}

double TJSONItem::AsFloat(const TJSONItem* item, double def) {
  return item ? ByteStrRangeToFloatDef(item->Text, def, 0, item->Text.Length()) : def;
}

bool TJSONItem::IsObject(const TJSONItem* item) {
  std::uint8_t kind = Kind(item);
  if (kind == JSONKindObject) return true;
  TJSONList* list = AsList(item);
  // An empty container reports itself as an array, as it has no names yet; it is accepted as an
  // object too.
  return kind == JSONKindArray && list && list->Count() == 0;
}

TJSONItem* TJSONItem::FindPath(const TJSONItem* item, std::u16string_view path) {
  TJSONItem* current = const_cast<TJSONItem*>(item);
  if (!current) return nullptr;
  bool found = ForEachPart(path, [&](const TByteString& part) {
    TJSONList* list = AsList(current);
    if (!list) return false;
    std::int32_t index = list->IndexOfNameBytes(part);
    // A missing part stops the walk, and the whole search answers null.
    if (index < 0) return false;
    current = list->GetItem(index);
    return true;
  });
  return found ? current : nullptr;
}

// Creates the missing containers on the way. A plain value standing where a container is needed is
// replaced, so its content is lost.
TJSONItem* TJSONItem::ForcePath(TJSONItem* item, std::u16string_view path) {
  if (!IsContainer(item)) return nullptr;
  TJSONItem* current = item;
  ForEachPart(path, [&](const TByteString& part) {
    current = current->GetList()->ForceObject(part);
    return true;
  });
  return current;
}

// For "a.b.c" this finds or creates "a.b", returns it and leaves "c" in path. Without a dot, the
// item itself is returned and path stays as it is.
TJSONItem* JSONForceParentPath(TJSONItem* item, std::u16string& path) {
  std::size_t dot = path.rfind(u'.');
  if (dot == path.npos) return item;
  TJSONItem* parent = TJSONItem::ForcePath(item, std::u16string_view(path).substr(0, dot));
  path.erase(0, dot + 1);
  return parent;
}

// Takes over newItem in every case: it goes into the tree, or is freed when there is no container
// or no last name to put it under.
void TJSONItem::SetPathItem(TJSONItem* item, std::u16string_view path, TJSONItem* newItem) {
  std::u16string last(path);
  TJSONItem* container = JSONForceParentPath(item, last);
  if (!IsContainer(container) || last.empty()) {
    SafeFree(newItem);
    return;
  }
  container->GetList()->AddByName(last, newItem);
}

// ---------------------------------------------------------------------------------------------
// TJSONObject

TJSONObject::TJSONObject() : List(new TJSONList(this)) {}

// The kind is not stored but follows from the names: a container without any is an array and
// becomes an object once a named member is added.
std::uint8_t TJSONObject::GetKind() const {
  return List->NameCount() > 0 ? JSONKindObject : JSONKindArray;
}

void TJSONObject::Dispose() {
  List->Free();
  TJSONItem::Dispose();
}

// ---------------------------------------------------------------------------------------------
// TJSONList

void TJSONList::Dispose() {
  Clear();
  TRefObject::Dispose();
}

// Answers null for an index outside the list; FindItem relies on this when the name lookup gives
// -1.
TJSONItem* TJSONList::GetItem(std::int32_t index) const {
  return index >= 0 && index < Count() ? FItems[index] : nullptr;
}

// The name list may be shorter than the item list, as trailing items without names have no entry
// in it.
TByteString TJSONList::GetName(std::int32_t index) const {
  return index >= 0 && index < FNames.Count() ? FNames.Key(index) : TByteString();
}

std::int32_t TJSONList::IndexOfName(std::u16string_view name) {
  if (name.empty()) return -1;
  return IndexOfNameBytes(ByteStrFromUnicode(name));
}

std::int32_t TJSONList::IndexOfNameBytes(const TByteString& name) {
  // Unnamed items before a named one have empty names as placeholders, which a search must not
  // find.
  if (name.IsEmpty()) return -1;
  return FNames.IndexOf(name, false, false);
}

TJSONItem* TJSONList::FindItem(std::u16string_view name) {
  return GetItem(IndexOfName(name));
}

void TJSONList::Renumber(std::int32_t from) {
  for (std::int32_t i = from, n = Count(); i < n; ++i) FItems[i]->FIndex = i;
}

void TJSONList::Grow() {
  // The capacity goes 8, 16, 32 and so on.
  if (FItems.size() == FItems.capacity()) FItems.reserve(FItems.empty() ? 8 : FItems.size() * 2);
}

// Adds no entry to the names, so the item is unnamed.
std::int32_t TJSONList::AddItem(TJSONItem* item) {
  KYV_ASSERT(item, "TJSONList.AddItem: Item not Assigned");
  item->Detach();
  Grow();
  FItems.push_back(item);
  item->FOwner = this;
  item->FIndex = Count() - 1;
  return item->FIndex;
}

bool TJSONList::InsertItem(std::int32_t index, TJSONItem* item) {
  KYV_ASSERT(item, "TJSONList.InsertItem: Item not Assigned");
  // Tested before the item is detached, so a refused item stays where it was.
  if (index < 0 || index > Count()) return false;
  item->Detach();
  // Detaching may have shortened this very list: moving an item of a list of 3 to index 3 leaves 2
  // items, so the index becomes 2.
  index = std::min(index, Count());
  Grow();
  FItems.insert(FItems.begin() + index, item);
  item->FOwner = this;
  Renumber(index);
  // Keeps the names after this place aligned with their items; beyond the last name there is
  // nothing to shift.
  if (index < FNames.Count()) FNames.Insert(index, TByteString());
  return true;
}

// A name already present has its item replaced and freed at the same index; otherwise the item
// goes to the end.
std::int32_t TJSONList::Add(const TByteString& name, TJSONItem* item) {
  KYV_ASSERT(item, "TJSONList.Add{ID}: Item not Assigned");
  // Must come before the lookup: if the item already stands here under this name, the search would
  // find the item itself and free it.
  item->Detach();
  std::int32_t index = IndexOfNameBytes(name);
  if (index >= 0) {
    TJSONItem* old = FItems[index];
    // Unlinked before it is freed, or its Dispose would extract whatever stands at its index, by
    // now the new item.
    old->FOwner = nullptr;
    old->FIndex = 0;
    FItems[index] = item;
    item->FOwner = this;
    item->FIndex = index;
    old->Free();
    return index;
  }
  Grow();
  FItems.push_back(item);
  item->FOwner = this;
  index = Count() - 1;
  item->FIndex = index;
  // Fills the gap left by unnamed items: a first name added at index 2 is preceded by two empty
  // ones.
  if (!name.IsEmpty()) {
    while (FNames.Count() < index) FNames.Add(TByteString());
    FNames.Add(name);
  }
  return index;
}

std::int32_t TJSONList::AddByName(std::u16string_view name, TJSONItem* item) {
  return Add(ByteStrFromUnicode(name), item);
}

// The item is unlinked but not freed; it belongs to the caller from here on.
TJSONItem* TJSONList::Extract(std::int32_t index) {
  if (index < 0 || index >= Count()) return nullptr;
  TJSONItem* item = FItems[index];
  FItems.erase(FItems.begin() + index);
  item->FOwner = nullptr;
  item->FIndex = 0;
  if (index < FNames.Count()) FNames.Delete(index);
  Renumber(index);
  return item;
}

void TJSONList::Clear() {
  std::vector<TJSONItem*> items;
  // The items are moved out and all unlinked before the first is freed, so their disposal finds no
  // owner and does not reach back into this list.
  items.swap(FItems);
  FNames.Clear();
  for (TJSONItem* item : items) {
    item->FOwner = nullptr;
    item->FIndex = 0;
  }
  for (TJSONItem* item : items) item->Free();
}

TJSONItem* TJSONList::ForceObject(const TByteString& name) {
  std::int32_t index = IndexOfNameBytes(name);
  if (index >= 0) {
    TJSONItem* member = FItems[index];
    if (IsContainer(member)) return member;
    member->Free();  // leaves the list
  }
  // After a replaced value, the new container goes to the end of the list, not to the old place.
  TJSONItem* container = NewJSONObject();
  Add(name, container);
  return container;
}

// ---------------------------------------------------------------------------------------------
// Construction and parsing

TJSONItem* NewJSONNull() {
  return new TJSONItem();
}

TJSONItem* NewJSONBool(bool value) {
  // Kept as the digit "1" or "0" rather than as a word; AddValue expects the same form from the
  // parser.
  return new TJSONValue(JSONKindBool, TByteString(std::string_view(value ? "1" : "0")));
}

TJSONItem* NewJSONString(const TByteString& text, std::uint8_t kind) {
  return new TJSONValue(kind, text);
}

TJSONItem* NewJSONInteger(std::int32_t value) {
  return new TJSONValue(JSONKindInteger, ByteStrFromInt(value));
}

TJSONItem* NewJSONFloat(double value, std::int32_t digits) {
  return new TJSONValue(JSONKindFloat, ByteStrFromFloat(value, digits));
}

TJSONItem* NewJSONObject() {
  return new TJSONObject();
}

TJSONItem* NewJSONArray() {
  // The same as an object: the kind follows from whether names are added.
  return new TJSONObject();
}

TJSONItem* ParseJSON(const TByteString& text) {
  if (text.IsEmpty()) return nullptr;
  TJSONParser parser;
  parser.SetText(text);
  auto builder = MakeRef<TJSONBuilder>();
  if (!JSONParse(parser, builder.Get())) {
    // Frees the part of the tree built before the error, so a text yields a whole tree or null.
    builder->Reset();
    return nullptr;
  }
  return builder->TakeRoot();
}

// ---------------------------------------------------------------------------------------------
// TJSONBuilder

void TJSONBuilder::BeginList(const TByteString& name, bool) {
  // The flag for the kind of list is ignored, since the container works out its kind from its
  // names.
  TJSONItem* container = NewJSONObject();
  if (Current) {
    Current->Add(name, container);
  } else {
    if (Root) {
      // Nothing owns the new container yet, so it is freed before the assertion fails.
      container->Free();
      KYV_ASSERT_FAIL("Duplicate JSON List Item");
    }
    Root = container;
  }
  Current = container->GetList();
  ++Depth;
}

void TJSONBuilder::EndList() {
  KYV_ASSERT(Depth > 0, "");
  KYV_ASSERT(Current, "");
  // Goes from the list to its container and on to the list around it. The root container has none,
  // so Current is null again after the outermost list.
  Current = Current->Owner->Owner();
  --Depth;
}

void TJSONBuilder::AddValue(const TByteString& name, const TByteString& text, std::uint8_t kind) {
  TJSONItem* item;
  switch (kind) {
    case JSONKindNull:
      item = NewJSONNull();
      break;
    case JSONKindBool:
      item = NewJSONBool(text.Length() == 1 && text.Data()[0] == '1');
      break;
    case JSONKindString:
      item = NewJSONString(text, JSONKindString);
      break;
    case JSONKindInteger:
      // Numbers are read and written anew instead of keeping their source text; one that cannot be
      // read becomes 0.
      item = NewJSONInteger(ByteStrRangeToIntDef(text, 0, 0, text.Length()));
      break;
    case JSONKindFloat:
      item = NewJSONFloat(ByteStrRangeToFloatDef(text, 0, 0, text.Length()), 8);
      break;
    default:
      KYV_ASSERT_FAIL("");
  }
  if (Current) {
    Current->Add(name, item);
  } else {
    if (Root) {
      item->Free();
      KYV_ASSERT_FAIL("Duplicate JSON Item");
    }
    Root = item;
  }
}

void TJSONBuilder::Reset() {
  // The fields are cleared before the tree is freed, so the builder does not point into a tree
  // being taken down.
  TJSONItem* root = Root;
  Root = nullptr;
  Current = nullptr;
  Depth = 0;
  SafeFree(root);
}

// Hands the tree to the caller. With Root cleared, a later Reset or Dispose has nothing to free,
// and the builder can take another text.
TJSONItem* TJSONBuilder::TakeRoot() {
  TJSONItem* root = Root;
  Root = nullptr;
  Current = nullptr;
  Depth = 0;
  return root;
}

void TJSONBuilder::Dispose() {
  Reset();
  TCustomJSONBuilder::Dispose();
}

}  // namespace kyv
