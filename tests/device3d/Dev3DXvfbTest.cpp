// The device on a real X server: Xvfb is started for the test, a window is shown through the
// SDL backend, the screen draws and presents into it, and a screenshot of the X server shows
// the colours. One test only: the window backend and the GL display are chosen once per
// process.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <vector>

#include "device3d/Dev3DApp2.h"
#include "device3d/StartUp.h"
#include "platform/window/WinUser.h"
#include "tests/support/TestSupport.h"
#include "tests/support/Xvfb.h"

namespace kyv {
namespace {

void Pump() {
  win::MSG msg;
  while (win::PeekMessageW(&msg, nullptr, 0, 0, win::PM_REMOVE)) win::DispatchMessageW(&msg);
}

TEST(Dev3DOnXvfb, PresentedFrameShowsInAScreenshot) {
  std::string xvfb = kyvtest::FindProgram("Xvfb");
  std::string import = kyvtest::FindProgram("import");
  if (xvfb.empty() || import.empty())
    KYV_SKIP_MISSING("Xvfb or ImageMagick's import is not installed: no real-window test");
  kyvtest::XvfbServer server;
  ASSERT_TRUE(server.Start(xvfb)) << "Xvfb did not start";
  server.UseAsDisplay();
  ASSERT_FALSE(win::WindowLayerHeadless());
  StartDevice3DUnits();

  win::WNDCLASSW wc;
  wc.lpfnWndProc = win::DefWindowProcW;
  wc.lpszClassName = u"KyvDevice3DXvfb";
  ASSERT_NE(win::RegisterClassW(&wc), 0);
  const int W = 200, H = 150;
  win::HWND h = win::CreateWindowExW(0, u"KyvDevice3DXvfb", u"KyvDevice3D", win::WS_POPUP, 100, 80,
                                     W, H, nullptr, nullptr, nullptr, nullptr);
  ASSERT_NE(h, nullptr);
  win::ShowWindow(h, win::SW_SHOW);
  Pump();
  ASSERT_NE(win::GetNativeWindowId(h), 0u) << "the SDL backend made no X11 window";

  auto device = MakeRef<TDrawDevice>(reinterpret_cast<std::uintptr_t>(h));
  device->SetBounds({0, 0, W, H}, {100, 80}, 0);
  auto screen = MakeRef<T3DScreen>();
  screen->SetDrawDevice(device.Get());
  ASSERT_TRUE(screen->IsDeviceReady());
  // Two frames: the first may land before the window is mapped.
  for (int frame = 0; frame < 2; ++frame) {
    screen->BeginScene();
    // Scene coordinates in window pixels.
    T3DViewParams view;
    screen->GetView(view);
    view.VisibleArea = {0, 0, float(W), float(H)};
    screen->SetView(view);
    screen->Clear(0xFFFF0000u, false);
    screen->DrawQuad({0, 0, 0}, {100, 0, 0}, {0, 75, 0}, {100, 75, 0}, 0xFF0000FFu, 0xFF0000FFu,
                     0xFF0000FFu, 0xFF0000FFu);
    ASSERT_TRUE(screen->EndScene(true));
    Pump();
  }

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
  win::POINT origin{0, 0};
  win::ClientToScreen(h, &origin);
  auto at = [&](int x, int y) {
    const unsigned char* p = &rgb[(std::size_t(origin.y + y) * sw + origin.x + x) * 3];
    return (std::uint32_t(p[0]) << 16) | (std::uint32_t(p[1]) << 8) | p[2];
  };
  // The quad's corner is the window's top-left: the window is the right way up.
  EXPECT_EQ(at(2, 2), 0x0000FFu);
  EXPECT_EQ(at(98, 72), 0x0000FFu);
  EXPECT_EQ(at(150, 20), 0xFF0000u);
  EXPECT_EQ(at(20, 140), 0xFF0000u);
  EXPECT_EQ(at(W - 1, H - 1), 0xFF0000u);

  // A window device's own surface reads the last drawn frame (a screen grab).
  T3DSurface* back = nullptr;
  screen->Renderer->GetBackBuffer(back);
  auto grab = CreateSysBitmap(W, H, PixelFormatA8R8G8B8);
  ASSERT_TRUE(back->CopyToBitmap(grab.Get()));
  EXPECT_EQ(grab->View32(2)[2], (TFColorA{255, 0, 0, 255}));
  EXPECT_EQ(grab->View32(H - 1)[W - 1], (TFColorA{0, 0, 255, 255}));

  screen.Reset();
  device.Reset();
  win::DestroyWindow(h);
  Pump();
}

}  // namespace
}  // namespace kyv
