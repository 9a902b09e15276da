// The stores of the system: TSysBitmapStore builds every level its loader cannot deliver by
// halving the level above (premultiplied for pictures with alpha), TWrapperBitmapStore serves
// one finished bitmap; with the image hooks (image from bitmap, rotation of level 0).
#pragma once

#include <cstdint>
#include <string>

#include "image/bitmaps/SysBitmap.h"
#include "image/store/qxImage.h"

namespace kyv {

class TSysBitmapStore : public TBitmapStore {
 public:
  // Applied to the levels the loader delivers, never to built ones.
  TLevelHook LevelHook = nullptr;

  // The factory sees (and may change) Params before anybody else.
  TSysBitmapStore(const std::u16string& fileName, const TSize& size, TPixelFormat* format,
                  const TLevelHookFactory& factory);

  void GetMipLevel(TMipLevel& level, std::int32_t index, TPixelFormat* format,
                   TBitmapClass wanted) override;
  // Also accepts the direct bitmap inside a TSysDirectWrapper when a TDirectBitmap is wanted.
  TBitmap* MatchBitmap(TBitmap* bitmap, TBitmapClass wanted, TPixelFormat* format) override;
  // The bitmap the loader can produce for the level itself, or none: the level is then built
  // by halving. Level 0 must always be delivered.
  virtual void LoadMipLevel(TMipLevel& level, std::int32_t index) = 0;
};

// A store over one finished bitmap (level 0); deeper levels are halved.
class TWrapperBitmapStore : public TSysBitmapStore {
 public:
  bool Owns = false;
  TRef<TBitmap> Bitmap;

  // With owns set the store takes over the caller's reference; otherwise it adds its own.
  TWrapperBitmapStore(const std::u16string& fileName, TBitmap* bitmap, bool owns,
                      const TLevelHookFactory& factory);

  void LoadMipLevel(TMipLevel& level, std::int32_t index) override;

 protected:
  void Dispose() override;
};

// An image over a wrapper store of the bitmap; nil for a nil bitmap. With owns set the
// caller's reference passes to the image.
TRef<TImage> ImageFromBitmap(TBitmap* bitmap, bool owns, const std::u16string& fileName);

// Level hooks that turn level 0 by quarter turns (clockwise for 90). The level ends as an owned
// "A8R8G8B8" (pictures with alpha) or "R8G8B8" system bitmap.
void RotateImage90(TBitmapStore* store, TMipLevel& level);
void RotateImage180(TBitmapStore* store, TMipLevel& level);
void RotateImage270(TBitmapStore* store, TMipLevel& level);
// Replaces the level's bitmap by a converted copy, owned.
void ReplaceLevelBitmap(TMipLevel& level, TPixelFormat* format, TBitmapClass wanted,
                        const TProgressCallback& callback);
void SetLevelBitmap(TMipLevel& level, TRef<TBitmap> bitmap, bool owned,
                    const TProgressCallback& callback);

// Installs the image hooks (InitImageUnits runs it).
void SysImageInitialization();

}  // namespace kyv
