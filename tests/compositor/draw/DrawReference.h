// CPU references for the drawing tests of the compositor: colours of quads split into two
// triangles, straight-alpha blending and a whole-screen comparison that reports the worst pixel.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>

#include "image/bitmaps/SysBitmap.h"

namespace kyvtest {

struct RefRgba {
  double R = 0, G = 0, B = 0, A = 0;  // 0..255
};

inline RefRgba FromArgb(std::uint32_t c) {
  return {double((c >> 16) & 255), double((c >> 8) & 255), double(c & 255), double(c >> 24)};
}

inline RefRgba Mix(const RefRgba& a, const RefRgba& b, double t) {
  return {a.R + (b.R - a.R) * t, a.G + (b.G - a.G) * t, a.B + (b.B - a.B) * t,
          a.A + (b.A - a.A) * t};
}

inline RefRgba Add(const RefRgba& a, const RefRgba& b, double k) {
  return {a.R + b.R * k, a.G + b.G * k, a.B + b.B * k, a.A + b.A * k};
}

inline RefRgba Sub(const RefRgba& a, const RefRgba& b) {
  return {a.R - b.R, a.G - b.G, a.B - b.B, a.A - b.A};
}

// Which diagonal splits the quad into its two triangles.
enum class Split { TLtoBR, TRtoBL };

// The colour at (s, t) in 0..1 of a quad whose corners carry colours, interpolated linearly
// inside each of its two triangles.
inline RefRgba QuadColor(double s, double t, const RefRgba& tl, const RefRgba& tr,
                         const RefRgba& bl, const RefRgba& br, Split split) {
  if (split == Split::TLtoBR) {
    if (s <= t) return Add(Add(tl, Sub(bl, tl), t), Sub(br, bl), s);  // TL, BL, BR
    return Add(Add(tl, Sub(tr, tl), s), Sub(br, tr), t);              // TL, TR, BR
  }
  if (s + t <= 1) return Add(Add(tl, Sub(tr, tl), s), Sub(bl, tl), t);  // TL, TR, BL
  return Add(Add(br, Sub(bl, br), 1 - s), Sub(tr, br), 1 - t);          // BR, BL, TR
}

// Straight alpha over an opaque background.
inline RefRgba Over(const RefRgba& c, const RefRgba& background) {
  double a = c.A / 255.0;
  return {c.R * a + background.R * (1 - a), c.G * a + background.G * (1 - a),
          c.B * a + background.B * (1 - a), 255};
}

// Compares the colour channels of the pixels in the rectangle with the reference and reports
// the worst one.
inline void ExpectPixels(kyv::TSysBitmap* shot, const kyv::TRect& rect,
                         const std::function<RefRgba(int x, int y)>& want, double tolerance) {
  double worst = 0;
  int wx = 0, wy = 0;
  RefRgba wWant, wGot;
  for (int y = rect.top; y < rect.bottom; ++y)
    for (int x = rect.left; x < rect.right; ++x) {
      kyv::TFColorA got = shot->View32(y)[x];
      RefRgba w = want(x, y);
      double d = std::max({std::abs(got.R - w.R), std::abs(got.G - w.G), std::abs(got.B - w.B)});
      if (d > worst) {
        worst = d;
        wx = x;
        wy = y;
        wWant = w;
        wGot = {double(got.R), double(got.G), double(got.B), double(got.A)};
      }
    }
  EXPECT_LE(worst, tolerance) << "worst pixel " << wx << "," << wy << " want " << wWant.R << " "
                              << wWant.G << " " << wWant.B << " got " << wGot.R << " " << wGot.G
                              << " " << wGot.B;
}

// The same over the whole picture.
inline void ExpectPicture(kyv::TSysBitmap* shot, const std::function<RefRgba(int x, int y)>& want,
                          double tolerance) {
  ExpectPixels(shot, {0, 0, shot->Width, shot->Height}, want, tolerance);
}

}  // namespace kyvtest
