// The INI-tree document: settings, style sheets, show projects, package directories and link
// files. A document (TIniFile) holds value items and raw lines (TIniItem), sections
// (TIniSection) and nested typed objects (TIniObject); comments and blank lines are kept in
// place so that a document is written back as it was read. Names and values stay UTF-8
// (TByteString); lookups ignore case by simple Unicode case folding and hash the folded bytes.
//
// Ownership: a list holds one reference to each child. AddItem/InsertItem take over one
// reference: the caller's for a detached node (a fresh one), the old parent's for a node that
// is moved. ExtractItem hands the reference back. Releasing the last reference of a child
// removes it from its parent. Pointers returned by lookups are borrowed from the tree.
//
// Lookups and typed getters never fail: absent nodes and unreadable values give nil or the
// caller's default. The static forms taking the node first accept nil.
#pragma once

#include <atomic>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/documents/qxIniInterfaces.h"
#include "core/documents/qxIniParser2.h"
#include "core/text/qxByteString.h"
#include "core/text/qxByteStringLists.h"

namespace kyv {

class TIniList;
class TIniObject;
class TIniSection;
class TIniFile;
class TObjectList;
class TSectionList;
class TStream;

// A value item (key=value), or a raw line (comment, blank line, other text) when its name is
// empty.
class TIniItem : public TTextWriter {
 public:
  TIniItem() = default;
  TIniItem(const TByteString& name, const TByteString& value) : Value(value), FName(name) {}

  // The list that holds the node (nil when detached) and the node's position in it.
  TIniList* Parent() const { return FParent; }
  std::int32_t Index() const { return FIndex; }
  // Key, section name or object name (UTF-8).
  const TByteString& Name() const { return FName; }

  // Writes the node at indentation 0.
  void Save(TTextSaver* saver) override;
  virtual void SaveTo(TTextSaver* saver, std::int32_t indent);
  // For a list: whether node is the list or lies below it.
  virtual bool Contains(const TIniItem* node) const;
  // Called after the node entered a parent (true) and before it leaves it (false).
  virtual void ParentChanged(bool inserted);
  // A detached copy; the caller owns its reference.
  virtual TIniItem* Clone() const;
  // A plain item with a non-empty name.
  virtual bool IsNamedValue() const;
  // Whether the node may become a child of parent (sections go into documents only).
  virtual bool CanBeChildOf(const TIniList* parent) const;
  // The node as a list, nil for a plain item.
  virtual TIniList* AsList() { return nullptr; }
  virtual const TIniList* AsList() const { return nullptr; }

  // Removes the node from its parent; false when it had none. The parent's reference comes
  // back to the caller.
  bool Detach();
  // Renames; the parent's hash follows the new name and the node keeps its index.
  void SetName(const TByteString& name);
  void SetNameStr(std::u16string_view name);

  static std::u16string GetName(const TIniItem* item);
  static TByteString GetValueBytes(const TIniItem* item);

  // Typed values; getters answer the default for a nil item or an unreadable value, setters
  // ignore a nil item.
  static std::u16string ReadString(const TIniItem* item, std::u16string_view def = {});
  static void WriteString(TIniItem* item, std::u16string_view text);
  static std::int32_t ReadInteger(const TIniItem* item, std::int32_t def);
  static std::int64_t ReadInt64(const TIniItem* item, std::int64_t def);
  static void WriteInteger(TIniItem* item, std::int32_t value);
  static void WriteInt64(TIniItem* item, std::int64_t value);
  static double ReadFloat(const TIniItem* item, double def);
  // Fixed-point text with up to 16 digits after the point, trailing zeros removed.
  static void WriteFloat(TIniItem* item, double value);
  // "1" is true, "0" false, anything else the default.
  static bool ReadBool(const TIniItem* item, bool def);
  static void WriteBool(TIniItem* item, bool value);
  // The value split at the separator; empty for nil.
  static TCommaList ReadCommaList(const TIniItem* item, std::uint8_t separator = ',');
  // The position of the value among names, else the default.
  static std::int32_t ReadIndexOf(const TIniItem* item, std::span<const std::u16string_view> names,
                                  bool ignoreCase, std::int32_t def);

  // Value text, raw line text, or an object's type name (UTF-8).
  TByteString Value;

 protected:
  void Dispose() override;

