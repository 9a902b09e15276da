// Helpers of the transition tests: set a filter up like its owner does, render it into a
// recording CPU tile controller, and read back the mask it paints.
#pragma once

#include <ostream>
#include <string>
#include <vector>

#include "compositor/StartUp.h"
#include "compositor/transitions/CpuTriController.h"
#include "compositor/transitions/qxDrawFilter.h"
#include "compositor/transitions/qxKyvTypes2.h"
#include "compositor/transitions/qxTriangler2.h"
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

// The polygons a separator cell received, each as its points in order.
using Polygon = std::vector<TPointInfo>;
inline std::vector<Polygon> Polygons(const TCell& cell) {
  std::vector<Polygon> out;
  std::int32_t start = 0;
  for (std::int32_t k = 0; k < cell.EndCount; ++k) {
    out.emplace_back(cell.Points.begin() + start, cell.Points.begin() + cell.Ends[k]);
    start = cell.Ends[k];
  }
  return out;
}

// An effect description with the given flags on and option lists.
inline TRef<TKyvEffect> MakeEffect(std::int32_t code, std::vector<int> flagsOn,
                                   std::vector<std::int32_t> ints, std::vector<float> floats,
                                   std::size_t flagCount = 12) {
  auto e = MakeRef<TKyvEffect>(code);
  e->Flags.assign(flagCount, 0);
  for (int f : flagsOn) e->Flags[f] = 1;
  e->IntParams = std::move(ints);
  e->FloatParams = std::move(floats);
  return e;
}

// One option set of the factory, named for the test's output.
struct TransitionConfig {
  std::string Name;
  std::int32_t Code = 0;
  std::vector<int> Flags;
  std::vector<std::int32_t> Ints;
  std::vector<float> Floats;
  double Smoothness = 0.05;

  TRef<TKyvEffect> Effect() const { return MakeEffect(Code, Flags, Ints, Floats); }
  friend void PrintTo(const TransitionConfig& c, std::ostream* os) { *os << c.Name; }
};

struct TransitionConfigs {
  std::vector<TransitionConfig> List;
  void Add(std::string name, std::int32_t code, std::vector<int> flags,
           std::vector<std::int32_t> ints = {}, std::vector<float> floats = {},
           double smooth = 0.05) {
    List.push_back(
        {std::move(name), code, std::move(flags), std::move(ints), std::move(floats), smooth});
  }
};

// A mosaic set up and placed on rect with a duration of 1.
inline TRef<TRandomFilter> MakeMosaic(std::int32_t cols, std::int32_t rows, std::int32_t seed,
                                      float appearance, const TRect& rect) {
  StartCompositorUnits();
  auto f = MakeRef<TRandomFilter>(cols, rows, seed);
  f->Appearance = appearance;
  f->Setup(rect, 1, 0);
  f->PlaceRect = rect;
  return f;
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
