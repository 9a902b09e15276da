// Rows of direct bitmaps, a store's level 0 seen as a direct and as a system bitmap, and the
// mip chain of a store against a hand model of the halving: levels of pictures with alpha are
// halved premultiplied (c × a shr 8) and handed out straight (× 65280 div a, shr 8, at most 255)
// unless the premultiplied format is asked for; 24-bit pictures are halved as they are.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "image/bitmaps/SysBitmap.h"
#include "image/bitmaps/qxPixelFormat.h"
#include "image/store/SysImage.h"
#include "image/store/qxImage.h"
#include "tests/image/probes/ProbeSupport.h"

namespace kyv {
namespace {

using probe::Pixels;

Pixels Pattern(int w, int h, int bpp, std::uint32_t seed) {
  Pixels p{w, h, bpp, std::vector<std::uint8_t>(std::size_t(w) * h * bpp)};
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      for (int c = 0; c < bpp; ++c) p.At(x, y)[c] = std::uint8_t(probe::Sample(x, y, c, seed));
  if (bpp == 4)
    // Alpha 0 and 255 in every row, the rest graded.
    for (int y = 0; y < h; ++y) {
      p.At(0, y)[3] = 0;
      p.At(w - 1, y)[3] = 255;
    }
  return p;
}

TRef<TDirectBitmap> DirectOf(const Pixels& p, TPixelFormat* format) {
  TRef<TDirectBitmap> b(new TDirectBitmap(p.Width, p.Height, format));
  for (int y = 0; y < p.Height; ++y) {
    auto* bytes = p.At(0, y);
    switch (p.Bpp) {
      case 1:
        std::copy_n(bytes, p.Width, b->Rows8[y].data());
        break;
      case 2:
        std::copy_n(bytes, p.Width * 2, reinterpret_cast<std::uint8_t*>(b->Rows16[y].data()));
        break;
      case 3:
        std::copy_n(bytes, p.Width * 3, reinterpret_cast<std::uint8_t*>(b->Rows24[y].data()));
        break;
      case 4:
        std::copy_n(bytes, p.Width * 4, reinterpret_cast<std::uint8_t*>(b->Rows32[y].data()));
        break;
    }
  }
  return b;
}

// A wrapper store's image over a direct bitmap of the pixels, with the bitmap it borrows.
struct Picture {
  TRef<TDirectBitmap> Bitmap;
  TRef<TImage> Image;
  TBitmapStore* operator->() const { return Image->Store.Get(); }
};

Picture PictureOf(const Pixels& p) {
  Picture pic{DirectOf(p, p.Bpp == 4 ? PixelFormatA8R8G8B8 : PixelFormatR8G8B8), nullptr};
  pic.Image = ImageFromBitmap(pic.Bitmap.Get(), false, u"probe");
  return pic;
}

// Writes 0xFF over row y through the row view of its own element type.
void FillRow(TDirectBitmap* b, int y) {
  switch (b->BytesPerPixel()) {
    case 1:
      for (auto& v : b->Rows8[y]) v = 0xFF;
      break;
    case 2:
      for (auto& v : b->Rows16[y]) v = 0xFFFF;
      break;
    case 3:
      for (auto& v : b->Rows24[y]) v = {0xFF, 0xFF, 0xFF};
      break;
    case 4:
      for (auto& v : b->Rows32[y]) v = {0xFF, 0xFF, 0xFF, 0xFF};
      break;
  }
}

TEST(BitmapStoreProbe, DirectBitmapRowsAreSeparateAndCopiesAreIndependent) {
  const std::pair<TPixelFormat*, int> formats[] = {
      {PixelFormatY8, 1}, {PixelFormatR5G6B5, 2}, {PixelFormatR8G8B8, 3}, {PixelFormatA8R8G8B8, 4}};
  for (auto [format, bpp] : formats)
    for (auto [w, h] : {std::pair{1, 1}, {3, 5}, {33, 17}}) {
      SCOPED_TRACE(std::to_string(bpp) + " bytes " + std::to_string(w) + "x" + std::to_string(h));
      Pixels p = Pattern(w, h, bpp, 5);
      TRef<TDirectBitmap> b = DirectOf(p, format);
      ASSERT_TRUE(probe::SamePixels(p, probe::ReadPixels(b.Get())));
      // Only the row view of the bytes per pixel exists, one row of Width elements per row.
      EXPECT_EQ(b->Rows8.size(), bpp == 1 ? std::size_t(h) : 0u);
      EXPECT_EQ(b->Rows16.size(), bpp == 2 ? std::size_t(h) : 0u);
      EXPECT_EQ(b->Rows24.size(), bpp == 3 ? std::size_t(h) : 0u);
      EXPECT_EQ(b->Rows32.size(), bpp == 4 ? std::size_t(h) : 0u);

      TRef<TBitmap> clone = b->Clone();
      ASSERT_TRUE(clone);
      EXPECT_EQ(clone->GetClassRef(), TDirectBitmap::ClassRef());
      EXPECT_EQ(clone->PixelFormat, format);
      for (int y = 0; y < h; ++y) {
        // Row y written whole: only row y changes, in the bitmap and not in its clone.
        Pixels want = probe::ReadPixels(b.Get());
        std::fill_n(want.At(0, y), std::size_t(w) * bpp, 0xFF);
        FillRow(b.Get(), y);
        EXPECT_TRUE(probe::SamePixels(want, probe::ReadPixels(b.Get()))) << "row " << y;
      }
      EXPECT_TRUE(probe::SamePixels(p, probe::ReadPixels(clone.Get())));

      // GetPixels near the right edge copies what is left of the row.
      std::vector<std::uint8_t> buffer(10 * bpp + 3, 0xAB);
      EXPECT_EQ(b->GetPixels(buffer, 3, std::max(0, w - 2), h - 1, 10), std::min(w, 2) * bpp);
      EXPECT_EQ(buffer[0], 0xAB);
      EXPECT_EQ(buffer[3 + std::min(w, 2) * bpp], 0xAB);
    }
}

// New bitmaps start zeroed, also when the memory of bitmaps just released (written all over)
// could serve them; clones of views are made only for the classes the factories serve.
TEST(BitmapStoreProbe, NewBitmapsAreZeroedAndViewsAreNotCloned) {
  for (TPixelFormat* format : {PixelFormatY8, PixelFormatR8G8B8, PixelFormatA8R8G8B8}) {
    for (int round = 0; round < 3; ++round) {
      TRef<TDirectBitmap> direct(new TDirectBitmap(45, 31, format));
      TRef<TSysBitmap> sys = CreateSysBitmap(45, 31, format);
      for (TBitmap* b : {static_cast<TBitmap*>(direct.Get()), static_cast<TBitmap*>(sys.Get())}) {
        Pixels p = probe::ReadPixels(b);
        EXPECT_EQ(std::count(p.Bytes.begin(), p.Bytes.end(), 0), std::ptrdiff_t(p.Bytes.size()))
            << "round " << round << " bytes per pixel " << p.Bpp;
      }
      for (int y = 0; y < 31; ++y) std::fill_n(sys->ScanLines[y], 45 * sys->BytesPerPixel(), 0xEE);
      DirectBitmapFillRect(direct.Get(), TRect{0, 0, 45, 31}, 0xFFEEDDCC);
    }
  }
  TRef<TSysBitmap> source = CreateSysBitmap(100, 100, PixelFormatA8R8G8B8);
  TRef<TCropBitmap> crop(new TCropBitmap(TRect{10, 10, 20, 30}, source.Get(), false));
  EXPECT_FALSE(crop->Clone());
  TRef<TBitmap> sysClone = source->Clone();
  ASSERT_TRUE(sysClone);
  EXPECT_EQ(sysClone->GetClassRef(), TSysDirectWrapper::ClassRef());
  // A wrapper reports no pitch, whatever the spacing of the rows behind it.
  EXPECT_EQ(source->Pitch, 0);
  TRef<TDirectBitmap> direct(new TDirectBitmap(9, 4, PixelFormatR8G8B8));
  TRef<TSysDirectWrapper> wrapper(new TSysDirectWrapper(direct.Get(), false));
  EXPECT_EQ(wrapper->Pitch, 0);
}

// Fills reach exactly the clipped rectangle, row after row, at every width the pattern copies
// must cover; the value is chosen by the Part's rules for direct bitmaps (by bytes per pixel
// alone) and converted exactly for system bitmaps.
TEST(BitmapStoreProbe, FillsCoverExactlyTheClippedRectangle) {
  const TColorARGB colour = 0x80102030;  // alpha 128, red 16, green 32, blue 48
  const TRect rects[] = {{2, 1, 5, 4}, {-3, -2, 2, 2},  {5, 3, 100000, 100000},
                         {3, 3, 3, 9}, {1, 0, 1099, 3}, {0, 0, 4000, 4000}};
  const struct {
    TPixelFormat* const* Format;
    bool Direct;
    std::vector<std::uint8_t> Value;
  } kinds[] = {
      {&PixelFormatY8, true, {32}},
      {&PixelFormatR5G6B5, true, {0x06, 0x11}},    // (2 << 11) | (8 << 5) | 6
      {&PixelFormatX1R5G5B5, true, {0x86, 0x08}},  // (2 << 10) | (4 << 5) | 6
      {&PixelFormatR8G8B8, true, {48, 32, 16}},
      {&PixelFormatA8r8g8b8, true, {48, 32, 16, 128}},  // unchanged for direct bitmaps
      {&PixelFormatA8R8G8B8, false, {48, 32, 16, 128}},
      {&PixelFormatA8r8g8b8, false, {24, 16, 8, 128}},  // premultiplied, c × 128 shr 8
      {&PixelFormatR8G8B8, false, {48, 32, 16}},
      {&PixelFormatY8, false, {128}},  // the alpha byte: alpha and grey are one kind
  };
  for (const auto& k : kinds)
    for (const TRect& r : rects) {
      const int w = r.right > 1000 ? 1100 : 7, h = 5;
      const int bpp = int(k.Value.size());
      SCOPED_TRACE(std::to_string(bpp) + " bytes, " + (k.Direct ? "direct" : "system") + ", rect " +
                   std::to_string(r.left) + "," + std::to_string(r.top) + "," +
                   std::to_string(r.right) + "," + std::to_string(r.bottom));
      Pixels want = Pattern(w, h, bpp, 61);
      TRef<TDirectBitmap> direct;
      TRef<TSysBitmap> sys;
      TBitmap* bitmap = nullptr;
      if (k.Direct) {
        direct = DirectOf(want, *k.Format);
        DirectBitmapFillRect(direct.Get(), r, colour);
        bitmap = direct.Get();
      } else {
        sys = CreateSysBitmap(w, h, *k.Format);
        for (int y = 0; y < h; ++y)
          std::copy_n(want.At(0, y), std::size_t(w) * bpp, sys->ScanLines[y]);
        SysBitmapFillRect(sys.Get(), r, colour);
        bitmap = sys.Get();
      }
      for (int y = std::max(0, r.top); y < std::min(h, r.bottom); ++y)
        for (int x = std::max(0, r.left); x < std::min(w, r.right); ++x)
          std::copy(k.Value.begin(), k.Value.end(), want.At(x, y));
      EXPECT_TRUE(probe::SamePixels(want, probe::ReadPixels(bitmap)));
    }
}

TEST(BitmapStoreProbe, DirectCopyRectClipsAndConvertsFormats) {
  Pixels src = Pattern(6, 5, 3, 11);
  TRef<TDirectBitmap> source = DirectOf(src, PixelFormatR8G8B8);
  // Into a 32-bit bitmap: converted, alpha 255; the block from (−3, −2) starts at source (3, 2)
  // and holds only what the source has there, 3 × 3.
  TRef<TDirectBitmap> dest(new TDirectBitmap(5, 4, PixelFormatA8R8G8B8));
  dest->CopyRect(TRect{-3, -2, 4, 3}, source.Get(), TPoint{0, 0});
  Pixels want{5, 4, 4, std::vector<std::uint8_t>(5 * 4 * 4, 0)};
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < 3; ++x) {
      std::copy_n(src.At(x + 3, y + 2), 3, want.At(x, y));
      want.At(x, y)[3] = 255;
    }
  EXPECT_TRUE(probe::SamePixels(want, probe::ReadPixels(dest.Get())));
}

TEST(BitmapStoreProbe, LevelZeroAsDirectAndAsSystemBitmapReadsTheSamePixels) {
  // A wrapper store over a direct bitmap, and one over a system bitmap.
  Pixels p = Pattern(9, 7, 4, 21);
  TRef<TDirectBitmap> direct = DirectOf(p, PixelFormatA8R8G8B8);
  TRef<TImage> image = ImageFromBitmap(direct.Get(), false, u"direct");
  ASSERT_TRUE(image);
  TBitmap* asSys = image->Store->GetBitmap(0, nullptr, TSysBitmap::ClassRef());
  TBitmap* asDirect = image->Store->GetBitmap(0, nullptr, TDirectBitmap::ClassRef());
  ASSERT_TRUE(asSys && asDirect);
  EXPECT_TRUE(asSys->GetClassRef()->InheritsFrom(TSysBitmap::ClassRef()));
  EXPECT_TRUE(asDirect->GetClassRef()->InheritsFrom(TDirectBitmap::ClassRef()));
  EXPECT_TRUE(probe::SamePixels(p, probe::ReadPixels(asSys)));
  EXPECT_TRUE(probe::SamePixels(p, probe::ReadPixels(asDirect)));
  EXPECT_EQ(image->Store->GetBitmap(0, nullptr, TSysBitmap::ClassRef()), asSys);
  EXPECT_EQ(image->Store->GetBitmap(0, nullptr, TDirectBitmap::ClassRef()), asDirect);
  // Level 1 built from it equals the model (the view is read like the bitmap).
  Pixels level1 = probe::Unpremultiply(probe::Halve(probe::Premultiply(p)));
  EXPECT_TRUE(probe::SamePixels(level1, probe::ReadPixels(image->Store->GetBitmap(1))));

  TRef<TSysBitmap> sys = CreateSysBitmap(9, 7, PixelFormatA8R8G8B8);
  for (int y = 0; y < 7; ++y) std::copy_n(p.At(0, y), 9 * 4, sys->ScanLines[y]);
  TRef<TImage> image2 = ImageFromBitmap(sys.Get(), false, u"sys");
  TBitmap* direct2 = image2->Store->GetBitmap(0, nullptr, TDirectBitmap::ClassRef());
  ASSERT_TRUE(direct2);
  EXPECT_TRUE(probe::SamePixels(p, probe::ReadPixels(direct2)));
}

struct MipCase {
  int Width, Height;
};
const MipCase kMipSizes[] = {{1, 1}, {2, 2}, {5, 3}, {13, 7}, {37, 23}, {64, 33}, {3, 40}};

int LevelCount(int w, int h) {
  int n = 0;
  while (w > 1 || h > 1) {
    w = (w + 1) / 2;
    h = (h + 1) / 2;
    ++n;
  }
  return std::max(n, 1);
}

TEST(BitmapStoreProbe, TwentyFourBitLevelsAreTheFilterOfTheLevelAbove) {
  for (const MipCase& c : kMipSizes) {
    SCOPED_TRACE(std::to_string(c.Width) + "x" + std::to_string(c.Height));
    Pixels level = Pattern(c.Width, c.Height, 3, 31);
    Picture picture = PictureOf(level);
    for (int n = 1; n <= LevelCount(c.Width, c.Height); ++n) {
      SCOPED_TRACE("level " + std::to_string(n));
      level = probe::Halve(level);
      TBitmap* b = picture->GetBitmap(n);
      ASSERT_TRUE(b);
      EXPECT_EQ(b->PixelFormat, PixelFormatR8G8B8);
      EXPECT_TRUE(probe::SamePixels(level, probe::ReadPixels(b)));
    }
  }
}

TEST(BitmapStoreProbe, AlphaLevelsAskedDeepestFirstAreHalvedPremultiplied) {
  for (const MipCase& c : kMipSizes) {
    SCOPED_TRACE(std::to_string(c.Width) + "x" + std::to_string(c.Height));
    Pixels straight = Pattern(c.Width, c.Height, 4, 41);
    Picture picture = PictureOf(straight);
    int deepest = LevelCount(c.Width, c.Height);
    // The deepest level first: every level above it is built and cached premultiplied.
    TBitmap* last = picture->GetBitmap(deepest, PixelFormatA8R8G8B8);
    ASSERT_TRUE(last);
    Pixels premul = probe::Premultiply(straight);
    for (int n = 1; n <= deepest; ++n) {
      SCOPED_TRACE("level " + std::to_string(n));
      premul = probe::Halve(premul);
      if (n < deepest) {
        TBitmap* p = picture->GetBitmap(n, PixelFormatA8r8g8b8);
        ASSERT_TRUE(p);
        EXPECT_TRUE(probe::SamePixels(premul, probe::ReadPixels(p)));
      }
      TBitmap* s = picture->GetBitmap(n, PixelFormatA8R8G8B8);
      ASSERT_TRUE(s);
      EXPECT_TRUE(probe::SamePixels(probe::Unpremultiply(premul), probe::ReadPixels(s)));
    }
  }
}

}  // namespace
}  // namespace kyv
