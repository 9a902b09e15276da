#include "media/audio/SysMusIcoLoader.h"

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "core/base/kvExceptions.h"
#include "core/base/kvThreads2.h"
#include "core/os/kvFileUtils.h"
#include "core/streams/qxStream.h"
#include "core/text/kvStringUtils.h"
#include "core/text/qxHashUtils.h"
#include "core/text/qxUTF8.h"
#include "core/values/qxColorTypes.h"
#include "image/bitmaps/SysBitmap.h"
#include "image/store/qxImage.h"
#include "media/audio/SysMusIcoData.h"
#include "text/vector/qxTextProducer2.h"

namespace kyv {

namespace {

// The stores by upper-case extension (dot included). The cache holds a reference to every store
// it hands out: a store's count reaches 0 outside any lock, so looking up a store that the cache
// did not hold could revive one that is being disposed. A store that only the cache still holds
// is in use by nobody and can gain no new holder except through the loader, under the lock; it
// is freed at the next request, which then builds a fresh store for its extension.
struct TMusIcoCache {
  TRef<TCriticalSection> Lock = MakeRef<TCriticalSection>();
  TIntHashList Keys;
  std::vector<TRef<TMusIcoStore>> Slots;
  // The built-in picture, decoded on first use and kept for the run.
  TRef<TImage> Icon;

  TMusIcoCache() { Keys.Init(); }
};

// Made once and never freed: the player ends its process without unit clean-up, and stores may
// still be released by other units' static objects at exit.
TMusIcoCache& Cache() {
  static TMusIcoCache* cache = new TMusIcoCache();
  return *cache;
}

class TCacheLock {
 public:
  explicit TCacheLock(TCriticalSection* lock) : FLock(lock) { FLock->Enter(); }
  ~TCacheLock() { FLock->Leave(); }
  TCacheLock(const TCacheLock&) = delete;
  TCacheLock& operator=(const TCacheLock&) = delete;

