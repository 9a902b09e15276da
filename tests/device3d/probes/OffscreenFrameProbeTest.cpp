// Probes of what an off-screen screen hands back after a frame: the pixels drawn, whatever the
// view, with their alpha as drawn.
#include <gtest/gtest.h>

#include <cstdint>

#include "device3d/Dev3DApp2.h"
#include "tests/device3d/DeviceFixture.h"

namespace kyv {
namespace {

using OffscreenFrame = kyvtest::OffscreenScreen;

TEST_F(OffscreenFrame, PixelRectanglesStayPutInAnyViewAndKeepTheirAlpha) {
  T3DViewParams identity;
  S->GetView(identity);
  struct Case {
    TFloatRect Visible;
    TFloatPoint Scale;
  } cases[] = {{{0, 0, 256, 256}, {256, 256}},
               {{0, 0, 128, 128}, {128, 128}},
               {{20, 30, 200, 150}, {180, 120}}};
  for (const auto& c : cases) {
    T3DViewParams v = identity;
    v.VisibleArea = c.Visible;
    v.Scale = c.Scale;
    S->BeginScene();
    S->SetView(v);
    S->Clear(0, true);
    // A partial clear is given in target pixels; a half-transparent one is drawn over
    // transparent black (straight: colour × alpha, alpha as given).
    S->ClearRect(0xFF404040, {100, 100, 120, 120});
    S->ClearRect(0x80FFFFFF, {10, 10, 20, 20});
    S->EndScene(false);
    auto shot = Shot();
    int grey = 0;
    for (int y = 0; y < H; ++y)
      for (int x = 0; x < W; ++x) grey += shot->View32(y)[x].R == 0x40;
    EXPECT_EQ(grey, 400) << c.Visible.right;
    EXPECT_EQ(kyvtest::Argb(shot->View32(100)[100]), 0xFF404040u) << c.Visible.right;
    EXPECT_EQ(kyvtest::Argb(shot->View32(119)[119]), 0xFF404040u) << c.Visible.right;
    EXPECT_EQ(shot->View32(15)[15].A, 0x80) << c.Visible.right;
    EXPECT_EQ(shot->View32(15)[15].R, 0x80) << c.Visible.right;
  }
}

}  // namespace
}  // namespace kyv
