/*
 * Holds an INI document as a tree of items, objects and sections, parses it from text, searches it
 * and writes it back. Each list owns its children in order and numbers them through FIndex;
 * InsertItem and ExtractItem are the pair that keeps numbering, name hash, insert position and the
 * side lists of objects or sections in step. Loading goes through a TIniParserParams into
 * ParseText, which adds nodes line by line; saving walks the tree and sends it to a TTextSaver.
 * The name hash is built at the first lookup and dropped when it gets too small. Clearing, copying
 * and writing use explicit stacks, so deep nesting does not use up the call stack.
 */
#include "core/documents/qxIni.h"

#include <algorithm>
#include <charconv>
#include <mutex>
#include <typeinfo>

#include "core/base/TRef.h"
#include "core/base/kvExceptions.h"
#include "core/streams/qxStream.h"
#include "core/text/qxByteStringUtils.h"
#include "core/text/qxUTF8.h"

namespace kyv {

namespace {

// Children released by a Clear that runs inside another Clear wait on a stack linked through
// their bucket links (a detached node is in no bucket), so that freeing a deeply nested tree
// never recurses deeper than one level and needs no memory: a tree is also released after an
// allocation failed.
struct TPendingRelease {
  TIniItem* Top = nullptr;
  // True while the outermost Clear of this thread empties the stack; inner calls then only push.
  bool Releasing = false;
};
// One stack for each thread, so releasing trees needs no lock.
thread_local TPendingRelease PendingRelease;

// Appends a fresh node, whose one reference the list takes over; a node that the list cannot
// take (no memory) is released.
void Adopt(TIniList* list, TIniItem* node) {
  TRef<TIniItem> hold = TRef<TIniItem>::Adopt(node);
  const bool added = list->AddItem(node) >= 0;
  KYV_ASSERT(added, "");
  hold.Detach();
}

// Bytes that are not valid UTF-8 give the whole default, not a partly decoded text.
std::u16string DecodeOr(const TByteString& bytes, std::u16string_view def) {
  std::u16string text;
  if (!TryUTF8BufferToUTF16(bytes.Span(), 0, bytes.Length(), text)) return std::u16string(def);
  return text;
}

bool SameNameNoCase(const TByteString& name, const TByteString& other, std::int32_t start,
                    std::int32_t count) {
  return ByteStrCompareNoCase(name, other, start, count) == 0;
}

// Decimal digits of n, with a sign; at most 11 bytes.
std::int32_t DecimalDigits(std::int32_t n, char (&digits)[12]) {
  auto result = std::to_chars(digits, digits + sizeof digits, n);
  std::int32_t length = static_cast<std::int32_t>(result.ptr - digits);
  KYV_ASSERT(length > 0, "");
  return length;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// TIniItem

void TIniItem::Dispose() {
  // A node disposed of while still in a list takes itself out first, so the list keeps no dead
  // pointer. TIniList::Clear sets FParent to null beforehand, and its children skip this step.
  if (FParent) {
    TIniItem* extracted = FParent->ExtractItem(FIndex);
    KYV_ASSERT(extracted == this, "TIniItem.Index mismatch");
  }
  TTextWriter::Dispose();
}

void TIniItem::Save(TTextSaver* saver) {
  SaveTo(saver, 0);
}

void TIniItem::SaveTo(TTextSaver* saver, std::int32_t indent) {
  // The three shapes of a line: name=value for a key, the bare value for a nameless item, and a
  // blank line when both are empty. A key with an empty value still writes "name=".
  if (!FName.IsEmpty() || !Value.IsEmpty()) {
    saver->WriteIndent(indent);
    if (!FName.IsEmpty()) {
      saver->WriteByteStr(FName);
      saver->WriteLiteral("=");
    }
    if (!Value.IsEmpty()) saver->WriteByteStr(Value);
  }
  saver->NewLine();
}

bool TIniItem::Contains(const TIniItem*) const {
  return false;
}

void TIniItem::ParentChanged(bool) {}

TIniItem* TIniItem::Clone() const {
  return new TIniItem(FName, Value);
}

bool TIniItem::IsNamedValue() const {
  return !FName.IsEmpty();
}

bool TIniItem::CanBeChildOf(const TIniList*) const {
  return true;
}

// The reference that the list held passes to the caller. False means there was no parent and
// nothing changed.
bool TIniItem::Detach() {
  if (!FParent) return false;
  TIniItem* extracted = FParent->ExtractItem(FIndex);
  KYV_ASSERT(extracted == this, "TIniItem.Index mismatch");
  return true;
}

void TIniItem::SetName(const TByteString& name) {
  // A change of case alone, such as Key to KEY, leaves the hash as it was, so the name can be
  // replaced in place. Key to Lock needs the way out and back in.
  if (FParent && ByteStrCompareNoCase(FName, name, 0, name.Length()) != 0) {
    // A name that hashes elsewhere: out and back in at the same place.
    TIniList* parent = FParent;
    std::int32_t index = FIndex;
    TIniItem* extracted = parent->ExtractItem(index);
    KYV_ASSERT(extracted == this, "TIniItem.Index mismatch");
    // The name may change only while the node is outside: HashRemove looks for the bucket by the
    // old name, HashInsert picks one by the new name.
    FName = name;
    bool inserted = parent->InsertItem(index, this);
    KYV_ASSERT(inserted, "");
    return;
  }
  FName = name;
}

void TIniItem::SetNameStr(std::u16string_view name) {
  SetName(ByteStrFromUnicode(name));
}

std::u16string TIniItem::GetName(const TIniItem* item) {
  return item ? DecodeOr(item->FName, {}) : std::u16string();
}

TByteString TIniItem::GetValueBytes(const TIniItem* item) {
  return item ? item->Value : TByteString();
}

// A null item gives the default, so the result of a lookup can be passed in unchecked. The other
// Read and Write functions here accept null in the same way.
std::u16string TIniItem::ReadString(const TIniItem* item, std::u16string_view def) {
  return item ? DecodeOr(item->Value, def) : std::u16string(def);
}

void TIniItem::WriteString(TIniItem* item, std::u16string_view text) {
  if (item) item->Value = ByteStrFromUnicode(text);
}

std::int32_t TIniItem::ReadInteger(const TIniItem* item, std::int32_t def) {
  return item ? ByteStrRangeToIntDef(item->Value, def, 0, item->Value.Length()) : def;
}

std::int64_t TIniItem::ReadInt64(const TIniItem* item, std::int64_t def) {
  return item ? ByteStrRangeToInt64Def(item->Value, def, 0, item->Value.Length()) : def;
}

void TIniItem::WriteInteger(TIniItem* item, std::int32_t value) {
  if (item) item->Value = ByteStrFromInt(value);
}

void TIniItem::WriteInt64(TIniItem* item, std::int64_t value) {
  if (!item) return;
  TByteStringBuilder builder;
  builder.InsertInt64(0, value);
  item->Value = builder.GetResult();
}

double TIniItem::ReadFloat(const TIniItem* item, double def) {
  return item ? ByteStrRangeToFloatDef(item->Value, def, 0, item->Value.Length()) : def;
}

void TIniItem::WriteFloat(TIniItem* item, double value) {
  if (item) item->Value = ByteStrFromFloat(value, 16);
}

bool TIniItem::ReadBool(const TIniItem* item, bool def) {
  // Just the single bytes 1 and 0 count; "true" or "01" gives the default.
  if (!item || item->Value.Length() != 1) return def;
  switch (item->Value.Data()[0]) {
    case '1':
      return true;
    case '0':
      return false;
    default:
      return def;
  }
}

void TIniItem::WriteBool(TIniItem* item, bool value) {
  if (item) item->Value = TByteString(value ? std::string_view("1") : std::string_view("0"));
}

TCommaList TIniItem::ReadCommaList(const TIniItem* item, std::uint8_t separator) {
  TCommaList list;
  if (item) list.SetText(item->Value, separator);
  return list;
}

std::int32_t TIniItem::ReadIndexOf(const TIniItem* item, std::span<const std::u16string_view> names,
                                   bool ignoreCase, std::int32_t def) {
  if (!item) return def;
  // The first match wins. With the names off, on and a value of "on" the result is 1.
  for (std::size_t i = 0; i < names.size(); ++i) {
    std::int32_t c = ignoreCase ? ByteStrCompareUnicodeNoCase(item->Value, names[i])
                                : ByteStrCompareUnicode(item->Value, names[i]);
    if (c == 0) return static_cast<std::int32_t>(i);
  }
  return def;
}

// ---------------------------------------------------------------------------------------------
// TIniList: structure

TIniItem* TIniList::Item(std::int32_t index) const {
  return index >= 0 && index < Count() ? FItems[index] : nullptr;
}

bool TIniList::Contains(const TIniItem* node) const {
  // A list without children holds nothing but itself; this keeps building deep trees linear.
  if (FItems.empty()) return node == this;
  // Walks up from the node, so the cost is its depth and not the size of this list.
  for (const TIniItem* p = node; p; p = p->FParent)
    if (p == this) return true;
  return false;
}

std::int32_t TIniList::AddItem(TIniItem* node) {
  std::int32_t count = Count();
  return InsertItem(count, node) ? count : -1;
}

// The index is a position in the list as it stands before the call. False leaves the node where it
// was, still owned as before; on success the list takes over one reference.
bool TIniList::InsertItem(std::int32_t index, TIniItem* node) {
  // Asking the node whether it contains this list stops a list from being put into itself or into
  // one of its own descendants, which would close a loop of parents.
  if (!node || index < 0 || index > Count() || node->Contains(this)) return false;
  if (!node->CanBeChildOf(this)) return false;
  if (TIniList* old = node->FParent) {
    if (old == this) {
      // Both positions mean "stay here": a node at 2 does not move for index 2 or 3.
      if (node->FIndex == index || node->FIndex + 1 == index) return true;
      // Taking the node out moves the later ones down. Moving a node from 1 to index 4 therefore
      // inserts at 3, in front of the node that was at 4.
      if (node->FIndex < index) --index;
    }
    TIniItem* extracted = old->ExtractItem(node->FIndex);
    KYV_ASSERT(extracted == node, "TIniItem.Index mismatch");
  }
  // Room is made before the insertion, so a failed allocation leaves FItems as it was.
  if (FItems.size() == FItems.capacity()) FItems.reserve(FItems.empty() ? 16 : FItems.size() * 2);
  FItems.insert(FItems.begin() + index, node);
  // FIndex must equal the position in FItems: Detach, Dispose and SetName hand it to ExtractItem,
  // and both the hash chains and the object list order by it. The cost grows with the number of
  // nodes behind the index.
  for (std::int32_t i = index, n = Count(); i < n; ++i) FItems[i]->FIndex = i;
  // Set before ParentChanged, whose overrides reach the side list through FParent and sort by the
  // new FIndex.
  node->FParent = this;
  try {
    node->ParentChanged(true);
  } catch (...) {
    // Its parent's index could not take it (no memory): the node leaves again, detached, so
    // that the list stays whole and the node can be released.
    FItems.erase(FItems.begin() + index);
    for (std::int32_t i = index, n = Count(); i < n; ++i) FItems[i]->FIndex = i;
    node->FParent = nullptr;
    node->FIndex = 0;
    throw;
  }
  // Comes after the step that can fail. HashInsert allocates nothing, so from here on there is
  // nothing to undo.
  if (!node->FName.IsEmpty()) HashInsert(node);
  // FInsertPos is where InsertForced puts a new key. An insertion before it pushes it along, and a
  // named value at or after it moves it just behind that value. With FInsertPos 2, a blank line
  // added at 2 leaves it at 2, so the next new key lands ahead of the blank line.
  if (index < FInsertPos)
    ++FInsertPos;
  else if (node->IsNamedValue())
    FInsertPos = index + 1;
  return true;
}

// Hands the list's reference to the caller; nothing is released. An index out of range gives null.
TIniItem* TIniList::ExtractItem(std::int32_t index) {
  if (index < 0 || index >= Count()) return nullptr;
  TIniItem* node = FItems[index];
  // Called while FParent and the indexes still hold, because the overrides use them to find the
  // node's entry in the side list.
  node->ParentChanged(false);
  if (!node->FName.IsEmpty()) HashRemove(node);
  FItems.erase(FItems.begin() + index);
  for (std::int32_t i = index, n = Count(); i < n; ++i) FItems[i]->FIndex = i;
  node->FParent = nullptr;
  node->FIndex = 0;
  node->FNextInBucket = nullptr;
  if (index < FInsertPos) --FInsertPos;
  return node;
}

void TIniList::Clear() {
  // The side list goes as a whole, since the children below are detached without a call to
  // ParentChanged.
  FreeAndNil(FObjects);
  // The chains must be gone before FNextInBucket is reused below to link the release stack.
  FBuckets.clear();
  FHashReady.store(false, std::memory_order_relaxed);
  FNamedCount = 0;
  FInsertPos = 0;
  std::vector<TIniItem*> children;
  // The list is already empty when the first child is released, so code run by that release sees
  // no half-cleared list.
  children.swap(FItems);
  // Pushed last to first: the first child is released first.
  for (auto it = children.rbegin(); it != children.rend(); ++it) {
    TIniItem* child = *it;
    child->FParent = nullptr;
    child->FIndex = 0;
    child->FNextInBucket = PendingRelease.Top;
    PendingRelease.Top = child;
  }
  // An outer Clear releases them.
  if (PendingRelease.Releasing) return;
  struct Scope {
    Scope() { PendingRelease.Releasing = true; }
    // Resets the stack even if the loop is left by an exception, so that later calls on this
    // thread release again.
    ~Scope() { PendingRelease = TPendingRelease{}; }
  } scope;
  while (TIniItem* child = PendingRelease.Top) {
    // The child leaves the stack before Free, because its own Clear may push new nodes onto the
    // same stack.
    PendingRelease.Top = child->FNextInBucket;
    child->FNextInBucket = nullptr;
    child->Free();
  }
}

void TIniList::Dispose() {
  Clear();
  TIniItem::Dispose();
}

TIniList* TIniList::NewSame() const {
  return new TIniList();
}

TIniItem* TIniList::Clone() const {
  // NewSame keeps the type, so an object copies to an object and a file to a file.
  TIniList* copy = NewSame();
  copy->FName = FName;
  copy->Value = Value;
  copy->AppendClones(this);
  // Adding the children moved the copy's insert position by its own rules, so the source's is
  // restored. The limit matters when the copy did not take every child.
  copy->FInsertPos = std::min(FInsertPos, copy->Count());
  return copy;
}

void TIniList::AppendClones(const TIniList* source) {
  if (!source) return;
  // Deep trees are copied without recursion. The number of children is taken when a list is
  // entered, so that copying a list into itself ends.
  struct Frame {
    const TIniList* Source;
    TIniList* Target;
    std::int32_t Next;
    std::int32_t End;
  };
  std::vector<Frame> stack;
  stack.push_back({source, this, 0, source->Count()});
  while (!stack.empty()) {
    // This reference dies at the push_back further down, which may move the stack's memory; what
    // is needed later is copied out of it first.
    Frame& top = stack.back();
    if (top.Next >= std::min(top.End, top.Source->Count())) {
      // Nested copies get their source's insert position once they are filled. The outermost
      // target keeps its own, since it may have held children before.
      if (stack.size() > 1)
        top.Target->FInsertPos = std::min(top.Source->FInsertPos, top.Target->Count());
      stack.pop_back();
      continue;
    }
    const TIniItem* child = top.Source->FItems[top.Next++];
    TIniList* target = top.Target;
    if (const TIniList* list = child->AsList()) {
      TIniList* copy = list->NewSame();
      copy->FName = list->FName;
      copy->Value = list->Value;
      if (target->AddItem(copy) < 0) {
        copy->Free();
        // A list that the target refuses, such as a section offered to a plain object, is dropped
        // with its whole subtree.
        continue;
      }
      // The copy is attached while still empty and filled afterwards, so the tree already owns it
      // if a later allocation throws.
      stack.push_back({list, copy, 0, list->Count()});
    } else {
      TIniItem* copy = child->Clone();
      if (target->AddItem(copy) < 0) copy->Free();
    }
  }
}

// True means that text is waiting in params to be parsed. False means the work is done: there was
// no node, or the node was itself a list and its children were copied.
bool TIniList::PrepareLoad(TIniItem* node, TIniParserParams& params) {
  Clear();
  if (!node) return false;
  if (TIniList* list = node->AsList()) {
    AppendClones(list);
    return false;
  }
  IniTextFromNode(params, node);
  return true;
}

void TIniList::LoadFrom(TIniItem* node) {
  TIniParserParams params;
  if (!PrepareLoad(node, params)) return;
  while (!params.AtEnd()) {
    // Remembered so that a value line, read here only to learn its kind, can be read again as
    // content.
    std::int32_t lineStart = params.Position;
    std::int32_t kind = params.NextLine();
    // Leading raw lines are skipped until the first line that tells what the text is.
    if (kind == IniTokenRaw) continue;
    if (kind == IniTokenValue) {
      params.Position = lineStart;
      ParseText(params, nullptr);
    } else if (kind == IniTokenSection || kind == IniTokenObject) {
      // The header is used up and its name and type are not taken over. From "object A:B", "x=1",
      // "end" this list receives just x=1, and the unmatched end stops ParseText.
      ParseText(params, nullptr);
    }
    return;
  }
}

// ---------------------------------------------------------------------------------------------
// TIniList: hash

// Reading threads may meet here on a fresh document; one builds, the others wait for it.
// Changing a document while others read it stays the caller's affair.
static std::mutex& HashBuildLock() {
  // One lock serves the lists of all documents; it is held only while a hash is being built.
  static std::mutex lock;
  return lock;
}

void TIniList::BuildHash() const {
  // The acquire pairs with the release store at the end: a thread that sees true also sees the
  // filled buckets. Without named children FBuckets stays empty, which is why the lookups test for
  // that after the call.
  if (FHashReady.load(std::memory_order_acquire) || FNamedCount == 0) return;
  std::lock_guard<std::mutex> guard(HashBuildLock());
  // Another thread may have built the hash while this one waited for the lock.
  if (FHashReady.load(std::memory_order_relaxed)) return;
  // The size stays a power of two so that a mask can pick the bucket: 20 names give 32 buckets and
  // the mask 31.
  std::size_t size = 16;
  while (size < static_cast<std::size_t>(FNamedCount)) size *= 2;
  FBuckets.assign(size, nullptr);
  for (TIniItem* node : FItems) {
    if (node->FName.IsEmpty()) continue;
    std::uint32_t bucket = ByteStrHashNoCase(node->FName) & (size - 1);
    // Pushing at the head puts later children first in the chain. Of two keys with the same name,
    // the one further down the document is found.
    node->FNextInBucket = FBuckets[bucket];
    FBuckets[bucket] = node;
  }
  FHashReady.store(true, std::memory_order_release);
}

void TIniList::HashInsert(TIniItem* node) {
  // Before the first lookup there are no buckets, and just the count is kept.
  if (!FBuckets.empty()) {
    // At most one name per bucket on average: with 16 buckets the 17th name drops the table, and
    // the next BuildHash makes one of 32.
    if (FNamedCount < static_cast<std::int32_t>(FBuckets.size())) {
      std::uint32_t bucket = ByteStrHashNoCase(node->FName) & (FBuckets.size() - 1);
      // Keeps the chain ordered by falling FIndex, as BuildHash leaves it, so that the choice
      // between equal names does not depend on when the hash was built.
      TIniItem** link = &FBuckets[bucket];
      while (*link && (*link)->FIndex > node->FIndex) link = &(*link)->FNextInBucket;
      node->FNextInBucket = *link;
      *link = node;
    } else {
      // Full: rebuilt larger at the next lookup.
      FBuckets.clear();
      FHashReady.store(false, std::memory_order_relaxed);
    }
  }
  ++FNamedCount;
}

void TIniList::HashRemove(TIniItem* node) {
  if (!FBuckets.empty()) {
    // Relies on FName still being the name under which the node was entered.
    std::uint32_t bucket = ByteStrHashNoCase(node->FName) & (FBuckets.size() - 1);
    TIniItem** link = &FBuckets[bucket];
    while (*link && *link != node) link = &(*link)->FNextInBucket;
    KYV_ASSERT(*link == node, "");
    *link = node->FNextInBucket;
    node->FNextInBucket = nullptr;
  }
  --FNamedCount;
}

// Start counts UTF-16 units from 1. The filter decides which kinds of node qualify, so a key and
// an object may share a name and each can still be found.
TIniItem* TIniList::FindNamed(std::u16string_view text, std::int32_t start, std::int32_t count,
                              TNodeFilter filter) const {
  if (start < 1) start = 1;
  std::int32_t length = static_cast<std::int32_t>(text.size());
  // Cut to the text: "abc" with start 2 and count 10 leaves 2 units.
  count = std::min(count, length - start + 1);
  if (count <= 0) return nullptr;
  BuildHash();
  if (FBuckets.empty()) return nullptr;
  // The text is hashed without converting it to UTF-8. UnicodeHashNoCase must therefore give the
  // same value as ByteStrHashNoCase does for the same name in bytes, or the search would look in
  // the wrong bucket.
  std::uint32_t bucket = UnicodeHashNoCase(text, start, count) & (FBuckets.size() - 1);
  for (TIniItem* node = FBuckets[bucket]; node; node = node->FNextInBucket) {
    if (filter(node) && ByteStrCompareUnicodeNoCase(node->FName, text, start, count) == 0)
      return node;
  }
  return nullptr;
}

TIniItem* TIniList::FindNamedBytes(const TByteString& name, std::int32_t start, std::int32_t count,
                                   TNodeFilter filter) const {
  // Here start counts bytes from 0, unlike the UTF-16 form above.
  if (start < 0) start = 0;
  count = ByteStrClampCount(name, start, count);
  if (count <= 0) return nullptr;
  BuildHash();
  if (FBuckets.empty()) return nullptr;
  std::uint32_t bucket = ByteStrHashNoCase(name, start, count) & (FBuckets.size() - 1);
  for (TIniItem* node = FBuckets[bucket]; node; node = node->FNextInBucket) {
    if (filter(node) && SameNameNoCase(node->FName, name, start, count)) return node;
  }
  return nullptr;
}

// ---------------------------------------------------------------------------------------------
// TIniList: lookups

namespace {

bool IsNamedValueNode(const TIniItem* node) {
  return node->IsNamedValue();
}

bool IsPlainItem(const TIniItem* node) {
  // Exactly TIniItem and no derived class: the Force functions must not return an object or a
  // section as a key to write to.
  return typeid(*node) == typeid(TIniItem);
}

}  // namespace

TIniItem* TIniList::FindItem(std::u16string_view name) const {
  return FindNamed(name, 1, static_cast<std::int32_t>(name.size()), IsNamedValueNode);
}

TIniItem* TIniList::FindItemBytes(const TByteString& name, std::int32_t start,
                                  std::int32_t count) const {
  return FindNamedBytes(name, start, count, IsNamedValueNode);
}

// Finds prefix followed by n without building the joined name. For "Item" and 12 the hash of
// "Item" is carried on over the bytes 1 and 2, which must give the hash of "Item12".
TIniItem* TIniList::FindIndexedItem(std::u16string_view prefix, std::int32_t n) const {
  char digits[12];
  std::int32_t length = DecimalDigits(n, digits);
  BuildHash();
  if (FBuckets.empty()) return nullptr;
  std::uint32_t hash = UnicodeHashNoCase(prefix, 1, static_cast<std::int32_t>(prefix.size()));
  for (std::int32_t i = 0; i < length; ++i)
    hash = HashByte(hash, static_cast<std::uint8_t>(digits[i]));
  std::uint32_t bucket = hash & (FBuckets.size() - 1);
  for (TIniItem* node = FBuckets[bucket]; node; node = node->FNextInBucket) {
    if (!node->IsNamedValue()) continue;
    const TByteString& name = node->FName;
    // The length of the name without the digits; "Item12" leaves 4. "Item012" also ends in 12, but
    // its remaining "Item0" then fails against the prefix.
    std::int32_t head = name.Length() - length;
    if (head < 0 || std::string_view(name.View()).substr(head) != std::string_view(digits, length))
      continue;
    if (ByteStrRangeCompareUnicodeNoCase(name, 0, head, prefix, 1,
                                         static_cast<std::int32_t>(prefix.size())) == 0)
      return node;
  }
  return nullptr;
}

TIniItem* TIniList::InsertForced(const TByteString& name) {
  KYV_ASSERT(FInsertPos <= Count(), "");
  auto* node = new TIniItem(name, TByteString());
  // Puts the new key behind the named values and ahead of trailing blank lines.
  bool inserted = InsertItem(FInsertPos, node);
  KYV_ASSERT(inserted, "");
  return node;
}

TIniItem* TIniList::ForceItem(std::u16string_view name) {
  // An empty name makes nothing. The static Write functions ignore the null, so such a write has
  // no effect.
  if (name.empty()) return nullptr;
  if (TIniItem* node = FindNamed(name, 1, static_cast<std::int32_t>(name.size()), IsPlainItem))
    return node;
  return InsertForced(ByteStrFromUnicode(name));
}

TIniItem* TIniList::ForceItemBytes(const TByteString& name, std::int32_t start,
                                   std::int32_t count) {
  if (start < 0) start = 0;
  count = ByteStrClampCount(name, start, count);
  if (count <= 0) return nullptr;
  if (TIniItem* node = FindNamedBytes(name, start, count, IsPlainItem)) return node;
  return InsertForced(ByteStrCopy(name, start, count));
}

TIniItem* TIniList::ForceIndexedItem(std::u16string_view prefix, std::int32_t n) {
  // FindIndexedItem accepts any named value, so the exact type is checked here before the node is
  // reused.
  if (TIniItem* node = FindIndexedItem(prefix, n); node && IsPlainItem(node)) return node;
  char digits[12];
  std::int32_t length = DecimalDigits(n, digits);
  TByteStringBuilder builder;
  builder.InsertUnicode(-1, prefix);
  builder.InsertBuffer(-1, std::span(reinterpret_cast<const std::uint8_t*>(digits), length), 0,
                       length);
  return InsertForced(builder.GetResult());
}

TIniObject* TIniList::FindObject(std::u16string_view name) const {
  return FindTyped<TIniObject>(name);
}

// Name and type must both match, without regard to case. The filter of FindNamed sees just the
// node and not the wanted type, hence the separate loop.
TIniObject* TIniList::FindObjectOfType(std::u16string_view name, std::u16string_view type) const {
  if (name.empty()) return nullptr;
  BuildHash();
  if (FBuckets.empty()) return nullptr;
  std::int32_t count = static_cast<std::int32_t>(name.size());
  std::uint32_t bucket = UnicodeHashNoCase(name, 1, count) & (FBuckets.size() - 1);
  for (TIniItem* node = FBuckets[bucket]; node; node = node->FNextInBucket) {
    auto* object = dynamic_cast<TIniObject*>(node);
    if (object && ByteStrCompareUnicodeNoCase(node->FName, name) == 0 &&
        ByteStrCompareUnicodeNoCase(node->Value, type) == 0)
      return object;
  }
  return nullptr;
}

TIniObject* TIniList::FirstObject() const {
  return TObjectList::GetObject(FObjects, 0);
}

TIniObject* TIniList::NextObject(const TIniObject* object) const {
  // The step goes through the object's place in FObjects, so other children are passed over
  // without a search. The object must still be in this list; a loop that removes objects has to
  // fetch the next one first.
  KYV_ASSERT(object && object->FParent == this, "");
  return TObjectList::GetObject(FObjects, object->FObjectIndex + 1);
}

TIniItem* TIniList::ItemByPath(std::u16string_view path) {
  // Creates whatever parts of the path are missing, so even a plain query can change the tree.
  return IniFindPath(this, path, u':', true);
}

std::u16string TIniList::ReadString(std::u16string_view name, std::u16string_view def) const {
  return TIniItem::ReadString(FindItem(name), def);
}

bool TIniList::ReadBool(std::u16string_view name, bool def) const {
  return TIniItem::ReadBool(FindItem(name), def);
}

void TIniList::WriteString(std::u16string_view name, std::u16string_view text) {
  TIniItem::WriteString(ForceItem(name), text);
}

// ---------------------------------------------------------------------------------------------
// TIniList: text

void TIniList::WriteHead(TTextSaver*, std::int32_t) const {}
void TIniList::WriteTail(TTextSaver*, std::int32_t) const {}

void TIniList::SaveTo(TTextSaver* saver, std::int32_t indent) {
  // Deep trees are written without recursion.
  struct Frame {
    const TIniList* List;
    std::int32_t Next;
    std::int32_t Indent;
  };
  std::vector<Frame> stack;
  WriteHead(saver, indent);
  stack.push_back({this, 0, indent});
  while (!stack.empty()) {
    // The reference is invalid after the push_back below, which is the last step to follow its
    // use.
    Frame& top = stack.back();
    if (top.Next >= top.List->Count()) {
      top.List->WriteTail(saver, top.Indent);
      stack.pop_back();
      continue;
    }
    TIniItem* child = top.List->FItems[top.Next++];
    std::int32_t childIndent = top.List->ChildIndent(top.Indent);
    if (const TIniList* list = child->AsList()) {
      // Nested lists are written through WriteHead, their children and WriteTail; their own SaveTo
      // is not called.
      list->WriteHead(saver, childIndent);
      stack.push_back({list, 0, childIndent});
    } else {
      child->SaveTo(saver, childIndent);
    }
  }
}

// The whole list as one line, with line ends and backslashes escaped, fit to be stored as a value.
// TIniFile::LoadFromValueText reads it back.
TByteString TIniList::SaveToValueText() {
  auto saver = MakeRef<TValueTextSaver>();
  SaveTo(saver.Get(), 0);
  return saver->TakeText();
}

// With a document, sections are created in it and the text is read to its end. Without one, the
// first section line or end that closes no open object stops the parsing.
void TIniList::ParseText(TIniParserParams& params, TIniFile* document) {
  // Open objects; the innermost receives the lines. Outside all objects the lines go to
  // current, which a section line changes.
  std::vector<TIniList*> open;
  TIniList* current = this;
  while (!params.AtEnd()) {
    std::int32_t kind = params.NextLine();
    TIniList* target = open.empty() ? current : open.back();
    switch (kind) {
      case IniTokenRaw:
        // Kept as a nameless item, so that saving writes the line again.
        Adopt(target, new TIniItem(TByteString(), params.GetValueBytes()));
        break;
      case IniTokenValue:
        // A longer value is dropped with its line, and parsing goes on.
        if (params.ValueLength <= MaxIniValueSize)
          Adopt(target, new TIniItem(params.GetNameBytes(), params.GetValueBytes()));
        break;
      case IniTokenSection: {
        if (!open.empty()) {
          // Ends the innermost object; the header itself is dropped.
          open.pop_back();
          break;
        }
        if (!document) return;
        TByteString name = params.GetNameBytes();
        // A section named again continues the earlier one: the keys of a second [A] join those of
        // the first.
        TIniSection* section = FindTypedBytes<TIniSection>(name);
        if (!section) {
          // Made without the empty line that ForceSection asks for, since the blank lines come
          // from the text itself.
          TRef<TIniSection> fresh = MakeRef<TIniSection>(false);
          fresh->FName = name;
          section = fresh.Get();
          Adopt(document, fresh.Detach());
        }
        current = section;
        break;
      }
      case IniTokenObject: {
        TRef<TIniObject> object = MakeRef<TIniObject>();
        object->FName = params.GetNameBytes();
        object->Value = params.GetValueBytes();
        TIniObject* opened = object.Get();
        // Attached before its lines are read, so the pointers in open are owned by the tree. An
        // object still open at the end of the text simply stays with what it has.
        Adopt(target, object.Detach());
        open.push_back(opened);
        break;
      }
      case IniTokenEnd:
        if (!open.empty()) {
          open.pop_back();
          break;
        }
        if (!document) return;
        // In a document a stray end is kept as a raw line and survives saving.
        Adopt(target, new TIniItem(TByteString(), TByteString(std::string_view("end"))));
        break;
    }
  }
}

// ---------------------------------------------------------------------------------------------
// TIniObject

TIniObject* TIniObject::Create(TIniList* parent, std::u16string_view name,
                               std::u16string_view type) {
  auto* object = new TIniObject();
  object->FName = ByteStrFromUnicode(name);
  object->Value = ByteStrFromUnicode(type);
  if (parent) {
    // A new object goes right behind the last one, or to the insert position if there is none.
    // With the children x=1, an object and a blank line, the next object gets index 2. Without a
    // parent it stays detached and belongs to the caller.
    std::int32_t count = TObjectList::Count(parent->FObjects);
    std::int32_t position =
        count > 0 ? parent->FObjects->Item(count - 1)->FIndex + 1 : parent->FInsertPos;
    KYV_ASSERT(position <= parent->Count(), "");
    bool inserted = parent->InsertItem(position, object);
    KYV_ASSERT(inserted, "");
  }
  return object;
}

void TIniObject::ParentChanged(bool inserted) {
  TIniList* parent = FParent;
  KYV_ASSERT(parent, "");
  if (inserted) {
    // Made with the first object, so lists without objects carry no side list.
    if (!parent->FObjects) parent->FObjects = new TObjectList();
    // May throw when memory runs out; InsertItem then takes the node out again.
    parent->FObjects->InsertSorted(this);
  } else {
    KYV_ASSERT(parent->FObjects && parent->FObjects->Item(FObjectIndex) == this,
               "TIniObject.ObjectIndex mismatch");
    parent->FObjects->Delete(FObjectIndex);
  }
}

TIniList* TIniObject::NewSame() const {
  return new TIniObject();
}

void TIniObject::WriteHead(TTextSaver* saver, std::int32_t indent) const {
  saver->WriteIndent(indent);
  if (Name().IsEmpty() && Value.IsEmpty()) {
    saver->WriteLiteral("object");
  } else {
    saver->WriteLiteral("object ");
    saver->WriteByteStr(Name());
    // The reader splits the head at its last colon, so a name holding one needs the colon
    // even without a type.
    if (!Value.IsEmpty() || Name().View().find(':') != std::string_view::npos) {
      saver->WriteLiteral(":");
      saver->WriteByteStr(Value);
    }
  }
  saver->NewLine();
}

void TIniObject::WriteTail(TTextSaver* saver, std::int32_t indent) const {
  saver->WriteIndent(indent);
  saver->WriteLiteral("end");
  saver->NewLine();
}

// ---------------------------------------------------------------------------------------------
// TIniSection

TIniSection::TIniSection(bool withEmptyLine) {
  // The empty item is nameless and leaves FInsertPos at 0, so keys added later go ahead of it and
  // the blank line stays at the section's end.
  if (withEmptyLine) AddItem(new TIniItem());
}

void TIniSection::ParentChanged(bool inserted) {
  auto* document = dynamic_cast<TIniFile*>(FParent);
  KYV_ASSERT(document && document->FSections, "TIniSection.SectionIndex mismatch");
  if (inserted) {
    // Sections share FObjectIndex with objects; here it holds the place in the document's
    // FSections.
    document->FSections->InsertSorted(this);
  } else {
    KYV_ASSERT(document->FSections->Item(FObjectIndex) == this,
               "TIniSection.SectionIndex mismatch");
    document->FSections->Delete(FObjectIndex);
  }
}

bool TIniSection::CanBeChildOf(const TIniList* parent) const {
  auto* document = dynamic_cast<const TIniFile*>(parent);
  // InsertItem asks this before it changes anything, so ParentChanged can rely on finding a
  // document with a section list.
  return document && document->FSections;
}

TIniList* TIniSection::NewSame() const {
  return new TIniSection(false);
}

void TIniSection::WriteHead(TTextSaver* saver, std::int32_t) const {
  // Ignores the indent: a section header starts at the beginning of its line.
  saver->WriteLiteral("[");
  saver->WriteByteStr(Name());
  saver->WriteLiteral("]");
  saver->NewLine();
}

// ---------------------------------------------------------------------------------------------
// TIniFile

TIniFile::TIniFile() : FSections(new TSectionList()) {}

void TIniFile::Dispose() {
  Clear();
  // Freed after the clearing and set to null, which the Clear and CanBeChildOf checks depend on if
  // they run during the rest of the disposal.
  FreeAndNil(FSections);
  TIniSection::Dispose();
}

TIniList* TIniFile::NewSame() const {
  return new TIniFile();
}

void TIniFile::Clear() {
  // Emptied first, because TIniList::Clear detaches the sections without ParentChanged and
  // FSections would keep pointers to released nodes.
  if (FSections) FSections->Clear();
  TIniSection::Clear();
}

void TIniFile::WriteHead(TTextSaver*, std::int32_t) const {}

void TIniFile::LoadFrom(TIniItem* node) {
  TIniParserParams params;
  // Unlike in a plain list, the whole text is read, with its sections.
  if (PrepareLoad(node, params)) ParseText(params, this);
}

bool TIniFile::LoadFromStream(TStream* stream) {
  // Cleared before reading, so a failed load leaves an empty document and not the old one.
  Clear();
  TIniParserParams params;
  TByteString text;
  if (!ReadIniText(stream, false, text)) return false;
  params.SetText(text);
  ParseText(params, this);
  return true;
}

bool TIniFile::LoadFromFile(std::u16string_view fileName) {
  TRef<TStream> stream = ReadFile(std::u16string(fileName));
  if (!stream) {
    // A file that cannot be opened empties the document too, in line with LoadFromStream.
    Clear();
    return false;
  }
  return LoadFromStream(stream.Get());
}

bool TIniFile::LoadFromValueText(const TByteString& text) {
  Clear();
  std::vector<std::uint8_t> buffer(static_cast<std::size_t>(text.Length()));
  std::int32_t length = UnescapeIniBytes(text, buffer, 0, text.Length());
  // A negative length reports text that could not be unescaped; the document is then left empty.
  if (length < 0) return false;
  TIniParserParams params;
  params.SetText(TByteString(std::span<const std::uint8_t>(buffer.data(), length)));
  ParseText(params, this);
  return true;
}

TByteString TIniFile::SaveToBytes(bool withBOM) {
  auto saver = MakeRef<TBytesTextSaver>();
  if (withBOM) saver->WriteBOM();
  saver->WriteItem(this);
  return saver->TakeText();
}

TIniSection* TIniFile::FindSection(std::u16string_view name) const {
  // The empty name stands for the document itself, which holds the keys ahead of the first section
  // header. ForceSection therefore creates nothing for it.
  if (name.empty()) return const_cast<TIniFile*>(this);
  return FindTyped<TIniSection>(name);
}

TIniSection* TIniFile::ForceSection(std::u16string_view name) {
  if (TIniSection* section = FindSection(name)) return section;
  auto* section = new TIniSection(true);
  section->FName = ByteStrFromUnicode(name);
  bool added = AddItem(section) >= 0;
  KYV_ASSERT(added, "");
  return section;
}

std::u16string TIniFile::ReadString(std::u16string_view section, std::u16string_view key,
                                    std::u16string_view def) const {
  return TIniItem::ReadString(TIniList::FindItem(FindSection(section), key), def);
}

std::int32_t TIniFile::ReadInteger(std::u16string_view section, std::u16string_view key,
                                   std::int32_t def) const {
  return TIniItem::ReadInteger(TIniList::FindItem(FindSection(section), key), def);
}

double TIniFile::ReadFloat(std::u16string_view section, std::u16string_view key, double def) const {
  return TIniItem::ReadFloat(TIniList::FindItem(FindSection(section), key), def);
}

bool TIniFile::ReadBool(std::u16string_view section, std::u16string_view key, bool def) const {
  return TIniItem::ReadBool(TIniList::FindItem(FindSection(section), key), def);
}

void TIniFile::WriteString(std::u16string_view section, std::u16string_view key,
                           std::u16string_view text) {
  // Creates the section and the key as needed. An empty key makes ForceItem return null, and the
  // text is then not stored.
  TIniItem::WriteString(ForceSection(section)->ForceItem(key), text);
}

void TIniFile::WriteInteger(std::u16string_view section, std::u16string_view key,
                            std::int32_t value) {
  TIniItem::WriteInteger(ForceSection(section)->ForceItem(key), value);
}

// ---------------------------------------------------------------------------------------------
// TObjectList, TSectionList

TIniList* TObjectList::Item(std::int32_t position) const {
  return position >= 0 && position < Count() ? FItems[position] : nullptr;
}

TIniObject* TObjectList::GetObject(std::int32_t position) const {
  return static_cast<TIniObject*>(Item(position));
}

void TObjectList::InsertSorted(TIniList* node) {
  if (FItems.size() == FItems.capacity()) FItems.reserve(FItems.empty() ? 8 : FItems.size() * 2);
  // Searches from the end, so adding nodes in document order, as the parser does, takes no steps.
  // For nodes at FIndex 0, 3 and 7 a new one at 5 gets position 2. The new node's FIndex must
  // already be set.
  std::int32_t position = Count();
  while (position > 0 && FItems[position - 1]->FIndex > node->FIndex) --position;
  FItems.insert(FItems.begin() + position, node);
  for (std::int32_t i = position, n = Count(); i < n; ++i) FItems[i]->FObjectIndex = i;
}

void TObjectList::Delete(std::int32_t position) {
  if (position < 0 || position >= Count()) return;
  // The removed node's index is reset while the pointer is still at hand; the nodes behind it are
  // renumbered below.
  FItems[position]->FObjectIndex = 0;
  FItems.erase(FItems.begin() + position);
  for (std::int32_t i = position, n = Count(); i < n; ++i) FItems[i]->FObjectIndex = i;
}

TIniSection* TSectionList::GetSection(std::int32_t position) const {
  return static_cast<TIniSection*>(Item(position));
}

// ---------------------------------------------------------------------------------------------
// TValueTextSaver

namespace {
constexpr std::uint8_t EscapedBackslash[2] = {'\\', '\\'};
}  // namespace

void TValueTextSaver::WriteString(std::u16string_view text, std::int32_t start,
                                  std::int32_t count) {
  if (start < 1) start = 1;
  std::int32_t length = static_cast<std::int32_t>(text.size());
  if (start > length) return;
  count = std::min(count, length - start + 1);
  std::int32_t end = start - 1 + count;  // 0-based, exclusive
  std::int32_t run = start - 1;
  // Copies the stretches between backslashes whole and writes each backslash twice. For a\b it
  // writes a, then two backslashes, then b. The run is counted from 0, while the base method wants
  // a start from 1.
  for (std::int32_t i = start - 1; i < end; ++i) {
    if (text[i] != u'\\') continue;
    TBytesTextSaver::WriteString(text, run + 1, i - run);
    TBytesTextSaver::WriteBytes(EscapedBackslash, 0, 2);
    run = i + 1;
  }
  if (end > run) TBytesTextSaver::WriteString(text, run + 1, end - run);
}

void TValueTextSaver::NewLine() {
  // Writes a backslash and the letter n, not a line break. It goes straight to the base class,
  // since this class's WriteBytes would double the backslash.
  TBytesTextSaver::WriteBytes(std::span(reinterpret_cast<const std::uint8_t*>("\\n"), 2), 0, 2);
}

void TValueTextSaver::WriteBytes(std::span<const std::uint8_t> bytes, std::int32_t start,
                                 std::int32_t count) {
  if (start < 0) start = 0;
  std::int32_t length = static_cast<std::int32_t>(bytes.size());
  if (start >= length) return;
  count = std::min(count, length - start);
  std::int32_t end = start + count;
  std::int32_t run = start;
  for (std::int32_t i = start; i < end; ++i) {
    if (bytes[i] != '\\') continue;
    TBytesTextSaver::WriteBytes(bytes, run, i - run);
    // The base class is named on purpose: calling the override here would meet the backslashes
    // again and recurse without end.
    TBytesTextSaver::WriteBytes(EscapedBackslash, 0, 2);
    run = i + 1;
  }
  if (end > run) TBytesTextSaver::WriteBytes(bytes, run, end - run);
}

// ---------------------------------------------------------------------------------------------
// Paths

TIniItem* IniFindPath(TIniItem* node, std::u16string_view path, char16_t separator, bool create) {
  if (!node) return nullptr;
  if (path.empty()) return node;
  TIniItem* current = node;
  std::size_t position = 0;
  for (;;) {
    TIniList* list = current->AsList();
    // Only the starting node can fail this test, since each later step lands on a section or an
    // object.
    if (!list) return nullptr;
    std::size_t next = path.find(separator, position);
    std::u16string_view part =
        path.substr(position, next == std::u16string_view::npos ? path.npos : next - position);
    std::int32_t start = static_cast<std::int32_t>(position) + 1;
    std::int32_t count = static_cast<std::int32_t>(part.size());
    if (next == std::u16string_view::npos) {
      // The last part names any child.
      if (part.empty()) return current;
      TIniItem* found = list->FindTypedRange<TIniItem>(path, start, count);
      // A missing last part becomes a plain key with an empty value.
      if (!found && create) found = list->ForceItemBytes(ByteStrFromUnicode(part));
      return found;
    }
    auto* document = dynamic_cast<TIniFile*>(list);
    // A document inside another list has a parent and is searched for objects like any other list.
    if (document && !document->Parent()) {
      TIniSection* section =
          part.empty() ? nullptr : document->FindTypedRange<TIniSection>(path, start, count);
      if (!section) {
        if (!create) return nullptr;
        // An empty part, as in ":x", gives the document itself here; without create it ends the
        // search above.
        section = document->ForceSection(part);
      }
      current = section;
    } else {
      // An empty part picks the first object, whatever its name.
      TIniObject* object =
          part.empty() ? list->FirstObject() : list->FindTypedRange<TIniObject>(path, start, count);
      if (!object) {
        if (!create) return nullptr;
        object = TIniObject::Create(list, part, u"");
      }
      current = object;
    }
    position = next + 1;
  }
}

}  // namespace kyv
