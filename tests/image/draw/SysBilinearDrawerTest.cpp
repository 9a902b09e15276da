/*
 * Draws small bitmaps through affine maps with TBilinearDrawer and compares the resulting target
 * bytes with expected ones. DrawMap runs SetSource, Prepare and Draw in that order and counts the
 * interior tiles. The random test goes through CheckMap, which copies a noisy target, draws on it
 * and passes the pixels within the clip to TReference, where the sample is recomputed in doubles.
 * One generator feeds sources, maps and targets there, so the results depend on the order of the
 * draws. The other tests use bytes worked out by hand, or check refused sources and ownership.
 */
#include "image/draw/SysBilinearDrawer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numbers>
#include <random>
#include <sstream>
#include <vector>

#include "ExactBitmap.h"
#include "core/base/kvExceptions.h"
#include "image/bitmaps/qxPixelFormat.h"

namespace kyv {
namespace {

using kyvtest::ExactBitmap;

// A source point (x, y), counted in pixels from the source's top-left corner, lands on the target
// at Origin + x·U + y·V. With U = (2, 0) and V = (0, 2) the image is drawn at twice its size.
struct TDrawMap {
  TFloatPoint Origin;
  TFlatVector U;
  TFlatVector V;
};

class SysBilinearDrawerTest : public ::testing::Test {
 protected:
  void SetUp() override { InitBitmapUnits(); }
};

// Goes row by row through ScanLines and writes just the pixel bytes of a row. It takes one number
// from the generator per byte, so the bitmap's size decides what later draws return.
void Fill(const ExactBitmap& b, std::mt19937& rng) {
  const std::int32_t bytes = b->Width * b->BytesPerPixel();
  for (std::int32_t y = 0; y < b->Height; ++y)
    for (std::int32_t i = 0; i < bytes; ++i) b->ScanLines[y][i] = std::uint8_t(rng());
}

// Draws with a fresh 8 × 8 drawer; answers the number of interior tiles prepared.
std::int32_t DrawMap(TSysBitmap* source, TSysBitmap* target, const TRect& clip, const TDrawMap& map,
                     std::int32_t alpha) {
  auto drawer = MakeRef<TBilinearDrawer>(8, 8);
  drawer->Alpha = alpha;
  // With false the drawer does not take over the caller's reference, so the source has to outlive
  // the drawer, which here ends with this function.
  drawer->SetSource(source, false);
  drawer->Prepare(clip, map.Origin, map.U, map.V);
  drawer->Draw(target);
  std::int32_t interior = 0;
  // Prepare has filled Lines with one marker per tile; a row has its own Count, which is why the
  // inner bound is read again for each row.
  for (std::int32_t i = 0; i < drawer->CellRowCount; ++i)
    for (std::int32_t j = 0; j < drawer->Lines[i].Count; ++j)
      interior += drawer->Lines[i].Markers[j].Kind == 2;
  return interior;
}

// The floating-point reference. Geometry and sampling are exact (double): the target pixel
// centre is mapped back into the source, a position rounding outside the source is not drawn,
// and neighbours are clamped to the edge. The drawer's 16.16 arithmetic truncates its sample
// to a byte, so either byte next to the exact value may come out (the tolerance of ±1); on
// those bytes the composition follows the documented integer rules, whose own rounding would
// otherwise stack on top. Positions within Delta of the source's edge may go either way.
class TReference {
 public:
  static constexpr double Epsilon = 0.1;  // sample error of the fixed-point positions
  static constexpr double Delta = 0.01;   // source pixels

  TReference(const ExactBitmap& source, std::int32_t alpha, const TDrawMap& map)
      : FSource(source), FAlpha(alpha), FMap(map) {}

