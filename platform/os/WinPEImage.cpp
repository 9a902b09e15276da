/*
 * Reads the resources of PE files kept as plain bytes and answers handle-based lookups over them.
 * Bytes come from a mapped file or a caller's vector, go into an image object, are parsed once,
 * and are then registered in a mutex-guarded table under a tagged handle. Each public lookup first
 * turns its handle back into the image, then walks the resource tree by type, name and language to
 * a data entry, whose address serves as the resource handle. Size and load calls turn that address
 * back into an entry and translate it through the section table. The table lock covers the lookup
 * itself and not the later use of the image, so a module must stay registered while a call on it
 * runs.
 */
#include "platform/os/WinPEImage.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>

#include "platform/os/WinError.h"
#include "platform/os/WinPath.h"

namespace win {

namespace {

constexpr DWORD ErrorBadExeFormat = 193;
constexpr DWORD PeErrorResourceDataNotFound = 1812;
constexpr DWORD PeErrorResourceTypeNotFound = 1813;
constexpr DWORD PeErrorResourceNameNotFound = 1814;
constexpr DWORD ErrorResourceLangNotFound = 1815;
constexpr DWORD ErrorResourceEnumUserStop = 15106;

// Does two jobs in a directory entry: in the name field it marks an offset to a string rather than
// an id, in the data field an offset to a subdirectory rather than to a data entry. It must be
// masked off before the rest is used as an offset.
constexpr std::uint32_t HighBit = 0x80000000u;
constexpr std::uint16_t LangNeutral = 0;
constexpr std::uint16_t LangEnglishUS = 0x0409;

// Sizes of the stored records.
constexpr std::uint64_t DirectoryHeaderSize = 16;
constexpr std::uint64_t DirectoryEntrySize = 8;
constexpr std::uint64_t DataEntrySize = 16;
constexpr std::uint64_t SectionHeaderSize = 40;

// Ties a section's address range to its place in the file. The size kept is the stored one,
// because only bytes present in the file can be read here.
struct Section {
  std::uint32_t VirtualAddress = 0;
  std::uint32_t RawSize = 0;
  std::uint32_t RawPointer = 0;
};

// What a resource name or type given by a caller stands for.
struct ResourceKey {
  // Decides which of the other two fields counts: Id when true, Name when false.
  bool IsId = false;
  std::uint32_t Id = 0;
  std::u16string Name;  // ASCII upper case
};

// Leaves everything outside a to z alone, so the result does not depend on the locale: 'a' (97)
// becomes 'A' (65), while 'ä' stays as it is.
char16_t AsciiUpper(char16_t c) {
  return c >= u'a' && c <= u'z' ? static_cast<char16_t>(c - 32) : c;
}

// Tries three readings in order: a pointer that is really a small integer, a "#" followed by
// decimal digits, and last a plain name. The integer test has to come first, since such a value
// must not be dereferenced. A null pointer passes that test and gives id 0.
ResourceKey MakeKey(LPCWSTR p) {
  ResourceKey key;
  if (IS_INTRESOURCE(p)) {
    key.IsId = true;
    key.Id = static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(p));
    return key;
  }
  std::u16string_view text(p, WStrLen(p));
  // At most five digits are let through, so the sum below cannot overflow. "#123" becomes id 123;
  // "#70000" passes this test but exceeds 0xFFFF and is kept as a name, as is a lone "#".
  if (text.size() > 1 && text.size() <= 6 && text[0] == u'#' &&
      std::all_of(text.begin() + 1, text.end(),
                  [](char16_t c) { return c >= u'0' && c <= u'9'; })) {
    std::uint32_t value = 0;
    for (char16_t c : text.substr(1)) value = value * 10 + (c - u'0');
    if (value <= 0xFFFF) {
      key.IsId = true;
      key.Id = value;
      return key;
    }
  }
  key.Name.reserve(text.size());
  for (char16_t c : text) key.Name.push_back(AsciiUpper(c));
  return key;
}

// One PE file opened as data. The bytes are either a read-only mapping of the file or a vector
// the image owns; they never change while the image lives.
class DataImage {
 public:
  DataImage() = default;
  // The destructor unmaps FMap, so a copy would lead to unmapping the same range twice.
  DataImage(const DataImage&) = delete;
  DataImage& operator=(const DataImage&) = delete;
  ~DataImage() {
    if (FMap) munmap(FMap, FMapSize);
  }

