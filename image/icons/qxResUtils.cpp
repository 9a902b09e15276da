/*
 * Reads named resources from a package and assembles icons from them. TQxResSource keeps the
 * package stream open together with a parsed directory that maps a section and a key to an offset,
 * and GetData follows that offset to the bytes. The base class builds GetName and GetStream on top
 * of GetNames and GetData. TResIconGroup loads a group's directory through its source, chooses an
 * entry and fetches that icon as a second resource by its number. Damaged or absent data ends as
 * an empty answer, with stream errors caught along the way.
 */
#include "image/icons/qxResUtils.h"

#include <cstring>

#include "core/base/kvExceptions.h"
#include "core/documents/qxIni.h"
#include "core/logs/kvLog.h"
#include "core/os/kvFileUtils.h"
#include "core/os/qxFileUtils.h"
#include "core/text/qxByteString.h"
#include "core/text/qxCaseFolding.h"
#include "core/text/qxStringUtils.h"
#include "image/bitmaps/qxBitmap.h"
#include "image/codecs/SysPng.h"
#include "image/codecs/qxBitmapLoader.h"
#include "image/store/SysImage.h"
#include "image/store/qxImage.h"

namespace kyv {

namespace {

constexpr char PackageMagic[6] = {'Q', 'X', 'R', 'E', 'S', '0'};
constexpr std::int64_t MinPackageSize = 14;
// The sum of the fields read in Load: four single bytes, two words, a 32-bit size and a word for
// the ID, so 4 + 4 + 4 + 2.
constexpr std::int64_t IconDirEntrySize = 14;

// The size of an icon-directory entry with 0 standing for 256.
std::int32_t IconSide(std::uint8_t stored) {
  return stored == 0 ? 256 : stored;
}

// The reader answers "no data" for a damaged resource; the reason goes to the log.
void LogUnreadable(const char16_t* where, const std::exception& e) {
  const std::string text = e.what();
  LogWrite(std::u16string(where) + u": " + std::u16string(text.begin(), text.end()));
}

}  // namespace

// ---- TResList ----

std::int32_t TResList::Add(const std::u16string& name) {
  if (Names.capacity() == 0) Names.reserve(16);
  Names.push_back(name);
  // Count mirrors the length of Names, so names have to be added here for the two to agree.
  Count = static_cast<std::int32_t>(Names.size());
  return Count - 1;
}

// ---- TResSource ----

std::u16string TResSource::GetName(const TResType& type, std::int32_t index) {
  // The largest index is refused because index + 1 below would overflow. That sum tells the source
  // how many names are needed at least.
  if (index < 0 || index == INT32_MAX) return {};
  TRef<TResList> list = GetNames(type, index + 1);
  if (list && index < list->Count) return list->Names[static_cast<std::size_t>(index)];
  return {};
}

TRef<TStream> TResSource::GetStream(const TResType& type, const std::u16string& name) {
  std::vector<std::uint8_t> bytes;
  GetData(type, name, bytes);
  // A memory stream cannot hold more; such a resource counts as missing.
  if (bytes.empty() || bytes.size() > static_cast<std::size_t>(TMemoryStream::MaxSize))
    return nullptr;
  return MakeRef<TMemStream>(std::move(bytes));
}

// ---- TMemStream ----

TMemStream::TMemStream(std::vector<std::uint8_t>&& bytes) {
  // The vector is moved in, so the resource bytes are not copied again.
  FBuffer = std::move(bytes);
  SetSize(static_cast<std::int64_t>(FBuffer.size()));
}

// ---- TQxResSource ----

bool TQxResSource::Open(TStream* stream, bool ownsStream) {
  Close();
  if (!stream) return false;
  // An owned stream brings its reference along; a borrowed one gets an additional reference.
  // Either way Close drops exactly one.
  Stream = ownsStream ? TRef<TStream>::Adopt(stream) : TRef<TStream>(stream);
  bool opened = false;
  try {
    const std::int64_t size = Stream->GetSize();
    if (size >= MinPackageSize) {
      Stream->SetPosition(0);
      char magic[6] = {};
      if (Stream->Read(magic, 6, 0, 6) == 6 && std::memcmp(magic, PackageMagic, 6) == 0) {
        // The last 4 bytes give the length of the directory, which lies right before them. In a
        // package of 1000 bytes with a length of 200, the length is read at 996 and the directory
        // starts at 796.
        Stream->SetPosition(size - 4);
        const auto length = static_cast<std::int32_t>(Stream->ReadUInt32());
        const std::int64_t start = size - 4 - length;
        // A stored length beyond the signed 32-bit range turns negative and is refused. A start
        // below 6 would overlap the magic bytes.
        if (length >= 0 && start >= 6 && length <= TMemoryStream::MaxSize) {
          // The directory is parsed from a copy of exactly its own bytes, so the parser cannot run
          // on into the length field.
          auto copy = MakeRef<TMemoryStream>();
          Stream->SetPosition(start);
          if (copy->CopyFrom(Stream.Get(), length) == length) {
            copy->SetPosition(0);
            Directory = MakeRef<TIniFile>();
            opened = Directory->LoadFromStream(copy.Get());
          }
        }
      }
    }
  } catch (const EStreamError& e) {
    // A stream that delivers less than its size claims: an unreadable package.
    LogUnreadable(u"TQxResSource.Open", e);
    opened = false;
  }
  // A failure at any step drops the stream and a half-read directory together, so the source is
  // either fully open or closed. An owned stream is released in that case too.
  if (!opened) Close();
  return opened;
}

void TQxResSource::Close() {
  if (Stream) {
    Directory.Reset();
    Stream.Reset();
  }
}

void TQxResSource::Dispose() {
  Close();
  TResSource::Dispose();
}

// The number of names asked for is ignored: the whole section is listed.
TRef<TResList> TQxResSource::GetNames(const TResType& type, std::int32_t) {
  if (!IsOpen()) return nullptr;
  auto list = MakeRef<TResList>(type);
  const std::u16string section = ResSectionName(type);
  // A nameless type would name the document's own items, which belong to no section.
  if (section.empty()) return list;
  TIniSection* items = Directory->FindSection(section);
  if (!items) return list;
  for (std::int32_t i = 0; i < items->Count(); ++i) {
    const TIniItem* item = items->Item(i);
    if (!item->IsNamedValue() || item->AsList() || item->Name().IsEmpty()) continue;
    std::u16string name = ByteStrToUnicode(item->Name());
    // Undoes ResKeyName: "_12" becomes "12" and "__x" becomes "_x".
    if (!name.empty() && name[0] == u'_') name.erase(0, 1);
    list->Add(name);
  }
  return list;
}

void TQxResSource::GetData(const TResType& type, const std::u16string& name,
                           std::vector<std::uint8_t>& bytes) {
  bytes.clear();
  if (!IsOpen()) return;
  KYV_ASSERT(!name.empty(), "");
  const std::u16string section = ResSectionName(type);
  if (section.empty()) return;
  // A missing key reads as 0, which the range check below refuses; no resource can start there, as
  // the magic bytes do.
  const std::int64_t offset = Directory->ReadInteger(section, ResKeyName(name), 0);
  try {
    const std::int64_t size = Stream->GetSize();
    // The offset leads to a 4-byte length followed by the data. The sums are done in 64 bits, so a
    // large offset plus a large length does not wrap.
    if (offset <= 0 || offset + 4 >= size) return;
    Stream->SetPosition(offset);
    const auto length = static_cast<std::int32_t>(Stream->ReadUInt32());
    // With a size of 1000, an offset of 100 and a length of 50 the data ends at 154 and passes.
    // The length is checked before the buffer is sized, so a damaged one cannot ask for more
    // memory than the package has bytes.
    if (length < 0 || offset + length + 4 >= size) return;
    bytes.resize(static_cast<std::size_t>(length));
    // A short read gives no bytes instead of a partial resource. Callers see no difference between
    // an empty resource and a missing one.
    if (length > 0 && Stream->Read(bytes.data(), length, 0, length) != length) bytes.clear();
  } catch (const EStreamError& e) {
    LogUnreadable(u"TQxResSource.GetData", e);
    bytes.clear();
  }
}

// ---- names and locations ----

std::u16string ResSectionName(const TResType& type) {
  switch (type.Kind) {
    case 0:
      return u"icogrp";
    case 1:
      return u"icon";
    default:
      return type.Name;
  }
}

std::u16string ResKeyName(const std::u16string& name) {
  // Keys that begin with a digit get an underscore, so icon 7 is stored as "_7". Names that
  // already begin with an underscore get another, which keeps "_7" and "7" apart.
  if (!name.empty() && ((name[0] >= u'0' && name[0] <= u'9') || name[0] == u'_'))
    return u"_" + name;
  return name;
}

TResSourceCreator ResSourceCreator = nullptr;

TRef<TResSource> OpenResSource(const std::u16string& path) {
  // The extension is compared without regard to case. A package that cannot be opened is not the
  // end: the path still goes to ResSourceCreator when one is set.
  if (SameTextFolded(FileExtPart(path), u".qxres")) {
    if (TRef<TStream> stream = ReadFile(path)) {
      auto package = MakeRef<TQxResSource>();
      if (package->Open(stream.Detach(), true)) return package;
    }
  }
  if (ResSourceCreator) return ResSourceCreator(path);
  return nullptr;
}

void SplitIconLocation(const std::u16string& location, std::u16string& path, std::int32_t& index) {
  // The last comma separates the index, so earlier commas stay in the path: "C:\a,b\x.dll,3" gives
  // "C:\a,b\x.dll" and 3. Text that is no number counts as index 0.
  const std::size_t comma = location.rfind(u',');
  if (comma == std::u16string::npos) {
    path = location;
    index = 0;
  } else {
    path = location.substr(0, comma);
    index = StrToIntOr(std::u16string_view(location).substr(comma + 1), 0);
  }
  if (!path.empty()) NormalizePath(path);
}

// ---- icon groups ----

TSize TIconDirEntry::GetSize() const {
  return {IconSide(Width), IconSide(Height)};
}

TResIconGroup::TResIconGroup(TResSource* source, bool ownsSource)
    : Source(source), OwnsSource(ownsSource) {
  // A borrowed source must outlive the group, because GetImage goes back to it for each icon.
  KYV_ASSERT(source, "");
}

void TResIconGroup::Dispose() {
  Clear();
  if (OwnsSource) {
    TResSource* source = Source;
    Source = nullptr;
    SafeFree(source);
  }
  TRefObject::Dispose();
}

void TResIconGroup::Clear() {
  Entries.clear();
  Count = 0;
}

bool TResIconGroup::Load(const std::u16string& name) {
  // Clearing first means a failed load leaves an empty group, not the entries of the previous one.
  Clear();
  if (name.empty()) return false;
  TRef<TStream> stream = Source->GetStream(ResTypeIconGroup, name);
  if (!stream) return false;
  const std::int64_t size = stream->GetSize();
  // The header is three words, 6 bytes.
  if (size < 6) return false;
  std::uint16_t type = 0, count = 0;
  try {
    stream->ReadWord();  // reserved
    type = stream->ReadWord();
    count = stream->ReadWord();
  } catch (const EStreamError&) {
    type = 0;
    count = 0;
  }
  if (type != 1 || count < 1) return false;
  try {
    for (std::uint32_t i = 0; i < count; ++i) {
      // Together with the length check at the end this demands an exact fit: a count of 3 needs 6
      // + 3 * 14 = 48 bytes, no fewer and no more.
      if (size - stream->GetPosition() < IconDirEntrySize) {
        Clear();
        return false;
      }
      auto entry = MakeRef<TIconDirEntry>();
      entry->Width = stream->ReadByte();
      entry->Height = stream->ReadByte();
      entry->ColorCount = stream->ReadByte();
      entry->Reserved = stream->ReadByte();
      entry->Planes = stream->ReadWord();
      // A stored plane count of 0 is kept as 1, so Planes is never 0 in a loaded entry.
      if (entry->Planes == 0) entry->Planes = 1;
      entry->BitCount = stream->ReadWord();
      entry->BytesInRes = stream->ReadUInt32();
      entry->ID = stream->ReadWord();
      Entries.push_back(std::move(entry));
      Count = static_cast<std::int32_t>(Entries.size());
    }
  } catch (const EStreamError&) {
    Clear();
    return false;
  }
  // Bytes after the last entry mean the directory is not what it claims: nothing is kept.
  if (stream->GetPosition() != size) Clear();
  return Count > 0;
}

TRef<TImage> TResIconGroup::GetImage(std::int32_t index) {
  if (index < 0 || index >= Count) return nullptr;
  // The group holds only the icon's number. An ID of 7 is looked up as "7", which a TQxResSource
  // finds under the key "_7" in its icon section.
  TRef<TStream> stream = Source->GetStream(ResTypeIcon, IntToText(Entries[index]->ID));
  if (!stream) return nullptr;
  // Damaged icon data in a package or an executable gives no image, never an exception.
  try {
    if (IsPngStream(stream.Get())) return LoadImageFromStream(stream.Get(), u".png");
    TRef<TDirectBitmap> bitmap = ReadIconDib(stream.Get());
    if (bitmap) return ImageFromBitmap(bitmap.Get(), false, u"");
  } catch (const EStreamError& e) {
    LogUnreadable(u"TResIconGroup.GetImage", e);
  } catch (const EPngError& e) {
    LogUnreadable(u"TResIconGroup.GetImage", e);
  }
  return nullptr;
}

TRef<TImage> TResIconGroup::GetBestImage(std::int32_t wantW, std::int32_t wantH) {
  if (Count == 0) return nullptr;
  std::int32_t covering = -1, shortest = -1;
  for (std::int32_t i = 0; i < Count; ++i) {
    const TSize size = Entries[i]->GetSize();
    const std::uint16_t bits = Entries[i]->BitCount;
    // Both sides must reach the wanted size: for 32 by 32, an entry of 16 by 48 is not covering.
    if (size.cx >= wantW && size.cy >= wantH) {
      if (covering < 0) {
        covering = i;
      } else {
        const TSize taken = Entries[covering]->GetSize();
        // A higher bit count or one smaller side is enough to replace the choice. Entries of 16,
        // 48 and 32 pixels for a wanted 32 first take 48 as covering and then 32; a full tie keeps
        // the earlier entry.
        if (bits > Entries[covering]->BitCount || size.cx < taken.cx || size.cy < taken.cy)
          covering = i;
      }
    } else if (shortest < 0) {
      shortest = i;
    } else {
      const TSize taken = Entries[shortest]->GetSize();
      // Among entries that do not cover, the preference turns round to the larger ones, which lose
      // less when enlarged.
      if (bits > Entries[shortest]->BitCount || size.cx > taken.cx || size.cy > taken.cy)
        shortest = i;
    }
  }
  // The short choice is used only when nothing covers. The image comes back as stored, without
  // being resized to the wanted size.
  return GetImage(covering >= 0 ? covering : shortest);
}

}  // namespace kyv
