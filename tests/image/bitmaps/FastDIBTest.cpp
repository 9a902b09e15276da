/*
 * Exercises a device-independent bitmap class, from its memory layout through drawing to
 * run-length decoding. A test sizes a fresh TFastDIB, then checks its header and rows, or writes
 * pixels and reads them back after drawing or decoding. Rows are numbered in memory order, so with
 * a positive height row 0 is the bottom of the picture. Encoded data is handed over in heap blocks
 * of exactly its size, and the screen depth, which is process-wide state, is put back by the test
 * that changes it.
 */
#include "image/bitmaps/FastDIB.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "tests/support/AssertionText.h"

#include <cstring>
#include <memory>
#include <random>
#include <vector>

using namespace kyv;
using ::testing::StartsWith;

namespace {

using kyvtest::AssertionText;

// Reads a color table entry as a 32-bit channel mask: entry 0 is red, 1 green, 2 blue. Copying the
// four bytes avoids reading the entry through a pointer of another type.
std::uint32_t Mask(const TFastDIB& dib, int i) {
  std::uint32_t m;
  std::memcpy(&m, &dib.Info.Colors[i], 4);
  return m;
}

// Decodes data held in a buffer of exactly its size, so that any read past it is caught.
void Decode(TFastDIB* dib, const std::vector<std::uint8_t>& data, bool rle4) {
  // A vector may have spare capacity behind its data, where an overrun would go unnoticed by a
  // memory checker. Empty data gets a one-byte block while the length passed on stays 0.
  std::unique_ptr<std::uint8_t[]> exact(new std::uint8_t[data.size() ? data.size() : 1]);
  std::memcpy(exact.get(), data.data(), data.size());
  if (rle4)
    dib->DecodeRLE4(exact.get(), data.size());
  else
    dib->DecodeRLE8(exact.get(), data.size());
}

}  // namespace

TEST(FastDIB, RowLayout) {
  // Rows are padded to a multiple of four bytes. Three 24-bit pixels need 9 bytes, so Row is 12,
  // Gap 3, and two rows make Image 24. Thirty-three 1-bit pixels need 5 bytes, so Row is 8 and Gap
  // again 3.
  struct Case {
    int W, H, Bits, Row, Gap, Image;
  } cases[] = {{3, 2, 24, 12, 3, 24}, {3, 2, 32, 12, 0, 24}, {5, 1, 1, 4, 3, 4},
               {5, 1, 4, 4, 1, 4},    {33, 2, 1, 8, 3, 16},  {6, 3, 16, 12, 0, 36}};
  for (const Case& c : cases) {
    auto dib = MakeRef<TFastDIB>();
    dib->SetSize(c.W, c.H, c.Bits);
    EXPECT_EQ(dib->BytesPerRow, c.Row) << c.W << "/" << c.Bits;
    EXPECT_EQ(dib->Gap, c.Gap);
    EXPECT_EQ(dib->Info.Header.biSizeImage, std::uint32_t(c.Image));
    // Has to stop the test on a mismatch, because the next check indexes the last table entry.
    ASSERT_EQ(dib->RowTable.size(), std::size_t(c.H));
    EXPECT_EQ(dib->RowTable[c.H - 1], dib->Bits + (c.H - 1) * c.Row);
    EXPECT_NE(dib->DC, nullptr);
  }
}

TEST(FastDIB, MasksAndCompression) {
  auto dib = MakeRef<TFastDIB>();
  dib->SetSize(10, 10, 16);
  EXPECT_EQ(dib->Info.Header.biCompression, win::BI_RGB);
  // Without explicit channel widths, 16 bits means 5-5-5: red is 31 << 10 = 0x7C00 and the top bit
  // stays unused, which plain BI_RGB already describes.
  EXPECT_EQ(Mask(*dib, 0), 0x7C00u);
  EXPECT_EQ(Mask(*dib, 1), 0x03E0u);
  EXPECT_EQ(Mask(*dib, 2), 0x001Fu);
  dib->SetSizeEx(nullptr, 10, 10, 16, 5, 6, 5);
  EXPECT_EQ(dib->Info.Header.biCompression, win::BI_BITFIELDS);
  // Widths are stacked from blue upwards, so red sits above 6 + 5 bits: 31 << 11 = 0xF800. This
  // layout needs BI_BITFIELDS for the masks to count.
  EXPECT_EQ(Mask(*dib, 0), 0xF800u);
  EXPECT_EQ(Mask(*dib, 1), 0x07E0u);
  EXPECT_EQ(Mask(*dib, 2), 0x001Fu);
  dib->SetSizeEx(nullptr, 2, 2, 32, 8, 8, 16);  // all 32 bits used
  // Red lies above 8 green and 16 blue bits, so its mask is 0xFF << 24 and reaches the topmost
  // bit.
  EXPECT_EQ(Mask(*dib, 0), 0xFF000000u);
  // Depth 0 is the screen's: 32 bits (8, 8, 8), or 5-6-5 on a 16-bit screen.
  dib->SetSize(2, 2, 0);
  EXPECT_EQ(dib->BitCount(), 32);
  EXPECT_EQ(dib->Info.Header.biCompression, win::BI_BITFIELDS);
  EXPECT_EQ(Mask(*dib, 0), 0xFF0000u);
  // The screen depth is shared by the whole process. It goes back to 32 right after the resize and
  // before the checks, so that later tests still see a 32-bit screen.
  win::GdiSetScreenInfo(1920, 1080, 16, 96);
  dib->SetSize(2, 2, 0);
  win::GdiSetScreenInfo(1920, 1080, 32, 96);
  EXPECT_EQ(dib->BitCount(), 16);
  EXPECT_EQ(Mask(*dib, 1), 0x07E0u);
}

