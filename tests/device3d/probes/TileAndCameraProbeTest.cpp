// Probes of the tiled pictures, the camera helpers, the antialiasing grid and the frame pacing,
// written against the public headers with expected values worked out by hand.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include "device3d/Dev3DApp2.h"
#include "device3d/Dev3DExt2.h"
#include "device3d/StartUp.h"
#include "image/bitmaps/SysBitmap.h"
#include "tests/device3d/DeviceFixture.h"

namespace kyv {
namespace {

using ProbeScreen = kyvtest::OffscreenScreen;

// --- Tile layout ----------------------------------------------------------------------------

struct TileExpect {
  TSize Tile;
  TPoint Source;
  TSize Used;
};

struct LayoutCase {
  int W, H;
  std::vector<TileExpect> Tiles;
};

// Worked through the covered-area / least-waste choice and the row-by-row split by hand.
TEST_F(ProbeScreen, TileLayoutOfPicturesOfManyShapes) {
  const LayoutCase cases[] = {
      // Two rows of two; neighbours overlap by their border pixels.
      {1000,
       700,
       {{{512, 512}, {-1, -1}, {512, 512}},
        {{512, 512}, {509, -1}, {492, 512}},
        {{512, 256}, {-1, 509}, {512, 192}},
        {{512, 256}, {509, 509}, {492, 192}}}},
      {30, 30, {{{64, 64}, {-1, -1}, {32, 32}}}},
      {1, 1, {{{64, 64}, {-1, -1}, {3, 3}}}},
      // 102 rows fit a 512×256 tile with less waste than 512×512; the 92×102 rest ties
      // between 256×128 and 128×256 and the earlier shape of the menu wins.
      {600, 100, {{{512, 256}, {-1, -1}, {512, 102}}, {{256, 128}, {509, -1}, {92, 102}}}},
      // Tall and narrow: the tall shape covers all with the least waste.
      {100, 300, {{{256, 512}, {-1, -1}, {102, 302}}}},
      // One column left over after a full tile.
      {511, 1, {{{512, 256}, {-1, -1}, {512, 3}}, {{64, 64}, {509, -1}, {3, 3}}}},
      // A wide strip: tiles run left to right in one row.
      {2000,
       300,
       {{{512, 512}, {-1, -1}, {512, 302}},
        {{512, 512}, {509, -1}, {512, 302}},
        {{512, 512}, {1019, -1}, {512, 302}},
        {{512, 512}, {1529, -1}, {472, 302}}}},
  };
  auto manager = MakeRef<TTextureManager6>(S.Get());
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.W << "x" << c.H);
    auto picture = CreateSysBitmap(c.W, c.H, PixelFormatA8R8G8B8);
    auto multi = MakeRef<TMultiTexture6>(manager.Get());
    multi->SetBitmap(picture.Get(), false, {0, 0, c.W, c.H}, 1, 1, false, false);
    multi->PrepareTiles();
    ASSERT_EQ(multi->TileCount(), int(c.Tiles.size()));
    for (int i = 0; i < multi->TileCount(); ++i) {
      TTextureTile* t = multi->Tile(i);
      EXPECT_EQ(t->Size.cx, c.Tiles[i].Tile.cx) << i;
      EXPECT_EQ(t->Size.cy, c.Tiles[i].Tile.cy) << i;
      EXPECT_EQ(t->SourcePos.x, c.Tiles[i].Source.x) << i;
      EXPECT_EQ(t->SourcePos.y, c.Tiles[i].Source.y) << i;
      EXPECT_EQ(t->UsedSize.cx, c.Tiles[i].Used.cx) << i;
      EXPECT_EQ(t->UsedSize.cy, c.Tiles[i].Used.cy) << i;
    }
  }
}

T3DBasis Basis(T3DPoint o, T3DPoint u, T3DPoint v, T3DPoint w);

struct Rgb {
  double R, G, B;
};

Rgb ProbeColor(int x, int y) {
  return {double((x * 3 + y * 17) & 255), double((x * 11 + y * 5 + 90) & 255),
          double((x * y + 7 * x) & 255)};
}

Rgb Mix(const Rgb& a, const Rgb& b, double t) {
  return {a.R * t + b.R * (1 - t), a.G * t + b.G * (1 - t), a.B * t + b.B * (1 - t)};
}

