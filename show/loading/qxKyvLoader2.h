// Finding and opening a show: a show package (standing alone or appended to an executable) or a
// project on disk. Opening builds the show's file source and accessor, loads Project.kyv, installs
// the project's path roots and store folders (disk projects), applies the show's colour
// management and offers the show source on demand. The file sources here map names through the
// project's FileMap and turn pictures by its RotationState; a package may carry colour tables
// that replace the colour transforms of its pictures while it is the show on screen.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "core/base/TRef.h"
#include "core/text/qxByteString.h"
#include "image/color/qxColorProfile.h"
#include "image/store/qxImage.h"
#include "show/resources/qxKyvFileAccessor2.h"

namespace kyv {

class TIniFile;
class TKyvSource;
class TKyvUnpack;
class TSysBitmap;

// One target of a FileMap entry.
struct TMappingStr {
  std::u16string Target;
};

// FileMap entry ;"key"="value" (the leading ';' is optional, '=' inside quotes does not count):
// key and value trimmed of spaces and of one pair of enclosing quotes. False when there is no
// such '=' or either side is empty; the key is not upper-cased here.
bool ParseFileMapEntry(const std::u16string& text, std::u16string& key, std::u16string& value);
// RotationState entry ;"name"=code: true for a non-empty name and a code of 1, 3, 6 or 8 (the
// EXIF orientations); the name as written.
bool ParseRotationEntry(const std::u16string& text, std::u16string& name, std::int32_t& code);

// Real files, seen through the project's FileMap (a name's first target is opened instead,
// mappings chain) and turned by its RotationState. Both tables are written while the show is
// opened and only read afterwards, from any thread that loads the show's files.
class TMappedFileSource : public TFileSource {
 public:
  // A chain of mappings longer than this, or one that comes back to a name, opens nothing.
  static constexpr std::int32_t MaxMappings = 16;

  // Upper-cased name → its targets in the order written.
  std::unordered_map<std::u16string, std::vector<TMappingStr>> FileMap;
  // Upper-cased name → EXIF orientation code.
  std::unordered_map<std::u16string, std::int32_t> Rotations;
  // Reads the project's FileMap and RotationState sections (the value text of every item:
  // entries are comment lines, which the reader keeps whole). Nothing for a nil project.
  void ReadTables(TIniFile* project);
  // One entry each; false when the text is no entry.
  bool AddMapping(const std::u16string& text);
  bool AddRotation(const std::u16string& text);

  // FileMap first; a name with '|' opens the part before it; then the macro-expanded name (a
  // relative one in Folder first) when it is an existing regular file, shared for read, write
  // and delete.
  TRef<TStream> OpenRaw(const std::u16string& name) override;

 protected:
  void Dispose() override;
  // Follows FileMap from name (cutting at '|' where cutMember says so) and leaves the name to
  // open; false, logged, for a cycle or a chain longer than MaxMappings.
  bool ResolveMapped(std::u16string& name, bool cutMember) const;

 private:
  // The image-load hook while Rotations has entries: the rotation of the picture by its name.
  static TLevelHook RotationLookup(void* data, TImageParams& params);
};

// The entries of an open show package, after the FileMap.
class TPackedFileSource : public TMappedFileSource {
 public:
  TRef<TKyvUnpack> Unpack;

  // With ownsUnpack the source takes over the caller's reference, else it adds its own.
  TPackedFileSource(TKyvUnpack* unpack, bool ownsUnpack);
  ~TPackedFileSource() override;

  // FileMap first, then the whole name in the package directory; every entry stream reads
  // through a file handle of its own.
  TRef<TStream> OpenRaw(const std::u16string& name) override;

 protected:
  void Dispose() override;
};

// A colour transform carried by a show package: a 32 × 1024 colour table stored as differences
// from the identity table (row block = blue level, row within the block = green, column = red).
class TEmbededColorTransform : public TColorTransform {
 public:
  static constexpr std::int32_t LutWidth = 32;
  static constexpr std::int32_t LutHeight = 1024;

  // The full table, 24-bit; nil when the image is not 32 × 1024 (it then transforms nothing).
  TRef<TSysBitmap> Lut;

