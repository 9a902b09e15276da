/*
 * Exercises whole-bitmap operations: halving, turning, greying, tiling, blending and undoing
 * premultiplication. The larger tests fill sources from seeded generators and recompute each
 * result with a plain per-pixel formula, against which the optimized code must agree. Smaller ones
 * use a few chosen pixels whose results can be worked by hand. Formats and sizes an operation
 * cannot handle must fail its assertion, while rectangles that miss a bitmap are clipped or
 * answered with false.
 */
#include "image/bitmaps/SysBitmapUtils.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <vector>

#include "image/bitmaps/SysBitmapAlphaUtils.h"

using namespace kyv;

namespace {

// Equal sizes and seeds give equal bitmaps, which lets a test keep an untouched twin of one it
// changes in place. Braced initialization evaluates the generator calls from left to right, so the
// channel values do not depend on the compiler.
TRef<TSysDirectWrapper> Bitmap32(int w, int h, std::uint32_t seed = 1) {
  auto b = CreateWrappedDirectBitmap(w, h, PixelFormatA8R8G8B8);
  std::mt19937 rng(seed);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      TFColorA& p = b->View32(y)[x];
      p = TFColorA{std::uint8_t(rng()), std::uint8_t(rng()), std::uint8_t(rng()),
                   std::uint8_t(rng())};
    }
  return b;
}

// Counts progress reports and answers true each time, so the counted operation is not cut short.
struct ProgressCount {
  int Calls = 0;
  bool Note(float) {
    ++Calls;
    return true;
  }
};

}  // namespace

// A destination pixel (x, y) is the weighted mean of the 3 x 3 source samples around (2x, 2y). The
// weights 1, 2, 1 multiply across and down and add up to 16, and the division drops the remainder.
TEST(BitmapUtils, HalveMatchesTheClampedFilter) {
  // Destinations of exactly half, smaller and larger than half the source, in both depths.
  struct Case {
    int SW, SH, DW, DH;
  } cases[] = {{5, 5, 2, 2}, {8, 6, 4, 3},   {7, 9, 2, 5},  {3, 3, 3, 3},
               {1, 1, 2, 2}, {17, 11, 8, 5}, {20, 6, 3, 3}, {2, 9, 1, 4}};
  for (TPixelFormat* format : {PixelFormatA8R8G8B8, PixelFormatR8G8B8}) {
    const int bpp = format->BytesPerPixel;
    for (const Case& c : cases) {
      auto src = CreateWrappedDirectBitmap(c.SW, c.SH, format);
      // The seed depends on the size alone, so both depths draw from the same byte sequence and a
      // failure repeats.
      std::mt19937 rng(c.SW * 100 + c.SH);
      for (int y = 0; y < c.SH; ++y)
        for (int i = 0; i < c.SW * bpp; ++i) src->ScanLines[y][i] = std::uint8_t(rng());
      auto dst = CreateWrappedDirectBitmap(c.DW, c.DH, format);
      ProgressCount count;
      // Progress is taken from the source bitmap here, not from the destination.
      src->OnProgress = TProgressCallback::Bind<ProgressCount, &ProgressCount::Note>(&count);
      bpp == 4 ? HalveBitmap32(src.Get(), dst.Get()) : HalveBitmap24(src.Get(), dst.Get());
      // Number of destination rows backed by a full pair of source rows. For 5 x 5 to 2 x 2 it is
      // 2, giving 1 + 1 + 2 + 1 = 5 calls. For 1 x 1 to 2 x 2 it is 0, and max() keeps the first
      // term from going negative.
      int b = std::min(c.SH / 2, c.DH);
      // One call per inner row, one after row 0, one per row of the two edge passes, the final
      // one.
      EXPECT_EQ(count.Calls, std::max(b - 1, 0) + 1 + c.DH + 1);
      const int w[3] = {1, 2, 1};
      for (int y = 0; y < c.DH; ++y)
        for (int x = 0; x < c.DW; ++x)
          for (int ch = 0; ch < bpp; ++ch) {
            int sum = 0;
            for (int j = -1; j <= 1; ++j)
              for (int i = -1; i <= 1; ++i) {
                // Samples beyond an edge repeat the edge pixel. Column 0 asks for source column -1
                // and gets 0; with a 3-wide destination over a 3-wide source, column 2 asks for 3
                // to 5 and gets 2 each time.
                int sx = std::clamp(2 * x + i, 0, c.SW - 1);
                int sy = std::clamp(2 * y + j, 0, c.SH - 1);
                sum += w[i + 1] * w[j + 1] * src->ScanLines[sy][sx * bpp + ch];
              }
            ASSERT_EQ(dst->ScanLines[y][x * bpp + ch], sum / 16)
                << bpp << ": " << c.SW << "x" << c.SH << " -> " << x << "," << y;
          }

      // Straight 32-bit pixels halved premultiplied: the same filter over the premultiplied
      // samples (alpha 255 keeps the channels, otherwise c × a >> 8), and no progress.
      if (bpp != 4) continue;
      auto premultiplied = CreateWrappedDirectBitmap(c.DW, c.DH, PixelFormatA8r8g8b8);
      // The counter is still bound to the source, so it is cleared to show that this variant
      // reports nothing.
      count.Calls = 0;
      HalvePremultipliedBitmap32(src.Get(), premultiplied.Get());
      EXPECT_EQ(count.Calls, 0);
      for (int y = 0; y < c.DH; ++y)
        for (int x = 0; x < c.DW; ++x)
          for (int ch = 0; ch < 4; ++ch) {
            int sum = 0;
            for (int j = -1; j <= 1; ++j)
              for (int i = -1; i <= 1; ++i) {
                const std::uint8_t* p = src->ScanLines[std::clamp(2 * y + j, 0, c.SH - 1)] +
                                        std::clamp(2 * x + i, 0, c.SW - 1) * 4;
                // Each sample is premultiplied and truncated before it is weighted, and alpha
                // passes unscaled. Filtering first and premultiplying the mean would round
                // differently and fail the exact comparison.
                const int v = ch == 3 || p[3] == 255 ? p[ch] : p[ch] * p[3] >> 8;
                sum += w[i + 1] * w[j + 1] * v;
              }
            ASSERT_EQ(premultiplied->ScanLines[y][x * 4 + ch], sum / 16)
                << "premultiplied " << c.SW << "x" << c.SH << " -> " << x << "," << y;
          }
    }
  }
  auto src24 = CreateWrappedDirectBitmap(4, 4, PixelFormatR8G8B8);
  // The destination has 4 bytes per pixel where the 24-bit routine requires 3.
  EXPECT_THROW(HalveBitmap24(src24.Get(), Bitmap32(2, 2).Get()), EAssertionFailed);
}

