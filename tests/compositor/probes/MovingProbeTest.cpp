// Probes of the clock, broom, roll, flip and swap transitions and of the hand, broom and roll
// geometry underneath them, from the stated cases and from formulas written out here.
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

#include "compositor/transitions/ArrowGenerator.h"
#include "compositor/transitions/BroomGenerator.h"
#include "compositor/transitions/RollTriangles3.h"
#include "compositor/transitions/qxDrawFilter2.h"
#include "tests/compositor/probes/ProbeSupport.h"

namespace kyv {
namespace {

constexpr double kPi = std::numbers::pi;

// T[i] = i² shr 7 below 128, T[255 − i] = 255 − T[i].
int STable(int i) {
  // The upper half mirrors the lower one, and i must lie in 0 to 255. The entry for 64 is 4096 /
  // 128 = 32, and the one for 191 is 255 − 32 = 223.
  return i < 128 ? (i * i) >> 7 : 255 - (((255 - i) * (255 - i)) >> 7);
}

TEST(ArrowProbe, TableAndEmptyAndFullTurns) {
  StartCompositorUnits();
  const float* t = SquareSTable();
  for (int i = 0; i < 256; ++i) EXPECT_EQ(t[i], STable(i)) << i;
  // The two halves do not meet evenly: 127² / 128 is cut to 126 and its mirror is 129, so the
  // table steps by 3 in the middle.
  EXPECT_EQ(t[127], 126);
  EXPECT_EQ(t[128], 129);

  TPictureRect r{10, 300, 20, 400};  // top, height, left, width
  // The pivot is the middle of the rectangle, 20 + 200 and 10 + 150. An edge width of 0 is held as
  // 0.001, as the next check shows.
  auto arrow = MakeRef<TArrow>(r, 220, 160, 0);
  EXPECT_FLOAT_EQ(arrow->EdgeWidth, 0.001f);
  std::vector<std::array<TPointInfo, 3>> got;
  arrow->OnTriangle = [&](const TPointInfo& a, const TPointInfo& b, const TPointInfo& c) {
    got.push_back({a, b, c});
  };
  // An angle as small as 5e-7 counts as no turn, so nothing is sent to the handler.
  for (double phi : {0.0, 5e-7}) {
    got.clear();
    arrow->Build(phi);
    EXPECT_TRUE(got.empty()) << phi;
  }
  got.clear();
  arrow->Build(2 * kPi);
  ASSERT_EQ(got.size(), 2u);
  // A full turn skips the wedge geometry and covers the rectangle with two triangles of value 0.
  // Here 0 stands for the swept part, the reverse of the finished clock mask, which reads 255
  // there.
  const float want[2][3][2] = {{{20, 10}, {20, 310}, {420, 10}},
                               {{420, 10}, {20, 310}, {420, 310}}};
  for (int k = 0; k < 2; ++k)
    for (int v = 0; v < 3; ++v) {
      EXPECT_EQ(got[k][v].x, want[k][v][0]);
      EXPECT_EQ(got[k][v].y, want[k][v][1]);
      EXPECT_EQ(got[k][v].value, 0);
    }

  // At exactly half a turn the hand lies in line with its start. The build has to give the same
  // triangles, to the last bit, as for an angle about a millionth smaller.
  auto a = MakeRef<TArrow>(r, 220, 160, 20);
  std::vector<std::array<TPointInfo, 3>> atPi, below;
  a->OnTriangle = [&](const TPointInfo& p, const TPointInfo& q, const TPointInfo& s) {
    atPi.push_back({p, q, s});
  };
  a->Build(kPi);
  // The handler is exchanged on the same arrow, so the second build also shows that the first left
  // nothing behind that changes the result.
  a->OnTriangle = [&](const TPointInfo& p, const TPointInfo& q, const TPointInfo& s) {
    below.push_back({p, q, s});
  };
  a->Build(3.1415915);
  ASSERT_EQ(atPi.size(), below.size());
  ASSERT_FALSE(atPi.empty());
  for (std::size_t k = 0; k < atPi.size(); ++k)
    for (int v = 0; v < 3; ++v) {
      EXPECT_EQ(atPi[k][v].x, below[k][v].x);
      EXPECT_EQ(atPi[k][v].y, below[k][v].y);
      EXPECT_EQ(atPi[k][v].value, below[k][v].value);
    }
}

// Once swept, a pixel stays swept: with the wide soft edge the clock gets by default (0.35 of the
// width), no pixel may lose much of the incoming picture from one frame to the next.
TEST(ClockProbe, WideEdgesOnlyEverUncoverMore) {
  // The edge of 70 is 0.35 × 200. The pivots off the centre make the wedge meet the sides at
  // uneven distances.
  const TRect rect = Rect(0, 0, 200, 150);
  for (auto [fx, fy] : {std::pair{0.5f, 0.5f}, std::pair{0.2f, 0.8f}, std::pair{0.7f, 0.3f}}) {
    auto f = probes::SetUpFilter(new TClockEffect(fx, fy, false), rect, 1, 70);
    std::vector<double> prev(200 * 150, 0.0);
    for (int k = 0; k <= 100; ++k) {
      float p = k / 100.0f;
      auto got = probes::RasteriseMask(*probes::Render(*f, p, rect), rect);
      int bad = 0;
      double worst = 0;
      for (std::size_t i = 0; i < got.size(); ++i) {
        worst = std::max(worst, prev[i] - got[i]);
        // A drop of up to 8 levels out of 255 between two neighbouring frames is let through;
        // anything above counts as a pixel lost again.
        bad += prev[i] - got[i] > 8;
      }
      EXPECT_EQ(bad, 0) << "centre " << fx << "," << fy << " p " << p << " worst loss " << worst;
      prev = got;
    }
  }
}

TEST(ArrowProbe, BandsCombine) {
  struct Case {
    double b, d, phi, v;
  };
  // Just below half a turn the smaller band wins (100 at 0.95π), from π on the larger one (200).
  // Towards a full turn the result grows from the larger value to the sum, and 225 at 1.55π lies
  // on that way. At angle 0 it is 100 + 200 − 255 = 45, and a negative result is held at 0.
  const Case cases[] = {{255, 255, kPi / 2, 255},
                        {255, 0, kPi / 2, 0},
                        {100, 200, kPi, 200},
                        {100, 200, 0.95 * kPi, 100},
                        {100, 200, 1.55 * kPi, 225},
                        // Narrow wedges intersect (lo + hi − 255 at 0), wide ones unite (lo + hi at
                        // 2π); both clamped.
                        {100, 200, 0, 45},
                        {100, 100, 2 * kPi, 200},
                        {200, 200, 2 * kPi, 255},
                        {0, 0, 0, 0},
                        {100, 200, 1.1 * kPi, 200}};
  for (const auto& c : cases)
    EXPECT_NEAR(CombineBands(c.b, c.d, c.phi), c.v, 1e-6) << c.b << " " << c.d << " " << c.phi;
}

// The clock's mask against the wedge: away from the two bands and the pivot a pixel shows the
// incoming picture exactly when its angle (clockwise from up) lies below the hand's.
TEST(ClockProbe, TheWedgeIsSweptAndTheRestIsNot) {
  const double e = 20;
  struct Case {
    TRect rect;
    float fx, fy;
  };
  // Centred, centred on an odd size (the pivot is truncated to whole pixels), and off centre.
  const Case cases[] = {
      {Rect(20, 10, 420, 310), 0.5f, 0.5f},   {Rect(20, 10, 421, 311), 0.5f, 0.5f},
      {Rect(20, 10, 420, 310), 0.3f, 0.7f},   {Rect(20, 10, 420, 310), 0.8f, 0.2f},
      {Rect(20, 10, 420, 310), 0.05f, 0.95f}, {Rect(20, 10, 420, 310), 0.9f, 0.06f},
      {Rect(0, 0, 150, 600), 0.5f, 0.5f},     {Rect(0, 0, 600, 120), 0.4f, 0.5f}};
  for (const auto& k : cases) {
    const TRect& rect = k.rect;
    const int w = rect.right - rect.left;
    // The pivot is cut to whole pixels as described above: with left 20 and width 401, 220.5
    // becomes 220. Without the same cut here the expected wedge would lie half a pixel off.
    const double cx = std::trunc(rect.left + w * k.fx);
    const double cy = std::trunc(rect.top + (rect.bottom - rect.top) * k.fy);
    // The values close to 0.25 and 0.75 put the hand just before, on and just after the
    // horizontal, where the wedge passes from one side of the pivot to the other.
    for (double p : {0.01, 1.0 / 6, 0.2499, 0.25, 0.2501, 0.4, 0.5, 0.6, 2.0 / 3, 0.7499, 0.75,
                     0.7501, 0.9, 0.99}) {
      for (bool mirror : {false, true}) {
        auto f = probes::SetUpFilter(new TClockEffect(k.fx, k.fy, mirror), rect, 1, float(e));
        auto ctl = probes::Render(*f, float(p), rect);
        auto got = probes::RasteriseMask(*ctl, rect);
        double phi = 2 * kPi * p;
        int bad = 0;
        for (int y = rect.top; y < rect.bottom; ++y)
          for (int x = rect.left; x < rect.right; ++x) {
            // The mirrored frame is the plain one reflected about the rectangle's middle.
            double sxp = mirror ? rect.left + rect.right - probes::SampleX(x) : probes::SampleX(x);
            double dx = sxp - cx, dy = probes::SampleY(y) - cy;
            // Both distances are taken to whole lines through the pivot, not to half lines. The
            // hand points along (sin φ, −cos φ), so its normal is (cos φ, sin φ) and the dot
            // product with it is the distance.
            double fromStart = std::fabs(dx);
            double fromHand = std::fabs(dx * std::cos(phi) + dy * std::sin(phi));
            // With e = 20, pixels within 30 of either line or within 60 of the pivot are left out,
            // since soft edges and their blending decide their values.
            if (fromStart < 1.5 * e || fromHand < 1.5 * e || std::hypot(dx, dy) < 3 * e) continue;
            // With y growing downwards, atan2(dx, −dy) is the angle clockwise from up: a point
            // straight to the right gives π/2. Negative results belong to the left half and are
            // moved into π to 2π.
            double theta = std::atan2(dx, -dy);
            if (theta < 0) theta += 2 * kPi;
            double want = theta < phi ? 255 : 0;
            double have = got[std::size_t(y - rect.top) * w + (x - rect.left)];
            // The counter rises only for a wrong pixel, because the first condition must hold
            // before the second is evaluated. Just the first three are reported, the rest only
            // counted.
            if (std::fabs(have - want) > 2 && bad++ < 3)
              ADD_FAILURE() << "centre " << k.fx << "," << k.fy << " width " << w << " p " << p
                            << " mirror " << mirror << " pixel " << x << "," << y << " has " << have
                            << " wants " << want;
          }
        EXPECT_EQ(bad, 0) << "centre " << k.fx << "," << k.fy << " width " << w << " p " << p
                          << " mirror " << mirror;
      }
    }
  }
  const TRect rect = Rect(20, 10, 420, 310);
  // At the two ends the whole mask is checked, including the pixels near the pivot and the edges
  // that the sweep above leaves out.
  for (auto [p, want] : {std::pair{0.0, 0.0}, std::pair{1.0, 255.0}}) {
    auto f = probes::SetUpFilter(new TClockEffect(0.5f, 0.5f, false), rect, 1, float(e));
    auto got = probes::RasteriseMask(*probes::Render(*f, float(p), rect), rect);
    int bad = 0;
    for (double a : got) bad += std::fabs(a - want) > 0.5;
    EXPECT_EQ(bad, 0) << p;
  }
}

// Placement of the eight brooms on (left 5, top 7, 400 × 300) with offset c = 10, edge e = 40.
TEST(BroomProbe, PlacementOfEveryClass) {
  StartCompositorUnits();
  const TPictureRect r{7, 300, 5, 400};
  const double T = 7, H = 300, L = 5, W = 400, c = 10, e = 40;
  // Each edge angle is the one under which the edge width is seen at the distance from the pivot
  // to the picture's centre. For the top and bottom brooms that is 2 × atan(20 / 160), about
  // 0.249; for the sides 2 × atan(20 / 210), about 0.190; for the corners, at a distance of about
  // 264, it is about 0.151.
  const double side = 2 * std::atan((e / 2) / (H / 2 + c)),
               across = 2 * std::atan((e / 2) / (W / 2 + c));
  const double corner = 2 * std::atan((e / 2) / std::hypot(H / 2 + c, W / 2 + c));
  struct Case {
    const char* name;
    TRef<TBroom> broom;
    double px, py, edge, start, end;
    bool wrap;
  };
  // A sweep starts one edge angle before the direction of the first picture corner and ends at the
  // last one, so the soft edge begins and ends outside the picture. For "up" the first corner lies
  // atan(20 / 400) beyond π/2 and the start is about 1.372. The "left" range begins below 0, while
  // "down" runs past 2π and is the one that needs Wrap among these eight.
  const Case cases[] = {
      {"up", MakeRef<TBroomUp>(r, c, e), L + W / 2, T - c, side,
       std::atan(2 * c / W) + kPi / 2 - side, 1.5 * kPi - std::atan(2 * c / W), false},
      {"right", MakeRef<TBroomRight>(r, c, e), L + W + c, T + H / 2, across,
       std::atan(2 * c / H) + kPi - across, 2 * kPi - std::atan(2 * c / H), false},
      {"down", MakeRef<TBroomDown>(r, c, e), L + W / 2, T + H + c, side,
       std::atan(2 * c / W) + 1.5 * kPi - side, 2.5 * kPi - std::atan(2 * c / W), true},
      {"left", MakeRef<TBroomLeft>(r, c, e), L - c, T + H / 2, across,
       std::atan(2 * c / H) - across, kPi - std::atan(2 * c / H), false},
      {"up right", MakeRef<TBroomUpRight>(r, c, e), L + W + c, T - c, corner,
       std::atan(c / (H + c)) + kPi - corner, 1.5 * kPi - std::atan(c / (W + c)), false},
      {"down right", MakeRef<TBroomDownRight>(r, c, e), L + W + c, T + H + c, corner,
       std::atan(c / (W + c)) + 1.5 * kPi - corner, 2 * kPi - std::atan(c / (H + c)), false},
      {"down left", MakeRef<TBroomDownLeft>(r, c, e), L - c, T + H + c, corner,
       std::atan(c / (H + c)) - corner, kPi / 2 - std::atan(c / (W + c)), false},
      {"up left", MakeRef<TBroomUpLeft>(r, c, e), L - c, T - c, corner,
       std::atan(c / (W + c)) + kPi / 2 - corner, kPi - std::atan(c / (H + c)), false},
  };
  for (const auto& k : cases) {
    EXPECT_FLOAT_EQ(k.broom->PivotX, float(k.px)) << k.name;
    EXPECT_FLOAT_EQ(k.broom->PivotY, float(k.py)) << k.name;
    EXPECT_NEAR(k.broom->EdgeAngle, k.edge, 1e-6) << k.name;
    float s, en;
    k.broom->GetRange(s, en);
    EXPECT_NEAR(s, k.start, 1e-5) << k.name;
    EXPECT_NEAR(en, k.end, 1e-5) << k.name;
    EXPECT_EQ(k.broom->Wrap, k.wrap) << k.name;
  }
  // The stated cases: left broom on 400 × 300 at the origin without offset; up-left likewise.
  auto left = MakeRef<TBroomLeft>(TPictureRect{0, 300, 0, 400}, 0.0f, 40.0f);
  EXPECT_FLOAT_EQ(left->PivotX, 0);
  EXPECT_FLOAT_EQ(left->PivotY, 150);
  EXPECT_FLOAT_EQ(left->StartAngle, -left->EdgeAngle);
  EXPECT_NEAR(left->EndAngle, kPi, 1e-6);
  auto upLeft = MakeRef<TBroomUpLeft>(TPictureRect{0, 300, 0, 400}, 0.0f, 40.0f);
  EXPECT_NEAR(upLeft->StartAngle, kPi / 2 - upLeft->EdgeAngle, 1e-6);
  EXPECT_NEAR(upLeft->EndAngle, kPi, 1e-6);
}

// The fan of one Build: sectors, steps and vertex alphas from the angle of each vertex.
void CheckFan(TBroom& broom, float angle) {
  // The members follow the order in which the broom hands out its vertices: the pivot, the vertex
  // further round, then the earlier one. The checks below rely on that order.
  struct Tri {
    TPointInfo m, p2, p1;
  };
  std::vector<Tri> fan;
  // The handler writes into a local list, so it may only be called while this function runs; the
  // callers pass a broom that is built once and then dropped.
  broom.OnTriangle = [&](const TPointInfo& a, const TPointInfo& b, const TPointInfo& c) {
    fan.push_back({a, b, c});
  };
  broom.Build(angle);
  // A full turn is cut into 1000 steps. For the sizes used here the radius reaches past the
  // farthest corner: 705 against about 507 for the 400 × 300 corner broom with offset 5.
  const double step = 0.0062831854, r = broom.Width + broom.Height + broom.Offset;
  // The expected value follows from the angle alone: 0 behind the broom, the table's ramp across
  // the edge, 255 ahead of it. With Wrap, angles in the first half turn count as the next turn. An
  // edge angle of 0 never reaches the division, because the two limits then coincide.
  auto alphaAt = [&](int i) {
    double theta = i * step;
    if (broom.Wrap && theta < kPi) theta += 2 * kPi;
    if (theta < angle) return 0.0;
    if (theta < angle + broom.EdgeAngle)
      return double(STable(int(std::lround((theta - angle) * 255 / broom.EdgeAngle))));
    return 255.0;
  };
  ASSERT_FALSE(fan.empty());
  // The fan must be gapless, so each triangle is expected to start at the step where the previous
  // one ended, beginning at 0.
  int prev = 0;
  for (const auto& t : fan) {
    EXPECT_EQ(t.m.x, broom.PivotX);
    EXPECT_EQ(t.m.y, broom.PivotY);
    double a2 = std::atan2(t.p2.x - broom.PivotX, -(t.p2.y - broom.PivotY));
    // The step number is read back from the outer vertex and brought into 0 to 999. The closing
    // vertex at a full turn reads as 0 again, and adding 1000 turns it into the end mark 1000.
    int j = int(std::lround(a2 / step));
    j = ((j % 1000) + 1000) % 1000;
    if (j <= prev) j += 1000;
    EXPECT_NEAR(std::hypot(t.p2.x - broom.PivotX, t.p2.y - broom.PivotY), r, 0.05);
    int size = j - prev;
    double thetaI = prev * step;
    if (broom.Wrap && thetaI < kPi) thetaI += 2 * kPi;
    // Where ten steps lie wholly behind the broom or start wholly ahead of its edge, the value is
    // constant and one wide triangle is enough. Elsewhere single steps are needed to follow the
    // ramp.
    bool oneSide = angle > thetaI + 0.06283186 || thetaI > angle + broom.EdgeAngle;
    // The last wide triangle is shortened so that the fan stops at step 1000 and does not overlap
    // its own beginning.
    EXPECT_EQ(size, oneSide ? std::min(10, 1000 - prev) : 1) << "sector from " << prev;
    EXPECT_NEAR(t.p1.value, alphaAt(prev), 1e-4) << "vertex " << prev;
    EXPECT_NEAR(t.p2.value, alphaAt(j), 1e-4) << "vertex " << j;
    // The pivot vertex is shared by triangles of different values, so each takes the mean of its
    // two outer vertices.
    EXPECT_NEAR(t.m.value, (alphaAt(prev) + alphaAt(j)) / 2, 1e-4);
    prev = j;
  }
  EXPECT_EQ(prev, 1000);
}

TEST(BroomProbe, FanFollowsTheEdge) {
  StartCompositorUnits();
  const TPictureRect r{0, 300, 0, 400};
  // An edge of 0 gives a hard border and 300 a very wide ramp. The angle 7.0 lies beyond 2π: a
  // broom without Wrap has then passed all of its vertices, whereas the wrapping one still has
  // some ahead.
  for (float edge : {40.0f, 0.0f, 300.0f}) {
    for (float angle : {0.3f, 1.0f, 2.5f, 5.0f, 6.2f, 7.0f}) {
      SCOPED_TRACE(::testing::Message() << "edge " << edge << " angle " << angle);
      CheckFan(*MakeRef<TBroomLeft>(r, 0.0f, edge), angle);
      CheckFan(*MakeRef<TBroomDown>(r, 25.0f, edge), angle);
      CheckFan(*MakeRef<TBroomUpRight>(r, 5.0f, edge), angle);
    }
  }
}

TEST(BroomProbe, DirectionTwelveIsTheLeftBroomBackwards) {
  // Directions above 8 are the first eight run backwards, so 12 becomes direction 4 with Reverse
  // set.
  auto f = probes::SetUpFilter(new TBroomEffect(12, 0), Rect(0, 0, 400, 300), 1, 40);
  EXPECT_TRUE(f->Reverse);
  EXPECT_EQ(f->Direction, 4);
  for (float p : {0.0f, 0.3f, 1.0f}) {
    // The broom and its angle are read only after a drawing at the wanted time.
    probes::Render(*f, p, f->PlaceRect);
    ASSERT_NE(dynamic_cast<TBroomLeft*>(f->Broom.Get()), nullptr);
    float s, e;
    f->Broom->GetRange(s, e);
    // The angle runs from the end of the range to its start: at p = 0.3 it is the start plus 0.7
    // of the range, and at p = 1 it is the start itself.
    EXPECT_NEAR(f->Broom->Angle, (e - s) * (1 - p) + s, 1e-5) << p;
  }
}

// Roll on a 1000 × 500 sheet at the origin, travelling right, radius 50, flat.
struct Strip {
  double u0, u1;
  bool curled;
};

// Sets the roller to a position and gathers the triangles it sends out meanwhile, two to a strip.
// Each strip is reduced to its extent in x, which describes it fully only for a roller that
// travels along x. The vertices are passed on if the caller gives a list; null is allowed.
std::vector<Strip> Strips(TRoller3& roller, float pos, std::vector<TPointInfo>* vertices) {
  std::vector<Strip> strips;
  std::vector<std::pair<std::array<TPointInfo, 3>, bool>> tris;
  roller.OnTriangle = [&](const TPointInfo& a, const TPointInfo& b, const TPointInfo& c, bool cu) {
    tris.push_back({{a, b, c}, cu});
  };
  roller.SetPosition(pos);
  // The handler refers to the local list, so it is taken off before the function returns; later
  // SetPosition calls by the caller would otherwise write into a dead object.
  roller.OnTriangle = nullptr;
  EXPECT_EQ(tris.size() % 2, 0u);
  for (std::size_t k = 0; k + 1 < tris.size(); k += 2) {
    double lo = 1e9, hi = -1e9;
    for (int h = 0; h < 2; ++h)
      for (const auto& p : tris[k + h].first) {
        lo = std::min<double>(lo, p.x);
        hi = std::max<double>(hi, p.x);
        if (vertices) vertices->push_back(p);
      }
    EXPECT_EQ(tris[k].second, tris[k + 1].second);
    strips.push_back({lo, hi, tris[k].second});
  }
  return strips;
}

TEST(RollProbe, AxisRollerStripsShadesAndEnds) {
  StartCompositorUnits();
  auto roller = MakeRef<TRoller3>(0.0f, 0.0f, 1000.0f, 500.0f, 1, false, 0.0f);
  roller->SetRadius(50);
  roller->AngleSpan = float(kPi);
  roller->ShadeMax = 255;
  roller->ShadeMin = 50;
  roller->CurlStep = 8;
  float start, finish;
  // The range is asked for after the radius is set, since the start depends on it: one radius
  // before the near side, so that the roll is still outside the sheet.
  roller->GetRange(start, finish);
  EXPECT_FLOAT_EQ(start, -50);
  EXPECT_FLOAT_EQ(finish, 1000);

  for (float pos : {-50.0f, 0.0f, 400.0f, 977.0f, 1000.0f}) {
    std::vector<TPointInfo> vertices;
    auto strips = Strips(*roller, pos, &vertices);
    // A quarter turn takes 50 × π/2, about 78.54, of the sheet. From there on the back is seen, so
    // at position 400 the pieces change from flat to curled at 478.54.
    double split = pos + 50 * kPi / 2;
    double covered = 0;
    for (const auto& s : strips) {
      covered += s.u1 - s.u0;
      EXPECT_FALSE(s.u0 < split - 1e-3 && s.u1 > split + 1e-3) << "strip crosses the split";
      EXPECT_EQ(s.curled, s.u0 >= split - 1e-3) << pos << " strip at " << s.u0;
      double w = s.u1 - s.u0;
      // Strips are 50 wide while they end before the roll line, and again once they start beyond
      // half a turn. Between these limits they are CurlStep wide, to follow the bend. At position
      // 400 a strip from 300 is wide, one from 360 narrow, and one from 560 wide again.
      bool wide = (50 + s.u0 - pos) < 0 || s.u0 > 50 * kPi + pos;
      // A strip that ends at the split or at the sheet's far side may be shorter than its normal
      // width, so its width is not checked.
      bool cut = std::fabs(s.u1 - split) < 1e-3 || s.u1 == 1000;
      if (!cut) {
        EXPECT_NEAR(w, wide ? 50 : 8, 1e-3) << pos << " strip at " << s.u0;
      }
    }
    EXPECT_NEAR(covered, 1000, 1e-2) << pos;
    for (const auto& v : vertices) {
      // The shade depends on the angle around the roll, held between 0 and half a turn: 255 where
      // the sheet is flat, 50 at a quarter turn, and 255 again on the folded-back part.
      double a = std::clamp((v.x - pos) / 50.0, 0.0, kPi);
      EXPECT_NEAR(v.value, std::fabs(std::cos(a)) * 205 + 50, 1e-2) << pos << " at " << v.x;
    }
    for (float x = 0; x <= 1000; x += 25)
      for (float y : {0.0f, 250.0f, 500.0f}) {
        T3DPoint q = roller->Transform(x, y);
        EXPECT_EQ(q.y, y);
        EXPECT_EQ(q.z, 0);
        // At the start the whole sheet must lie at or left of x = 0, and at the end no point may
        // be moved. In between, the points up to the roll line stay where they are.
        if (pos == -50) {
          EXPECT_LE(q.x, 1e-3) << x;
        }
        if (pos == 1000) {
          EXPECT_EQ(q.x, x);
        }
        if (x <= pos) {
          EXPECT_EQ(q.x, x);
        }
      }
  }
  // The strips at the end are all flat.
  for (const auto& s : Strips(*roller, 1000, nullptr)) EXPECT_FALSE(s.curled);

  // A larger span is cut to three quarters of a turn when the position is set, not when the field
  // is assigned.
  roller->AngleSpan = float(2 * kPi);
  roller->SetPosition(300);
  EXPECT_FLOAT_EQ(roller->AngleSpan, 4.712389f);
}

TEST(RollProbe, LiftAngleAndCellOrder) {
  EXPECT_DOUBLE_EQ(LiftAngle(10, 4, 1), kPi / 2);  // 1 − (10 − 2) × 8 < 0: no root
  // The value under the root is 9 − 3 = 6, so there are two roots, about −0.184 and −1.816. They
  // give the angles 5.920 and 4.148, and the smaller one is the answer.
  double d = 9 - (2 - 0.5) * 2, e1 = (std::sqrt(d) - 3) / 3, e2 = (-3 - std::sqrt(d)) / 3;
  EXPECT_NEAR(LiftAngle(2, 1, 3),
              std::min(kPi - 2 * std::atan(1 / e1), kPi - 2 * std::atan(1 / e2)), 1e-9);

  struct Case {
    int code;
    std::vector<std::pair<int, int>> order;
  };
  // Columns form the outer loop in all four orders and rows the inner one. The code decides which
  // of the two run downwards: the columns for 2, the rows for 3, both for 8.
  const Case cases[] = {
      {1, {{0, 0}, {0, 1}, {1, 0}, {1, 1}, {2, 0}, {2, 1}}},
      {2, {{2, 0}, {2, 1}, {1, 0}, {1, 1}, {0, 0}, {0, 1}}},
      {3, {{0, 1}, {0, 0}, {1, 1}, {1, 0}, {2, 1}, {2, 0}}},
      {8, {{2, 1}, {2, 0}, {1, 1}, {1, 0}, {0, 1}, {0, 0}}},
  };
  for (const auto& c : cases) {
    auto roller = MakeRef<TRoller3>(0.0f, 0.0f, 300.0f, 200.0f, c.code, false, 0.0f);
    std::vector<std::pair<int, int>> got;
    roller->ForEachCell(
        [&](std::int32_t col, std::int32_t row) {
          got.push_back({col, row});
        },
        3, 2);
    EXPECT_EQ(got, c.order) << c.code;
  }
}

TEST(RollProbe, EffectConfiguresItsRoller) {
  const double h = 0.70710677;
  struct Case {
    int kind, direction;
    double dx, dy;
    bool reverse;
  };
  // Kind 14 travels along an axis, kind 15 along a diagonal. Directions 5 to 8 reuse the axes of 1
  // to 4, though in another order (7 with 1, 8 with 2, 5 with 3, 6 with 4), and run them
  // backwards.
  const Case cases[] = {
      {14, 1, 1, 0, false},   {14, 7, 1, 0, true},   {14, 2, 0, 1, false},  {14, 8, 0, 1, true},
      {14, 3, -1, 0, false},  {14, 5, -1, 0, true},  {14, 4, 0, -1, false}, {14, 6, 0, -1, true},
      {15, 1, h, h, false},   {15, 7, h, h, true},   {15, 2, -h, h, false}, {15, 8, -h, h, true},
      {15, 3, -h, -h, false}, {15, 5, -h, -h, true}, {15, 4, h, -h, false}, {15, 6, h, -h, true}};
  for (const auto& c : cases) {
    auto f = probes::SetUpFilter(new TRollEffect2(c.kind, c.direction), Rect(0, 0, 400, 300), 1, 0);
    // The radius is replaced before the drawing, because the roller that is examined afterwards
    // takes its values from the filter at that time.
    f->Radius = 40;
    probes::Render(*f, 0.5f, f->PlaceRect);
    ASSERT_TRUE(f->Roller);
    EXPECT_NEAR(f->Roller->DirX, c.dx, 1e-6) << c.kind << "/" << c.direction;
    EXPECT_NEAR(f->Roller->DirY, c.dy, 1e-6) << c.kind << "/" << c.direction;
    EXPECT_EQ(f->Reverse, c.reverse) << c.kind << "/" << c.direction;
    float s, e;
    f->Roller->GetRange(s, e);
    // A backward run swaps start and finish. The same interpolation then serves both ways, and at
    // half time the position is the middle of the range in either case.
    EXPECT_EQ(f->Start, c.reverse ? e : s);
    EXPECT_EQ(f->Finish, c.reverse ? s : e);
    EXPECT_NEAR(f->Roller->Position, (f->Finish - f->Start) * 0.5 + f->Start, 1e-3);
    EXPECT_FLOAT_EQ(f->Roller->AngleSpan, float(kPi));
    EXPECT_EQ(f->Roller->ShadeMax, 255);
    EXPECT_EQ(f->Roller->ShadeMin, 50);
  }
  // The listed pairs fit a tenth of the radius cut to a whole number and at least 3, as long as
  // the radius is below 100, and a fixed 8 from there on. That is why 99 gives 9 but 100 gives 8.
  const std::pair<int, int> steps[] = {{95, 9}, {120, 8}, {100, 8}, {99, 9},
                                       {20, 3}, {1, 3},   {45, 4}};
  for (auto [radius, step] : steps) {
    auto f = probes::SetUpFilter(new TRollEffect2(14, 1), Rect(0, 0, 400, 300), 1, 0);
    f->Radius = radius;
    f->PipeMode = true;
    probes::Render(*f, 0.5f, f->PlaceRect);
    EXPECT_EQ(f->Roller->CurlStep, step) << radius;
    // A radius of 1 is raised to 2 in the filter itself as well as in the roller. The pipe mode
    // also widens the span from half a turn to three quarters.
    EXPECT_EQ(f->Radius, std::max(radius, 2));
    EXPECT_FLOAT_EQ(f->Roller->Radius, float(std::max(radius, 2)));
    EXPECT_FLOAT_EQ(f->Roller->AngleSpan, 4.712389f);
  }
}

TEST(RollProbe, UnrolledSheetLiesFlatAndTheBackShowsTheColour) {
  for (int direction : {1, 2, 3, 4}) {
    // Odd directions are drawn with the straight roll and even ones with the diagonal, so four
    // runs cover both kinds.
    auto f = probes::SetUpFilter(new TRollEffect2(direction % 2 ? 14 : 15, direction),
                                 Rect(0, 0, 400, 300), 1, 0);
    f->Radius = 40;
    // At p = 1 source and destination must agree point by point with full brightness, and the area
    // must equal that of the picture, so no strip is missing or drawn twice.
    auto ctl = probes::Render(*f, 1, f->PlaceRect);
    double area = 0;
    for (const auto& t : probes::AllTriangles(*ctl, TTriangleKind::Textured3D)) {
      area += std::fabs(probes::SignedArea(t.Source[0], t.Source[1], t.Source[2]));
      for (int v = 0; v < 3; ++v) {
        EXPECT_NEAR(t.Dest[v].x, t.Source[v].x, 1e-3);
        EXPECT_NEAR(t.Dest[v].y, t.Source[v].y, 1e-3);
        EXPECT_NEAR(t.Dest[v].z, 0, 1e-3);
        EXPECT_NEAR(t.Source[v].value, 255, 1e-3);
      }
    }
    EXPECT_NEAR(area, 400 * 300, 1) << direction;
  }
  auto f = probes::SetUpFilter(new TRollEffect2(14, 1), Rect(0, 0, 400, 300), 1, 0);
  f->Radius = 60;
  f->UseColor = true;
  f->Color = TFColor{200, 100, 50};  // blue, green, red
  auto ctl = probes::Render(*f, 0.5f, f->PlaceRect);
  auto coloured = probes::AllTriangles(*ctl, TTriangleKind::ColoredTextured3D);
  ASSERT_FALSE(coloured.empty());
  for (const auto& t : coloured)
    for (auto c : t.Colors) {
      EXPECT_EQ(c >> 24, 255u);
      bool found = false;
      // The three channels must come from one and the same shade between 50 and 255. For s = 128
      // the colour is red 25, green 50, blue 100; a vertex that mixed channels from two shades
      // would find no match.
      for (int s = 50; s <= 255 && !found; ++s)
        found = ((c >> 16) & 255) == unsigned(50 * s / 256) &&
                ((c >> 8) & 255) == unsigned(100 * s / 256) && (c & 255) == unsigned(200 * s / 256);
      EXPECT_TRUE(found) << std::hex << c;
    }
}

// Flip at a given angle: corner destinations, depths and the shade.
TEST(FlipProbe, CornersOnTheTurnedPlane) {
  const TRect g = Rect(0, 0, 400, 300);
  struct Case {
    int direction;  // before the spin-centre offset
    bool spin, nonLinear;
    float p;
  };
  const Case cases[] = {{2, true, false, 0.25f}, {1, true, false, 0.25f}, {2, false, false, 0.25f},
                        {1, false, true, 0.25f}, {4, false, false, 0.3f}, {3, true, false, 0.7f},
                        {2, false, false, 0.5f}};
  const float volume = 0.5f;
  for (const auto& c : cases) {
    auto f =
        probes::SetUpFilter(new TOverturnEffect(c.direction, volume, c.spin, c.nonLinear), g, 1, 0);
    // Turning about the centre is coded as directions 5 to 8, so the flag adds 4 to the direction
    // given.
    int dir = c.direction + (c.spin ? 4 : 0);
    EXPECT_EQ(f->Direction, dir);
    EXPECT_TRUE(f->MovesPictures);
    auto ctl = probes::Render(*f, c.p, g);
    // The angle runs from 0 to half a turn, evenly or eased. For p = 0.25 the eased share is 2 ×
    // 0.0625 = 0.125, hence π/8 in place of π/4. Odd directions turn the other way.
    double a =
        c.nonLinear ? (c.p < 0.5 ? 2 * c.p * c.p : 1 - 2 * (1 - c.p) * (1 - c.p)) * kPi : c.p * kPi;
    if (dir == 1 || dir == 5 || dir == 3 || dir == 7) a = -a;
    bool vertical =
        dir == 1 || dir == 2 || dir == 5 || dir == 6;  // turning about the vertical axis
    double lo = vertical ? 0 : 0, hi = vertical ? 400 : 300;
    double h = (lo + hi) / 2, l = (hi - lo) / 2;
    // Past the middle of the turn the cosine is negative. The sign e makes m positive again, so
    // the second half shows its picture the right way round and not mirrored.
    double e = std::fabs(a) >= kPi / 2 ? -1 : 1;
    // At a quarter of the time on the 400 wide picture, m is 141.4 and z is 0.5 × 0.7071 × 200 =
    // 70.7. The far end then lies at x = 341.4, the near one at 58.6.
    double m = e * std::cos(a) * l, z = e * volume * std::sin(a) * l;
    // The far end (right or bottom) goes to h + m, the near one to h − m.
    auto depth = [&](bool farEnd) {
      double s = farEnd ? -z : z;
      return dir >= 5 ? s : std::fabs(z) + s;
    };
    // The shade falls from 255 when the picture faces the viewer to 100 when it stands on edge; at
    // a quarter of the time it is 210.
    int shade = int(std::lround(std::fabs(std::cos(a)) * 155 + 100));
    if (c.p == 0.5f) {
      EXPECT_EQ(shade, 100);
    }
    // The clearing batch first: opaque black over the tile.
    ASSERT_GE(ctl->Batches.size(), 2u);
    auto black = ctl->Batches[0];
    EXPECT_FALSE(black.Textured);
    ASSERT_EQ(black.Triangles.size(), 2u);
    for (const auto& t : black.Triangles)
      for (auto col : t.Colors) EXPECT_EQ(col, 0xFF000000u);
    auto tris = probes::AllTriangles(*ctl, TTriangleKind::Textured3D);
    ASSERT_EQ(tris.size(), 2u);
    for (const auto& t : tris)
      for (int v = 0; v < 3; ++v) {
        EXPECT_EQ(t.Source[v].value, shade) << dir << " p " << c.p;
        double along = vertical ? t.Source[v].x : t.Source[v].y;
        double other = vertical ? t.Source[v].y : t.Source[v].x;
        // Exact comparison is possible because the source corners are the untouched corners of the
        // picture, 0 and 400 or 300.
        bool farEnd = along == hi;
        double wantAlong = farEnd ? h + m : h - m;
        double gotAlong = vertical ? t.Dest[v].x : t.Dest[v].y;
        double gotOther = vertical ? t.Dest[v].y : t.Dest[v].x;
        EXPECT_NEAR(gotAlong, wantAlong, 1e-3) << dir << " p " << c.p;
        EXPECT_NEAR(gotOther, other, 1e-3) << dir << " p " << c.p;
        EXPECT_NEAR(t.Dest[v].z, depth(farEnd), 1e-3) << dir << " p " << c.p;
      }
  }
}

TEST(SwapProbe, HalfTimeMovesBothPicturesApart) {
  const TRect g = Rect(0, 0, 400, 300);
  const float depth = 4, distance = 1, angle = 60;
  for (int direction : {1, 2, 3, 4}) {
    auto f = probes::SetUpFilter(new TTwoSlidesEffect(direction, depth, distance, angle), g, 1, 0);
    EXPECT_NEAR(f->Angle, kPi / 3, 1e-6);
    f->SetTime(0.5f);
    // The angle is given in degrees and kept in radians. Half of 60 degrees is 30, so the tilt is
    // 0.5.
    double tilt = std::sin(0.5 * kPi / 3);
    // One frame takes two calls, one for each picture, and RenderCount tells them apart. The time
    // is therefore set once, before both, and each call gets its own controller so that its
    // batches can be counted alone.
    for (int call = 1; call <= 2; ++call) {
      auto ctl = MakeRef<TCpuTriController>(g);
      f->Render(ctl.Get());
      EXPECT_EQ(f->RenderCount, call);
      // First call of a frame: cleared first; then the picture, with its mirror for 1 and 2.
      std::size_t batches = call == 1 ? 2 : 1;
      ASSERT_EQ(ctl->Batches.size(), batches);
      auto tris = probes::AllTriangles(*ctl, TTriangleKind::Textured3D);
      ASSERT_EQ(tris.size(), direction <= 2 ? 4u : 2u) << direction;
      // At half time the first call draws with t = 0.5 and the size, the second with t = 0.5
      // and the negated size: opposite displacements by the full width or height.
      double sx = call == 1 ? 400 : -400, sy = call == 1 ? 300 : -300;
      double dx = direction == 1 ? sx : direction == 2 ? -sx : 0;
      double dy = direction == 3 ? sy : direction == 4 ? -sy : 0;
      for (int k = 0; k < 2; ++k)
        for (int v = 0; v < 3; ++v) {
          const auto& s = tris[k].Source[v];
          const auto& d = tris[k].Dest[v];
          EXPECT_EQ(s.value, 255);
          EXPECT_NEAR(d.x, s.x + dx * distance, 1e-2) << direction << " call " << call;
          EXPECT_NEAR(d.y, s.y + dy * distance, 1e-2) << direction << " call " << call;
          // The base depth uses the height even for sideways moves: 0.5 × 300 × 4 = 600. For
          // direction 1 in the first call the left edge lies at 600 + 400 × 0.5 = 1000 and the
          // right edge stays at 800 − 200 = 600 on that slope.
          double z = 0.5 * 300 * depth;
          if (dx > 0) z += (dx - s.x) * tilt;
          if (dx < 0) z += s.x * tilt;
          if (dy > 0) z += (dy - s.y) * tilt;
          if (dy < 0) z += s.y * tilt;
          EXPECT_NEAR(d.z, z, 1e-2) << direction << " call " << call;
        }
      if (direction <= 2) {
        // The mirror: corners raised to at least a third of the height, flipped below the
        // bottom, darker away from it.
        for (int k = 2; k < 4; ++k)
          for (int v = 0; v < 3; ++v) {
            const auto& s = tris[k].Source[v];
            const auto& d = tris[k].Dest[v];
            // The mirror meets the picture at the bottom row: source y 300 stays at 300 with value
            // 128, while y 200 lands at 400 with value 64.
            EXPECT_GE(s.y, 99 - 1e-3);
            EXPECT_NEAR(d.y, 600 - s.y, 1e-2);
            EXPECT_NEAR(d.x, s.x + dx * distance, 1e-2);
            EXPECT_NEAR(s.value, 192 * s.y / 300 - 64, 1e-2);
          }
      }
    }
  }
}

// The broom's mask against its angle: away from the soft edge a pixel shows the incoming picture
// exactly when the broom has passed its angle from the pivot.
TEST(BroomProbe, EveryDirectionSweepsByAngle) {
  const TRect rect = Rect(20, 10, 420, 310);
  for (int direction = 1; direction <= 16; ++direction) {
    for (float p : {0.0f, 0.2f, 0.5f, 0.8f, 1.0f}) {
      auto f = probes::SetUpFilter(new TBroomEffect(direction, 15), rect, 1, 40);
      auto ctl = probes::Render(*f, p, rect);
      // The broom is taken from the filter after the drawing, so pivot, angle and Wrap are those
      // that made this mask.
      const TBroom& b = *f->Broom;
      double angle = b.Angle;
      auto got = probes::RasteriseMask(*ctl, rect);
      int bad = 0;
      for (int y = 10; y < 310; ++y)
        for (int x = 20; x < 420; ++x) {
          double theta =
              std::atan2(probes::SampleX(x) - b.PivotX, -(probes::SampleY(y) - b.PivotY));
          if (theta < 0) theta += 2 * kPi;
          if (b.Wrap && theta < kPi) theta += 2 * kPi;
          // The left and down-left brooms start below angle 0: their first pixels lie near 2π.
          if (!b.Wrap && theta > 1.5 * kPi && b.StartAngle < 0.5) theta -= 2 * kPi;
          // The soft edge and a margin of 0.01 on either side are left out, as the values there
          // depend on the ramp and on the steps of the fan.
          if (theta > angle - 0.01 && theta < angle + b.EdgeAngle + 0.01) continue;
          double want = theta < angle ? 255 : 0;
          double have = got[std::size_t(y - 10) * 400 + (x - 20)];
          if (std::fabs(have - want) > 2 && bad++ < 3)
            ADD_FAILURE() << "direction " << direction << " p " << p << " pixel " << x << "," << y
                          << " has " << have << " wants " << want;
        }
      EXPECT_EQ(bad, 0) << "direction " << direction << " p " << p;
      // At the ends the picture is untouched or fully swept.
      if (p == (direction > 8 ? 1.0f : 0.0f)) {
        for (double a : got) EXPECT_NEAR(a, 0, 0.5) << direction;
      }
      if (p == (direction > 8 ? 0.0f : 1.0f)) {
        for (double a : got) EXPECT_NEAR(a, 255, 0.5) << direction;
      }
    }
  }
}

// With the wide soft edge the broom gets by default (0.35 of the width) every pixel only ever
// gains the incoming picture (loses it, run backwards) from one frame to the next.
TEST(BroomProbe, WideEdgesMoveOneWay) {
  const TRect rect = Rect(5, 5, 125, 95);
  for (int direction = 1; direction <= 16; ++direction) {
    auto f = probes::SetUpFilter(new TBroomEffect(direction, 12), rect, 1, 0.35f * 120);
    // For the backward directions the sign turns a gain into a loss, so one comparison serves both
    // halves of the loop.
    const double sign = direction > 8 ? -1 : 1;
    std::vector<double> prev;
    int bad = 0;
    for (int k = 0; k <= 50; ++k) {
      auto got = probes::RasteriseMask(*probes::Render(*f, k / 50.0f, rect), rect);
      // The first frame has nothing to be compared with. Wrong pixels are added up over all frames
      // of a direction.
      if (!prev.empty())
        for (std::size_t i = 0; i < got.size(); ++i) bad += sign * (prev[i] - got[i]) > 8;
      prev = std::move(got);
    }
    EXPECT_EQ(bad, 0) << "direction " << direction;
  }
}

// A diagonal roll: strips across the 45-degree lines, cut at the corners of the sheet, the split
// and the far end; shades from the angle of each vertex's line.
TEST(RollProbe, DiagonalRollerStripsAndShades) {
  StartCompositorUnits();
  const double W = 600, H = 400, R = 40;
  for (int code : {5, 6, 7, 8}) {
    auto roller = MakeRef<TRoller3>(0.0f, 0.0f, 600.0f, 400.0f, code, false, 0.0f);
    roller->SetRadius(float(R));
    roller->AngleSpan = float(kPi);
    roller->CurlStep = 8;
    // The corner where the roll starts is derived from the roller's own direction, so the formulas
    // below serve all four codes: sx and sy point from that corner into the sheet.
    double dirX = roller->DirX, dirY = roller->DirY, sx = dirX > 0 ? 1 : -1, sy = dirY > 0 ? 1 : -1;
    double nearX = sx > 0 ? 0 : W, nearY = sy > 0 ? 0 : H;
    float start, finish;
    roller->GetRange(start, finish);
    EXPECT_NEAR(start, nearX - (R / 1.41421356 + (H - W) / 2) * sx, 1e-3) << code;
    EXPECT_EQ(finish, sx > 0 ? W : 0) << code;
    // Lines across the travel are named by half the sum of the distances in x and y from the near
    // corner, laid off along x. On 600 × 400 the other two corners lie at 200 and 300 and the far
    // corner at 500, if the travel goes right.
    double c1 = nearX + sx * std::min(W, H) / 2, c2 = nearX + sx * std::max(W, H) / 2;
    double farEnd = c1 + c2 - nearX;
    for (double q : {0.0, 0.3, 0.6, 1.0}) {
      double pos = start + (finish - start) * q;
      // Positions are counted along a line that runs (W − H) / 2 = 100 ahead of that diagonal
      // measure, so the shift is taken off first. For a roll to the right the start of about 71.7
      // becomes −28.3, which is one radius, seen in x, outside the near corner.
      double diagPos = pos - (W - H) / 2 * sx;
      double split = dirX * R * kPi / 2 + diagPos;
      std::vector<std::pair<std::array<TPointInfo, 3>, bool>> tris;
      roller->OnTriangle = [&](const TPointInfo& a, const TPointInfo& b, const TPointInfo& c,
                               bool cu) {
        tris.push_back({{a, b, c}, cu});
      };
      roller->SetPosition(float(pos));
      roller->OnTriangle = nullptr;
      auto lineOf = [&](const TPointInfo& p) {
        return nearX + sx * (std::fabs(p.x - nearX) + std::fabs(p.y - nearY)) / 2;
      };
      double area = 0;
      ASSERT_EQ(tris.size() % 2, 0u);
      for (std::size_t k = 0; k < tris.size(); k += 2) {
        // The limits start at the wrong end in the direction of travel, so u0 becomes the near
        // side and u1 the far side whichever way the roll goes.
        double u0 = 1e9 * sx, u1 = -1e9 * sx;
        for (int h = 0; h < 2; ++h) {
          area += std::fabs(
              probes::SignedArea(tris[k + h].first[0], tris[k + h].first[1], tris[k + h].first[2]));
          for (const auto& p : tris[k + h].first) {
            double u = lineOf(p);
            u0 = sx > 0 ? std::min(u0, u) : std::max(u0, u);
            u1 = sx > 0 ? std::max(u1, u) : std::min(u1, u);
            // Dividing by dirX turns the distance along x into one along the travel, with the
            // right sign, and dividing by R makes it an angle.
            double a = std::clamp((u - diagPos) / dirX / R, 0.0, kPi);
            EXPECT_NEAR(p.value, std::fabs(std::cos(a)) * 205 + 50, 0.05) << code << " q " << q;
            EXPECT_GE(p.x, -1e-3);
            EXPECT_LE(p.x, W + 1e-3);
            EXPECT_GE(p.y, -1e-3);
            EXPECT_LE(p.y, H + 1e-3);
          }
        }
        EXPECT_EQ(tris[k].second, tris[k + 1].second);
        EXPECT_EQ(tris[k].second, (u0 - split) * dirX >= -1e-3)
            << code << " q " << q << " u " << u0;
        // Strips end at the lines through the corners, because the width of the sheet across the
        // travel changes its slope there and a four-cornered piece could not follow it. The split
        // is a limit as well, since each strip is either flat or curled.
        for (double cut : {c1, c2, split, farEnd})
          EXPECT_FALSE((u0 - cut) * sx < -1e-3 && (u1 - cut) * sx > 1e-3)
              << code << " q " << q << " strip " << u0 << " … " << u1 << " crosses " << cut;
        double width = (u1 - u0) * sx;
        double before = (50 * sx + u0 - diagPos) * dirX,
               beyond = (u0 - (dirX * R * kPi + diagPos)) * dirX;
        bool wide = before < 0 || beyond > 0;
        // A strip that starts exactly at one of the limits may take either width.
        bool cutShort = std::fabs(before) < 1e-3 || std::fabs(beyond) < 1e-3;
        for (double cut : {c1, c2, split, farEnd}) cutShort |= std::fabs(u1 - cut) < 1e-3;
        if (!cutShort) {
          EXPECT_NEAR(width, wide ? 50 : 8, 1e-3) << code << " q " << q << " at " << u0;
        }
      }
      EXPECT_NEAR(area, W * H, 1) << code << " q " << q;
    }
  }
}

// The 3D axis mapping at points worked by hand: radius 50, depth factor 2, travelling right.
TEST(RollProbe, DepthMappingAtHandWorkedPoints) {
  StartCompositorUnits();
  auto roller = MakeRef<TRoller3>(0.0f, 0.0f, 1000.0f, 500.0f, 1, true, 2.0f);
  roller->SetRadius(50);
  roller->AngleSpan = float(kPi);
  float start, finish;
  roller->GetRange(start, finish);
  // With depth the range begins a quarter of the circumference before the near side, 78.54, and
  // not just one radius.
  EXPECT_NEAR(start, -50 * kPi / 2, 1e-3);
  struct Case {
    float position, x;
    double wantX, wantZ;
  };
  const double quarter = 50 * kPi / 2;
  // Past the near side the wound part turns about it by 20 / 50: the point a quarter turn in
  // (50 along, lift 50) lies at distance √2 × 50 and polar angle π/4 + 0.4 from the near side.
  const double rho = std::sqrt(2.0) * 50, gamma = kPi / 4 + 0.4;
  // Depth is the lift times the factor 2, counted negative towards the top of the roll: lift 50
  // gives −100, lift 100 gives −200. In the last case the angle is π/4 + 0.4, so x is about 26.6
  // and z about −131.
  const Case cases[] = {
      {300, 200, 200, 0},                             // before the roll line: flat
      {300, float(300 + quarter), 350, -100},         // a quarter turn: on top of the roll
      {300, float(300 + 50 * kPi), 300, -200},        // half a turn: back over the line
      {300, float(300 + 50 * kPi + 100), 200, -200},  // the tail runs back over the sheet
      {-20, float(quarter), rho * std::cos(gamma), -2 * rho * std::sin(gamma)},
  };
  for (const auto& c : cases) {
    roller->SetPosition(c.position);
    T3DPoint q = roller->Transform(c.x, 123);
    EXPECT_NEAR(q.x, c.wantX, 0.02) << c.position << " " << c.x;
    EXPECT_NEAR(q.y, 123, 1e-3);
    EXPECT_NEAR(q.z, c.wantZ, 0.02) << c.position << " " << c.x;
  }
}

// The diagonal mappings on a 600 × 400 sheet travelling down-right, radius 40, roll line at 300:
// the point on the middle diagonal a quarter turn beyond the line lands one radius past it.
TEST(RollProbe, DiagonalMappingAtAQuarterTurn) {
  StartCompositorUnits();
  // The quarter turn is 62.83 long, which is 44.43 in each coordinate, so the point is (344.43,
  // 144.43). The roll line crosses the same diagonal at (300, 100), and one radius of 40 along the
  // travel leads to (328.28, 128.28).
  const double f = 40 * kPi / 2, u = 300 + 0.70710677 * f;
  const float y = float(u - 200), x = float(u);  // on x = y + 200, the line through both far sides
  for (bool depth : {false, true}) {
    auto roller = MakeRef<TRoller3>(0.0f, 0.0f, 600.0f, 400.0f, 5, depth, 1.0f);
    roller->SetRadius(40);
    roller->AngleSpan = float(kPi);
    roller->SetPosition(300);
    T3DPoint q = roller->Transform(x, y);
    EXPECT_NEAR(q.x, 300 + 0.70710677 * 40, 0.02) << depth;
    EXPECT_NEAR(q.y, 100 + 0.70710677 * 40, 0.02) << depth;
    EXPECT_NEAR(q.z, depth ? -40 : 0, 0.02) << depth;
    // The height is checked with and without depth for this point too: before the roll line
    // neither mapping may move or lift it.
    T3DPoint flat = roller->Transform(250, 20);  // before the roll line
    EXPECT_NEAR(flat.x, 250, 1e-3);
    EXPECT_NEAR(flat.y, 20, 1e-3);
    EXPECT_NEAR(flat.z, 0, 1e-3);
  }
}

// The 3D diagonal mapping past the near corner: roll line 20 / 0.7071 beyond it (the turn 20 / 40
// about the anchor 100), a point on the line x = y through the near corner, a quarter turn into
// the winding.
TEST(RollProbe, DiagonalDepthTurnsAboutTheNearCorner) {
  StartCompositorUnits();
  const double h = 0.70710677, f = 40 * kPi / 2, u = 100 + h * f;
  auto roller = MakeRef<TRoller3>(0.0f, 0.0f, 600.0f, 400.0f, 5, true, 1.0f);
  roller->SetRadius(40);
  roller->AngleSpan = float(kPi);
  // Position 100 is where the roll line passes through the near corner, half the difference of 600
  // and 400. Going back by 20 × 0.7071 places it at about 85.86, a distance of 20 along the
  // travel.
  roller->SetPosition(float(100 - h * 20));
  const double rho = std::sqrt(2.0) * 40, gamma = kPi / 4 + 0.5;
  const double along = 100 + h * std::cos(gamma) * rho;  // 100 + the turned distance
  // On x = y the diagonal coordinate is x + 100 and the offset across the travel 100.
  T3DPoint q = roller->Transform(float(u - 100), float(u - 100));
  EXPECT_NEAR(q.x, along - 100, 0.05);
  EXPECT_NEAR(q.y, along - 100, 0.05);
  EXPECT_NEAR(q.z, -rho * std::sin(gamma), 0.05);
}

TEST(RollProbe, AxisRanges) {
  struct Case {
    int code;
    bool depth;
    float start, finish;
  };
  const float r = 50, k = float(kPi / 2);
  // The start lies outside the side the roll comes from: one radius without depth, a quarter of
  // the circumference (78.54) with it. These codes differ from the directions of the effect: code
  // 2 runs from 1050 back to 0 along the width, whereas direction 2 of kind 14 travels down.
  const Case cases[] = {{1, false, -50, 1000}, {2, false, 1050, 0},     {3, false, 550, 0},
                        {4, false, -50, 500},  {1, true, -r * k, 1000}, {3, true, 500 + r * k, 0}};
  for (const auto& c : cases) {
    auto roller = MakeRef<TRoller3>(0.0f, 0.0f, 1000.0f, 500.0f, c.code, c.depth, 1.0f);
    roller->SetRadius(r);
    float s, e;
    roller->GetRange(s, e);
    EXPECT_NEAR(s, c.start, 1e-3) << c.code << " " << c.depth;
    EXPECT_NEAR(e, c.finish, 1e-3) << c.code << " " << c.depth;
  }
}

TEST(RollProbe, AtTheStartTheSheetIsWoundBeyondItsNearSide) {
  // Forward directions start wound up outside the picture; backward ones start flat.
  struct Case {
    int kind, direction;
    bool woundAtStart;
  };
  const Case cases[] = {{14, 1, true},  {14, 3, true}, {14, 2, true}, {14, 4, true},
                        {14, 5, false}, {15, 1, true}, {15, 3, true}, {15, 6, false}};
  const TRect rect = Rect(0, 0, 400, 300);
  for (const auto& c : cases) {
    auto f = probes::SetUpFilter(new TRollEffect2(c.kind, c.direction), rect, 1, 0);
    f->Radius = 30;
    auto ctl = probes::Render(*f, 0, rect);
    auto tris = probes::AllTriangles(*ctl, TTriangleKind::Textured3D);
    ASSERT_FALSE(tris.empty());
    double inside = 0;
    for (const auto& t : tris) {
      TPointInfo d[3];
      for (int v = 0; v < 3; ++v) d[v] = {t.Dest[v].x, t.Dest[v].y, 0};
      // The part of each drawn triangle that still lies over the picture, roughly: its area
      // when its centre is inside.
      double cx = (d[0].x + d[1].x + d[2].x) / 3, cy = (d[0].y + d[1].y + d[2].y) / 3;
      // The limits are drawn in by one pixel, so triangles that rest on the border of the picture
      // do not count as lying over it.
      if (cx > 1 && cx < 399 && cy > 1 && cy < 299)
        inside += std::fabs(probes::SignedArea(d[0], d[1], d[2]));
    }
    if (c.woundAtStart) {
      EXPECT_LT(inside, 1) << c.kind << "/" << c.direction;
    } else {
      EXPECT_NEAR(inside, 400 * 300, 400 * 4) << c.kind << "/" << c.direction;
    }
  }
}

TEST(RollProbe, SheetIsCutAlongTheTilesInsideTheBounds) {
  struct Case {
    int kind, direction;
    bool volume, pipe;
    std::vector<int> cols;  // the tile columns in the roll's order
  };
  // Flat cells then curled cells, each in the roll's order: columns ascending (descending when
  // travelling left), rows within.
  const Case cases[] = {{14, 1, false, false, {0, 0, 1, 1, 2, 2}},
                        {15, 1, true, true, {0, 0, 1, 1, 2, 2}},
                        {14, 6, true, false, {0, 0, 1, 1, 2, 2}},
                        {14, 3, true, true, {2, 2, 1, 1, 0, 0}}};
  for (const auto& c : cases) {
    auto f =
        probes::SetUpFilter(new TRollEffect2(c.kind, c.direction), Rect(50, 0, 250, 300), 1, 0);
    f->Radius = 30;
    f->UseVolume = c.volume;
    f->Volume = 0.5f;
    f->PipeMode = c.pipe;
    auto ctl = MakeRef<TCpuTriController>(Rect(50, 0, 250, 300));
    // The fourth column, from 300 to 400, lies outside the bounds of 50 to 250 and must not appear
    // in the maps or among the batches.
    float xs[] = {0, 100, 200, 300, 400}, ys[] = {0, 150, 300};
    ctl->SetGrid(xs, 4, ys, 2);
    for (float p : {0.3f, 0.5f, 1.0f}) {
      // Filter and controller are used again for each time, so the old batches are removed first,
      // and the column and row maps must come out the same and not grow.
      ctl->Batches.clear();
      f->SetTime(p);
      f->Render(ctl.Get());
      EXPECT_EQ(f->ColumnMap, (std::vector<std::int32_t>{0, 1, 2}));
      EXPECT_EQ(f->RowMap, (std::vector<std::int32_t>{0, 1}));
      // Three columns by two rows make six cells, each visited once for the flat and once for the
      // curled pieces. The count is the same at p = 1, where the sheet is unrolled.
      ASSERT_EQ(ctl->Batches.size(), 12u);
      // Flat and curled pieces together tile the part of the sheet inside the bounds.
      double area = 0;
      for (int k = 0; k < 12; ++k) {
        const auto& b = ctl->Batches[k];
        EXPECT_EQ(b.Tile.Column, c.cols[k % 6]) << c.kind << "/" << c.direction;
        // A tile's share of the sheet is its overlap with the bounds: column 0 covers 50 to 100
        // and column 2 covers 200 to 250.
        double lo = std::max(50.0f, xs[b.Tile.Column]),
               hi = std::min(250.0f, xs[b.Tile.Column + 1]);
        for (const auto& t : b.Triangles) {
          area += std::fabs(probes::SignedArea(t.Source[0], t.Source[1], t.Source[2]));
          for (const auto& s : t.Source) {
            EXPECT_GE(s.x, lo - 1e-3);
            EXPECT_LE(s.x, hi + 1e-3);
            EXPECT_GE(s.y, ys[b.Tile.Row] - 1e-3);
            EXPECT_LE(s.y, ys[b.Tile.Row + 1] + 1e-3);
          }
        }
      }
      EXPECT_NEAR(area, 200 * 300, 1) << c.kind << "/" << c.direction << " p " << p;
    }
  }
}

TEST(FlipProbe, TilesAreInterpolatedAlongThePicture) {
  const TRect g = Rect(0, 0, 400, 300);
  auto f = probes::SetUpFilter(new TOverturnEffect(2, 0.5f, true, false), g, 1, 0);
  auto ctl = MakeRef<TCpuTriController>(g);
  float xs[] = {0, 150, 400}, ys[] = {0, 300};
  ctl->SetGrid(xs, 2, ys, 1);
  f->SetTime(0.25f);
  f->Render(ctl.Get());
  // Direction 2 with spin turns by +π/4, so m is 141.4 and z is 70.7.
  double a = kPi / 4, m = std::cos(a) * 200, z = 0.5 * std::sin(a) * 200;
  int black = 0, textured = 0;
  for (const auto& b : ctl->Batches) {
    if (!b.Textured) {
      ++black;
      ASSERT_EQ(b.Triangles.size(), 2u);
      for (const auto& t : b.Triangles) {
        EXPECT_EQ(t.Kind, TTriangleKind::Colored);
        for (auto c : t.Colors) EXPECT_EQ(c, 0xFF000000u);
      }
      continue;
    }
    ++textured;
    ASSERT_EQ(b.Triangles.size(), 2u);
    for (const auto& t : b.Triangles)
      for (int v = 0; v < 3; ++v) {
        // The tile border at x = 150 is 0.375 of the way along, so it lands at 58.6 + 0.375 ×
        // 282.8 = 164.6 with depth 70.7 − 0.375 × 141.4 = 17.7. Both tiles must agree on it, or a
        // gap would open between them.
        double s = t.Source[v].x / 400;  // position along the picture
        EXPECT_NEAR(t.Dest[v].x, (200 - m) + s * 2 * m, 1e-3);
        EXPECT_NEAR(t.Dest[v].z, z - s * 2 * z, 1e-3);
        EXPECT_NEAR(t.Dest[v].y, t.Source[v].y, 1e-3);
      }
  }
  EXPECT_EQ(black, 2);
  EXPECT_EQ(textured, 2);
}

TEST(SwapProbe, QuarterTimesFollowTheEasing) {
  const TRect g = Rect(0, 0, 400, 300);
  const float depth = 2, distance = 0.5f, angle = 90;
  for (float p : {0.25f, 0.75f}) {
    auto f = probes::SetUpFilter(new TTwoSlidesEffect(1, depth, distance, angle), g, 1, 0);
    f->SetTime(p);
    double e = p < 0.5 ? 2 * p * p : 1 - 2 * (1 - p) * (1 - p);
    for (int call = 1; call <= 2; ++call) {
      auto ctl = MakeRef<TCpuTriController>(g);
      f->Render(ctl.Get());
      // Which picture a call draws depends on the half of the time. At p = 0.25 the first call has
      // t = 0.875 and the negated size; at p = 0.75 it has t = 0.875 and the plain size. In both
      // cases the picture with the greater depth comes first and the nearer one is drawn over it.
      bool mirrored = (p >= 0.5f) != (call % 2 == 1);
      double t = mirrored ? 1 - e : e, sx = mirrored ? -400 : 400;
      // For t = 0.875 the shift is 0.3827 × 0.5 = 0.191 of the width, about 76.5 pixels, and the
      // base depth below is 0.875 × 300 × 2 = 525.
      double shift = std::sin(t * kPi) * distance, tilt = std::sin(t * kPi / 2);
      auto tris = probes::AllTriangles(*ctl, TTriangleKind::Textured3D);
      ASSERT_EQ(tris.size(), 4u);
      for (int k = 0; k < 2; ++k)
        for (int v = 0; v < 3; ++v) {
          const auto& s = tris[k].Source[v];
          const auto& d = tris[k].Dest[v];
          EXPECT_NEAR(d.x, s.x + sx * shift, 1e-2) << p << " call " << call;
          double z = t * 300 * depth + (sx > 0 ? (sx - s.x) * tilt : s.x * tilt);
          EXPECT_NEAR(d.z, z, 1e-2) << p << " call " << call;
        }
    }
  }
}

TEST(EasingProbe, InOutQuad) {
  // The lower half is 2x² and the upper half 1 − 2(1 − x)², so the curve is symmetrical about
  // (0.5, 0.5): 0.125 at a quarter answers to 0.875 at three quarters.
  const std::pair<float, float> cases[] = {
      {0, 0}, {0.25f, 0.125f}, {0.5f, 0.5f}, {0.75f, 0.875f}, {1, 1}};
  for (auto [x, y] : cases) EXPECT_FLOAT_EQ(EaseInOutQuad(x), y) << x;
}

TEST(MovingProbe, NoTargetDrawsNothing) {
  TRef<TDrawFilter> filters[] = {MakeRef<TClockEffect>(0.5f, 0.5f, false),
                                 MakeRef<TBroomEffect>(3, 0.0f), MakeRef<TRollEffect2>(15, 2),
                                 MakeRef<TOverturnEffect>(1, 0.5f, false, false),
                                 MakeRef<TTwoSlidesEffect>(2, 4.0f, 1.0f, 60.0f)};
  for (auto& f : filters) {
    // The filters are fully set up and stand at half time, so the null target is the only reason
    // for them to draw nothing.
    f->Setup(Rect(0, 0, 100, 100), 1, 10);
    f->PlaceRect = f->Rect;
    f->SetTime(0.5f);
    EXPECT_NO_THROW(f->Render(nullptr));
  }
}

}  // namespace
}  // namespace kyv
