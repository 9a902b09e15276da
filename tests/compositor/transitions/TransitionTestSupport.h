// Helpers of the transition tests: set a filter up like its owner does, render it into a
// recording CPU tile controller, and read back the mask it paints.
#pragma once

#include "compositor/StartUp.h"
#include "compositor/transitions/CpuTriController.h"
#include "compositor/transitions/qxDrawFilter.h"
#include "core/base/TRef.h"

namespace kyv::testing {

// Adopts a new filter, sets it up and places it on its own rectangle, as the draw manager does.
template <class F>
TRef<F> SetUpFilter(F* filter, const TRect& rect, float duration, float edgeWidth) {
  StartCompositorUnits();
  auto held = TRef<F>::Adopt(filter);
  held->Setup(rect, duration, edgeWidth);
  held->PlaceRect = rect;
  return held;
}

inline TRef<TCpuTriController> RenderAt(TDrawFilter& filter, float time) {
  auto ctl = MakeRef<TCpuTriController>(filter.PlaceRect);
  filter.SetTime(time);
  filter.Render(ctl.Get());
  return ctl;
}

// The alpha each pixel of the rectangle gets from the recorded mask (a white picture drawn
// through the mask onto transparent black).
inline TCpuPicture MaskAlpha(const TCpuTriController& ctl) {
  const TRect& r = ctl.ClipRect;
  TCpuPicture white(r.right, r.bottom, 0xFFFFFFFF);
  TCpuPicture canvas(r.right, r.bottom, 0);
  PaintBatches(ctl.Batches, &white, r, canvas);
  return canvas;
}

inline bool CellTrianglesAreEmpty(const TCpuTriController& ctl) {
  for (const auto& b : ctl.Batches)
    if (!b.Triangles.empty()) return false;
  return true;
}

inline int AlphaAt(const TCpuPicture& p, int x, int y) {
  return ColorAlpha(p.At(x, y));
}

}  // namespace kyv::testing
