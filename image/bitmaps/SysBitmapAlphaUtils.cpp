/*
 * Undoes premultiplication in place through a table of factors, and mixes two byte rows by a
 * weight, four bytes at a time. The blend is reached through RowBlendHook, which is null until the
 * start-up function has run.
 */
#include "image/bitmaps/SysBitmapAlphaUtils.h"

#include <algorithm>
#include <cstring>

#include "image/bitmaps/SysPixelFormat.h"

namespace kyv {

TRowBlendFunc RowBlendHook = nullptr;

void UnpremultiplyBitmap(TSysBitmap* bitmap, TColorARGB color) {
  KYV_ASSERT(bitmap->PixelFormat == PixelFormatA8R8G8B8, "");
  const std::int32_t* table = UnpremultiplyFactors.data();
  TFColorA fill = ColorToFColorA(color);
  for (std::int32_t y = 0; y < bitmap->Height; ++y) {
    TFColorA* p = bitmap->View32(y);
    for (std::int32_t x = 0; x < bitmap->Width; ++x, ++p) {
      std::int32_t a = p->A;
      if (a == 0) {
        *p = fill;
      } else if (a != 255) {
        // The factor for alpha 128 is 510, so a channel of 100 becomes 51000 shifted down by 8,
        // which is 199.
        std::int32_t f = table[a];
        // A channel above its alpha is no valid premultiplied value: it saturates instead of
        // wrapping round.
        p->B = static_cast<std::uint8_t>(std::min((p->B * f) >> 8, 255));
        p->G = static_cast<std::uint8_t>(std::min((p->G * f) >> 8, 255));
        p->R = static_cast<std::uint8_t>(std::min((p->R * f) >> 8, 255));
      }
    }
  }
}

void RowBlend(std::uint8_t* dest, const std::uint8_t* a, const std::uint8_t* b,
              std::int32_t byteCount, std::int32_t w) {
  std::int32_t i = 0;
  // Times 256, a packed difference of up to 0x00FF00FF no longer fits a signed 32-bit value, so
  // the product is taken in 64 bits.
  const std::int64_t weight = w;
  for (; i + 4 <= byteCount; i += 4) {
    std::uint32_t wa, wb;
    std::memcpy(&wa, a + i, 4);
    std::memcpy(&wb, b + i, 4);
    std::int64_t al = wa & 0x00FF00FF, bl = wb & 0x00FF00FF;
    std::int64_t ah = (wa >> 8) & 0x00FF00FF, bh = (wb >> 8) & 0x00FF00FF;
    // The division truncates toward zero; a negative low channel borrows from its partner.
    std::uint32_t low = static_cast<std::uint32_t>(bl + (weight * (al - bl)) / 256) & 0x00FF00FF;
    std::uint32_t high = (static_cast<std::uint32_t>(bh + (weight * (ah - bh)) / 256) & 0x00FF00FF)
                         << 8;
    std::uint32_t out = low | high;
    std::memcpy(dest + i, &out, 4);
  }
  // The up to three bytes left over: b 10, a 20 and w 128 give 15.
  for (; i < byteCount; ++i) dest[i] = static_cast<std::uint8_t>(b[i] + (w * (a[i] - b[i])) / 256);
}

void SysBitmapAlphaUtilsInitialization() {
  RowBlendHook = RowBlend;
}

}  // namespace kyv