 private:
  friend class TIniList;
  friend class TIniObject;
  friend class TIniSection;
  friend class TIniFile;
  friend class TObjectList;

  TIniList* FParent = nullptr;  // borrowed: the parent holds us
  std::int32_t FIndex = 0;
  TIniItem* FNextInBucket = nullptr;  // borrowed: next node of the parent's hash bucket
  TByteString FName;
};

// A node with ordered children.
class TIniList : public TIniItem {
 public:
  TIniList() = default;

  std::int32_t Count() const { return static_cast<std::int32_t>(FItems.size()); }
  // The child at index, nil out of range.
  TIniItem* Item(std::int32_t index) const;
  // Number of children with a non-empty name.
  std::int32_t NamedCount() const { return FNamedCount; }
  // Where forced value items go: right after the last value item.
  std::int32_t InsertPos() const { return FInsertPos; }
  // The child objects in document order (nil until the first arrives).
  TObjectList* Objects() const { return FObjects; }
  // This node's position in its parent's object index (for a section: in the document's
  // section index).
  std::int32_t ObjectIndex() const { return FObjectIndex; }

  bool Contains(const TIniItem* node) const override;
  TIniItem* Clone() const override;
  bool IsNamedValue() const override { return false; }
  TIniList* AsList() override { return this; }
  const TIniList* AsList() const override { return this; }
  void SaveTo(TTextSaver* saver, std::int32_t indent) override;
  // An empty node of the same class; the caller owns it.
  virtual TIniList* NewSame() const;
  virtual void Clear();
  // Replaces the children by a copy of node's (a list's children, or what the node's text
  // holds).
  virtual void LoadFrom(TIniItem* node);

  // Structure.
  // InsertItem at Count; the former Count, or -1 when refused.
  std::int32_t AddItem(TIniItem* node);
  // Refused (false) for nil, an index outside 0..Count, a node that is this list or one of its
  // ancestors, or a section for a list that is no document.
  bool InsertItem(std::int32_t index, TIniItem* node);
  // Removes the child at index and hands its reference to the caller; nil out of range.
  TIniItem* ExtractItem(std::int32_t index);
  // Appends deep copies of source's children.
  void AppendClones(const TIniList* source);

  // Lookups, by name without regard to case. The last child of a name is found.
  TIniItem* FindItem(std::u16string_view name) const;
  TIniItem* FindItemBytes(const TByteString& name, std::int32_t start = 0,
                          std::int32_t count = 0x7FFFFFFF) const;
  // The child of that name that is a T (or derives from it).
  template <class T>
  T* FindTyped(std::u16string_view name) const {
    return static_cast<T*>(FindNamed(name, 1, static_cast<std::int32_t>(name.size()),
                                     [](const TIniItem* n) { return IsA<T>(n); }));
  }
  template <class T>
  T* FindTypedRange(std::u16string_view text, std::int32_t start, std::int32_t count) const {
    return static_cast<T*>(
        FindNamed(text, start, count, [](const TIniItem* n) { return IsA<T>(n); }));
  }
  template <class T>
  T* FindTypedBytes(const TByteString& name) const {
    return static_cast<T*>(
        FindNamedBytes(name, 0, name.Length(), [](const TIniItem* n) { return IsA<T>(n); }));
  }
  // The value item named prefix + the decimal digits of n ("item" and 3: "item3").
  TIniItem* FindIndexedItem(std::u16string_view prefix, std::int32_t n) const;
  // The plain item of that name, created at InsertPos when absent; nil for an empty name.
  TIniItem* ForceItem(std::u16string_view name);
  TIniItem* ForceItemBytes(const TByteString& name, std::int32_t start = 0,
                           std::int32_t count = 0x7FFFFFFF);
  TIniItem* ForceIndexedItem(std::u16string_view prefix, std::int32_t n);
  TIniObject* FindObject(std::u16string_view name) const;
  TIniObject* FindObjectOfType(std::u16string_view name, std::u16string_view type) const;
  TIniObject* FirstObject() const;
  TIniObject* NextObject(const TIniObject* object) const;
  // IniFindPath with ":" that creates what is missing ("Section:Object:Key").
  TIniItem* ItemByPath(std::u16string_view path);