  // Empty string when the drawer's pixel is acceptable, else a description.
  std::string Check(std::int32_t c, std::int32_t r, const std::uint8_t* before,
                    const std::uint8_t* after) const {
    // Solves target = Origin + (u + 0.5)·U + (v + 0.5)·V for u and v by Cramer's rule. U and V
    // must not be parallel, or det is 0. With origin 0, U = (2, 0) and V = (0, 2), column 1 gives
    // px = 1.5, det = 4 and u = 1.5 × 2 / 4 − 0.5 = 0.25.
    const double ux = FMap.U.x, uy = FMap.U.y, vx = FMap.V.x, vy = FMap.V.y;
    const double det = ux * vy - vx * uy;
    const double px = c + 0.5 - FMap.Origin.x, py = r + 0.5 - FMap.Origin.y;
    const double u = (px * vy - py * vx) / det - 0.5;
    const double v = (py * ux - px * uy) / det - 0.5;
    const std::int32_t w = FSource->Width, h = FSource->Height;
    auto near = [](double a, double b) { return std::fabs(a - b) < Delta; };
    // Whole numbers are pixel centres here, so the source reaches from −0.5 up to, but not
    // including, w − 0.5. A position of exactly w − 0.5 would round to column w, which does not
    // exist.
    const bool inside = u >= -0.5 && u < w - 0.5 && v >= -0.5 && v < h - 0.5;
    const bool ambiguous = near(u, -0.5) || near(u, w - 0.5) || near(v, -0.5) || near(v, h - 0.5);
    const bool unchanged = std::memcmp(before, after, 3) == 0;
    // Near an edge an untouched pixel is accepted at once. If the pixel did change, it still has
    // to pass the colour comparison below, so the tolerance covers whether it is drawn and not
    // what is drawn.
    if (ambiguous && unchanged) return {};
    if (!inside && !ambiguous)
      return unchanged ? std::string() : Describe(c, r, u, v, "drawn outside the source");

    double s[4];
    Sample(u, v, s);
    for (int ch = 0; ch < 3; ++ch) {
      // The range starts inverted so that the first candidate sets both ends. It then grows over
      // the acceptable sample bytes, and any value between the ends passes.
      std::int32_t lo = 255, hi = 0;
      for (std::int32_t sc : Candidates(s[ch])) {
        if (FSource->BytesPerPixel() == 3) {
          for (std::int32_t out : Compose24(before[ch], sc)) {
            lo = std::min(lo, out);
            hi = std::max(hi, out);
          }
        } else {
          // Colour and alpha are truncated separately, so each possible alpha byte is paired with
          // each possible colour byte.
          for (std::int32_t a : Candidates(s[3])) {
            const std::int32_t out = Compose32(before[ch], sc, a);
            lo = std::min(lo, out);
            hi = std::max(hi, out);
          }
        }
      }
      if (after[ch] < lo || after[ch] > hi) {
        std::ostringstream text;
        text << "channel " << ch << " = " << int(after[ch]) << ", expected " << lo << ".." << hi
             << " (sample " << s[ch] << ", alpha " << s[3] << ", was " << int(before[ch]) << ")";
        return Describe(c, r, u, v, text.str());
      }
    }
    return {};
  }

 private:
  void Sample(double u, double v, double* out) const {
    const std::int32_t w = FSource->Width, h = FSource->Height, n = FSource->BytesPerPixel();
    const double x0 = std::floor(u), y0 = std::floor(v);
    const double fx = u - x0, fy = v - y0;
    // Clamping both neighbours gives the flat rim outside the outer pixel centres. At u = −0.5, x0
    // is −1 and fx is 0.5, yet xa and xb are both 0, so the result is column 0 unchanged.
    auto clampX = [&](double x) { return std::int32_t(std::clamp(x, 0.0, double(w - 1))); };
    auto clampY = [&](double y) { return std::int32_t(std::clamp(y, 0.0, double(h - 1))); };
    const std::int32_t xa = clampX(x0), xb = clampX(x0 + 1), ya = clampY(y0), yb = clampY(y0 + 1);
    for (int ch = 0; ch < 4; ++ch) {
      // A 24-bit source has no fourth byte, so its alpha reads as opaque; Check prints s[3] for
      // such sources too.
      if (ch >= n) {
        out[ch] = 255;
        continue;
      }
      auto p = [&](std::int32_t x, std::int32_t y) { return double(FSource.Pixel(x, y)[ch]); };
      out[ch] = (1 - fy) * ((1 - fx) * p(xa, ya) + fx * p(xb, ya)) +
                fy * ((1 - fx) * p(xa, yb) + fx * p(xb, yb));
    }
  }

  static std::vector<std::int32_t> Candidates(double value) {
    // Epsilon is far below 1, so there are one or two candidates. An exact 100.05 gives
    // floor(99.95) = 99 and floor(100.15) = 100, while 100.5 gives 100 alone.
    const auto lo = std::int32_t(std::clamp(std::floor(value - Epsilon), 0.0, 255.0));
    const auto hi = std::int32_t(std::clamp(std::floor(value + Epsilon), 0.0, 255.0));
    std::vector<std::int32_t> out;
    for (std::int32_t i = lo; i <= hi; ++i) out.push_back(i);
    return out;
  }