  // Takes ownership of the mapping, which the destructor releases. Bytes must be adopted, by this
  // or by AdoptBytes, before Parse runs.
  void AdoptMapping(void* map, std::size_t size) {
    FMap = map;
    FMapSize = size;
    FData = static_cast<const std::uint8_t*>(map);
    FSize = size;
  }
  // The pointer is taken from FOwned after the move, so it refers to the storage the image now
  // holds. FMap stays null and the destructor has nothing to unmap.
  void AdoptBytes(std::vector<std::uint8_t> bytes) {
    FOwned = std::move(bytes);
    FData = FOwned.data();
    FSize = FOwned.size();
  }

  // Reads the headers and the section table and locates the resource directory; false for a
  // file that is no PE image. A valid image without resources is accepted.
  bool Parse();

  // FRootLength stays 0 unless Parse finds a resource directory inside the file, so this also
  // covers images without one.
  bool HasResources() const { return FRootLength >= DirectoryHeaderSize; }

  // The data entry (offset from the resource root) of the resource, or false with the error.
  bool FindDataEntry(const ResourceKey& type, const ResourceKey& name, std::uint32_t& entry,
                     DWORD& error) const;
  // The file range of a data entry's bytes.
  bool DataOfEntry(std::uint32_t entry, std::uint64_t& offset, std::uint32_t& size) const;
  // The data entry that a resource handle points at.
  bool EntryOfHandle(HRSRC resource, std::uint32_t& entry) const;
  // The handle is the address of the data entry record itself, so it needs no table of its own and
  // stays meaningful as long as the image lives. EntryOfHandle reverses it.
  HRSRC HandleOfEntry(std::uint32_t entry) const {
    return reinterpret_cast<HRSRC>(const_cast<std::uint8_t*>(FData + FRootOffset + entry));
  }
  // Does no bounds check: pass only an offset that DataOfEntry has delivered for the size being
  // read.
  const std::uint8_t* At(std::uint64_t offset) const { return FData + offset; }

  // The subdirectory of a type, or false.
  bool FindTypeDirectory(const ResourceKey& type, std::uint32_t& directory) const;
  // Entries of a directory, checked to lie inside the resource data.
  bool ReadDirectory(std::uint32_t directory, std::uint32_t& count) const;
  bool ReadEntry(std::uint32_t directory, std::uint32_t index, std::uint32_t& nameField,
                 std::uint32_t& dataField) const;
  // The string name an entry's name field points at.
  bool ReadName(std::uint32_t nameField, std::u16string& name) const;

 private:
  bool U16(std::uint64_t offset, std::uint16_t& value) const;
  bool U32(std::uint64_t offset, std::uint32_t& value) const;
  bool RootU16(std::uint64_t offset, std::uint16_t& value) const;
  bool RootU32(std::uint64_t offset, std::uint32_t& value) const;
  bool RvaToOffset(std::uint32_t rva, std::uint32_t size, std::uint64_t& offset) const;
  bool EntryMatches(std::uint32_t nameField, const ResourceKey& key) const;
  bool FindChild(std::uint32_t directory, const ResourceKey& key, bool wantDirectory,
                 std::uint32_t& child) const;

