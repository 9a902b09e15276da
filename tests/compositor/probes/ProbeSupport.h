// Helpers of the probe tests: a mask rasteriser of their own (so that a fault of the library's
// painter cannot hide one of the geometry), the soft-edge curve written from its definition, and
// a shorthand to render a filter once into a recording controller.
#pragma once

#include <cmath>
#include <functional>
#include <vector>

#include "compositor/StartUp.h"
#include "compositor/transitions/CpuTriController.h"
#include "compositor/transitions/qxDrawFilter.h"
#include "core/base/TRef.h"
#include "tests/compositor/transitions/TransitionTestSupport.h"

namespace kyv::probes {

// The soft edge: S(x) = x²/128 below 127.5, 255 − (255 − x)²/128 above, x clamped to 0 … 255.
inline double SoftCurve(double x) {
  x = std::clamp(x, 0.0, 255.0);
  return x < 127.5 ? x * x / 128 : 255 - (255 - x) * (255 - x) / 128;
}

// The alpha of a soft-edged shape at "radius" rho (the shape's own distance measure) when the
// edge runs from r − e (alpha 255 inside) to r (alpha 0 outside).
inline double EdgeAlpha(double rho, double r, double e) {
  if (rho <= r - e) return 255;
  if (rho >= r) return 0;
  return 255 - SoftCurve((rho - (r - e)) * 255 / e);
}

using testing::SetUpFilter;

inline TRef<TCpuTriController> Render(TDrawFilter& f, float time, const TRect& bounds) {
  auto ctl = MakeRef<TCpuTriController>(bounds);
  f.SetTime(time);
  f.Render(ctl.Get());
  return ctl;
}

inline std::vector<TRecordedTriangle> AllTriangles(const TCpuTriController& ctl,
                                                   TTriangleKind kind) {
  std::vector<TRecordedTriangle> out;
  for (const auto& b : ctl.Batches)
    for (const auto& t : b.Triangles)
      if (t.Kind == kind) out.push_back(t);
  return out;
}

inline double SignedArea(const TPointInfo& a, const TPointInfo& b, const TPointInfo& c) {
  return 0.5 *
         ((double(b.x) - a.x) * (double(c.y) - a.y) - (double(c.x) - a.x) * (double(b.y) - a.y));
}

// Alpha 0 … 255 of every pixel of rect from the recorded mask triangles, composed "over" as a
// target composes them. Pixels are sampled a hair off their centres so that a sample almost never
// lies on an edge two triangles share.
inline std::vector<double> RasteriseMask(const TCpuTriController& ctl, const TRect& rect) {
  int w = rect.right - rect.left, h = rect.bottom - rect.top;
  std::vector<double> a(std::size_t(w) * h, 0.0);
  for (const auto& t : AllTriangles(ctl, TTriangleKind::Mask)) {
    const TPointInfo* p = t.Source;
    double area = SignedArea(p[0], p[1], p[2]);
    if (std::fabs(area) < 1e-9) continue;
    double minX = std::min({p[0].x, p[1].x, p[2].x}), maxX = std::max({p[0].x, p[1].x, p[2].x});
    double minY = std::min({p[0].y, p[1].y, p[2].y}), maxY = std::max({p[0].y, p[1].y, p[2].y});
    int x0 = std::max(rect.left, int(std::floor(minX)) - 1);
    int x1 = std::min(rect.right - 1, int(std::ceil(maxX)) + 1);
    int y0 = std::max(rect.top, int(std::floor(minY)) - 1);
    int y1 = std::min(rect.bottom - 1, int(std::ceil(maxY)) + 1);
    for (int y = y0; y <= y1; ++y)
      for (int x = x0; x <= x1; ++x) {
        TPointInfo s{float(x + 0.5 + 1.3e-3), float(y + 0.5 + 0.7e-3), 0};
        double w0 = SignedArea(p[1], p[2], s) / area, w1 = SignedArea(p[2], p[0], s) / area;
        double w2 = 1 - w0 - w1;
        if (w0 < 0 || w1 < 0 || w2 < 0) continue;
        double v =
            std::clamp((w0 * p[0].value + w1 * p[1].value + w2 * p[2].value) / 255, 0.0, 1.0);
        double& d = a[std::size_t(y - rect.top) * w + (x - rect.left)];
        d = v + d * (1 - v);
      }
  }
  for (double& v : a) v *= 255;
  return a;
}

// The sample point of pixel (x, y) as RasteriseMask takes it.
inline double SampleX(int x) {
  return x + 0.5 + 1.3e-3;
}
inline double SampleY(int y) {
  return y + 0.5 + 0.7e-3;
}

}  // namespace kyv::probes