  // Border tiles truncate toward zero, interior tiles floor.
  std::vector<std::int32_t> Compose24(std::int32_t d, std::int32_t s) const {
    if (FAlpha >= 255) return {s};
    if (FAlpha <= 0) return {d};
    // The two roundings differ only when the product is negative and not a multiple of 256. For d
    // = 10, s = 9 and alpha 128 it is −128: the division gives 0 and leaves 10, the floor gives −1
    // and yields 9.
    const std::int32_t p = FAlpha * (s - d);
    return {d + p / 256, d + std::int32_t(std::floor(p / 256.0))};
  }

  std::int32_t Compose32(std::int32_t d, std::int32_t s, std::int32_t a) const {
    // Nothing may change for a transparent sample, whatever colour its hidden bytes hold.
    if (a == 0 || FAlpha <= 0) return d;
    std::int32_t weight;
    // Full opacity needs its own case because weights are out of 256: blending 0 towards 255 with
    // weight 255 gives floor(255 × 255 / 256) = 254 and would never reach the source colour.
    if (FAlpha >= 255) {
      if (a == 255) return s;
      weight = a;
    } else {
      // An opaque sample uses FAlpha as it is. The product would lose a step: 128 × 255 >> 8 is
      // 127, not 128. For a = 128 the weight is 128 × 128 >> 8 = 64.
      weight = a == 255 ? FAlpha : (FAlpha * a) >> 8;
    }
    return d + std::int32_t(std::floor(weight * (s - d) / 256.0));
  }

  std::string Describe(std::int32_t c, std::int32_t r, double u, double v,
                       const std::string& what) const {
    // The text carries the complete map along with the source's size and alpha, since a random
    // case has no other name by which to find it again.
    std::ostringstream text;
    text << "pixel (" << c << ", " << r << ") at source (" << u << ", " << v << ") of "
         << FSource->Width << "x" << FSource->Height << "x" << FSource->BytesPerPixel()
         << ", alpha " << FAlpha << ", origin (" << FMap.Origin.x << ", " << FMap.Origin.y
         << ") U (" << FMap.U.x << ", " << FMap.U.y << ") V (" << FMap.V.x << ", " << FMap.V.y
         << "): " << what;
    return text.str();
  }

