// Decoded pictures: the image handle (TImage), the bitmap store that owns a picture's bitmaps
// and hands out any mip level in any format and class, and the registry through which image
// files become stores (loaders registered by file extension, tried in registration order).
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "core/base/SysObj.h"
#include "core/base/TRef.h"
#include "core/base/kvThreads2.h"
#include "core/base/kvTypes.h"
#include "core/containers/qxLists.h"
#include "image/bitmaps/qxBitmap.h"

namespace kyv {

class TStream;
class TColorProfile;
class TBitmapStore;

struct TImageParams {
  // The name the picture was loaded under, extension included.
  std::u16string FileName;
  // Level 0 in pixels.
  TSize Size;
  // Level 0's format as the loader delivers it; shared, no reference held.
  TPixelFormat* PixelFormat = nullptr;
};

// One level's bitmap as a store produces it. Owned tells whether the store is the bitmap's
// owner; the store keeps a reference either way, so a borrowed bitmap never dangles.
struct TMipLevel {
  TRef<TBitmap> Bitmap;
  bool Owned = false;
  std::int32_t Index = 0;
  // A further bitmap of the same level that the store should cache after Bitmap (the
  // premultiplied halving result when the level itself was delivered straight).
  TRef<TBitmap> Extra;
};

// The bitmaps of one level: entry 0 is the level's own bitmap, later entries are conversions
// of it into other formats or classes.
struct TLevelCache {
  std::vector<TRef<TBitmap>> Bitmaps;
  // 1 when entry 0 belongs to somebody else, 0 when the store owns every entry.
  std::int32_t FirstOwned = 0;
  std::int32_t Count() const { return static_cast<std::int32_t>(Bitmaps.size()); }
};

// May replace the bitmap of a level that a store has just loaded (rotation by orientation).
using TLevelHook = void (*)(TBitmapStore* store, TMipLevel& level);

// Given the new store's parameters (it may change them, e.g. swap width and height), answers
// the level hook for the store or nil. Unassigned while it has no code.
struct TLevelHookFactory {
  using TCode = TLevelHook (*)(void* data, TImageParams& params);
  TCode Code = nullptr;
  void* Data = nullptr;

  bool Assigned() const { return Code != nullptr; }
  TLevelHook operator()(TImageParams& params) const { return Code(Data, params); }
};

// The object that owns a picture's bitmaps. Levels are made on first request and cached
// until the store is disposed; asking again for the same level, format and class gives the
// same object. Safe to use from several threads: GetBitmap runs under LevelLock, the tag list
// under TagLock, and neither is ever taken inside the other.
class TBitmapStore : public TRefObject {
 public:
  TRef<TCriticalSection> TagLock;
  // Re-entrant: building level n asks for level n − 1 on the same thread.
  TRef<TCriticalSection> LevelLock;
  std::vector<TLevelCache> Levels;
  // Objects other subsystems attach (at most one per class); owned by the store.
  TRef<TList> Tags;
  TImageParams Params;
  // The picture's embedded colour profile, set by the loader.
  TRef<TColorProfile> ColorProfile;
  // Copied into every bitmap the store makes or loads.
  TProgressCallback OnProgress;

  TBitmapStore();

  // Level 0 is the full picture, level n is halved n times. A nil format or class accepts
  // the level's own. The result belongs to the store: callers never release it and may use it
  // while they hold the store (or an image over it). Results are for reading: a direct level
  // asked for as a system bitmap of its own format is a view over the same pixels, and the
  // deeper levels are built from what a level holds when they are first asked for.
  TBitmap* GetBitmap(std::int32_t level, TPixelFormat* format = nullptr,
                     TBitmapClass wanted = nullptr);

  // The tag list (created when missing and create is set; else nil when there is none), with
  // the tag lock held until UnlockTags.
  TList* LockTags(bool create);
  void UnlockTags();
  // Appends a tag; the store adds a reference of its own and releases it at disposal.
  void AddTag(TRefObject* tag);
  // The first tag of the class or a descendant, or nil.
  template <class T>
  T* FindTag() {
    TList* tags = LockTags(false);
    T* found = nullptr;
    if (tags) {
      std::int32_t index;
      if (tags->FindByClass<T>(index)) found = static_cast<T*>(tags->GetObject(index));
    }
    UnlockTags();
    return found;
  }

  // Delivers the bitmap of a level; a level record with no bitmap is a programming error.
  virtual void GetMipLevel(TMipLevel& level, std::int32_t index, TPixelFormat* format,
                           TBitmapClass wanted) = 0;
  // The bitmap when it satisfies the request (format and class nil accept anything), or nil.
  virtual TBitmap* MatchBitmap(TBitmap* bitmap, TBitmapClass wanted, TPixelFormat* format);

 protected:
  ~TBitmapStore() override;
  void Dispose() override;
};

// FindTag that accepts a nil store.
template <class T>
T* FindStoreTag(TBitmapStore* store) {
  return store ? store->FindTag<T>() : nullptr;
}

// A cheap handle over a store; clones share the store.
class TImage : public TRefObject {
 public:
  TRef<TBitmapStore> Store;
  TImageParams Params;
  // Objects attached to this handle only; owned by it.
  TRef<TList> Tags;