  // FData and FSize describe the bytes whichever way they came; FOwned or FMap only keeps them
  // alive.
  const std::uint8_t* FData = nullptr;
  std::size_t FSize = 0;
  std::vector<std::uint8_t> FOwned;
  void* FMap = nullptr;
  std::size_t FMapSize = 0;
  std::vector<Section> FSections;
  // The resource directory: its file offset and the bytes of its section from there on.
  std::uint64_t FRootOffset = 0;
  std::uint64_t FRootLength = 0;
};

// The offset is compared first so that the subtraction cannot wrap. With FSize 100, offset 99
// leaves one byte and fails. Building the value from single bytes reads little-endian data at odd
// addresses and on any host byte order.
bool DataImage::U16(std::uint64_t offset, std::uint16_t& value) const {
  if (offset > FSize || FSize - offset < 2) return false;
  value = static_cast<std::uint16_t>(FData[offset] | FData[offset + 1] << 8);
  return true;
}

bool DataImage::U32(std::uint64_t offset, std::uint32_t& value) const {
  if (offset > FSize || FSize - offset < 4) return false;
  value = static_cast<std::uint32_t>(FData[offset]) |
          static_cast<std::uint32_t>(FData[offset + 1]) << 8 |
          static_cast<std::uint32_t>(FData[offset + 2]) << 16 |
          static_cast<std::uint32_t>(FData[offset + 3]) << 24;
  return true;
}

// Offsets in the resource tree count from its root. They are checked against the root's length
// here and against the whole file in U16, so a tree offset cannot stray into bytes past its
// section.
bool DataImage::RootU16(std::uint64_t offset, std::uint16_t& value) const {
  if (offset > FRootLength || FRootLength - offset < 2) return false;
  return U16(FRootOffset + offset, value);
}

bool DataImage::RootU32(std::uint64_t offset, std::uint32_t& value) const {
  if (offset > FRootLength || FRootLength - offset < 4) return false;
  return U32(FRootOffset + offset, value);
}

// Goes from the DOS header to the PE signature, the COFF header, the optional header and the
// section table, each located by the one before. Offsets are held in 64 bits, so sums of 32-bit
// file values cannot wrap before they are checked.
bool DataImage::Parse() {
  if (FSize < 64 || FData[0] != 'M' || FData[1] != 'Z') return false;
  std::uint32_t peOffset = 0;
  if (!U32(0x3C, peOffset)) return false;
  std::uint32_t signature = 0;
  if (!U32(peOffset, signature) || signature != 0x00004550) return false;  // "PE\0\0"

  const std::uint64_t coff = std::uint64_t{peOffset} + 4;
  std::uint16_t sectionCount = 0, optionalSize = 0;
  if (!U16(coff + 2, sectionCount) || !U16(coff + 16, optionalSize)) return false;
  const std::uint64_t optional = coff + 20;
  // The optional header must fit as a whole, since the section table starts right behind its
  // stated size.
  if (optional + optionalSize > FSize) return false;

  std::uint16_t magic = 0;
  if (optionalSize < 2 || !U16(optional, magic)) return false;
  std::uint64_t countField, directories;
  // The two header formats, 0x10B for 32-bit and 0x20B for 64-bit images, differ in field widths,
  // which moves the directory count and the directories by 16 bytes.
  if (magic == 0x10B) {
    countField = 92;
    directories = 96;
  } else if (magic == 0x20B) {
    countField = 108;
    directories = 112;
  } else {
    return false;
  }

  std::uint32_t rsrcRva = 0, rsrcSize = 0;
  std::uint32_t directoryCount = 0;
  // The resource directory is the third, index 2, of 8-byte records. In the 32-bit format its
  // record starts at 96 + 16 = 112, so the optional header needs at least 120 bytes to hold it.
  const std::uint64_t rsrcEntry = directories + 2 * 8;
  // Both the header size and the stated count must cover the record. Otherwise the address and
  // size stay 0 and the image counts as one without resources.
  if (optionalSize >= rsrcEntry + 8 && U32(optional + countField, directoryCount) &&
      directoryCount > 2) {
    U32(optional + rsrcEntry, rsrcRva);
    U32(optional + rsrcEntry + 4, rsrcSize);
  }

  const std::uint64_t table = optional + optionalSize;
  // This check covers the whole table, so the reads in the loop below cannot fail and their
  // results need no test. It also comes before the resize, so the count is known to be backed by
  // file bytes.
  if (table + SectionHeaderSize * sectionCount > FSize) return false;
  FSections.resize(sectionCount);
  for (std::uint32_t i = 0; i < sectionCount; ++i) {
    const std::uint64_t s = table + SectionHeaderSize * i;
    Section& section = FSections[i];
    U32(s + 12, section.VirtualAddress);
    U32(s + 16, section.RawSize);
    U32(s + 20, section.RawPointer);
  }

  if (rsrcRva != 0 && rsrcSize != 0) {
    for (const Section& section : FSections) {
      // Skipping sections that start above the address keeps the unsigned subtraction from
      // wrapping.
      if (rsrcRva < section.VirtualAddress) continue;
      const std::uint64_t delta = rsrcRva - section.VirtualAddress;
      if (delta >= section.RawSize) continue;
      const std::uint64_t offset = std::uint64_t{section.RawPointer} + delta;
      if (offset >= FSize) break;
      // Offsets inside the tree may reach to the end of the section's stored bytes.
      FRootOffset = offset;
      // Takes the smaller of what the section stores and what the file still holds. With a section
      // at address 0x3000, raw size 0x200 and raw pointer 0x1000, a directory at 0x3010 gets root
      // offset 0x1010 and at most 0x1F0 bytes.
      FRootLength = std::min<std::uint64_t>(section.RawSize - delta, FSize - offset);
      break;
    }
  }
  return true;
}

// The whole range must lie in the stored bytes of one section and inside the file; one that runs
// over a section's end is refused. With a section at 0x3000 stored at 0x1000, address 0x3120 gives
// offset 0x1120.
bool DataImage::RvaToOffset(std::uint32_t rva, std::uint32_t size, std::uint64_t& offset) const {
  for (const Section& section : FSections) {
    if (rva < section.VirtualAddress) continue;
    const std::uint64_t delta = rva - section.VirtualAddress;
    if (delta >= section.RawSize || section.RawSize - delta < size) continue;
    const std::uint64_t start = std::uint64_t{section.RawPointer} + delta;
    if (start > FSize || FSize - start < size) continue;
    offset = start;
    return true;
  }
  return false;
}

// Adds the counts of named and id entries, which sit at bytes 12 and 14 of the header, and checks
// that the entry array fits. Two named and three id entries in the root directory need 16 + 8 * 5
// = 56 bytes. Call it before looping with ReadEntry, as count comes straight from the file.
bool DataImage::ReadDirectory(std::uint32_t directory, std::uint32_t& count) const {
  std::uint16_t named = 0, ids = 0;
  if (!RootU16(std::uint64_t{directory} + 12, named) ||
      !RootU16(std::uint64_t{directory} + 14, ids))
    return false;
  count = std::uint32_t{named} + ids;
  const std::uint64_t end =
      std::uint64_t{directory} + DirectoryHeaderSize + DirectoryEntrySize * count;
  return end <= FRootLength;
}

bool DataImage::ReadEntry(std::uint32_t directory, std::uint32_t index, std::uint32_t& nameField,
                          std::uint32_t& dataField) const {
  const std::uint64_t entry =
      std::uint64_t{directory} + DirectoryHeaderSize + DirectoryEntrySize * index;
  return RootU32(entry, nameField) && RootU32(entry + 4, dataField);
}

// A stored name is a 16-bit length followed by that many UTF-16 units without a terminator. The
// units are put together from bytes because the name may start at an odd address. The case is kept
// as stored.
bool DataImage::ReadName(std::uint32_t nameField, std::u16string& name) const {
  if (!(nameField & HighBit)) return false;
  const std::uint64_t at = nameField & ~HighBit;
  std::uint16_t length = 0;
  if (!RootU16(at, length)) return false;
  if (at + 2 + std::uint64_t{length} * 2 > FRootLength) return false;
  name.resize(length);
  const std::uint8_t* p = FData + FRootOffset + at + 2;
  for (std::uint32_t i = 0; i < length; ++i)
    name[i] = static_cast<char16_t>(p[2 * i] | p[2 * i + 1] << 8);
  return true;
}

// An id key matches id entries and a text key matches string entries, never across the two. The
// key's name is already upper case, so just the stored side is converted.
bool DataImage::EntryMatches(std::uint32_t nameField, const ResourceKey& key) const {
  if (!(nameField & HighBit)) return key.IsId && nameField == key.Id;
  if (key.IsId) return false;
  std::u16string name;
  if (!ReadName(nameField, name) || name.size() != key.Name.size()) return false;
  for (std::size_t i = 0; i < name.size(); ++i)
    if (AsciiUpper(name[i]) != key.Name[i]) return false;
  return true;
}

// Scans in file order and does not rely on the entries being sorted. An entry that matches but is
// of the wrong kind, subdirectory or data, is passed over and the scan goes on. The child offset
// counts from the resource root, with the high bit removed.
bool DataImage::FindChild(std::uint32_t directory, const ResourceKey& key, bool wantDirectory,
                          std::uint32_t& child) const {
  std::uint32_t count = 0;
  if (!ReadDirectory(directory, count)) return false;
  for (std::uint32_t i = 0; i < count; ++i) {
    std::uint32_t nameField = 0, dataField = 0;
    if (!ReadEntry(directory, i, nameField, dataField)) return false;
    if (!EntryMatches(nameField, key)) continue;
    if (((dataField & HighBit) != 0) != wantDirectory) continue;
    child = dataField & ~HighBit;
    return true;
  }
  return false;
}

bool DataImage::FindTypeDirectory(const ResourceKey& type, std::uint32_t& directory) const {
  return HasResources() && FindChild(0, type, true, directory);
}

// Walks exactly three levels: type, name, language. The fixed depth means that a directory
// pointing back at an ancestor cannot cause an endless walk. The error tells which level failed.
bool DataImage::FindDataEntry(const ResourceKey& type, const ResourceKey& name,
                              std::uint32_t& entry, DWORD& error) const {
  std::uint32_t typeDirectory = 0, nameDirectory = 0;
  if (!HasResources()) {
    error = PeErrorResourceDataNotFound;
    return false;
  }
  if (!FindTypeDirectory(type, typeDirectory)) {
    error = PeErrorResourceTypeNotFound;
    return false;
  }
  if (!FindChild(typeDirectory, name, true, nameDirectory)) {
    error = PeErrorResourceNameNotFound;
    return false;
  }
  // The language level: neutral first, then US English, then whatever comes first.
  std::uint32_t count = 0;
  // Set in advance, since it applies to each failing return from here on.
  error = ErrorResourceLangNotFound;
  if (!ReadDirectory(nameDirectory, count)) return false;
  bool found = false;
  int rank = 3;
  for (std::uint32_t i = 0; i < count && rank > 0; ++i) {
    std::uint32_t nameField = 0, dataField = 0;
    if (!ReadEntry(nameDirectory, i, nameField, dataField)) break;
    if (dataField & HighBit) continue;
    // A lower rank is better and the strict comparison below keeps the first of equals. For
    // languages 0x0407, 0x0409 and 0 the ranks are 2, 1 and 0, so each replaces the last and the
    // neutral entry wins; rank 0 ends the loop.
    int r = nameField == LangNeutral ? 0 : nameField == LangEnglishUS ? 1 : 2;
    if (r < rank) {
      rank = r;
      entry = dataField;
      found = true;
    }
  }
  // The full 16-byte record has to fit, which is the same condition EntryOfHandle later sets for
  // the handle made from this entry.
  if (!found || std::uint64_t{entry} + DataEntrySize > FRootLength) return false;
  error = ERROR_SUCCESS;
  return true;
}

// A data entry starts with the address and the size of its bytes. Unlike the offsets in the tree,
// that address counts from the image base, so it has to go through the section table and may lead
// to another section.
bool DataImage::DataOfEntry(std::uint32_t entry, std::uint64_t& offset, std::uint32_t& size) const {
  std::uint32_t rva = 0;
  return RootU32(entry, rva) && RootU32(std::uint64_t{entry} + 4, size) &&
         RvaToOffset(rva, size, offset);
}

// Accepts a pointer that leaves room for a whole data entry between it and the end of the resource
// data. This is a range test alone; what the record says is checked in DataOfEntry.
bool DataImage::EntryOfHandle(HRSRC resource, std::uint32_t& entry) const {
  const auto* p = reinterpret_cast<const std::uint8_t*>(resource);
  const std::uint8_t* root = FData + FRootOffset;
  if (!HasResources() || p < root) return false;
  const auto offset = static_cast<std::uint64_t>(p - root);
  if (offset + DataEntrySize > FRootLength) return false;
  entry = static_cast<std::uint32_t>(offset);
  return true;
}

// ---- the table of open data-file modules ----

struct ModuleTable {
  std::mutex Lock;
  // Keyed by the complete handle value, tag bits included, and the owner of the images.
  std::unordered_map<std::uintptr_t, std::unique_ptr<DataImage>> Modules;
};

ModuleTable& Modules() {
  // Created on the first call, which C++ makes thread-safe, so there is no dependence on the order
  // of static initialisation.
  static ModuleTable table;
  return table;
}

// Handles carry the low tag bits Windows gives data-file mappings, so that they can never be
// mistaken for a loaded library.
HMODULE Register(std::unique_ptr<DataImage> image, bool imageResource) {
  // The image's alignment leaves the two low address bits free. An image at an address ending in
  // 0x40 gets a handle ending in 0x41 as a data file and 0x42 as an image resource.
  const std::uintptr_t tag = imageResource ? 2 : 1;
  // Must be computed before the image is moved into the table, after which the local pointer is
  // null.
  const std::uintptr_t handle = reinterpret_cast<std::uintptr_t>(image.get()) | tag;
  ModuleTable& table = Modules();
  std::lock_guard guard(table.Lock);
  table.Modules.emplace(handle, std::move(image));
  return reinterpret_cast<HMODULE>(handle);
}

// The image of a live data-file module; the caller keeps the module loaded while it uses it.
const DataImage* Lookup(HMODULE module) {
  ModuleTable& table = Modules();
  std::lock_guard guard(table.Lock);
  // The tag is part of the key, so the bare address, or the address with the other tag, finds
  // nothing.
  auto it = table.Modules.find(reinterpret_cast<std::uintptr_t>(module));
  return it == table.Modules.end() ? nullptr : it->second.get();
}

// Accepts a colon in second place followed by a slash of either kind, or a leading slash, which
// includes "\\server" forms. "C:file" is refused because it depends on the current folder of the
// drive.
bool IsAbsoluteWinPath(std::u16string_view path) {
  if (path.size() >= 3 && path[1] == u':' && (path[2] == u'\\' || path[2] == u'/')) return true;
  return !path.empty() && (path[0] == u'\\' || path[0] == u'/');
}

}  // namespace

