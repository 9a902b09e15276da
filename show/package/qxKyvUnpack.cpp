#include "show/package/qxKyvUnpack.h"

#include <algorithm>
#include <cstring>
#include <iterator>
#include <limits>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/documents/qxIni.h"
#include "core/documents/qxIniParser2.h"
#include "core/logs/kvLog.h"
#include "core/logs/qxLog.h"
#include "core/os/kvFileStream.h"
#include "core/streams/qxStreamUtils.h"
#include "core/text/qxByteStringUtils.h"
#include "core/text/qxCaseFolding.h"
#include "core/text/qxUTF8.h"
#include "platform/os/WinFile.h"
#include "platform/os/WinPath.h"
#include "show/package/kvInflate.h"

namespace kyv {

namespace {

constexpr char PackageMarker[4] = {'.', 'd', 'n', 'e'};
// DirPos and the marker.
constexpr std::int64_t TrailerSize = 12;
constexpr std::int32_t InflateChunk = 1048576;
constexpr std::u16string_view ProtectionSection = u"$protection$";

std::mutex& KeyLock() {
  static std::mutex lock;
  return lock;
}

std::string& KeySetting() {
  static std::string key = DefaultPackageCipherKey();
  return key;
}

std::string InflatesPastText(std::int64_t limit) {
  return "Package entry inflates past " + std::to_string(limit) + " bytes";
}

// −1 (a position no window accepts) when the sum leaves the 64-bit range.
std::int64_t CheckedSum(std::int64_t a, std::int64_t b) {
  std::int64_t sum;
  return __builtin_add_overflow(a, b, &sum) ? -1 : sum;
}

TRef<TFileStream> OpenShared(const std::u16string& fileName) {
  return MakeRef<TFileStream>(fileName, win::GENERIC_READ,
                              static_cast<std::uint8_t>(win::FILE_SHARE_READ),
                              static_cast<std::uint8_t>(win::OPEN_EXISTING));
}

bool ReadAt(TStream* stream, std::int64_t position, void* buffer, std::int32_t count) {
  stream->SetPosition(position);
  return stream->Read(buffer, count, 0, count) == count;
}

// The inflated size of a window, read through once without keeping the bytes; -1 as soon as
// it passes limit.
std::int64_t InflatedSize(TStream* window, std::int64_t limit) {
  auto inflater = MakeRef<kvInflate::TInflateStream>(window, -1);
  // Only written to, so not cleared first; most entries are far smaller than a chunk, so the
  // chunk is small too (a large block per entry costs more than the entry).
  constexpr std::int32_t ProbeChunk = 65536;
  const std::unique_ptr<std::uint8_t[]> scratch(new std::uint8_t[ProbeChunk]);
  std::int64_t total = 0;
  // A short read is the end of the data; the decoder is not asked again after it.
  for (std::int32_t got = ProbeChunk; got == ProbeChunk;) {
    got = inflater->Read(scratch.get(), ProbeChunk, 0, ProbeChunk);
    total += got;
    if (total > limit) return -1;
  }
  return total;
}

// The whole inflated content of a window, size bytes as measured, in memory: the room is made
// once, at that size.
TRef<TMemoryStream> InflateWindow(TStream* window, std::int64_t size) {
  window->SetPosition(0);
  auto inflater = MakeRef<kvInflate::TInflateStream>(window, -1);
  auto out = MakeRef<TMemoryStream>();
  if (size > 0 && !out->Grow(size)) throw EStreamError("Stream size too large");
  std::int64_t filled = 0;
  while (filled < size) {
    const auto want =
        static_cast<std::int32_t>(std::min<std::int64_t>(size - filled, InflateChunk));
    const std::int32_t got =
        inflater->Read(out->Memory(), out->Capacity(), static_cast<std::int32_t>(filled), want);
    if (got <= 0) break;
    filled += got;
  }
  out->SetSize(filled);
  out->SetPosition(0);
  return out;
}

// A deflated entry too large to hold, inflated as it is read. Reading forwards costs what
// inflating costs; a step back starts the inflating again from the entry's start (the decoder
// cannot go back), which only readers that seek pay for. It owns the window it reads.
class TInflatedEntryStream : public kvInflate::TInflateStream {
 public:
  TInflatedEntryStream(TStream* window, std::int64_t size)
      : TInflateStream(window, size), FWindow(window) {}

 protected:
  void Dispose() override {
    TInflateStream::Dispose();
    FWindow.Reset();
  }

