// The show package: one file that holds a whole show (the project and every file it uses),
// standing alone or appended to another file. Its end holds the position of a raw-deflated
// INI-tree directory followed by the marker ".dne" (and, when appended, the package's length);
// the directory names each entry's position, stored size and method (stored, deflated or
// XOR-enciphered). TKyvUnpack opens and checks a package and gives each entry as a stream.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/base/TRef.h"
#include "core/streams/qxStream.h"
#include "core/text/qxByteString.h"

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

// Why an entry of a directory is not served.
enum class TEntryDamage {
  None,
  NameNotUtf8,
  NameEmpty,
  WithoutPlace,
  SecondOfName,
  SecondOfFile,
  MethodNotNumber,
  OverlapsEntry,
  OverlapsDirectory,
};

// "name not in UTF-8", "empty name", "no position or size", "a second entry of the same name
// (the first is kept)", "a second entry of the same file (the first is kept)", "pack method is
// no whole number", "stored bytes overlap another entry", "stored bytes overlap the directory";
// nil for None.
const char* EntryDamageText(TEntryDamage damage);

// The file an entry name stands for, as extraction places it: its parts between '\\' and '/'
// folded in case and joined by '/', empty and "." parts left out; a name that starts with a
// separator keeps one in front. Two names with the same key are one file.
std::u16string PackageFileKey(std::u16string_view name);

// One entry of a package's directory, as every reader of packages (the player and the packing
// tool alike) takes it.
struct TPackageEntry {
  // The section name as it is written; bytes that are no UTF-8 text as U+DC80..U+DCFF.
  std::u16string Section;
  // The entry name the section stands for.
  std::u16string Name;
  // Relocated; -1 when "_ps" is absent or no number (no window takes it).
  std::int64_t Position = -1;
  // "_sz"; -1 when absent or no number.
  std::int64_t Size = -1;
  // "_pm" (0 when absent); meaningful only when the text is a whole number.
  std::int32_t Method = 0;
  // "_pm" as written; empty when absent.
  std::string MethodText;
  // False when "_pm" is there and is no whole number in range.
  bool MethodIsNumber = true;
  // Why the entry is not served; None when it is.
  TEntryDamage Damage = TEntryDamage::None;
};

// The entries of a directory, read from its inflated text once for every reader. A section
// holds one entry: its first "_ps", "_sz" and "_pm" (keys compared without regard to case), up
// to a key met again. Only the first entry of a name (compared without regard to case) is
// served; each later one is kept, by its own spelling, as a second entry. So is a later entry
// whose name stands for the same file as an earlier one's (see PackageFileKey): it would be
// extracted to the same place, and a reader gets the first one for either spelling. A "_pm" that
// is no whole number, and stored bytes that overlap another served entry's or the directory's,
// make the entry damaged. Lines outside the sections, inside objects and of "$protection$" are no
// entries.
class TUnpackStruc : public TRefObject {
 public:
  TRef<TIniFile> Ini;
  // In directory order.
  std::vector<TPackageEntry> Entries;

  // The first entry that stands for the file the name stands for (PackageFileKey), else the
  // first entry of the name (compared without regard to case), damaged or not; nil when none.
  // Safe on several threads at once.
  const TPackageEntry* FindEntry(std::u16string_view name) const;
  // The first entry whose section name is section; nil when none.
  const TPackageEntry* FindSection(std::u16string_view section) const;

  // Reads the entries of text, the directory as the INI reader takes it (UTF-8 after its
  // byte-order mark), with relocation added to every position; entries whose stored bytes
  // reach into [reservedStart, reservedEnd) overlap the directory (reservedEnd is the file's
  // end: an entry that reaches past it is left to fail when it is opened).
  void ReadEntries(const TByteString& text, std::int64_t relocation, std::int64_t reservedStart,
                   std::int64_t reservedEnd);

 private:
  // Folded section name to the index of its first entry.
  std::unordered_map<std::u16string, std::size_t> FFirst;
  // File key to the index of the first entry that stands for that file.
  std::unordered_map<std::u16string, std::size_t> FFiles;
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
  // when the name has no entry or its first entry is not served (TUnpackStruc). Names are
  // compared without regard to case. Safe on several threads at once.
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
};

// Empty when an inflated directory text of size bytes lies within the limits of TKyvUnpack
// (text may be nil for a size above them), else "Slide-show directory too large: over N bytes"
// (or lines), the ErrorText of a package with such a directory.
std::u16string DirectoryLimitError(const std::uint8_t* text, std::int64_t size);

// The section name of an entry name: '[' as '<', ']' as '>', and every character below 32 as
// '#' and its code in two upper-case hexadecimal digits.
std::u16string PackageSectionName(std::u16string_view name);

// The entry name a section name stands for: '<' as '[', '>' as ']', and '#' with two
// upper-case hexadecimal digits of a code below 32 as that character.
std::u16string PackageEntryName(std::u16string_view section);

// The largest inflated size of one deflated entry, in bytes: far above any picture or sound and
// above the longest video a show is expected to hold (the stored format reads deflated entries
// into memory), while a few megabytes of deflate data cannot make a reader inflate more.
// Opening a deflated entry that inflates past it fails with "Package entry inflates past N
// bytes".
constexpr std::int64_t MaxEntryInflatedBytes = std::int64_t{1} << 30;

// A deflated entry of at most this many bytes is inflated into memory when it is opened; a
// larger one is inflated as it is read.
constexpr std::int64_t MaxInflatedInMemory = 16 * 1048576;

// The stream of one entry of size stored bytes at position of file: the window itself
// (stored), the window deciphered with key (enciphered; byte n of the entry with key byte n mod
// key length) or, deflated, the inflated bytes of the window, of up to maxInflated bytes: up to
// MaxInflatedInMemory in memory (the window is released at once), above that inflated as they
// are read, in memory of a fixed size (seeking backwards inflates again from the start). A
// deflated entry is read through once when it is opened, for its size and to find damaged
// data (the decompression error). With ownsFile the result holds the file (for the window's
// life); nil for a nil file. Raises EStreamError "Insufficient Source Size" when the window
// does not lie inside the file, and "Package entry inflates past N bytes" (N maxInflated) when
// a deflated entry does, after inflating no more than that.
TRef<TStream> OpenEntryStream(TStream* file, std::int64_t position, std::int64_t size,
                              std::int32_t method, bool ownsFile, const std::string& key,
                              std::int64_t maxInflated = MaxEntryInflatedBytes);

// The size the entry's stream would have, found by reading at most limit inflated bytes; -1 when
// a deflated entry inflates past limit. Raises what OpenEntryStream raises for the window and
// the decompression error of damaged data met within the limit.
std::int64_t MeasureEntry(TStream* file, std::int64_t position, std::int64_t size,
                          std::int32_t method, std::int64_t limit);

// Whether the file opens as a package; its "kyvversion" when it does. The package is closed
// again.
bool TestShowPackage(const std::u16string& fileName, std::u16string& version);

}  // namespace kyv