  // Held by reference, so the bitmap must stay alive for as long as this object; CheckMap keeps
  // both within one call.
  const ExactBitmap& FSource;
  std::int32_t FAlpha;
  TDrawMap FMap;
};

// Draws one map into a noisy 64 × 64 target and checks every pixel; the number of failures.
std::int32_t CheckMap(const ExactBitmap& source, const TDrawMap& map, std::int32_t alpha,
                      const TRect& clip, std::mt19937& rng, std::int32_t& interiorTiles,
                      std::vector<std::string>& failures) {
  constexpr std::int32_t Size = 64;
  ExactBitmap target(Size, Size, PixelFormatR8G8B8);
  Fill(target, rng);
  // The copy is packed, with no padding between rows, so rows are copied one at a time and pixel
  // (c, r) is found at (r × Size + c) × 3.
  std::vector<std::uint8_t> before(Size * Size * 3);
  for (std::int32_t y = 0; y < Size; ++y)
    std::memcpy(&before[y * Size * 3], target.Pixel(0, y), Size * 3);
  interiorTiles += DrawMap(source.Get(), target.Get(), clip, map, alpha);
  const TReference reference(source, alpha, map);
  std::int32_t count = 0;
  for (std::int32_t r = 0; r < Size; ++r)
    for (std::int32_t c = 0; c < Size; ++c) {
      const std::uint8_t* was = &before[(r * Size + c) * 3];
      const std::uint8_t* now = target.Pixel(c, r);
      std::string problem;
      // The clip's right and bottom are exclusive. Pixels beyond it must keep their noise, which
      // makes a stray write show up in nearly any colour.
      if (c < clip.left || c >= clip.right || r < clip.top || r >= clip.bottom) {
        if (std::memcmp(was, now, 3) != 0) problem = "drawn outside the clip";
      } else {
        problem = reference.Check(c, r, was, now);
      }
      if (!problem.empty()) {
        ++count;
        // The list is shared between calls, so ten is the limit for the whole test, while the
        // count goes on without one.
        if (failures.size() < 10) failures.push_back(problem);
      }
    }
  return count;
}

TEST_F(SysBilinearDrawerTest, AgreesWithAFloatingPointReferenceOverRandomMaps) {
  // The fixed seed makes a failing map come back on the next run. Adding, removing or reordering a
  // draw anywhere below changes the maps that follow.
  std::mt19937 rng(0x5eed2115);
  std::uniform_real_distribution<double> unit(0, 1);
  std::int32_t failures = 0, interiorTiles = 0;
  std::vector<std::string> messages;

  // Maps that put positions exactly on pixel centres, the last column and row included.
  const std::vector<TDrawMap> exact{
      {{0, 0}, {1, 0}, {0, 1}},   {{3, 5}, {1, 0}, {0, 1}},
      {{0, 0}, {2, 0}, {0, 2}},   {{1, 1}, {0.5f, 0}, {0, 0.5f}},
      {{40, 0}, {0, 1}, {-1, 0}}, {{40, 40}, {-1, 0}, {0, -1}},
      {{0, 40}, {0, -2}, {2, 0}}, {{50, 2}, {-1, 0}, {0, 1}},
      {{2, 50}, {1, 0}, {0, -1}}, {{0.5f, 0}, {1, 0}, {0, 1}},
      {{0, 0}, {3, 0}, {0, 3}},   {{0, 0}, {1.0f / 3, 0}, {0, 0.25f}}};
  // Twelve maps with two formats and two alphas make 48 draws. Alpha 128 is here because 255
  // replaces the target outright and would not show the rounding of the blend.
  for (std::int32_t bytes : {3, 4})
    for (const TDrawMap& map : exact)
      for (std::int32_t alpha : {255, 128}) {
        ExactBitmap source(17, 13, bytes == 3 ? PixelFormatR8G8B8 : PixelFormatA8R8G8B8);
        Fill(source, rng);
        failures += CheckMap(source, map, alpha, TRect{0, 0, 64, 64}, rng, interiorTiles, messages);
      }

  for (int iteration = 0; iteration < 1000; ++iteration) {
    // Sides run from 1 to 32, with extra weight on 1, where both neighbours of a sample are the
    // same pixel.
    auto side = [&] { return unit(rng) < 0.1 ? 1 : 1 + std::int32_t(unit(rng) * 32); };
    const std::int32_t w = side(), h = side();
    const bool wide = unit(rng) < 0.5;
    ExactBitmap source(w, h, wide ? PixelFormatA8R8G8B8 : PixelFormatR8G8B8);
    Fill(source, rng);
    if (wide && unit(rng) < 0.5)  // binary coverage as well as graded
      for (std::int32_t y = 0; y < h; ++y)
        for (std::int32_t x = 0; x < w; ++x) source.Pixel(x, y)[3] = (rng() & 1) ? 255 : 0;
    const double pick = unit(rng);
    // Half the maps are opaque, one in twenty is fully transparent, and the rest lie between 1 and
    // 254, so the special cases at both ends are met often.
    const std::int32_t alpha = pick < 0.5    ? 255
                               : pick < 0.55 ? 0
                                             : 1 + std::int32_t(unit(rng) * 254);

    // Spreads the scales evenly by ratio. Between 0.3 and 4 the median is sqrt(0.3 × 4), about
    // 1.1, so shrinking and magnifying come up about equally often; a plain uniform draw would
    // mostly magnify.
    auto logUniform = [&](double lo, double hi) {
      return std::exp(std::log(lo) + unit(rng) * (std::log(hi) - std::log(lo)));
    };
    // One map in ten magnifies thousands of times around a point next to an outer pixel centre,
    // where the rounding of the 16.16 steps carries interior positions past the first or last
    // column or row.
    const bool zoom = unit(rng) < 0.1;
    const double lo = zoom ? 2000 : 0.3, hi = zoom ? 200000 : 4;
    const double sx = logUniform(lo, hi), sy = unit(rng) < 0.3 ? sx : logUniform(lo, hi);
    // Four in ten maps turn by a multiple of 90°, where rows and columns line up with the
    // target's; the others take any angle.
    const double theta = unit(rng) < 0.4 ? std::floor(unit(rng) * 4) * std::numbers::pi / 2
                                         : unit(rng) * 2 * std::numbers::pi;
    const double shear = unit(rng) < 0.3 ? unit(rng) - 0.5 : 0;
    const double mirror = unit(rng) < 0.15 ? -1 : 1;
    const double cs = std::cos(theta), sn = std::sin(theta);
    // A = R(theta) · [[sx, shear·sx], [0, sy]] · diag(mirror, 1).
    const double a00 = mirror * cs * sx, a10 = mirror * sn * sx;
    const double a01 = cs * shear * sx - sn * sy, a11 = sn * shear * sx + cs * sy;
    // U is the matrix's first column and V its second, narrowed to float. The reference reads the
    // same narrowed values as the drawer, so this rounding cannot make them disagree.
    TDrawMap map{{}, FlatVector(float(a00), float(a10)), FlatVector(float(a01), float(a11))};
    // The source's centre (or for a zoom, a point by an outer pixel centre) lands somewhere
    // around the target, often with an edge inside it.
    const double tx = -8 + unit(rng) * 80, ty = -8 + unit(rng) * 80;
    // Picks the first or last pixel centre and shifts it by up to 32 / min(sx, sy) source pixels.
    // That is at most 32 target pixels on the less magnified axis, so the centre stays close to
    // the target even at huge scales.
    auto near = [&](std::int32_t n) {
      return (unit(rng) < 0.5 ? 0.5 : n - 0.5) + (unit(rng) - 0.5) * 64 / std::min(sx, sy);
    };
    const double ua = zoom ? near(w) : w / 2.0, va = zoom ? near(h) : h / 2.0;
    // Chooses the origin so that source point (ua, va) lands exactly on (tx, ty), before any
    // rounding.
    double ox = tx - (ua * a00 + va * a01), oy = ty - (ua * a10 + va * a11);
    // Snapping to half pixels, 3.3 to 3.5 for example, brings back exact ties at pixel centres and
    // edges, which random origins would hardly ever hit.
    if (unit(rng) < 0.3) {
      ox = std::round(ox * 2) / 2;
      oy = std::round(oy * 2) / 2;
    }
    map.Origin = FloatPoint(float(ox), float(oy));
    TRect clip{0, 0, 64, 64};
    // Left and top fall in 0..15, right and bottom in 48..64, so the clip is never empty and its
    // edges often cut through 8-pixel tiles.
    if (unit(rng) < 0.5)
      clip = TRect{std::int32_t(unit(rng) * 16), std::int32_t(unit(rng) * 16),
                   48 + std::int32_t(unit(rng) * 17), 48 + std::int32_t(unit(rng) * 17)};
    failures += CheckMap(source, map, alpha, clip, rng, interiorTiles, messages);
  }
  for (const std::string& m : messages) ADD_FAILURE() << m;
  EXPECT_EQ(failures, 0);
  // Both kinds of tile were exercised.
  EXPECT_GT(interiorTiles, 1000);
}

TEST_F(SysBilinearDrawerTest, TwoByTwoScaledByTwo) {
  // Channel values on a grid of 64 so that quarter weights give exact bytes.
  ExactBitmap source(2, 2, PixelFormatR8G8B8);
  const std::uint8_t values[2][2][3] = {{{0, 64, 128}, {64, 192, 0}},
                                        {{128, 0, 192}, {192, 128, 64}}};
  for (int y = 0; y < 2; ++y)
    for (int x = 0; x < 2; ++x) std::memcpy(source.Pixel(x, y), values[y][x], 3);
  ExactBitmap target(4, 4, PixelFormatR8G8B8);
  DrawMap(source.Get(), target.Get(), TRect{0, 0, 4, 4}, TDrawMap{{0, 0}, {2, 0}, {0, 2}}, 255);
  // Target pixel c samples c / 2 − 0.25: weights (1, 0), (3/4, 1/4), (1/4, 3/4), (0, 1).
  const double share[4] = {0, 0.25, 0.75, 1};
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 4; ++c)
      for (int ch = 0; ch < 3; ++ch) {
        const double fx = share[c], fy = share[r];
        const double expected = (1 - fy) * ((1 - fx) * values[0][0][ch] + fx * values[0][1][ch]) +
                                fy * ((1 - fx) * values[1][0][ch] + fx * values[1][1][ch]);
        // Comparing a byte with a double is exact here: multiples of 64 times weights in
        // sixteenths are multiples of 4. Pixel (1, 1), channel 1: the top gives 96, the bottom 32,
        // and 0.75 × 96 + 0.25 × 32 = 80.
        EXPECT_EQ(target.Pixel(c, r)[ch], expected) << c << "," << r << "," << ch;
      }
  // The corner samples lie at −0.25 and 1.25, beyond the outer centres, so clamping must return
  // the corner pixels untouched.
  EXPECT_EQ(std::memcmp(target.Pixel(0, 0), values[0][0], 3), 0);
  EXPECT_EQ(std::memcmp(target.Pixel(3, 3), values[1][1], 3), 0);
}

TEST_F(SysBilinearDrawerTest, PositionsRoundingOutsideAreNotDrawn) {
  ExactBitmap source(4, 4, PixelFormatR8G8B8);
  std::memset(source.Pixel(0, 0), 200, 12);
  for (int y = 1; y < 4; ++y) std::memcpy(source.Pixel(0, y), source.Pixel(0, 0), 12);
  struct Case {
    float OriginX;
    bool Drawn;
  };
  // Pixel 0 samples x = −origin: exactly −0.5 still rounds to column 0, a hair less does not.
  for (const Case& c : {Case{0.5f, true}, Case{0.5f + 1.0f / 1024, false}}) {
    // The shift of 1/1024 is exact in float and equals 64 steps of 1/65536, so it survives the
    // conversion to fixed point. The expected 0 for the undrawn pixel relies on a new bitmap being
    // black.
    ExactBitmap target(8, 4, PixelFormatR8G8B8);
    DrawMap(source.Get(), target.Get(), TRect{0, 0, 8, 4}, TDrawMap{{c.OriginX, 0}, {1, 0}, {0, 1}},
            255);
    EXPECT_EQ(target.Pixel(0, 1)[0], c.Drawn ? 200 : 0) << c.OriginX;
    EXPECT_EQ(target.Pixel(1, 1)[0], 200);
  }
}

TEST_F(SysBilinearDrawerTest, TransparentSamplesLeaveTheTarget) {
  ExactBitmap source(24, 24, PixelFormatA8R8G8B8);
  for (int y = 0; y < 24; ++y)
    for (int x = 0; x < 24; ++x) std::memcpy(source.Pixel(x, y), "\x10\x20\x30\x00", 4);
  for (std::int32_t alpha : {255, 100}) {
    ExactBitmap target(24, 24, PixelFormatR8G8B8);
    for (int y = 0; y < 24; ++y) std::memset(target.Pixel(0, y), 0x77, 72);
    // Requiring an interior tile makes sure that both ways of drawing are tested for skipping
    // transparent samples.
    EXPECT_GT(DrawMap(source.Get(), target.Get(), TRect{0, 0, 24, 24},
                      TDrawMap{{0, 0}, {1, 0}, {0, 1}}, alpha),
              0);
    for (int y = 0; y < 24; ++y)
      for (int x = 0; x < 72; ++x) ASSERT_EQ(target.Pixel(0, y)[x], 0x77) << x << "," << y;
  }
}

TEST_F(SysBilinearDrawerTest, HalfAlphaBordersTruncateAndInteriorsFloor) {
  ExactBitmap source(24, 24, PixelFormatR8G8B8);  // black
  ExactBitmap target(24, 24, PixelFormatR8G8B8);
  for (int y = 0; y < 24; ++y) std::memset(target.Pixel(0, y), 255, 72);
  EXPECT_GT(DrawMap(source.Get(), target.Get(), TRect{0, 0, 24, 24},
                    TDrawMap{{0, 0}, {1, 0}, {0, 1}}, 128),
            0);
  // 255 + trunc(−32640 / 256) = 128 on the border; 255 + floor(−127.5) = 127 inside.
  EXPECT_EQ(target.Pixel(0, 0)[1], 128);
  // Tiles of 8 × 8 split the target three by three: (0, 0) is in a corner tile and (12, 12) in the
  // middle one.
  EXPECT_EQ(target.Pixel(12, 12)[1], 127);
}

TEST_F(SysBilinearDrawerTest, OnePixelSourceFillsItsImage) {
  ExactBitmap source(1, 1, PixelFormatR8G8B8);
  std::memcpy(source.Pixel(0, 0), "\x0a\x14\x1e", 3);
  ExactBitmap target(12, 12, PixelFormatR8G8B8);
  // With one column and one row there is no span between outer pixel centres for an interior tile
  // to lie in, so zero is expected.
  EXPECT_EQ(DrawMap(source.Get(), target.Get(), TRect{0, 0, 12, 12},
                    TDrawMap{{1, 1}, {10, 0}, {0, 10}}, 255),
            0);
  for (int y = 0; y < 12; ++y)
    for (int x = 0; x < 12; ++x) {
      // Ten pixels each way from the origin: x = 1 samples 0.5 / 10 − 0.5 = −0.45 and is inside, x
      // = 11 samples 0.55 and is out.
      const bool inside = x >= 1 && x < 11 && y >= 1 && y < 11;
      EXPECT_EQ(target.Pixel(x, y)[2], inside ? 0x1e : 0) << x << "," << y;
    }
}

TEST_F(SysBilinearDrawerTest, HugeZoomKeepsInteriorReadsInside) {
  // Turned by 180° and magnified 200000 times: the interior's right edge (source column 0)
  // lands on target x = 64, and the steps (−1/200000 pixel, rounded down to −1/65536) carry the
  // last positions of tile 56..63 below column 0.
  ExactBitmap source(3, 3, PixelFormatR8G8B8);
  // The columns hold 10, 50 and 90, so a read from the wrong column shows in the byte.
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < 3; ++x) std::memset(source.Pixel(x, y), 10 + 40 * x, 3);
  auto drawer = MakeRef<TBilinearDrawer>(8, 8);
  drawer->SetSource(source.Get(), false);
  drawer->Prepare(TRect{0, 0, 64, 64}, FloatPoint(100064, 300000), FlatVector(-200000, 0),
                  FlatVector(0, -200000));
  ASSERT_TRUE(drawer->Ready);
  EXPECT_EQ(drawer->Lines[0].Markers[7].Kind, 2);
  // The true step, 65536 / −200000, is about −0.33 but is stored as −1, so seven steps across a
  // tile move the position by −7 instead of about −2.3.
  EXPECT_EQ(drawer->StepX.x, -1);
  ExactBitmap target(64, 64, PixelFormatR8G8B8);
  drawer->Draw(target.Get());
  // Column 0 of the source.
  for (int x = 56; x < 64; ++x) EXPECT_EQ(target.Pixel(x, 10)[0], 10) << x;
}

