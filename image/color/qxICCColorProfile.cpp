/*
 * Converts the pixels of 24 and 32 bit bitmaps from one ICC profile to another through Little CMS.
 * ICCTransformFactory makes the transform object, whose TransformBitmap hands the bytes of its two
 * profiles to TransformBitmapRect, where the pixels are changed. The factories form a chain
 * through KeptFactory, which start-up fills before any transform is made. A false answer means
 * that no colours were converted, though TransformBitmapRect may still have copied pixels.
 */
#include "image/color/qxICCColorProfile.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <string_view>
#include <vector>

#include "core/base/kvExceptions.h"
#include "image/color/Lcms2Dll.h"

namespace kyv {

namespace {

TColorTransformFactoryFunc KeptFactory = nullptr;

constexpr unsigned LcmsTypeBGR8 = 0x40419;
constexpr unsigned LcmsTypeBGRA8 = 0x44499;
constexpr unsigned LcmsIntentPerceptual = 0;

// Little CMS is told the bytes are blue, green, red; any other layout would come out with wrong
// colours, which is a caller's fault worth stopping at.
bool IsStraightBGR(const TPixelFormat* format) {
  const std::string_view name = format->Name.View();
  return name == "R8G8B8" || name == "A8R8G8B8" || name == "X8R8G8B8";
}

std::uint8_t* PixelAddress(TSysBitmap* bitmap, std::int32_t x, std::int32_t y,
                           std::int32_t bytesPerPixel) {
  return bitmap->ScanLines[static_cast<std::size_t>(y)] +
         static_cast<std::ptrdiff_t>(x) * bytesPerPixel;
}

}  // namespace

bool TransformBitmapRect(TSysBitmap* dest, TSysBitmap* source, const TRect& rect,
                         const TPoint& sourcePoint, std::span<const std::uint8_t> destProfile,
                         std::span<const std::uint8_t> sourceProfile, std::int32_t preCalc) {
  TRef<TLcmsDll> lcms = GetLcms(false);
  if (!lcms || !lcms->Loaded()) return false;
  if (!dest || !source || !dest->PixelFormat || dest->PixelFormat != source->PixelFormat)
    return false;
  // The depth is tested before the assertion, so another depth answers false quietly, while a 24
  // or 32 bit format with another channel layout stops the program.
  const std::int32_t bits = dest->PixelFormat->BitsPerPixel;
  if (bits != 24 && bits != 32) return false;
  KYV_ASSERT(IsStraightBGR(dest->PixelFormat),
             "TransformBitmapRect needs straight blue, green, red pixels, not " +
                 std::string(dest->PixelFormat->Name.View()));
  const std::int32_t bpp = bits / 8;

  std::int32_t x = rect.left, y = rect.top;
  // The subtraction runs in 64 bits because a rectangle may span more than 32 bits hold: from
  // -2147483648 to 1 is 2147483649, which is clamped to 2147483647.
  auto extent = [](std::int32_t from, std::int32_t to) {
    return static_cast<std::int32_t>(
        std::clamp<std::int64_t>(std::int64_t(to) - from, std::numeric_limits<std::int32_t>::min(),
                                 std::numeric_limits<std::int32_t>::max()));
  };
  std::int32_t width = extent(rect.left, rect.right), height = extent(rect.top, rect.bottom);
  std::int32_t sx = sourcePoint.x, sy = sourcePoint.y;
  if (!ClipCopyRect(x, y, width, height, sx, sy, TSize{dest->Width, dest->Height},
                    TSize{source->Width, source->Height}))
    return false;

  std::shared_ptr<const TLcmsTransform> transform;
  // Without bytes for both profiles the transform stays null and the code goes on, since the block
  // may still have to be moved.
  if (!destProfile.empty() && !sourceProfile.empty()) {
    const unsigned type = bpp == 3 ? LcmsTypeBGR8 : LcmsTypeBGRA8;
    transform = lcms->CachedTransform(sourceProfile, type, destProfile, type, LcmsIntentPerceptual,
                                      MakeLcmsFlags(false, preCalc, false));
  }

  const bool sameBitmap = dest == source;
  // Block and source coincide, so each row is converted where it lies. With no transform there
  // would be nothing to move either, hence the early false.
  if (sameBitmap && x == sx && y == sy) {
    if (!transform) return false;
    for (std::int32_t i = 0; i < height; ++i) {
      std::uint8_t* row = PixelAddress(dest, x, y + i, bpp);
      lcms->cmsDoTransform(transform->Handle, row, row, static_cast<unsigned>(width));
    }
    return true;
  }

  // Moving the block: rows in the order that never reads a row already written, and each row
  // through a buffer of its own, so blocks that overlap within a row come out right and the
  // fourth byte travels with its pixel.
  const std::size_t rowBytes = static_cast<std::size_t>(width) * bpp;
  std::vector<std::uint8_t> buffer(rowBytes);
  // Moving down inside one bitmap needs the last row first. With sy 0, y 2 and five rows, going
  // from the top would overwrite row 2 before it was read as a source row; from the bottom, row 4
  // goes to row 6 first.
  const bool bottomFirst = sameBitmap && y > sy;
  for (std::int32_t n = 0; n < height; ++n) {
    const std::int32_t i = bottomFirst ? height - 1 - n : n;
    std::memcpy(buffer.data(), PixelAddress(source, sx, sy + i, bpp), rowBytes);
    if (transform)
      lcms->cmsDoTransform(transform->Handle, buffer.data(), buffer.data(),
                           static_cast<unsigned>(width));
    std::memcpy(PixelAddress(dest, x, y + i, bpp), buffer.data(), rowBytes);
  }
  return transform != nullptr;
}

// Runs the block transform on the whole bitmap in place. A nil profile is passed on as empty
// bytes, which ends in false with the pixels unchanged.
bool TICCColorTransform::TransformBitmap(TSysBitmap* bitmap) {
  if (!bitmap) return false;
  static const std::vector<std::uint8_t> none;
  const std::vector<std::uint8_t>& to = Destination ? Destination->Data : none;
  const std::vector<std::uint8_t>& from = Source ? Source->Data : none;
  return TransformBitmapRect(bitmap, bitmap, TRect{0, 0, bitmap->Width, bitmap->Height},
                             TPoint{0, 0}, to, from, 0);
}

TRef<TColorTransform> ICCTransformFactory(TColorProfile* source, TColorProfile* destination,
                                          std::intptr_t arg1, std::intptr_t arg2) {
  // The earlier factory is asked before the profiles are checked, so it may answer even for nil
  // profiles.
  if (KeptFactory) {
    TRef<TColorTransform> transform = KeptFactory(source, destination, arg1, arg2);
    if (transform) return transform;
  }
  if (!source || !destination) AssertFailed("", __FILE__, 62);
  return MakeRef<TICCColorTransform>(source, destination);
}

// Must run once only. The old factory is saved before it is replaced; a second run could save
// ICCTransformFactory as its own predecessor, and it would then call itself without end.
void qxICCColorProfileInitialization() {
  KeptFactory = ColorTransformFactory;
  ColorTransformFactory = ICCTransformFactory;
}

}  // namespace kyv
