// A drawn form on a real X server: Xvfb is started for the test, the form's window is shown
// through the SDL backend with the Direct3D drawer, and a screenshot of the server shows what
// the form painted. One test only: the window backend and the GL display are chosen once per
// process.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <vector>

#include "platform/window/WinUser.h"
#include "tests/support/TestStartUp.h"
#include "tests/support/TestSupport.h"
#include "tests/support/Xvfb.h"
#include "ui/StartUp.h"
#include "ui/drawn/qxDev3DDrawer.h"
#include "ui/drawn/winDrawForm.h"

// The display is chosen after the test has started its X server.
KYV_TEST_STARTS_ITSELF()

namespace kyv {
namespace {

class TwoColourForm : public TDrawForm {
 public:
  using TDrawForm::TDrawForm;
  void RenderSurface(TDevDrawSurface* s) override {
    s->FillRect({0, 0, 4000, 4000}, {0, 0, 255, 255});  // red, opaque: a clear
    s->FillRect({0, 0, 60, 40}, {255, 0, 0, 255});      // blue top-left block
  }
};

void Pump() {
  win::MSG msg;
  while (win::PeekMessageW(&msg, nullptr, 0, 0, win::PM_REMOVE)) win::DispatchMessageW(&msg);
}

TEST(DrawnFormOnXvfb, Direct3DDrawerPresentsIntoTheWindow) {
  std::string xvfb = kyvtest::FindProgram("Xvfb");
  std::string import = kyvtest::FindProgram("import");
  if (xvfb.empty() || import.empty())
    KYV_SKIP_MISSING("Xvfb or ImageMagick's import is not installed: no real-window test");
  kyvtest::XvfbServer server;
  ASSERT_TRUE(server.Start(xvfb)) << "Xvfb did not start";
  server.UseAsDisplay();
  ASSERT_FALSE(win::WindowLayerHeadless());
  StartUIUnits();

  auto form = MakeRef<TwoColourForm>(DrawerDirect3D);
  ASSERT_TRUE(dynamic_cast<TDev3DDrawer*>(form->Surface->Drawer.Get()));
  form->SetBorderStyle(0);
  form->SetBoundsRect({120, 90, 320, 240});
  form->SetVisible(true);
  for (int i = 0; i < 3; ++i) {
    Pump();
    form->Paint({});
    win::UpdateWindow(form->Controller()->GetHandle());
  }
  Pump();

  kyvtest::TempDir dir;
  std::string shot = (dir / "root.rgb").string();
  ASSERT_EQ(kyvtest::RunProgram({import, "-display", server.Display, "-window", "root", "-depth",
                                 "8", "rgb:" + shot},
                                20000),
            0);
  std::ifstream in(shot, std::ios::binary);
  std::vector<unsigned char> rgb((std::istreambuf_iterator<char>(in)),
                                 std::istreambuf_iterator<char>());
  const int sw = 1280;
  ASSERT_GE(rgb.size(), std::size_t(sw) * 1024 * 3);
  TPoint origin = form->ClientToScreen({0, 0});
  auto at = [&](int x, int y) {
    const unsigned char* p = &rgb[(std::size_t(origin.y + y) * sw + origin.x + x) * 3];
    return (std::uint32_t(p[0]) << 16) | (std::uint32_t(p[1]) << 8) | p[2];
  };
  EXPECT_EQ(at(2, 2), 0x0000FFu);
  EXPECT_EQ(at(58, 38), 0x0000FFu);
  EXPECT_EQ(at(100, 20), 0xFF0000u);
  EXPECT_EQ(at(20, 100), 0xFF0000u);
  form->Hide();
  Pump();
}

}  // namespace
}  // namespace kyv
