/*
 * Exercises the bitmap code from rectangle clipping up to class and format conversion. A
 * position-dependent byte pattern is written into direct bitmaps and then read back raw, through
 * the typed readers, after rectangle copies and after conversion. Refused requests are checked by
 * exception type or by the start of the assertion text. The last tests ask the factory chain for a
 * class and format and check which concrete class comes back, or that nothing does. Each test
 * builds its own bitmaps, so none depends on another having run.
 */
#include "image/bitmaps/qxBitmap.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "tests/support/AssertionText.h"

#include <string>
#include <vector>

#include "core/base/kvExceptions.h"
#include "image/bitmaps/FastDIB.h"
#include "image/bitmaps/SysBitmap.h"

using namespace kyv;
using ::testing::StartsWith;

namespace {

// Runs f and answers the assertion text (empty when nothing was raised).
using kyvtest::AssertionText;

TRef<TDirectBitmap> Direct(int w, int h, TPixelFormat* f) {
  return MakeRef<TDirectBitmap>(w, h, f);
}

// Every byte of every pixel gets a value from its position.
void Fill(TDirectBitmap* b) {
  // The sum x * 16 + y * 4 + c is unique only while c and y stay below 4 and x below 16. Larger
  // bitmaps would repeat values, and a read from the wrong place could then go unnoticed.
  for (int y = 0; y < b->Height; ++y)
    for (int x = 0; x < b->Width; ++x) {
      std::uint8_t* p = DirectBitmapPixelAddress(b, x, y);
      for (int c = 0; c < b->BytesPerPixel(); ++c)
        p[c] = static_cast<std::uint8_t>(x * 16 + y * 4 + c);
    }
}

}  // namespace

TEST(ClipCopyRect, Cases) {
  // X to SY go in; EX to ESY are what the same six variables must hold afterwards. They are
  // compared for refused blocks too: a block that misses the destination leaves its inputs
  // untouched, while one that only misses the source keeps the partly clipped values.
  struct Case {
    int X, Y, W, H, SX, SY;
    TSize Dest, Source;
    bool Ok;
    int EX, EY, EW, EH, ESX, ESY;
  } cases[] = {
      // A destination block starting at (-3, -2) shifts the source point by (3, 2).
      {-3, -2, 10, 10, 0, 0, {100, 100}, {100, 100}, true, 0, 0, 7, 8, 3, 2},
      // A source point left of the source shifts the destination instead.
      {10, 10, 10, 10, -4, 0, {100, 100}, {100, 100}, true, 14, 10, 6, 10, 0, 0},
      // Clipped on the right and bottom by both sizes.
      {95, 0, 10, 10, 0, 0, {100, 100}, {3, 5}, true, 95, 0, 3, 5, 0, 0},
      {100, 0, 10, 10, 0, 0, {100, 100}, {100, 100}, false, 100, 0, 10, 10, 0, 0},
      {-10, 0, 10, 10, 0, 0, {100, 100}, {100, 100}, false, -10, 0, 10, 10, 0, 0},
      // Passes the destination, misses the source: the first step's values stay.
      {-2, 0, 10, 10, 50, 0, {100, 100}, {40, 40}, false, 0, 0, 8, 10, 52, 0},
      {0, 0, 0, 5, 0, 0, {100, 100}, {100, 100}, false, 0, 0, 0, 5, 0, 0},
      {0, 0, 2147483647, 1, 0, 0, {10, 10}, {10, 10}, true, 0, 0, 10, 1, 0, 0},
  };
  for (const Case& c : cases) {
    // ClipCopyRect changes its arguments in place, so it works on copies and the table row stays
    // intact.
    int x = c.X, y = c.Y, w = c.W, h = c.H, sx = c.SX, sy = c.SY;
    EXPECT_EQ(ClipCopyRect(x, y, w, h, sx, sy, c.Dest, c.Source), c.Ok);
    EXPECT_EQ((std::vector<int>{x, y, w, h, sx, sy}),
              (std::vector<int>{c.EX, c.EY, c.EW, c.EH, c.ESX, c.ESY}));
  }
}

