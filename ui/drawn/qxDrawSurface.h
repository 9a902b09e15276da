// The drawing surface of drawn forms: fills (also anti-aliased), tiles, text and images, and
// the parameters that place an image (origin, axes, opacity).
#pragma once

#include <cstdint>

#include "core/base/SysObj.h"
#include "core/base/TRef.h"
#include "core/values/qxColorTypes.h"
#include "core/values/qxFloatTypes.h"

namespace kyv {

class TImage;
class TTextElement;

struct TImageDrawParams {
  TFloatPoint Origin;
  TFlatVector XAxis{1, 0};
  TFlatVector YAxis{0, 1};
  std::uint8_t TransformKind = 0;  // 0 translation, 1 axis-aligned scaling, 2 general
  TRef<TRefObject> CacheTag;       // made by a drawer for its own use
  float Opacity = 1.0f;
  std::int32_t PointSampling = 0;
};

void InitImageDrawParams(TImageDrawParams& params);
void FreeImageDrawParams(TImageDrawParams& params);
void TranslateImageDrawParams(TImageDrawParams& params, float dx, float dy);
void SetImageDrawAxes(TImageDrawParams& params, const TFlatVector& xAxis, const TFlatVector& yAxis);
void ResetImageDrawAxes(TImageDrawParams& params);
// The integer rectangle covered by a width × height image.
TRect ImageDeviceBounds(const TImageDrawParams& params, std::int32_t width, std::int32_t height);

// The empty rectangle a union starts from.
constexpr TRect UnionStartRect{2147483647, 2147483647, -2147483647 - 1, -2147483647 - 1};
bool IsEmptyRect(const TRect& r);
// The intersection (empty rectangles stay as they come out).
TRect IntersectRects(const TRect& a, const TRect& b);
TRect UnionRects(const TRect& a, const TRect& b);
bool RectInside(const TRect& inner, const TRect& outer);
TRect OffsetRectCopy(const TRect& r, std::int32_t dx, std::int32_t dy);

class TDrawSurface : public TRefObject {
 public:
  virtual bool IsRectVisible(const TRect&) { return true; }
  virtual void FillRect(const TRect& rect, TFColorA color) = 0;
  virtual void TileImage(const TRect& rect, TImage* image, const TPoint& origin);
  // Anti-aliased fill: partly covered edge pixels get the colour with a reduced alpha.
  virtual void FillRectF(const TFloatRect& rect, TFColorA color);
  virtual void DrawTextElement(TTextElement* element, const TPoint& point, const TRect& clip) = 0;
  virtual void DrawImage(TImage* image, const TRect& clip, std::int32_t x, std::int32_t y) = 0;
  virtual void DrawImageParams(TImage* image, const TRect& clip, TImageDrawParams& params) = 0;
};

class TDrawSurfaceEx : public TDrawSurface {
 public:
  TPoint Offset;
  TRect Clip;
};

}  // namespace kyv
