#include "image/bitmaps/TileBitmap.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "tests/support/AssertionText.h"

#include <vector>

#include "image/store/SysImage.h"
#include "image/store/qxImageTags.h"

using namespace kyv;
using ::testing::ElementsAre;
using ::testing::StartsWith;

namespace {

using kyvtest::AssertionText;

// The source pixel a view coordinate shows, from the slot rule: leading frame = the tile's
// first pixel, inside = the tile's pixel, trailing frame = the tile's last pixel.
int SourceOf(int v, int tile) {
  int q = v / (tile + 2), f = v % (tile + 2);
  if (f == 0) return q * tile;
  if (f == tile + 1) return q * tile + tile - 1;
  return q * tile + f - 1;
}
bool IsFrame(int v, int tile) {
  int f = v % (tile + 2);
  return f == 0 || f == tile + 1;
}

// Pixel (x, y) of the source: blue x, green y, red 7, alpha 200.
TRef<TSysBitmap> Numbered(int w, int h, TPixelFormat* format) {
  auto b = CreateSysBitmap(w, h, format);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      std::uint8_t* p = b->ScanLines[y] + x * b->BytesPerPixel();
      const std::uint8_t bytes[4] = {std::uint8_t(x), std::uint8_t(y), 7, 200};
      std::copy_n(bytes, b->BytesPerPixel(), p);
    }
  return b;
}

}  // namespace

TEST(TileBitmap, FramesRepeatEachTilesEdge) {
  auto source = Numbered(4, 2, PixelFormatY8);
  auto view = MakeRef<TTileBitmap>(source.Get(), 2, 1, false);
  EXPECT_EQ(view->Width, 8);
  EXPECT_EQ(view->Height, 4);
  EXPECT_EQ(view->TileWidth, 2);
  EXPECT_EQ(view->TileHeight, 2);
  EXPECT_EQ(view->PixelFormat, PixelFormatY8);
  EXPECT_THAT(view->BorderColumns, ElementsAre(1, 0, 0, 1, 1, 0, 0, 1));
  std::vector<std::uint8_t> row(8);
  view->GetPixels8(row, 0, 0, 1, 8);
  EXPECT_THAT(row, ElementsAre(0, 0, 1, 1, 2, 2, 3, 3));
  // The top frame row copies the tiles' first row, the bottom one their last.
  std::vector<std::uint8_t> top(8), bottom(8);
  view->GetPixels8(top, 0, 0, 0, 8);
  EXPECT_EQ(top, row);
  view->GetPixels8(bottom, 0, 0, 3, 8);
  EXPECT_EQ(bottom, row);  // Y8 keeps only the first byte (x)
}

TEST(TileBitmap, ThirtyTwoBitFramesAreTransparent) {
  auto source = Numbered(4, 2, PixelFormatA8R8G8B8);
  auto view = MakeRef<TTileBitmap>(source.Get(), 2, 1, false);
  std::vector<TFColorA> row(8);
  for (int y = 0; y < 4; ++y) {
    view->GetPixels32(row, 0, 0, y, 8);
    for (int x = 0; x < 8; ++x) {
      bool frame = x == 0 || x == 3 || x == 4 || x == 7 || y == 0 || y == 3;
      EXPECT_EQ(row[x], (TFColorA{std::uint8_t(SourceOf(x, 2)), std::uint8_t(SourceOf(y, 2)), 7,
                                  std::uint8_t(frame ? 0 : 200)}))
          << x << "," << y;
    }
  }
}

TEST(TileBitmap, RemainderContinuesTheSlotRule) {
  // Width 10 in 3 columns: tiles of 3, one column left over; height 7 in 2 rows: tiles of 3.
  auto source = Numbered(10, 7, PixelFormatR8G8B8);
  auto view = MakeRef<TTileBitmap>(source.Get(), 3, 2, false);
  ASSERT_EQ(view->Width, 16);
  ASSERT_EQ(view->Height, 11);
  std::vector<TFColor> full(16);
  for (int y = 0; y < view->Height; ++y) {
    view->GetPixels24(full, 0, 0, y, 16);
    for (int x = 0; x < 16; ++x)
      EXPECT_EQ(full[x], (TFColor{std::uint8_t(SourceOf(x, 3)), std::uint8_t(SourceOf(y, 3)), 7}))
          << x << "," << y;
    // Runs that start anywhere read the same pixels as the whole row.
    for (int x = 0; x < 16; ++x) {
      std::vector<TFColor> run(20);
      view->GetPixels24(run, 2, x, y, 16 - x);
      EXPECT_TRUE(std::equal(full.begin() + x, full.end(), run.begin() + 2)) << x << "," << y;
    }
  }
  EXPECT_EQ(full[15].B, 9);
  std::int32_t ox, oy;
  bool frameRow;
  TileSourceCoord(view.Get(), 15, 5, ox, oy, frameRow);
  EXPECT_EQ(15 - ox, 9);
  EXPECT_EQ(5 - oy, SourceOf(5, 3));
  EXPECT_EQ(frameRow, IsFrame(5, 3));
}