// A 600 × 100 picture (tiles: interiors x 0..510 and 510..600) drawn 400 pixels to the left,
// so that the seam falls on screen column 110. Sub-rectangles of it are drawn antialiased: an
// edge of the rectangle inside a tile fades over one pixel (texture coordinates held on the
// edge, so the colour is the mean of the two texels beside it), while the edge where the
// rectangle crosses into the next tile stays sharp and seamless.
TEST_F(ProbeScreen, SubRectanglesFeatherOnlyTheirOwnEdges) {
  ASSERT_DOUBLE_EQ(S->UnitsPerPixelX, 1.0);
  auto picture = CreateSysBitmap(600, 100, PixelFormatA8R8G8B8);
  for (int y = 0; y < 100; ++y)
    for (int x = 0; x < 600; ++x) {
      Rgb c = ProbeColor(x, y);
      picture->View32(y)[x] = {std::uint8_t(c.B), std::uint8_t(c.G), std::uint8_t(c.R), 255};
    }
  auto manager = MakeRef<TTextureManager6>(S.Get());
  auto multi = MakeRef<TMultiTexture6>(manager.Get());
  multi->SetBitmap(picture.Get(), false, {0, 0, 600, 100}, 1, 1, false, false);
  multi->Antialiased = true;
  const T3DBasis basis = Basis({-400, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1});
  const Rgb background{0, 0, 255};
  struct Case {
    const char* Name;
    TRect Rect;  // picture pixels
  } const cases[] = {
      {"inside the first tile", {450, 20, 500, 60}},
      {"across the seam", {480, 20, 560, 60}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    S->BeginScene();
    S->Clear(0xFF0000FFu, false);
    multi->Draw(basis, {0, 0}, {128, 128, -1000},
                {float(c.Rect.left), float(c.Rect.top), float(c.Rect.right), float(c.Rect.bottom)});
    ASSERT_TRUE(S->EndScene(true));
    auto shot = Shot();
    int worst = 0, wx = 0, wy = 0;
    for (int y = 0; y < 120; ++y)
      for (int x = 0; x < W; ++x) {
        const int px = x + 400, py = y;
        const bool inX = px >= c.Rect.left && px < c.Rect.right;
        const bool inY = py >= c.Rect.top && py < c.Rect.bottom;
        const bool ringX = px == c.Rect.left - 1 || px == c.Rect.right;
        const bool ringY = py == c.Rect.top - 1 || py == c.Rect.bottom;
        if (ringX && ringY) continue;  // the corner cells split their square diagonally
        Rgb want = background;
        if (inX && inY) {
          want = ProbeColor(px, py);
        } else if (ringX && inY) {
          int e = px == c.Rect.right ? c.Rect.right : c.Rect.left;
          want = Mix(Mix(ProbeColor(e - 1, py), ProbeColor(e, py), 0.5), background, 0.5);
        } else if (ringY && inX) {
          int e = py == c.Rect.bottom ? c.Rect.bottom : c.Rect.top;
          want = Mix(Mix(ProbeColor(px, e - 1), ProbeColor(px, e), 0.5), background, 0.5);
        }
        const TFColorA got = shot->View32(y)[x];
        const int tolerance = (inX && inY) || (!ringX && !ringY) ? 1 : 2;
        const int d = int(std::max({std::fabs(got.R - want.R), std::fabs(got.G - want.G),
                                    std::fabs(got.B - want.B)}) +
                          0.5);
        if (d - tolerance > worst) {
          worst = d - tolerance;
          wx = x;
          wy = y;
        }
      }
    EXPECT_EQ(worst, 0) << "worst pixel " << wx << "," << wy << " over its tolerance by " << worst;
  }
}

// Released tiles go back to their shape's free list; the next picture takes the one released
// last and uploads its own content into it.
TEST_F(ProbeScreen, RecycledTileIsTheLastReleasedAndShowsTheNewPicture) {
  auto manager = MakeRef<TTextureManager6>(S.Get());
  auto wide = CreateSysBitmap(1000, 300, PixelFormatA8R8G8B8);
  SysBitmapFillRect(wide.Get(), {0, 0, 1000, 300}, 0xFF00FF00u);
  auto multi = MakeRef<TMultiTexture6>(manager.Get());
  multi->SetBitmap(wide.Get(), false, {0, 0, 1000, 300}, 1, 1, false, false);
  multi->PrepareTiles();
  ASSERT_EQ(multi->TileCount(), 2);  // two 512×512 tiles side by side
  TTextureTile* second = multi->Tile(1);
  auto small = CreateSysBitmap(400, 400, PixelFormatA8R8G8B8);
  SysBitmapFillRect(small.Get(), {0, 0, 400, 400}, 0xFFC03010u);
  multi->SetBitmap(small.Get(), false, {0, 0, 400, 400}, 1, 1, false, false);
  auto other = MakeRef<TMultiTexture6>(manager.Get());
  other->SetBitmap(small.Get(), false, {0, 0, 400, 400}, 1, 1, false, false);
  other->PrepareTiles();
  ASSERT_EQ(other->TileCount(), 1);
  EXPECT_EQ(other->Tile(0), second);
  S->BeginScene();
  S->Clear(0xFF000000u, false);
  other->DrawRect({0, 0}, {1, 0}, {0, 1}, {0, 0}, {128, 128, -1000});
  ASSERT_TRUE(S->EndScene(true));
  auto shot = Shot();
  for (TPoint p : {TPoint{0, 0}, TPoint{128, 77}, TPoint{255, 255}}) {
    const TFColorA got = shot->View32(p.y)[p.x];
    EXPECT_TRUE(std::abs(got.R - 0xC0) <= 1 && std::abs(got.G - 0x30) <= 1 &&
                std::abs(got.B - 0x10) <= 1)
        << p.x << "," << p.y << ": " << int(got.R) << " " << int(got.G) << " " << int(got.B);
  }
}

// --- Camera helpers -------------------------------------------------------------------------

T3DBasis Basis(T3DPoint o, T3DPoint u, T3DPoint v, T3DPoint w) {
  T3DBasis b;
  EXPECT_TRUE(b.Init(o, u, v, w));
  return b;
}

T3DPoint Cross(const T3DPoint& a, const T3DPoint& b) {
  return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}

bool Near(double a, double b) {
  return std::fabs(a - b) <= 1e-3 * std::max(1.0, std::fabs(b));
}

TEST(CameraProbe, ProjectPointHandWorked) {
  struct Case {
    T3DPoint P, E;
    double K;
    float X, Y;
  } const cases[] = {
      // A point on the screen plane projects onto itself whatever the distance.
      {{10, 0, 0}, {0, 0, -1}, 0.57735, 10, 0},
      {{10, 0, 0}, {0, 0, -1000}, 0.57735, 10, 0},
      // d = 5·0.5 + 10 = 12.5: (−10)(−10)/12.5 = 8, (−20)(−10)/12.5 = 16.
      {{10, 20, 5}, {0, 0, -10}, 0.5, 8, 16},
      // d = 15: 2 + (−2)(−5)/15, 1 + 3(−5)/15.
      {{4, -2, 10}, {2, 1, -5}, 1, 2 + 10.0f / 15, 0},
      // d = 0 uses the factor 1000000: 1 + (−2)(−5)·10⁶.
      {{3, 0, -5}, {1, 0, -5}, 1, 10000001.0f, 0},
  };
  for (const auto& c : cases) {
    TFloatPoint r = ProjectPoint(c.P, c.E, c.K);
    EXPECT_TRUE(Near(r.x, c.X) && Near(r.y, c.Y))
        << c.P.x << "," << c.P.y << "," << c.P.z << " -> " << r.x << "," << r.y;
  }
}

TEST(CameraProbe, ScreenPointToPlaneMeetsTheRay) {
  struct Case {
    T3DPoint O, U, V;
    TFloatPoint P;
    double S;
    T3DPoint Out;
  } const cases[] = {
      {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {3, 4}, 1, {3, 4, 0}},
      // Plane z = 5 behind the screen: the ray from (0,0,−10) through (3,4,0) reaches it at
      // 1.5 times the screen point.
      {{0, 0, 5}, {1, 0, 0}, {0, 1, 0}, {3, 4}, 1, {4.5f, 6, 5}},
      // Plane z = x: n = (−1, 0, 1), d = 0.8, z = 2/0.8.
      {{0, 0, 0}, {1, 0, 1}, {0, 1, 0}, {2, 0}, 1, {2.5f, 0, 2.5f}},
      // The same with s = 2: n = (−2, 0, 1), d = 0.6, z = 4/0.6.
      {{0, 0, 0}, {1, 0, 1}, {0, 1, 0}, {2, 0}, 2, {2 * 12.5f / 7.5f, 0, 4 / 0.6f}},
      // Plane y = 1 parallel to the view: d takes the floor 0.000001, z = −1/0.000001.
      {{0, 1, 0}, {1, 0, 0}, {0, 0, 1}, {0, 0}, 1, {0, 0, -1000000}},
  };
  const T3DPoint camera{0, 0, -10};
  for (const auto& c : cases) {
    T3DBasis b = Basis(c.O, c.U, c.V, Cross(c.U, c.V));
    T3DPoint out;
    ScreenPointToPlane(out, c.P, b, camera, c.S);
    EXPECT_TRUE(std::isfinite(out.x) && std::isfinite(out.y) && std::isfinite(out.z));
    EXPECT_TRUE(Near(out.x, c.Out.x) && Near(out.y, c.Out.y) && Near(out.z, c.Out.z))
        << c.P.x << "," << c.P.y << " -> " << out.x << "," << out.y << "," << out.z;
  }
}

TEST(CameraProbe, TransformPoint3DTellsTheSideOfTheCamera) {
  struct Case {
    T3DPoint Normal, Point;
    bool Behind;
  } const cases[] = {
      {{0, 0, 1}, {0, 0, -10}, true},
      {{0, 0, 1}, {0, 0, 10}, false},
      {{0, 0, -1}, {0, 0, -10}, false},
      // z is divided by K first: −0.5/K ≈ −0.866 still lies below the plane z = 0.
      {{0, 0, 1}, {100, -40, -0.5f}, true},
  };
  for (const auto& c : cases) {
    T3DBasis b = Basis({0, 0, 0}, {1, 0, 0}, {0, 1, 0}, c.Normal);
    EXPECT_EQ(TransformPoint3D(b, c.Point), c.Behind) << c.Point.z << " normal " << c.Normal.z;
  }
}

// --- The antialiasing grid ------------------------------------------------------------------

// A view of 128 × 128 units shown on 256 × 256 pixels: kx = ky = 0.5, so one pixel of feather
// is two units... in pixels per unit: 1/kx = 2.
class GridProbe : public ProbeScreen {
 protected:
  void SetUp() override {
    ProbeScreen::SetUp();
    T3DViewParams v;
    S->GetView(v);
    v.Viewport = {0, 0, W, H};
    v.VisibleArea = {0, 0, 128, 128};
    v.Scale = {256, 256};
    S->SetView(v);
    ASSERT_DOUBLE_EQ(S->PixelsPerUnitX, 2.0);
    ASSERT_DOUBLE_EQ(S->PixelsPerUnitY, 2.0);
  }
};

struct GridCase {
  const char* Name;
  T3DBasis Plane;
  T3DPoint Camera;
  std::uint8_t Flags;
  // Outer points 0..15 that are not inner corners, as offsets from their own inner corner.
  T3DPoint Offset[16];
};

TEST_F(GridProbe, OuterRingFollowsTheFlagsAndTheSide) {
  const T3DBasis flat = Basis({0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1});
  const TFloatRect rect{10, 20, 110, 70};
  const float p = 2;  // pixels per unit
  // Offsets of points 0..15 from the inner corner of their quadrant (0 for inner corners).
  auto full = [&](float s) {
    GridCase g{};
    const float dx[4] = {-s * p, 0, 0, s * p}, dy[4] = {-s * p, 0, 0, s * p};
    for (int n = 0; n < 16; ++n) g.Offset[n] = {dx[n % 4], dy[n / 4], 0};
    return g;
  };
  GridCase all = full(1);
  all.Name = "all edges, camera in front";
  all.Plane = flat;
  all.Camera = {0, 0, -1000};
  all.Flags = 15;
  // Seen from behind the plane the turned edge vectors point inwards.
  GridCase behind = full(-1);
  behind.Name = "all edges, camera behind";
  behind.Plane = flat;
  behind.Camera = {0, 0, 1000};
  behind.Flags = 15;
  GridCase none = full(0);
  none.Name = "no edge";
  none.Plane = flat;
  none.Camera = {0, 0, -1000};
  none.Flags = 0;
  // Only the left edge: points of column 0 move left, nothing moves up or down.
  GridCase left = full(0);
  left.Name = "left edge only";
  left.Plane = flat;
  left.Camera = {0, 0, -1000};
  left.Flags = EdgeFlag::Left;
  for (int r = 0; r < 4; ++r) left.Offset[r * 4] = {-p, 0, 0};

  for (const GridCase& c : {all, behind, none, left}) {
    SCOPED_TRACE(c.Name);
    TAntialiasGrid g;
    S->DrawTransformedTexture(g, c.Plane, {0, 0}, c.Camera, rect, c.Flags);
    const T3DPoint inner[4] = {{10, 20, 0}, {110, 20, 0}, {10, 70, 0}, {110, 70, 0}};
    const TFloatPoint tex[4] = {{10, 20}, {110, 20}, {10, 70}, {110, 70}};
    for (int n = 0; n < 16; ++n) {
      int q = (n / 4 >= 2 ? 2 : 0) + (n % 4 >= 2 ? 1 : 0);
      T3DPoint want{inner[q].x + c.Offset[n].x, inner[q].y + c.Offset[n].y, inner[q].z};
      EXPECT_TRUE(Near(g.Points[n].x, want.x) && Near(g.Points[n].y, want.y) &&
                  Near(g.Points[n].z, want.z))
          << "point " << n << ": " << g.Points[n].x << "," << g.Points[n].y << "," << g.Points[n].z
          << " want " << want.x << "," << want.y;
      EXPECT_TRUE(Near(g.Coords[n].x, tex[q].x) && Near(g.Coords[n].y, tex[q].y)) << "coord " << n;
    }
  }
}

TEST_F(GridProbe, FeatherStaysOnePixelUnderPerspectiveAndVanishesEdgeOn) {
  // A plane at z = 10 seen from (0,0,−100): the outer points are lifted by 1 − z·K/camera.z,
  // which projects back to one pixel on the screen.
  const double K = CameraK();
  const T3DBasis deep = Basis({0, 0, 10}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1});
  const T3DPoint camera{0, 0, -100};
  TAntialiasGrid g;
  S->DrawTransformedTexture(g, deep, {0, 0}, camera, {10, 20, 110, 70}, 15);
  const double lift = 1 + 10 * K / 100;
  EXPECT_TRUE(Near(g.Points[4].x, 10 - 2 * lift)) << g.Points[4].x;
  EXPECT_TRUE(Near(g.Points[4].z, 10)) << g.Points[4].z;
  EXPECT_TRUE(Near(g.Points[1].y, 20 - 2 * lift)) << g.Points[1].y;
  const float sLeft = ProjectPoint(g.Points[4], camera, K).x;
  const float sInner = ProjectPoint(g.Points[5], camera, K).x;
  EXPECT_NEAR((sInner - sLeft) * S->UnitsPerPixelX, 1.0, 1e-3);

  // The plane y = 0 seen edge-on: the left edge projects to a point, all flags drop.
  const T3DBasis edgeOn = Basis({0, 0, 0}, {1, 0, 0}, {0, 0, 1}, {0, -1, 0});
  S->DrawTransformedTexture(g, edgeOn, {0, 0}, {0, 0, -1000}, {0, 0, 10, 10}, 15);
  const int nearest[16] = {5, 5, 6, 6, 5, 5, 6, 6, 9, 9, 10, 10, 9, 9, 10, 10};
  for (int n = 0; n < 16; ++n) {
    const T3DPoint& a = g.Points[n];
    const T3DPoint& b = g.Points[nearest[n]];
    EXPECT_TRUE(a.x == b.x && a.y == b.y && a.z == b.z) << n;
  }
}