HMODULE MapDataFile(std::u16string_view path, bool imageResource) {
  // A data file is never looked for along a search path or in the current folder.
  if (!IsAbsoluteWinPath(path)) {
    SetLastError(ERROR_MOD_NOT_FOUND);
    return nullptr;
  }
  ResolvedPath resolved;
  DWORD error = ERROR_SUCCESS;
  if (!ResolveWinPath(path, resolved, error)) {
    SetLastError(error);
    return nullptr;
  }
  if (resolved.State != PathState::Exists) {
    SetLastError(resolved.State == PathState::Missing ? ERROR_FILE_NOT_FOUND
                                                      : ERROR_PATH_NOT_FOUND);
    return nullptr;
  }
  int fd = open(resolved.Path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    SetLastErrorFromErrno();
    return nullptr;
  }
  struct stat st {};
  // Folders and devices are refused along with files shorter than the 64-byte DOS header. The size
  // test also keeps a zero length away from mmap, which would reject it.
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size < 64) {
    close(fd);
    SetLastError(ErrorBadExeFormat);
    return nullptr;
  }
  const auto size = static_cast<std::size_t>(st.st_size);
  void* map = mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
  // The mapping stays valid after the descriptor is closed, so no descriptor is held while a
  // module is loaded.
  close(fd);
  if (map == MAP_FAILED) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  auto image = std::make_unique<DataImage>();
  // Handing the mapping over before parsing lets the image's destructor unmap it when Parse fails.
  image->AdoptMapping(map, size);
  if (!image->Parse()) {
    SetLastError(ErrorBadExeFormat);
    return nullptr;
  }
  return Register(std::move(image), imageResource);
}

