// Tiled textures for pictures larger than one texture: a picture is cut into tiles of nine
// power-of-two shapes, each with a one-pixel border copied from its neighbours (or repeated at
// the picture's edge) so that filtering shows no seams, and tiles are recycled per shape.
#pragma once

#include <atomic>
#include <cstdint>

#include "device3d/Dev3DApp2.h"

namespace kyv {

class TTextureManager6;
class TTileManager;
class TMultiTexture6;

class TTextureTile : public TCustomTexture {
 public:
  TTileManager* Manager = nullptr;  // nil once it is gone
  TRef<TCriticalSection> ManagerLock;
  TMultiTexture6* Owner = nullptr;
  TPoint SourcePos;
  TSize UsedSize;
  bool Dirty = true;
  bool Prepared = false;
  std::int32_t ReleasedAt = 0;

  TTextureTile(T3DScreen* screen, TTileManager* manager);
  void UpdateContent(TBitmap* bitmap) override;
  // Pushes the tile to the device: uploads dirty content first.
  T3DTexture* GetDeviceTexture() override;
  // One quad through the frame, without antialiasing.
  virtual void Draw(const T3DBasis& basis, const TFloatPoint& ref, const TFloatRect& clip);
  void DrawAntialiased(const T3DBasis& basis, const TFloatPoint& ref, const T3DPoint& camera,
                       const TFloatRect& clip, std::uint8_t flags);

 protected:
  void Dispose() override;

 private:
  std::uint32_t TileColor() const;
};

class TTileManager : public TRefObject {
 public:
  TRef<TCriticalSection> Lock;
  TTextureManager6* TextureManager = nullptr;
  std::int32_t TileWidth = 0, TileHeight = 0;
  TRef<TList> FreeTiles;  // of TTextureTile, one reference each
  TRef<TList> AllTiles;   // of TTextureTile, not counted

  TTileManager(TTextureManager6* manager, std::int32_t w, std::int32_t h);

 protected:
  void Dispose() override;
};

class TTextureManager6 : public TRefObject {
 public:
  TRef<TCriticalSection> Lock;
  T3DScreen* Screen = nullptr;
  std::int32_t Unused = 0;
  TRef<TTileManager> TileManagers[16];
  std::int32_t TileManagerCount = 0;
  TRef<TList> MultiTextures;  // of TMultiTexture6, not counted
  std::atomic<std::int32_t> AllocationsInProgress{0};

  explicit TTextureManager6(T3DScreen* screen);
  TTileManager* BestTileManager(std::int32_t w, std::int32_t h);

 protected:
  void Dispose() override;

 private:
  void AddTileManager(std::int32_t w, std::int32_t h);
};

class TMultiTexture6 : public TRefObject {
 public:
  TTextureManager6* Manager = nullptr;  // nil once it is gone
  TRef<TCriticalSection> ManagerLock;
  std::int32_t Index = -1;
  TRef<TList> Tiles;  // of TTextureTile, one reference each
  bool Premultiplied = false;
  bool OwnsSource = false;
  TRect SourceRect;
  TRef<TBitmap> Source;
  TRef<TCriticalSection> Lock;
  std::int32_t Opacity = 255;
  bool PointSampling = false;
  bool Mipmaps = false;
  float MipLodBias = 0;
  bool Antialiased = false;
  bool Tinted = false;
  std::uint8_t TintB = 0, TintG = 0, TintR = 0;

  explicit TMultiTexture6(TTextureManager6* manager);
  void SetBitmap(TBitmap* bitmap, bool ownsSource, const TRect& rect, std::int32_t columns,
                 std::int32_t rows, bool premultiplied, bool tiled);
  void PrepareTiles();
  void Draw(const T3DBasis& basis, const TFloatPoint& ref, const T3DPoint& camera,
            const TFloatRect& rect);
  void DrawRect(const TFloatPoint& origin, const TFlatVector& a, const TFlatVector& b,
                const TFloatPoint& ref, const T3DPoint& camera);
  std::int32_t TileCount() const { return Tiles->Count(); }
  TTextureTile* Tile(std::int32_t i) const { return static_cast<TTextureTile*>(Tiles->Get(i)); }

 protected:
  void Dispose() override;

 private:
  friend class TTextureTile;
  void AllocateTiles();
  void AllocTiles(std::int32_t x, std::int32_t y, std::int32_t w, std::int32_t h);
  TTextureTile* AllocTile(TTileManager* manager, std::int32_t w, std::int32_t h);
  void PrepareForDraw();
  void ReleaseTiles();
};

// The largest source (in pixels) the tiles are made for; larger pictures draw nothing.
constexpr std::int64_t MaxTiledPicturePixels = std::int64_t(1) << 28;

}  // namespace kyv
