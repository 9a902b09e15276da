/*
 * Tests the corner-aligned stretching of whole bitmaps, from the column map up to the public call.
 * BuildMap is checked against index and weight pairs, then BilinearStretch against hand-worked
 * 8-bit rows, plain copies at equal size and a floating-point model for 24 and 32 bits. The
 * remaining tests cover refusals: formats that do not fit, an unknown bitmap class, null and too
 * wide a source, with destinations prefilled in places to show that nothing was written. The
 * functions for a single depth are also called directly on TBitmapParams, which describe rows held
 * in a separate buffer.
 */
#include "image/draw/SysBilinearUtils.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include "core/base/kvExceptions.h"
#include "image/bitmaps/SysBitmap.h"
#include "image/bitmaps/qxPixelFormat.h"

namespace kyv {
namespace {

using SysBilinearUtils::TMap;

// The index names the left column and the weight is the share of its right neighbour in 256ths.
// Weight 256 takes the right neighbour alone, which lets the last position keep an index one short
// of the last column.
struct M {
  int index, weight;
};

// The expected list must have at least count entries, since the loop indexes it without a check.
void ExpectMap(int count, int sourceWidth, const std::vector<M>& expected) {
  std::vector<TMap> map(count);
  BuildMap(map.data(), count, sourceWidth);
  for (int i = 0; i < count; ++i) {
    EXPECT_EQ(map[i].Index, expected[i].index) << count << " from " << sourceWidth << ", " << i;
    EXPECT_EQ(map[i].Weight, expected[i].weight) << count << " from " << sourceWidth << ", " << i;
  }
}

TEST(SysBilinearUtilsTest, BuildMap) {
  // Position i falls at i × (3 − 1) / (5 − 1) = i / 2, so i = 3 gives 1.5: column 1 with weight
  // 128.
  ExpectMap(5, 3, {{0, 0}, {0, 128}, {1, 0}, {1, 128}, {1, 256}});
  // The step is 4 / 2 = 2. The last position, column 4, is written as column 3 with weight 256.
  ExpectMap(3, 5, {{0, 0}, {2, 0}, {3, 256}});
  ExpectMap(1, 7, {{5, 256}});  // one pixel wide: the source's last column
  // A single source column has no right neighbour, so the weight has to stay 0 throughout.
  ExpectMap(3, 1, {{0, 0}, {0, 0}, {0, 0}});
}

// An 8-bit bitmap with the given rows.
TRef<TSysBitmap> Gray(const std::vector<std::vector<int>>& rows) {
  // The first row sets the width, so there must be at least one row and none may be longer than
  // the first.
  TRef<TSysBitmap> b = CreateSysBitmap(static_cast<int>(rows[0].size()),
                                       static_cast<int>(rows.size()), PixelFormatY8);
  for (std::size_t y = 0; y < rows.size(); ++y)
    for (std::size_t x = 0; x < rows[y].size(); ++x) b->View8(y)[x] = std::uint8_t(rows[y][x]);
  return b;
}

// Reads Width bytes per row, which suits 8-bit bitmaps only, and leaves out any padding so that
// the rows can be compared as vectors.
std::vector<std::vector<int>> Rows(TSysBitmap* b) {
  std::vector<std::vector<int>> out(b->Height);
  for (int y = 0; y < b->Height; ++y) out[y].assign(b->View8(y), b->View8(y) + b->Width);
  return out;
}

TEST(SysBilinearUtilsTest, EightBitRowsAndColumns) {
  // Corner alignment carries the outer source pixels over unchanged unless the destination is one
  // pixel long. In the 2 × 2 case the middle of the bottom row is 50 + floor(128 × 150 / 256) =
  // 125.
  struct {
    std::vector<std::vector<int>> source;
    int width, height;
    std::vector<std::vector<int>> expected;
  } cases[] = {
      // (10, 20) to width 3; backwards the middle is 20 + floor(-1280 / 256) = 15.
      {{{10, 20}}, 3, 1, {{10, 15, 20}}},
      {{{20, 10}}, 3, 1, {{20, 15, 10}}},
      // A single row goes into every destination row.
      {{{10, 20}}, 3, 3, {{10, 15, 20}, {10, 15, 20}, {10, 15, 20}}},
      // A single column: rows blended at weights 0, 128, 0, 128, 0, then filled.
      {{{0}, {100}, {200}}, 2, 5, {{0, 0}, {50, 50}, {100, 100}, {150, 150}, {200, 200}}},
      // 2 × 2 to 3 × 3: middle row (25, 150); 25 + floor(128 × 125 / 256) = 87.
      {{{0, 100}, {50, 200}}, 3, 3, {{0, 50, 100}, {25, 87, 150}, {50, 125, 200}}},
      // A 1 × 1 source fills the destination.
      {{{77}}, 3, 2, {{77, 77, 77}, {77, 77, 77}}},
      // A destination one pixel each way takes the first row's last column.
      {{{1, 2, 3}, {4, 5, 6}}, 1, 1, {{3}}},
  };
  for (const auto& c : cases) {
    TRef<TSysBitmap> s = Gray(c.source);
    TRef<TSysBitmap> d = CreateSysBitmap(c.width, c.height, PixelFormatY8);
    ASSERT_TRUE(BilinearStretch(d.Get(), s.Get()));
    EXPECT_EQ(Rows(d.Get()), c.expected) << c.width << "x" << c.height;
  }
}

TEST(SysBilinearUtilsTest, EqualSizesCopyEveryFormat) {
  std::mt19937 rng(7);
  for (TPixelFormat* format : {PixelFormatY8, PixelFormatR8G8B8, PixelFormatA8R8G8B8}) {
    TRef<TSysBitmap> s = CreateSysBitmap(7, 5, format);
    TRef<TSysBitmap> d = CreateSysBitmap(7, 5, format);
    // View8 addresses raw bytes in any of the three formats, so the row length is counted in
    // bytes. Padding is neither filled nor compared.
    const int rowBytes = 7 * format->BytesPerPixel;
    for (int y = 0; y < 5; ++y)
      for (int i = 0; i < rowBytes; ++i) s->View8(y)[i] = std::uint8_t(rng());
    ASSERT_TRUE(BilinearStretch(d.Get(), s.Get()));
    for (int y = 0; y < 5; ++y)
      EXPECT_EQ(0, std::memcmp(d->View8(y), s->View8(y), rowBytes)) << format->Name.View();
  }
}

// Every byte against bilinear sampling in floating point at the corner-aligned positions. The
// 8-bit weights (half a level each way), the truncating vertical blend with its packed borrows
// and the flooring horizontal step stay below 4 levels together; a wrong sample position on
// random pixels would be off by tens.
TEST(SysBilinearUtilsTest, ScalingFollowsFloatingPointBilinear) {
  std::mt19937 rng(11);
  // Enlarging both ways, shrinking both ways, and wider but lower. Both sides of a pair must be
  // above 1, because the steps below divide by dw − 1 and dh − 1 and the left column is capped at
  // sw − 2.
  struct {
    int sw, sh, dw, dh;
  } sizes[] = {{17, 13, 40, 29}, {17, 13, 7, 5}, {5, 9, 12, 3}};
  for (TPixelFormat* format : {PixelFormatR8G8B8, PixelFormatA8R8G8B8}) {
    const int bpp = format->BytesPerPixel;
    for (const auto& z : sizes) {
      TRef<TSysBitmap> s = CreateSysBitmap(z.sw, z.sh, format);
      for (int y = 0; y < z.sh; ++y)
        for (int i = 0; i < z.sw * bpp; ++i) s->View8(y)[i] = std::uint8_t(rng());
      TRef<TSysBitmap> d = CreateSysBitmap(z.dw, z.dh, format);
      ASSERT_TRUE(BilinearStretch(d.Get(), s.Get()));
      const double fx = double(z.sw - 1) / (z.dw - 1), fy = double(z.sh - 1) / (z.dh - 1);
      double worst = 0;
      for (int n = 0; n < z.dh; ++n)
        for (int i = 0; i < z.dw; ++i) {
          double x = std::min(i * fx, z.sw - 1.0), y = std::min(n * fy, z.sh - 1.0);
          // The cap keeps x0 + 1 inside the source. From 17 columns to 40, the last one has x =
          // 16, so x0 is 15 and u is 1, which gives column 16 alone.
          int x0 = std::min(int(x), z.sw - 2), y0 = std::min(int(y), z.sh - 2);
          double u = x - x0, v = y - y0;
          for (int c = 0; c < bpp; ++c) {
            auto p = [&](int px, int py) { return double(s->View8(py)[px * bpp + c]); };
            double top = p(x0, y0) + u * (p(x0 + 1, y0) - p(x0, y0));
            double bottom = p(x0, y0 + 1) + u * (p(x0 + 1, y0 + 1) - p(x0, y0 + 1));
            double expected = top + v * (bottom - top);
            // Keeping the largest error gives one result per size instead of a message for each
            // byte.
            worst = std::max(worst, std::abs(d->View8(n)[i * bpp + c] - expected));
          }
        }
      EXPECT_LT(worst, 4.0) << z.sw << "x" << z.sh << " to " << z.dw << "x" << z.dh;
    }
  }
}

TEST(SysBilinearUtilsTest, DirectBitmapsToo) {
  InitBitmapUnits();
  TRef<TDirectBitmap> s = MakeRef<TDirectBitmap>(2, 1, PixelFormatA8R8G8B8);
  s->Rows32[0][0] = TFColorA{0, 10, 200, 0};
  s->Rows32[0][1] = TFColorA{100, 20, 100, 255};
  TRef<TDirectBitmap> d = MakeRef<TDirectBitmap>(3, 2, PixelFormatA8R8G8B8);
  // The middle column lies halfway: 0 + floor(128 × 100 / 256) = 50 and 10 + floor(128 × 10 / 256)
  // = 15. Alpha does not weight the colours, so the transparent left pixel counts in full. The
  // single source row has to fill both destination rows.
  ASSERT_TRUE(BilinearStretch(d.Get(), s.Get()));
  // Four independent bytes: 200 + floor(128 × −100 / 256) = 150, 0 + 127.5 → 127.
  for (int y = 0; y < 2; ++y) EXPECT_EQ(d->Rows32[y][1], (TFColorA{50, 15, 150, 127}));
}

// A bitmap class the resampler does not know.
class TOtherBitmap : public TBitmap {
 public:
  TOtherBitmap() {
    // Size and format are ones the resampler accepts from its own classes, so a refusal can come
    // only from the class.
    Width = Height = 2;
    PixelFormat = PixelFormatY8;
  }
  std::int32_t GetPixels(std::span<std::uint8_t>, std::int32_t, std::int32_t, std::int32_t,
                         std::int32_t) override {
    return 0;
  }
  void GetPixels8(std::span<std::uint8_t>, std::int32_t, std::int32_t, std::int32_t,
                  std::int32_t) override {}
  void GetPixels16(std::span<std::uint16_t>, std::int32_t, std::int32_t, std::int32_t,
                   std::int32_t) override {}
  void GetPixels24(std::span<TFColor>, std::int32_t, std::int32_t, std::int32_t,
                   std::int32_t) override {}
  void GetPixels32(std::span<TFColorA>, std::int32_t, std::int32_t, std::int32_t,
                   std::int32_t) override {}
};

TEST(SysBilinearUtilsTest, RefusedPairsLeaveTheDestinationAlone) {
  InitBitmapUnits();
  TRef<TSysBitmap> rgb = CreateSysBitmap(3, 3, PixelFormatR8G8B8);
  TRef<TSysBitmap> argb = CreateSysBitmap(3, 3, PixelFormatA8R8G8B8);
  // The two 16-bit bitmaps differ in size, so the request cannot be met by copying rows.
  TRef<TSysBitmap> w16a = CreateSysBitmap(3, 3, PixelFormatR5G6B5);
  TRef<TSysBitmap> w16b = CreateSysBitmap(2, 2, PixelFormatR5G6B5);
  TRef<TSysBitmap> gray = Gray({{9, 9}, {9, 9}});
  TRef<TOtherBitmap> other = MakeRef<TOtherBitmap>();
  // Twelve bytes are the three 4-byte pixels of a row; the fill shows whether the refused call
  // below wrote anything.
  for (int y = 0; y < 3; ++y) std::memset(argb->View8(y), 0xEE, 12);
  EXPECT_FALSE(BilinearStretch(argb.Get(), rgb.Get()));
  for (int y = 0; y < 3; ++y)
    for (int i = 0; i < 12; ++i) ASSERT_EQ(argb->View8(y)[i], 0xEE);
  EXPECT_FALSE(BilinearStretch(w16a.Get(), w16b.Get()));
  EXPECT_FALSE(BilinearStretch(gray.Get(), other.Get()));
  EXPECT_FALSE(BilinearStretch(other.Get(), gray.Get()));
  EXPECT_FALSE(BilinearStretch(nullptr, gray.Get()));
}

TEST(SysBilinearUtilsTest, SourcesTooWideForTheColumnIndexAreRefused) {
  // The widest source accepted and the first one refused.
  for (int width : {65536, 65537}) {
    TRef<TSysBitmap> s = CreateSysBitmap(width, 2, PixelFormatY8);
    for (int y = 0; y < 2; ++y)
      for (int x = 0; x < width; ++x) s->View8(y)[x] = std::uint8_t(x * 7 + y);
    TRef<TSysBitmap> d = CreateSysBitmap(5, 2, PixelFormatY8);
    std::memset(d->View8(0), 0xEE, 5);
    std::memset(d->View8(1), 0xEE, 5);
    const bool ok = BilinearStretch(d.Get(), s.Get());
    if (width == 65536) {
      ASSERT_TRUE(ok);
      // Both bitmaps are two rows high, so rows map one to one and the end columns are exact
      // copies. The last one is column 65535, whose byte in row 1 is (65535 × 7 + 1) mod 256 =
      // 250; a wrapped index would most likely give another value.
      EXPECT_EQ(d->View8(0)[0], s->View8(0)[0]);
      EXPECT_EQ(d->View8(1)[4], s->View8(1)[width - 1]);
    } else {
      EXPECT_FALSE(ok);
      for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 5; ++x) ASSERT_EQ(d->View8(y)[x], 0xEE);
      TBitmapParams dp, sp;
      ASSERT_TRUE(GetBitmapParams(dp, d.Get()));
      ASSERT_TRUE(GetBitmapParams(sp, s.Get()));
      // The 8-bit function must refuse by itself, since it can be called without going through
      // BilinearStretch.
      EXPECT_FALSE(BilinearStretch8(dp, sp));
    }
  }
}

TEST(SysBilinearUtilsTest, ParamsAndFamilyChecks) {
  TBitmapParams p;
  std::vector<std::uint8_t> buffer;
  // Rows are packed: 5 pixels of 3 bytes make 15, three rows make 45, and row 2 starts at byte 30.
  AllocBitmapParams(p, 5, 3, 24, buffer);
  EXPECT_EQ(buffer.size(), 45u);
  ASSERT_EQ(p.Rows.size(), 3u);
  EXPECT_EQ(p.Rows[2], buffer.data() + 30);
  // Negative sizes become 0 and a depth of 0 becomes 1. The buffer is reused from the call above
  // and has to shrink to nothing.
  AllocBitmapParams(p, -4, -1, 0, buffer);
  EXPECT_EQ(p.Width, 0);
  EXPECT_EQ(p.Height, 0);
  EXPECT_EQ(p.BitsPerPixel, 1);
  EXPECT_TRUE(buffer.empty());

  // Empty bitmaps draw nothing and still count as done.
  TBitmapParams empty, one;
  AllocBitmapParams(one, 1, 1, 8, buffer);
  AllocBitmapParams(empty, 0, 4, 8, buffer);
  EXPECT_TRUE(BilinearStretch8(empty, one));

  TBitmapParams d24, s16;
  // The params point into these buffers, so the two bitmaps need one each, alive until the last
  // call.
  std::vector<std::uint8_t> b1, b2;
  AllocBitmapParams(d24, 2, 2, 24, b1);
  AllocBitmapParams(s16, 2, 2, 16, b2);
  struct {
    bool (*stretch)(const TBitmapParams&, const TBitmapParams&);
    const char* message;
  } cases[] = {{BilinearStretch8, " (SysBilinearUtils, line 411)"},
               {BilinearStretch24, " (SysBilinearUtils, line 431)"},
               {BilinearStretch32, " (SysBilinearUtils, line 451)"}};
  // Neither bitmap is 8 or 32 bits deep, and for the 24-bit function the source alone is wrong.
  // The messages are compared whole, so the numbers in them are part of what is tested.
  for (const auto& c : cases) {
    try {
      c.stretch(d24, s16);
      ADD_FAILURE() << "no assertion";
    } catch (const EAssertionFailed& e) {
      EXPECT_EQ(e.Message(), c.message);
    }
  }
}

}  // namespace
}  // namespace kyv
