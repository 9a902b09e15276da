// The image memory of the PNG reader: a bitmap object that owns zeroed pixel memory in the
// bottom-up DIB layout, and a device-context object that holds the selected bitmap and palette.
// They carry the GDI handle names because the reader is written against that shape; they are
// plain reference-counted objects and never reach the platform's GDI layer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "core/base/SysObj.h"
#include "core/base/TRef.h"
#include "platform/gdi/WinGdi.h"

namespace kyv::SysPngTypes {

// A bitmap information header followed by a full colour table.
struct alignas(4) TPngBitmapInfo {
  win::BITMAPINFOHEADER bmiHeader;
  win::RGBQUAD bmiColors[256];
};

// Anything that can be selected into an image DC.
class TImageObject : public TRefObject {};

class TImageBitmap : public TImageObject {
 public:
  win::BITMAPINFOHEADER Header{};
  std::int32_t Pitch = 0;  // bytes per row, a multiple of 4
  std::size_t Size = 0;    // Pitch × height
  std::uint8_t* Bits = nullptr;

 protected:
  void Dispose() override;
};

class TImagePalette : public TImageObject {
 public:
  std::vector<win::RGBQUAD> Entries;
};

class TImageDC : public TRefObject {
 public:
  TRef<TImageBitmap> Bitmap;
  TRef<TImagePalette> Palette;

 protected:
  void Dispose() override;
};

using HGDIOBJ = TImageObject*;
using HBITMAP = TImageBitmap*;
using HPALETTE = TImagePalette*;
using HDC = TImageDC*;

// Zeroed memory for the planes of a picture; nil when it cannot be had. Large blocks come
// straight from the system, in huge pages where it offers them: a big picture then costs a few
// page faults instead of one per 4 KiB. FreeImageMemory takes the size that was asked for.
std::uint8_t* AllocImageMemory(std::size_t size);
void FreeImageMemory(std::uint8_t* memory, std::size_t size);

// A DC with nothing selected; the caller owns it (FreeImageDC).
HDC NewImageDC();
// A bitmap of the header's size and bit count with zeroed memory, whose address goes to bits.
// Only colour usage 0 and bit counts 1, 2, 4, 8, 24 and 32 are accepted (assertion failures
// otherwise); the caller owns the bitmap (FreeImageObject).
HBITMAP NewImageBitmap(HDC dc, const TPngBitmapInfo& info, win::UINT usage, void** bits);
// Puts a bitmap or a palette into the DC, which holds a reference while it is selected, and
// answers the object of the same kind that it replaces (nil when none); as with GDI, that one
// stays its creator's to free.
HGDIOBJ SelectImageObject(HDC dc, HGDIOBJ obj);
// Releases the caller's reference; the memory goes when no DC holds the object either.
void FreeImageObject(HGDIOBJ obj);
// Releases the DC and what is selected into it.
void FreeImageDC(HDC dc);

}  // namespace kyv::SysPngTypes