TEST(TileBitmap, GetPixelsChecksAndByteOrder) {
  auto source = CreateSysBitmap(4, 2, PixelFormatR5G6B5);
  for (int y = 0; y < 2; ++y)
    for (int x = 0; x < 4; ++x) source->View16(y)[x] = std::uint16_t(0x1200 + x);
  auto view = MakeRef<TTileBitmap>(source.Get(), 2, 1, false);
  std::vector<std::uint8_t> bytes(20, 0xEE);
  // The count is cut at the row's end; words go out low byte first.
  EXPECT_EQ(view->GetPixels(bytes, 1, 5, 1, 10), 6);
  EXPECT_THAT(bytes, ElementsAre(0xEE, 0x02, 0x12, 0x03, 0x12, 0x03, 0x12, 0xEE, 0xEE, 0xEE, 0xEE,
                                 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE));
  EXPECT_EQ(view->GetPixels(bytes, 0, 0, 1, 0), 0);
  EXPECT_THAT(AssertionText([&] { view->GetPixels(bytes, 0, 8, 0, 1); }),
              StartsWith("TTileBitmap.GetPixels (X,Y) out of Bitmap.Size (TileBitmap, line "));
  EXPECT_THAT(AssertionText([&] { view->GetPixels(bytes, -1, 0, 0, 1); }),
              StartsWith("TTileBitmap.GetPixels - Offset out of Bounds"));
  EXPECT_THAT(AssertionText([&] { view->GetPixels(bytes, 15, 0, 0, 8); }),
              StartsWith("TTileBitmap.GetPixels - Not Enought Pixel Buffer Space"));
  std::vector<std::uint16_t> words(4);
  EXPECT_THROW(view->GetPixels16(words, 1, 0, 0, 4), EAssertionFailed);  // buffer too short
  EXPECT_THROW(view->GetPixels16(words, 0, 6, 0, 4), EAssertionFailed);  // run leaves the view
  EXPECT_THROW(view->GetPixels8(bytes, 0, 0, 0, 1), EAssertionFailed);   // wrong width
}

TEST(TileBitmap, CreationAndOwnership) {
  auto source = Numbered(4, 2, PixelFormatA8R8G8B8);
  {
    auto view = MakeRef<TTileBitmap>(source.Get(), 1, 1, false);
    EXPECT_EQ(view->Clone(), nullptr);  // no factory makes tile views
  }
  EXPECT_EQ(source->RefCount(), 1);
  source->AddRef();
  MakeRef<TTileBitmap>(source.Get(), 4, 2, true);
  EXPECT_EQ(source->RefCount(), 1);
  EXPECT_THROW(MakeRef<TTileBitmap>(source.Get(), 0, 1, false), EAssertionFailed);
  EXPECT_THROW(MakeRef<TTileBitmap>(source.Get(), 5, 1, false), EAssertionFailed);
  EXPECT_THROW(MakeRef<TTileBitmap>(source.Get(), 1, 3, false), EAssertionFailed);
  EXPECT_THROW(MakeRef<TTileBitmap>(nullptr, 1, 1, false), EAssertionFailed);
}

TEST(TilesTag, TravelsWithItsStore) {
  auto loose = MakeRef<TTilesTag>(nullptr);
  EXPECT_EQ(loose->RefCount(), 1);
  auto bitmap = CreateSysBitmap(30, 10, PixelFormatA8R8G8B8);
  auto store =
      MakeRef<TWrapperBitmapStore>(u"a.gif|framesatlas", bitmap.Get(), false, TLevelHookFactory{});
  TTilesTag* tag = MakeRef<TTilesTag>(store.Get()).Get();
  EXPECT_EQ(store->FindTag<TTilesTag>(), tag);
  EXPECT_EQ(tag->RefCount(), 1);  // the store's
}
