/*
 * Draws a box as a texture of plain white stretched over a quad, so the corner colours alone
 * decide what is seen. The antialiaser fills one bitmap when it is made, and its texture copies
 * from that bitmap whenever its content is requested. Each draw builds a grid from the caller's
 * axes and hands it to the screen with the edge flags.
 */
#include "compositor/draw/Dev3DBoxExt2.h"

#include "image/bitmaps/qxPixelFormat.h"

namespace kyv {

TBoxAntiTexture::TBoxAntiTexture(T3DScreen* screen, TSysBitmap* bitmap)
    : TCustomTexture(screen), Bitmap(bitmap) {
  SetSize(bitmap->Width, bitmap->Height);
}

void TBoxAntiTexture::UpdateContent(TBitmap* bitmap) {
  auto* target = dynamic_cast<TSysBitmap*>(bitmap);
  if (target && Bitmap) target->CopyRect({0, 0, Size.cx, Size.cy}, Bitmap, {0, 0}, 0);
}

TBoxAntialiaser::TBoxAntialiaser(T3DScreen* screen) {
  Bitmap = CreateSysBitmap(TextureSize, TextureSize, PixelFormatA8R8G8B8);
  for (std::int32_t y = 0; y < TextureSize; ++y)
    for (std::int32_t x = 0; x < TextureSize; ++x) Bitmap->View32(y)[x] = {255, 255, 255, 255};
  Texture = MakeRef<TBoxAntiTexture>(screen, Bitmap.Get());
}

void TBoxAntialiaser::Draw(const T3DPoint& origin, const T3DPoint& camera, const T3DPoint& xAxis,
                           const T3DPoint& yAxis, std::uint32_t cTL, std::uint32_t cTR,
                           std::uint32_t cBL, std::uint32_t cBR, std::uint8_t flags) {
  T3DScreen* screen = Texture->Screen;
  if (!screen) return;
  // The axes are divided by the texture size, so one step of the basis is one texel: an xAxis of
  // length 512 gives steps of 2, and 256 of them span the box again.
  const float inv = 1.0f / TextureSize;
  T3DPoint u = Scale3DPoint(xAxis, inv), v = Scale3DPoint(yAxis, inv);
  T3DBasis basis;
  basis.Init(origin, u, v, CrossProduct3D(u, v));
  TAntialiasGrid grid;
  screen->DrawTransformedTexture(grid, basis, {0, 0}, camera,
                                 {0, 0, float(TextureSize), float(TextureSize)}, flags);
  TCustomTexture* textures[1] = {Texture.Get()};
  screen->DrawAntialiasedQuad(textures, 1, grid, cTL, cTR, cBL, cBR, 15);
}

void TBoxAntialiaser::Dispose() {
  // The texture goes first, because it points to the bitmap without holding a reference.
  Texture.Reset();
  Bitmap.Reset();
  TRefObject::Dispose();
}

}  // namespace kyv
