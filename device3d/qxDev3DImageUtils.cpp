/*
 * Finds or makes the texture that an image uses with one texture manager. GetImageTexStore
 * supplies the list attached to the image's bitmap store, and GetImageTex searches it before
 * converting the image into a new texture. List and textures point at each other, so each
 * texture's StoreIndex must match its place after every removal.
 */
#include "device3d/qxDev3DImageUtils.h"

#include "core/base/kvExceptions.h"

namespace kyv {

void TImageTexStore::Dispose() {
  // The links are cut first, so that textures released by ClearOwned do not try to remove
  // themselves from the list being emptied.
  for (std::int32_t i = 0; i < Count(); ++i)
    if (auto* t = dynamic_cast<TImageTex*>(GetObject(i))) t->Store = nullptr;
  ClearOwned();
  TList::Dispose();
}

TImageTex::TImageTex(TTextureManager6* manager, TImageTexStore* store)
    : TMultiTexture6(manager), Store(store) {
  if (Store) StoreIndex = Store->Add(static_cast<TRefObject*>(this));
}

void TImageTex::Dispose() {
  if (Store) {
    void* moved = nullptr;
    KYV_ASSERT(ListSwapRemove(Store, StoreIndex, this, moved), "");
    // The removal may move another texture into the freed place, so that one's index has to
    // follow.
    if (moved) static_cast<TImageTex*>(static_cast<TRefObject*>(moved))->StoreIndex = StoreIndex;
    Store = nullptr;
  }
  TMultiTexture6::Dispose();
}

TImageTexStore* GetImageTexStore(TImage* image) {
  if (!image || !image->Store) return nullptr;
  TBitmapStore* bs = image->Store.Get();
  TList* tags = bs->LockTags(true);
  TImageTexStore* store = nullptr;
  std::int32_t index = 0;
  if (tags->FindByClass<TImageTexStore>(index)) {
    store = static_cast<TImageTexStore*>(tags->GetObject(index));
  } else {
    store = new TImageTexStore;
    tags->Add(static_cast<TRefObject*>(store));
  }
  bs->UnlockTags();
  return store;
}

namespace {

TImageTex* FindImageTex(TImageTexStore* store, TTextureManager6* manager) {
  for (std::int32_t i = 0; i < store->Count();) {
    auto* t = static_cast<TImageTex*>(store->GetObject(i));
    if (!t->Manager) {
      // Its screen is gone: drop it on the way.
      t->Store = nullptr;
      // Delete closes the gap, so every later texture is renumbered; i stays put to examine the
      // one that moved up.
      store->Delete(i);
      for (std::int32_t j = i; j < store->Count(); ++j)
        static_cast<TImageTex*>(store->GetObject(j))->StoreIndex = j;
      t->Free();
      continue;
    }
    if (t->Manager == manager) return t;
    ++i;
  }
  return nullptr;
}

}  // namespace

TImageTex* GetImageTex(TImageTexStore* store, TTextureManager6* manager, TImage* image) {
  if (!store || !manager || !image) return nullptr;
  if (TImageTex* t = FindImageTex(store, manager)) return t;
  // The store holds the new texture's one reference.
  auto* tex = new TImageTex(manager, store);
  TPixelFormat* own = image->Params.PixelFormat;
  // An image without a pixel format of its own is treated as opaque.
  TPixelFormat* format = own && own->HasAlpha ? PixelFormatA8r8g8b8 : PixelFormatR8G8B8;
  TBitmap* bitmap = image->Store->GetBitmap(0, format, TSysBitmap::ClassRef());
  // Without a usable bitmap the texture stays empty but cached, so later calls return it without
  // converting again.
  if (bitmap && bitmap->Width > 0 && bitmap->Height > 0)
    tex->SetBitmap(bitmap, false, {0, 0, image->Params.Size.cx, image->Params.Size.cy}, 1, 1,
                   format->Premultiplied, false);
  return tex;
}

}  // namespace kyv