 private:
  TRef<TStream> FWindow;
};

// The window of size bytes at position of file, checked before the window's own check adds
// position and size.
TRef<TPartialStream> OpenWindow(TStream* file, std::int64_t position, std::int64_t size,
                                bool ownsFile) {
  const std::int64_t fileSize = file->GetSize();
  if (position < 0 || size < 0 || size > fileSize || position > fileSize - size)
    throw EStreamError("Insufficient Source Size");
  return MakeRef<TPartialStream>(file, position, size, ownsFile);
}

}  // namespace

std::string DefaultPackageCipherKey() {
  return "7F3D0C4EB26A9D58F1E07B3C24D6A8F9";
}

std::string PackageCipherKey() {
  std::lock_guard guard(KeyLock());
  return KeySetting();
}

void SetPackageCipherKey(std::string key) {
  std::lock_guard guard(KeyLock());
  KeySetting() = std::move(key);
}

std::u16string DirectoryLimitError(const std::uint8_t* text, std::int64_t size) {
  const std::u16string tooLarge = u"Slide-show directory too large: over ";
  if (size > TKyvUnpack::MaxDirectoryBytes)
    return tooLarge + UTF8ToUTF16(std::to_string(TKyvUnpack::MaxDirectoryBytes)) + u" bytes";
  // The lines as the INI reader splits them: CR LF and LF CR end one line.
  std::int64_t lines = 1;
  for (std::int64_t i = 0; i < size; ++i) {
    if (text[i] != '\r' && text[i] != '\n') continue;
    ++lines;
    if (i + 1 < size && (text[i + 1] == '\r' || text[i + 1] == '\n') && text[i + 1] != text[i]) ++i;
  }
  if (lines > TKyvUnpack::MaxDirectoryLines)
    return tooLarge + UTF8ToUTF16(std::to_string(TKyvUnpack::MaxDirectoryLines)) + u" lines";
  return {};
}

std::u16string PackageSectionName(std::u16string_view name) {
  static constexpr char16_t Hex[] = u"0123456789ABCDEF";
  std::u16string section;
  section.reserve(name.size());
  for (char16_t c : name) {
    if (c == u'[') {
      section += u'<';
    } else if (c == u']') {
      section += u'>';
    } else if (c < 32) {
      section += u'#';
      section += Hex[c >> 4];
      section += Hex[c & 15];
    } else {
      section += c;
    }
  }
  return section;
}

TRef<TStream> OpenEntryStream(TStream* file, std::int64_t position, std::int64_t size,
                              std::int32_t method, bool ownsFile, const std::string& key,
                              std::int64_t maxInflated) {
  if (!file) return nullptr;
  TRef<TPartialStream> window = OpenWindow(file, position, size, ownsFile);
  switch (static_cast<TPackMethod>(method)) {
    case TPackMethod::Deflated: {
      // The directory declares only the stored size, and a few hundred kilobytes of deflate
      // data may stand for gigabytes: the content is measured first, up to the limit (which
      // also finds damaged data before anything is handed out), then held in memory when it is
      // small, else inflated as it is read.
      const std::int64_t inflated = InflatedSize(window.Get(), maxInflated);
      if (inflated < 0) throw EStreamError(InflatesPastText(maxInflated));
      window->SetPosition(0);
      if (inflated <= MaxInflatedInMemory) return InflateWindow(window.Get(), inflated);
      return MakeRef<TInflatedEntryStream>(window.Get(), inflated);
    }
    case TPackMethod::Enciphered:
      return MakeRef<TCryptStream>(window.Get(), true, key);
    default:
      return window;
  }
}

std::int64_t MeasureEntry(TStream* file, std::int64_t position, std::int64_t size,
                          std::int32_t method, std::int64_t limit) {
  TRef<TPartialStream> window = OpenWindow(file, position, size, false);
  if (static_cast<TPackMethod>(method) != TPackMethod::Deflated) return size;
  return InflatedSize(window.Get(), limit);
}

std::u16string PackageEntryName(std::u16string_view section) {
  auto hex = [](char16_t h) {
    return h >= u'0' && h <= u'9' ? h - u'0' : h >= u'A' && h <= u'F' ? h - u'A' + 10 : -1;
  };
  std::u16string name;
  name.reserve(section.size());
  for (std::size_t i = 0; i < section.size(); ++i) {
    const char16_t c = section[i];
    if (c == u'<') {
      name += u'[';
    } else if (c == u'>') {
      name += u']';
    } else if (c == u'#' && i + 2 < section.size() && hex(section[i + 1]) >= 0 &&
               hex(section[i + 2]) >= 0 && hex(section[i + 1]) * 16 + hex(section[i + 2]) < 32) {
      name += static_cast<char16_t>(hex(section[i + 1]) * 16 + hex(section[i + 2]));
      i += 2;
    } else {
      name += c;
    }
  }
  return name;
}

const char* EntryDamageText(TEntryDamage damage) {
  // In the order of the enumeration.
  static constexpr const char* Texts[] = {
      nullptr,
      "name not in UTF-8",
      "empty name",
      "no position or size",
      "a second entry of the same name (the first is kept)",
      "a second entry of the same file (the first is kept)",
      "pack method is no whole number",
      "stored bytes overlap another entry",
      "stored bytes overlap the directory",
  };
  static_assert(std::size(Texts) == static_cast<std::size_t>(TEntryDamage::OverlapsDirectory) + 1);
  return Texts[static_cast<std::size_t>(damage)];
}

std::u16string PackageFileKey(std::u16string_view name) {
  std::u16string key;
  if (!name.empty() && (name[0] == u'\\' || name[0] == u'/')) key += u'/';
  const std::size_t lead = key.size();
  for (std::size_t start = 0; start <= name.size();) {
    const std::size_t end = std::min(name.find_first_of(u"\\/", start), name.size());
    const std::u16string_view part = name.substr(start, end - start);
    if (!part.empty() && part != u".") {
      if (key.size() > lead) key += u'/';
      key += FoldCase(std::u16string(part));
    }
    start = end + 1;
  }
  return key;
}

// ---- TUnpackStruc ----

const TPackageEntry* TUnpackStruc::FindSection(std::u16string_view section) const {
  const auto found = FFirst.find(FoldCase(std::u16string(section)));
  return found == FFirst.end() ? nullptr : &Entries[found->second];
}

const TPackageEntry* TUnpackStruc::FindEntry(std::u16string_view name) const {
  if (name.empty()) return nullptr;
  const auto file = FFiles.find(PackageFileKey(name));
  if (file != FFiles.end()) return &Entries[file->second];
  return FindSection(PackageSectionName(name));
}

void TUnpackStruc::ReadEntries(const TByteString& text, std::int64_t relocation,
                               std::int64_t reservedStart, std::int64_t reservedEnd) {
  Entries.clear();
  FFirst.clear();
  FFiles.clear();
  // The lines as the INI reader places them: a section line starts a section (and ends the
  // innermost open object instead, when there is one, the line itself dropped), lines inside
  // objects belong to the objects, and a value longer than the reader keeps is left out.
  constexpr std::u16string_view Keys[3] = {u"_ps", u"_sz", u"_pm"};
  struct TKeys {
    bool Seen[3] = {};
    TByteString Value[3];
  };
  std::vector<TKeys> keys;
  std::int32_t openObjects = 0;
  bool inEntry = false;
  TIniParserParams params;
  params.SetText(text);
  while (!params.AtEnd()) {
    switch (params.NextLine()) {
      case IniTokenObject:
        ++openObjects;
        break;
      case IniTokenEnd:
        if (openObjects > 0) --openObjects;
        break;
      case IniTokenSection: {
        if (openObjects > 0) {
          --openObjects;
          break;
        }
        const TByteString name = params.GetNameBytes();
        TPackageEntry entry;
        entry.Section = win::FileNameToUtf16(name.View());
        inEntry = !SameTextFolded(entry.Section, std::u16string(ProtectionSection));
        if (inEntry) {
          Entries.push_back(std::move(entry));
          keys.emplace_back();
        }
        break;
      }
      case IniTokenValue: {
        if (!inEntry || openObjects > 0 || params.ValueLength > MaxIniValueSize) break;
        const TByteString name = params.GetNameBytes();
        for (int k = 0; k < 3; ++k) {
          if (UTF8CompareUnicodeNoCase(name.Span(), 0, name.Length(), Keys[k], 1,
                                       static_cast<std::int32_t>(Keys[k].size())) != 0)
            continue;
          // A key met again starts a second entry of the section's name.
          if (keys.back().Seen[k]) {
            TPackageEntry again;
            again.Section = Entries.back().Section;
            Entries.push_back(std::move(again));
            keys.emplace_back();
          }
          keys.back().Seen[k] = true;
          keys.back().Value[k] = params.GetValueBytes();
          break;
        }
        break;
      }
      default:
        break;
    }
  }

  for (std::size_t i = 0; i < Entries.size(); ++i) {
    TPackageEntry& entry = Entries[i];
    const TKeys& found = keys[i];
    entry.Name = PackageEntryName(entry.Section);
    const std::int64_t packedAt =
        ByteStrRangeToInt64Def(found.Value[0], -1, 0, found.Value[0].Length());
    entry.Position = packedAt < 0 ? -1 : CheckedSum(packedAt, relocation);
    entry.Size = ByteStrRangeToInt64Def(found.Value[1], -1, 0, found.Value[1].Length());
    const TByteString& method = found.Value[2];
    entry.MethodText = std::string(method.View());
    // The reader's own number syntax (blanks and a sign before the digits); a value that reads
    // differently with another default is no number.
    entry.Method = ByteStrRangeToIntDef(method, 0, 0, method.Length());
    entry.MethodIsNumber =
        !found.Seen[2] || entry.Method == ByteStrRangeToIntDef(method, 1, 0, method.Length());
    if (std::any_of(entry.Section.begin(), entry.Section.end(),
                    [](char16_t c) { return c >= 0xDC80 && c <= 0xDCFF; })) {
      entry.Damage = TEntryDamage::NameNotUtf8;
    } else if (entry.Section.empty()) {
      entry.Damage = TEntryDamage::NameEmpty;
    } else if (!FFirst.emplace(FoldCase(entry.Section), i).second) {
      entry.Damage = TEntryDamage::SecondOfName;
    } else if (!found.Seen[0] || !found.Seen[1]) {
      entry.Damage = TEntryDamage::WithoutPlace;
    } else if (!entry.MethodIsNumber) {
      entry.Damage = TEntryDamage::MethodNotNumber;
    }
    if ((entry.Damage == TEntryDamage::None || entry.Damage == TEntryDamage::MethodNotNumber) &&
        !FFiles.emplace(PackageFileKey(entry.Name), i).second)
      entry.Damage = TEntryDamage::SecondOfFile;
  }

  // The stored bytes of two served entries never overlap, nor the directory's: a package whose
  // entries share their bytes would make a reader inflate the same data for each of them. An
  // entry that reaches past reservedEnd (the file's end) fails on its own when it is opened.
  std::vector<std::size_t> placed;
  for (std::size_t i = 0; i < Entries.size(); ++i) {
    const TPackageEntry& entry = Entries[i];
    const std::int64_t end = CheckedSum(entry.Position, entry.Size);
    if (entry.Damage == TEntryDamage::None && entry.Position >= 0 && entry.Size > 0 && end >= 0 &&
        end <= reservedEnd)
      placed.push_back(i);
  }
  std::sort(placed.begin(), placed.end(), [&](std::size_t a, std::size_t b) {
    return Entries[a].Position < Entries[b].Position;
  });
  // The entry that reaches furthest of those before.
  std::size_t furthest = Entries.size();
  std::int64_t reach = -1;
  for (std::size_t i : placed) {
    TPackageEntry& entry = Entries[i];
    const std::int64_t end = entry.Position + entry.Size;
    if (entry.Position < reach) {
      entry.Damage = TEntryDamage::OverlapsEntry;
      Entries[furthest].Damage = TEntryDamage::OverlapsEntry;
    } else if (end > reservedStart && entry.Position < reservedEnd) {
      entry.Damage = TEntryDamage::OverlapsDirectory;
    }
    if (end > reach) {
      reach = end;
      furthest = i;
    }
  }
}

// ---- TKyvUnpack ----

TKyvUnpack::TKyvUnpack(const std::u16string& fileName) : TKyvUnpack(fileName, PackageCipherKey()) {}

TKyvUnpack::TKyvUnpack(const std::u16string& fileName, std::string key)
    : FileName(fileName), Key(std::move(key)) {
  Stream = OpenShared(FileName);
  Open();
}

void TKyvUnpack::Open() {
  const std::int64_t fileSize = Stream->GetSize();
  char marker[4] = {};
  std::int64_t base = 0;
  // Too short for the trailer, or no marker where either form puts it: no package.
  if (fileSize >= TrailerSize && ReadAt(Stream.Get(), fileSize - 4, marker, 4) &&
      std::memcmp(marker, PackageMarker, 4) == 0) {
    End = fileSize;
  } else if (fileSize >= TrailerSize + 8 && ReadAt(Stream.Get(), fileSize - 12, marker, 4) &&
             std::memcmp(marker, PackageMarker, 4) == 0) {
    End = fileSize - 8;
    Stream->SetPosition(End);
    const std::int64_t packageLength = Stream->ReadInt64();
    std::int64_t b;
    base = __builtin_sub_overflow(End, packageLength, &b) ? std::numeric_limits<std::int64_t>::min()
                                                          : b;
  } else {
    Close();
    return;
  }
  Stream->SetPosition(End - TrailerSize);
  const std::int64_t dirPos = Stream->ReadInt64();
  const std::int64_t dirStart =
      base == std::numeric_limits<std::int64_t>::min() ? -1 : CheckedSum(dirPos, base);
  const std::int64_t dirLength = dirStart < 0 ? -1 : End - TrailerSize - dirStart;

  // Every line of the directory becomes a node of the document, which costs far more than
  // the line's bytes: the directory is refused above the stated limits before the document is
  // made, so that the memory a package takes stays bounded whatever its directory holds.
  TRef<TPartialStream> window = OpenWindow(Stream.Get(), dirStart, dirLength, false);
  const std::int64_t textSize = InflatedSize(window.Get(), MaxDirectoryBytes);
  TRef<TMemoryStream> text;
  if (textSize >= 0) {
    text = InflateWindow(window.Get(), textSize);
    ErrorText = DirectoryLimitError(text->Memory(), text->GetSize());
  } else {
    ErrorText = DirectoryLimitError(nullptr, MaxDirectoryBytes + 1);
  }
  window.Reset();
  if (!ErrorText.empty()) {
    Close();
    return;
  }
  Directory = MakeRef<TUnpackStruc>();
  Directory->Ini = MakeRef<TIniFile>();
  TByteString directoryText;
  ReadIniText(text.Get(), false, directoryText);
  text->SetPosition(0);
  Directory->Ini->LoadFromStream(text.Get());
  text.Reset();

  TIniSection* protection = Directory->Ini->FindSection(ProtectionSection);
  TIniItem* strucPos = protection ? protection->FindItem(u"strucpos") : nullptr;
  const TByteString written = TIniItem::GetValueBytes(strucPos);
  const std::string writtenText(reinterpret_cast<const char*>(written.Data()),
                                static_cast<std::size_t>(written.Length()));
  if (!writtenText.empty() && writtenText != std::to_string(dirStart)) {
    if (TIniList::ReadString(protection, u"allowmodify", u"") != u"1") {
      ErrorText = u"Slide-show File Modified";
      Close();
      return;
    }
    // The 64-bit minimum is not readable, so it marks a text that is no number.
    constexpr std::int64_t NotANumber = std::numeric_limits<std::int64_t>::min();
    const std::int64_t packedAt = TIniItem::ReadInt64(strucPos, NotANumber);
    std::int64_t relocation;
    if (packedAt == NotANumber || packedAt > dirStart ||
        __builtin_sub_overflow(dirStart, packedAt, &relocation)) {
      ErrorText = u"Slide-show File Damaged";
      Close();
      return;
    }
    Relocation = relocation;
  }
  Version = TIniList::ReadString(protection, u"kyvversion", u"");
  // The directory and what follows it hold no entry's bytes.
  Directory->ReadEntries(directoryText, Relocation, dirStart, fileSize);
  for (const TPackageEntry& entry : Directory->Entries)
    if (entry.Damage != TEntryDamage::None)
      GetLog()->Write(u"Package entry not served: " + FileName + u": " + entry.Section + u": " +
                      UTF8ToUTF16(EntryDamageText(entry.Damage)));
}

void TKyvUnpack::Close() {
  Directory.Reset();
  Stream.Reset();
}

void TKyvUnpack::Dispose() {
  Close();
  TRefObject::Dispose();
}

bool TKyvUnpack::GetEntryInfo(std::u16string_view name, std::int64_t& position, std::int64_t& size,
                              std::int32_t& method) const {
  if (!IsOpen() || !Directory) return false;
  const TPackageEntry* entry = Directory->FindEntry(name);
  if (!entry || entry->Damage != TEntryDamage::None) return false;
  position = entry->Position;
  size = entry->Size;
  method = entry->Method;
  return true;
}

TRef<TStream> TKyvUnpack::OpenFile() const {
  if (!IsOpen()) return nullptr;
  return OpenShared(FileName);
}

bool TestShowPackage(const std::u16string& fileName, std::u16string& version) {
  auto unpack = MakeRef<TKyvUnpack>(fileName);
  if (!unpack->IsOpen()) return false;
  version = unpack->Version;
  return true;
}

}  // namespace kyv