// The old alpha of 9 is discarded: the new one is the largest channel, so the four pixels get 0,
// 255, 100 and 200. Equal channels, black included, become white, leaving their brightness to
// alpha alone.
TEST(BitmapUtils, AlphaFromMaxChannel) {
  auto b = CreateWrappedDirectBitmap(4, 1, PixelFormatA8R8G8B8);
  TFColorA* p = b->View32(0);
  p[0] = {0, 0, 0, 9};
  p[1] = {255, 0, 0, 9};
  p[2] = {100, 100, 100, 9};
  p[3] = {200, 100, 50, 9};
  AlphaFromMaxChannel(b.Get());
  EXPECT_EQ(p[0], (TFColorA{255, 255, 255, 0}));
  EXPECT_EQ(p[1], (TFColorA{255, 0, 0, 255}));  // v = 0: colour unchanged
  EXPECT_EQ(p[2], (TFColorA{255, 255, 255, 100}));
  // v = 105 * 155 * 205 = 3336375; B 200 + 55v/255^3 = 211, G 100 + 155v/255^3 = 131,
  // R 50 + 205v/255^3 = 91.
  EXPECT_EQ(p[3], (TFColorA{211, 131, 91, 200}));
  // Also 32 bits wide, but with red and blue exchanged, and still refused.
  auto rgb = CreateWrappedDirectBitmap(1, 1, PixelFormatA8B8G8R8);
  EXPECT_THROW(AlphaFromMaxChannel(rgb.Get()), EAssertionFailed);
}

