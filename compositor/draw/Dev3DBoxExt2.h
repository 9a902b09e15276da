// Boxes whose edges must be soft, or which are colour-graded, are drawn as a textured quad: a
// white texture modulated by the corner colours lets the screen's feathered-quad drawing and
// the grading shaders work on a plain box.
#pragma once

#include <cstdint>

#include "device3d/Dev3DApp2.h"

namespace kyv {

// The antialiaser's white picture as a texture; the bitmap belongs to the antialiaser.
class TBoxAntiTexture : public TCustomTexture {
 public:
  TSysBitmap* Bitmap = nullptr;  // not owned

  TBoxAntiTexture(T3DScreen* screen, TSysBitmap* bitmap);
  void UpdateContent(TBitmap* bitmap) override;
};

class TBoxAntialiaser : public TRefObject {
 public:
  static constexpr std::int32_t TextureSize = 256;

  TRef<TSysBitmap> Bitmap;
  TRef<TBoxAntiTexture> Texture;

  explicit TBoxAntialiaser(T3DScreen* screen);
  // The quad origin + s·xAxis + t·yAxis for s, t in 0..1, its corner colours modulating the
  // white texture; edges named by the flags (1 left, 2 top, 4 right, 8 bottom) fade out over
  // one pixel.
  void Draw(const T3DPoint& origin, const T3DPoint& camera, const T3DPoint& xAxis,
            const T3DPoint& yAxis, std::uint32_t cTL, std::uint32_t cTR, std::uint32_t cBL,
            std::uint32_t cBR, std::uint8_t flags);

 protected:
  void Dispose() override;
};

}  // namespace kyv