TEST(FastDIB, ResizeCallback) {
  auto dib = MakeRef<TFastDIB>();
  int calls = 0;
  // The lambda captures the reference holder by reference and adds no count, so the callback
  // stored in the DIB does not keep the DIB alive.
  dib->OnResize = [&](TFastDIB* sender) {
    EXPECT_EQ(sender, dib.Get());
    ++calls;
  };
  dib->SetSize(4, 4, 24);
  // Asking for the size and depth already in place must not fire the callback again, hence one
  // call after two requests.
  dib->SetSize(4, 4, 24);
  EXPECT_EQ(calls, 1);
  dib->SetSize(4, -3, 32);
  EXPECT_EQ(calls, 2);
  // A negative height marks a top-down DIB. Height() keeps the sign, while AbsHeight and the row
  // table use the magnitude.
  EXPECT_EQ(dib->Height(), -3);
  EXPECT_EQ(dib->AbsHeight, 3);
  EXPECT_EQ(dib->RowTable.size(), 3u);
  // A top-down DIB cannot be shown from its last memory row.
  EXPECT_THAT(AssertionText([&] { CreateDibBitmap(dib.Get(), false); }),
              StartsWith("invalid pitch"));
}

TEST(FastDIB, DibBitmapViewsBottomUpRows) {
  TRef<TDibBitmap> b = CreateDibBitmapSize(4, 3, 24);
  EXPECT_EQ(b->PixelFormat, PixelFormatR8G8B8);
  EXPECT_EQ(b->Pitch, -12);
  EXPECT_EQ(b->ScanLines[0], b->Dib->RowTable[2]);
  EXPECT_EQ(b->ScanLines[2], b->Dib->RowTable[0]);
  auto dib = MakeRef<TFastDIB>();
  dib->SetSize(2, 2, 24);
  // The DIB holds 3 bytes per pixel and the requested format 4, so the view is refused instead of
  // stepping past the rows.
  EXPECT_THAT(AssertionText([&] { MakeRef<TDibBitmap>(dib.Get(), false, PixelFormatA8R8G8B8); }),
              StartsWith("Pixel Formats Not Compatible"));
  EXPECT_THROW(DibPixelFormat(7), EAssertionFailed);
  EXPECT_EQ(DibPixelFormat(15), PixelFormatX1R5G5B5);
}

TEST(FastDIB, LoadHeaderTakesMasksAndBoundsItsRead) {
  // Only a header and three masks are given: nothing past them may be read.
  std::vector<std::uint8_t> bytes(40 + 12, 0);
  win::BITMAPINFOHEADER h{};
  h.biSize = 40;
  h.biWidth = 3;
  h.biHeight = 2;
  h.biPlanes = 1;
  h.biBitCount = 16;
  h.biCompression = win::BI_BITFIELDS;
  std::memcpy(bytes.data(), &h, 40);
  const std::uint32_t masks[3] = {0xF800, 0x07E0, 0x001F};
  std::memcpy(bytes.data() + 40, masks, 12);
  // Holds the 52 bytes and no more, while a full color table would be longer; LoadHeader has to
  // respect the length it is given.
  std::unique_ptr<std::uint8_t[]> exact(new std::uint8_t[bytes.size()]);
  std::memcpy(exact.get(), bytes.data(), bytes.size());
  auto dib = MakeRef<TFastDIB>();
  dib->LoadHeader(exact.get(), bytes.size());
  // The widths come from counting mask bits: 0xF800 has five, 0x07E0 six and 0x001F five.
  EXPECT_EQ(dib->RedBits, 5);
  EXPECT_EQ(dib->GreenBits, 6);
  EXPECT_EQ(dib->BlueBits, 5);
  EXPECT_EQ(dib->RowTable.size(), 2u);
  // A damaged header gives a DIB without rows, not an allocation from garbage.
  h.biWidth = 0x7FFFFFFF;
  h.biHeight = -0x7FFFFFFF;
  // Replaces the header alone, so the three masks behind it remain valid and the huge dimensions
  // are what the load has to reject.
  std::memcpy(exact.get(), &h, 40);
  dib->LoadHeader(exact.get(), bytes.size());
  // The same object held two rows after the first load, so this also shows that a rejected header
  // drops the earlier rows.
  EXPECT_TRUE(dib->RowTable.empty());
  EXPECT_EQ(dib->Bits, nullptr);
}

