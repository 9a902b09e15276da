/*
 * Exercises bitmaps that are views of rows, along with copying, filling and reading them. Wrappers
 * and crops share the pixels of the bitmap beneath, so a write through one object is checked
 * through the other. Copy and fill tests set known pixels, run the operation, and compare exact
 * bytes, since premultiplying exists in a rounded and a shifted form that differ by one. Progress
 * is observed by binding a recording log to the destination bitmap, whose answer can also end a
 * copy early.
 */
#include "image/bitmaps/SysBitmap.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "tests/support/AssertionText.h"

#include <vector>

using namespace kyv;
using ::testing::StartsWith;

namespace {

using kyvtest::AssertionText;

// Records every progress fraction and answers a scripted verdict.
struct ProgressLog {
  // Fractions are kept in call order, so the index of the newest entry is also the number of calls
  // before it.
  std::vector<float> Fractions;
  int StopAt = -1;  // index of the call that answers false
  bool Note(float f) {
    Fractions.push_back(f);
    // The verdict compares the index of the entry just stored with StopAt. The default of -1
    // matches no index, so an unscripted log lets the operation run to its end.
    return static_cast<int>(Fractions.size()) - 1 != StopAt;
  }
  TProgressCallback Callback() {
    // The callback is bound to this very log, so the log has to exist for as long as the bitmap
    // may report progress.
    return TProgressCallback::Bind<ProgressLog, &ProgressLog::Note>(this);
  }
};

TRef<TSysDirectWrapper> Wrapped(int w, int h, TPixelFormat* f) {
  return CreateWrappedDirectBitmap(w, h, f);
}

}  // namespace

TEST(SysBitmap, WrapperSharesPixelsWithPitchZero) {
  auto direct = MakeRef<TDirectBitmap>(3, 2, PixelFormatA8R8G8B8);
  // The false leaves ownership with the caller. The direct bitmap is declared first and so is
  // released after the wrapper that points into it.
  auto wrapper = MakeRef<TSysDirectWrapper>(direct.Get(), false);
  EXPECT_EQ(wrapper->Pitch, 0);
  wrapper->View32(1)[2] = TFColorA{1, 2, 3, 4};
  EXPECT_EQ(direct->Rows32[1][2], (TFColorA{1, 2, 3, 4}));
  EXPECT_THAT(AssertionText([] { MakeRef<TSysDirectWrapper>(nullptr, false); }),
              StartsWith("TSysDirectWrapper.Create - Bitmap not Assigned"));
  EXPECT_THROW(MakeRef<TSysBitmap>(TPoint{-1, 0}, PixelFormatY8, TScanLines{}, 0),
               EAssertionFailed);
  // A height of 2 with a single scan line is refused, since row 1 would have no address.
  EXPECT_THROW(MakeRef<TSysBitmap>(TPoint{1, 2}, PixelFormatY8, TScanLines(1), 0),
               EAssertionFailed);
}

TEST(SysBitmap, CropViewsTheSource) {
  auto source = Wrapped(100, 100, PixelFormatR8G8B8);
  source->View24(10)[10] = TFColor{7, 8, 9};
  auto crop = MakeRef<TCropBitmap>(TRect{10, 10, 20, 30}, source.Get(), false);
  // Right and bottom are exclusive: 20 - 10 = 10 columns and 30 - 10 = 20 rows. The last crop
  // pixel (9, 19) is therefore source pixel (19, 29).
  EXPECT_EQ(crop->Width, 10);
  EXPECT_EQ(crop->Height, 20);
  EXPECT_EQ(crop->View24(0)[0], (TFColor{7, 8, 9}));
  crop->View24(19)[9] = TFColor{1, 1, 1};
  EXPECT_EQ(source->View24(29)[19], (TFColor{1, 1, 1}));
  // Clipped to the source; an empty result is refused.
  auto edge = MakeRef<TCropBitmap>(TRect{90, -5, 150, 3}, source.Get(), false);
  // The rectangle is cut to {90, 0, 100, 3} by the 100 x 100 source, leaving 10 x 3.
  EXPECT_EQ(edge->Width, 10);
  EXPECT_EQ(edge->Height, 3);
  // Column 100 is one past the last, so clipping leaves no width at all.
  EXPECT_THAT(AssertionText([&] {
                MakeRef<TCropBitmap>(TRect{100, 0, 120, 5}, source.Get(), false);
              }),
              StartsWith("TCropBitmap.Create - Bitmap is Empty"));
  // An owning crop keeps its source alive.
  TSysBitmap* raw = source.Get();
  // Adds the reference that the owning crop takes over. With the one held by source the count is
  // 2; resetting source leaves 1, which shows that the crop did not add another.
  raw->AddRef();
  auto owning = MakeRef<TCropBitmap>(TRect{0, 0, 1, 1}, raw, true);
  source.Reset();
  EXPECT_EQ(raw->RefCount(), 1);
}