TEST_F(SysBilinearDrawerTest, RefusedSources) {
  auto drawer = MakeRef<TBilinearDrawer>(8, 8);
  ExactBitmap target(16, 16, PixelFormatR8G8B8);
  for (TPoint size : {TPoint{32768, 1}, TPoint{1, 32768}}) {
    ExactBitmap source(size.x, size.y, PixelFormatR8G8B8);
    EXPECT_FALSE(drawer->SetSource(source.Get(), false));
    // After a refusal the usual sequence goes on: Ready must stay false, and Draw must cope with
    // having nothing prepared.
    drawer->Prepare(TRect{0, 0, 16, 16}, FloatPoint(0, 0), FlatVector(1, 0), FlatVector(0, 1));
    EXPECT_FALSE(drawer->Ready);
    drawer->Draw(target.Get());
    drawer->SetSource(target.Get(), false);  // let go of the source before it dies
  }
  // One less than the refused side, so the limit is checked from both directions.
  ExactBitmap largest(32767, 1, PixelFormatR8G8B8);
  EXPECT_TRUE(drawer->SetSource(largest.Get(), false));
  ExactBitmap grey(4, 4, PixelFormatY8);
  try {
    drawer->SetSource(grey.Get(), false);
    ADD_FAILURE() << "no assertion";
  } catch (const EAssertionFailed& e) {
    // rfind from position 0 tests for a prefix, which leaves the line number after it open.
    EXPECT_EQ(e.Message().rfind("Usupported Pixel Format (SysAffineDrawer, line ", 0), 0u);
  }
  drawer->SetSource(target.Get(), false);
}

TEST_F(SysBilinearDrawerTest, OwnedSourceIsReleasedWithTheDrawer) {
  TRef<TSysBitmap> source = CreateSysBitmap(4, 4, PixelFormatR8G8B8);
  {
    auto drawer = MakeRef<TBilinearDrawer>(8, 8);
    // Passing true hands over a reference that the caller already holds; SetSource adds none of
    // its own. The count is therefore 2 after the call, one for the test and one for the drawer,
    // and falls to 1 with the drawer.
    source->AddRef();
    EXPECT_TRUE(drawer->SetSource(source.Get(), true));
    EXPECT_EQ(source->RefCount(), 2);
  }
  EXPECT_EQ(source->RefCount(), 1);
}

}  // namespace
}  // namespace kyv
