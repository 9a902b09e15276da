/*
 * Caches the bitmaps of a picture's levels, gives images access to them and finds the loader for a
 * stream. A request runs from TImage to TBitmapStore::GetBitmap, which looks in the cache, then
 * asks the derived store for the level, and converts only if neither fits. Loading runs from the
 * LoadImage functions through FindImageLoader, which tries the registry in order of registration.
 * Ownership of the stream passes along with the owns flag, and TLoaderStream keeps each loader to
 * that agreement. Levels and tags have separate locks; the registry has none, so loaders should be
 * registered before loading starts.
 */
#include "image/store/qxImage.h"

#include <algorithm>
#include <mutex>

#include "core/base/kvExceptions.h"
#include "core/os/kvFileUtils.h"
#include "core/streams/qxStream.h"
#include "core/text/kvStringUtils.h"
#include "core/text/qxUTF8.h"
#include "image/bitmaps/SysBitmap.h"
#include "image/color/qxColorProfile.h"
#include "image/store/SysImage.h"

namespace kyv {

TImageFromBitmapFunc ImageFromBitmapHook = nullptr;
TLevelHook Rotate90Hook = nullptr;
TLevelHook Rotate180Hook = nullptr;
TLevelHook Rotate270Hook = nullptr;

namespace {

// Function-local so that loaders registered by other units' start-up find it constructed.
std::vector<TImageLoaderEntry>& Registry() {
  static std::vector<TImageLoaderEntry> entries;
  return entries;
}

std::string GetMipLevelFailure(const TBitmapStore* store, std::int32_t level) {
  std::string text = "\"";
  text += store->ClassName();
  text += ".GetMipLevel(";
  text += std::to_string(level);
  text += ")\" Not Assigned";
  return text;
}

// Lock guard for the store's critical sections.
class TSectionLock {
 public:
  explicit TSectionLock(TCriticalSection* section) : FSection(section) { FSection->Enter(); }
  ~TSectionLock() { FSection->Leave(); }
  TSectionLock(const TSectionLock&) = delete;
  TSectionLock& operator=(const TSectionLock&) = delete;

