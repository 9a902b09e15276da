#include "compositor/draw/DrawManager3D3.h"

#include <algorithm>
#include <cmath>

namespace kyv {

// --- items ---

void TDrawItem::GetColorGrade(TColorGradeInfo& grade, T3DDrawer* /*drawer*/) {
  grade = TColorGradeInfo{};
}

void TDrawItem::PrepareFrame(T3DDrawer* /*drawer*/, double /*t1*/, double /*t2*/) {}

void TEffectItem::Draw(T3DDrawer* /*drawer*/) {
  if (Filter) Filter->Render(Source);
}

// --- fitting sizes ---

namespace {

// Both fits take the taller branch when the bound is at least as wide in aspect as the size;
// an unordered comparison (a zero height on either side) counts as wider too.
bool BoundIsWider(const TSize& size, const TSize& bound) {
  double b = static_cast<double>(bound.cx) / bound.cy;
  double s = static_cast<double>(size.cx) / size.cy;
  return !(b < s);
}

// Rounds to nearest with ties to even. A degenerate size (a side of 0) gives no finite ratio:
// that side comes out 0 instead of an undefined conversion.
std::int32_t RoundEven(double x) {
  if (!(std::fabs(x) < 2147483647.0)) return 0;
  return static_cast<std::int32_t>(std::nearbyint(x));
}

}  // namespace

TSize FitSizeNoEnlarge(const TSize& size, const TSize& bound) {
  TSize r;
  if (BoundIsWider(size, bound)) {
    r.cy = std::min(size.cy, bound.cy);
    r.cx = RoundEven(static_cast<double>(size.cx) * r.cy / size.cy);
  } else {
    r.cx = std::min(size.cx, bound.cx);
    r.cy = RoundEven(static_cast<double>(size.cy) * r.cx / size.cx);
  }
  return r;
}

TSize FitSizeInto(const TSize& size, const TSize& bound) {
  TSize r;
  if (BoundIsWider(size, bound)) {
    r.cy = bound.cy;
    r.cx = RoundEven(static_cast<double>(size.cx) * bound.cy / size.cy);
  } else {
    r.cx = bound.cx;
    r.cy = RoundEven(static_cast<double>(size.cy) * bound.cx / size.cx);
  }
  return r;
}

}  // namespace kyv
