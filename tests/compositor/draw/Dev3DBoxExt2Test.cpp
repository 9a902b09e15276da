#include <gtest/gtest.h>

#include "DrawReference.h"
#include "compositor/draw/Dev3DBoxExt2.h"
#include "tests/device3d/DeviceFixture.h"

namespace kyv {
namespace {

using namespace kyvtest;
using BoxAntialiaser = OffscreenScreen;

// A box on whole pixels, its corners in four colours of one alpha, drawn through the white
// texture with the soft edges named by the flags: inside, the corner colours interpolated over
// the triangles TL-BL-BR and TL-TR-BR; one pixel outside a soft edge, the edge's colour at half
// the alpha. A corner pixel between two soft edges lies on the diagonal of its feather cell:
// at the top-left and bottom-right that diagonal runs through the box's corner (half the
// alpha), at the other two through two outer points (nothing drawn).
TEST_F(BoxAntialiaser, DrawsCornerColoursWithFeatheredEdges) {
  struct Case {
    std::uint8_t Flags;
    std::uint32_t Alpha;
  } cases[] = {{0, 255}, {EdgeFlag::Left, 255}, {15, 255}, {EdgeFlag::Top | EdgeFlag::Right, 200}};
  const int L = 40, T = 50, Wd = 120, Ht = 80;
  const RefRgba background = FromArgb(0xFF404040);
  auto antialiaser = MakeRef<TBoxAntialiaser>(S.Get());
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "flags " << int(c.Flags) << " alpha " << c.Alpha);
    const std::uint32_t a = c.Alpha << 24;
    const std::uint32_t tl = a | 0xFF0000, tr = a | 0x00FF00, bl = a | 0x0000FF, br = a | 0xFFFFFF;
    S->BeginScene();
    S->Clear(0xFF404040, false);
    antialiaser->Draw({float(L), float(T), 0}, {128, 128, -256}, {float(Wd), 0, 0},
                      {0, float(Ht), 0}, tl, tr, bl, br, c.Flags);
    ASSERT_TRUE(S->EndScene(true));
    auto shot = Shot();
    RefRgba cTL = FromArgb(tl), cTR = FromArgb(tr), cBL = FromArgb(bl), cBR = FromArgb(br);
    auto color = [&](double s, double t) {
      return QuadColor(s, t, cTL, cTR, cBL, cBR, Split::TLtoBR);
    };
    ExpectPicture(
        shot.Get(),
        [&](int x, int y) {
          double s = (x + 0.5 - L) / Wd, t = (y + 0.5 - T) / Ht;
          bool inX = x >= L && x < L + Wd, inY = y >= T && y < T + Ht;
          bool left = x == L - 1 && (c.Flags & EdgeFlag::Left);
          bool right = x == L + Wd && (c.Flags & EdgeFlag::Right);
          bool top = y == T - 1 && (c.Flags & EdgeFlag::Top);
          bool bottom = y == T + Ht && (c.Flags & EdgeFlag::Bottom);
          RefRgba want;
          if (inX && inY) {
            want = color(s, t);
          } else if (inY && (left || right)) {
            want = color(left ? 0 : 1, t);
            want.A /= 2;
          } else if (inX && (top || bottom)) {
            want = color(s, top ? 0 : 1);
            want.A /= 2;
          } else if ((left || right) && (top || bottom)) {
            if (top != left) return background;
            want = top ? cTL : cBR;
            want.A /= 2;
          } else {
            return background;
          }
          return Over(want, background);
        },
        2);
  }
}

}  // namespace
}  // namespace kyv