HMODULE LoadDataFileFromBytes(std::vector<std::uint8_t> bytes) {
  auto image = std::make_unique<DataImage>();
  image->AdoptBytes(std::move(bytes));
  if (!image->Parse()) {
    SetLastError(ErrorBadExeFormat);
    return nullptr;
  }
  // Modules made from memory carry the plain data-file tag, so the lookups treat them like mapped
  // files.
  return Register(std::move(image), false);
}

bool IsDataFileModule(HMODULE module) {
  // The tag test turns away null and ordinary aligned handles without taking the lock; the table
  // then decides whether the handle is live.
  return module && (reinterpret_cast<std::uintptr_t>(module) & 3) != 0 && Lookup(module);
}

BOOL FreeDataFileModule(HMODULE module) {
  // Declared outside the locked block so that the image is destroyed, and its file unmapped, after
  // the lock is released.
  std::unique_ptr<DataImage> image;
  {
    ModuleTable& table = Modules();
    std::lock_guard guard(table.Lock);
    auto it = table.Modules.find(reinterpret_cast<std::uintptr_t>(module));
    if (it == table.Modules.end()) {
      SetLastError(ERROR_INVALID_HANDLE);
      return FALSE;
    }
    image = std::move(it->second);
    table.Modules.erase(it);
  }
  return TRUE;
}

