// System bitmaps whose rows are separate heap blocks of exactly the row's bytes, so that
// AddressSanitizer catches any read or write past a row's first or last pixel.
#pragma once

#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "image/bitmaps/SysBitmap.h"
#include "image/bitmaps/qxPixelFormat.h"

namespace kyvtest {

class ExactBitmap {
 public:
  ExactBitmap(std::int32_t width, std::int32_t height, kyv::TPixelFormat* format) {
    const std::size_t rowBytes = std::size_t(width) * format->BytesPerPixel;
    kyv::TScanLines lines;
    for (std::int32_t y = 0; y < height; ++y) {
      FRows.emplace_back(new std::uint8_t[rowBytes]);
      std::memset(FRows.back().get(), 0, rowBytes);
      lines.push_back(FRows.back().get());
    }
    FBitmap =
        kyv::MakeRef<kyv::TSysBitmap>(kyv::TPoint{width, height}, format, std::move(lines), 0);
  }
  kyv::TSysBitmap* Get() const { return FBitmap.Get(); }
  kyv::TSysBitmap* operator->() const { return FBitmap.Get(); }
  std::uint8_t* Pixel(std::int32_t x, std::int32_t y) const {
    return FBitmap->ScanLines[y] + std::size_t(x) * FBitmap->BytesPerPixel();
  }

 private:
  // Declared first: the bitmap borrows the rows and must go before them.
  std::vector<std::unique_ptr<std::uint8_t[]>> FRows;
  kyv::TRef<kyv::TSysBitmap> FBitmap;
};

}  // namespace kyvtest