TEST(FastDIB, DrawCopiesThroughTheDCOrTheBits) {
  // With a DIB section the source owns a DC to copy from. Without one its DC is null, and Draw has
  // to work from the pixel memory with the same result.
  for (bool section : {true, false}) {
    auto src = MakeRef<TFastDIB>();
    src->UseDIBSection = section;
    src->SetSize(3, 2, 32);
    src->Row32(1)[0] = TFColorA{1, 2, 3, 4};  // picture row 0
    auto dst = MakeRef<TFastDIB>();
    dst->SetSize(3, 2, 32);
    // Places the source's top left corner at x = 1 of the top picture row, which is memory row 1
    // of the two-row target.
    src->Draw(dst->DC, 1, 0, 2, 2, 0, 0);
    EXPECT_EQ(dst->Row32(1)[1], (TFColorA{1, 2, 3, 4})) << section;
    EXPECT_EQ(src->DC != nullptr, section);
  }
}

TEST(FastDIB, AlphaDrawBlendsStraightAlpha) {
  auto target = MakeRef<TFastDIB>();
  target->SetSize(4, 1, 24);
  TFColor* t = target->Row24(0);
  t[0] = {100, 200, 7};
  t[1] = {100, 200, 7};
  t[2] = {100, 200, 7};
  t[3] = {100, 200, 7};
  // A one-row picture looks the same bottom-up and top-down, so both signs of the height must give
  // identical results.
  for (int height : {1, -1}) {
    auto src = MakeRef<TFastDIB>();
    src->SetSize(3, height, 32);
    TFColorA* s = src->Row32(0);
    s[0] = {200, 100, 7, 128};  // 100 + ceil(100 * 128 / 256) = 150; 200 + ceil(-50) = 150
    s[1] = {1, 2, 3, 0};        // keeps the target
    s[2] = {1, 2, 3, 255};      // copies
    // Each pass blends into a new copy, so the second does not start from pixels the first has
    // changed. Four 24-bit pixels are exactly 12 bytes, with no padding.
    auto copy = MakeRef<TFastDIB>();
    copy->SetSize(4, 1, 24);
    std::memcpy(copy->Bits, target->Bits, 12);
    src->AlphaDraw(copy->DC, 1, 0, 3, 1, 0, 0);
    TFColor* c = copy->Row24(0);
    EXPECT_EQ(c[0], (TFColor{100, 200, 7}));
    EXPECT_EQ(c[1], (TFColor{150, 150, 7})) << height;
    EXPECT_EQ(c[2], (TFColor{100, 200, 7}));
    // The blend formula would give 100 + ceil(-99 * 255 / 256) = 2 for the first channel. The
    // expected 1 shows that alpha 255 is copied and not blended.
    EXPECT_EQ(c[3], (TFColor{1, 2, 3}));
  }
}