HRSRC FindDataFileResource(HMODULE module, LPCWSTR name, LPCWSTR type) {
  const DataImage* image = Lookup(module);
  if (!image) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  // A null type would otherwise be read as id 0. A null name is not stopped and is looked up as id
  // 0.
  if (!type) {
    SetLastError(PeErrorResourceTypeNotFound);
    return nullptr;
  }
  std::uint32_t entry = 0;
  DWORD error = ERROR_SUCCESS;
  if (!image->FindDataEntry(MakeKey(type), MakeKey(name), entry, error)) {
    SetLastError(error);
    return nullptr;
  }
  return image->HandleOfEntry(entry);
}

// A return of 0 can also mean a resource that is really empty; in that case the last error is left
// untouched.
DWORD SizeofDataFileResource(HMODULE module, HRSRC resource) {
  const DataImage* image = Lookup(module);
  std::uint32_t entry = 0, size = 0;
  std::uint64_t offset = 0;
  if (!image || !resource || !image->EntryOfHandle(resource, entry) ||
      !image->DataOfEntry(entry, offset, size)) {
    SetLastError(PeErrorResourceDataNotFound);
    return 0;
  }
  return size;
}

HGLOBAL LoadDataFileResource(HMODULE module, HRSRC resource) {
  const DataImage* image = Lookup(module);
  std::uint32_t entry = 0, size = 0;
  std::uint64_t offset = 0;
  if (!image || !resource || !image->EntryOfHandle(resource, entry) ||
      !image->DataOfEntry(entry, offset, size)) {
    SetLastError(PeErrorResourceDataNotFound);
    return nullptr;
  }
  // The const is cast away to fit the handle type. A mapped file is read-only, so writing through
  // this pointer would fault.
  return const_cast<std::uint8_t*>(image->At(offset));
}