 private:
  TCriticalSection* FLock;
};

constexpr const char* NoPngLoader =
    "The music-file picture needs the PNG image loader: build the PNG loader in";

TColorARGB ToColor(const TFColorA& p) {
  return (TColorARGB{p.A} << 24) | (TColorARGB{p.R} << 16) | (TColorARGB{p.G} << 8) | p.B;
}

TFColorA FromColor(TColorARGB c) {
  return {static_cast<std::uint8_t>(c), static_cast<std::uint8_t>(c >> 8),
          static_cast<std::uint8_t>(c >> 16), static_cast<std::uint8_t>(c >> 24)};
}

// The cache's lock must be held.
void LoadBuiltInIcon(TMusIcoCache& cache) {
  if (cache.Icon) return;
  cache.Icon = LoadImageFromString(
      std::string(reinterpret_cast<const char*>(MusicIconPng), MusicIconPngSize), u"MusicIcon.png");
  KYV_ASSERT(cache.Icon, NoPngLoader);
}

}  // namespace

TMusIcoStore::TMusIcoStore(const std::u16string& fileName, const TLevelHookFactory& factory)
    : TSysBitmapStore(fileName, TSize{MusicIconSize, MusicIconSize}, PixelFormatA8R8G8B8, factory) {
}

void TMusIcoStore::LoadMipLevel(TMipLevel& level, std::int32_t index) {
  if (index != 0) return;
  if (!FPicture) {
    KYV_ASSERT(Icon, NoPngLoader);
    TBitmap* icon = Icon->GetBitmap();
    KYV_ASSERT(icon, NoPngLoader);
    auto picture = MakeRef<TDirectBitmap>(icon->Width, icon->Height, PixelFormatA8R8G8B8);
    picture->CopyFrom(icon);
    std::u16string caption = UpperCaseText(FileExtPart(Params.FileName));
    if (!caption.empty() && caption[0] == u'.') caption.erase(0, 1);
    DrawMusicIcon(picture.Get(), caption);
    FPicture = MakeRef<TSysDirectWrapper>(picture.Detach(), true);
  }
  level.Bitmap = FPicture;
  level.Owned = false;
  level.Index = 0;
}

void TMusIcoStore::Dispose() {
  FPicture.Reset();
  Icon.Reset();
  TSysBitmapStore::Dispose();
}

void DrawMusicIcon(TDirectBitmap* picture, const std::u16string& caption) {
  if (!picture || caption.empty()) return;
  TFontParams font;
  font.Name = u"Arial";
  font.Size = 72;
  font.Style = 1;
  TRef<TSimpleVectorText> text = CreateVectorText(font, {caption});
  if (!text) return;
  const TPoint size = GetVectorTextSize(text.Get(), 1.0f, 0);
  if (size.y <= 0) return;
  auto producer = MakeRef<TTextProducer>();
  producer->SetVectorText(text.Get(), true);
  TRef<TImage> image =
      producer->RenderImage(MusicIconCaptionColor, MusicIconCaptionColor & 0x00FFFFFF,
                            static_cast<float>(MusicIconCaptionHeight) / size.y);
  if (!image) return;
  auto* rendered = dynamic_cast<TDirectBitmap*>(
      image->Store->GetBitmap(0, PixelFormatA8R8G8B8, TDirectBitmap::ClassRef()));
  if (!rendered) return;
  const std::int32_t left = std::max(0, (picture->Width - rendered->Width) / 2);
  const std::int32_t top = std::max(0, picture->Height - rendered->Height - MusicIconCaptionBottom);
  for (std::int32_t y = 0; y < rendered->Height; ++y) {
    const std::int32_t py = top + y;
    if (py >= picture->Height) break;
    const auto& source = rendered->Rows32[static_cast<std::size_t>(y)];
    const auto& dest = picture->Rows32[static_cast<std::size_t>(py)];
    for (std::int32_t x = 0; x < rendered->Width; ++x) {
      const std::int32_t px = left + x;
      if (px >= picture->Width) break;
      TColorARGB pixel = ToColor(dest[static_cast<std::size_t>(px)]);
      BlendColorOver(pixel, ToColor(source[static_cast<std::size_t>(x)]));
      dest[static_cast<std::size_t>(px)] = FromColor(pixel);
    }
  }
}

TRef<TBitmapStore> SysMusIcoLoader(TStream* stream, const std::u16string& fileName, bool owns,
                                   const TLevelHookFactory& factory) {
  // The stream is never read; one handed over is released after the lock is left.
  TRef<TStream> handedOver = owns ? TRef<TStream>::Adopt(stream) : TRef<TStream>();
  TMusIcoCache& cache = Cache();
  std::vector<TRef<TMusIcoStore>> unused;
  TRef<TMusIcoStore> result;
  {
    TCacheLock lock(cache.Lock.Get());
    LoadBuiltInIcon(cache);
    for (TRef<TMusIcoStore>& slot : cache.Slots)
      if (slot && slot->RefCount() == 1) unused.push_back(std::move(slot));
    const std::string key = UTF16ToUTF8(UpperCaseText(FileExtPart(fileName)));
    std::int32_t index = cache.Keys.GetValue(key, -1);
    if (index >= 0 && cache.Slots[static_cast<std::size_t>(index)]) {
      result = cache.Slots[static_cast<std::size_t>(index)];
    } else {
      if (index < 0) {
        index = static_cast<std::int32_t>(cache.Slots.size());
        cache.Slots.emplace_back();
        cache.Keys.SetValue(key, index);
      }
      result = MakeRef<TMusIcoStore>(fileName, factory);
      result->Slot = index;
      result->Icon = cache.Icon->Clone();
      cache.Slots[static_cast<std::size_t>(index)] = result;
    }
  }
  // Stores nobody uses any more are freed outside the lock.
  unused.clear();
  return result;
}

void SysMusIcoLoaderInitialization() {
  Cache();
  RegisterImageLoader(SysMusIcoLoader, {u"mp3", u"wma", u"ogg", u"wav", u"m4a", u"flac"});
}

}  // namespace kyv
