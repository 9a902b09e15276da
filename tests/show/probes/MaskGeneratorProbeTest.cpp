// Independent probes of preset masks: the key grammar with its fallbacks and size bounds, and
// the pixels of small masks against a renderer written here from the formulas, with a few
// pixels worked out by hand.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "core/base/TRef.h"
#include "image/bitmaps/qxBitmap.h"
#include "image/store/qxImage.h"
#include "show/resources/MaskGenerator.h"

namespace kyv {
namespace {

std::string NarrowMask(std::u16string_view s) {
  return std::string(s.begin(), s.end());
}

TEST(MaskKeyProbe, Grammar) {
  struct {
    const char16_t* Key;
    std::int32_t W, H;
    TMaskKind Kind;
    float A, B;
  } cases[] = {
      {u"PresetedMask:64:32:1:50:25", 64, 32, TMaskKind::Ellipse, 50, 25},
      {u"PresetedMask:   7:  9: 2: 1.5: -3", 7, 9, TMaskKind::DomeNormals, 1.5f, -3},
      // Not numbers: 512 x 512, kind 0, A = B = 0.
      {u"PresetedMask:w:h:k:a:b", 512, 512, TMaskKind::RoundRect, 0, 0},
      {u"PresetedMask:", 512, 512, TMaskKind::RoundRect, 0, 0},
      // Kinds outside 0..2 are 0.
      {u"PresetedMask:8:8:3:1:2", 8, 8, TMaskKind::RoundRect, 1, 2},
      {u"PresetedMask:8:8:-1:1:2", 8, 8, TMaskKind::RoundRect, 1, 2},
      // Sizes from show data stay within 1..8192.
      {u"PresetedMask:100000:8193:0:0:0", 8192, 8192, TMaskKind::RoundRect, 0, 0},
      {u"PresetedMask:0:-5:0:0:0", 1, 1, TMaskKind::RoundRect, 0, 0},
      // Beyond the 32-bit range a size is no integer at all: 512.
      {u"PresetedMask:2147483648:99999999999:0:0:0", 512, 512, TMaskKind::RoundRect, 0, 0},
      {u"PresetedMask:8192:1:1:0:0", 8192, 1, TMaskKind::Ellipse, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(NarrowMask(c.Key));
    TMaskParams p{TMaskKind::Ellipse, 77, 77, 77, 77};
    ParseMaskKey(p, c.Key);
    EXPECT_EQ(p.Width, c.W);
    EXPECT_EQ(p.Height, c.H);
    EXPECT_EQ(p.Kind, c.Kind);
    EXPECT_FLOAT_EQ(p.A, c.A);
    EXPECT_FLOAT_EQ(p.B, c.B);
  }
  EXPECT_EQ(MaskKey({TMaskKind::Ellipse, 0.5f, 12.25f, 640, 480}),
            u"PresetedMask:640:480:1:0.5:12.25");
  EXPECT_EQ(MaskKey({TMaskKind::RoundRect, 10, 0, 3, 4}), u"PresetedMask:3:4:0:10:0");
  // A is a single: 0.1f written with 16 decimals.
  EXPECT_EQ(MaskKey({TMaskKind::RoundRect, 0.1f, 0, 3, 4}),
            u"PresetedMask:3:4:0:0.1000000014901161:0");
}

// --- a renderer of its own

double Ease(double t) {
  return t < 0.5 ? 2 * t * t : 1 - 2 * (1 - t) * (1 - t);
}

int Soft(double d, double r, double s) {
  if (d < r - s) return 255;
  if (d > r) return 0;
  return 255 - static_cast<int>(std::nearbyint(Ease((d - r + s) / s) * 255));
}

struct TMaskRgb {
  int R, G, B;
};

std::vector<TMaskRgb> Reference(const TMaskParams& p) {
  const int w = p.Width, h = p.Height;
  std::vector<TMaskRgb> px(static_cast<std::size_t>(w * h));
  auto at = [&](int x, int y) -> TMaskRgb& { return px[static_cast<std::size_t>(y * w + x)]; };
  const int m = std::min(w / 2, h / 2);
  const double cx = (w - 1) / 2.0, cy = (h - 1) / 2.0;
  if (p.Kind == TMaskKind::RoundRect) {
    const int r = static_cast<int>(m * static_cast<double>(p.B) / 100);
    const double s = r * static_cast<double>(p.A) / 100 + 1;
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        const bool left = x < r, right = x >= w - r, top = y < r, bottom = y >= h - r;
        int v = 255;
        if ((left || right) && (top || bottom)) {
          const double ccx = left ? r : w - r - 1, ccy = top ? r : h - r - 1;
          v = Soft(std::hypot(x - ccx, y - ccy), r, s);
        } else if (top || bottom) {
          v = Soft(std::fabs(y - cy), cy, s);
        } else if (left || right) {
          v = Soft(std::fabs(x - cx), cx, s);
        }
        at(x, y) = {v, v, v};
      }
  } else if (p.Kind == TMaskKind::Ellipse) {
    const double s = m * static_cast<double>(p.A) / 100;
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        const int v = Soft(std::hypot(x - cx, (y - cy) * w / h), cx, s);
        at(x, y) = {v, v, v};
      }
  } else {
    const double a = std::nearbyint(p.A) >= 1 ? 100 / static_cast<double>(p.A) : 1;
    const double hx = w * 0.5, hy = h * 0.5;
    const double lim = (std::min(hx, hy) - 2) * (std::min(hx, hy) - 2);
    const double dd = (hx - 2) * (hx - 2) + (hy - 2) * (hy - 2);
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        const double gx = hx - x, gy = hy - y, q = gx * gx + gy * gy;
        if (q < lim) {
          const double gz = std::sqrt(dd - q) * a, n = std::sqrt(q + gz * gz);
          at(x, y) = {static_cast<int>(std::nearbyint(gx / n * 127)) + 128,
                      static_cast<int>(std::nearbyint(gy / n * 127)) + 128,
                      static_cast<int>(std::nearbyint(gz / n * 255))};
        } else {
          at(x, y) = {128, 128, 255};
        }
      }
    // Smoothing of the interior, reading a copy; the division may round either way.
    const std::vector<TMaskRgb> copy = px;
    const int k[3][3] = {{1, 2, 1}, {2, 4, 2}, {1, 2, 1}};
    for (int y = 1; y + 1 < h; ++y)
      for (int x = 1; x + 1 < w; ++x) {
        TMaskRgb sum{0, 0, 0};
        for (int j = -1; j <= 1; ++j)
          for (int i = -1; i <= 1; ++i) {
            const TMaskRgb& c = copy[static_cast<std::size_t>((y + j) * w + x + i)];
            sum.R += c.R * k[j + 1][i + 1];
            sum.G += c.G * k[j + 1][i + 1];
            sum.B += c.B * k[j + 1][i + 1];
          }
        at(x, y) = {sum.R / 16, sum.G / 16, sum.B / 16};
      }
  }
  return px;
}