TEST(DirectBitmap, CreationChecks) {
  EXPECT_THROW(Direct(0, 1, PixelFormatY8), EAssertionFailed);
  EXPECT_THROW(Direct(1, 0, PixelFormatY8), EAssertionFailed);
  EXPECT_THROW(Direct(1, 1, nullptr), EAssertionFailed);
  // Pixels of 8 bytes are kept as raw bytes in Rows8, so a row of 3 takes 24 elements. The 16-bit
  // format below has one element per pixel in Rows16 and leaves Rows8 empty.
  auto wide = Direct(3, 2, PixelFormatA16R16G16B16);
  EXPECT_EQ(wide->Rows8.size(), 2u);
  EXPECT_EQ(wide->Rows8[0].size(), 24u);
  auto words = Direct(3, 2, PixelFormatR5G6B5);
  EXPECT_EQ(words->Rows16[1].size(), 3u);
  EXPECT_TRUE(words->Rows8.empty());
}

TEST(DirectBitmap, GetPixelsShortensAtTheRowEnd) {
  auto b = Direct(8, 2, PixelFormatA8R8G8B8);
  Fill(b.Get());
  std::vector<std::uint8_t> buf(64, 0);
  // Starting at column 6 of 8, only 2 of the 10 pixels exist. They land in buf[4] to buf[11], from
  // pixel (6, 1) byte 0, value 100, to pixel (7, 1) byte 3, value 119.
  EXPECT_EQ(b->GetPixels(buf, 4, 6, 1, 10), 8);  // 2 pixels of 4 bytes
  EXPECT_EQ(buf[4], 6 * 16 + 4);
  EXPECT_EQ(buf[11], 7 * 16 + 4 + 3);
  EXPECT_EQ(b->GetPixels(buf, 0, 7, 1, 0), 0);
  // Only the count is shortened. A start at x = 8, one past the last column, raises instead.
  EXPECT_THAT(AssertionText([&] { b->GetPixels(buf, 0, 8, 0, 1); }),
              StartsWith("TDirectBitmap.GetPixels (X,Y) out of Bitmap.Size ("));
  EXPECT_THAT(AssertionText([&] { b->GetPixels(buf, -1, 0, 0, 1); }),
              StartsWith("TDirectBitmap.GetPixels - Offset out of Bounds"));
  // Two pixels need 8 bytes, and 60 + 8 exceeds the 64 in the buffer.
  EXPECT_THAT(AssertionText([&] { b->GetPixels(buf, 60, 0, 0, 2); }),
              StartsWith("TDirectBitmap.GetPixels - Not Enought Pixel Buffer Space"));
}

TEST(DirectBitmap, TypedReadsCheckBitmapAndBuffer) {
  auto b = Direct(8, 2, PixelFormatA8R8G8B8);
  std::vector<TFColorA> buf(12);
  // Unlike GetPixels, the typed readers don't shorten a run: 6 + 10 passes the width of 8 and
  // raises.
  EXPECT_THAT(AssertionText([&] { b->GetPixels32(buf, 0, 6, 0, 10); }),
              StartsWith("TDirectBitmap.GetPixels32 out of Bitmap.Size"));
  // A buffer exactly position + count long passes; one element shorter fails.
  EXPECT_EQ(AssertionText([&] { b->GetPixels32(buf, 4, 0, 0, 8); }), "");
  EXPECT_THAT(AssertionText([&] { b->GetPixels32(std::span(buf).first(11), 4, 0, 0, 8); }),
              StartsWith("TDirectBitmap.GetPixels32 - Out of Pixel Buffer Bounds"));
  std::vector<std::uint8_t> bytes(8);
  // Reading a 32-bit bitmap through the 8-bit reader raises with a blank message, so the text
  // starts at the bracket that follows the message elsewhere.
  EXPECT_THAT(AssertionText([&] { b->GetPixels8(bytes, 0, 0, 0, 1); }), StartsWith(" ("));
  auto g = Direct(4, 1, PixelFormatY8);
  EXPECT_THAT(AssertionText([&] { g->GetPixels8(bytes, 5, 0, 0, 4); }),
              StartsWith("TDirectBitmap.GetPixels8 - Out of Pixel Buffer Bounds"));
}

