// One view of any file that holds named resources: the abstract resource source, the reader of
// the system's own resource packages (".qxres"), name lists, and icon groups, which turn a
// directory of icon images of several sizes into the one image that best fits a wanted size.
//
// The package format, all integers little-endian:
//   0          6 bytes  "QXRES0"
//   6          ...      records at the offsets the directory gives: a 4-byte length n, then n
//                       bytes of resource data
//   size-4-L   L bytes  the directory, an INI-tree text: one section per resource type
//                       ("icogrp", "icon", or the type's name), key = resource name in key
//                       form, value = the record's offset in decimal
//   size-4     4 bytes  L
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/base/SysObj.h"
#include "core/base/TRef.h"
#include "core/base/kvTypes.h"
#include "core/documents/qxIni.h"
#include "core/streams/qxStream.h"

namespace kyv {

class TImage;

struct TResType {
  // 0 icon group, 1 icon, 2 any other type (named by Name).
  std::int32_t Kind = 0;
  std::u16string Name;
};
inline const TResType ResTypeIconGroup{0, {}};
inline const TResType ResTypeIcon{1, {}};

class TResList : public TRefObject {
 public:
  std::vector<std::u16string> Names;
  std::int32_t Count = 0;
  TResType ResType;

  explicit TResList(const TResType& type) : ResType(type) {}
  // Appends the name; its index.
  std::int32_t Add(const std::u16string& name);
};

class TResSource : public TRefObject {
 public:
  // The file of a PE source; empty for a package.
  std::u16string Path;

  // The index-th name of the type (counting from 0), or empty.
  virtual std::u16string GetName(const TResType& type, std::int32_t index);
  // The names of the type, at most maxCount of them where the source honours it; nil when
  // the source cannot list them.
  virtual TRef<TResList> GetNames(const TResType& type, std::int32_t maxCount) = 0;
  // The resource's bytes; empty when it is missing.
  virtual void GetData(const TResType& type, const std::u16string& name,
                       std::vector<std::uint8_t>& bytes) = 0;
  // A memory stream over the resource's bytes at position 0; nil when it is missing.
  virtual TRef<TStream> GetStream(const TResType& type, const std::u16string& name);
};

// A memory stream that takes over an existing byte array without copying it.
class TMemStream : public TMemoryStream {
 public:
  explicit TMemStream(std::vector<std::uint8_t>&& bytes);
};

class TQxResSource : public TResSource {
 public:
  // The package; open while set.
  TRef<TStream> Stream;
  TRef<TIniFile> Directory;

  // Without ownsStream the source adds a reference of its own; with it the caller's reference
  // passes to the source (also when the open fails: the stream is then released).
  bool Open(TStream* stream, bool ownsStream);
  void Close();
  bool IsOpen() const { return static_cast<bool>(Stream); }

  // Every named value of the type's section, in the section's order, the key form undone;
  // maxCount is not used. Nil when the source is not open.
  TRef<TResList> GetNames(const TResType& type, std::int32_t maxCount) override;
  // An empty name is an assertion failure.
  void GetData(const TResType& type, const std::u16string& name,
               std::vector<std::uint8_t>& bytes) override;

 protected:
  void Dispose() override;
};

// "icogrp", "icon", or the type's own name.
std::u16string ResSectionName(const TResType& type);
// A name that begins with a digit or "_" gets one "_" in front; other names stay as they are.
std::u16string ResKeyName(const std::u16string& name);

// Opens a resource source for a file. Given the path, a creator answers a new source (holding
// its first reference) or nil.
using TResSourceCreator = TRef<TResSource> (*)(const std::u16string& path);
// Empty at first; the PE reader installs itself at start-up and keeps the creator before it
// as its own fallback.
extern TResSourceCreator ResSourceCreator;
// A ".qxres" package (any letter case), else — and when the package does not open — what the
// creator chain answers.
TRef<TResSource> OpenResSource(const std::u16string& path);

// Splits "path,index" at its last comma: the path normalised when not empty, the index the
// decimal number after the comma (0 when it is none). Without a comma the whole text is the
// path and the index 0.
void SplitIconLocation(const std::u16string& location, std::u16string& path, std::int32_t& index);

// One entry of an icon-group directory.
class TIconDirEntry : public TRefObject {
 public:
  std::uint8_t Width = 0;
  std::uint8_t Height = 0;
  std::uint8_t ColorCount = 0;
  std::uint8_t Reserved = 0;
  std::uint16_t Planes = 0;
  std::uint16_t BitCount = 0;
  std::uint32_t BytesInRes = 0;
  std::uint16_t ID = 0;

  // A stored 0 stands for 256.
  TSize GetSize() const;
};

class TResIconGroup : public TRefObject {
 public:
  // Not owned unless OwnsSource: then the group holds (and releases in Dispose) the
  // reference the creator passed.
  TResSource* Source = nullptr;
  bool OwnsSource = false;
  std::vector<TRef<TIconDirEntry>> Entries;
  std::int32_t Count = 0;

  // A nil source is an assertion failure.
  TResIconGroup(TResSource* source, bool ownsSource);

  // Reads the group's directory; false (and empty) when it is missing or malformed.
  bool Load(const std::u16string& name);
  // The entry's icon image (a PNG file or an icon DIB); nil when anything is missing.
  TRef<TImage> GetImage(std::int32_t index);
  // An entry covers when it is as wide and as tall as wanted. Among covering entries a later
  // one wins when it has a higher bit count, or is narrower, or is lower; without any
  // covering entry a later short one wins when it has a higher bit count, or is wider, or is
  // taller. Nil for an empty group.
  TRef<TImage> GetBestImage(std::int32_t wantW, std::int32_t wantH);
  void Clear();

 protected:
  void Dispose() override;
};

}  // namespace kyv
