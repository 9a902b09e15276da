// A read-only view that shows a system bitmap cut into a grid of tiles, each tile framed by a
// copy of its own edge pixels, so that a texture made of one tile filters cleanly at its
// borders (a bilinear sample there meets the tile's own edge colour, not its neighbour's). In
// 32-bit views the frame is fully transparent.
#pragma once

#include <cstdint>
#include <vector>

#include "core/base/TRef.h"
#include "image/bitmaps/SysBitmap.h"

namespace kyv {

class TTileBitmap : public TBitmap {
  KYV_BITMAP_CLASS(TTileBitmap, TBitmap)
 public:
  // Read at every call: changes to the source show through.
  TRef<TSysBitmap> Source;
  std::int32_t TileWidth = 0;
  std::int32_t TileHeight = 0;
  bool OwnsSource = false;
  // One byte per view column: 1 for a frame column.
  std::vector<std::uint8_t> BorderColumns;

  // The source must have 1 to 4 bytes per pixel and at least one pixel per tile in each
  // direction (1 ≤ columns ≤ source width, 1 ≤ rows ≤ source height). With ownsSource the
  // view takes over the caller's reference; otherwise it adds its own.
  TTileBitmap(TSysBitmap* source, std::int32_t columns, std::int32_t rows, bool ownsSource);

  std::int32_t GetPixels(std::span<std::uint8_t> buffer, std::int32_t position, std::int32_t x,
                         std::int32_t y, std::int32_t count) override;
  // The run (x … x + count − 1, y) must lie inside the view.
  void GetPixels8(std::span<std::uint8_t> buffer, std::int32_t position, std::int32_t x,
                  std::int32_t y, std::int32_t count) override;
  void GetPixels16(std::span<std::uint16_t> buffer, std::int32_t position, std::int32_t x,
                   std::int32_t y, std::int32_t count) override;
  void GetPixels24(std::span<TFColor> buffer, std::int32_t position, std::int32_t x, std::int32_t y,
                   std::int32_t count) override;
  void GetPixels32(std::span<TFColorA> buffer, std::int32_t position, std::int32_t x,
                   std::int32_t y, std::int32_t count) override;

 protected:
  void Dispose() override;

 private:
  template <class TPixel>
  void CopyRun(TPixel* out, std::int32_t x, std::int32_t y, std::int32_t count) const;
};

// Where view pixel (x, y) comes from: source column x − columnOffset, source row
// y − rowOffset; rowIsBorder when y is a frame row.
void TileSourceCoord(const TTileBitmap* view, std::int32_t x, std::int32_t y,
                     std::int32_t& columnOffset, std::int32_t& rowOffset, bool& rowIsBorder);

}  // namespace kyv