  // Values by name.
  std::u16string ReadString(std::u16string_view name, std::u16string_view def = {}) const;
  bool ReadBool(std::u16string_view name, bool def) const;
  void WriteString(std::u16string_view name, std::u16string_view text);

  // The node in the escaped one-line form.
  TByteString SaveToValueText();
  // Builds the tree from the tokenizer's lines until the text ends. With a document, section
  // lines are honoured; without one, a section or end line at the top ends the reading.
  void ParseText(TIniParserParams& params, TIniFile* document);

  // Nil-safe forms.
  static TIniItem* FindItem(const TIniList* list, std::u16string_view name) {
    return list ? list->FindItem(name) : nullptr;
  }
  static TIniItem* FindIndexedItem(const TIniList* list, std::u16string_view prefix,
                                   std::int32_t n) {
    return list ? list->FindIndexedItem(prefix, n) : nullptr;
  }
  static TIniObject* FindObject(const TIniList* list, std::u16string_view name) {
    return list ? list->FindObject(name) : nullptr;
  }
  static TIniObject* FirstObject(const TIniList* list) {
    return list ? list->FirstObject() : nullptr;
  }
  static std::u16string ReadString(const TIniList* list, std::u16string_view name,
                                   std::u16string_view def) {
    return list ? list->ReadString(name, def) : std::u16string(def);
  }
  static bool ReadBool(const TIniList* list, std::u16string_view name, bool def) {
    return list ? list->ReadBool(name, def) : def;
  }

 protected:
  void Dispose() override;
  // How the list writes itself: a head line, its children at ChildIndent, a tail line.
  virtual void WriteHead(TTextSaver* saver, std::int32_t indent) const;
  virtual void WriteTail(TTextSaver* saver, std::int32_t indent) const;
  virtual std::int32_t ChildIndent(std::int32_t indent) const { return indent; }
  // The start of LoadFrom: clears the list and copies a list node's children; true when the
  // node's text remains to be read, which is then in params.
  bool PrepareLoad(TIniItem* node, TIniParserParams& params);

 private:
  friend class TIniObject;
  friend class TIniSection;
  friend class TIniFile;
  friend class TObjectList;

  template <class T>
  static bool IsA(const TIniItem* node) {
    return dynamic_cast<const T*>(node) != nullptr;
  }
  using TNodeFilter = bool (*)(const TIniItem*);
  void BuildHash() const;
  void HashInsert(TIniItem* node);
  void HashRemove(TIniItem* node);
  // The first node of the name's chain that passes the filter and has that name.
  TIniItem* FindNamed(std::u16string_view text, std::int32_t start, std::int32_t count,
                      TNodeFilter filter) const;
  TIniItem* FindNamedBytes(const TByteString& name, std::int32_t start, std::int32_t count,
                           TNodeFilter filter) const;
  // Inserts a fresh plain item named name at InsertPos.
  TIniItem* InsertForced(const TByteString& name);

  std::vector<TIniItem*> FItems;            // each entry holds one reference
  mutable std::vector<TIniItem*> FBuckets;  // chain heads, built on the first lookup
  // Set once FBuckets is built: documents are read by several threads at once (the GUI and the
  // slide loader), and the first lookups of a fresh document must not build the chains twice.
  mutable std::atomic<bool> FHashReady{false};
  std::int32_t FNamedCount = 0;
  std::int32_t FInsertPos = 0;
  TObjectList* FObjects = nullptr;  // owned
  std::int32_t FObjectIndex = 0;
};

// A block "object NAME:TYPE" ... "end"; Name is the object's name, Value its type.
class TIniObject : public TIniList {
 public:
  TIniObject() = default;
  // A new object; with a parent it is inserted right after the parent's last child object (at
  // the parent's InsertPos when it has none) and the parent holds it (the pointer is
  // borrowed); without one the caller owns it.
  static TIniObject* Create(TIniList* parent, std::u16string_view name, std::u16string_view type);

  void ParentChanged(bool inserted) override;
  TIniList* NewSame() const override;

 protected:
  void WriteHead(TTextSaver* saver, std::int32_t indent) const override;
  void WriteTail(TTextSaver* saver, std::int32_t indent) const override;
  std::int32_t ChildIndent(std::int32_t indent) const override { return indent + 2; }
};

// A block "[NAME]"; only a document holds sections.
class TIniSection : public TIniList {
 public:
  // With the flag, the section starts with one empty line.
  explicit TIniSection(bool withEmptyLine = false);

