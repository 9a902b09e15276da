// Turns an image into its soft drop shadow: the image's alpha blurred by the radius, reshaped by
// the selected contour, and painted in one colour. The shadow is larger than the image by the
// blur's border on every side, with the image's own area at (border, border).
#pragma once

#include <cstdint>

#include "core/base/SysObj.h"
#include "core/base/TRef.h"
#include "image/draw/DropShadow2.h"

namespace kyv {

class TImage;

class TShadowProducer : public TRefObject {
 public:
  TRef<TDropShadow> DropShadow;
  TShadowCancelCallback Callback;
  // 0xAARRGGBB; written by the user before each MakeShadowImage.
  std::int32_t Color = 0;
  double Radius = 0.0;

  explicit TShadowProducer(TShadowCancelCallback callback = {});

  // The contour the next shadow applies (select one with TCurvesData::LoadPreset).
  TCurvesData* GetContour() { return DropShadow->Curves.get(); }
  // A new "A8R8G8B8" image named after the source image.
  TRef<TImage> MakeShadowImage(TImage* image);

 protected:
  void Dispose() override;
};

}  // namespace kyv
