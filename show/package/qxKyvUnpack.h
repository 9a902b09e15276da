// The show package: one file that holds a whole show (the project and every file it uses),
// standing alone or appended to another file. Its end holds the position of a raw-deflated
// INI-tree directory followed by the marker ".dne" (and, when appended, the package's length);
// the directory names each entry's position, stored size and method (stored, deflated or
// XOR-enciphered). TKyvUnpack opens and checks a package and gives each entry as a stream.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>

#include "core/base/TRef.h"
#include "core/streams/qxStream.h"

namespace kyv {

class TIniFile;

// Storage methods of package entries ("_pm").
enum class TPackMethod : std::int32_t { Stored = 0, Deflated = 1, Enciphered = 2 };

// The cipher key of enciphered entries, shared by the package reader and the packer: its bytes
// are the character codes of the text. Enciphering is the stored format, not a protection. The
// key is one setting of the process; it is never written to a log.
std::string PackageCipherKey();
void SetPackageCipherKey(std::string key);
// The value the setting starts with.
std::string DefaultPackageCipherKey();

// The package's directory.
class TUnpackStruc : public TRefObject {
 public:
  TRef<TIniFile> Ini;
};

class TKyvUnpack : public TRefObject {
 public:
  // The largest directory a package may have, inflated, in bytes and in lines. Each line
  // becomes a node of the directory's document, about 300 bytes of memory, so the directory of
  // a small package could take gigabytes; at the limits it takes about 150 MB. A packer writes
  // five lines per entry: some 100,000 entries fit.
  static constexpr std::int64_t MaxDirectoryBytes = 16 * 1048576;
  static constexpr std::int64_t MaxDirectoryLines = 524288;

  // Opens and checks the package with the process's cipher key. A file that is no package, or
  // fails the checks (ErrorText says which), leaves the object closed. A file that cannot be
  // opened raises its open error; a directory that does not inflate raises the decompression
  // error; a directory that lies outside the file raises "Insufficient Source Size".
  explicit TKyvUnpack(const std::u16string& fileName);
  TKyvUnpack(const std::u16string& fileName, std::string key);

  bool IsOpen() const { return static_cast<bool>(Stream); }
  // The entry's position in the file (relocated), stored size and method; false when closed,
  // when the name has no section or the section lacks "_ps" or "_sz". Names are compared
  // without regard to case. Safe on several threads at once.
  bool GetEntryInfo(std::u16string_view name, std::int64_t& position, std::int64_t& size,
                    std::int32_t& method) const;
  // A read handle of its own on the package file (shared reading); nil when closed.
  TRef<TStream> OpenFile() const;
  // Releases the directory and the file.
  void Close();

  // Nil once closed or when the package failed to open.
  TRef<TStream> Stream;
  std::int64_t End = 0;
  // Added to every entry position: how far the package moved since it was packed.
  std::int64_t Relocation = 0;
  TRef<TUnpackStruc> Directory;
  std::u16string FileName;
  // "kyvversion" of the directory.
  std::u16string Version;
  // Empty unless the directory check failed: "Slide-show File Damaged",
  // "Slide-show File Modified", or "Slide-show directory too large: over N bytes" (or lines)
  // for a directory beyond the limits above.
  std::u16string ErrorText;
  std::string Key;

 protected:
  void Dispose() override;

 private:
  void Open();

  // The directory's lookups build their hash tables on first use, so they are not free of
  // writes: one lookup at a time.
  mutable std::mutex FLookupLock;
};

// Empty when an inflated directory text of size bytes lies within the limits of TKyvUnpack
// (text may be nil for a size above them), else "Slide-show directory too large: over N bytes"
// (or lines), the ErrorText of a package with such a directory.
std::u16string DirectoryLimitError(const std::uint8_t* text, std::int64_t size);

// The section name of an entry name: '[' as '<', ']' as '>', and every character below 32 as
// '#' and its code in two upper-case hexadecimal digits.
std::u16string PackageSectionName(std::u16string_view name);

// A deflated entry of at most this many bytes is inflated into memory when it is opened; a
// larger one is inflated as it is read.
constexpr std::int64_t MaxInflatedInMemory = 16 * 1048576;

// The stream of one entry of size stored bytes at position of file: the window itself
// (stored), the window deciphered with key (enciphered; byte n of the entry with key byte n mod
// key length) or, deflated, the inflated bytes of the window, of any size: up to
// MaxInflatedInMemory in memory (the window is released at once), above that inflated as they
// are read, in memory of a fixed size (seeking backwards inflates again from the start). A
// deflated entry is read through once when it is opened, for its size and to find damaged
// data (the decompression error). With ownsFile the result holds the file (for the window's
// life); nil for a nil file. Raises EStreamError "Insufficient Source Size" when the window
// does not lie inside the file.
TRef<TStream> OpenEntryStream(TStream* file, std::int64_t position, std::int64_t size,
                              std::int32_t method, bool ownsFile, const std::string& key);

// Whether the file opens as a package; its "kyvversion" when it does. The package is closed
// again.
bool TestShowPackage(const std::u16string& fileName, std::u16string& version);

}  // namespace kyv
