// Probes of the mosaic dissolve, the slide and push filters, the random generators and the
// transition records, against generators and offsets written out here.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "compositor/transitions/qxDrawFilter.h"
#include "compositor/transitions/qxKyvTypes2.h"
#include "compositor/transitions/qxRandom.h"
#include "tests/compositor/probes/ProbeSupport.h"

namespace kyv {
namespace {

// The generator as its constants define it, and the float made from the low 23 bits.
struct Lcg {
  std::uint32_t state;
  // The new state is also the result, and the arithmetic wraps modulo 2^32. From state 0 the first
  // value is 1013904223, so a seed is never returned itself before the first step.
  std::uint32_t Next() { return state = state * 1664525u + 1013904223u; }
  float NextFloat() {
    // The low 23 bits become the mantissa under the exponent of 1.0, which gives a float in [1,
    // 2); taking 1 away leaves k / 2^23 in [0, 1). For 1013904223 the low 23 bits are 7271263, so
    // the float is 7271263 / 8388608, about 0.8668.
    std::uint32_t bits = (Next() & 0x007FFFFFu) | 0x3F800000u;
    float f;
    std::memcpy(&f, &bits, 4);
    return f - 1.0f;
  }
};

TEST(RandomProbe, GeneratorsReproduceTheirFirstValues) {
  StartCompositorUnits();
  TKhnutLewisRandom g;
  EXPECT_EQ(g.Random32(), 1013904223u);
  EXPECT_EQ(g.Random32(), 1196435762u);
  // A fresh generator is needed because each draw advances the state; g has already used up the
  // first value, on which the expected 223 rests.
  TKhnutLewisRandom h;
  EXPECT_EQ(h.RandomBelow(1000), 223);  // 1013904223 mod 1000

  // The unit-level functions are seeded here and then drawn from twice. The float takes the first
  // step, so the reference generator has to skip one value before the two can be compared; this
  // holds only if both functions advance one common sequence.
  SetUnitSeed(0);
  EXPECT_FLOAT_EQ(NextUnitFloat(), 7271263.0f / 8388608.0f);
  Lcg mine{0};
  mine.Next();
  EXPECT_EQ(NextUnitRandom(), mine.Next());

  TRef<TRandomGenerator> made = TRef<TRandomGenerator>::Adopt(CreateRandomGenerator(false));
  ASSERT_TRUE(made);
  EXPECT_EQ(made->Random32(), 1013904223u);
}

// A generator that answers fixed raw values and counts how often it was asked.
class FixedRandom : public TRandomGenerator {
 public:
  // Only Random32 is overridden, so RandomFloat and RandomBelow run the base conversions on a raw
  // value the test chooses. SetSeed does nothing, which keeps that value fixed.
  explicit FixedRandom(std::uint32_t v) : Value(v) {}
  std::uint32_t Random32() override {
    ++Calls;
    return Value;
  }
  void SetSeed(std::uint32_t) override {}
  std::uint32_t Value;
  int Calls = 0;
};

// A generator that only knows floats: the base forms its 32-bit values.
class FloatRandom : public TRandomGenerator {
 public:
  // Here only RandomFloat is overridden, so a call of Random32 exercises the base conversion in
  // the other direction, from float to 32 bits.
  explicit FloatRandom(float v) : Value(v) {}
  float RandomFloat() override { return Value; }
  void SetSeed(std::uint32_t) override {}
  float Value;
};

TEST(RandomProbe, BaseConversions) {
  // The first value has all 23 mantissa bits set and gives the largest float below 1 that this
  // scheme can form. The second sets only bit 23, which the mask drops, and the third sets only
  // bit 22, worth a half.
  const std::pair<std::uint32_t, float> floats[] = {
      {0xFFFFFFFFu, 1.0f - std::ldexp(1.0f, -23)}, {0x00800000u, 0.0f}, {0x00400000u, 0.5f}};
  for (auto [raw, want] : floats) {
    auto g = MakeRef<FixedRandom>(raw);
    EXPECT_EQ(g->RandomFloat(), want) << std::hex << raw;
  }
  auto big = MakeRef<FixedRandom>(0xFFFFFFFFu);
  EXPECT_EQ(big->RandomBelow(10), 5);  // 4294967295 mod 10, taken unsigned
  // A limit of zero or less has to answer 0 without asking for a raw value, so the sequence does
  // not advance and no remainder by zero is formed.
  for (int n : {0, -5}) {
    auto g = MakeRef<FixedRandom>(7);
    EXPECT_EQ(g->RandomBelow(n), 0);
    EXPECT_EQ(g->Calls, 0) << n;
  }
  // The base scales the float by 2^32: 0.75 × 4294967296 is 0xC0000000.
  const std::pair<float, std::uint32_t> ints[] = {
      {0.5f, 0x80000000u}, {0.75f, 0xC0000000u}, {0.0f, 0u}};
  for (auto [f, want] : ints) EXPECT_EQ(MakeRef<FloatRandom>(f)->Random32(), want) << f;
}

// A transition record owns its effect and its filter: releasing it releases both (the leak
// checker of the test run sees anything left).
TEST(TransitionRecordProbe, ReleasesItsEffectAndFilter) {
  auto record = MakeRef<TKyvFilter>();
  record->Effect = MakeRef<TKyvEffect>(12);
  record->Effect->CustomEffect = MakeRef<TRefObject>();
  record->Filter = MakeRef<TAlphaFilter>();
  // This second reference keeps the filter alive after the record is gone, so that its count can
  // still be read: 2 while the record holds it, 1 afterwards.
  TRef<TDrawFilter> filter = record->Filter;
  EXPECT_EQ(filter->RefCount(), 2);
  record.Reset();
  EXPECT_EQ(filter->RefCount(), 1);
}

using testing::MakeMosaic;

TEST(MosaicProbe, DelaysComeFromTheSeededGeneratorRowByRow) {
  // The seeds cover zero, a negative number and a large one. As an unsigned state, −7 becomes
  // 4294967289, and the reference generator below makes the same conversion.
  const std::pair<int, float> cases[] = {{12345, 50}, {0, 99}, {-7, 1000}, {4096 * 4096 - 1, 3}};
  for (auto [seed, appearance] : cases) {
    auto f = MakeMosaic(3, 2, seed, appearance, Rect(0, 0, 300, 200));
    Lcg g{std::uint32_t(seed)};
    // Delays are spread over a hundred steps for each unit of appearance, so 50 gives the range 0
    // to 4999. With seed 0 and appearance 99 the first delay is 0.8668 × 9900, cut to 8581.
    int n = int(appearance * 100.0f);
    ASSERT_EQ(f->Delays.size(), 3u);
    // The draws run along each row, while Delays is indexed by column first. Swapping these two
    // loops would compare the right numbers with the wrong cells.
    for (int i = 0; i < 2; ++i)
      for (int j = 0; j < 3; ++j) {
        int want = int(g.NextFloat() * float(n));
        EXPECT_EQ(f->Delays[j][i], want) << seed << " cell " << j << "," << i;
      }
    // Another set-up with the same seed gives the same pattern; another seed another one.
    auto again = MakeMosaic(3, 2, seed, appearance, Rect(0, 0, 300, 200));
    EXPECT_EQ(again->Delays, f->Delays);
    auto other = MakeMosaic(3, 2, seed + 1, appearance, Rect(0, 0, 300, 200));
    EXPECT_NE(other->Delays, f->Delays);
  }
}

TEST(MosaicProbe, CellsFadeInAfterTheirDelays) {
  const TRect place = Rect(50, 40, 350, 240);  // 3 × 2 cells of 100 × 100
  for (float appearance : {0.0f, 5.0f, 99.0f, 1000.0f}) {
    auto f = MakeMosaic(3, 2, 777, appearance, place);
    for (float p : {0.0f, 1.0f / 256, 0.25f, 0.5f, 0.75f, 1.0f}) {
      auto ctl = probes::Render(*f, p, place);
      auto tris = probes::AllTriangles(*ctl, TTriangleKind::Mask);
      // The threshold climbs from −256 at p = 0 to appearance × 100 at p = 1, the extra 256 being
      // the length of one cell's fade. For appearance 5 and p = 0.5 it is 756 × 0.5 − 256 = 122,
      // so a cell with delay 200 has d = 78 and alpha 177.
      int threshold = int(float(float(appearance * 100 + 256) * double(p) - 256));
      std::size_t drawn = 0;
      for (int i = 0; i < 2; ++i)
        for (int j = 0; j < 3; ++j) {
          int d = f->Delays[j][i] - threshold;
          // From d = 255 on the alpha would be 0, and such a cell gets no triangles at all; at d =
          // 254 it is drawn with alpha 1.
          if (d >= 255) continue;
          float alpha = d < 0 ? 255 : 255 - d;
          // Find the cell's two triangles by their corners.
          float x0 = 50 + j * 100.0f, y0 = 40 + i * 100.0f;
          // A cell is known by the bounding box of each triangle. Exact comparison works because
          // the cell corners are whole numbers here, and both halves of a cell have the full box.
          int found = 0;
          for (const auto& t : tris) {
            float minX = std::min({t.Source[0].x, t.Source[1].x, t.Source[2].x});
            float minY = std::min({t.Source[0].y, t.Source[1].y, t.Source[2].y});
            float maxX = std::max({t.Source[0].x, t.Source[1].x, t.Source[2].x});
            float maxY = std::max({t.Source[0].y, t.Source[1].y, t.Source[2].y});
            if (minX == x0 && minY == y0 && maxX == x0 + 100 && maxY == y0 + 100) {
              ++found;
              for (const auto& v : t.Source) EXPECT_EQ(v.value, alpha) << appearance << " " << p;
            }
          }
          EXPECT_EQ(found, 2) << appearance << " p " << p << " cell " << j << "," << i;
          drawn += 2;
        }
      // The total also catches triangles that belong to no expected cell, which the search by
      // corners would pass over.
      EXPECT_EQ(tris.size(), drawn) << appearance << " p " << p;
      if (p == 0.0f) {
        EXPECT_EQ(drawn, 0u);
      }
      if (p == 1.0f) {
        EXPECT_EQ(drawn, 12u);
      }
      // With appearance 0 the delays are all 0 and the cells fade together: at p = 0.25 the alpha
      // is 255 − 192 = 63. At 1/256 the value of d is exactly 255, so nothing is drawn yet.
      if (appearance == 0 && p > 1.0f / 256) {
        for (const auto& t : tris) EXPECT_EQ(t.Source[0].value, 255 + int(256 * p - 256));
      }
    }
  }
}

TEST(MosaicProbe, CellsDivideThePlaceRectangle) {
  auto f = MakeMosaic(3, 2, 5, 0, Rect(0, 0, 300, 200));
  // The rectangle is changed after set-up, so the cells must be laid out from PlaceRect at drawing
  // time and not from the 300 × 200 area given before.
  f->PlaceRect = Rect(10, 20, 160, 120);  // 3 × 2 cells of 50 × 50
  auto ctl = probes::Render(*f, 1, f->PlaceRect);
  auto tris = probes::AllTriangles(*ctl, TTriangleKind::Mask);
  ASSERT_EQ(tris.size(), 12u);
  // Corners on the grid alone would allow overlaps. Together with the count of twelve triangles, a
  // summed area of 150 × 100 shows that the cells fill the rectangle.
  double area = 0;
  for (const auto& t : tris) {
    area += std::fabs(probes::SignedArea(t.Source[0], t.Source[1], t.Source[2]));
    for (const auto& p : t.Source) {
      EXPECT_EQ(std::fmod(p.x - 10, 50.0f), 0) << p.x;
      EXPECT_EQ(std::fmod(p.y - 20, 50.0f), 0) << p.y;
    }
  }
  EXPECT_NEAR(area, 150 * 100, 1e-3);
}

TEST(MosaicProbe, UnevenCellsLeaveNoGaps) {
  // 7 × 3 cells on 101 × 67 pixels: fractional cell sizes, yet every pixel is covered at the end.
  const TRect place = Rect(3, 4, 104, 71);
  auto f = MakeMosaic(7, 3, 99, 20, place);
  auto got = probes::RasteriseMask(*probes::Render(*f, 1, place), place);
  int bad = 0;
  for (double a : got) bad += a < 254.5;
  EXPECT_EQ(bad, 0);
}

TEST(MosaicProbe, NoColumnsNoCells) {
  // Zero columns with four rows: the drawing must come out empty, although p = 1 would show every
  // cell in full.
  auto f = MakeMosaic(0, 4, 1, 10, Rect(0, 0, 100, 100));
  auto ctl = probes::Render(*f, 1, f->PlaceRect);
  EXPECT_TRUE(probes::AllTriangles(*ctl, TTriangleKind::Mask).empty());
}

// The offset at which each direction draws the picture at progress p on a W × H target.
struct Shift {
  int direction;
  float p;
  float dx, dy;
};

TEST(ShiftProbe, SlideAndPushOffsets) {
  const TRect bounds = Rect(0, 0, 1000, 600);
  // Directions 1 and 3 come in from the negative side with offset (p − 1) × size, directions 2 and
  // 4 from the positive side with (1 − p) × size. Direction 3 at 0.25 gives −0.75 × 600 = −450.
  const Shift cases[] = {{1, 0.5f, -500, 0}, {2, 0.5f, 500, 0},   {3, 0.5f, 0, -300},
                         {4, 0.5f, 0, 300},  {1, 0, -1000, 0},    {2, 0, 1000, 0},
                         {3, 0, 0, -600},    {4, 0, 0, 600},      {1, 1, 0, 0},
                         {4, 1, 0, 0},       {3, 0.25f, 0, -450}, {2, 0.75f, 250, 0}};
  for (bool push : {false, true}) {
    for (const auto& c : cases) {
      // The two arms of the conditional need one common type, hence the conversion of each to the
      // base reference.
      TRef<TShiftFilter> f = push ? TRef<TShiftFilter>(MakeRef<TPushFilter>(c.direction))
                                  : TRef<TShiftFilter>(MakeRef<TSlideFilter>(c.direction));
      EXPECT_TRUE(f->MovesPictures);
      // The length is 4 and not 1, so that the time c.p × 4 must be divided by it to get the
      // progress back.
      f->Setup(bounds, 4, 0);
      f->PlaceRect = bounds;
      auto ctl = probes::Render(*f, c.p * 4, bounds);
      ASSERT_EQ(ctl->Batches.size(), 1u);
      EXPECT_TRUE(ctl->Batches[0].Textured);
      auto tris = probes::AllTriangles(*ctl, TTriangleKind::Textured);
      ASSERT_EQ(tris.size(), 2u);
      // The picture is split along the diagonal from top right to bottom left. The comparison is
      // made vertex by vertex, so the order within each triangle counts too.
      const float src[2][3][2] = {{{0, 0}, {1000, 0}, {0, 600}},
                                  {{1000, 600}, {0, 600}, {1000, 0}}};
      for (int t = 0; t < 2; ++t)
        for (int v = 0; v < 3; ++v) {
          EXPECT_EQ(tris[t].Source[v].x, src[t][v][0]);
          EXPECT_EQ(tris[t].Source[v].y, src[t][v][1]);
          EXPECT_EQ(tris[t].Source[v].value, 255);
          EXPECT_NEAR(tris[t].Dest[v].x, src[t][v][0] + c.dx, 1e-3)
              << "direction " << c.direction << " p " << c.p;
          EXPECT_NEAR(tris[t].Dest[v].y, src[t][v][1] + c.dy, 1e-3)
              << "direction " << c.direction << " p " << c.p;
        }
    }
  }
}

TEST(ShiftProbe, OffsetBoundsMoveByTheirOwnSize) {
  // Bounds (100, 50, 600, 350): 500 × 300, drawn from their own corners.
  const TRect bounds = Rect(100, 50, 600, 350);
  // The offsets come from the size: −0.75 × 500 = −375. Taking the right edge 600 for the width
  // would give −450.
  const Shift cases[] = {
      {1, 0.25f, -375, 0}, {2, 0.25f, 375, 0}, {3, 0.25f, 0, -225}, {4, 0.25f, 0, 225}};
  for (const auto& c : cases) {
    auto f = MakeRef<TSlideFilter>(c.direction);
    f->Setup(bounds, 1, 0);
    f->PlaceRect = bounds;
    auto tris = probes::AllTriangles(*probes::Render(*f, c.p, bounds), TTriangleKind::Textured);
    ASSERT_EQ(tris.size(), 2u);
    EXPECT_EQ(tris[0].Source[0].x, 100);
    EXPECT_EQ(tris[0].Source[0].y, 50);
    EXPECT_EQ(tris[0].Source[1].x, 600);
    EXPECT_EQ(tris[0].Source[2].y, 350);
    for (const auto& t : tris)
      for (int v = 0; v < 3; ++v) {
        EXPECT_NEAR(t.Dest[v].x - t.Source[v].x, c.dx, 1e-3) << c.direction;
        EXPECT_NEAR(t.Dest[v].y - t.Source[v].y, c.dy, 1e-3) << c.direction;
      }
  }
}

TEST(ShiftProbe, ReverseSlideSwapsDirectionAndTime) {
  // Directions swap within the pairs 1 and 2, 3 and 4; other codes stay as they are, though their
  // time is still mirrored to length − time. A second call therefore restores both values.
  const std::pair<int, int> pairs[] = {{1, 2}, {2, 1}, {3, 4}, {4, 3}, {0, 0}, {7, 7}};
  for (auto [d, reversed] : pairs) {
    auto f = MakeRef<TPushFilter>(d);
    f->Setup(Rect(0, 0, 100, 80), 2, 0);
    f->SetTime(0.5f);
    f->ReverseSlide();
    EXPECT_EQ(f->Direction, reversed);
    EXPECT_EQ(f->Time, 1.5f);
    f->ReverseSlide();
    EXPECT_EQ(f->Direction, d);
    EXPECT_EQ(f->Time, 0.5f);
  }
  // Push from the top at a quarter: the outgoing picture, drawn reversed, has moved down by
  // a quarter of the height.
  auto f = MakeRef<TPushFilter>(3);
  f->Setup(Rect(0, 0, 100, 80), 4, 0);
  f->PlaceRect = f->Rect;
  f->SetTime(1);
  // Direction 3 at time 1 of 4 becomes direction 4 at time 3, whose offset is (1 − 0.75) × 80 =
  // 20.
  f->ReverseSlide();
  auto ctl = MakeRef<TCpuTriController>(Rect(0, 0, 100, 80));
  f->Render(ctl.Get());
  auto tris = probes::AllTriangles(*ctl, TTriangleKind::Textured);
  ASSERT_FALSE(tris.empty());
  EXPECT_NEAR(tris[0].Dest[0].y - tris[0].Source[0].y, 20, 1e-3);
  EXPECT_NEAR(tris[0].Dest[0].x - tris[0].Source[0].x, 0, 1e-3);
}

TEST(ShiftProbe, TilesOutsideTheBoundsAreSkipped) {
  auto f = MakeRef<TSlideFilter>(1);
  f->Setup(Rect(0, 0, 400, 100), 1, 0);
  // The target is narrower than the 400 given to Setup, and it is the target's bounds that decide
  // clipping and offset; a width of 400 would give −200 in the last check.
  auto ctl = MakeRef<TCpuTriController>(Rect(0, 0, 250, 100));
  float xs[] = {0, 200, 300, 400}, ys[] = {0, 100};
  ctl->SetGrid(xs, 3, ys, 1);
  f->SetTime(0.5f);
  f->Render(ctl.Get());
  // The third tile (300 … 400) lies outside the bounds; the second is clipped to 200 … 250.
  ASSERT_EQ(ctl->Batches.size(), 2u);
  EXPECT_EQ(ctl->Batches[0].Tile.Column, 0);
  EXPECT_EQ(ctl->Batches[1].Tile.Column, 1);
  float maxX = 0;
  for (const auto& t : ctl->Batches[1].Triangles)
    for (const auto& s : t.Source) maxX = std::max(maxX, s.x);
  EXPECT_EQ(maxX, 250);
  // The offset uses the bounds' width: 250 × 0.5 − 250.
  EXPECT_NEAR(ctl->Batches[0].Triangles[0].Dest[0].x - ctl->Batches[0].Triangles[0].Source[0].x,
              -125, 1e-3);
}

}  // namespace
}  // namespace kyv
