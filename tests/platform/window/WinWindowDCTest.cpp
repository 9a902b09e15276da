// Window device contexts draw into the window's own pixels, which tests read back.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "platform/gdi/WinGdi.h"
#include "platform/os/WinError.h"
#include "platform/window/WinUser.h"

using namespace win;

namespace {

// Registers the window class once: the lambda initialises a function-local static, so the first
// call registers and later calls only return the cached name. The check is an EXPECT because
// ASSERT macros return void and cannot stand in a lambda that returns a name.
const char16_t* TestClass() {
  static const char16_t* name = [] {
    WNDCLASSW wc;
    wc.lpfnWndProc = DefWindowProcW;
    wc.lpszClassName = u"KyvWindowDCTestClass";
    EXPECT_NE(RegisterClassW(&wc), 0);
    return u"KyvWindowDCTestClass";
  }();
  return name;
}

// WS_POPUP gives no frame, so the width and height asked for are also the size of the client area
// the tests draw into. The window starts hidden, and the caller destroys it.
HWND MakeDCWindow(int width, int height) {
  return CreateWindowExW(0, TestClass(), u"", WS_POPUP, 10, 20, width, height, nullptr, nullptr,
                         nullptr, nullptr);
}

// A 32-bit top-down DIB of one colour, selected into a memory DC.
struct Solid {
  HDC Dc = nullptr;
  HBITMAP Bitmap = nullptr;
  HGDIOBJ Old = nullptr;
  BITMAPINFO Info{};
  std::uint32_t* Bits = nullptr;