  // With ownsImage the image's reference is taken over (and released here), else borrowed.
  TEmbededColorTransform(TColorProfile* source, TColorProfile* destination, TImage* lutImage,
                         bool ownsImage);
  ~TEmbededColorTransform() override;

  // Copies the table into a 32 × 1024 bitmap; false for any other bitmap or without a table.
  bool TransformBitmap(TSysBitmap* bitmap) override;

 protected:
  void Dispose() override;
};

// The largest project text a show may have: the bytes of its file (and of its text as read),
// the lines the INI reader reads and the objects open at once. Every line becomes a node of the
// project's document, which the player holds twice (some 300 bytes a line; an object holding
// objects twice that), so the text of a small package could take gigabytes. A slide takes some
// 40 lines and objects nest a few deep; at the limits a project takes at most about 300 MB.
constexpr std::int64_t MaxProjectBytes = 32 * 1048576;
constexpr std::int64_t MaxProjectLines = 524288;
constexpr std::int32_t MaxProjectDepth = 256;

// Empty when a project text read from the file fileName lies within the limits above, else
// "Slide-show project too large: " and what is over a limit, naming the file ("Project.kyv
// has over 524288 lines").
std::u16string ProjectLimitError(const std::u16string& fileName, const TByteString& text);

// An opened show.
class TKyvShowLocator : public TRefObject {
 public:
  // Not counted unless owned (then OwnsAccessor holds the reference in FAccessorHold).
  TFileAccessor* Accessor = nullptr;
  bool OwnsAccessor = false;
  // Nil when the project could not be opened or read.
  TRef<TIniFile> Project;
  std::u16string ProjectName;
  // "KyvVersion" and "minorversion" of Main.
  std::u16string ShowVersion;
  std::int32_t MinorVersion = -1;
  bool Packed = false;
  // Why the project was not read, when it was refused (beyond the limits above, or no memory
  // for it); empty otherwise.
  std::u16string ProjectError;

  // Loads the project through the accessor (a nil accessor is an assertion failure); with
  // ownsAccessor the caller's reference is taken over. The project's FileMap and RotationState
  // go to the accessor's source when it is a mapped one.
  TKyvShowLocator(TFileAccessor* accessor, bool ownsAccessor, const std::u16string& projectName);
  ~TKyvShowLocator() override;

  // The show source, made on first call over the accessor and the project (neither owned by it).
  TKyvSource* GetSource();

 protected:
  void Dispose() override;

 private:
  TRef<TFileAccessor> FAccessorHold;
  TRef<TKyvSource> FSource;
};

// Opens a show package; nil with the package's error text ("Slide-show File Damaged",
// "Slide-show File Modified", "Executable SlideShow Open Error", the project's refusal, or empty
// for a file that is no package), or the open error's message for a file that cannot be opened
// at all.
TRef<TKyvShowLocator> OpenShow(const std::u16string& name, std::u16string& errorText);
// Opens Project.kyv on disk; nil when it cannot be read, with errorText saying why when the
// project was refused (empty otherwise). Installs the project's path roots and store folders,
// which stay until the next project is opened.
TRef<TKyvShowLocator> OpenShowProject(const std::u16string& projectFileName,
                                      std::u16string& errorText);
TRef<TKyvShowLocator> OpenShowProject(const std::u16string& projectFileName);

// The show's colour management, after every successful open.
void ApplyShowColorManagement(TKyvShowLocator* locator);

// The locator of the show on screen (the main form sets it). Read by the colour-transform hook
// from the threads that load pictures, so it is held under a lock of its own.
void SetCurrentShow(TKyvShowLocator* locator);
TRef<TKyvShowLocator> GetCurrentShow();

// --- written on the GUI thread only (the main form and the start-up)
// A redirection: when a show of this name is opened, the project file is opened instead.
extern std::u16string RememberedExeName;
extern std::u16string RememberedProjectName;
// "noicc" and "icc" of the command line, and the file name of the display's profile.
extern bool ColorManagementOff;
extern TRef<TColorProfile> TargetColorProfile;
extern std::u16string DisplayProfileName;

// Set by the colour management: the display profile is the show's or the command line's own.
extern std::atomic<bool> UsesOwnDisplayProfile;

// Unit start-up: puts the show's colour-transform hook in front of the factory chain.
void qxKyvLoader2Initialization();

}  // namespace kyv
