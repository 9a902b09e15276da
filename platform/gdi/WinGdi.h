// gdi32 device contexts, bitmaps and DIB sections: the subset the system calls, with the
// Windows names, layouts and constant values, over plain memory.
//
// Device contexts are memory DCs (a selected bitmap is their surface) and the display DC of
// CreateDCW("DISPLAY"), which describes the screen but has no readable surface here. Every
// bitmap keeps row 0 at the top of the picture in DC coordinates, whatever its memory order.
#pragma once

#include <cstdint>

#include "platform/os/WinTypes.h"

namespace win {

struct HDC__;
struct HBITMAP__;
using HDC = HDC__*;
using HBITMAP = HBITMAP__*;
using HGDIOBJ = void*;
using COLORREF = DWORD;

constexpr DWORD BI_RGB = 0;
constexpr DWORD BI_RLE8 = 1;
constexpr DWORD BI_RLE4 = 2;
constexpr DWORD BI_BITFIELDS = 3;

constexpr UINT DIB_RGB_COLORS = 0;
constexpr DWORD SRCCOPY = 0x00CC0020;

// GetDeviceCaps indices.
constexpr int HORZRES = 8;
constexpr int VERTRES = 10;
constexpr int BITSPIXEL = 12;
constexpr int PLANES = 14;
constexpr int NUMCOLORS = 24;
constexpr int LOGPIXELSX = 88;
constexpr int LOGPIXELSY = 90;
constexpr int VREFRESH = 116;

constexpr COLORREF CLR_INVALID = 0xFFFFFFFF;

#pragma pack(push, 1)
struct RGBQUAD {
  BYTE rgbBlue;
  BYTE rgbGreen;
  BYTE rgbRed;
  BYTE rgbReserved;
};

struct BITMAPINFOHEADER {
  DWORD biSize;
  LONG biWidth;
  LONG biHeight;
  WORD biPlanes;
  WORD biBitCount;
  DWORD biCompression;
  DWORD biSizeImage;
  LONG biXPelsPerMeter;
  LONG biYPelsPerMeter;
  DWORD biClrUsed;
  DWORD biClrImportant;
};

// The header followed by the colour table (or the three BI_BITFIELDS masks); the table holds
// as many entries as the header implies, so readers take it from the header's address.
struct BITMAPINFO {
  BITMAPINFOHEADER bmiHeader;
  RGBQUAD bmiColors[1];
};
#pragma pack(pop)
static_assert(sizeof(BITMAPINFOHEADER) == 40);

constexpr COLORREF RGB(BYTE r, BYTE g, BYTE b) {
  return static_cast<COLORREF>(r) | (static_cast<COLORREF>(g) << 8) |
         (static_cast<COLORREF>(b) << 16);
}
constexpr BYTE GetRValue(COLORREF c) {
  return static_cast<BYTE>(c);
}
constexpr BYTE GetGValue(COLORREF c) {
  return static_cast<BYTE>(c >> 8);
}
constexpr BYTE GetBValue(COLORREF c) {
  return static_cast<BYTE>(c >> 16);
}

// Only the driver name "DISPLAY" is known: the screen's DC (free it with DeleteDC).
HDC CreateDCW(const char16_t* driver, const char16_t* device, const char16_t* port,
              const void* devmode);
// A memory DC compatible with hdc (nullptr: the screen), with a 1 x 1 monochrome bitmap selected.
HDC CreateCompatibleDC(HDC hdc);
BOOL DeleteDC(HDC hdc);
int GetDeviceCaps(HDC hdc, int index);

// A DIB section: zero-filled memory whose address is returned in *bits; rows are padded to
// 4 bytes, bottom-up for a positive height. Depths 1, 2, 4, 8, 16, 24 and 32; BI_BITFIELDS for 16
// and 32 bits. On failure nullptr, and *bits is nullptr.
HBITMAP CreateDIBSection(HDC hdc, const BITMAPINFO* info, UINT usage, void** bits, HANDLE section,
                         DWORD offset);
// A bitmap in the format of the DC's device (the screen's depth for the display DC, the selected
// bitmap's format for a memory DC).
HBITMAP CreateCompatibleBitmap(HDC hdc, int width, int height);
// Selects a bitmap into a memory DC; answers the bitmap selected before, nullptr on failure
// (a bitmap can be selected into one DC at a time).
HGDIOBJ SelectObject(HDC hdc, HGDIOBJ obj);
// Deletes a bitmap; FALSE while it is selected into a DC.
BOOL DeleteObject(HGDIOBJ obj);

BOOL BitBlt(HDC dest, int x, int y, int width, int height, HDC source, int sourceX, int sourceY,
            DWORD rop);
// Copies a block of a caller's DIB (header, colour table and bits) to the DC, stretching by
// nearest pixel; the source rectangle of a bottom-up DIB is measured from its bottom row.
// Answers the number of scan lines copied, 0 on failure.
int StretchDIBits(HDC hdc, int destX, int destY, int destWidth, int destHeight, int sourceX,
                  int sourceY, int sourceWidth, int sourceHeight, const void* bits,
                  const BITMAPINFO* info, UINT usage, DWORD rop);
COLORREF GetPixel(HDC hdc, int x, int y);
COLORREF SetPixel(HDC hdc, int x, int y, COLORREF color);

// The colour profile of a DC's device: there is no colour system, so always FALSE
// (ERROR_NOT_SUPPORTED) and nothing is written.
BOOL GetICMProfileW(HDC hdc, DWORD* bufferSize, char16_t* fileName);

// The screen that the display DC describes. Headless default: 1920 x 1080, 32 bits, 96 DPI,
// 60 Hz; the window layer sets the real one at start-up and tests may set others. A refresh
// rate of 0 means "not reported".
void GdiSetScreenInfo(int width, int height, int bitsPerPixel, int dpi, int refreshRate = 60);

}  // namespace win
