/*
 * Tests BitmapResize, which scales a rectangle of one 32-bit bitmap into a rectangle of another by
 * corner-aligned bilinear sampling. Make fills destinations with Marker, so pixels that were not
 * written can be told from drawn ones, and Coordinates builds sources whose bytes reveal which
 * pixel was read. On these the tests check blending, clipping on both sides, the colour given to
 * transparent results, empty source rectangles and the required pixel format.
 */
#include "image/draw/SysBitmapResize.h"

#include <gtest/gtest.h>

#include <vector>

#include "core/base/kvExceptions.h"
#include "image/bitmaps/qxPixelFormat.h"

namespace kyv {
namespace {

// Its alpha of 4 keeps it apart from the opaque pixels that Coordinates makes.
constexpr TFColorA Marker{1, 2, 3, 4};

TRef<TSysBitmap> Make(int w, int h, TFColorA fill = Marker) {
  TRef<TSysBitmap> b = CreateSysBitmap(w, h, PixelFormatA8R8G8B8);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) b->View32(y)[x] = fill;
  return b;
}

// Opaque pixels whose bytes tell their position: B = x, G = y, R = 10x + y.
TRef<TSysBitmap> Coordinates(int w, int h) {
  // The red byte wraps once 10x + y passes 255; the widest source here has 9 columns and reaches
  // 80.
  TRef<TSysBitmap> b = Make(w, h);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      b->View32(y)[x] = TFColorA{std::uint8_t(x), std::uint8_t(y), std::uint8_t(10 * x + y), 255};
  return b;
}

TFColorA At(TSysBitmap* b, int x, int y) {
  return b->View32(y)[x];
}

TEST(SysBitmapResizeTest, TwoPixelsToThreeBlendTheMiddle) {
  TRef<TSysBitmap> s = Make(2, 1);
  s->View32(0)[0] = TFColorA{0, 0, 0, 255};
  s->View32(0)[1] = TFColorA{255, 255, 255, 255};
  TRef<TSysBitmap> d = Make(3, 1);
  // The last argument replaces transparent results; these pixels are opaque, so it has no effect
  // here.
  BitmapResize(d.Get(), s.Get(), TRect{0, 0, 3, 1}, TRect{0, 0, 2, 1}, 0);
  // Frac = round(0.5 × 65536 − 0.5) = 32768; 255 × 32768 div 65536 = 127.
  EXPECT_EQ(At(d.Get(), 0, 0), (TFColorA{0, 0, 0, 255}));
  EXPECT_EQ(At(d.Get(), 1, 0), (TFColorA{127, 127, 127, 255}));
  EXPECT_EQ(At(d.Get(), 2, 0), (TFColorA{255, 255, 255, 255}));
}

TEST(SysBitmapResizeTest, CornerAlignedSampling) {
  // 5 × 5 into 3 × 3: scale 2 exactly, so columns and rows 0, 2, 4 are taken.
  TRef<TSysBitmap> s = Coordinates(5, 5);
  TRef<TSysBitmap> d = Make(3, 3);
  BitmapResize(d.Get(), s.Get(), TRect{0, 0, 3, 3}, TRect{0, 0, 5, 5}, 0);
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < 3; ++x) EXPECT_EQ(At(d.Get(), x, y), At(s.Get(), 2 * x, 2 * y));

  // 2 × 2 into 3 × 3: the centre is the mean of four (each step truncating).
  TRef<TSysBitmap> q = Make(2, 2);
  // Blue changes only across columns and green only down the rows, so a mix-up of the two
  // directions would show. The odd red value 71 leaves a fraction to truncate.
  q->View32(0)[0] = TFColorA{0, 100, 10, 255};
  q->View32(0)[1] = TFColorA{100, 100, 30, 255};
  q->View32(1)[0] = TFColorA{0, 200, 50, 255};
  q->View32(1)[1] = TFColorA{100, 200, 71, 255};
  TRef<TSysBitmap> c = Make(3, 3);
  BitmapResize(c.Get(), q.Get(), TRect{0, 0, 3, 3}, TRect{0, 0, 2, 2}, 0);
  // Top row R: 10 + 20 × 32768 div 65536 = 20; bottom: 50 + 21 × 32768 div 65536 = 60;
  // then 20 + 40 × 32768 div 65536 = 40.
  EXPECT_EQ(At(c.Get(), 1, 1), (TFColorA{50, 150, 40, 255}));
  EXPECT_EQ(At(c.Get(), 2, 2), At(q.Get(), 1, 1));
  EXPECT_EQ(At(c.Get(), 0, 2), At(q.Get(), 0, 1));
}

TEST(SysBitmapResizeTest, OnePixelWideOrHighTakesTheFirstColumnOrRow) {
  TRef<TSysBitmap> s = Coordinates(6, 4);
  TRef<TSysBitmap> d = Make(4, 4);
  // The source rectangle starts at column 2, so that is the column expected. BilinearStretch takes
  // the last column for a destination one pixel wide, so the two are not interchangeable.
  BitmapResize(d.Get(), s.Get(), TRect{0, 0, 1, 4}, TRect{2, 0, 6, 4}, 0);
  for (int y = 0; y < 4; ++y) EXPECT_EQ(At(d.Get(), 0, y), At(s.Get(), 2, y)) << y;
  EXPECT_EQ(At(d.Get(), 1, 0), Marker);
  // Only row 3 is written, from source rows 1 to 3, of which the first is taken. It also
  // overwrites the pixel at (0, 3) from the call above.
  BitmapResize(d.Get(), s.Get(), TRect{0, 3, 4, 4}, TRect{0, 1, 4, 4}, 0);
  for (int x = 0; x < 4; ++x) EXPECT_EQ(At(d.Get(), x, 3), At(s.Get(), x, 1)) << x;
}

