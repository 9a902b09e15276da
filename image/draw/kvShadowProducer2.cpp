/*
 * Builds a coloured shadow image from a picture's alpha. MakeShadowImage passes the 32-bit pixels
 * to DropShadow, which leaves an 8-bit mask, and then paints Color through that mask row by row,
 * calling Callback after each row.
 */
#include "image/draw/kvShadowProducer2.h"

#include "core/base/kvExceptions.h"
#include "image/bitmaps/qxPixelFormat.h"
#include "image/store/SysImage.h"
#include "image/store/qxImage.h"

namespace kyv {

// callback goes to the drop shadow as an lvalue and is moved only afterwards, because DropShadow
// is declared before Callback.
TShadowProducer::TShadowProducer(TShadowCancelCallback callback)
    : DropShadow(MakeRef<TDropShadow>(callback)), Callback(std::move(callback)) {}

// GetContour and MakeShadowImage dereference DropShadow, so neither may be called after this.
void TShadowProducer::Dispose() {
  DropShadow.Reset();
  TRefObject::Dispose();
}

TRef<TImage> TShadowProducer::MakeShadowImage(TImage* image) {
  TBitmap* level0 = image->Store->GetBitmap(0, PixelFormatA8R8G8B8, TSysBitmap::ClassRef());
  auto* src = dynamic_cast<TSysBitmap*>(level0);
  if (!src) AssertFailed("", __FILE__, 63);
  if (src->BytesPerPixel() != 4) AssertFailed("", __FILE__, 64);

  // The radius is handed over on each call, before Generate, so a changed Radius applies to the
  // next shadow.
  DropShadow->SetRadius(Radius);
  DropShadow->Generate(src);
  TSysBitmap* mask = DropShadow->Mask.Get();
  if (mask->BytesPerPixel() != 1) AssertFailed("", __FILE__, 69);

  TRef<TSysBitmap> out = CreateSysBitmap(mask->Width, mask->Height, PixelFormatA8R8G8B8);
  KYV_ASSERT(out, "");
  const auto argb = static_cast<std::uint32_t>(Color);
  // Bytes are taken from the lowest up, in the order B, G, R, A: 0x80FF0000 becomes red 255 with
  // alpha 128.
  const TFColorA color{static_cast<std::uint8_t>(argb), static_cast<std::uint8_t>(argb >> 8),
                       static_cast<std::uint8_t>(argb >> 16),
                       static_cast<std::uint8_t>(argb >> 24)};
  for (std::int32_t y = 0; y < mask->Height; ++y) {
    const std::uint8_t* m = mask->View8(y);
    TFColorA* row = out->View32(y);
    for (std::int32_t x = 0; x < mask->Width; ++x) {
      TFColorA pixel = color;
      // The mask scales only alpha: colour alpha 128 with mask 128 gives 16384 / 255, cut to 64.
      // Transparent pixels keep the colour's red, green and blue.
      if (m[x] == 0)
        pixel.A = 0;
      else if (m[x] != 255)
        pixel.A = static_cast<std::uint8_t>(color.A * m[x] / 255);
      row[x] = pixel;
    }
    if (Callback) {
      bool cancel = false;
      Callback(this, cancel);
      // Cancelling stops the painting, but an image is still returned, with the remaining rows not
      // painted.
      if (cancel) break;
    }
  }
  return ImageFromBitmap(out.Detach(), true, image->Params.FileName);
}

}  // namespace kyv
