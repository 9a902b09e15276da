// Probes of the anti-aliased fill of drawing surfaces: the fills a surface receives are laid on
// a pixel map and compared with alphas worked out by hand from the coverage rule (256ths,
// rounding ties to even, alpha scaled by column and again by row coverage).
#include <gtest/gtest.h>

#include <map>
#include <utility>
#include <vector>

#include "ui/drawn/qxDrawSurface.h"

namespace kyv {
namespace {

class PixelMapSurface : public TDrawSurface {
 public:
  std::map<std::pair<int, int>, int> Alpha;  // (x, y) → alpha
  int Overlaps = 0;
  void FillRect(const TRect& r, TFColorA color) override {
    for (int y = r.top; y < r.bottom; ++y)
      for (int x = r.left; x < r.right; ++x)
        if (!Alpha.emplace(std::make_pair(x, y), color.A).second) ++Overlaps;
  }
  void DrawTextElement(TTextElement*, const TPoint&, const TRect&) override {}
  void DrawImage(TImage*, const TRect&, std::int32_t, std::int32_t) override {}
  void DrawImageParams(TImage*, const TRect&, TImageDrawParams&) override {}
};

TEST(FillRectFProbe, CoverageOfEdgePixelsByHand) {
  using Map = std::map<std::pair<int, int>, int>;
  struct Case {
    const char* Name;
    TFloatRect Rect;
    std::uint8_t A;
    Map Want;
  } const cases[] = {
      {"half pixels around a corner",
       {0.5f, 0.5f, 1.5f, 1.5f},
       255,
       {{{0, 0}, 63}, {{1, 0}, 63}, {{0, 1}, 63}, {{1, 1}, 63}}},
      // floor of negative starts: −1.25 lies in pixel −2 with coverage 64.
      {"negative start", {-1.25f, 0, 0.5f, 1}, 255, {{{-2, 0}, 63}, {{-1, 0}, 255}, {{0, 0}, 127}}},
      {"centred on the origin",
       {-0.5f, -0.5f, 0.5f, 0.5f},
       255,
       {{{-1, -1}, 63}, {{0, -1}, 63}, {{-1, 0}, 63}, {{0, 0}, 63}}},
      // 0.5/256 rounds to 0 (even): the first column is whole; 2.5/256 rounds to 2, alpha 1.
      {"ties to even",
       {0.5f / 256, 0, 2 + 2.5f / 256, 1},
       255,
       {{{0, 0}, 255}, {{1, 0}, 255}, {{2, 0}, 1}}},
      // Rows 0 and 3 covered 192/256: 200·192 >> 8 = 150.
      {"partial first and last rows",
       {0, 0.25f, 1, 3.75f},
       200,
       {{{0, 0}, 150}, {{0, 1}, 200}, {{0, 2}, 200}, {{0, 3}, 150}}},
      // The corner is scaled twice: (255·64 >> 8)·64 >> 8 = 15.
      {"corner scaled by column and row",
       {0.75f, 0.75f, 2, 2},
       255,
       {{{0, 0}, 15}, {{1, 0}, 63}, {{0, 1}, 63}, {{1, 1}, 255}}},
      // One row thinner than a pixel: 192 + 128 − 256 = 64.
      {"thin row", {0, 1.25f, 2, 1.5f}, 255, {{{0, 1}, 63}, {{1, 1}, 63}}},
      {"reversed", {3, 0, 2, 1}, 255, {}},
      {"reversed inside one pixel", {2.75f, 0, 2.25f, 1}, 255, {}},
      {"transparent colour", {0, 0, 2, 2}, 0, {{{0, 0}, 0}, {{1, 0}, 0}, {{0, 1}, 0}, {{1, 1}, 0}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    auto s = MakeRef<PixelMapSurface>();
    s->FillRectF(c.Rect, {255, 255, 255, c.A});
    EXPECT_EQ(s->Overlaps, 0);
    // A fill of alpha 0 may be left out altogether.
    if (c.A == 0 && s->Alpha.empty()) continue;
    EXPECT_EQ(s->Alpha, c.Want);
  }
}

}  // namespace
}  // namespace kyv