TEST(DirectBitmap, CopyRectSameFormatAndConverted) {
  auto src = Direct(4, 3, PixelFormatA8R8G8B8);
  Fill(src.Get());
  auto same = Direct(4, 3, PixelFormatA8R8G8B8);
  // Right and bottom are exclusive, so the block is 3 by 2 and each target pixel (x, y) takes
  // source pixel (x - 1, y - 1). Rows are indexed first: Rows32[2][3] is x = 3, y = 2.
  same->CopyRect(TRect{1, 1, 4, 3}, src.Get(), TPoint{0, 0});
  EXPECT_EQ(same->Rows32[1][1], src->Rows32[0][0]);  // alpha included
  EXPECT_EQ(same->Rows32[2][3], src->Rows32[1][2]);
  EXPECT_EQ(same->Rows32[0][0], TFColorA{});

  auto rgb = Direct(4, 3, PixelFormatR8G8B8);
  Fill(rgb.Get());
  auto argb = Direct(4, 3, PixelFormatA8R8G8B8);
  argb->CopyFrom(rgb.Get());
  const TFColor& s = rgb->Rows24[2][3];
  // The 24-bit source has no alpha, so the conversion fills in 255. Going back drops it, and the
  // colours must survive the round trip exactly.
  EXPECT_EQ(argb->Rows32[2][3], (TFColorA{s.B, s.G, s.R, 255}));
  // And back through the 32 -> 24 converter.
  auto back = Direct(4, 3, PixelFormatR8G8B8);
  back->CopyFrom(argb.Get());
  EXPECT_EQ(back->Rows24, rgb->Rows24);
}

TEST(DirectBitmap, FillRectDependsOnBytesPerPixel) {
  const TColorARGB color = ColorFromRGBA(16, 32, 48, 128);
  auto grey = Direct(3, 3, PixelFormatY8);
  // The rectangle is clipped to columns 0 and 1 and rows 1 and 2. Row 0 and column 2 must
  // therefore stay zero.
  DirectBitmapFillRect(grey.Get(), TRect{-5, 1, 2, 10}, color);
  EXPECT_EQ(grey->Rows8[1][0], 32);  // (48 + 32 + 16) div 3
  EXPECT_EQ(grey->Rows8[2][1], 32);
  EXPECT_EQ(grey->Rows8[0][0], 0);
  EXPECT_EQ(grey->Rows8[1][2], 0);
  auto argb = Direct(2, 2, PixelFormatA8r8g8b8);  // premultiplied formats get the colour as is
  DirectBitmapFillRect(argb.Get(), TRect{0, 0, 2, 2}, color);
  EXPECT_EQ(argb->Rows32[1][1], (TFColorA{48, 32, 16, 128}));
  auto p565 = Direct(1, 1, PixelFormatR5G6B5);
  DirectBitmapFillRect(p565.Get(), TRect{0, 0, 1, 1}, color);
  // Channels lose their low bits: red 16 >> 3 = 2, green 32 >> 2 = 8, blue 48 >> 3 = 6. In the 555
  // format below green also has five bits, so it becomes 32 >> 3 = 4.
  EXPECT_EQ(p565->Rows16[0][0], (2 << 11) | (8 << 5) | 6);
  auto p555 = Direct(1, 1, PixelFormatX1R5G5B5);
  DirectBitmapFillRect(p555.Get(), TRect{0, 0, 1, 1}, color);
  EXPECT_EQ(p555->Rows16[0][0], (2 << 10) | (4 << 5) | 6);
  auto rgb = Direct(1, 1, PixelFormatB8G8R8);  // channel order is not consulted
  DirectBitmapFillRect(rgb.Get(), TRect{0, 0, 1, 1}, color);
  EXPECT_EQ(rgb->Rows24[0][0], (TFColor{48, 32, 16}));
}

namespace {

// Supplies a target for the progress callback; its address later identifies the callback on the
// new bitmap.
struct Counter {
  int Calls = 0;
  bool Note(float) {
    ++Calls;
    return true;
  }
};

}  // namespace