TEST(SysBitmapResizeTest, TransparentResultsTakeTheColour) {
  TRef<TSysBitmap> s = Make(2, 2, TFColorA{200, 100, 50, 0});
  s->View32(1)[1] = TFColorA{10, 20, 30, 255};
  TRef<TSysBitmap> d = Make(2, 2);
  // Equal sizes mean no blending, so alpha stays exactly 0 or 255. Where it is 0 the pixel's own
  // colour gives way to the argument, whose lowest byte, 0xEF, becomes blue.
  BitmapResize(d.Get(), s.Get(), TRect{0, 0, 2, 2}, TRect{0, 0, 2, 2}, 0x00ABCDEF);
  const TFColorA colour{0xEF, 0xCD, 0xAB, 0x00};
  EXPECT_EQ(At(d.Get(), 0, 0), colour);
  EXPECT_EQ(At(d.Get(), 1, 0), colour);
  EXPECT_EQ(At(d.Get(), 1, 1), (TFColorA{10, 20, 30, 255}));
}

TEST(SysBitmapResizeTest, OnlyPixelsInsideTheDestinationAreWritten) {
  // Destination rectangle from −2 and 9 wide over a bitmap 5 wide: map indexes 2..6 land on
  // columns 0..4; with 9 source columns the scale is exactly 1.
  TRef<TSysBitmap> s = Coordinates(9, 1);
  TRef<TSysBitmap> d = Make(5, 2);
  BitmapResize(d.Get(), s.Get(), TRect{-2, 0, 7, 1}, TRect{0, 0, 9, 1}, 0);
  for (int x = 0; x < 5; ++x) {
    EXPECT_EQ(At(d.Get(), x, 0), At(s.Get(), x + 2, 0)) << x;
    EXPECT_EQ(At(d.Get(), x, 1), Marker);
  }

  // A destination rectangle far larger than the bitmap: clipped, no huge map.
  TRef<TSysBitmap> flat = Make(3, 3, TFColorA{9, 8, 7, 255});
  TRef<TSysBitmap> big = Make(4, 4);
  // The rectangle is 2,000,000,000 wide, which still fits a signed 32-bit integer. One map entry
  // per column of it would take gigabytes, so work has to be limited to the visible part. The flat
  // source makes the expected colour the same wherever a sample falls.
  BitmapResize(big.Get(), flat.Get(), TRect{-1000000000, -1000000000, 1000000000, 1000000000},
               TRect{0, 0, 3, 3}, 0);
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 4; ++x) EXPECT_EQ(At(big.Get(), x, y), (TFColorA{9, 8, 7, 255}));

  // Source reads stay within the bitmap and the source rectangle's right and bottom.
  TRef<TSysBitmap> small = Coordinates(3, 3);
  TRef<TSysBitmap> out = Make(5, 5);
  // The source rectangle reaches column 8 but the bitmap ends at 2. It has to be cut to columns
  // and rows 1..2 before scaling, so that the last destination pixel reads (2, 2).
  BitmapResize(out.Get(), small.Get(), TRect{0, 0, 5, 5}, TRect{1, 1, 9, 9}, 0);
  EXPECT_EQ(At(out.Get(), 0, 0), At(small.Get(), 1, 1));
  EXPECT_EQ(At(out.Get(), 4, 4), At(small.Get(), 2, 2));
}

TEST(SysBitmapResizeTest, EmptySourcesDrawNothing) {
  TRef<TSysBitmap> s = Coordinates(4, 4);
  TRef<TSysBitmap> d = Make(3, 3);
  // No width, no height, a rectangle wholly above and left of the bitmap, and one whose right lies
  // before its left.
  for (const TRect& r :
       {TRect{0, 0, 0, 4}, TRect{0, 0, 4, 0}, TRect{-5, -5, 0, 0}, TRect{2, 2, 1, 4}}) {
    BitmapResize(d.Get(), s.Get(), TRect{0, 0, 3, 3}, r, 0);
    for (int y = 0; y < 3; ++y)
      for (int x = 0; x < 3; ++x) ASSERT_EQ(At(d.Get(), x, y), Marker);
  }
}

TEST(SysBitmapResizeTest, BothBitmapsMustBeStraightARGB) {
  TRef<TSysBitmap> argb = Make(2, 2);
  TRef<TSysBitmap> rgb = CreateSysBitmap(2, 2, PixelFormatR8G8B8);
  // This format's name differs from the accepted one only in the case of its letters.
  TRef<TSysBitmap> premul = CreateSysBitmap(2, 2, PixelFormatA8r8g8b8);
  // Each case has one wrong bitmap, first the destination and then the source, so the message
  // shows which check fired.
  struct {
    TSysBitmap *dest, *source;
    const char* message;
  } cases[] = {{rgb.Get(), argb.Get(), " (SysBitmapResize, line 201)"},
               {argb.Get(), premul.Get(), " (SysBitmapResize, line 202)"}};
  for (const auto& c : cases) {
    try {
      BitmapResize(c.dest, c.source, TRect{0, 0, 2, 2}, TRect{0, 0, 2, 2}, 0);
      ADD_FAILURE() << "no assertion";
    } catch (const EAssertionFailed& e) {
      EXPECT_EQ(e.Message(), c.message);
    }
  }
}

}  // namespace
}  // namespace kyv