TEST(BitmapUtils, Rotations) {
  // The sizes cover an odd number of rows, where the middle row of an in-place half turn is
  // swapped with itself, as well as a single row.
  for (auto [w, h] : {std::pair{3, 3}, std::pair{2, 3}, std::pair{4, 1}}) {
    auto src = Bitmap32(w, h, 7);
    // Same seed as src, because the half turn overwrites its bitmap and src has to keep the
    // original pixels.
    auto turned = Bitmap32(w, h, 7);
    Rotate180Bitmap32(turned.Get());
    auto cw = CreateWrappedDirectBitmap(h, w, PixelFormatA8R8G8B8);
    auto ccw = CreateWrappedDirectBitmap(h, w, PixelFormatA8R8G8B8);
    RotateCWBitmap32(src.Get(), cw.Get());
    RotateCCWBitmap32(src.Get(), ccw.Get());
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        const TFColorA& p = src->View32(y)[x];
        // In a w x h source, (x, y) goes to (w - 1 - x, h - 1 - y) for the half turn, (h - 1 - y,
        // x) clockwise and (y, w - 1 - x) counterclockwise. The quarter turns thus need a
        // destination of h x w.
        EXPECT_EQ(turned->View32(h - 1 - y)[w - 1 - x], p);
        EXPECT_EQ(cw->View32(x)[h - 1 - y], p);
        EXPECT_EQ(ccw->View32(w - 1 - x)[y], p);
      }
  }
  // 24 bits: a 2-wide, 3-high bitmap turned clockwise puts (0, 0) at (2, 0).
  auto src = CreateWrappedDirectBitmap(2, 3, PixelFormatR8G8B8);
  src->View24(0)[0] = TFColor{1, 2, 3};
  auto dst = CreateWrappedDirectBitmap(3, 2, PixelFormatR8G8B8);
  RotateCWBitmap24(src.Get(), dst.Get());
  EXPECT_EQ(dst->View24(0)[2], (TFColor{1, 2, 3}));
  Rotate180Bitmap24(src.Get());
  EXPECT_EQ(src->View24(2)[1], (TFColor{1, 2, 3}));
  // A 2 x 3 bitmap cannot be its own destination, which would have to be 3 x 2.
  EXPECT_THROW(RotateCWBitmap24(src.Get(), src.Get()), EAssertionFailed);
}

TEST(BitmapUtils, GreyOpacityAndAlphaRect) {
  auto b = CreateWrappedDirectBitmap(3, 2, PixelFormatA8R8G8B8);
  SysBitmapFillRect(b.Get(), TRect{0, 0, 3, 2}, ColorFromRGBA(30, 60, 91, 255));
  EXPECT_TRUE(IsBitmapOpaque(b.Get()));
  // Clipping to the 3 x 2 bitmap leaves the single pixel (2, 1). One alpha of 254 is enough to
  // make the bitmap not opaque.
  SetAlphaRect(b.Get(), TRect{2, 1, 10, 10}, 254);
  EXPECT_FALSE(IsBitmapOpaque(b.Get()));
  EXPECT_EQ(b->View32(1)[2].A, 254);
  EXPECT_EQ(b->View32(1)[1].A, 255);
  MakeBitmapGrayDisabled(b.Get());
  // The grey is the mean (30 + 60 + 91) / 3 = 60, and disabling also quarters the alpha: 254 / 4 =
  // 63.
  EXPECT_EQ(b->View32(1)[2], (TFColorA{60, 60, 60, 63}));
  // A null bitmap is accepted and ignored here, and counts as not opaque below.
  MakeBitmapGray(nullptr);
  EXPECT_FALSE(IsBitmapOpaque(nullptr));
  // A format without alpha is opaque whatever its pixels hold.
  EXPECT_TRUE(IsBitmapOpaque(CreateWrappedDirectBitmap(1, 1, PixelFormatR8G8B8).Get()));
  auto a8 = CreateWrappedDirectBitmap(5, 1, PixelFormatA8);
  std::fill(a8->View8(0), a8->View8(0) + 5, 255);
  EXPECT_TRUE(IsBitmapOpaque(a8.Get()));
  // Clears the fifth of five pixels, so a check that works in groups of four must also look at the
  // remainder.
  a8->View8(0)[4] = 0;
  EXPECT_FALSE(IsBitmapOpaque(a8.Get()));
}

TEST(BitmapUtils, TileAnchorsAtTheDestinationCorner) {
  auto tile = Bitmap32(16, 16, 3);
  auto dst = CreateWrappedDirectBitmap(40, 30, PixelFormatA8R8G8B8);
  // The source rectangle is a 10 x 10 part of the tile, and the clip cuts the destination's left
  // side from column 5 to 12.
  const TRect destRect{5, 5, 35, 25}, sourceRect{2, 3, 12, 13}, clip{12, 0, 100, 100};
  TileBitmapRect(dst.Get(), tile.Get(), destRect, sourceRect, clip);
  for (int y = 0; y < 30; ++y)
    for (int x = 0; x < 40; ++x) {
      bool inside = x >= 12 && x < 35 && y >= 5 && y < 25;
      // The pattern starts at the destination corner, not at the clip edge. Column 12 therefore
      // shows source column 2 + (12 - 5) % 10 = 9 and not 2.
      TFColorA expected = inside ? tile->View32(3 + (y - 5) % 10)[2 + (x - 5) % 10] : TFColorA{};
      ASSERT_EQ(dst->View32(y)[x], expected) << x << "," << y;
    }
  // A source from column 2 to 2 has no width, so there is nothing to repeat.
  EXPECT_THROW(TileBitmapRect(dst.Get(), tile.Get(), destRect, TRect{2, 2, 2, 9}, clip),
               EAssertionFailed);
}

