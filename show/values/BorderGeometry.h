// Frame geometry of pictures and video frames: forced aspect, zoom and pan, crop margins and the
// border width, turned into the part of the source that is shown.
#pragma once

#include <cstdint>

#include "core/base/kvTypes.h"
#include "core/values/qxColorTypes.h"
#include "core/values/qxFloatTypes.h"

namespace kyv {

struct TBorderParams {
  bool EnableBorder = false;
  bool EnableCrop = false;
  bool EnableAspect = false;  // apply Aspect, Zoom and the offsets
  float BorderWidth = 1.5f;   // percent of the shown rectangle's height
  TColorARGB BorderColor = 0xFFFFFFFFu;
  // Percent of the shown width (left, right) or height (top, bottom).
  float CropLeft = 0;
  float CropTop = 0;
  float CropRight = 0;
  float CropBottom = 0;
  float Aspect = 0;  // wanted width / height; up to 0.001 takes the source's own
  float Zoom = 100;  // percent of the aspect rectangle that is shown
  // Pan, -100..100 percent of the free space on each axis.
  float OffsetX = 0;
  float OffsetY = 0;
};

inline constexpr TBorderParams DefaultBorderParams{};

// The shown rectangle in source pixels and the border width, for a source of size pixels whose
// pixels are pixelAspect times as wide as high (up to 0.001 counts as square).
TFloatRect ComputeContentRect(const TBorderParams& params, const TSize& size, float pixelAspect,
                              float& borderWidth);
// Every field equal, floats compared exactly.
bool EqualBorderParams(const TBorderParams& a, const TBorderParams& b);
// Keeps rect at least one pixel wide and high and cuts it to frame; false when nothing of it
// lies inside the frame.
bool FixContentRect(TFloatRect& rect, const TFloatRect& frame);

}  // namespace kyv