TEST(FastDIB, RunLengthDecoding) {
  auto dib = MakeRef<TFastDIB>();
  dib->SetSize(6, 3, 8);
  // Row 0: run of 2 x 5, absolute 3 pixels (4 data bytes with the pad), end of line;
  // delta (1, 1) to row 2 x 1, run 2 x 9, end of bitmap, then bytes that must not be used.
  Decode(dib.Get(), {2, 5, 0, 3, 7, 8, 9, 0xEE, 0, 0, 0, 2, 1, 1, 2, 9, 0, 1, 4, 4}, false);
  std::vector<std::uint8_t> row0(dib->Row8(0), dib->Row8(0) + 6);
  std::vector<std::uint8_t> row2(dib->Row8(2), dib->Row8(2) + 6);
  EXPECT_EQ(row0, (std::vector<std::uint8_t>{5, 5, 7, 8, 9, 0}));
  // The delta jumped over this row, and skipped pixels keep their former value, here the initial
  // 0.
  EXPECT_EQ(std::vector<std::uint8_t>(dib->Row8(1), dib->Row8(1) + 6),
            std::vector<std::uint8_t>(6, 0));
  EXPECT_EQ(row2, (std::vector<std::uint8_t>{0, 9, 9, 0, 0, 0}));
  // Runs past the row end are cut; the row's padding stays untouched.
  Decode(dib.Get(), {255, 3, 0, 0, 0, 10, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10}, false);
  // Reads 8 bytes of a 6-pixel row, so the last two are its padding. The run asked for 255 pixels
  // and may fill 6.
  EXPECT_EQ(std::vector<std::uint8_t>(dib->Row8(0), dib->Row8(0) + 8),
            (std::vector<std::uint8_t>{3, 3, 3, 3, 3, 3, 0, 0}));
  // The absolute block announces 10 pixels: the first 6 are stored and the remaining 4 are
  // consumed without being written.
  EXPECT_EQ(std::vector<std::uint8_t>(dib->Row8(1), dib->Row8(1) + 6),
            (std::vector<std::uint8_t>{1, 2, 3, 4, 5, 6}));

  auto four = MakeRef<TFastDIB>();
  four->SetSize(5, 2, 4);
  // Run of 3 pixels alternating 0xA, 0xB; absolute 3 pixels 1, 2, 3 (2 data bytes, even), of
  // which the third falls past the 5-pixel row and is dropped.
  Decode(four.Get(), {3, 0xAB, 0, 3, 0x12, 0x30, 0, 0, 1, 0xC0}, true);
  EXPECT_EQ(four->Row8(0)[0], 0xAB);
  // Two pixels share a byte, the left one in the high half. The run leaves A as pixel 2, the
  // absolute block adds 1 as pixel 3, giving 0xA1, and its 2 becomes the high half of the next
  // byte.
  EXPECT_EQ(four->Row8(0)[1], 0xA1);
  EXPECT_EQ(four->Row8(0)[2], 0x20);
  EXPECT_EQ(four->Row8(1)[0], 0xC0);
}

// Hostile run-length data: every run, delta and absolute block must stay inside the rows and
// the data, whatever the bytes say.
TEST(FastDIB, MutatedRunLengthDataStaysInBounds) {
  // The fixed seed repeats the same 10000 inputs on every run, so a failure can be reproduced.
  std::mt19937 rng(12345);
  const std::vector<std::vector<std::uint8_t>> seeds = {
      {2, 5, 0, 3, 7, 8, 9, 0, 0, 0, 0, 2, 1, 2, 2, 9, 0, 1},
      {255, 1, 0, 2, 200, 200, 0, 255, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 0, 0, 3, 3, 0, 1},
      {0, 200, 1, 2, 3, 0, 0, 4, 4, 0, 2, 255, 255, 9, 9},
  };
  int decoded = 0;
  for (int iteration = 0; iteration < 10000; ++iteration) {
    bool rle4 = iteration & 1;
    std::vector<std::uint8_t> data = seeds[rng() % seeds.size()];
    int mutations = 1 + rng() % 8;
    for (int m = 0; m < mutations; ++m) {
      switch (rng() % 4) {
        case 0:
          if (!data.empty()) data[rng() % data.size()] = std::uint8_t(rng());
          break;
        case 1:
          // The remainder by the size is skipped for empty data, which an earlier truncation may
          // have left, since dividing by zero is undefined.
          data.insert(data.begin() + (data.empty() ? 0 : rng() % data.size()), std::uint8_t(rng()));
          break;
        case 2:
          // Leaves between 0 and size - 1 bytes, so data can end in the middle of a run, a delta
          // or an absolute block.
          if (!data.empty()) data.resize(rng() % data.size());
          break;
        case 3:
          for (int k = rng() % 16; k > 0; --k) data.push_back(std::uint8_t(rng()));
          break;
      }
    }
    auto dib = MakeRef<TFastDIB>();
    // Storage alternates every two iterations and the decoder on each one, so both decoders meet
    // both kinds of storage. Seven shares no factor with that cycle of four, so top-down heights
    // also fall on every pairing.
    dib->UseDIBSection = (iteration / 2) % 2 == 0;
    int width = 1 + rng() % 9, height = 1 + rng() % 5;
    dib->SetSize(width, (iteration % 7 == 0) ? -height : height, rle4 ? 4 : 8);
    ASSERT_EQ(dib->RowTable.size(), std::size_t(height));
    Decode(dib.Get(), data, rle4);
    ++decoded;
  }
  EXPECT_EQ(decoded, 10000);
}

// The pixels would take 100000 * 100000 * 4 = 40 billion bytes, more than a 32-bit image size can
// express. The factory has to report this by an empty reference and not by an exception.
TEST(FastDIB, FactoryAnswersNilForADibWithoutMemory) {
  TRef<TBitmap> b =
      BitmapFactory(100000, 100000, PixelFormatA8R8G8B8, TDibBitmap::ClassRef(), nullptr, {});
  EXPECT_FALSE(b);
}
