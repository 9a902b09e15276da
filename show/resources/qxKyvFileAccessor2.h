// How show objects reach their files and decoded pictures: file sources open raw streams by
// name (the real one opens files on disk after expanding the show's path macros), the accessor
// adds the show loader's fallbacks on top, and one process-wide image cache makes every object
// that asks for the same name from the same source share one decoded store. Names of generated
// pictures are answered by the providers registered on a source; a name that can be neither
// generated nor loaded gives a drawn placeholder that names the problem.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "core/base/SysObj.h"
#include "core/base/TRef.h"
#include "core/os/kvFileStream.h"
#include "image/store/qxImage.h"

namespace kyv {

class TFileSource;
class TImageHandle;

// A generated-resource provider: the picture for the name (the caller owns it) or nil.
using TProviderCallback = TRef<TImage> (*)(void* userData, TFileSource* source,
                                           const std::u16string& name);

// One provider's registration; releasing the last reference unregisters it.
class TCallbackHandle : public TRefObject {
 public:
  // Not owned; nil once the source is gone. Read and written under the providers' lock.
  TFileSource* Source = nullptr;
  TProviderCallback Callback = nullptr;
  void* UserData = nullptr;

 protected:
  void Dispose() override;
};

class TFileSource : public TRefObject {
 public:
  // Held while a raw stream is opened.
  std::recursive_mutex Lock;
  // Unique per source in this process.
  const std::int32_t Id;
  // Passed to every image load from this source.
  TLevelHookFactory LoaderParams;
  // The folder of a show opened from disk, with a trailing '\': a relative name the show gives
  // is a file there before it is one of the working directory, which is the player's. Empty:
  // relative names are the working directory's. Set before the source is shared.
  std::u16string Folder;

  TFileSource();

  // OpenRaw under Lock, wrapped so that long reads yield every 32 KiB; nil when nothing opened.
  TRef<TStream> OpenStream(const std::u16string& name);
  // A stream for the name or nil; overridden by every kind of source.
  virtual TRef<TStream> OpenRaw(const std::u16string& name) = 0;

  struct TProviderEntry {
    TProviderCallback Callback;
    void* UserData;
  };
  // The registered providers, in registration order. A provider unregistered meanwhile may
  // still be asked once: its owner unregisters before it goes (the slide host does).
  std::vector<TProviderEntry> ProviderSnapshot();

 protected:
  // Asserts that every provider still points here and detaches them.
  void Dispose() override;

 private:
  friend class TCallbackHandle;
  friend TRef<TCallbackHandle> RegisterProvider(TFileSource*, TProviderCallback, void*);
  // Guarded by the process-wide providers' lock; entries are not owned.
  std::vector<TCallbackHandle*> FProviders;
};

// A file stream whose read is the inherited one (the show loader's streams derive from it).
class TFileStreamEx : public TFileStream {
 public:
  using TFileStream::TFileStream;
};

// Files on disk: a name with "|" opens only the part before it (the rest names a member inside
// that file, which the caller handles); the name is macro-expanded and opened only when it is an
// existing regular file, shared for read, write and delete. Failures give nil.
class TRealFileSource : public TFileSource {
 public:
  TRef<TStream> OpenRaw(const std::u16string& name) override;
};

// Appends a provider to the source; releasing the answer unregisters it.
TRef<TCallbackHandle> RegisterProvider(TFileSource* source, TProviderCallback callback,
                                       void* userData);
// The first picture a provider of the source answers for the name, asking them in order.
TRef<TImage> GetGenerated(TFileSource* source, const std::u16string& name);

class TFileAccessor : public TRefObject {
 public:
  // Asked when the source has no stream for a name (set by the show loader).
  using TFallbackOpen = TRef<TStream> (*)(void* data, const std::u16string& name);
  // May replace a stream the source opened.
  using TOpenHook = void (*)(const std::u16string& name, TRef<TStream>& stream);

  TRef<TFileSource> Source;
  TFallbackOpen FallbackOpen = nullptr;
  void* FallbackData = nullptr;
  TOpenHook OpenHook = nullptr;
  // The show's folder; last resort for disk files.
  std::u16string BaseFolder;

  // A nil source is an assertion failure.
  explicit TFileAccessor(TFileSource* source);

  // A new accessor over the same source with the same BaseFolder.
  virtual TRef<TFileAccessor> Clone();

