// The system's device-independent bitmap: a header with palette, pixel memory (a DIB section
// selected into a memory DC, or plain memory), a pointer per row, the two run-length decoders
// of BMP data, and drawing onto a DC with or without per-pixel alpha; and TDibBitmap, which
// presents a DIB as a system bitmap so that all bitmap code works on memory GDI can draw.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

#include "core/base/SysObj.h"
#include "image/bitmaps/SysBitmap.h"
#include "platform/gdi/WinGdi.h"

namespace kyv {

// The header and room for 256 colour entries (for 16 and 32 bits the first three entries are
// the red, green and blue masks).
struct TDibInfo {
  win::BITMAPINFOHEADER Header{};
  win::RGBQUAD Colors[256]{};
};
static_assert(sizeof(TDibInfo) == 1064);

class TFastDIB : public TRefObject {
 public:
  using TResizeEvent = std::function<void(TFastDIB* sender)>;

  // Called after every change of size or depth.
  TResizeEvent OnResize;
  win::HDC DC = nullptr;          // memory DC with the section selected
  win::HBITMAP Handle = nullptr;  // the DIB section
  std::int32_t BytesPerRow = 0;   // rows padded to 4 bytes
  std::int32_t AbsHeight = 0;
  std::int32_t Gap = 0;  // padding bytes at the end of each row
  std::uint8_t* Bits = nullptr;
  win::RGBQUAD* Colors = nullptr;  // Info.Colors
  TDibInfo Info;
  std::uint8_t RedBits = 0, GreenBits = 0, BlueBits = 0;
  // Pointer per row in memory order (row 0 is the bottom row of a bottom-up picture); empty
  // while there is no pixel memory.
  std::vector<std::uint8_t*> RowTable;
  bool UseDIBSection = true;

  TFastDIB();

  // Typed aliases of the row table; only the one for the bit count is meaningful.
  std::uint8_t* Row8(std::int32_t i) const { return RowTable[i]; }
  std::uint16_t* Row16(std::int32_t i) const {
    return reinterpret_cast<std::uint16_t*>(RowTable[i]);
  }
  TFColor* Row24(std::int32_t i) const { return reinterpret_cast<TFColor*>(RowTable[i]); }
  TFColorA* Row32(std::int32_t i) const { return reinterpret_cast<TFColorA*>(RowTable[i]); }

  std::int32_t Width() const { return Info.Header.biWidth; }
  std::int32_t Height() const { return Info.Header.biHeight; }  // negative: top-down
  std::int32_t BitCount() const { return Info.Header.biBitCount; }

  // (Re)creates the DIB; bits 0 means the screen's depth; with caller memory nothing is
  // allocated or freed. Pixel contents are not kept.
  void SetSizeEx(void* memory, std::int32_t width, std::int32_t height, std::int32_t bits,
                 std::int32_t red, std::int32_t green, std::int32_t blue);
  void SetSize(std::int32_t width, std::int32_t height, std::int32_t bits);
  // Takes size, depth, masks and palette from a packed BITMAPINFO of size bytes.
  void LoadHeader(const void* info, std::size_t size);
  // Decode BMP run-length data of size bytes into the rows. Runs and deltas are cut at the row
  // end, decoding stops at the last row or when the data ends; rows written so far stay.
  void DecodeRLE8(const std::uint8_t* data, std::size_t size);
  void DecodeRLE4(const std::uint8_t* data, std::size_t size);
  void Draw(win::HDC dc, std::int32_t x, std::int32_t y, std::int32_t width, std::int32_t height,
            std::int32_t sourceX, std::int32_t sourceY);
  // Draws with the straight per-pixel alpha of a 32-bit DIB (others as Draw).
  void AlphaDraw(win::HDC dc, std::int32_t x, std::int32_t y, std::int32_t width,
                 std::int32_t height, std::int32_t sourceX, std::int32_t sourceY);

 protected:
  void Dispose() override;

 private:
  void FreeMemory();

  bool FOwnsDC = false;
  bool FOwnsMemory = false;
  bool FOwnsSection = false;
  std::vector<std::uint8_t> FMemory;
};

class TDibBitmap : public TSysBitmap {
  KYV_BITMAP_CLASS(TDibBitmap, TSysBitmap)
 public:
  TFastDIB* Dib = nullptr;
  bool OwnsDib = false;

  // The DIB must be bottom-up and of the format's bit count.
  TDibBitmap(TFastDIB* dib, bool ownsDib, TPixelFormat* format);

 protected:
  void Dispose() override;
};

// The pixel format of a DIB depth: 8 "Y8", 15 "X1R5G5B5", 16 "R5G6B5", 24 "R8G8B8",
// 32 "A8R8G8B8"; any other depth is an assertion failure.
TPixelFormat* DibPixelFormat(std::int32_t bits);
std::int32_t ProbeScreenGreenBits();
TRef<TDibBitmap> CreateDibBitmap(TFastDIB* dib, bool ownsDib);
TRef<TDibBitmap> CreateDibBitmapSize(std::int32_t width, std::int32_t height, std::int32_t bits);
TRef<TBitmap> CreateDibBitmapFactory(std::int32_t width, std::int32_t height, TPixelFormat* format,
                                     TBitmapClass wanted, TBitmap* source,
                                     const TProgressCallback& progress);

// Unit start-up (InitBitmapUnits runs it).
void FastDIBInitialization();

}  // namespace kyv
