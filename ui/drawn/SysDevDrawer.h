// The software drawer of drawn forms: a 24-bit back buffer of the drawer's size into which
// fills and images are blended.
#pragma once

#include "image/bitmaps/SysBitmap.h"
#include "ui/drawn/qxDevDrawer.h"

namespace kyv {

// The cache tag of a scaled image: the source and its copy resampled to the size last drawn.
class TSysImageTag : public TRefObject {
 public:
  TImage* Source = nullptr;  // not owned
  TRef<TSysBitmap> Scaled;
};

class TSysDevDrawer : public TDevDrawer {
 public:
  TRef<TSysBitmap> BackBuffer;

  void SetBounds(std::uint64_t window, const TRect& rect) override;
  void FillRect(const TRect& rect, TFColorA color) override;
  void DrawImage(TImage* image, const TRect& rect, TImageDrawParams& params) override;
  // A buffer of "R8G8B8" or "B8G8R8".
  virtual TRef<TSysBitmap> CreateBackBuffer(std::int32_t width, std::int32_t height) = 0;

 protected:
  void Dispose() override;
};

}  // namespace kyv
