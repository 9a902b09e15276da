/*
 * Finds or builds the texture of a picture for one texture manager and key. The request goes from
 * the picture to the store among its tags, then to the bucket chain for the key's level. On a miss
 * the picture's bitmap is fetched and a texture made from it without the store's lock, and the
 * chain is searched again before the new item goes in. The returned pointer is not counted: the
 * item in the picture's store keeps the texture alive.
 */
#include "compositor/draw/Dev3DTexStore.h"

#include "device3d/Dev3DExt2.h"
#include "image/bitmaps/SysBitmap.h"
#include "image/store/qxImage.h"

namespace kyv {

namespace {

bool KeysMatch(const TTexKey& a, const TTexKey& b) {
  if (a.Level != b.Level || a.Tiled != b.Tiled || a.Premultiplied != b.Premultiplied) return false;
  // Tile sizes matter only for tiled keys: two untiled keys of level 1 with tiles of 64 and 128
  // name the same texture.
  return !a.Tiled || (a.TileWidth == b.TileWidth && a.TileHeight == b.TileHeight);
}

std::int32_t BucketOf(const TTexKey& key) {
  // Only the level picks the bucket, so levels 1 and 9 share one and the full key decides within
  // the chain. A negative level would give a negative index; GetTexture turns those away.
  return key.Level % TTexStore::BucketCount;
}

}  // namespace

// --- TTexItem ---

TTexItem::TTexItem(TTextureManager6* manager, TRef<TMultiTexture6> texture, const TTexKey& key)
    : Manager(manager), Texture(std::move(texture)), Key(key) {}

TTexItem::~TTexItem() = default;

void TTexItem::Dispose() {
  Texture.Reset();
  Next.Reset();
  TRefObject::Dispose();
}

// --- TTexStore ---

TTexStore::TTexStore() : Lock(MakeRef<TCriticalSection>()) {}

TTexItem* TTexStore::Find(TTextureManager6* manager, const TTexKey& key) {
  // A texture whose manager is gone has lost its Manager; its item must not match a later
  // manager that happens to be made at the same address.
  for (TTexItem* item = Buckets[BucketOf(key)].Get(); item; item = item->Next.Get())
    if (item->Manager == manager && item->Texture->Manager == manager && KeysMatch(item->Key, key))
      return item;
  return nullptr;
}

void TTexStore::Insert(TRef<TTexItem> item) {
  TRef<TTexItem>& head = Buckets[BucketOf(item->Key)];
  // The old chain must move behind the new item before the head is overwritten, or its items would
  // be released.
  item->Next = std::move(head);
  head = std::move(item);
}

void TTexStore::Dispose() {
  for (TRef<TTexItem>& head : Buckets) head.Reset();
  Lock.Reset();
  TRefObject::Dispose();
}

TTexStore* GetStore(TImage* image) {
  TBitmapStore* bitmaps = image->Store.Get();
  // The tags stay locked from the search to the adding, so two threads asking at once can't each
  // attach a store.
  TList* tags = bitmaps->LockTags(true);
  TTexStore* store = nullptr;
  std::int32_t index;
  if (tags->FindByClass<TTexStore>(index)) {
    store = static_cast<TTexStore*>(tags->GetObject(index));
  } else {
    // The tag list holds the store's only reference: it goes with the picture.
    auto made = MakeRef<TTexStore>();
    // Detach leaves the new reference with the tag list. If the adding fails, the local reference
    // frees the store and the caller gets null.
    if (tags->Add(made.Get()) >= 0) store = made.Detach();
  }
  bitmaps->UnlockTags();
  return store;
}

// --- TTextureSource ---

TTextureSource::TTextureSource(T3DScreen* screen)
    : Screen(screen), Manager(MakeRef<TTextureManager6>(screen)) {}

TTextureSource::~TTextureSource() = default;

void TTextureSource::Dispose() {
  Manager.Reset();
  TRefObject::Dispose();
}

TRef<TMultiTexture6> TTextureSource::MakeTexture(TBitmap* bitmap, const TTexKey& key) {
  auto texture = MakeRef<TMultiTexture6>(Manager.Get());
  texture->SetBitmap(bitmap, false, TRect{0, 0, bitmap->Width, bitmap->Height}, key.TileWidth,
                     key.TileHeight, key.Premultiplied != 0, key.Tiled != 0);
  return texture;
}

TMultiTexture6* TTextureSource::GetTexture(TImage* image, const TTexKey& key) {
  if (!image || key.Level < 0) return nullptr;
  TTexStore* store = GetStore(image);
  if (!store) return nullptr;
  {
    TSectionGuard guard(store->Lock.Get());
    if (TTexItem* item = store->Find(Manager.Get(), key)) return item->Texture.Get();
  }
  // Premultiplied levels made by halving keep their edges clean; level 0 comes as loaded.
  TPixelFormat* pixelFormat = image->Params.PixelFormat;
  TPixelFormat* format = key.Level > 0 && key.Premultiplied && pixelFormat && pixelFormat->HasAlpha
                             ? PixelFormatA8r8g8b8
                             : nullptr;
  TBitmap* bitmap = image->Store->GetBitmap(key.Level, format, TSysBitmap::ClassRef());
  if (!bitmap || bitmap->Width <= 0 || bitmap->Height <= 0) return nullptr;
  auto made = MakeRef<TTexItem>(Manager.Get(), MakeTexture(bitmap, key), key);
  // Declared after the new item, so it is released first: when another thread's texture is found,
  // ours is destroyed outside the lock.
  TSectionGuard guard(store->Lock.Get());
  if (TTexItem* item = store->Find(Manager.Get(), key)) return item->Texture.Get();
  // Read before the item is moved into the store, as the local reference is empty afterwards.
  TMultiTexture6* texture = made->Texture.Get();
  store->Insert(std::move(made));
  return texture;
}

}  // namespace kyv
