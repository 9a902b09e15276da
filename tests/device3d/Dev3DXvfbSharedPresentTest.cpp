// Presenting into a real X window on Xvfb sends no frame through the X server's socket: ten
// frames of 1280 x 720 (3.7 MB each) are shown while the process writes less than one frame's
// bytes, and the screenshot shows the last frame. One test only: the window backend and the GL
// display are chosen once per process.
#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "device3d/Dev3DApp2.h"
#include "device3d/StartUp.h"
#include "platform/d3d11/D3D11.h"
#include "platform/window/WinUser.h"
#include "tests/support/TestSupport.h"
#include "tests/support/Xvfb.h"

namespace kyv {
namespace {

void PumpSharedPresent() {
  win::MSG msg;
  while (win::PeekMessageW(&msg, nullptr, 0, 0, win::PM_REMOVE)) win::DispatchMessageW(&msg);
}

// Bytes the process handed to write calls so far (sockets included), from /proc/self/io.
std::uint64_t BytesWrittenSoFar() {
  std::ifstream io("/proc/self/io");
  std::string key;
  std::uint64_t value = 0;
  while (io >> key >> value)
    if (key == "wchar:") return value;
  return 0;
}

TEST(Dev3DOnXvfb, PresentedFramesDoNotGoThroughTheSocket) {
  std::string xvfb = kyvtest::FindProgram("Xvfb");
  std::string import = kyvtest::FindProgram("import");
  if (xvfb.empty() || import.empty())
    KYV_SKIP_MISSING("Xvfb or ImageMagick's import is not installed: no real-window test");
  if (!std::ifstream("/proc/self/io"))
    KYV_SKIP_MISSING("/proc/self/io cannot be read: the bytes written cannot be counted");
  kyvtest::XvfbServer server;
  ASSERT_TRUE(server.Start(xvfb)) << "Xvfb did not start";
  server.UseAsDisplay();
  ASSERT_FALSE(win::WindowLayerHeadless());
  StartDevice3DUnits();

  win::WNDCLASSW wc;
  wc.lpfnWndProc = win::DefWindowProcW;
  wc.lpszClassName = u"KyvDevice3DSharedPresent";
  ASSERT_NE(win::RegisterClassW(&wc), 0);
  const int W = 1280, H = 720;
  win::HWND h = win::CreateWindowExW(0, u"KyvDevice3DSharedPresent", u"KyvDevice3D", win::WS_POPUP,
                                     0, 0, W, H, nullptr, nullptr, nullptr, nullptr);
  ASSERT_NE(h, nullptr);
  win::ShowWindow(h, win::SW_SHOW);
  PumpSharedPresent();
  ASSERT_NE(win::GetNativeWindowId(h), 0u) << "the SDL backend made no X11 window";

  auto device = MakeRef<TDrawDevice>(reinterpret_cast<std::uintptr_t>(h));
  device->SetBounds({0, 0, W, H}, {0, 0}, 0);
  auto screen = MakeRef<T3DScreen>();
  screen->SetDrawDevice(device.Get());
  ASSERT_TRUE(screen->IsDeviceReady());
  // Xvfb has no GPU: Mesa's software rasteriser draws, and it is recognised as one.
  std::u16string name;
  Get3DEngine()->GetAdapterDescription(name, u"vendor", 0);
  const std::string renderer(name.begin(), name.end());
  ASSERT_TRUE(win::D3D11PresentsThroughWindowPixels(renderer, win::XDisplayIsLocal(server.Display)))
      << "renderer \"" << renderer << "\" on " << server.Display;
  // Each frame another background, with a blue quad in the top-left quarter.
  auto drawFrame = [&](std::uint32_t background) {
    screen->BeginScene();
    T3DViewParams view;
    screen->GetView(view);
    view.VisibleArea = {0, 0, float(W), float(H)};
    screen->SetView(view);
    screen->Clear(background, false);
    screen->DrawQuad({0, 0, 0}, {W / 2, 0, 0}, {0, H / 2, 0}, {W / 2, H / 2, 0}, 0xFF0000FFu,
                     0xFF0000FFu, 0xFF0000FFu, 0xFF0000FFu);
    const bool presented = screen->EndScene(true);
    PumpSharedPresent();
    return presented;
  };
  // The first frames may come before the window is mapped and set up what stays.
  for (int frame = 0; frame < 2; ++frame) ASSERT_TRUE(drawFrame(0xFF808080u));

  constexpr int Frames = 10;
  const std::uint64_t before = BytesWrittenSoFar();
  for (int frame = 0; frame < Frames; ++frame)
    ASSERT_TRUE(drawFrame(0xFF000000u | std::uint32_t(frame * 20) << 8 | 0xFF0000u));
  const std::uint64_t written = BytesWrittenSoFar() - before;
  const std::uint64_t frameBytes = std::uint64_t(W) * H * 4;
  EXPECT_LT(written, frameBytes) << Frames << " frames wrote " << written << " bytes, one frame is "
                                 << frameBytes;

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
  // The last frame, the right way up: the quad at the top left, its background elsewhere.
  const std::uint32_t last = 0xFF0000u | std::uint32_t((Frames - 1) * 20) << 8;
  EXPECT_EQ(at(2, 2), 0x0000FFu);
  EXPECT_EQ(at(W / 2 - 2, H / 2 - 2), 0x0000FFu);
  EXPECT_EQ(at(W / 2 + 2, 2), last);
  EXPECT_EQ(at(2, H / 2 + 2), last);
  EXPECT_EQ(at(W - 1, H - 1), last);

  screen.Reset();
  device.Reset();
  win::DestroyWindow(h);
  PumpSharedPresent();
}

}  // namespace
}  // namespace kyv
