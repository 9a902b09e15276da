// The image memory of the PNG reader: a DIB section of the platform's GDI, in the bottom-up DIB
// layout, selected into a memory DC of its own.
#pragma once

#include "platform/gdi/WinGdi.h"

namespace kyv::SysPngTypes {

// A bitmap information header followed by a full colour table.
struct alignas(4) TPngBitmapInfo {
  win::BITMAPINFOHEADER bmiHeader;
  win::RGBQUAD bmiColors[256];
};

// A memory DC with nothing of the reader's selected; the caller owns it (FreeImageDC).
win::HDC NewImageDC();
// A bitmap of the header's size and bit count with zeroed memory, whose address goes to bits.
// Only colour usage 0 and bit counts 1, 2, 4, 8, 24 and 32 are accepted (assertion failures
// otherwise); nil when the memory cannot be had. The caller owns the bitmap (FreeImageObject).
win::HBITMAP NewImageBitmap(win::HDC dc, const TPngBitmapInfo& info, win::UINT usage, void** bits);
// Puts a bitmap into the DC and answers the one it replaces; as with GDI, that one stays its
// creator's to free.
win::HGDIOBJ SelectImageObject(win::HDC dc, win::HGDIOBJ obj);
// Frees a bitmap that no DC holds any more.
void FreeImageObject(win::HGDIOBJ obj);
// Frees the DC; what was selected into it is then free to go.
void FreeImageDC(win::HDC dc);

}  // namespace kyv::SysPngTypes
