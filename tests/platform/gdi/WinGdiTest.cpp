#include "platform/gdi/WinGdi.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

using namespace win;

namespace {

struct Info256 {
  BITMAPINFOHEADER Header{};
  RGBQUAD Colors[256]{};
};

Info256 MakeInfo(int width, int height, int bits, DWORD compression = BI_RGB) {
  Info256 info;
  info.Header.biSize = sizeof(BITMAPINFOHEADER);
  info.Header.biWidth = width;
  info.Header.biHeight = height;
  info.Header.biPlanes = 1;
  info.Header.biBitCount = static_cast<WORD>(bits);
  info.Header.biCompression = compression;
  return info;
}

const BITMAPINFO* AsInfo(const Info256& info) {
  return reinterpret_cast<const BITMAPINFO*>(&info);
}

// A memory DC holding a fresh DIB section; released at the end of the test.
struct DibDC {
  HDC DC = nullptr;
  HBITMAP Bitmap = nullptr;
  HGDIOBJ Old = nullptr;
  BYTE* Bits = nullptr;
  explicit DibDC(const Info256& info) {
    void* bits = nullptr;
    Bitmap = CreateDIBSection(nullptr, AsInfo(info), DIB_RGB_COLORS, &bits, nullptr, 0);
    Bits = static_cast<BYTE*>(bits);
    DC = CreateCompatibleDC(nullptr);
    Old = SelectObject(DC, Bitmap);
  }
  ~DibDC() {
    SelectObject(DC, Old);
    DeleteDC(DC);
    DeleteObject(Bitmap);
  }
};

}  // namespace

TEST(WinGdi, DibSectionRowsArePaddedAndZeroed) {
  struct Case {
    int Width, Bits, Stride;
  } cases[] = {{3, 24, 12}, {3, 32, 12}, {5, 1, 4},  {5, 4, 4},
               {33, 1, 8},  {3, 16, 8},  {17, 2, 8}, {16, 2, 4}};
  for (const Case& c : cases) {
    Info256 info = MakeInfo(c.Width, 2, c.Bits);
    DibDC dib(info);
    ASSERT_NE(dib.Bitmap, nullptr) << c.Bits;
    ASSERT_NE(dib.Bits, nullptr);
    // The whole image is addressable and zero (ASan checks the extent).
    for (int i = 0; i < c.Stride * 2; ++i) EXPECT_EQ(dib.Bits[i], 0);
  }
}

TEST(WinGdi, RefusesLayoutsItDoesNotOffer) {
  Info256 cases[] = {MakeInfo(4, 4, 15),
                     MakeInfo(0, 4, 32),
                     MakeInfo(4, 0, 32),
                     MakeInfo(-4, 4, 32),
                     MakeInfo(4, 4, 24, BI_BITFIELDS),
                     MakeInfo(4, 4, 8, BI_RLE8),
                     MakeInfo(100000, 100000, 32)};
  for (const Info256& info : cases) {
    void* bits = reinterpret_cast<void*>(1);
    EXPECT_EQ(CreateDIBSection(nullptr, AsInfo(info), DIB_RGB_COLORS, &bits, nullptr, 0), nullptr);
    EXPECT_EQ(bits, nullptr);
  }
}

TEST(WinGdi, BitBltCopiesPictureRowsOfBottomUpAndTopDownSections) {
  Info256 up = MakeInfo(4, 3, 32);
  Info256 down = MakeInfo(4, -3, 32);
  DibDC a(up), b(down);
  // Picture row 0 of the bottom-up section is its last memory row.
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < 4; ++x) {
      BYTE* p = a.Bits + (2 - y) * 16 + x * 4;
      p[0] = BYTE(x);
      p[1] = BYTE(y);
      p[2] = 7;
      p[3] = 200;  // the spare byte survives a copy between equal formats
    }
  ASSERT_TRUE(BitBlt(b.DC, 0, 0, 4, 3, a.DC, 0, 0, SRCCOPY));
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < 4; ++x) {
      const BYTE* p = b.Bits + y * 16 + x * 4;
      EXPECT_EQ(p[0], x);
      EXPECT_EQ(p[1], y);
      EXPECT_EQ(p[3], 200);
    }
}

TEST(WinGdi, TwoBitSectionsReadThroughTheirFourColours) {
  Info256 info = MakeInfo(5, 1, 2);
  for (int i = 0; i < 4; ++i) info.Colors[i] = {BYTE(10 * i), BYTE(20 * i), BYTE(30 * i), 0};
  DibDC dib(info);
  ASSERT_NE(dib.Bitmap, nullptr);
  // Leftmost pixel in the high-order bits: indexes 3, 0, 1, 2 | 3.
  dib.Bits[0] = 0xC6;
  dib.Bits[1] = 0xC0;
  const int expected[] = {3, 0, 1, 2, 3};
  for (int x = 0; x < 5; ++x) {
    int i = expected[x];
    EXPECT_EQ(GetPixel(dib.DC, x, 0), RGB(BYTE(30 * i), BYTE(20 * i), BYTE(10 * i))) << x;
  }
  // Writing picks the nearest of the four colours and leaves the neighbours alone.
  SetPixel(dib.DC, 1, 0, RGB(58, 41, 19));
  EXPECT_EQ(dib.Bits[0], 0xE6);
}