  // The source's stream (maybe replaced by OpenHook), else FallbackOpen's; nil when all fail.
  TRef<TStream> OpenStream(const std::u16string& name);
  // True with the name replaced by the source's Folder joined with the name's macro expansion
  // when that is relative and the file exists there; else with the name as it is when it is an
  // existing regular file, else replaced by its macro expansion or by BaseFolder joined with
  // its last component when that exists; else false.
  bool ResolveDiskName(std::u16string& name);
  // The resolved file opened for read (shared for read, write and delete); nil on failure.
  TRef<TStream> OpenDiskFile(const std::u16string& name);

  // The shared picture for the name from this accessor's source: generated, loaded or the
  // placeholder. Nil only when even the placeholder cannot be drawn.
  TRef<TImage> GetImage(const std::u16string& name);
  // The same, asserting with the name when the accessor is nil.
  static TRef<TImage> GetImage(TFileAccessor* accessor, const std::u16string& name);

 protected:
  void Dispose() override;
};

// One entry of the image cache: the decoded store of one name from one source. Lives while
// pictures use it; every reference is taken and dropped under the cache lock.
class TImageHandle : public TRefObject {
 public:
  // Held while the entry's picture is generated or loaded.
  std::recursive_mutex Lock;
  // Upper-cased name: the cache list the entry belongs to.
  std::u16string Key;
  TRef<TBitmapStore> Store;
  bool Loaded = false;
  std::int32_t SourceId = 0;

 protected:
  // Leaves the cache list, lowers the live count and releases the store.
  void Dispose() override;
};

// A picture over a cache entry's store that keeps the entry alive.
class TKyvFileImage : public TImage {
 public:
  // The handle gains a reference; a nil handle or a handle without a store is an assertion
  // failure.
  explicit TKyvFileImage(TImageHandle* handle);
  TRef<TImage> Clone() override;
  TImageHandle* Handle() const { return FHandle; }

 protected:
  void Dispose() override;

 private:
  TImageHandle* FHandle = nullptr;
};

// Path roots: macros of the show (such as "%styles%") with the folders they stand for.
struct TPathRoot {
  // Case-folded macro text.
  std::u16string Name;
  // Macros expanded, absolute against the program folder, no trailing backslash.
  std::u16string Path;
  // Taken even when the file does not exist there (a later root may still replace it).
  bool Fallback = false;
};
using TPathRootTable = std::vector<TPathRoot>;

void AddRoot(TPathRootTable& table, const std::u16string& name, const std::u16string& path,
             bool fallback);
void ClearRoots(TPathRootTable& table);
// Copies the table into the process-wide one.
void SetRoots(const TPathRootTable& table);
// A copy of the process-wide table.
TPathRootTable GetRoots();
// The table the process starts with.
TPathRootTable DefaultRoots();

// The show's macros expanded: "%store%", "%styles%" and "%effects%" through the virtual-folder
// mapping, every other macro through the root table.
std::u16string ExpandFileMacros(const std::u16string& name);
// Whether the expansion is an existing regular file.
bool MacroFileExists(const std::u16string& name);

// The virtual folders of an opened project (installed by the show loader). Without them a
// path only has its "/" turned into "\".
using TVirtualPathMapper = std::u16string (*)(const std::u16string& path);
extern std::atomic<TVirtualPathMapper> VirtualPathMapper;
std::u16string MapVirtualPath(const std::u16string& path);

// Neither a drive, a share nor a path from the root of one (backslash or slash); not empty.
bool IsRelativeName(const std::u16string& name);

// The part before the first "|" (the whole name without one).
std::u16string StripMember(const std::u16string& name);
// Tail from the "|" on, "|" included; empty without "|".
void SplitMember(const std::u16string& name, std::u16string& head, std::u16string& tail);

// The two-line picture naming the problem: " Image not found ", " Image load error: ",
// " Video not found " or " Video load error: " over " <last component of the name> ".
TRef<TImage> MakePlaceholder(const std::u16string& name, bool loadError, bool isVideo);

// The process-wide default accessor (over the real file source), made on first use.
TRef<TFileAccessor> DefaultFileAccessor();
// Replaces the default accessor by a fresh one over a new real file source, keeping the old
// one's BaseFolder, and answers it.
TRef<TFileAccessor> CreateDefaultFileAccessor();

// Cache entries alive now (for tests and leak checks).
std::int32_t ImageCacheLiveCount();

}  // namespace kyv