// The table lock is not held while the callback runs, so the callback may find and load resources
// of the same module. It must not free the module, because the loop goes on reading the image.
BOOL EnumResourceNamesW(HMODULE module, LPCWSTR type, ENUMRESNAMEPROCW callback, LONG_PTR param) {
  const DataImage* image = Lookup(module);
  if (!image || !callback || !type) {
    // A bad module handle is reported ahead of a missing callback or type.
    SetLastError(image ? ERROR_INVALID_PARAMETER : ERROR_INVALID_HANDLE);
    return FALSE;
  }
  std::uint32_t directory = 0, count = 0;
  if (!image->FindTypeDirectory(MakeKey(type), directory) ||
      !image->ReadDirectory(directory, count)) {
    SetLastError(PeErrorResourceTypeNotFound);
    return FALSE;
  }
  for (std::uint32_t i = 0; i < count; ++i) {
    std::uint32_t nameField = 0, dataField = 0;
    if (!image->ReadEntry(directory, i, nameField, dataField)) break;
    BOOL goOn;
    if (nameField & HighBit) {
      std::u16string name;
      if (!image->ReadName(nameField, name)) continue;
      // The text belongs to a string local to this pass of the loop, so a callback that wants to
      // keep the name has to copy it.
      goOn = callback(module, type, name.data(), param);
    } else {
      // An id above 16 bits could not be told from a pointer by the callback, so such an entry is
      // skipped.
      if (nameField > 0xFFFF) continue;
      goOn = callback(module, type, const_cast<LPWSTR>(MAKEINTRESOURCEW(nameField)), param);
    }
    if (!goOn) {
      SetLastError(ErrorResourceEnumUserStop);
      return FALSE;
    }
  }
  return TRUE;
}

