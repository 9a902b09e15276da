// The colour transform that does the work through Little CMS 2, the block transform of system
// bitmap rows it runs on, and the factory that makes such transforms.
#pragma once

#include <cstdint>
#include <span>

#include "core/base/kvTypes.h"
#include "image/color/qxColorProfile.h"

namespace kyv {

class TICCColorTransform : public TColorTransform {
 public:
  using TColorTransform::TColorTransform;
  // True when Little CMS transformed the bitmap.
  bool TransformBitmap(TSysBitmap* bitmap) override;
};

// Transforms the block of rect (clipped against both bitmaps) from the source point on, from
// the source profile into the destination profile, perceptual intent. Both bitmaps must share
// one pixel format of 24 or 32 bits, else false and nothing changes; that format must hold
// straight blue, green, red (and a fourth byte, alpha or unused), which is asserted. The fourth
// byte is carried over from the source unchanged. When no transform can be made (missing or
// refused profile bytes), the block is copied unchanged and the answer is false.
bool TransformBitmapRect(TSysBitmap* dest, TSysBitmap* source, const TRect& rect,
                         const TPoint& sourcePoint, std::span<const std::uint8_t> destProfile,
                         std::span<const std::uint8_t> sourceProfile, std::int32_t preCalc);

// Asks the factory it replaced first; otherwise a new TICCColorTransform of the two profiles,
// which must both be given.
TRef<TColorTransform> ICCTransformFactory(TColorProfile* source, TColorProfile* destination,
                                          std::intptr_t arg1, std::intptr_t arg2);

// Unit start-up: installs ICCTransformFactory (InitColorUnits runs it).
void qxICCColorProfileInitialization();

}  // namespace kyv
