/*
 * Serves pixel reads from a framed-tile view by mapping view coordinates back to the source,
 * without storing any view pixels. The constructor fixes the tile size, the enlarged view size and
 * a per-column frame table. The public readers check the buffer and the pixel size, then hand over
 * to CopyRun, which locates its first pixel through TileSourceCoord and from there steps along the
 * source row using the table. AxisOffset and the table must agree on the slot layout, a tile plus
 * two frame pixels.
 */
#include "image/bitmaps/TileBitmap.h"

#include <algorithm>
#include <cstring>

#include "core/base/kvExceptions.h"

namespace kyv {

namespace {

// Offset of the source coordinate for view coordinate v along one axis: 2q for the leading
// frame of slot q, 2q + 1 inside the tile, 2q + 2 for the trailing frame.
std::int32_t AxisOffset(std::int32_t v, std::int32_t tile, bool& border) {
  // With tile 4 a slot is 6 wide: view 0 and 1 both map to source 0, view 4 and 5 to source 3
  // (offsets 1 and 2), and view 6 opens the next slot at source 4.
  const std::int32_t slot = tile + 2;
  const std::int32_t q = v / slot, f = v % slot;
  border = f == 0 || f == tile + 1;
  if (f == 0) return 2 * q;
  if (f == tile + 1) return 2 * q + 2;
  return 2 * q + 1;
}

}  // namespace

TTileBitmap::TTileBitmap(TSysBitmap* source, std::int32_t columns, std::int32_t rows,
                         bool ownsSource)
    : Source(ownsSource ? TRef<TSysBitmap>::Adopt(source) : TRef<TSysBitmap>(source)),
      OwnsSource(ownsSource) {
  KYV_ASSERT(source, "");
  const std::int32_t bpp = source->BytesPerPixel();
  KYV_ASSERT(bpp >= 1 && bpp <= 4, "");
  // A tile without pixels would make its frame copy a column outside the source.
  KYV_ASSERT(columns >= 1 && rows >= 1, "");
  KYV_ASSERT(columns <= source->Width && rows <= source->Height, "");
  // Division rounds down while Width keeps every source column: 10 columns in 3 tiles give
  // TileWidth 3 and Width 16, so view column 15 begins a further slot.
  TileWidth = source->Width / columns;
  TileHeight = source->Height / rows;
  Width = source->Width + 2 * columns;
  Height = source->Height + 2 * rows;
  PixelFormat = source->PixelFormat;
  BorderColumns.resize(static_cast<std::size_t>(Width));
  for (std::int32_t c = 0; c < Width; ++c) {
    // Same slot arithmetic as AxisOffset; if one changes, the other must follow, since CopyRun
    // takes its start from one and its steps from the other.
    std::int32_t f = c % (TileWidth + 2);
    BorderColumns[static_cast<std::size_t>(c)] = f == 0 || f == TileWidth + 1;
  }
}

void TTileBitmap::Dispose() {
  Source.Reset();
  TBitmap::Dispose();
}

void TileSourceCoord(const TTileBitmap* view, std::int32_t x, std::int32_t y,
                     std::int32_t& columnOffset, std::int32_t& rowOffset, bool& rowIsBorder) {
  bool columnIsBorder;
  // The column's frame flag is dropped here because CopyRun needs it for each column and reads it
  // from BorderColumns.
  columnOffset = AxisOffset(x, view->TileWidth, columnIsBorder);
  rowOffset = AxisOffset(y, view->TileHeight, rowIsBorder);
}

template <class TPixel>
void TTileBitmap::CopyRun(TPixel* out, std::int32_t x, std::int32_t y, std::int32_t count) const {
  // The source rows are only valid inside the view.
  KYV_ASSERT(x >= 0 && y >= 0 && count >= 0 && y < Height && count <= Width - x, "");
  // An empty run may start at x == Width, where there is no source pixel to point at, so it must
  // leave before the lookup.
  if (count == 0) return;
  std::int32_t ox, oy;
  bool borderRow;
  TileSourceCoord(this, x, y, ox, oy, borderRow);
  // The offsets are needed only for the first pixel; the loop below keeps p in step by itself.
  const TPixel* p = reinterpret_cast<const TPixel*>(Source->ScanLines[y - oy]) + (x - ox);
  const std::uint8_t* border = BorderColumns.data() + x;
  for (std::int32_t i = 0; i < count; ++i) {
    out[i] = *p;
    if constexpr (sizeof(TPixel) == 4) {
      // Only alpha is cleared. The colour stays that of the tile's edge, so filtering across the
      // frame fades out without mixing in a foreign colour.
      if (borderRow || border[i]) out[i].A = 0;
    }
    // Stepping into or out of a frame column repeats the edge pixel; two adjacent frame
    // columns belong to two tiles and move on.
    if (i < count - 1 && border[i + 1] == border[i]) ++p;
  }
}

void TTileBitmap::GetPixels8(std::span<std::uint8_t> buffer, std::int32_t position, std::int32_t x,
                             std::int32_t y, std::int32_t count) {
  // The sum is 64-bit so a large position plus count can't wrap. position counts elements, not
  // bytes, and count isn't clipped: CopyRun asserts that the run fits the view.
  KYV_ASSERT(position >= 0 && std::int64_t(buffer.size()) >= std::int64_t(position) + count, "");
  KYV_ASSERT(BytesPerPixel() == 1, "");
  CopyRun(buffer.data() + position, x, y, count);
}

void TTileBitmap::GetPixels16(std::span<std::uint16_t> buffer, std::int32_t position,
                              std::int32_t x, std::int32_t y, std::int32_t count) {
  KYV_ASSERT(position >= 0 && std::int64_t(buffer.size()) >= std::int64_t(position) + count, "");
  KYV_ASSERT(BytesPerPixel() == 2, "");
  CopyRun(buffer.data() + position, x, y, count);
}

void TTileBitmap::GetPixels24(std::span<TFColor> buffer, std::int32_t position, std::int32_t x,
                              std::int32_t y, std::int32_t count) {
  KYV_ASSERT(position >= 0 && std::int64_t(buffer.size()) >= std::int64_t(position) + count, "");
  KYV_ASSERT(BytesPerPixel() == 3, "");
  CopyRun(buffer.data() + position, x, y, count);
}

void TTileBitmap::GetPixels32(std::span<TFColorA> buffer, std::int32_t position, std::int32_t x,
                              std::int32_t y, std::int32_t count) {
  KYV_ASSERT(position >= 0 && std::int64_t(buffer.size()) >= std::int64_t(position) + count, "");
  KYV_ASSERT(BytesPerPixel() == 4, "");
  CopyRun(buffer.data() + position, x, y, count);
}

std::int32_t TTileBitmap::GetPixels(std::span<std::uint8_t> buffer, std::int32_t position,
                                    std::int32_t x, std::int32_t y, std::int32_t count) {
  KYV_ASSERT(x >= 0 && y >= 0 && x < Width && y < Height,
             ClassName() + ".GetPixels (X,Y) out of Bitmap.Size");
  KYV_ASSERT(position >= 0, ClassName() + ".GetPixels - Offset out of Bounds");
  // Unlike the typed readers, this one shortens a run that passes the right edge; a zero or
  // negative count yields 0 bytes.
  const std::int32_t n = std::min(count, Width - x);
  if (n < 1) return 0;
  const std::int32_t bpp = BytesPerPixel();
  const std::int64_t bytes = std::int64_t(n) * bpp;
  KYV_ASSERT(std::int64_t(buffer.size()) - position >= bytes,
             ClassName() + ".GetPixels - Not Enought Pixel Buffer Space");
  std::uint8_t* out = buffer.data() + position;
  switch (bpp) {
    case 1:
      CopyRun(out, x, y, n);
      break;
    case 2: {
      // CopyRun writes whole elements, and a byte buffer at an arbitrary position needn't be
      // aligned for words, hence the temporary run.
      std::vector<std::uint16_t> run(static_cast<std::size_t>(n));
      CopyRun(run.data(), x, y, n);
      // Words go out low byte first.
      for (std::int32_t i = 0; i < n; ++i) {
        out[2 * i] = static_cast<std::uint8_t>(run[i]);
        out[2 * i + 1] = static_cast<std::uint8_t>(run[i] >> 8);
      }
      break;
    }
    case 3: {
      std::vector<TFColor> run(static_cast<std::size_t>(n));
      CopyRun(run.data(), x, y, n);
      std::memcpy(out, run.data(), static_cast<std::size_t>(bytes));
      break;
    }
    case 4: {
      std::vector<TFColorA> run(static_cast<std::size_t>(n));
      CopyRun(run.data(), x, y, n);
      std::memcpy(out, run.data(), static_cast<std::size_t>(bytes));
      break;
    }
    default:
      KYV_ASSERT_FAIL("");
  }
  return static_cast<std::int32_t>(bytes);
}

}  // namespace kyv
