#include "image/draw/SysAffineDrawer.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <limits>

#include <vector>

#include "ExactBitmap.h"
#include "core/base/kvExceptions.h"
#include "image/bitmaps/qxPixelFormat.h"

namespace kyv {
namespace {

using kyvtest::ExactBitmap;
using ::testing::StartsWith;

template <class F>
std::string AssertionText(F&& f) {
  try {
    f();
  } catch (const EAssertionFailed& e) {
    return e.Message();
  }
  return "(no assertion)";
}

// A drawer over a plain source rectangle that records the tiles it is asked to draw.
class TProbeDrawer : public TAffineDrawer {
 public:
  struct TCall {
    TRect Rect;
    std::int32_t Kind;
  };
  std::vector<TCall> Calls;
  TRect Source;
  TRect Interior;
  std::int32_t PrepareCount = 0;

  TProbeDrawer(std::int32_t w, std::int32_t h, bool interior = true)
      : TAffineDrawer(8, 8),
        Source{0, 0, w, h},
        Interior(interior ? TRect{0, 0, w - 1, h - 1} : TRect{}) {}

  bool PrepareSource() override {
    ++PrepareCount;
    SourceRect = Source;
    InteriorRect = Interior;
    SpanRoutines[0] = TSpanRoutine::Bind<TProbeDrawer, &TProbeDrawer::Border>(this);
    SpanRoutines[1] = TSpanRoutine::Bind<TProbeDrawer, &TProbeDrawer::Inside>(this);
    return true;
  }
  void Border(const TMarker& m, TSysBitmap*) { Calls.push_back({m.Rect, 1}); }
  void Inside(const TMarker& m, TSysBitmap*) { Calls.push_back({m.Rect, 2}); }

  // Kinds of the prepared tiles, row by row (tile column X0 first).
  std::vector<std::vector<std::int32_t>> Kinds() const {
    std::vector<std::vector<std::int32_t>> out;
    for (std::int32_t i = 0; i < CellRowCount; ++i) {
      out.emplace_back();
      for (std::int32_t j = 0; j < Lines[i].Count; ++j)
        out.back().push_back(Lines[i].Markers[j].Kind);
    }
    return out;
  }
};

class SysAffineDrawerTest : public ::testing::Test {
 protected:
  void SetUp() override { InitBitmapUnits(); }
};

TEST_F(SysAffineDrawerTest, DoubleScaleStepsAndCover) {
  auto d = MakeRef<TProbeDrawer>(10, 10);
  d->Prepare(TRect{0, 0, 100, 100}, FloatPoint(0, 0), FlatVector(2, 0), FlatVector(0, 2));
  ASSERT_TRUE(d->Ready);
  // Half a source pixel per target pixel.
  EXPECT_EQ(d->StepX, (TPoint{32768, 0}));
  EXPECT_EQ(d->StepY, (TPoint{0, 32768}));
  // The 10 × 10 source area lands on (0, 0)-(20, 20).
  EXPECT_EQ(d->Bounds, (TRect{0, 0, 20, 20}));
  EXPECT_EQ(d->ClipRect, (TRect{0, 0, 20, 20}));
  // Tile (0, 0) starts at target pixel centre (0.5, 0.5) = source centre coordinate −0.25.
  EXPECT_FLOAT_EQ(d->Lines[0].Markers[0].SourcePos.x, -0.25f);
  EXPECT_EQ(d->Lines[0].Markers[0].SourceFixed, (TPoint{-16384, -16384}));
  // Tile (1, 1): pixel (8, 8) sits at 8.5 / 2 − 0.5 = 3.75.
  EXPECT_EQ(d->Lines[1].Markers[1].SourceFixed, (TPoint{3 * 65536 + 49152, 3 * 65536 + 49152}));
}

TEST_F(SysAffineDrawerTest, TileRowsFollowTheClip) {
  auto d = MakeRef<TProbeDrawer>(100, 100);
  d->Prepare(TRect{0, 0, 20, 20}, FloatPoint(0, 0), FlatVector(1, 0), FlatVector(0, 1));
  ASSERT_TRUE(d->Ready);
  EXPECT_EQ(d->FirstCellRow, 0);
  ASSERT_EQ(d->CellRowCount, 3);
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(d->Lines[i].X0, 0);
    EXPECT_EQ(d->Lines[i].Count, 3);
  }
  const TMarker& last = d->Lines[2].Markers[2];
  EXPECT_EQ(last.Rect, (TRect{16, 16, 20, 20}));