TMaskRgb Pixel(TImage* image, int x, int y) {
  const TColorARGB c = image->GetPixel(x, y);
  return {ColorRed(c), ColorGreen(c), ColorBlue(c)};
}

TEST(MaskPixelsProbe, AgreeWithOwnRenderer) {
  const TMaskParams cases[] = {
      {TMaskKind::RoundRect, 50, 100, 8, 8},   // four corner quarters: a round mask
      {TMaskKind::RoundRect, 20, 50, 12, 8},   // corners and bands
      {TMaskKind::RoundRect, 0, 0, 5, 3},      // r = 0: all white
      {TMaskKind::RoundRect, 100, 60, 9, 13},  // odd sizes
      {TMaskKind::Ellipse, 40, 0, 9, 5},       {TMaskKind::Ellipse, 100, 0, 16, 16},
      {TMaskKind::DomeNormals, 50, 0, 16, 16}, {TMaskKind::DomeNormals, 0.2f, 0, 20, 12},
  };
  auto generator = MakeRef<TMaskGenerator>();
  for (const auto& p : cases) {
    SCOPED_TRACE(NarrowMask(MaskKey(p)));
    TRef<TImage> image = generator->Generate(p);
    ASSERT_TRUE(image);
    ASSERT_EQ(image->GetBitmap()->Width, p.Width);
    ASSERT_EQ(image->GetBitmap()->Height, p.Height);
    const std::vector<TMaskRgb> want = Reference(p);
    int bad = 0;
    for (int y = 0; y < p.Height; ++y)
      for (int x = 0; x < p.Width; ++x) {
        const TMaskRgb got = Pixel(image.Get(), x, y);
        const TMaskRgb& w = want[static_cast<std::size_t>(y * p.Width + x)];
        // One step for halves that round either way.
        if ((std::abs(got.R - w.R) > 1 || std::abs(got.G - w.G) > 1 || std::abs(got.B - w.B) > 1) &&
            ++bad <= 4) {
          ADD_FAILURE() << "(" << x << "," << y << ") want " << w.R << "," << w.G << "," << w.B
                        << " got " << got.R << "," << got.G << "," << got.B;
        }
      }
    EXPECT_EQ(bad, 0);
  }
}