// --- Frame pacing ---------------------------------------------------------------------------

std::uint32_t FakeNow = 0;
std::uint32_t Slept = 0;

TEST_F(ProbeScreen, PacingSleepsTheRestOfTheIntervalLessOneMillisecond) {
  struct Case {
    std::int32_t Interval;
    std::uint32_t Last, Now, Sleep;
  } const cases[] = {
      {15, 1000, 1000, 14},
      {15, 1000, 1003, 11},
      {15, 1000, 1013, 1},
      {15, 1000, 1014, 0},
      {15, 1000, 1015, 0},
      {15, 1000, 1020, 0},
      {1, 1000, 1000, 0},
      {7, 500, 502, 4},
      // The millisecond clock wraps: 0xFFFFFFFE to 3 is 5 ms.
      {15, 0xFFFFFFFEu, 3, 9},
  };
  const auto clock = ScreenClock;
  const auto sleep = ScreenSleep;
  ScreenClock = [] { return FakeNow; };
  ScreenSleep = [](std::uint32_t ms) { Slept += ms; };
  for (const auto& c : cases) {
    S->FrameInterval = c.Interval;
    S->LastPresent = c.Last;
    FakeNow = c.Now;
    Slept = 0;
    S->Present({0, 0, W, H}, nullptr, 1);
    EXPECT_EQ(Slept, c.Sleep) << c.Interval << " " << c.Last << " " << c.Now;
    EXPECT_EQ(S->LastPresent, c.Now);
  }
  ScreenClock = clock;
  ScreenSleep = sleep;
}

}  // namespace
}  // namespace kyv
