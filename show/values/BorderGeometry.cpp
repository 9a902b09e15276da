/*
 * Works out where a picture lies in its frame from the aspect, zoom, offset and crop settings, and
 * how wide its border is. The rectangle is shaped in widths multiplied by the pixel aspect and
 * divided back at the end. FixContentRect then cuts it to the frame, and if nothing is left the
 * whole frame is returned.
 */
#include "show/values/BorderGeometry.h"

#include <algorithm>
#include <cmath>

namespace kyv {

TFloatRect ComputeContentRect(const TBorderParams& params, const TSize& size, float pixelAspect,
                              float& borderWidth) {
  const float w = static_cast<float>(size.cx);
  const float h = static_cast<float>(size.cy);
  const float x = pixelAspect <= 0.001f ? 1.0f : pixelAspect;
  const float a = w * x;
  TFloatRect r{0, 0, a, h};
  float c = a;
  float b = h;
  if (params.EnableAspect) {
    const float e = a / h;
    const float aspect = params.Aspect <= 0.001f ? e : params.Aspect;
    if (e >= aspect) {
      r = {(a - h * aspect) / 2, 0, (a + h * aspect) / 2, h};
    } else {
      r = {0, (h - a / aspect) / 2, a, (h + a / aspect) / 2};
    }
    const float zoom = params.Zoom < 0.001f || params.Zoom > 100 ? 100.0f : params.Zoom;
    c = (r.right - r.left) * zoom / 100;
    b = (r.bottom - r.top) * zoom / 100;
    const float cx = (r.left + r.right) / 2;
    const float cy = (r.top + r.bottom) / 2;
    r = {cx - c / 2, cy - b / 2, cx + c / 2, cy + b / 2};
    const float offsetX = std::clamp(params.OffsetX, -100.0f, 100.0f);
    const float offsetY = std::clamp(params.OffsetY, -100.0f, 100.0f);
    // The offset is a share of the free margin: with a = 1920 and c = 720 there are 600 on each
    // side, so 100 moves the rectangle flush with the right edge.
    const float dx = (a - c) / 2 * offsetX / 100;
    const float dy = (h - b) / 2 * offsetY / 100;
    r = {r.left + dx, r.top + dy, r.right + dx, r.bottom + dy};
  }
  // Measured before the crop, so cropping does not thin the border.
  borderWidth = params.EnableBorder ? (r.bottom - r.top) * params.BorderWidth / 100 : 0.0f;
  if (params.EnableCrop) {
    r.left += params.CropLeft / 100 * c;
    r.top += params.CropTop / 100 * b;
    r.right -= params.CropRight / 100 * c;
    r.bottom -= params.CropBottom / 100 * b;
  }
  r.left /= x;
  r.right /= x;
  const TFloatRect frame{0, 0, w, h};
  if (!FixContentRect(r, frame)) return frame;
  return r;
}

bool EqualBorderParams(const TBorderParams& a, const TBorderParams& b) {
  return a.EnableBorder == b.EnableBorder && a.EnableCrop == b.EnableCrop &&
         a.EnableAspect == b.EnableAspect && a.BorderWidth == b.BorderWidth &&
         a.BorderColor == b.BorderColor && a.CropLeft == b.CropLeft && a.CropTop == b.CropTop &&
         a.CropRight == b.CropRight && a.CropBottom == b.CropBottom && a.Aspect == b.Aspect &&
         a.Zoom == b.Zoom && a.OffsetX == b.OffsetX && a.OffsetY == b.OffsetY;
}

// A side of almost no length becomes 1 long, growing right or down where the frame has room and
// otherwise left or up: in a frame 100 wide, 50 .. 50 becomes 50 .. 51 and 100 .. 100 becomes 99
// .. 100. After a false result rect may already be changed.
bool FixContentRect(TFloatRect& rect, const TFloatRect& frame) {
  if (std::fabs(rect.right - rect.left) <= 0.001f) {
    if (frame.right - rect.right >= 1.01f)
      rect.right = rect.left + 1;
    else
      rect.left = rect.right - 1;
  }
  if (std::fabs(rect.bottom - rect.top) <= 0.001f) {
    if (frame.bottom - rect.bottom >= 1.01f)
      rect.bottom = rect.top + 1;
    else
      rect.top = rect.bottom - 1;
  }
  if (!(rect.right > rect.left) || !(rect.bottom > rect.top)) return false;
  TFloatRect cut;
  if (!IntersectFloatRect(cut, rect, frame)) return false;
  rect = cut;
  return true;
}

}  // namespace kyv
