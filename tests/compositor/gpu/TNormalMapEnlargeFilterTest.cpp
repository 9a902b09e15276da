// The edge extension for normal maps drawn on the headless device against a CPU model: the
// picture copied to a working target's origin, the visible edges repeated outward by half the
// amount (strips that fall left of or above the origin are lost), and the result drawn back at
// the picture's place.
#include "Dev3DFiltersTestSupport.h"
#include "compositor/gpu/Dev3DFilters2.h"

namespace kyvtest {
namespace {

struct EnlargeCase {
  const char* Name;
  double Amount;
  TFloatRect Picture, Clip;
};

Picture ModelEnlarge(const Picture& src, const EnlargeCase& c, int w, int h) {
  const double t = c.Amount * 0.5;
  const TFloatRect& p = c.Picture;
  const double cx = c.Clip.left, cy = c.Clip.top, cw = c.Clip.right - c.Clip.left,
               ch = c.Clip.bottom - c.Clip.top, pw = p.right - p.left, ph = p.bottom - p.top;
  Picture T(w, h), out(w, h);
  DrawQuad(T, src, {p.left, p.top, p.right, p.bottom}, {0, 0}, {p.left, p.top}, 1, 1, PlainSample);
  DrawEdgeStrips(
      T, src, cx, cy, cw, ch, cx - p.left, cy - p.top, t,
      {cx > p.left - t, cy > p.top - t, cx + cw < p.left + pw + t, cy + ch < p.top + ph + t},
      PlainSample);
  DrawQuad(out, T, {0, 0, double(w), double(h)}, {p.left, p.top}, {0, 0}, 1, 1, PlainSample);
  return out;
}

using NormalMapEnlargeFilter = FilterScreen;

TEST_F(NormalMapEnlargeFilter, RepeatsTheVisibleEdgesOutward) {
  const EnlargeCase cases[] = {
      {"clip well inside: strips overwrite the picture outside it",
       8,
       {8, 8, 48, 40},
       {16, 14, 40, 34}},
      {"clip = picture: only the right and bottom strips remain",
       12,
       {8, 6, 44, 40},
       {8, 6, 44, 40}},
      {"amount 0: nothing but the picture", 0, {8, 8, 48, 40}, {16, 14, 40, 34}},
  };
  const Picture card = BlockCard(W, H);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    auto filter = MakeRef<TNormalMapEnlargeFilter>(S.Get());
    auto shot =
        ApplyFilter(filter.Get(), card, [&] { filter->Setup(c.Amount, c.Picture, c.Clip); });
    Compare(shot.Get(), ModelEnlarge(card, c, W, H));
  }
}

}  // namespace
}  // namespace kyvtest