  Solid(int width, int height, std::uint32_t rgb) {
    Info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    Info.bmiHeader.biWidth = width;
    // A negative height makes the DIB top-down: Bits[0] is the top left pixel. Rows of 32-bit
    // pixels need no padding, so one flat loop over width * height fills the block.
    Info.bmiHeader.biHeight = -height;
    Info.bmiHeader.biPlanes = 1;
    Info.bmiHeader.biBitCount = 32;
    void* bits = nullptr;
    Bitmap = CreateDIBSection(nullptr, &Info, DIB_RGB_COLORS, &bits, nullptr, 0);
    Bits = static_cast<std::uint32_t*>(bits);
    for (int i = 0; i < width * height; ++i) Bits[i] = rgb;
    Dc = CreateCompatibleDC(nullptr);
    Old = SelectObject(Dc, Bitmap);
  }
  ~Solid() {
    // GDI does not delete a bitmap that is still selected, so the old one goes back in first, then
    // the DC and the bitmap are deleted.
    SelectObject(Dc, Old);
    DeleteDC(Dc);
    DeleteObject(Bitmap);
  }
};

// Reads the whole window again on each call. A failed read, or a point past the right or bottom
// edge, gives 0xDEADBEEF, which no real pixel can equal because real results are masked to 24
// bits. Negative coordinates are not checked, so callers must not pass them.
std::uint32_t PixelAt(HWND h, int x, int y) {
  std::vector<std::uint32_t> pixels;
  int width = 0, height = 0;
  if (!ReadWindowPixels(h, pixels, width, height) || x >= width || y >= height) return 0xDEADBEEF;
  return pixels[static_cast<std::size_t>(y) * width + x] & 0xFFFFFF;
}

enum class Path { GetDCBitBlt, BeginPaintStretch, WindowDCSetPixel };

class WindowDCPaths : public ::testing::TestWithParam<Path> {};

TEST_P(WindowDCPaths, DrawingReachesTheWindowPixels) {
  HWND h = MakeDCWindow(300, 200);
  ASSERT_NE(h, nullptr);
  const std::uint32_t red = 0x00FF2010;  // 0x00RRGGBB
  Solid block(20, 20, red);
  switch (GetParam()) {
    case Path::GetDCBitBlt: {
      HDC dc = GetDC(h);
      ASSERT_NE(dc, nullptr);
      EXPECT_TRUE(BitBlt(dc, 10, 20, 20, 20, block.Dc, 0, 0, SRCCOPY));
      // GetPixel answers in COLORREF order, 0x00BBGGRR, so this value is 0x001020FF while the
      // window's pixels hold 0x00FF2010. The three channels differ so that swapped red and blue
      // would show.
      EXPECT_EQ(GetPixel(dc, 10, 20), RGB(0xFF, 0x20, 0x10));
      EXPECT_EQ(ReleaseDC(h, dc), 1);
      break;
    }
    case Path::BeginPaintStretch: {
      ShowWindow(h, SW_SHOWNOACTIVATE);
      PAINTSTRUCT ps{};
      HDC dc = BeginPaint(h, &ps);
      ASSERT_NE(dc, nullptr);
      // StretchDIBits returns the number of scan lines copied, here 20. Source and target have the
      // same size, so nothing is scaled.
      EXPECT_EQ(StretchDIBits(dc, 10, 20, 20, 20, 0, 0, 20, 20, block.Bits, &block.Info,
                              DIB_RGB_COLORS, SRCCOPY),
                20);
      EXPECT_TRUE(EndPaint(h, &ps));
      break;
    }
    case Path::WindowDCSetPixel: {
      // Without a frame the window DC and the client DC share their origin, so the same
      // coordinates serve all three paths.
      HDC dc = GetWindowDC(h);
      ASSERT_NE(dc, nullptr);
      for (int y = 20; y < 40; ++y)
        for (int x = 10; x < 30; ++x) SetPixel(dc, x, y, RGB(0xFF, 0x20, 0x10));
      EXPECT_EQ(ReleaseDC(h, dc), 1);
      break;
    }
  }
  std::vector<std::uint32_t> pixels;
  int width = 0, height = 0;
  ASSERT_TRUE(ReadWindowPixels(h, pixels, width, height));
  EXPECT_EQ(width, 300);
  EXPECT_EQ(height, 200);
  struct Probe {
    int X, Y;
    std::uint32_t Want;
  };
  // The block covers x 10 to 29 and y 20 to 39. Two probes hit its opposite corners; the other
  // four lie one pixel outside the left, top, right and bottom edges and must still be 0.
  for (Probe p : {Probe{10, 20, red}, Probe{29, 39, red}, Probe{9, 20, 0}, Probe{10, 19, 0},
                  Probe{30, 39, 0}, Probe{29, 40, 0}})
    EXPECT_EQ(PixelAt(h, p.X, p.Y), p.Want) << p.X << "," << p.Y;
  DestroyWindow(h);
}

INSTANTIATE_TEST_SUITE_P(All, WindowDCPaths,
                         ::testing::Values(Path::GetDCBitBlt, Path::BeginPaintStretch,
                                           Path::WindowDCSetPixel));

TEST(WindowDC, ResizeKeepsTheOverlapAndALateDCDrawsSafely) {
  HWND h = MakeDCWindow(300, 200);
  HDC early = GetDC(h);
  ASSERT_NE(early, nullptr);
  // After the shrink to 100 by 80, (5, 5) is inside the kept overlap and (250, 150) is outside it.
  SetPixel(early, 5, 5, RGB(0, 0, 0xFF));
  SetPixel(early, 250, 150, RGB(0, 0xFF, 0));
  // The DC stays out across the resize: its drawing must not reach freed memory.
  ASSERT_TRUE(SetWindowPos(h, nullptr, 0, 0, 100, 80, SWP_NOMOVE | SWP_NOZORDER));
  HDC late = GetDC(h);
  ASSERT_NE(late, nullptr);
  EXPECT_EQ(GetPixel(late, 5, 5), RGB(0, 0, 0xFF));
  EXPECT_EQ(GetPixel(late, 99, 79), RGB(0, 0, 0));
  // Column 100 is one past the new right edge, whose last column is 99.
  EXPECT_EQ(GetPixel(late, 100, 5), CLR_INVALID);
  // This was the last pixel of the old 300 by 200 size and now lies outside the window.
  SetPixel(early, 299, 199, RGB(0xFF, 0xFF, 0xFF));
  EXPECT_EQ(ReleaseDC(h, early), 1);
  EXPECT_EQ(ReleaseDC(h, late), 1);
  std::vector<std::uint32_t> pixels;
  int width = 0, height = 0;
  ASSERT_TRUE(ReadWindowPixels(h, pixels, width, height));
  EXPECT_EQ(width, 100);
  EXPECT_EQ(height, 80);
  EXPECT_EQ(PixelAt(h, 5, 5), 0x0000FFu);
  DestroyWindow(h);
}

TEST(WindowDC, RefusalsAndFallbacks) {
  // Clears the thread's error first, so the code read below must come from GetDC.
  SetLastError(0);
  EXPECT_EQ(GetDC(reinterpret_cast<HWND>(std::uintptr_t(0x7FFF1234))), nullptr);
  EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_WINDOW_HANDLE));

  HWND h = MakeDCWindow(40, 30);
  HDC dc = GetDC(h);
  ASSERT_NE(dc, nullptr);
  Solid other(4, 4, 0);
  // A window DC has no bitmap to swap; bitmaps made for it take the screen's format.
  EXPECT_EQ(SelectObject(dc, other.Bitmap), nullptr);
  HBITMAP compatible = CreateCompatibleBitmap(dc, 8, 8);
  ASSERT_NE(compatible, nullptr);
  EXPECT_TRUE(DeleteObject(compatible));
  EXPECT_EQ(ReleaseDC(h, dc), 1);

  // No client area, or one past the bound: no window DC, yet painting still gets a DC.
  for (int side : {0, 9000}) {
    ASSERT_TRUE(SetWindowPos(h, nullptr, 0, 0, side, side, SWP_NOMOVE | SWP_NOZORDER));
    EXPECT_EQ(GetDC(h), nullptr) << side;
    PAINTSTRUCT ps{};
    EXPECT_NE(BeginPaint(h, &ps), nullptr);
    EXPECT_TRUE(EndPaint(h, &ps));
  }
  DestroyWindow(h);

  // Nothing has asked this window for a DC, so it has no pixels to read and the call must report
  // failure.
  HWND never = MakeDCWindow(10, 10);
  std::vector<std::uint32_t> pixels;
  int width = 0, height = 0;
  EXPECT_FALSE(ReadWindowPixels(never, pixels, width, height));
  DestroyWindow(never);
}

}  // namespace
