#include "image/codecs/SysPngTypes.h"

#include <cstdlib>

#include "core/base/kvExceptions.h"

namespace kyv::SysPngTypes {

void TImageBitmap::Dispose() {
  std::free(Bits);
  Bits = nullptr;
  Size = 0;
  TImageObject::Dispose();
}

void TImageDC::Dispose() {
  Bitmap.Reset();
  Palette.Reset();
  TRefObject::Dispose();
}

HDC NewImageDC() {
  return new TImageDC();
}

HBITMAP NewImageBitmap(HDC, const TPngBitmapInfo& info, win::UINT usage, void** bits) {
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
  KYV_ASSERT(h.biWidth > 0 && h.biHeight != 0, "");
  std::int64_t pitch = (static_cast<std::int64_t>(h.biBitCount) * h.biWidth + 31) / 32 * 4;
  std::int64_t rows = h.biHeight < 0 ? -static_cast<std::int64_t>(h.biHeight) : h.biHeight;
  auto bitmap = TRef<TImageBitmap>::Adopt(new TImageBitmap());
  bitmap->Header = h;
  bitmap->Pitch = static_cast<std::int32_t>(pitch);
  bitmap->Size = static_cast<std::size_t>(pitch * rows);
  // calloc: large pictures get their zeroed pages from the system on first touch.
  bitmap->Bits = static_cast<std::uint8_t*>(std::calloc(bitmap->Size, 1));
  if (!bitmap->Bits) throw std::bad_alloc();
  if (bits) *bits = bitmap->Bits;
  return bitmap.Detach();
}

HGDIOBJ SelectImageObject(HDC dc, HGDIOBJ obj) {
  if (!dc || !obj) return nullptr;
  if (auto* bitmap = dynamic_cast<TImageBitmap*>(obj)) {
    HGDIOBJ old = dc->Bitmap.Get();
    dc->Bitmap = TRef<TImageBitmap>(bitmap);
    return old;
  }
  if (auto* palette = dynamic_cast<TImagePalette*>(obj)) {
    HGDIOBJ old = dc->Palette.Get();
    dc->Palette = TRef<TImagePalette>(palette);
    return old;
  }
  return nullptr;
}

void FreeImageObject(HGDIOBJ obj) {
  SafeFree(obj);
}

void FreeImageDC(HDC dc) {
  SafeFree(dc);
}

}  // namespace kyv::SysPngTypes
