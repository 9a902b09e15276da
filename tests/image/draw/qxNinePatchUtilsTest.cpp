/*
 * Tests drawing a skin bitmap as nine cells, where the corners keep their margin size and the rest
 * stretches to fill a destination. A test builds a skin with known pixels, prepares a T9Patch with
 * Init9Patch or Init9PatchRect, draws it onto a 32-bit target and compares exact pixels. The patch
 * carries the bitmap, margins and flags from preparation to drawing. CellRect is also checked
 * alone, since the expected pixels rest on its cell borders.
 */
#include "image/draw/qxNinePatchUtils.h"

#include <gtest/gtest.h>

#include "core/base/kvExceptions.h"
#include "image/bitmaps/qxPixelFormat.h"

namespace kyv {
namespace {

constexpr TFColorA Clear{0, 0, 0, 0};

class qxNinePatchUtilsTest : public ::testing::Test {
 protected:
  void SetUp() override { InitBitmapUnits(); }

  static TRef<TDirectBitmap> Make(std::int32_t w, std::int32_t h, TFColorA fill = Clear) {
    auto b = MakeRef<TDirectBitmap>(w, h, PixelFormatA8R8G8B8);
    for (auto& row : b->Rows32) std::fill(row.begin(), row.end(), fill);
    return b;
  }