TEST(BitmapUtils, AlphaBlendDraw) {
  auto dst = CreateWrappedDirectBitmap(3, 1, PixelFormatA8R8G8B8);
  auto src = CreateWrappedDirectBitmap(3, 1, PixelFormatA8R8G8B8);
  TFColorA* d = dst->View32(0);
  TFColorA* s = src->View32(0);
  d[0] = {10, 20, 30, 255};
  s[0] = {255, 255, 255, 255};
  d[1] = {0, 0, 200, 255};
  s[1] = {200, 0, 0, 128};
  d[2] = {1, 2, 3, 77};
  s[2] = {9, 9, 9, 0};
  EXPECT_TRUE(AlphaBlendDraw(dst.Get(), 0, 0, 3, 1, src.Get(), 0, 0));
  EXPECT_EQ(d[0], (TFColorA{255, 255, 255, 255}));
  EXPECT_EQ(d[1].A, 255);
  // ra 255, w 127, r 4113: blue (0 * 127 + 200 * 128) * 4113 >> 20 = 100, red 99.
  EXPECT_EQ(d[1].B, 100);
  EXPECT_EQ(d[1].R, 99);
  // Source alpha 0 leaves the destination pixel alone, including its own alpha of 77.
  EXPECT_EQ(d[2], (TFColorA{1, 2, 3, 77}));
  // Column 3 is past the destination, and in the next call row 1 is past the source. Either way no
  // pixel overlaps and the answer is false.
  EXPECT_FALSE(AlphaBlendDraw(dst.Get(), 3, 0, 3, 1, src.Get(), 0, 0));
  EXPECT_FALSE(AlphaBlendDraw(dst.Get(), 0, 0, 3, 1, src.Get(), 0, 1));
}

TEST(AlphaUtils, UnpremultiplyBitmap) {
  auto b = CreateWrappedDirectBitmap(4, 1, PixelFormatA8R8G8B8);
  TFColorA* p = b->View32(0);
  p[0] = {100, 50, 25, 128};
  p[1] = {1, 2, 3, 0};
  p[2] = {1, 2, 3, 255};
  p[3] = {200, 50, 0, 100};
  UnpremultiplyBitmap(b.Get(), ColorFromRGBA(7, 8, 9, 10));
  // The factor is 65280 / 128 = 510, and 100 * 510 >> 8 = 199. Truncation makes 50 come back as 99
  // and 25 as 49.
  EXPECT_EQ(p[0], (TFColorA{199, 99, 49, 128}));  // table entry 510
  // Colour cannot be recovered at alpha 0, so the pixel takes the given replacement, stored as
  // blue 9, green 8, red 7, alpha 10.
  EXPECT_EQ(p[1], (TFColorA{9, 8, 7, 10}));
  EXPECT_EQ(p[2], (TFColorA{1, 2, 3, 255}));
  EXPECT_EQ(p[3], (TFColorA{255, 127, 0, 100}));  // 200 above alpha 100 saturates
  auto wrong = CreateWrappedDirectBitmap(1, 1, PixelFormatA8r8g8b8);
  EXPECT_THROW(UnpremultiplyBitmap(wrong.Get(), 0), EAssertionFailed);
}

TEST(AlphaUtils, RowBlend) {
  EXPECT_EQ(RowBlendHook, &RowBlend);
  std::mt19937 rng(5);
  // 67 is 64 + 3 bytes, which leaves a tail shorter than a machine word.
  std::vector<std::uint8_t> a(67), b(67), out(67);
  for (auto& v : a) v = std::uint8_t(rng());
  for (auto& v : b) v = std::uint8_t(rng());
  // The weight belongs to the first source and runs from 0 to 256, so both ends must reproduce one
  // input exactly.
  RowBlend(out.data(), a.data(), b.data(), 67, 0);
  EXPECT_EQ(out, b);
  RowBlend(out.data(), a.data(), b.data(), 67, 256);
  EXPECT_EQ(out, a);
  RowBlend(out.data(), a.data(), b.data(), 67, 100);
  for (int i = 0; i < 67; ++i) {
    // Integer division rounds toward zero. With a = 0 and b = 255, the step is -25500 / 256 = -99
    // and the result 156.
    int exact = b[i] + (100 * (a[i] - b[i])) / 256;
    if (i >= 64)
      EXPECT_EQ(out[i], exact);  // the tail goes byte by byte
    else
      EXPECT_LE(std::abs(out[i] - exact), 1) << i;  // a borrow may move a channel by one
  }
}