  // Entirely outside the transformed source: no rows, no drawing.
  d->Prepare(TRect{0, 0, 20, 20}, FloatPoint(30, 30), FlatVector(1, 0), FlatVector(0, 1));
  EXPECT_EQ(d->CellRowCount, 0);
  ExactBitmap target(20, 20, PixelFormatR8G8B8);
  d->Draw(target.Get());
  EXPECT_TRUE(d->Calls.empty());
  d->Prepare(TRect{0, 0, 20, 20}, FloatPoint(-200, 5), FlatVector(1, 0), FlatVector(0, 1));
  EXPECT_EQ(d->CellRowCount, 0);
}

TEST_F(SysAffineDrawerTest, InteriorTilesLieBetweenThePixelCentres) {
  // Identity over 40 × 40: the interior is the square of pixel centres 0.5 .. 39.5. Bands 0 and
  // 4 hold its horizontal edges; in bands 1-3 tile columns 1-3 lie wholly between the sides.
  auto d = MakeRef<TProbeDrawer>(40, 40);
  d->Prepare(TRect{0, 0, 40, 40}, FloatPoint(0, 0), FlatVector(1, 0), FlatVector(0, 1));
  using K = std::vector<std::int32_t>;
  const std::vector<K> expected{K{1, 1, 1, 1, 1}, K{1, 2, 2, 2, 1}, K{1, 2, 2, 2, 1},
                                K{1, 2, 2, 2, 1}, K{1, 1, 1, 1, 1}};
  EXPECT_EQ(d->Kinds(), expected);

  // Draw visits every tile in order with its kind's routine.
  ExactBitmap target(40, 40, PixelFormatR8G8B8);
  d->Draw(target.Get());
  ASSERT_EQ(d->Calls.size(), 25u);
  EXPECT_EQ(d->Calls[6].Kind, 2);
  EXPECT_EQ(d->Calls[6].Rect, (TRect{8, 8, 16, 16}));
  EXPECT_EQ(d->Calls[24].Rect, (TRect{32, 32, 40, 40}));

  // A mirroring map swaps the sides: no interior tiles at all.
  d->Prepare(TRect{0, 0, 40, 40}, FloatPoint(40, 0), FlatVector(-1, 0), FlatVector(0, 1));
  ASSERT_TRUE(d->Ready);
  for (const auto& row : d->Kinds())
    for (std::int32_t k : row) EXPECT_EQ(k, 1);
}

TEST_F(SysAffineDrawerTest, ShearedCornerOnABandEdgeNextToAVerticalSide) {
  // An interior corner lands at y = 8 exactly beside a vertical side, so the band below sees
  // only one side; it must prepare (without interior tiles there).
  // Interior corners (0.5, 1), (4.5, 5), (4.5, 8), (0.5, 4): in band 8..16 the vertical side
  // ending at y = 8 is outside, the slanted one touches it at its end.
  EXPECT_EQ(EdgeSpan(FloatPoint(4.5f, 5), FloatPoint(4.5f, 8), 8, 16).Class, 0);
  EXPECT_EQ(EdgeSpan(FloatPoint(4.5f, 8), FloatPoint(0.5f, 4), 8, 16).Class, 2);
  auto d = MakeRef<TProbeDrawer>(5, 4);
  EXPECT_NO_THROW(
      d->Prepare(TRect{0, 0, 64, 64}, FloatPoint(0, 0), FlatVector(1, 1), FlatVector(0, 1)));
  EXPECT_TRUE(d->Ready);
}

TEST_F(SysAffineDrawerTest, SameBasisKeepsTheSteps) {
  auto d = MakeRef<TProbeDrawer>(10, 10);
  d->Prepare(TRect{0, 0, 50, 50}, FloatPoint(1, 2), FlatVector(3, 0), FlatVector(0, 3));
  const TPoint step = d->StepX;
  d->StepX = TPoint{7, 7};
  d->Prepare(TRect{0, 0, 40, 40}, FloatPoint(1, 2), FlatVector(3, 0), FlatVector(0, 3));
  EXPECT_EQ(d->StepX, (TPoint{7, 7}));
  EXPECT_EQ(d->PrepareCount, 2);
  d->Prepare(TRect{0, 0, 40, 40}, FloatPoint(1, 3), FlatVector(3, 0), FlatVector(0, 3));
  EXPECT_EQ(d->StepX, step);
}

TEST_F(SysAffineDrawerTest, NothingToDrawForDegenerateOrBrokenMaps) {
  auto d = MakeRef<TProbeDrawer>(10, 10);
  ExactBitmap target(50, 50, PixelFormatR8G8B8);
  const std::vector<std::pair<TFlatVector, TFlatVector>> maps{
      {FlatVector(1, 0), FlatVector(2, 0)},  // parallel
      {FlatVector(0, 0), FlatVector(0, 1)},  // zero axis
      {FlatVector(0, 0), FlatVector(0, 0)},  // the never-initialised basis
      {FlatVector(1, 0), FlatVector(0, std::numeric_limits<float>::quiet_NaN())},
      {FlatVector(std::numeric_limits<float>::infinity(), 0), FlatVector(0, 1)}};
  for (const auto& [u, v] : maps) {
    d->Prepare(TRect{0, 0, 50, 50}, FloatPoint(0, 0), u, v);
    EXPECT_FALSE(d->Ready);
    d->Draw(target.Get());
  }
  EXPECT_TRUE(d->Calls.empty());
}

TEST_F(SysAffineDrawerTest, Assertions) {
  // Empty texts: the unit and line alone name the check.
  const auto unitOnly = StartsWith(" (SysAffineDrawer, line ");
  auto d = MakeRef<TProbeDrawer>(10, 10);
  EXPECT_THAT(
      AssertionText([&] {
        d->Prepare(TRect{-1, 0, 5, 5}, FloatPoint(0, 0), FlatVector(1, 0), FlatVector(0, 1));
      }),
      unitOnly);
  d->Prepare(TRect{0, 0, 10, 10}, FloatPoint(0, 0), FlatVector(1, 0), FlatVector(0, 1));
  ExactBitmap small(9, 10, PixelFormatR8G8B8);
  EXPECT_THAT(AssertionText([&] { d->Draw(small.Get()); }), unitOnly);
  ExactBitmap wide(10, 10, PixelFormatA8R8G8B8);
  EXPECT_THAT(AssertionText([&] { d->Draw(wide.Get()); }), unitOnly);
  EXPECT_THAT(AssertionText([&] { EdgeSpan(FloatPoint(0, 0), FloatPoint(1, 1), 3, 3); }), unitOnly);
  d->Lines[0].Markers[0].Kind = 4;
  ExactBitmap target(10, 10, PixelFormatR8G8B8);
  EXPECT_THAT(AssertionText([&] { d->Draw(target.Get()); }), unitOnly);
}

TEST_F(SysAffineDrawerTest, EdgeSpanClasses) {
  struct Case {
    TFloatPoint P, Q;
    float Y0, Y1;
    std::int32_t Class;
    float Lo, Hi;
  };
  const Case cases[] = {
      {{0, 0}, {8, 16}, 0, 8, 1, 0, 4},   // down and right: right side
      {{8, 16}, {0, 0}, 8, 16, 2, 4, 8},  // up: left side
      {{2, 5}, {9, 5}, 0, 8, 3, 2, 9},    // horizontal inside the band
      {{2, 8}, {9, 8}, 0, 8, 0, 1, 0},    // horizontal on the band's end
      {{3, 0}, {3, 20}, 8, 16, 1, 3, 3},  // vertical
      {{0, 20}, {4, 30}, 0, 8, 0, 1, 0},  // below the band
      {{0, 0}, {4, 4}, 0, 8, 1, 0, 4},    // ends inside: clamped to the edge
  };
  for (const Case& c : cases) {
    const TEdgeSpan e = EdgeSpan(c.P, c.Q, c.Y0, c.Y1);
    EXPECT_EQ(e.Class, c.Class) << c.P.x << "," << c.P.y;
    if (c.Class > 0) {
      EXPECT_FLOAT_EQ(e.Lo, c.Lo);
      EXPECT_FLOAT_EQ(e.Hi, c.Hi);
    }
  }
}

}  // namespace
}  // namespace kyv
