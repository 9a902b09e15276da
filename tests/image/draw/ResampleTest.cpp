/*
 * Exercises ResampleStretch on small 8-bit bitmaps, along with the kernels and support radii in
 * ResampleFilters. The expected numbers follow a pixel from source byte to 16-bit work value,
 * through one weighting per direction, and back to a byte, either directly or through a 4096-entry
 * table. The remaining tests cover a window far wider than the source, the cancel callback and the
 * arguments that must raise EAssertionFailed.
 */
#include "image/draw/Resample.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>

#include "core/base/kvExceptions.h"
#include "image/bitmaps/SysBitmap.h"
#include "image/bitmaps/qxPixelFormat.h"
#include "image/store/qxImage.h"

namespace kyv {
namespace {

// Calls InitImageUnits before PixelFormatA8 is used, so tests that begin with a bitmap need no
// set-up of their own. It runs once per bitmap and therefore has to tolerate repeated calls.
TRef<TSysBitmap> A8(int w, int h, std::uint8_t fill) {
  InitImageUnits();
  TRef<TSysBitmap> b = CreateSysBitmap(w, h, PixelFormatA8);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) b->View8(y)[x] = fill;
  return b;
}

// The Box samples at plus and minus 0.5 pin a half-open interval, so a position midway between two
// pixels counts for only one of them. Negative x checks the mirrored half, as in B-Spline at −1.5:
// (2 − 1.5)³ / 6 = 1/48.
TEST(ResampleTest, FilterTableMatchesTheClassicKernels) {
  struct Case {
    const char* name;
    float x;
    float expected;
  };
  // Values by hand from the kernel formulas.
  const Case cases[] = {
      {"Box", 0.0f, 1.0f},          {"Box", 0.5f, 1.0f},           {"Box", -0.5f, 0.0f},
      {"Triangle", 0.25f, 0.75f},   {"Triangle", -1.0f, 0.0f},     {"Hermite", 0.5f, 0.5f},
      {"Bell", 0.5f, 0.5f},         {"Bell", 1.0f, 0.125f},        {"Bell", 0.0f, 0.75f},
      {"B-Spline", 0.0f, 2.0f / 3}, {"B-Spline", 1.0f, 1.0f / 6},  {"B-Spline", -1.5f, 1.0f / 48},
      {"Lanczos3", 0.0f, 1.0f},     {"Lanczos3", 1.0f, 0.0f},      {"Lanczos3", 3.0f, 0.0f},
      {"Mitchell", 0.0f, 8.0f / 9}, {"Mitchell", 1.0f, 1.0f / 18}, {"Mitchell", 2.0f, 0.0f},
  };
  // Support radii in the table's own order. The loop below takes its bound from ResampleFilters,
  // so a filter added there needs an entry here at the same position.
  const std::array<float, 7> supports = {0.5f, 1, 1, 1.5f, 2, 3, 2};
  for (std::size_t i = 0; i < ResampleFilters.size(); ++i)
    EXPECT_EQ(ResampleFilters[i].Support, supports[i]) << ResampleFilters[i].Name;
  for (const Case& c : cases) {
    const TResampleFilter* found = nullptr;
    for (const TResampleFilter& f : ResampleFilters)
      if (f.Name == c.name) found = &f;
    // Ends the test before found is dereferenced if the table lacks the name.
    ASSERT_TRUE(found) << c.name;
    EXPECT_NEAR(found->Filter(c.x), c.expected, 1e-6) << c.name << " at " << c.x;
  }
  // sin(π/2)/(π/2) × sin(π/6)/(π/6) at 0.5.
  EXPECT_NEAR(Lanczos3Filter(0.5f), (2 / M_PI) * (0.5 / (M_PI / 6)), 1e-6);
}

TEST(ResampleTest, BSplineKeepsFlatAreasAtEveryScale) {
  // The cubic B-spline's translates sum to 1 at whole and half steps, and the edges mirror, so
  // a flat source stays flat: 255 → 65525 in the work array → 255 again.
  for (float scale : {1.0f, 2.0f, 0.5f}) {
    for (std::uint8_t level : {std::uint8_t{255}, std::uint8_t{200}, std::uint8_t{0}}) {
      TRef<TSysBitmap> src = A8(6, 5, level);
      // Sizes truncate: at scale 0.5 the 6 × 5 source gets a 3 × 2 target. The fill of 7 differs
      // from all three levels, so a pixel left unwritten is noticed.
      TRef<TSysBitmap> dst = A8(static_cast<int>(6 * scale), static_cast<int>(5 * scale), 7);
      // The 2 is the spline's support radius, and the empty table gives the plain byte: level 200
      // becomes about 51392 in the work array, and 51392 / 257 = 199.97 rounds back to 200.
      ResampleStretch(src.Get(), dst.Get(), SplineFilter, 2, scale, nullptr, {}, {});
      for (int y = 0; y < dst->Height; ++y)
        for (int x = 0; x < dst->Width; ++x)
          ASSERT_EQ(dst->View8(y)[x], level) << "scale " << scale << " at " << x << "," << y;
    }
  }
}

TEST(ResampleTest, TableMapsTheTwelveBitResult) {
  // 255 → 65525 → round(65525 × 4095 / 65535) = 4094; 0 → entry 0.
  std::array<std::uint8_t, 4096> table{};
  // The neighbouring entries stay 0, so an index that is off by one yields 0 instead of 77.
  table[4094] = 77;
  table[0] = 5;
  TRef<TSysBitmap> src = A8(3, 3, 255);
  TRef<TSysBitmap> dst = A8(3, 3, 0);
  ResampleStretch(src.Get(), dst.Get(), SplineFilter, 2, 1, nullptr, table, {});
  EXPECT_EQ(dst->View8(1)[1], 77);
  TRef<TSysBitmap> zero = A8(3, 3, 0);
  // dst still holds the first run's output, so a 5 shows that zero input is also looked up and
  // written.
  ResampleStretch(zero.Get(), dst.Get(), SplineFilter, 2, 1, nullptr, table, {});
  EXPECT_EQ(dst->View8(2)[0], 5);
}

TEST(ResampleTest, OnePixelImpulseSpreadsByTheKernel) {
  // Scale 1: weights 1/6, 2/3, 1/6 per direction. Centre: 255 × 2/3 = 170 → work 43683;
  // × 2/3 = 29122 → /257 = 113.3 → 113. Side: 255/6 = 42.5 → 10921; × 2/3 → 28.3 → 28.
  // Corner: 10921 / 6 → 7.08 → 7.
  TRef<TSysBitmap> src = A8(5, 5, 0);
  src->View8(2)[2] = 255;
  TRef<TSysBitmap> dst = A8(5, 5, 99);
  ResampleStretch(src.Get(), dst.Get(), SplineFilter, 2, 1, nullptr, {}, {});
  EXPECT_EQ(dst->View8(2)[2], 113);
  // One neighbour in each direction, so both the horizontal and the vertical weighting are
  // checked.
  EXPECT_EQ(dst->View8(2)[1], 28);
  EXPECT_EQ(dst->View8(1)[2], 28);
  EXPECT_EQ(dst->View8(1)[1], 7);
  // Two pixels from the impulse the kernel has fallen to 0; the fill of 99 shows that this zero
  // was really written.
  EXPECT_EQ(dst->View8(0)[0], 0);
}

TEST(ResampleTest, WideWindowOnATinySourceStaysInside) {
  // A 1/40 scale looks 80 source pixels to each side of a 2-pixel source: every index is
  // mirrored and clamped into the source (AddressSanitizer watches the reads).
  TRef<TSysBitmap> src = A8(2, 2, 255);
  TRef<TSysBitmap> dst = A8(3, 3, 0);
  ResampleStretch(src.Get(), dst.Get(), SplineFilter, 2, 1.0f / 40, nullptr, {}, {});
  SUCCEED();
}

TEST(ResampleTest, CancelStopsAtOnce) {
  TRef<TSysBitmap> src = A8(4, 4, 255);
  TRef<TSysBitmap> dst = A8(8, 8, 9);
  int asked = 0;
  ResampleStretch(src.Get(), dst.Get(), SplineFilter, 2, 2, nullptr, {},
                  [&asked](TRefObject*, bool& cancel) {
                    ++asked;
                    cancel = true;
                  });
  // A single call means that the first answer is obeyed. A full run on this source would leave
  // 255, so the 9 shows that the first pixel was not written.
  EXPECT_EQ(asked, 1);
  EXPECT_EQ(dst->View8(0)[0], 9);
}

TEST(ResampleTest, MisuseIsAnAssertion) {
  // One column is too few even with four rows, while the 2 × 2 source above is accepted.
  TRef<TSysBitmap> thin = A8(1, 4, 0);
  TRef<TSysBitmap> dst = A8(4, 4, 0);
  try {
    ResampleStretch(thin.Get(), dst.Get(), SplineFilter, 2, 1, nullptr, {}, {});
    // FAIL returns from the test, so the checks further down do not run when the assertion is
    // missing.
    FAIL() << "no assertion";
  } catch (const EAssertionFailed& e) {
    // The whole text is compared, so the unit name and the number 235 must stay the same for this
    // to hold.
    EXPECT_STREQ(e.what(), "Source bitmap too small (Resample, line 235)");
  }
  InitImageUnits();
  // At 4 × 4 the size is valid, which leaves the pixel format as the reason to assert, first as
  // source and then as target.
  TRef<TSysBitmap> wide = CreateSysBitmap(4, 4, PixelFormatA8R8G8B8);
  EXPECT_THROW(ResampleStretch(wide.Get(), dst.Get(), SplineFilter, 2, 1, nullptr, {}, {}),
               EAssertionFailed);
  EXPECT_THROW(ResampleStretch(dst.Get(), wide.Get(), SplineFilter, 2, 1, nullptr, {}, {}),
               EAssertionFailed);
  // NaN makes every ordered comparison false, so a check such as scale <= 0 would let it through;
  // requiring scale > 0 rejects it.
  EXPECT_THROW(ResampleStretch(dst.Get(), dst.Get(), SplineFilter, 2, NAN, nullptr, {}, {}),
               EAssertionFailed);
}

}  // namespace
}  // namespace kyv