// Every request meets the DIB factory first, then the system-bitmap one, then the direct one.
TEST(BitmapFactory, ChainServesByClassAndFormat) {
  auto src = Direct(5, 4, PixelFormatA8R8G8B8);
  Fill(src.Get());
  // A request for a base class is met by a derived one, which is why TBitmap and TSysBitmap both
  // yield TSysDirectWrapper. A class or format that no factory serves yields nil, not a
  // substitute.
  struct Case {
    const char* What;
    TBitmapClass Wanted;
    TPixelFormat* Format;
    TBitmapClass Made;  // nullptr: nil
  } cases[] = {
      {"no class", nullptr, PixelFormatA8R8G8B8, TSysDirectWrapper::ClassRef()},
      {"TBitmap", TBitmap::ClassRef(), PixelFormatA8R8G8B8, TSysDirectWrapper::ClassRef()},
      {"TSysBitmap", TSysBitmap::ClassRef(), PixelFormatA8R8G8B8, TSysDirectWrapper::ClassRef()},
      {"TDirectBitmap", TDirectBitmap::ClassRef(), PixelFormatA8R8G8B8, TDirectBitmap::ClassRef()},
      {"TRefBitmap", TRefBitmap::ClassRef(), PixelFormatA8R8G8B8, nullptr},
      {"TCropBitmap", TCropBitmap::ClassRef(), PixelFormatA8R8G8B8, nullptr},
      {"DIB 32", TDibBitmap::ClassRef(), PixelFormatA8R8G8B8, TDibBitmap::ClassRef()},
      {"DIB 24", TDibBitmap::ClassRef(), PixelFormatR8G8B8, TDibBitmap::ClassRef()},
      {"DIB 565", TDibBitmap::ClassRef(), PixelFormatR5G6B5, TDibBitmap::ClassRef()},
      {"DIB 8", TDibBitmap::ClassRef(), PixelFormatY8, TDibBitmap::ClassRef()},
      {"DIB premultiplied", TDibBitmap::ClassRef(), PixelFormatA8r8g8b8, nullptr},
      {"DIB 555", TDibBitmap::ClassRef(), PixelFormatX1R5G5B5, nullptr},
      {"DIB 64", TDibBitmap::ClassRef(), PixelFormatA16R16G16B16, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.What);
    Counter counter;
    TRef<TBitmap> made = ConvertBitmap(src.Get(), c.Format, c.Wanted,
                                       TProgressCallback::Bind<Counter, &Counter::Note>(&counter));
    if (!c.Made) {
      EXPECT_FALSE(made);
      continue;
    }
    // ASSERT_TRUE leaves the whole test on failure, which keeps the lines below from using a null
    // bitmap but also skips the remaining cases.
    ASSERT_TRUE(made);
    EXPECT_EQ(made->GetClassRef(), c.Made);
    EXPECT_EQ(made->PixelFormat, c.Format);
    EXPECT_EQ(made->Width, 5);
    EXPECT_EQ(made->Height, 4);
    EXPECT_EQ(made->OnProgress.Data, &counter);
    // The copy went through the new bitmap: its pixels match the source converted.
    TRef<TBitmap> check = ConvertBitmap(made.Get(), PixelFormatA8R8G8B8, TDirectBitmap::ClassRef());
    // The cast holds because a TDirectBitmap request yields exactly that class, as the table
    // checks.
    auto* direct = static_cast<TDirectBitmap*>(check.Get());
    const TFColorA& s = src->Rows32[3][4];
    const TFColorA& d = direct->Rows32[3][4];
    // Pixels are compared only for the two formats that keep all eight bits of each colour. The
    // others are checked by class, format, size and callback alone.
    if (c.Format == PixelFormatA8R8G8B8) {
      EXPECT_EQ(d, s);
    }
    if (c.Format == PixelFormatR8G8B8) {
      EXPECT_EQ(d, (TFColorA{s.B, s.G, s.R, 255}));
    }
  }
}

TEST(BitmapFactory, CloneKeepsClassOrAnswersNil) {
  auto src = Direct(4, 4, PixelFormatR8G8B8);
  Fill(src.Get());
  TRef<TBitmap> clone = src->Clone();
  ASSERT_TRUE(clone);
  EXPECT_EQ(clone->GetClassRef(), TDirectBitmap::ClassRef());
  EXPECT_EQ(static_cast<TDirectBitmap*>(clone.Get())->Rows24, src->Rows24);
  auto wrapper = CreateWrappedDirectBitmap(4, 4, PixelFormatR8G8B8);
  auto crop = MakeRef<TCropBitmap>(TRect{0, 0, 2, 2}, wrapper.Get(), false);
  // No factory makes crops, so cloning one answers nil. A null source for ConvertBitmap is a
  // caller's error and raises.
  EXPECT_FALSE(crop->Clone());
  EXPECT_EQ(wrapper->Clone()->GetClassRef(), TSysDirectWrapper::ClassRef());
  EXPECT_THROW(ConvertBitmap(nullptr, nullptr, nullptr), EAssertionFailed);
}

TEST(BitmapFactory, BitmapMatches) {
  auto wrapper = CreateWrappedDirectBitmap(2, 2, PixelFormatA8R8G8B8);
  // A null format or class matches anything. A class also matches through its base, but formats
  // must be the same one: the premultiplied variant is refused.
  EXPECT_TRUE(BitmapMatches(wrapper.Get(), nullptr, nullptr));
  EXPECT_TRUE(BitmapMatches(wrapper.Get(), PixelFormatA8R8G8B8, TSysBitmap::ClassRef()));
  EXPECT_FALSE(BitmapMatches(wrapper.Get(), PixelFormatA8r8g8b8, nullptr));
  EXPECT_FALSE(BitmapMatches(wrapper.Get(), nullptr, TDirectBitmap::ClassRef()));
}