TEST(SysBitmap, CreateSysBitmapGivesAWrapper) {
  TRef<TSysBitmap> b = CreateSysBitmap(64, 32, PixelFormatA8R8G8B8);
  ASSERT_TRUE(b);
  EXPECT_EQ(b->GetClassRef(), TSysDirectWrapper::ClassRef());
  EXPECT_EQ(b->Width, 64);
  EXPECT_EQ(b->Height, 32);
}

TEST(SysBitmap, CopyRectPremultiplies) {
  // Mode 255 divides by 255 with rounding, and 256 shifts right by 8. For 255 at alpha 128 the
  // first gives 128, the second 32640 >> 8 = 127. Mode 0 copies the channels as they are.
  struct Case {
    int Premultiply;
    TFColorA In, Out;
  } cases[] = {
      {255, {200, 100, 50, 128}, {100, 50, 25, 128}},
      {256, {200, 100, 50, 128}, {100, 50, 25, 128}},
      {255, {255, 255, 255, 128}, {128, 128, 128, 128}},
      {256, {255, 255, 255, 128}, {127, 127, 127, 128}},
      {255, {9, 9, 9, 255}, {9, 9, 9, 255}},
      {0, {200, 100, 50, 128}, {200, 100, 50, 128}},
  };
  for (const Case& c : cases) {
    auto src = Wrapped(2, 1, PixelFormatA8R8G8B8);
    // The second pixel is used, so the conversion has to advance by whole pixels to reach it.
    src->View32(0)[1] = c.In;
    auto dst = Wrapped(2, 1, PixelFormatA8R8G8B8);
    dst->CopyRect(TRect{0, 0, 2, 1}, src.Get(), TPoint{0, 0}, c.Premultiply);
    EXPECT_EQ(dst->View32(0)[1], c.Out) << c.Premultiply;
  }
  // A destination without alpha is never premultiplied.
  auto src = Wrapped(1, 1, PixelFormatA8R8G8B8);
  src->View32(0)[0] = TFColorA{200, 100, 50, 128};
  auto rgb = Wrapped(1, 1, PixelFormatR8G8B8);
  rgb->CopyRect(TRect{0, 0, 1, 1}, src.Get(), TPoint{0, 0}, 255);
  EXPECT_EQ(rgb->View24(0)[0], (TFColor{200, 100, 50}));
  // Besides 0, the modes used here are 255 and 256; a value between them, such as 128, fails the
  // assertion even though this destination has no alpha.
  EXPECT_THAT(AssertionText([&] {
                rgb->CopyRect(TRect{0, 0, 1, 1}, src.Get(), TPoint{}, 128);
              }),
              StartsWith("Invalid APremultiply parameter Value"));
}

TEST(SysBitmap, CopyRectFromAnyBitmapClass) {
  auto direct = MakeRef<TDirectBitmap>(3, 3, PixelFormatR8G8B8);
  direct->Rows24[2][1] = TFColor{1, 2, 3};
  auto same = Wrapped(3, 3, PixelFormatR8G8B8);
  auto direct2 = MakeRef<TDirectBitmap>(3, 3, PixelFormatR8G8B8);
  direct2->Rows24 = direct->Rows24;
  same->CopyRect(TRect{0, 0, 3, 3}, direct2.Get(), TPoint{0, 0}, 0);
  EXPECT_EQ(same->View24(2)[1], (TFColor{1, 2, 3}));
  auto other = Wrapped(3, 3, PixelFormatA8B8G8R8);
  // Destination (2, 2) lies one step right and down from the rectangle's corner, so it takes
  // source (0 + 1, 1 + 1) = (1, 2). The formats differ in channel order, and the alpha that the
  // source lacks becomes 255.
  other->CopyRect(TRect{1, 1, 3, 3}, direct.Get(), TPoint{0, 1}, 0);
  EXPECT_EQ(other->View32(2)[2], (TFColorA{3, 2, 1, 255}));
}

TEST(SysBitmap, CopyRectReportsProgressPerRow) {
  auto src = Wrapped(2, 4, PixelFormatY8);
  for (int y = 0; y < 4; ++y) src->View8(y)[0] = static_cast<std::uint8_t>(y + 1);
  auto dst = Wrapped(2, 4, PixelFormatY8);
  ProgressLog log;
  dst->OnProgress = log.Callback();
  dst->CopyFrom(src.Get());
  // Each row is announced before it is copied, as y / 4, and 1.0 follows after the last one.
  EXPECT_EQ(log.Fractions, (std::vector<float>{0.0f, 0.25f, 0.5f, 0.75f, 1.0f}));
  // A callback that answers false at once stops before any row, and still hears 1.0.
  auto dst2 = Wrapped(2, 4, PixelFormatY8);
  ProgressLog stop;
  stop.StopAt = 0;
  dst2->OnProgress = stop.Callback();
  dst2->CopyFrom(src.Get());
  EXPECT_EQ(stop.Fractions, (std::vector<float>{0.0f, 1.0f}));
  // The source has 1 here, so a 0 proves that row 0 was not copied after the refusal.
  EXPECT_EQ(dst2->View8(0)[0], 0);
}