int LoadStringW(HMODULE module, UINT id, LPWSTR buffer, int bufferMax) {
  if (!buffer || bufferMax < 0 || id > 0xFFFF) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  // Gives the caller an empty string on the failures that follow. With bufferMax 0 the buffer is
  // the place for a pointer and is left alone until there is one to store.
  if (bufferMax > 0) buffer[0] = 0;
  const DataImage* image = Lookup(module);
  if (!image) {
    SetLastError(PeErrorResourceTypeNotFound);
    return 0;
  }
  // Strings live in blocks of 16: block n + 1 holds the ids 16n to 16n + 15, each a length and
  // that many units.
  std::uint32_t entry = 0, size = 0;
  std::uint64_t offset = 0;
  DWORD error = ERROR_SUCCESS;
  // Type 6 is the string table. For id 100 the block is (100 >> 4) + 1 = 7 and the string is
  // number 100 & 15 = 4 within it.
  ResourceKey type{true, 6, {}}, block{true, (id >> 4) + 1, {}};
  if (!image->FindDataEntry(type, block, entry, error) ||
      !image->DataOfEntry(entry, offset, size)) {
    SetLastError(error ? error : PeErrorResourceDataNotFound);
    return 0;
  }
  const std::uint8_t* data = image->At(offset);
  std::uint64_t position = 0;
  std::uint16_t length = 0;
  // The strings have varying lengths, so reaching number 4 means stepping over 0 to 3. Each length
  // is checked against the resource size before it is used, and on the last pass position stays at
  // the wanted string's length field.
  for (UINT k = 0; k <= (id & 15); ++k) {
    if (position + 2 > size) return 0;
    length = static_cast<std::uint16_t>(data[position] | data[position + 1] << 8);
    if (position + 2 + std::uint64_t{length} * 2 > size) return 0;
    if (k < (id & 15)) position += 2 + std::uint64_t{length} * 2;
  }
  // Unused ids of a block are stored with length 0, so an empty string counts as not found.
  if (length == 0) {
    SetLastError(PeErrorResourceNameNotFound);
    return 0;
  }
  const std::uint8_t* text = data + position + 2;
  if (bufferMax == 0) {
    // A pointer into the file: only a properly aligned string can be handed out as units.
    if (reinterpret_cast<std::uintptr_t>(text) % alignof(char16_t) != 0) return 0;
    const auto* units = reinterpret_cast<const char16_t*>(text);
    // The buffer is typed as text but receives a pointer here; copying the bytes avoids assuming
    // that it is aligned for one.
    std::memcpy(buffer, &units, sizeof units);
    return length;
  }
  // Keeps one unit for the terminator: a 20-unit string in a 10-unit buffer gives 9 units and a
  // zero. With bufferMax 1 nothing but the zero is written and the result is 0.
  const int n = std::min<int>(length, bufferMax - 1);
  std::memcpy(buffer, text, static_cast<std::size_t>(n) * 2);
  buffer[n] = 0;
  return n;
}

}  // namespace win