TEST(MaskPixelsProbe, HandWorkedPixels) {
  auto generator = MakeRef<TMaskGenerator>();
  // 8 x 8, B 100, A 50: r = 4, S = 3; top-left corner centre (4, 4).
  //   (3, 3): d = 1.414, t = (1.414 - 1) / 3 = 0.138, 2t² · 255 = 9.7 → 245.
  //   (1, 3): d = 3.162, t = 0.721, (1 - 2(1 - t)²) · 255 = 215.2 → 40.
  //   (2, 2): d = 2.828, t = 0.609 → 78. (0, 3): d = 4.12 > 4 → 0.
  // The right-hand quarters mirror them around the centre column 3.5.
  TRef<TImage> round = generator->Generate({TMaskKind::RoundRect, 50, 100, 8, 8});
  ASSERT_TRUE(round);
  struct {
    int X, Y, V;
  } roundPixels[] = {{3, 3, 245}, {1, 3, 40}, {2, 2, 78}, {0, 3, 0}, {0, 0, 0},
                     {4, 4, 245}, {6, 4, 40}, {5, 5, 78}, {7, 4, 0}, {7, 7, 0}};
  for (const auto& c : roundPixels) {
    const TMaskRgb got = Pixel(round.Get(), c.X, c.Y);
    EXPECT_EQ(got.R, c.V) << c.X << "," << c.Y;
    EXPECT_EQ(got.G, c.V);
    EXPECT_EQ(got.B, c.V);
  }
  // Ellipse 9 x 5, A 40: S = 2 · 0.4 = 0.8, R = cx = 4, rows stretched by 9 / 5.
  //   (1, 1): d = hypot(3, 1.8) = 3.499, t = 0.374 → 255 - 71 = 184.
  //   (0, 2): d = 4 = R, t = 1 → 0. (2, 1): d = 2.69 < 3.2 → 255.
  TRef<TImage> ellipse = generator->Generate({TMaskKind::Ellipse, 40, 0, 9, 5});
  ASSERT_TRUE(ellipse);
  EXPECT_EQ(Pixel(ellipse.Get(), 1, 1).R, 184);
  EXPECT_EQ(Pixel(ellipse.Get(), 7, 3).R, 184);
  EXPECT_EQ(Pixel(ellipse.Get(), 0, 2).R, 0);
  EXPECT_EQ(Pixel(ellipse.Get(), 2, 1).R, 255);
  // Without softness a pixel exactly on the edge takes the edge's value for any softness above
  // 0 (black), not the 0 / 0 of the smooth step.
  EXPECT_EQ(MaskSoftEdge(1, 1, 0), 0);
  EXPECT_EQ(MaskSoftEdge(0.5, 1, 0), 255);
  TRef<TImage> hard = generator->Generate({TMaskKind::Ellipse, 0, 0, 3, 3});
  ASSERT_TRUE(hard);
  EXPECT_EQ(Pixel(hard.Get(), 0, 1).R, 0);
  EXPECT_EQ(Pixel(hard.Get(), 1, 1).R, 255);
  // The dome outside its inscribed circle is the flat normal.
  TRef<TImage> dome = generator->Generate({TMaskKind::DomeNormals, 50, 0, 16, 16});
  ASSERT_TRUE(dome);
  for (auto [x, y] : {std::pair{0, 0}, {1, 1}, {15, 15}, {14, 1}, {0, 8}}) {
    const TMaskRgb got = Pixel(dome.Get(), x, y);
    EXPECT_EQ(got.R, 128) << x << "," << y;
    EXPECT_EQ(got.G, 128);
    EXPECT_EQ(got.B, 255);
  }
  // At the centre the smoothed x and y components cancel.
  EXPECT_EQ(Pixel(dome.Get(), 8, 8).R, 128);
  EXPECT_EQ(Pixel(dome.Get(), 8, 8).G, 128);
}

TEST(MaskPixelsProbe, KeyOfNonNumbersIsA512WhiteSquare) {
  TMaskParams p;
  ParseMaskKey(p, u"PresetedMask:x:y:z:a:b");
  auto generator = MakeRef<TMaskGenerator>();
  TRef<TImage> image = generator->Generate(p);
  ASSERT_TRUE(image);
  ASSERT_EQ(image->GetBitmap()->Width, 512);
  ASSERT_EQ(image->GetBitmap()->Height, 512);
  int notWhite = 0;
  for (int y = 0; y < 512; ++y)
    for (int x = 0; x < 512; ++x) notWhite += (image->GetPixel(x, y) & 0xFFFFFFu) != 0xFFFFFFu;
  EXPECT_EQ(notWhite, 0);
}

TEST(MaskPixelsProbe, ProgressAfterEachRowAndStop) {
  int rows = 0;
  auto generator = MakeRef<TMaskGenerator>([&](TRefObject*, bool&) { ++rows; });
  ASSERT_TRUE(generator->Generate({TMaskKind::Ellipse, 10, 0, 6, 7}));
  EXPECT_EQ(rows, 7);
  int calls = 0;
  auto stopping = MakeRef<TMaskGenerator>([&](TRefObject*, bool& stop) { stop = ++calls == 2; });
  stopping->Generate({TMaskKind::RoundRect, 10, 10, 6, 7});
  EXPECT_EQ(calls, 2);
}

}  // namespace
}  // namespace kyv
