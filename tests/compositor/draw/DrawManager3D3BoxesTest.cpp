#include <gtest/gtest.h>

#include <cmath>

#include "DrawFixture.h"
#include "DrawReference.h"
#include "GradeTables.h"

namespace kyv {
namespace {

using namespace kyvtest;
using Boxes = ItemDrawerScreen;

constexpr std::uint32_t BoxesBackground = 0xFF404040;
constexpr int L = 40, T = 30, Wd = 160, Ht = 120;

// The colour with its alpha scaled by the opacity percent (truncated), below 100 %.
RefRgba Faded(std::uint32_t color, double opacity) {
  RefRgba c = FromArgb(color);
  if (opacity < 100) c.A = std::trunc(c.A * opacity / 100);
  return c;
}

// Per channel (a + b) div 2, alpha included.
RefRgba Average(const RefRgba& a, const RefRgba& b) {
  return {std::floor((a.R + b.R) / 2), std::floor((a.G + b.G) / 2), std::floor((a.B + b.B) / 2),
          std::floor((a.A + b.A) / 2)};
}

// Every fill mode on a box whose corners fall on whole pixels: inside, the corner colours
// interpolated over the triangles TL-TR-BL and TR-BR-BL; outside, the background.
TEST_F(Boxes, FillModesPlaceTheirColoursAtTheCorners) {
  struct Case {
    int Mode;
    const char* Corners;  // TL, TR, BL, BR: '1' colour 1, '2' colour 2, 'm' their average
    float Opacity;
    std::uint32_t C1, C2;
  } cases[] = {
      {0, "1mm2", 100, 0xFFFF8000, 0xFF0080FF},
      {1, "m12m", 100, 0xFFFF8000, 0xFF0080FF},
      {2, "2mm1", 100, 0xFFFF8000, 0xFF0080FF},
      {3, "m21m", 100, 0xFFFF8000, 0xFF0080FF},
      {4, "2211", 100, 0xFFFF8000, 0xFF0080FF},
      {5, "1122", 100, 0xFFFF8000, 0xFF0080FF},
      {6, "1212", 100, 0xFFFF8000, 0xFF0080FF},
      {7, "2121", 100, 0xFFFF8000, 0xFF0080FF},
      {8, "1111", 100, 0xFFFF8000, 0xFF0080FF},
      // Opacity 50 on opaque colours: alpha 127 at every corner.
      {8, "1111", 50, 0xFFFF8000, 0xFF0080FF},
      {1, "m12m", 50, 0xFFFF8000, 0xFF0080FF},
      // Translucent colours are scaled too: 200 × 0.3 = 60, 100 × 0.3 = 30.
      {4, "2211", 30, 0xC820C040, 0x64C04020},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "mode " << c.Mode << " opacity " << c.Opacity);
    TBoxParams params = DefaultBoxParams;
    params.FillMode = c.Mode;
    params.Opacity = c.Opacity;
    params.Color1 = c.C1;
    params.Color2 = c.C2;
    params.Width = Wd / 10.0f;
    params.Height = Ht / 10.0f;
    auto shot = Frame(BoxesBackground, [&](T3DDrawer* d) {
      // Axes of 10 pixels per unit, pivot in units: the box's corner lands on (L, T).
      d->DrawBox({L + 20.0f, T + 10.0f, 0}, {2, 1}, {10, 0, 0}, {0, 10, 0}, params);
    });
    const RefRgba c1 = Faded(c.C1, c.Opacity), c2 = Faded(c.C2, c.Opacity), m = Average(c1, c2);
    auto corner = [&](char which) { return which == '1' ? c1 : which == '2' ? c2 : m; };
    const RefRgba tl = corner(c.Corners[0]), tr = corner(c.Corners[1]), bl = corner(c.Corners[2]),
                  br = corner(c.Corners[3]);
    const RefRgba background = FromArgb(BoxesBackground);
    ExpectPicture(
        shot.Get(),
        [&](int x, int y) {
          if (x < L || x >= L + Wd || y < T || y >= T + Ht) return background;
          double s = (x + 0.5 - L) / Wd, t = (y + 0.5 - T) / Ht;
          return Over(QuadColor(s, t, tl, tr, bl, br, Split::TRtoBL), background);
        },
        2);
  }
}

// A soft edge and colour grading both take the antialiaser: the graded colour is table A and
// table B mixed by the blend, times the alpha.
TEST_F(Boxes, SoftAndGradedBoxesGoThroughTheAntialiaser) {
  auto identity = MakeRef<TVolumeTable>(S.Get(), IdentityEntry);
  // Channels rotated: (r, g, b) -> (g, b, r).
  auto rotated = MakeRef<TVolumeTable>(S.Get(), [](int x, int y, int z) {
    return RefRgba{double(GridValue(y)), double(GridValue(z)), double(GridValue(x)), 255};
  });
  struct Case {
    bool SoftLeft;
    std::uint8_t GradeMode;
    float Blend;
  } cases[] = {{true, 0, 0}, {false, 1, 0.25f}, {true, 1, 1}};
  const std::uint32_t color = 0xFFE06020;
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "soft " << c.SoftLeft << " grade " << int(c.GradeMode));
    TBoxParams params = DefaultBoxParams;
    params.Color1 = color;
    params.Opacity = 80;  // alpha 204
    params.SoftLeft = c.SoftLeft;
    params.GradeMode = c.GradeMode;
    params.GradeBlend = c.Blend;
    params.GradeTableA = identity.Get();
    params.GradeTableB = rotated.Get();
    params.Width = Wd;
    params.Height = Ht;
    auto shot = Frame(BoxesBackground, [&](T3DDrawer* d) {
      d->DrawBox({L, T, 0}, {0, 0}, {1, 0, 0}, {0, 1, 0}, params);
    });
    RefRgba want = FromArgb(color);
    want.A = 204;
    if (c.GradeMode) {
      RefRgba a = identity->Lookup(want.R, want.G, want.B),
              b = rotated->Lookup(want.R, want.G, want.B);
      RefRgba graded = Mix(a, b, c.Blend);
      want = {graded.R, graded.G, graded.B, want.A};
    }
    const RefRgba background = FromArgb(BoxesBackground);
    RefRgba ring = want;
    ring.A /= 2;
    ExpectPicture(
        shot.Get(),
        [&](int x, int y) {
          bool inY = y >= T && y < T + Ht;
          if (inY && x >= L && x < L + Wd) return Over(want, background);
          if (inY && x == L - 1 && c.SoftLeft) return Over(ring, background);
          return background;
        },
        2);
  }
}