  // Adds a reference to the store and copies its parameters.
  explicit TImage(TBitmapStore* store);

  // Level 0 in its own format and class.
  TBitmap* GetBitmap();
  virtual TRef<TImage> Clone();
  // The pixel (x, y) of level 0 as a 32-bit ARGB value; 0 outside the picture.
  virtual TColorARGB GetPixel(std::int32_t x, std::int32_t y);
  TList* GetTagList();

 protected:
  void Dispose() override;
};

// A loader gets the stream at any position and reads from there. Owns: the loader takes over
// the caller's reference (no reference of its own). It releases that reference when it answers a
// store (stores copy what they need, never keeping the stream) and when an exception leaves it;
// declining, it answers nil, hands the reference back untouched and puts the position back, so
// the next loader of the registry starts where this one did. TLoaderStream keeps all of that.
using TImageLoaderFunc = TRef<TBitmapStore> (*)(TStream* stream, const std::u16string& fileName,
                                                bool owns, const TLevelHookFactory& factory);

// The stream a loader was handed, held from the loader's first line: with owns set it holds the
// caller's reference, so that answering a store and leaving by an exception release it without
// any exit having to remember the flag, and a decline hands it back.
class TLoaderStream {
 public:
  TLoaderStream(TStream* stream, bool owns);
  TLoaderStream(const TLoaderStream&) = delete;
  TLoaderStream& operator=(const TLoaderStream&) = delete;

  TStream* Get() const { return FStream; }
  // The position the loader found the stream at.
  std::int64_t Start() const { return FStart; }
  // Declines: the position goes back to the start and the caller keeps its reference.
  std::nullptr_t Decline();
  // Declines with the position left where reading stopped (a reader that cannot rewind what it
  // has taken); the caller keeps its reference.
  std::nullptr_t DeclineInPlace();

 private:
  // First, so that it is released when reading the start position raises.
  TRef<TStream> FOwned;
  TStream* FStream;
  std::int64_t FStart;
};

// An exception's 8-bit message for the log: UTF-8 when it is, else byte by byte.
std::u16string LoaderMessageText(const std::string& message);

struct TImageLoaderEntry {
  TImageLoaderFunc Loader = nullptr;
  // Normalised ("." + extension).
  std::vector<std::u16string> Extensions;
};

// Appends one loader for the extensions (each normalised); no removal, no duplicate check.
// Called during start-up only: the registry is then read without a lock.
void RegisterImageLoader(TImageLoaderFunc loader, std::span<const std::u16string> extensions);
void RegisterImageLoader(TImageLoaderFunc loader,
                         std::initializer_list<std::u16string_view> extensions);
// The registered loaders in registration order.
std::span<const TImageLoaderEntry> ImageLoaders();
// Puts the entries in place of the whole registry and answers the registry it replaced, for
// tests of the registry itself, which need one of their own after start-up has filled it.
std::vector<TImageLoaderEntry> ExchangeImageLoaders(std::vector<TImageLoaderEntry> entries);
// "jpg", "*.jpg", ".jpg" and " .jpg" all give ".jpg"; an empty text stays empty.
std::u16string NormalizeImageExtension(std::u16string_view text);
// One of the entry's extensions equals the extension under Unicode simple case folding.
bool ImageExtensionMatches(const TImageLoaderEntry& entry, const std::u16string& extension);
// True when the next 8 bytes are the PNG signature; the position is put back.
bool IsPngStream(TStream* stream);
// Tries the loaders registered for the name's extension (every loader when it has none) in
// registration order until one answers a store. Owns: the search takes over the caller's
// reference and releases it on every exit (a store, nil, an exception).
TRef<TBitmapStore> FindImageLoader(TStream* stream, const std::u16string& fileName, bool owns,
                                   const TLevelHookFactory& factory);
// Owns: as FindImageLoader, which it calls.
TRef<TImage> LoadImageFromStream(TStream* stream, const std::u16string& fileName,
                                 bool owns = false);
// Opens the file through the ReadFile hook; nil when it cannot be opened or read.
TRef<TImage> LoadImageFromFile(const std::u16string& fileName);
TRef<TImage> LoadImageFromString(const std::string& bytes, const std::u16string& fileName);
// Releases the image and clears the variable; false when it was already nil.
bool FreeImageAndNil(TRef<TImage>& image);
// FreeImageAndNil on the first min(count, length) entries; the number treated.
std::int32_t FreeImages(std::span<TRef<TImage>> images, std::int32_t count);
// The deepest level whose both sides are still larger than wanted (0 when none is).
std::int32_t MipLevelForSize(const TSize& size, std::int32_t wantedWidth,
                             std::int32_t wantedHeight);

// Image hooks: nil until the system-image unit installs them (InitImageUnits).
using TImageFromBitmapFunc = TRef<TImage> (*)(TBitmap* bitmap, bool owns,
                                              const std::u16string& fileName);
extern TImageFromBitmapFunc ImageFromBitmapHook;
extern TLevelHook Rotate90Hook;
extern TLevelHook Rotate180Hook;
extern TLevelHook Rotate270Hook;

// Runs the start-up of the bitmap units and of the image units once (the image hooks); every
// entry point that needs them may call it, and calling it again does nothing.
void InitImageUnits();

}  // namespace kyv
