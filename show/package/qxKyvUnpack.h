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
  // Empty unless the directory check failed: "Slide-show File Damaged" or
  // "Slide-show File Modified".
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

// The section name of an entry name: '[' as '<', ']' as '>', and every character below 32 as
// '#' and its code in two upper-case hexadecimal digits.
std::u16string PackageSectionName(std::u16string_view name);

// The stream of one entry of size stored bytes at position of file: the window itself
// (stored), its bytes inflated into memory (deflated; the window is released at once) or the
// window deciphered with key (enciphered; byte n of the entry with key byte n mod key length).
// With ownsFile the result holds the file (for the window's life); nil for a nil file. Raises
// EStreamError "Insufficient Source Size" when the window does not lie inside the file.
TRef<TStream> OpenEntryStream(TStream* file, std::int64_t position, std::int64_t size,
                              std::int32_t method, bool ownsFile, const std::string& key);

// Whether the file opens as a package; its "kyvversion" when it does. The package is closed
// again.
bool TestShowPackage(const std::u16string& fileName, std::u16string& version);

}  // namespace kyv