// FillBox applies the colour's alpha once: alpha 128 draws at 128.
TEST_F(Boxes, FillBoxDrawsTheColourAtItsOwnAlpha) {
  for (std::uint32_t color : {0x80FF2040u, 0xFF2040FFu, 0x1000FF00u}) {
    SCOPED_TRACE(testing::Message() << std::hex << color);
    auto shot = Frame(BoxesBackground, [&](T3DDrawer* d) {
      d->FillBox({float(L), float(T)}, {float(L + Wd), float(T)}, {float(L), float(T + Ht)}, color);
    });
    const RefRgba background = FromArgb(BoxesBackground);
    ExpectPicture(
        shot.Get(),
        [&](int x, int y) {
          if (x < L || x >= L + Wd || y < T || y >= T + Ht) return background;
          return Over(FromArgb(color), background);
        },
        2);
  }
}

// A frame inside a W × H rectangle: strips of the border's width on the four sides, soft on
// the outside when asked (the one-pixel ring at half the alpha; of its corners only the
// top-left and bottom-right are drawn, at half the alpha). A border of width 0 draws nothing.
TEST_F(Boxes, ImageBordersFrameTheRectangle) {
  struct Case {
    float Bw, Bh;
    bool Soft;
  } cases[] = {{10, 6, false}, {10, 6, true}, {0, 6, false}, {4, 0, true}};
  const int W = 120, H = 90;
  const std::uint32_t color = 0xFF10E0A0;
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.Bw << "x" << c.Bh << " soft " << c.Soft);
    T3DBasis transform;
    transform.Init({float(L), float(T), 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1});
    auto shot = Frame(BoxesBackground, [&](T3DDrawer* d) {
      d->DrawImageBorder(transform, {0, 0}, {c.Bw, c.Bh}, {float(W), float(H)}, color, 80, c.Soft);
    });
    const RefRgba background = FromArgb(BoxesBackground);
    RefRgba frame = FromArgb(color), ring = frame;
    frame.A = 204;
    ring.A = 102;
    const bool drawn = c.Bw > 0 && c.Bh > 0;
    ExpectPicture(
        shot.Get(),
        [&](int x, int y) {
          if (!drawn) return background;
          int u = x - L, v = y - T;
          bool inside = u >= 0 && u < W && v >= 0 && v < H;
          bool border = u < c.Bw || u >= W - c.Bw || v < c.Bh || v >= H - c.Bh;
          if (inside) return border ? Over(frame, background) : background;
          if (!c.Soft) return background;
          bool rowRing = (v == -1 || v == H) && u >= 0 && u < W;
          bool colRing = (u == -1 || u == W) && v >= 0 && v < H;
          bool corner = (u == -1 && v == -1) || (u == W && v == H);
          return rowRing || colRing || corner ? Over(ring, background) : background;
        },
        2);
  }
}

}  // namespace
}  // namespace kyv
