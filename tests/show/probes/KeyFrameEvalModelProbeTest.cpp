// Independent probes of key-frame evaluation: a lone key frame with modifiers, equal key times,
// clamped times, keys without a group, smoothed position paths, zoom-weighted frame offsets and
// walks in both directions. Expected values are worked out by hand in the comments.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "show/model/qxKyvObjectProps.h"
#include "tests/show/probes/ModelProbeSupport.h"
#include "tests/support/ShowBuilder.h"

namespace kyv {
namespace {

struct Loaded {
  TRef<TIniFile> Doc;
  TRef<TKyvObjectProps> Props;
};

// Loads the block "Obj" of the first slide with a slide of that duration.
Loaded LoadObj(const kyvtest::ShowBuilder& show, std::int32_t duration) {
  Loaded r;
  r.Doc = kyvprobe::ReadShow(show);
  TIniObject* block = kyvprobe::TopObject(r.Doc.Get(), u"Obj");
  EXPECT_NE(block, nullptr);
  r.Props = MakeRef<TKyvObjectProps>();
  if (block) r.Props->Load(block, {duration, 0, 0});
  return r;
}

struct TimeCase {
  double T;
  std::int32_t Param;
  double Expected;
};

void ExpectAt(TKyvObjectProps& props, const std::vector<TimeCase>& cases, const char* what) {
  for (const TimeCase& c : cases) {
    props.Evaluate(c.T, false);
    EXPECT_NEAR(props.Values[c.Param], c.Expected, 1e-3)
        << what << ": t " << c.T << " param " << c.Param;
  }
}

TEST(KeyFrameEvalModelProbe, LoneKeyFrame) {
  // Without modifiers the key's values hold at every time.
  {
    kyvtest::ShowBuilder show;
    show.AddSlide(3000).Object("Obj", "Image").KeyPoint(1000).Set("Opacity", 40).Position(7, -3);
    Loaded r = LoadObj(show, 3000);
    ExpectAt(*r.Props,
             {{0, ParamOpacity, 40},
              {1000, ParamOpacity, 40},
              {2000, ParamOpacity, 40},
              {5000, ParamPosX, 7},
              {-100, ParamPosY, -3},
              {2500, ParamScaleX, 100}},
             "no modifiers");
  }
  // With modifiers: up to 1000 the key's values hold untouched; after it the progress runs
  // (t - 1000) / (3000 - 1000), the ".T" modifier squares it and the value modifier adds
  // 100 x progress. At 2000: progress 0.5, squared 0.25, 40 + 25 = 65. The time is not clamped:
  // at 4000 progress 1.5, squared 2.25, 40 + 225.
  kyvtest::ShowBuilder show;
  kyvtest::ShowBlock& key = show.AddSlide(3000).Object("Obj", "Image").KeyPoint(1000);
  key.Set("Opacity", 40).Set("ScaleX", 80);
  key.Mod("Opacity.T", "value*value");
  key.Mod("Opacity", "value+t*100");
  Loaded r = LoadObj(show, 3000);
  ExpectAt(*r.Props,
           {{0, ParamOpacity, 40},
            {999, ParamOpacity, 40},
            {1000, ParamOpacity, 40},
            {2000, ParamOpacity, 65},
            {3000, ParamOpacity, 140},
            {4000, ParamOpacity, 265},
            {2000, ParamScaleX, 80}},
           "with modifiers");
  r.Props->Evaluate(2000, false);
  EXPECT_NEAR(r.Props->Segments[GroupOpacity].Progress, 0.25, 1e-9);
  // A group the key defines without modifiers: its own progress, unshaped.
  EXPECT_NEAR(r.Props->Segments[GroupScale].Progress, 0.5, 1e-9);
  // The default for the group that no key defines.
  EXPECT_EQ(r.Props->Segments[GroupColor].Last, 0);
}

TEST(KeyFrameEvalModelProbe, LoneKeyFrameAtSlideEndIsInactive) {
  // Duration - Time is not above 1e-4: the modifiers never act.
  kyvtest::ShowBuilder show;
  kyvtest::ShowBlock& key = show.AddSlide(3000).Object("Obj", "Image").KeyPoint(3000);
  key.Set("Opacity", 40).Mod("Opacity", "value*2");
  Loaded r = LoadObj(show, 3000);
  ExpectAt(*r.Props, {{0, ParamOpacity, 40}, {3000, ParamOpacity, 40}, {4000, ParamOpacity, 40}},
           "at the end");
}

TEST(KeyFrameEvalModelProbe, TwoKeyFramesAtOneTime) {
  kyvtest::ShowBuilder show;
  kyvtest::ShowBlock& obj = show.AddSlide(3000).Object("Obj", "Image");
  obj.KeyPoint(1000).Set("Opacity", 10);
  obj.KeyPoint(1000).Set("Opacity", 90);
  Loaded r = LoadObj(show, 3000);
  // Forwards, backwards and jumping: the first one before 1000, the second from 1000 on.
  ExpectAt(*r.Props,
           {{0, ParamOpacity, 10},
            {999, ParamOpacity, 10},
            {1000, ParamOpacity, 90},
            {2000, ParamOpacity, 90},
            {999.5, ParamOpacity, 10},
            {1000, ParamOpacity, 90},
            {0, ParamOpacity, 10},
            {3000, ParamOpacity, 90}},
           "equal times");
}

TEST(KeyFrameEvalModelProbe, TimeClampedWithTwoKeyFrames) {
  // Keys at -1000 (0) and 2000 (300) on a slide of 1000: 0.1 per millisecond from -1000.
  kyvtest::ShowBuilder show;
  kyvtest::ShowBlock& obj = show.AddSlide(1000).Object("Obj", "Image");
  obj.KeyPoint(-1000).Set("Opacity", 0);
  obj.KeyPoint(2000).Set("Opacity", 300);
  Loaded r = LoadObj(show, 1000);
  struct Case {
    double T;
    double Expected;  // at the clamped time
  };
  for (const Case& c :
       {Case{-500, 100}, Case{1500, 200}, Case{500, 150}, Case{-5000, 100}, Case{1000, 200}}) {
    r.Props->Evaluate(c.T, false);
    EXPECT_NEAR(r.Props->Values[ParamOpacity], c.Expected, 1e-3) << c.T;
    EXPECT_EQ(r.Props->LastTime, c.T);
  }
}

TEST(KeyFrameEvalModelProbe, GroupWithoutKeysKeepsDefaults) {
  kyvtest::ShowBuilder show;
  kyvtest::ShowBlock& obj = show.AddSlide(3000).Object("Obj", "Image");
  obj.KeyPoint(0).Groups(1).Set("Opacity", 0).Set("ScaleX", 10);
  obj.KeyPoint(1000).Groups(1).Set("Opacity", 100).Set("ScaleX", 20);
  Loaded r = LoadObj(show, 3000);
  for (double t : {0.0, 500.0, 2000.0}) {
    r.Props->Evaluate(t, false);
    EXPECT_EQ(r.Props->Values[ParamScaleX], 100) << t;
    EXPECT_EQ(r.Props->Values[ParamFrameS], 100) << t;
    EXPECT_EQ(r.Props->Segments[GroupScale].Last, -1) << t;
    EXPECT_EQ(r.Props->Segments[GroupScale].Progress, 0) << t;
  }
  r.Props->Evaluate(500, false);
  EXPECT_NEAR(r.Props->Values[ParamOpacity], 50, 1e-3);
}

// Five key frames, two of them without the position group:
//   k0 t=0    Pos (0, 0)
//   k1 t=1000 Opacity only
//   k2 t=2000 Pos (100, 50), smoothed 50 %
//   k3 t=3000 Pos (300, -100)
//   k4 t=4000 Opacity only
void BuildSmoothPath(kyvtest::ShowBuilder& show, bool smooth) {
  kyvtest::ShowBlock& obj = show.AddSlide(5000).Object("Obj", "Image");
  obj.KeyPoint(0).Position(0, 0).Set("Opacity", 100);
  obj.KeyPoint(1000).Groups(1).Set("Opacity", 0);
  kyvtest::ShowBlock& k2 = obj.KeyPoint(2000).Position(100, 50).Set("Opacity", 100);
  if (smooth) k2.Mod("Pos.", "smooth").Set("Smooth", 50);
  obj.KeyPoint(3000).Position(300, -100).Set("Opacity", 100);
  obj.KeyPoint(4000).Groups(1).Set("Opacity", 50);
}

TEST(KeyFrameEvalModelProbe, SmoothedPositionPath) {
  kyvtest::ShowBuilder show;
  BuildSmoothPath(show, true);
  Loaded r = LoadObj(show, 5000);
  ASSERT_EQ(r.Props->KeyFrameCount(), 5);
  EXPECT_FLOAT_EQ(r.Props->KeyFrame(2)->Smooth, 0.5f);
  // t=1000: K0 k0, K1 k2 (k1 stepped over), u 0.5, c0 0, c1 0.5; vNext from k3.
  //   x: P0 0, P1 0, P2 100 - 0.5 x (300 - 0) / 6 = 75, P3 100 -> 0.375 x 75 + 0.125 x 100
  //   = 40.625; y: P2 50 - 0.5 x (-100 - 0) / 6 = 58.333 -> 21.875 + 6.25 = 28.125.
  // t=2500: K0 k2, K1 k3, u 0.5, c0 0.5, c1 0; vPrev is k1 (no position: 0), vNext k4 (0).
  //   x: P1 100 + 0.5 x (300 - 0) / 6 = 125, P2 300 -> 12.5 + 46.875 + 112.5 + 37.5 = 209.375;
  //   y: P1 50 + 0.5 x (-100 - 0) / 6 = 41.667 -> 6.25 + 15.625 - 37.5 - 12.5 = -28.125.
  // t=2250: u 0.25: x 0.421875 x 100 + 0.421875 x 125 + 0.140625 x 300 + 0.015625 x 300
  //   = 141.796875.
  // Opacity is not smoothed and uses k1 and k4: t=1000 gives 0, t=3500 gives 75.
  ExpectAt(*r.Props,
           {{1000, ParamPosX, 40.625},
            {1000, ParamPosY, 28.125},
            {1000, ParamOpacity, 0},
            {2500, ParamPosX, 209.375},
            {2500, ParamPosY, -28.125},
            {2250, ParamPosX, 141.796875},
            {3500, ParamOpacity, 75},
            {3500, ParamPosX, 300},
            {500, ParamPosX, 2.5 * 0 + 0.015625 * 100 + 0.140625 * 75},
            {2000, ParamPosX, 100},
            {0, ParamPosY, 0}},
           "smoothed");
  // Smooth 0 on both keys: straight lines.
  kyvtest::ShowBuilder plain;
  BuildSmoothPath(plain, false);
  Loaded p = LoadObj(plain, 5000);
  ExpectAt(*p.Props,
           {{1000, ParamPosX, 50},
            {1000, ParamPosY, 25},
            {2500, ParamPosX, 200},
            {2500, ParamPosY, -25}},
           "linear");
}

TEST(KeyFrameEvalModelProbe, FrameOffsetWeightedByZoom) {
  struct Case {
    const char* What;
    double Z0, X0, Z1, X1;
    bool Aspect;  // EnableAspect with Aspect 1 on a 200 x 100 picture: AspectX 0.02
    double Expected;
  };
  const Case cases[] = {
      // Zoom 300 at half-way: r = 3 - 1 = 2; w0 = (2 - 1) x 10, w1 = (4 - 1) x 50;
      // (10 + (150 - 10) x 0.5) / 2 = 40 (linear would be 30).
      {"zoom in", 200, 10, 400, 50, false, 40},
      // Current zoom 75: r = -0.25, not above 0: linear.
      {"zoom below 100", 50, 10, 100, 50, false, 30},
      // Equal zooms: linear.
      {"equal zoom", 300, 10, 300, 50, false, 30},
      // AspectX 0.02: r = 75 x 0.02 - 1 = 0.5; w0 = 0, w1 = 50; 25 / 0.5 = 50.
      {"aspect", 50, 10, 100, 50, true, 50},
  };
  for (const Case& c : cases) {
    kyvtest::ShowBuilder show;
    kyvtest::ShowBlock& obj = show.AddSlide(3000).Object("Obj", "Image");
    if (c.Aspect) obj.Set("EnableAspect", true).Set("Aspect", 1);
    obj.KeyPoint(0).Set("Zoom", c.Z0).Set("OffsX", c.X0).Set("OffsY", 4);
    obj.KeyPoint(1000).Set("Zoom", c.Z1).Set("OffsX", c.X1).Set("OffsY", 4);
    Loaded r = LoadObj(show, 3000);
    if (c.Aspect) r.Props->ApplyAspect({200, 100});
    r.Props->Evaluate(500, false);
    EXPECT_NEAR(r.Props->Values[ParamFrameS], (c.Z0 + c.Z1) / 2, 1e-3) << c.What;
    EXPECT_NEAR(r.Props->Values[ParamFrameX], c.Expected, 1e-3) << c.What;
    // Equal offsets are never reweighted (AspectY stays 0.01 in every case).
    EXPECT_NEAR(r.Props->Values[ParamFrameY], 4, 1e-4) << c.What;
  }
}

TEST(KeyFrameEvalModelProbe, WalksMatchFreshEvaluation) {
  // Key frames with different group sets, a smoothed path and a tail modifier.
  kyvtest::ShowBuilder show;
  kyvtest::ShowBlock& obj = show.AddSlide(6000).Object("Obj", "Image");
  obj.KeyPoint(0).Position(0, 0).Set("Opacity", 0).Set("Zoom", 100).Set("OffsX", 0);
  obj.KeyPoint(700).Groups(1 | 4).Set("Opacity", 80).Set("ScaleX", 50);
  kyvtest::ShowBlock& k2 = obj.KeyPoint(1500).Groups(2 | 128).Position(60, 20);
  k2.Set("Zoom", 250).Set("OffsX", 30).Mod("Pos.", "smooth").Set("Smooth", 80);
  obj.KeyPoint(1500).Groups(1).Set("Opacity", 20);
  obj.KeyPoint(2600).Position(-40, 90).Set("Opacity", 60).Set("Zoom", 180).Set("OffsX", -20);
  kyvtest::ShowBlock& k5 = obj.KeyPoint(4000).Groups(1 | 2 | 8).Position(10, 10);
  k5.Set("Opacity", 100).Set("Angle", 45).Mod("Opacity", "value-t*50");
  const std::vector<double> times = {-200, 0,    350,  700,  701,  1499, 1500, 1501,
                                     2000, 2600, 3100, 3999, 4000, 5000, 6000, 7000};
  std::vector<std::vector<float>> fresh;
  for (double t : times) {
    Loaded f = LoadObj(show, 6000);
    f.Props->Evaluate(t, false);
    fresh.emplace_back(f.Props->Values.begin(), f.Props->Values.end());
  }
  Loaded r = LoadObj(show, 6000);
  std::vector<std::size_t> order;
  for (std::size_t i = 0; i < times.size(); ++i) order.push_back(i);        // forwards
  for (std::size_t i = times.size(); i-- > 0;) order.push_back(i);          // backwards
  for (std::size_t i : {3, 12, 0, 14, 6, 9, 1, 15, 5}) order.push_back(i);  // jumps
  for (std::size_t i : order) {
    r.Props->Evaluate(times[i], false);
    for (int p = 0; p < KyvParamCount; ++p)
      EXPECT_NEAR(r.Props->Values[p], fresh[i][p], 1e-4) << "t " << times[i] << " param " << p;
  }
  // Spot checks by hand. Opacity keys at 0 (0), 700 (80), 1500 (20), 2600 (60), 4000 (100):
  // at 350 it is 40, at 2000 20 + 40 x 500 / 1100; after 4000 the tail modifier subtracts
  // 50 x (t - 4000) / 2000: 75 at 5000. ScaleX runs from 50 at 700 to the default 100 of the key
  // at 2600 (k2 and k3 lack the group); Angle from 0 at 2600 to 45 at 4000.
  ExpectAt(*r.Props,
           {{350, ParamOpacity, 40},
            {2000, ParamOpacity, 20 + 40.0 * 500 / 1100},
            {5000, ParamOpacity, 75},
            {1100, ParamScaleX, 50 + 50.0 * 400 / 1900},
            {3300, ParamAngle, 22.5}},
           "spot checks");
}

TEST(KeyFrameEvalModelProbe, LoneKeyFrameGroupsAndEdits) {
  // Only the Opacity group is defined: the ScaleX in the block is not read.
  kyvtest::ShowBuilder show;
  show.AddSlide(3000)
      .Object("Obj", "Image")
      .KeyPoint(500)
      .Groups(1)
      .Set("Opacity", 30)
      .Set("ScaleX", 50);
  Loaded r = LoadObj(show, 3000);
  ExpectAt(*r.Props, {{0, ParamOpacity, 30}, {0, ParamScaleX, 100}, {2000, ParamScaleX, 100}},
           "undefined group");
  EXPECT_EQ(r.Props->Segments[GroupColor].Last, -1);
  // A written value is seen by the next evaluation, at the same time too.
  SetKeyValue(r.Props->KeyFrame(0), ParamScaleX, 40);
  ExpectAt(*r.Props, {{2000, ParamScaleX, 40}, {2000, ParamOpacity, 30}}, "after a write");
}

}  // namespace
}  // namespace kyv