  // A 30 × 30 skin with margins 10 whose nine cells are solid opaque colours: B = 10 + column,
  // G = 20 + row.
  static TRef<TDirectBitmap> Grid() {
    TRef<TDirectBitmap> b = Make(30, 30);
    for (int y = 0; y < 30; ++y)
      for (int x = 0; x < 30; ++x)
        b->Rows32[y][x] = TFColorA{std::uint8_t(10 + x / 10), std::uint8_t(20 + y / 10), 0, 255};
    return b;
  }
};

TEST_F(qxNinePatchUtilsTest, CellsOfAWideDestination) {
  const TRect m{10, 10, 10, 10};
  const TRect dest{0, 0, 100, 50};
  // The first argument is the column, the second the row. The middle cells take what the margins
  // leave: 100 − 10 − 10 = 80 wide and 50 − 10 − 10 = 30 high.
  EXPECT_EQ(CellRect(0, 0, dest, m), (TRect{0, 0, 10, 10}));
  EXPECT_EQ(CellRect(1, 0, dest, m), (TRect{10, 0, 90, 10}));
  EXPECT_EQ(CellRect(2, 1, dest, m), (TRect{90, 10, 100, 40}));
  EXPECT_EQ(CellRect(1, 1, dest, m), (TRect{10, 10, 90, 40}));
  EXPECT_EQ(CellRect(2, 2, dest, m), (TRect{90, 40, 100, 50}));

  T9Patch patch;
  TRef<TDirectBitmap> skin = Grid();
  Init9Patch(patch, skin.Get(), 10, 10, 10, 10);
  EXPECT_EQ(patch.SourceRect, (TRect{0, 0, 30, 30}));
  EXPECT_EQ(patch.Flags, NinePatchSolidCenter);
  TRef<TDirectBitmap> target = Make(100, 50);
  Draw9Patch(target.Get(), dest, patch);
  for (int y = 0; y < 50; ++y)
    for (int x = 0; x < 100; ++x) {
      const int column = x < 10 ? 0 : x < 90 ? 1 : 2, row = y < 10 ? 0 : y < 40 ? 1 : 2;
      ASSERT_EQ(target->Rows32[y][x],
                (TFColorA{std::uint8_t(10 + column), std::uint8_t(20 + row), 0, 255}))
          << x << "," << y;
    }
  Clear9Patch(patch);
  EXPECT_FALSE(patch.Bitmap);
  EXPECT_EQ(patch.Margins, (TRect{}));
}

TEST_F(qxNinePatchUtilsTest, MarginsThatDoNotFitMeetHalfway) {
  const TRect m{10, 10, 10, 10};
  const TRect dest{0, 0, 15, 15};
  // mid = (0 + 10 + 15 − 10) / 2 = 7.
  EXPECT_EQ(CellRect(0, 0, dest, m), (TRect{0, 0, 7, 7}));
  // The middle column is left with no width, so the two corner columns share the 15 pixels as 7
  // and 8.
  EXPECT_EQ(CellRect(1, 0, dest, m), (TRect{7, 0, 7, 7}));
  EXPECT_EQ(CellRect(2, 2, dest, m), (TRect{7, 7, 15, 15}));

  // Corners resampled 10 → 7 and 10 → 8; the skin is a horizontal ramp B = 20·(x mod 10).
  TRef<TDirectBitmap> skin = Make(30, 30);
  for (int y = 0; y < 30; ++y)
    for (int x = 0; x < 30; ++x)
      skin->Rows32[y][x] = TFColorA{std::uint8_t(20 * (x % 10)), 0, 0, 255};
  T9Patch patch;
  Init9Patch(patch, skin.Get(), 10, 10, 10, 10);
  TRef<TDirectBitmap> target = Make(15, 15);
  Draw9Patch(target.Get(), dest, patch);
  // Left corner, scale 9/6: x = 1 samples 1.5, Frac = round(32767.5) = 32768: 20 + 20·½ = 30.
  EXPECT_EQ(target->Rows32[3][1].B, 30);
  EXPECT_EQ(target->Rows32[3][6].B, 180);  // 9: the cell's last column
  // Right corner, scale 9/7: x = 7 + 7 samples 9, x = 7 + 1 samples 9/7 (Frac 18724).
  EXPECT_EQ(target->Rows32[3][14].B, 180);
  // 20 × 18724 / 65536 = 5.7 is cut to 5, so the expected value is 25.
  EXPECT_EQ(target->Rows32[3][8].B, 20 + (20 * 18724) / 65536);
  EXPECT_EQ(target->Rows32[3][7].B, 0);
}

TEST_F(qxNinePatchUtilsTest, SolidCentres) {
  TRef<TDirectBitmap> skin = Grid();
  for (int y = 10; y < 20; ++y)
    for (int x = 10; x < 20; ++x) skin->Rows32[y][x] = TFColorA{200, 100, 50, 0};
  T9Patch patch;
  Init9Patch(patch, skin.Get(), 10, 10, 10, 10);
  ASSERT_EQ(patch.Flags, NinePatchSolidCenter);
  const TFColorA was{100, 100, 100, 255};
  TRef<TDirectBitmap> target = Make(60, 60, was);
  Draw9Patch(target.Get(), TRect{0, 0, 60, 60}, patch);
  EXPECT_EQ(target->Rows32[30][30], was);  // transparent centre: nothing drawn
  EXPECT_EQ(target->Rows32[5][5].B, 10);

  // Half alpha over opaque: d + floor(128 × (s − d) / 256).
  for (int y = 10; y < 20; ++y)
    for (int x = 10; x < 20; ++x) skin->Rows32[y][x] = TFColorA{200, 0, 50, 128};
  // Init9Patch has to run again after the skin's pixels change, because it works out the flag. The
  // target's centre still holds its first colour, as the transparent draw left it alone: blue
  // becomes 100 + 128 × 100 / 256 = 150, green 100 − 50 = 50 and red 100 − 25 = 75.
  Init9Patch(patch, skin.Get(), 10, 10, 10, 10);
  Draw9Patch(target.Get(), TRect{0, 0, 60, 60}, patch);
  EXPECT_EQ(target->Rows32[30][30], (TFColorA{150, 50, 75, 255}));

  // A centre that is not solid is resampled, not filled.
  skin->Rows32[15][15] = TFColorA{0, 0, 0, 255};
  Init9Patch(patch, skin.Get(), 10, 10, 10, 10);
  EXPECT_EQ(patch.Flags, 0);
}

TEST_F(qxNinePatchUtilsTest, DestinationOffTheTargetSamplesItsOwnPositions) {
  TRef<TDirectBitmap> skin = Make(30, 30);
  for (int y = 0; y < 30; ++y)
    for (int x = 0; x < 30; ++x)
      skin->Rows32[y][x] = TFColorA{std::uint8_t(8 * x), std::uint8_t(8 * y),
                                    std::uint8_t(x * y % 251), std::uint8_t(128 + 4 * x)};
  T9Patch patch;
  Init9Patch(patch, skin.Get(), 6, 7, 8, 9);
  const TFColorA back{9, 8, 7, 255};
  // The whole destination in a wide target, and the same shifted 20 pixels off a narrow one.
  TRef<TDirectBitmap> whole = Make(100, 50, back);
  Draw9Patch(whole.Get(), TRect{0, 3, 100, 47}, patch);
  TRef<TDirectBitmap> part = Make(60, 50, back);
  Draw9Patch(part.Get(), TRect{-20, 3, 80, 47}, patch);
  // Column x of the narrow target must equal column x + 20 of the wide one. The compared columns
  // 20 to 79 lie inside the stretched middle (6 to 91), where sampling that began at the target's
  // edge instead of the destination's would shift the gradient.
  for (int y = 0; y < 50; ++y)
    for (int x = 0; x < 60; ++x)
      ASSERT_EQ(part->Rows32[y][x], whole->Rows32[y][x + 20]) << x << "," << y;

  // A clip keeps everything else untouched.
  TRef<TDirectBitmap> clipped = Make(100, 50, back);
  Draw9PatchClipped(clipped.Get(), TRect{0, 3, 100, 47}, TRect{30, 10, 70, 20}, patch);
  for (int y = 0; y < 50; ++y)
    for (int x = 0; x < 100; ++x) {
      // The clip's right and bottom edges are exclusive. Inside it the pixels match the full
      // drawing, so the clip limits what is written without moving the sampling.
      const bool in = x >= 30 && x < 70 && y >= 10 && y < 20;
      ASSERT_EQ(clipped->Rows32[y][x], in ? whole->Rows32[y][x] : back) << x << "," << y;
    }
}

TEST_F(qxNinePatchUtilsTest, SubRectangleAndOddMargins) {
  // A patch from the middle of a larger picture, converting its format.
  auto picture = MakeRef<TDirectBitmap>(40, 40, PixelFormatR8G8B8);
  for (int y = 0; y < 40; ++y)
    for (int x = 0; x < 40; ++x)
      picture->Rows24[y][x] = TFColor{std::uint8_t(x), std::uint8_t(y), 7};
  T9Patch patch;
  Init9PatchRect(patch, picture.Get(), TRect{5, 6, 25, 26}, 4, 4, 4, 4);
  EXPECT_EQ(patch.SourceRect, (TRect{0, 0, 20, 20}));
  // The cut-out gets its own origin: pixel (5, 6) of the picture lands at (0, 0), with alpha 255
  // because the 24-bit source has none.
  EXPECT_EQ(patch.Bitmap->Rows32[0][0], (TFColorA{5, 6, 7, 255}));
  // Negative and oversized margins, tiny and inverted destinations: nothing is read or written
  // out of bounds.
  TRef<TDirectBitmap> target = Make(32, 32);
  for (const TRect& m : {TRect{-5, -5, -5, -5}, TRect{100, 0, 100, 0}, TRect{0, 50, 0, 50}}) {
    Init9PatchRect(patch, picture.Get(), TRect{5, 6, 25, 26}, m.left, m.top, m.right, m.bottom);
    for (const TRect& d :
         {TRect{0, 0, 1, 1}, TRect{-40, -40, 80, 80}, TRect{20, 20, 2, 2}, TRect{3, 3, 40, 9}})
      Draw9Patch(target.Get(), d, patch);
  }
  // The margins of the last round are stored as given, although 50 exceeds the patch's height of
  // 20.
  EXPECT_EQ(patch.Margins, (TRect{0, 50, 0, 50}));
}

TEST_F(qxNinePatchUtilsTest, Assertions) {
  T9Patch patch;
  TRef<TDirectBitmap> skin = Grid();
  Init9Patch(patch, skin.Get(), 10, 10, 10, 10);
  auto wrong = MakeRef<TDirectBitmap>(8, 8, PixelFormatR8G8B8);
  // Turns an assertion into its text, and a missing one into a string that matches neither
  // expectation, so a call that does not throw fails the comparison.
  auto message = [](auto&& f) -> std::string {
    try {
      f();
    } catch (const EAssertionFailed& e) {
      return e.Message();
    }
    return "(no assertion)";
  };
  EXPECT_EQ(message([&] {
              Draw9Patch(wrong.Get(), TRect{0, 0, 8, 8}, patch);
            }),
            " (qxNinePatchUtils, line 319)");
  TRef<TDirectBitmap> target = Make(8, 8);
  // Init9PatchRect converts a 24-bit source to 32 bits, so a patch with the wrong format is made
  // by overwriting the field. The target is valid now, which lets the call reach the second check.
  patch.Bitmap = wrong;
  EXPECT_EQ(message([&] {
              Draw9Patch(target.Get(), TRect{0, 0, 8, 8}, patch);
            }),
            " (qxNinePatchUtils, line 321)");
  EXPECT_THROW(Init9PatchRect(patch, skin.Get(), TRect{5, 5, 5, 9}, 0, 0, 0, 0), EAssertionFailed);
  // An empty patch draws nothing.
  Clear9Patch(patch);
  // A null Bitmap is accepted here, unlike one of the wrong format.
  Draw9Patch(target.Get(), TRect{0, 0, 8, 8}, patch);
  EXPECT_EQ(target->Rows32[4][4], Clear);
}

}  // namespace
}  // namespace kyv