  void ParentChanged(bool inserted) override;
  bool CanBeChildOf(const TIniList* parent) const override;
  TIniList* NewSame() const override;
  std::int32_t SectionIndex() const { return ObjectIndex(); }

 protected:
  void WriteHead(TTextSaver* saver, std::int32_t indent) const override;
};

// A whole document. Its own name and value are empty.
class TIniFile : public TIniSection {
 public:
  TIniFile();
  using TIniList::ReadBool;
  using TIniList::ReadString;
  using TIniList::WriteString;

  // The sections in document order.
  TSectionList* Sections() const { return FSections; }

  TIniList* NewSame() const override;
  void Clear() override;
  void LoadFrom(TIniItem* node) override;

  // Clears the document and reads a text (by its byte-order mark, else in the ANSI code page);
  // false, leaving it empty, when the stream cannot be read.
  bool LoadFromStream(TStream* stream);
  // The same for a file opened through the stream file hook.
  bool LoadFromFile(std::u16string_view fileName);
  // Clears the document and reads the escaped one-line form; false, leaving it empty, when the
  // escapes are invalid.
  bool LoadFromValueText(const TByteString& text);
  // The whole document written with a byte-order mark when asked.
  TByteString SaveToBytes(bool withBOM = false);

  // The section of that name (nil when absent); the document itself for an empty name.
  TIniSection* FindSection(std::u16string_view name) const;
  // The section, appended with one empty line when absent; the document for an empty name.
  TIniSection* ForceSection(std::u16string_view name);

  // Values by section and key; an empty section name means the document's own items.
  std::u16string ReadString(std::u16string_view section, std::u16string_view key,
                            std::u16string_view def) const;
  std::int32_t ReadInteger(std::u16string_view section, std::u16string_view key,
                           std::int32_t def) const;
  double ReadFloat(std::u16string_view section, std::u16string_view key, double def) const;
  bool ReadBool(std::u16string_view section, std::u16string_view key, bool def) const;
  void WriteString(std::u16string_view section, std::u16string_view key, std::u16string_view text);
  void WriteInteger(std::u16string_view section, std::u16string_view key, std::int32_t value);

 protected:
  void Dispose() override;
  void WriteHead(TTextSaver* saver, std::int32_t indent) const override;

 private:
  friend class TIniSection;
  TSectionList* FSections = nullptr;  // owned
};

// The child objects of one list (or the sections of one document), ordered by their Index;
// each entry's ObjectIndex is its position here. Holds no references.
class TObjectList : public TRefObject {
 public:
  std::int32_t Count() const { return static_cast<std::int32_t>(FItems.size()); }
  TIniList* Item(std::int32_t position) const;
  TIniObject* GetObject(std::int32_t position) const;
  // Inserts the node behind every entry whose Index is not greater.
  void InsertSorted(TIniList* node);
  void Delete(std::int32_t position);
  void Clear() { FItems.clear(); }

  static std::int32_t Count(const TObjectList* list) { return list ? list->Count() : 0; }
  static TIniObject* GetObject(const TObjectList* list, std::int32_t position) {
    return list ? list->GetObject(position) : nullptr;
  }

 private:
  std::vector<TIniList*> FItems;
};

class TSectionList : public TObjectList {
 public:
  TIniSection* GetSection(std::int32_t position) const;
  static TIniSection* GetSection(const TSectionList* list, std::int32_t position) {
    return list ? list->GetSection(position) : nullptr;
  }
};

// Writes the escaped one-line form: backslashes doubled, line ends as backslash + "n".
class TValueTextSaver : public TBytesTextSaver {
 public:
  void WriteString(std::u16string_view text, std::int32_t start, std::int32_t count) override;
  void NewLine() override;
  void WriteBytes(std::span<const std::uint8_t> bytes, std::int32_t start,
                  std::int32_t count) override;
};

// Walks a path cut at separator: every part but the last names a container (a section below
// a document without parent, else a child object; an empty object part means the first one),
// the last part any child. With create, missing containers and the final value item are made.
// A path that ends with the separator yields the last container; an empty path the node.
TIniItem* IniFindPath(TIniItem* node, std::u16string_view path, char16_t separator, bool create);

}  // namespace kyv
