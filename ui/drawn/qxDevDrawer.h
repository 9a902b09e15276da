// The device drawer of drawn forms: where its area lies in the window, the union of what was
// invalidated during a paint, and the fills and images a concrete drawer puts on the screen.
#pragma once

#include <cstdint>

#include "ui/drawn/qxDrawSurface.h"

namespace kyv {

// What to present: the window and the rectangle (drawer coordinates).
class TRefreshParams : public TRefObject {
 public:
  std::uint64_t Window = 0;
  TRect Rect;
};

class TDevDrawer : public TRefObject {
 public:
  std::int32_t X = 0, Y = 0;
  std::int32_t Width = 0, Height = 0;
  std::uint64_t Target = 0;
  TRect InvalidRect;

  virtual std::uint8_t GetMode() { return 0; }
  virtual void SetBounds(std::uint64_t window, const TRect& rect);
  virtual void Invalidate(const TRect& rect);
  virtual void BeginPaint(const TRect&) {}
  virtual void FillRect(const TRect& rect, TFColorA color) = 0;
  // rect: the visible part in drawer coordinates; params: where the whole image goes.
  virtual void DrawImage(TImage* image, const TRect& rect, TImageDrawParams& params) = 0;
  virtual TRect EndPaint();
  virtual bool Present(TRefreshParams*) { return false; }
  TRect GetBoundsRect() const { return {X, Y, X + Width, Y + Height}; }
};

}  // namespace kyv
