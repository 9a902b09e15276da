// The tiled textures of pictures, cached per picture. Each picture's bitmap store carries one
// texture store among its tags, keeping one tiled texture per texture manager and key. The
// slide loader prepares textures while the GUI thread draws, so both look up and insert under
// the store's lock, and the expensive building runs outside it: when two threads build the same
// texture at once, the second to finish finds the first's and discards its own.
#pragma once

#include <cstdint>

#include "core/base/SysObj.h"
#include "core/base/TRef.h"
#include "core/base/kvThreads2.h"

namespace kyv {

class T3DScreen;
class TBitmap;
class TImage;
class TMultiTexture6;
class TTextureManager6;

// What tells two textures of one picture apart.
struct TTexKey {
  std::int32_t Level = 0;  // mip level, never negative
  std::int32_t TileWidth = 0;
  std::int32_t TileHeight = 0;  // the source grid's tiles, compared only when tiled
  std::uint8_t Tiled = 0;
  std::uint8_t Premultiplied = 0;
};

class TTexItem : public TRefObject {
 public:
  TTextureManager6* Manager = nullptr;  // identifies the screen's cache; not counted
  TRef<TMultiTexture6> Texture;
  TTexKey Key;
  TRef<TTexItem> Next;  // the bucket's chain

  TTexItem(TTextureManager6* manager, TRef<TMultiTexture6> texture, const TTexKey& key);

 protected:
  ~TTexItem() override;
  void Dispose() override;
};

class TTexStore : public TRefObject {
 public:
  static constexpr std::int32_t BucketCount = 8;

  TRef<TCriticalSection> Lock;  // guards the chains
  TRef<TTexItem> Buckets[BucketCount];

  TTexStore();
  // Under Lock: the item of the manager and key, or nil.
  TTexItem* Find(TTextureManager6* manager, const TTexKey& key);
  // Under Lock: the store takes over the reference.
  void Insert(TRef<TTexItem> item);

 protected:
  void Dispose() override;
};

// The picture's texture store, attached to its bitmap store on first request.
TTexStore* GetStore(TImage* image);

// The texture cache of pictures for one screen; one per draw manager.
class TTextureSource : public TRefObject {
 public:
  T3DScreen* Screen = nullptr;  // not counted
  TRef<TTextureManager6> Manager;

  explicit TTextureSource(T3DScreen* screen);
  // The picture's tiled texture for the key, built on first request; owned by the picture's
  // texture store. Nil when the picture has no bitmap at that level.
  TMultiTexture6* GetTexture(TImage* image, const TTexKey& key);
  TRef<TMultiTexture6> MakeTexture(TBitmap* bitmap, const TTexKey& key);

 protected:
  ~TTextureSource() override;
  void Dispose() override;
};

}  // namespace kyv
