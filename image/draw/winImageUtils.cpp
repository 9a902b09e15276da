/*
 * Scales a picture into a box and hands it back as a new DIB. ImageToFastDIB takes a mip level
 * suited to the box from the image's store, lets FitSize work out the target size and then draws
 * along one of two paths: a bilinear drawer into 24 bits, or a resize that keeps alpha in 32 bits.
 * The source bitmap is only borrowed, while the DIB belongs to the caller.
 */
#include "image/draw/winImageUtils.h"

#include <algorithm>
#include <cmath>

#include "core/base/kvExceptions.h"
#include "image/bitmaps/SysBitmap.h"
#include "image/bitmaps/qxPixelFormat.h"
#include "image/draw/SysBilinearDrawer.h"
#include "image/draw/SysBitmapResize.h"
#include "image/store/qxImage.h"

namespace kyv {

namespace {

// Rounded to nearest (ties to even), the product being at most the other side of the box.
std::int32_t RoundSide(double value, std::int32_t limit) {
  // Under the default rounding mode 2.5 becomes 2 and 3.5 becomes 4. The limit is applied before
  // the cast.
  const double rounded = std::nearbyint(value);
  return rounded >= limit ? limit : static_cast<std::int32_t>(rounded);
}

}  // namespace

TSize FitSize(std::int32_t sourceWidth, std::int32_t sourceHeight, std::int32_t maxWidth,
              std::int32_t maxHeight) {
  if (sourceWidth <= 0 || sourceHeight <= 0) return TSize{0, 0};
  const double fx = double(maxWidth) / sourceWidth;
  const double fy = double(maxHeight) / sourceHeight;
  // The smaller factor decides: 200 by 100 into 50 by 50 gives 0.25 and 0.5, so the result is 50
  // by 25.
  if (fy > fx) return TSize{maxWidth, RoundSide(sourceHeight * fx, maxHeight)};
  return TSize{RoundSide(sourceWidth * fy, maxWidth), maxHeight};
}

TRef<TFastDIB> ImageToFastDIB(TImage* image, std::int32_t maxWidth, std::int32_t maxHeight,
                              const TFColor& background, bool keepSmall, bool opaque) {
  if (maxWidth < 1 || maxHeight < 1) AssertFailed("", __FILE__, 186);
  if (!image || !image->Store) return nullptr;
  InitImageUnits();

  const std::int32_t level = MipLevelForSize(image->Params.Size, maxWidth, maxHeight);
  const bool hasAlpha = image->Params.PixelFormat && image->Params.PixelFormat->HasAlpha;
  TPixelFormat* format = hasAlpha ? PixelFormatA8R8G8B8 : PixelFormatR8G8B8;
  // Borrowed from the store, which keeps it while the image lives.
  auto* bitmap =
      dynamic_cast<TSysBitmap*>(image->Store->GetBitmap(level, format, TSysBitmap::ClassRef()));
  if (!bitmap || bitmap->Width < 1 || bitmap->Height < 1) return nullptr;

  TSize size = FitSize(bitmap->Width, bitmap->Height, maxWidth, maxHeight);
  // FitSize also enlarges: a 16 by 16 picture in a 48 by 48 box would become 48 by 48, and this
  // keeps it at 16 by 16.
  if (keepSmall && bitmap->Width < size.cx && bitmap->Height < size.cy)
    size = TSize{bitmap->Width, bitmap->Height};
  // A very thin picture still gets a line of pixels.
  size.cx = std::max(size.cx, 1);
  // For example, 1000 by 1 fitted into 100 by 100 has a height of 0.1, which rounds to 0.
  size.cy = std::max(size.cy, 1);

  auto dib = MakeRef<TFastDIB>();
  if (!hasAlpha || opaque) {
    dib->SetSize(size.cx, size.cy, 24);
    if (!dib->Bits) return nullptr;
    TRef<TDibBitmap> target = CreateDibBitmap(dib.Get(), false);
    // The background has to be in place before the drawer composes the picture over it.
    if (hasAlpha)
      SysBitmapFillRect(target.Get(), TRect{0, 0, size.cx, size.cy},
                        FColorToColor(background, 255));
    auto drawer = MakeRef<TBilinearDrawer>(8, 8);
    drawer->SetSource(bitmap, false);
    drawer->Prepare(TRect{0, 0, size.cx, size.cy}, FloatPoint(0, 0),
                    FlatVector(float(size.cx) / float(bitmap->Width), 0),
                    FlatVector(0, float(size.cy) / float(bitmap->Height)));
    drawer->Draw(target.Get());
  } else {
    dib->SetSize(size.cx, size.cy, 32);
    if (!dib->Bits) return nullptr;
    TRef<TDibBitmap> target = CreateDibBitmap(dib.Get(), false);
    BitmapResize(target.Get(), bitmap, TRect{0, 0, size.cx, size.cy},
                 TRect{0, 0, bitmap->Width, bitmap->Height}, FColorToColor(background, 0));
  }
  return dib;
}

}  // namespace kyv
