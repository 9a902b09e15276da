/*
 * Thin wrappers over GDI that make a memory DC and a DIB section, checking the bitmap header
 * first. Before the bitmap is freed, the replaced object is selected back or the DC is freed.
 */
#include "image/codecs/SysPngTypes.h"

#include "core/base/kvExceptions.h"

namespace kyv::SysPngTypes {

win::HDC NewImageDC() {
  return win::CreateCompatibleDC(nullptr);
}

win::HBITMAP NewImageBitmap(win::HDC dc, const TPngBitmapInfo& info, win::UINT usage, void** bits) {
  // Cleared before the checks, so a failed call leaves no stale address behind.
  if (bits) *bits = nullptr;
  if (usage != 0) AssertFailed("", "SysPngTypes", 312);
  const win::BITMAPINFOHEADER& h = info.bmiHeader;
  switch (h.biBitCount) {
    case 1:
    case 2:
    case 4:
    case 8:
    case 24:
    case 32:
      break;
    default:
      AssertFailed("", "SysPngTypes", 323);
  }
  // Only a zero height is refused: GDI reads a negative one as rows stored top to bottom.
  KYV_ASSERT(h.biWidth > 0 && h.biHeight != 0, "");
  return win::CreateDIBSection(dc, reinterpret_cast<const win::BITMAPINFO*>(&info),
                               win::DIB_RGB_COLORS, bits, nullptr, 0);
}

win::HGDIOBJ SelectImageObject(win::HDC dc, win::HGDIOBJ obj) {
  return win::SelectObject(dc, obj);
}

void FreeImageObject(win::HGDIOBJ obj) {
  win::DeleteObject(obj);
}

void FreeImageDC(win::HDC dc) {
  win::DeleteDC(dc);
}

}  // namespace kyv::SysPngTypes
