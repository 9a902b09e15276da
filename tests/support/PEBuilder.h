// Builds small Windows PE images with a resource section, byte by byte, for the tests of the
// data-file reader and of the icon sources. The layout follows the published PE/COFF format:
// DOS header, "PE\0\0", COFF header, optional header (PE32 or PE32+) with 16 data directories,
// one ".rsrc" section whose tree is type → name → language → data entry.
#pragma once

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

namespace kyvtest {

// IsId decides which of the two fields counts: the other is ignored by comparison, sorting and
// writing alike.
struct PEKey {
  bool IsId = true;
  std::uint16_t Id = 0;
  std::u16string Name;
};
inline PEKey PEId(std::uint16_t id) {
  return {true, id, {}};
}
inline PEKey PEName(std::u16string name) {
  return {false, 0, std::move(name)};
}

struct PEResourceItem {
  PEKey Type;
  PEKey Name;
  std::uint16_t Lang = 0;
  std::string Data;
};

namespace pe_detail {

// Overwrites in place and drops anything above the low 16 bits. The buffer must already reach at +
// 2, since indexing does not grow a string.
inline void Put16(std::string& b, std::size_t at, std::uint32_t v) {
  b[at] = static_cast<char>(v & 0xFF);
  b[at + 1] = static_cast<char>((v >> 8) & 0xFF);
}
inline void Put32(std::string& b, std::size_t at, std::uint32_t v) {
  Put16(b, at, v & 0xFFFF);
  Put16(b, at + 2, v >> 16);
}
// Names match unit for unit with no case folding, so two spellings that differ in case become
// separate directory entries.
inline bool SameKey(const PEKey& a, const PEKey& b) {
  return a.IsId == b.IsId && (a.IsId ? a.Id == b.Id : a.Name == b.Name);
}
// Rounds v up to a multiple of a, which must not be zero: 5 to 8 gives 12 / 8 * 8 = 8, while 8
// stays 8.
inline std::size_t Align(std::size_t v, std::size_t a) {
  return (v + a - 1) / a * a;
}

}  // namespace pe_detail

// Every directory lists its named entries first, in ordinal order of their upper-case names,
// then its integer ids in ascending order, as resource compilers write them; that is the order
// an enumeration reports.
inline std::string BuildPE(const std::vector<PEResourceItem>& items, bool pe32plus = true) {
  using namespace pe_detail;
  // Data borrows from the caller's items, so payloads are copied only once, into the section.
  struct Lang {
    std::uint16_t Id;
    const std::string* Data;
  };
  struct Name {
    PEKey Key;
    std::vector<Lang> Langs;
  };
  struct Type {
    PEKey Key;
    std::vector<Name> Names;
  };
  std::vector<Type> types;
  // Groups the flat list into a tree, so items may come in any order. The pointers t and n are
  // looked up afresh for each item because a later emplace_back can move the vectors' elements.
  // Items equal in type, name and language are all kept.
  for (const PEResourceItem& item : items) {
    Type* t = nullptr;
    for (Type& x : types)
      if (SameKey(x.Key, item.Type)) t = &x;
    if (!t) t = &types.emplace_back(Type{item.Type, {}});
    Name* n = nullptr;
    for (Name& x : t->Names)
      if (SameKey(x.Key, item.Name)) n = &x;
    if (!n) n = &t->Names.emplace_back(Name{item.Name, {}});
    n->Langs.push_back({item.Lang, &item.Data});
  }
  // Names go before ids. They are compared by UTF-16 unit as given, so the caller supplies them in
  // upper case to get the documented order.
  auto before = [](const PEKey& a, const PEKey& b) {
    if (a.IsId != b.IsId) return !a.IsId;
    return a.IsId ? a.Id < b.Id : a.Name < b.Name;
  };
  std::stable_sort(types.begin(), types.end(),
                   [&](const Type& a, const Type& b) { return before(a.Key, b.Key); });
  for (Type& t : types) {
    std::stable_sort(t.Names.begin(), t.Names.end(),
                     [&](const Name& a, const Name& b) { return before(a.Key, b.Key); });
    for (Name& n : t.Names)
      std::stable_sort(n.Langs.begin(), n.Langs.end(),
                       [](const Lang& a, const Lang& b) { return a.Id < b.Id; });
  }

  // Directories first, then data entries, then name strings, then the data.
  std::size_t size = 16 + 8 * types.size();
  for (const Type& t : types) {
    size += 16 + 8 * t.Names.size();
    for (const Name& n : t.Names) size += 16 + 8 * n.Langs.size();
  }
  const std::size_t entriesStart = size;
  std::size_t entryCount = 0;
  for (const Type& t : types)
    for (const Name& n : t.Names) entryCount += n.Langs.size();
  size += 16 * entryCount;
  const std::size_t stringsStart = size;
  // A name string takes a 16-bit length and two bytes per unit, with no terminator. Language keys
  // are plain ids and need none.
  for (const Type& t : types) {
    if (!t.Key.IsId) size += 2 + 2 * t.Key.Name.size();
    for (const Name& n : t.Names)
      if (!n.Key.IsId) size += 2 + 2 * n.Key.Name.size();
  }
  size = Align(size, 8);
  const std::size_t dataStart = size;
  for (const Type& t : types)
    for (const Name& n : t.Names)
      for (const Lang& l : n.Langs) size = Align(size + l.Data->size(), 8);

  constexpr std::uint32_t SectionRva = 0x1000;
  std::string rsrc(size, '\0');
  // The root sits at 0 and its first child directly after it. From here the cursors must advance
  // by the same amounts as the sizing pass above, or the regions would overlap.
  std::size_t dirAt = 0, nextDir = 16 + 8 * types.size();
  std::size_t entryAt = entriesStart, stringAt = stringsStart, dataAt = dataStart;
  // Gives the first word of a directory entry. An id is the value itself; a name is written at
  // stringAt and its section offset returned with the high bit set. Each call for a name consumes
  // string space, so call it once per entry.
  auto keyField = [&](const PEKey& key) -> std::uint32_t {
    if (key.IsId) return key.Id;
    std::uint32_t at = static_cast<std::uint32_t>(stringAt);
    Put16(rsrc, stringAt, static_cast<std::uint32_t>(key.Name.size()));
    for (std::size_t i = 0; i < key.Name.size(); ++i)
      Put16(rsrc, stringAt + 2 + 2 * i, key.Name[i]);
    stringAt += 2 + 2 * key.Name.size();
    return at | 0x80000000u;
  };
  // Fills in just the two counts, named entries first and ids second; the rest of the 16-byte
  // header stays zero.
  auto header = [&](std::size_t at, std::size_t count, const auto& keys) {
    std::uint32_t named = 0;
    for (const auto* k : keys) named += k->IsId ? 0 : 1;
    Put16(rsrc, at + 12, named);
    Put16(rsrc, at + 14, static_cast<std::uint32_t>(count) - named);
  };
  std::vector<const PEKey*> typeKeys;
  for (const Type& t : types) typeKeys.push_back(&t.Key);
  header(dirAt, types.size(), typeKeys);
  for (std::size_t ti = 0; ti < types.size(); ++ti) {
    const Type& t = types[ti];
    // Claims this type's directory before its names claim theirs, so directories lie depth first:
    // a type, its names, then the next type.
    const std::size_t typeDir = nextDir;
    nextDir += 16 + 8 * t.Names.size();
    Put32(rsrc, 16 + 8 * ti, keyField(t.Key));
    // The high bit marks the offset as leading to another directory rather than to a data entry.
    Put32(rsrc, 16 + 8 * ti + 4, static_cast<std::uint32_t>(typeDir) | 0x80000000u);
    std::vector<const PEKey*> nameKeys;
    for (const Name& n : t.Names) nameKeys.push_back(&n.Key);
    header(typeDir, t.Names.size(), nameKeys);
    for (std::size_t ni = 0; ni < t.Names.size(); ++ni) {
      const Name& n = t.Names[ni];
      const std::size_t nameDir = nextDir;
      nextDir += 16 + 8 * n.Langs.size();
      Put32(rsrc, typeDir + 16 + 8 * ni, keyField(n.Key));
      Put32(rsrc, typeDir + 16 + 8 * ni + 4, static_cast<std::uint32_t>(nameDir) | 0x80000000u);
      Put16(rsrc, nameDir + 14, static_cast<std::uint32_t>(n.Langs.size()));
      for (std::size_t li = 0; li < n.Langs.size(); ++li) {
        const Lang& l = n.Langs[li];
        Put32(rsrc, nameDir + 16 + 8 * li, l.Id);
        // With the high bit clear, this offset leads to a data entry and ends the descent.
        Put32(rsrc, nameDir + 16 + 8 * li + 4, static_cast<std::uint32_t>(entryAt));
        // Unlike the offsets in the tree, which count from the section's start, a data entry holds
        // an address relative to the image, hence the added SectionRva.
        Put32(rsrc, entryAt, SectionRva + static_cast<std::uint32_t>(dataAt));
        Put32(rsrc, entryAt + 4, static_cast<std::uint32_t>(l.Data->size()));
        entryAt += 16;
        // Replaces exactly as many bytes as it inserts, so the section keeps its size and later
        // offsets stay valid.
        rsrc.replace(dataAt, l.Data->size(), *l.Data);
        dataAt = Align(dataAt + l.Data->size(), 8);
      }
    }
  }
  (void)dirAt;

  // Both sizes include 16 directories of 8 bytes: 112 + 128 = 240 for PE32+, 96 + 128 = 224 for
  // PE32.
  const std::size_t optionalSize = pe32plus ? 240 : 224;
  const std::size_t headersEnd = 0x40 + 4 + 20 + optionalSize + 40;
  // For PE32+ the headers end at 64 + 4 + 20 + 240 + 40 = 368, so the section's bytes begin at
  // 512.
  const std::size_t rawPointer = Align(headersEnd, 0x200);
  const std::size_t rawSize = Align(rsrc.size(), 0x200);
  std::string file(rawPointer + rawSize, '\0');
  file[0] = 'M';
  file[1] = 'Z';
  // The DOS header's field at 0x3C tells a reader where the PE signature lies.
  Put32(file, 0x3C, 0x40);
  file.replace(0x40, 4, std::string("PE\0\0", 4));
  const std::size_t coff = 0x44;
  Put16(file, coff, pe32plus ? 0x8664 : 0x14C);
  Put16(file, coff + 2, 1);
  Put16(file, coff + 16, static_cast<std::uint32_t>(optionalSize));
  Put16(file, coff + 18, 0x22);
  const std::size_t opt = coff + 20;
  Put16(file, opt, pe32plus ? 0x20B : 0x10B);
  const std::size_t countField = pe32plus ? 108 : 92, dirs = pe32plus ? 112 : 96;
  Put32(file, opt + 32, 0x1000);  // section alignment
  Put32(file, opt + 36, 0x200);   // file alignment
  // Image size in memory, rounded to the section alignment: a 96-byte section gives 0x1000 +
  // 0x1000 = 0x2000.
  Put32(file, opt + 56, static_cast<std::uint32_t>(SectionRva + Align(rsrc.size(), 0x1000)));
  Put32(file, opt + 60, static_cast<std::uint32_t>(rawPointer));
  Put32(file, opt + countField, 16);
  // The resource directory is number 2 of the 16, hence 2 * 8 = 16 bytes into the table.
  Put32(file, opt + dirs + 16, SectionRva);
  Put32(file, opt + dirs + 20, static_cast<std::uint32_t>(rsrc.size()));
  const std::size_t section = opt + optionalSize;
  file.replace(section, 5, ".rsrc");
  // The exact length goes here as the size in memory, while the size in the file below is the
  // padded one.
  Put32(file, section + 8, static_cast<std::uint32_t>(rsrc.size()));
  Put32(file, section + 12, SectionRva);
  Put32(file, section + 16, static_cast<std::uint32_t>(rawSize));
  Put32(file, section + 20, static_cast<std::uint32_t>(rawPointer));
  Put32(file, section + 36, 0x40000040u);  // initialised data, readable
  file.replace(rawPointer, rsrc.size(), rsrc);
  return file;
}

// One block of a string table: the 16 strings of ids 16 × (block − 1) … 16 × block − 1, each
// a 16-bit length and its UTF-16 units.
inline std::string StringTableBlock(const std::vector<std::u16string>& strings) {
  std::string out;
  // A block always has 16 slots, because a string is found by counting from the block's start.
  // Missing ones become a zero length, and strings past the sixteenth are ignored: a lone "Hi"
  // gives 6 + 15 * 2 = 36 bytes.
  for (std::size_t i = 0; i < 16; ++i) {
    const std::u16string s = i < strings.size() ? strings[i] : std::u16string();
    out.push_back(static_cast<char>(s.size() & 0xFF));
    out.push_back(static_cast<char>(s.size() >> 8));
    for (char16_t c : s) {
      out.push_back(static_cast<char>(c & 0xFF));
      out.push_back(static_cast<char>(c >> 8));
    }
  }
  return out;
}

}  // namespace kyvtest