TEST(SysBitmap, FillRectIsFormatExact) {
  const TColorARGB color = ColorFromRGBA(255, 128, 0, 128);
  // Pixel lists the bytes in memory order. In R5G6B5 red 255 becomes 31 and green 128 becomes 32,
  // so the word is 31 << 11 | 32 << 5 = 0xFC00, low byte first.
  struct Case {
    TPixelFormat* Format;
    std::vector<std::uint8_t> Pixel;
  } cases[] = {
      {PixelFormatA8R8G8B8, {0, 128, 255, 128}},
      {PixelFormatA8r8g8b8, {0, 64, 127, 128}},  // premultiplied by shift
      {PixelFormatR5G6B5, {0x00, 0xFC}},
      {PixelFormatY8, {128}},  // the alpha byte
      {PixelFormatB8G8R8, {255, 128, 0}},
  };
  for (const Case& c : cases) {
    // 1500 pixels of 3 or 4 bytes need several pattern moves per row.
    auto b = Wrapped(1500, 3, c.Format);
    ProgressLog log;
    b->OnProgress = log.Callback();
    // The bottom of 5 lies below the 3-row bitmap and is clipped. Row 0 and column 0 stay outside
    // the rectangle and must keep their zero bytes, which catches a fill that starts too early.
    SysBitmapFillRect(b.Get(), TRect{1, 1, 1500, 5}, color);
    int bpp = b->BytesPerPixel();
    for (int y = 0; y < 3; ++y)
      for (int x = 0; x < 1500; ++x) {
        std::vector<std::uint8_t> px(b->ScanLines[y] + x * bpp, b->ScanLines[y] + (x + 1) * bpp);
        if (y == 0 || x == 0)
          ASSERT_EQ(px, std::vector<std::uint8_t>(bpp, 0)) << x << "," << y;
        else
          ASSERT_EQ(px, c.Pixel) << x << "," << y;
      }
    EXPECT_EQ(log.Fractions, std::vector<float>{1.0f});
  }
  auto b = Wrapped(4, 4, PixelFormatA8R8G8B8);
  ProgressLog log;
  b->OnProgress = log.Callback();
  // Starts at column 4 of a 4-pixel row, so nothing is left after clipping, and not even the final
  // 1.0 is reported.
  SysBitmapFillRect(b.Get(), TRect{4, 0, 8, 4}, color);
  EXPECT_TRUE(log.Fractions.empty());
}

TEST(SysBitmap, ReadsOutsideTheBitmapCopyNothing) {
  auto b = Wrapped(4, 2, PixelFormatA8R8G8B8);
  std::vector<std::uint8_t> buf(64);
  // The arguments after the buffer are a byte offset into it, x, y and a pixel count; the result
  // is the number of bytes copied. Column 4 and row -1 lie outside and give 0.
  EXPECT_EQ(b->GetPixels(buf, 0, 4, 0, 1), 0);
  EXPECT_EQ(b->GetPixels(buf, 0, 0, -1, 1), 0);
  // Ten pixels are requested from column 2, but two remain in the row: 2 * 4 = 8 bytes.
  EXPECT_EQ(b->GetPixels(buf, 0, 2, 1, 10), 8);
  EXPECT_EQ(b->GetPixels(buf, 60, 0, 1, 4), 4);  // limited by the buffer
  std::vector<std::uint16_t> words(4);
  // Pixels of 4 bytes do not fit 16-bit elements, so the typed read is refused.
  EXPECT_THROW(b->GetPixels16(words, 0, 0, 0, 1), EAssertionFailed);
}

TEST(SysBitmap, PremultiplyRows) {
  std::vector<std::uint8_t> row = {200, 100, 50, 128, 255, 255, 255, 128, 1, 2, 3, 255};
  std::vector<std::uint8_t> shift = row;
  // The count is in pixels, so 3 covers the 12 bytes.
  PremultiplyRowDiv255(row.data(), 3);
  PremultiplyRowShift(shift.data(), 3);
  EXPECT_EQ(row, (std::vector<std::uint8_t>{100, 50, 25, 128, 128, 128, 128, 128, 1, 2, 3, 255}));
  // A shift would turn 1, 2, 3 at alpha 255 into 0, 1, 2. Opaque pixels must therefore bypass it
  // to stay unchanged.
  EXPECT_EQ(shift, (std::vector<std::uint8_t>{100, 50, 25, 128, 127, 127, 127, 128, 1, 2, 3, 255}));
}