 private:
  TCriticalSection* FSection;
};

}  // namespace

// ---- TBitmapStore ----

TBitmapStore::TBitmapStore()
    : TagLock(MakeRef<TCriticalSection>()), LevelLock(MakeRef<TCriticalSection>()) {}

TBitmapStore::~TBitmapStore() = default;

void TBitmapStore::Dispose() {
  // Entries the store does not own hold only the reference the store added itself.
  Levels.clear();
  LevelLock.Reset();
  TagLock.Reset();
  if (Tags) {
    Tags->ClearOwned();
    Tags.Reset();
  }
  ColorProfile.Reset();
  TRefObject::Dispose();
}

namespace {

// A system bitmap over the pixels of a direct bitmap of the wanted format, instead of a copy:
// a decoded picture (a BMP, a GIF frame atlas) asked for as a system bitmap would otherwise
// live twice at full size for as long as the store. The two share their pixels, which the
// store's users only read. Nil when a copy is needed.
TRef<TBitmap> SharedSysBitmap(TBitmap* source, TPixelFormat* format, TBitmapClass wanted,
                              const TProgressCallback& progress) {
  auto* direct = dynamic_cast<TDirectBitmap*>(source);
  if (!direct || format != direct->PixelFormat || !wanted ||
      !TSysDirectWrapper::ClassRef()->InheritsFrom(wanted))
    return nullptr;
  // The wrapper takes over one reference, so one is added here. It is detached only after
  // construction, so an exception in between still releases it.
  TRef<TDirectBitmap> forWrapper(direct);
  auto shared = MakeRef<TSysDirectWrapper>(direct, true);
  forWrapper.Detach();
  shared->OnProgress = progress;
  return shared;
}

}  // namespace

TBitmap* TBitmapStore::MatchBitmap(TBitmap* bitmap, TBitmapClass wanted, TPixelFormat* format) {
  return BitmapMatches(bitmap, format, wanted) ? bitmap : nullptr;
}

// The bitmap returned is borrowed from the cache. A caller that needs it longer than the store
// lives must add its own reference.
TBitmap* TBitmapStore::GetBitmap(std::int32_t level, TPixelFormat* format, TBitmapClass wanted) {
  // Held through decoding and conversion, so two threads that want the same level do not both
  // decode it. A derived store may ask for another level from inside GetMipLevel, so the section
  // must allow the same thread to enter again.
  TSectionLock lock(LevelLock.Get());
  if (level < 0) {
    // Stores name this failure themselves; a store that does not is stopped here.
    TMipLevel mip;
    GetMipLevel(mip, level, format, wanted);
    KYV_ASSERT_FAIL(GetMipLevelFailure(this, level));
  }
  std::size_t index = static_cast<std::size_t>(level);
  if (Levels.size() < index + 1) {
    // Level 5 in an empty cache needs 6 entries: the length starts at 4 and doubles to 8.
    std::size_t length = Levels.empty() ? 4 : Levels.size() * 2;
    while (length < index + 1) length *= 2;
    Levels.resize(length);
  }
  for (const TRef<TBitmap>& cached : Levels[index].Bitmaps)
    if (TBitmap* match = MatchBitmap(cached.Get(), wanted, format)) return match;

  TBitmap* source;
  if (!Levels[index].Bitmaps.empty()) {
    // Conversions start from the first bitmap, the one that was loaded, so losses of one
    // conversion do not add up in the next.
    source = Levels[index].Bitmaps[0].Get();
  } else {
    TMipLevel mip;
    GetMipLevel(mip, level, format, wanted);
    KYV_ASSERT(mip.Bitmap, GetMipLevelFailure(this, level));
    KYV_ASSERT(mip.Index == level, "Incorrect MipLevelIndex");
    // GetMipLevel may have asked for other levels meanwhile: the vector may have moved.
    TLevelCache& cache = Levels[index];
    // Unless the level is owned, entry 0 is marked as foreign by starting the owned ones at 1;
    // conversions appended later are the store's own.
    cache.FirstOwned = mip.Owned ? 0 : 1;
    source = mip.Bitmap.Get();
    cache.Bitmaps.push_back(std::move(mip.Bitmap));
    if (mip.Extra) cache.Bitmaps.push_back(std::move(mip.Extra));
    // The loader may have delivered the wanted form directly, or as the extra bitmap, and then
    // nothing is converted.
    for (const TRef<TBitmap>& cached : cache.Bitmaps)
      if (TBitmap* match = MatchBitmap(cached.Get(), wanted, format)) return match;
  }

  // A null format stands for the source's own, which leaves only the class to convert.
  if (!format) {
    format = source->PixelFormat;
    KYV_ASSERT(format, "qxBitmap.DefBitmapClass Not Assigned");
  }
  TRef<TBitmap> converted = SharedSysBitmap(source, format, wanted, OnProgress);
  if (!converted) converted = ConvertBitmap(source, format, wanted, OnProgress);
  KYV_ASSERT(converted, "Invalid Combination Of Bitmap Parameters");
  TBitmap* result = converted.Get();
  Levels[index].Bitmaps.push_back(std::move(converted));
  return result;
}

// Returns with the section entered, even when the result is null, so each call must be paired with
// UnlockTags.
TList* TBitmapStore::LockTags(bool create) {
  TagLock->Enter();
  if (!Tags && create) Tags = MakeRef<TList>();
  return Tags.Get();
}

void TBitmapStore::UnlockTags() {
  TagLock->Leave();
}

void TBitmapStore::AddTag(TRefObject* tag) {
  TSectionLock lock(TagLock.Get());
  if (!Tags) Tags = MakeRef<TList>();
  tag->AddRef();
  // A negative index means the list did not take the tag, so the reference added for it is dropped
  // again.
  if (Tags->Add(tag) < 0) tag->Release();
}

// ---- TImage ----

TImage::TImage(TBitmapStore* store) {
  KYV_ASSERT(store, "");
  Store = TRef<TBitmapStore>(store);
  Params = store->Params;
}

void TImage::Dispose() {
  Store.Reset();
  if (Tags) {
    Tags->ClearOwned();
    Tags.Reset();
  }
  TRefObject::Dispose();
}

TBitmap* TImage::GetBitmap() {
  return Store->GetBitmap(0, nullptr, nullptr);
}

// The copy shares the store and its cached pixels, but starts without the tags of this image.
TRef<TImage> TImage::Clone() {
  return MakeRef<TImage>(Store.Get());
}

TColorARGB TImage::GetPixel(std::int32_t x, std::int32_t y) {
  TBitmap* bitmap = GetBitmap();
  if (!bitmap || x < 0 || y < 0 || x >= bitmap->Width || y >= bitmap->Height) return 0;
  // One pixel read in its own format and converted, rather than a converted copy of the level.
  std::uint8_t raw[16] = {};
  const std::int32_t bytes = bitmap->BytesPerPixel();
  // A pixel wider than the buffer or a short read gives 0, the same answer as a position outside
  // the picture.
  if (bytes < 1 || bytes > std::int32_t(sizeof raw) || bitmap->GetPixels(raw, 0, x, y, 1) != bytes)
    return 0;
  TPixelConverter* converter =
      PixelConverterHook ? PixelConverterHook(PixelFormatA8R8G8B8, bitmap->PixelFormat) : nullptr;
  if (!converter) return 0;
  TFColorA pixel[1];
  converter->ConvertToColorsA(pixel, std::span<const std::uint8_t>(raw, std::size_t(bytes)), 0, 0,
                              1);
  return FColorAToColor(pixel[0]);
}

TList* TImage::GetTagList() {
  if (!Tags) Tags = MakeRef<TList>();
  return Tags.Get();
}

// ---- Registry ----

std::u16string NormalizeImageExtension(std::u16string_view text) {
  // Both " *.png" and "png" become ".png"; a lone "*" becomes empty.
  std::size_t i = 0;
  while (i < text.size() && text[i] <= 32) ++i;
  if (i < text.size() && text[i] == u'*') ++i;
  std::u16string rest(text.substr(i));
  if (rest.empty() || rest[0] == u'.') return rest;
  return u"." + rest;
}

void RegisterImageLoader(TImageLoaderFunc loader, std::span<const std::u16string> extensions) {
  TImageLoaderEntry entry;
  entry.Loader = loader;
  for (const std::u16string& e : extensions) entry.Extensions.push_back(NormalizeImageExtension(e));
  Registry().push_back(std::move(entry));
}

void RegisterImageLoader(TImageLoaderFunc loader,
                         std::initializer_list<std::u16string_view> extensions) {
  std::vector<std::u16string> list(extensions.begin(), extensions.end());
  RegisterImageLoader(loader, std::span<const std::u16string>(list));
}

// The span points into the registry itself, so registering or exchanging loaders makes it invalid.
std::span<const TImageLoaderEntry> ImageLoaders() {
  return Registry();
}

// Returns the former entries, so a second call with them restores the registry.
std::vector<TImageLoaderEntry> ExchangeImageLoaders(std::vector<TImageLoaderEntry> entries) {
  std::swap(Registry(), entries);
  return entries;
}

bool ImageExtensionMatches(const TImageLoaderEntry& entry, const std::u16string& extension) {
  for (const std::u16string& e : entry.Extensions)
    if (CompareUnicode(e, extension, true) == 0) return true;
  return false;
}

bool IsPngStream(TStream* stream) {
  static constexpr std::uint8_t Signature[8] = {0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A};
  std::uint8_t buffer[8] = {};
  std::int32_t n = stream->Read(buffer, 8, 0, 8);
  // Steps back by the bytes really read, so a file shorter than 8 bytes is also left at its old
  // position.
  if (n > 0) stream->SetPosition(stream->GetPosition() - n);
  return n == 8 && std::equal(buffer, buffer + 8, Signature);
}

TLoaderStream::TLoaderStream(TStream* stream, bool owns)
    : FOwned(owns ? TRef<TStream>::Adopt(stream) : TRef<TStream>()),
      FStream(stream),
      FStart(stream->GetPosition()) {}

// Rewinds so that the next loader sees the same bytes.
std::nullptr_t TLoaderStream::Decline() {
  FStream->SetPosition(FStart);
  return DeclineInPlace();
}

std::nullptr_t TLoaderStream::DeclineInPlace() {
  // Detach gives the reference up without releasing it; the search picks it up again after a nil
  // result.
  FOwned.Detach();
  return nullptr;
}

std::u16string LoaderMessageText(const std::string& message) {
  std::u16string text;
  if (TryUTF8BufferToUTF16(AsBytes(message), 0, static_cast<std::int32_t>(message.size()), text))
    return text;
  text.clear();
  // Text that is not UTF-8 is taken byte by byte. The cast through uint8_t keeps 0xE9 at U+00E9
  // where char is signed, instead of 0xFFE9.
  for (char c : message) text += static_cast<char16_t>(static_cast<std::uint8_t>(c));
  return text;
}

TRef<TBitmapStore> FindImageLoader(TStream* stream, const std::u16string& fileName, bool owns,
                                   const TLevelHookFactory& factory) {
  if (!stream) return nullptr;
  // The caller's reference, held here whenever no loader holds it.
  auto hold = [&] { return owns ? TRef<TStream>::Adopt(stream) : TRef<TStream>(); };
  TRef<TStream> owned = hold();
  std::u16string extension = FileExtPart(fileName);
  // Only the exact lower-case ".bmp" is sniffed: stored shows rely on ".BMP" not being PNG.
  if (extension == u".bmp" && IsPngStream(stream)) extension = u".png";
  // A reference of its own keeps the stream alive during the search, whoever holds the caller's
  // reference at the moment.
  TRef<TStream> searchRef(stream);
  for (const TImageLoaderEntry& entry : Registry()) {
    // A name without an extension is offered to each loader in turn.
    if (!extension.empty() && !ImageExtensionMatches(entry, extension)) continue;
    // The loader takes the reference over: it releases it with a store or an exception and
    // hands it back with nil.
    owned.Detach();
    if (TRef<TBitmapStore> store = entry.Loader(stream, fileName, owns, factory)) return store;
    owned = hold();
  }
  // With owns set, the reference held here is released on return, so the caller has given it up
  // even when no loader was found.
  return nullptr;
}

TRef<TImage> LoadImageFromStream(TStream* stream, const std::u16string& fileName, bool owns) {
  TRef<TBitmapStore> store = FindImageLoader(stream, fileName, owns, TLevelHookFactory{});
  if (!store) return nullptr;
  // The image adds its own reference to the store, and the local one goes at return.
  return MakeRef<TImage>(store.Get());
}

TRef<TImage> LoadImageFromFile(const std::u16string& fileName) {
  TRef<TStream> stream = ReadFile(fileName);
  if (!stream) return nullptr;
  // Detach passes the only reference held here on to the callee, which answers for it because owns
  // is true.
  return LoadImageFromStream(stream.Detach(), fileName, true);
}

TRef<TImage> LoadImageFromString(const std::string& bytes, const std::u16string& fileName) {
  return LoadImageFromStream(MakeRef<TStringStream>(bytes).Detach(), fileName, true);
}

bool FreeImageAndNil(TRef<TImage>& image) {
  if (!image) return false;
  image.Reset();
  return true;
}

std::int32_t FreeImages(std::span<TRef<TImage>> images, std::int32_t count) {
  if (count < 0) return 0;
  std::int32_t n = static_cast<std::int32_t>(
      std::min<std::size_t>(static_cast<std::size_t>(count), images.size()));
  // Empty slots are counted too: a count of 5 over 3 slots returns 3, whatever they held.
  for (std::int32_t i = 0; i < n; ++i) FreeImageAndNil(images[static_cast<std::size_t>(i)]);
  return n;
}

std::int32_t MipLevelForSize(const TSize& size, std::int32_t wantedWidth,
                             std::int32_t wantedHeight) {
  // Also guarantees that the loop ends: halving rounds up and settles at 1, so a wanted size of 0
  // would stay smaller for ever.
  KYV_ASSERT(wantedWidth >= 1 && wantedHeight >= 1, "");
  std::int32_t w = size.cx, h = size.cy, level = -1;
  // Finds the deepest level still larger than wanted in both directions. For 100 by 80 and a
  // wanted 30 by 20, the sizes go to 50 by 40 (level 0), then 25 by 20 (level 1), and the answer 1
  // means the 50 by 40 picture. An exact 50 by 40 gives level 0.
  while (wantedWidth < w && wantedHeight < h) {
    w = (w + 1) / 2;
    h = (h + 1) / 2;
    ++level;
  }
  // When the picture is not larger than wanted, the loop does not run and -1 becomes level 0.
  return std::max(level, 0);
}

// Sets up bitmaps and image hooks without registering any file loader; InitImageLoaders builds on
// it.
void InitImageUnits() {
  static std::once_flag once;
  std::call_once(once, [] {
    InitBitmapUnits();
    SysImageInitialization();
  });
}

}  // namespace kyv
