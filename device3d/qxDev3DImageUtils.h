// Image textures cached per image: the bitmap store of a decoded image carries one store of
// tiled textures, one per texture manager (that is, per screen), so that an image is converted
// and uploaded once for every screen that draws it.
#pragma once

#include "device3d/Dev3DExt2.h"
#include "image/store/qxImage.h"

namespace kyv {

class TImageTex;

// Items are TImageTex objects, one reference each, at most one per texture manager.
class TImageTexStore : public TList {
 protected:
  void Dispose() override;
};

class TImageTex : public TMultiTexture6 {
 public:
  TImageTexStore* Store = nullptr;  // nil once the store is gone
  std::int32_t StoreIndex = -1;

  TImageTex(TTextureManager6* manager, TImageTexStore* store);

 protected:
  void Dispose() override;
};

// The store attached to the image's bitmap store, made on first use; nil for a nil image.
TImageTexStore* GetImageTexStore(TImage* image);
// The image's texture for the manager, made (and given the image's level 0) when missing.
TImageTex* GetImageTex(TImageTexStore* store, TTextureManager6* manager, TImage* image);

}  // namespace kyv