TEST(WinGdi, BitBltConvertsAndClips) {
  Info256 src32 = MakeInfo(2, 2, 32);
  Info256 dst24 = MakeInfo(3, 3, 24);
  DibDC a(src32), b(dst24);
  // Picture (0,0) and (1,0) are memory row 1 of the source.
  const BYTE px[8] = {10, 20, 30, 255, 40, 50, 60, 255};
  std::memcpy(a.Bits + 8, px, 8);
  // A block larger than the source, placed at (1, 0): what lies outside either bitmap is clipped.
  ASSERT_TRUE(BitBlt(b.DC, 1, 0, 5, 5, a.DC, 0, 0, SRCCOPY));
  // Destination picture row 0 is memory row 2 (stride 12).
  const BYTE* row0 = b.Bits + 2 * 12;
  EXPECT_EQ(row0[3], 10);
  EXPECT_EQ(row0[4], 20);
  EXPECT_EQ(row0[5], 30);
  EXPECT_EQ(row0[6], 40);
  EXPECT_EQ(row0[0], 0);  // untouched
  EXPECT_EQ(GetPixel(b.DC, 2, 0), RGB(60, 50, 40));
  EXPECT_EQ(GetPixel(b.DC, 3, 0), CLR_INVALID);
  // 24 -> 32 clears the spare byte.
  ASSERT_TRUE(BitBlt(a.DC, 0, 0, 2, 2, b.DC, 1, 0, SRCCOPY));
  EXPECT_EQ(a.Bits[8 + 3], 0);
  EXPECT_EQ(a.Bits[8 + 0], 10);
}

TEST(WinGdi, StretchDIBitsMeasuresBottomUpSourcesFromTheBottom) {
  Info256 dst = MakeInfo(2, -2, 32);
  DibDC d(dst);
  // A caller's bottom-up 1 x 3 DIB: memory rows 0, 1, 2 hold blue 1, 2, 3.
  Info256 src = MakeInfo(1, 3, 32);
  std::vector<BYTE> bits(12, 0);
  bits[0] = 1;
  bits[4] = 2;
  bits[8] = 3;
  // Source y 0, height 2: the bottom two memory rows, drawn upright (memory row 1 on top).
  EXPECT_EQ(StretchDIBits(d.DC, 0, 0, 1, 2, 0, 0, 1, 2, bits.data(), AsInfo(src), DIB_RGB_COLORS,
                          SRCCOPY),
            2);
  EXPECT_EQ(d.Bits[0], 2);      // picture row 0
  EXPECT_EQ(d.Bits[8 + 0], 1);  // picture row 1
  // Stretching 1 -> 2 columns repeats the pixel.
  StretchDIBits(d.DC, 0, 0, 2, 1, 0, 2, 1, 1, bits.data(), AsInfo(src), DIB_RGB_COLORS, SRCCOPY);
  EXPECT_EQ(d.Bits[0], 3);
  EXPECT_EQ(d.Bits[4], 3);
}

TEST(WinGdi, SelectionRulesAndDeletion) {
  Info256 info = MakeInfo(2, 2, 24);
  void* bits = nullptr;
  HBITMAP bmp = CreateDIBSection(nullptr, AsInfo(info), DIB_RGB_COLORS, &bits, nullptr, 0);
  HDC dc1 = CreateCompatibleDC(nullptr);
  HDC dc2 = CreateCompatibleDC(dc1);
  HGDIOBJ stock = SelectObject(dc1, bmp);
  EXPECT_NE(stock, nullptr);
  EXPECT_EQ(SelectObject(dc2, bmp), nullptr);  // already selected elsewhere
  EXPECT_FALSE(DeleteObject(bmp));             // still selected
  EXPECT_TRUE(DeleteDC(dc1));                  // deleting the DC frees the selection
  EXPECT_TRUE(DeleteObject(bmp));
  EXPECT_FALSE(DeleteObject(bmp));  // a stale handle is refused, not used
  EXPECT_TRUE(DeleteDC(dc2));
  EXPECT_FALSE(DeleteDC(dc2));
}

TEST(WinGdi, ScreenDepthAndCompatibleBitmaps) {
  HDC screen = CreateDCW(u"DISPLAY", nullptr, nullptr, nullptr);
  ASSERT_NE(screen, nullptr);
  EXPECT_EQ(GetDeviceCaps(screen, BITSPIXEL), 32);
  EXPECT_EQ(GetDeviceCaps(screen, LOGPIXELSX), 96);
  HDC mem = CreateCompatibleDC(screen);
  EXPECT_EQ(GetDeviceCaps(mem, BITSPIXEL), 32);  // the device's depth, not the bitmap's

  // On a 16-bit screen a compatible bitmap is 5-6-5: green 100 reads back at 100 or more,
  // where a 5-5-5 bitmap would give less.
  GdiSetScreenInfo(1920, 1080, 16, 96);
  HBITMAP one = CreateCompatibleBitmap(screen, 1, 1);
  HGDIOBJ old = SelectObject(mem, one);
  SetPixel(mem, 0, 0, RGB(0, 100, 0));
  EXPECT_GE(GetGValue(GetPixel(mem, 0, 0)), 100);
  SelectObject(mem, old);
  DeleteObject(one);
  GdiSetScreenInfo(1920, 1080, 32, 96);

  EXPECT_FALSE(BitBlt(screen, 0, 0, 1, 1, mem, 0, 0, SRCCOPY));  // no screen surface here
  DeleteDC(mem);
  DeleteDC(screen);
  EXPECT_EQ(CreateDCW(u"PRINTER", nullptr, nullptr, nullptr), nullptr);
}
