#include <gtest/gtest.h>

#include <cctype>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "core/base/TRef.h"
#include "core/documents/qxIni.h"
#include "core/streams/qxStream.h"
#include "show/model/qxKyvObjectProps.h"
#include "tests/show/IniText.h"

namespace kyv {
namespace {

struct Loaded {
  TRef<TIniFile> Doc;
  TRef<TKyvObjectProps> Props;
};

// Loads "[S]" + the object block.
Loaded LoadObject(const std::string& block, TKyvTiming timing) {
  Loaded l{ParseIniText("[S]\n" + block), MakeRef<TKyvObjectProps>()};
  l.Props->Load(l.Doc->FindSection(u"S")->FirstObject(), timing);
  return l;
}

constexpr float Tolerance = 1e-3f;

// Three key frames on a 2000 ms slide: a smoothed position path out of the first, a zoom change
// under a frame offset, an HSL filter and a modifier doubling Opacity on the second.
constexpr const char* ThreeKeys =
    "object Pic:Image\nGUID={pic}\n"
    "  object K0:KeyPoint\n  Time=0\n  Opacity=100\n  Position=0,0\n  ScaleX=100\n"
    "  Zoom=100\n  OffsX=0\n"
    "    object M:Mod\n    dst=Pos.\n    fn=smooth\n    Smooth=100\n    end\n"
    "  end\n"
    "  object K1:KeyPoint\n  Time=500\n  Opacity=60\n  Position=100,50\n  ScaleX=100\n"
    "  Zoom=200\n  OffsX=40\n"
    "    object HSL:Filter\n    Hue=180\n    end\n"
    "    object D:Mod\n    dst=Opacity\n    fn=value*2\n    end\n"
    "  end\n"
    "  object K2:KeyPoint\n  Time=1000\n  Opacity=20\n  Position=100,0\n  ScaleX=50\n"
    "  Zoom=200\n  OffsX=0\n  end\n"
    "end\n";

TEST(KeyFrameEval, ThreeKeysByHand) {
  Loaded l = LoadObject(ThreeKeys, {2000, 0, 0});
  TKyvObjectProps& p = *l.Props;
  ASSERT_EQ(p.KeyFrameCount(), 3);
  EXPECT_FLOAT_EQ(p.KeyFrame(0)->Smooth, 1.0f);
  EXPECT_EQ(p.KeyFrame(0)->Filters, nullptr);
  EXPECT_NE(p.KeyFrame(1)->Filters, nullptr);
  EXPECT_EQ(p.KeyFrame(1)->Mods.size(), 1u);

  struct Row {
    double t;
    float opacity, posX, posY, scaleX, frameS, frameX;
    std::int32_t k0, k1;
    double progress;  // of the Pos group
  } rows[] = {
      // Clamped to 0: the first key, progress 0.
      {-10, 100, 0, 0, 100, 100, 0, 0, 1, 0},
      {0, 100, 0, 0, 100, 100, 0, 0, 1, 0},
      // u = 0.5. Opacity 100 + (60 - 100) / 2. Position: K0 smooth 1, K1 smooth 0, Bezier with
      // P1 = 0 + (100 - 0) / 6 and P2 = 100 (x), P1 = 50 / 6 and P2 = 50 (y):
      // x = 0.375 * 16.667 + 0.375 * 100 + 0.125 * 100 = 56.25; y = 0.375 * 8.333 + 0.5 * 50.
      // Zoom 150; Frame.X weighted: r = 150 * 0.01 - 1 = 0.5, w1 = (2 - 1) * 40,
      // (0 + 40 * 0.5) / 0.5 = 40 (the linear value would be 20).
      {250, 80, 56.25f, 28.125f, 100, 150, 40, 0, 1, 0.5},
      // On K1: its value 60 doubled by K1's modifier; smooth 0 on K1 and K2: linear from here.
      {500, 120, 100, 50, 100, 200, 40, 1, 2, 0},
      // u = 0.5: (60 + (20 - 60) / 2) * 2; equal zooms: Frame.X linear.
      {750, 80, 100, 25, 75, 200, 20, 1, 2, 0.5},
      // On the last key; after it progress runs to 1 at the slide's end.
      {1000, 20, 100, 0, 50, 200, 0, 2, 2, 0},
      {1500, 20, 100, 0, 50, 200, 0, 2, 2, 0.5},
      {2000, 20, 100, 0, 50, 200, 0, 2, 2, 1},
      {2500, 20, 100, 0, 50, 200, 0, 2, 2, 1},
      // Backwards over two keys and one step back.
      {250, 80, 56.25f, 28.125f, 100, 150, 40, 0, 1, 0.5},
      {750, 80, 100, 25, 75, 200, 20, 1, 2, 0.5},
      // u = 0.998, w = 0.002: x = 3uw^2 * 16.667 + 3u^2w * 100 + u^3 * 100 = 99.9990,
      // y = 3uw^2 * 8.333 + 3u^2w * 50 + u^3 * 50 = 49.9995.
      {499, 60.08f, 99.999f, 49.9995f, 100, 199.8f, 40.0f, 0, 1, 0.998},
      {-10, 100, 0, 0, 100, 100, 0, 0, 1, 0},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.t);
    p.Evaluate(r.t, false);
    EXPECT_EQ(p.LastTime, r.t);
    EXPECT_NEAR(p.Values[ParamOpacity], r.opacity, Tolerance);
    EXPECT_NEAR(p.Values[ParamPosX], r.posX, 0.01f);
    EXPECT_NEAR(p.Values[ParamPosY], r.posY, 0.01f);
    EXPECT_NEAR(p.Values[ParamScaleX], r.scaleX, Tolerance);
    EXPECT_NEAR(p.Values[ParamFrameS], r.frameS, Tolerance);
    EXPECT_NEAR(p.Values[ParamFrameX], r.frameX, 0.01f);
    EXPECT_EQ(p.Segments[GroupPos].K0, r.k0);
    EXPECT_EQ(p.Segments[GroupPos].K1, r.k1);
    EXPECT_NEAR(p.Segments[GroupPos].Progress, r.progress, 1e-9);
    // The colour group runs with the others: its keys all define it.
    EXPECT_EQ(p.Segments[GroupColor].K0, r.k0);
    // Groups no key frame changes keep their defaults.
    EXPECT_FLOAT_EQ(p.Values[ParamAngle], 0.0f);
    EXPECT_FLOAT_EQ(p.Values[ParamScaleY], 100.0f);
  }
}

TEST(KeyFrameEval, LoneKeyWithModifiers) {
  // "t" is the progress of the destination's group; the ".T" modifier squares the Pos
  // progress, which "Pos.t" then reads.
  Loaded l = LoadObject(
      "object O:Image\nGUID={o}\n"
      "  object K:KeyPoint\n  Time=1000\n  Opacity=50\n  Position=10,20\n"
      "    object A:Mod\n    dst=Opacity\n    fn=value+t*100\n    end\n"
      "    object B:Mod\n    dst=Pos.T\n    fn=value*value\n    end\n"
      "    object C:Mod\n    dst=Pos.X\n    fn=value+Pos.t*8\n    end\n"
      "  end\n"
      "end\n",
      {2000, 0, 0});
  TKyvObjectProps& p = *l.Props;
  struct Row {
    double t;
    float opacity, posX;
    double opacityProgress, posProgress;
  } rows[] = {
      // Up to the key: its values, no modifier applied.
      {0, 50, 10, 0, 0},
      {1000, 50, 10, 0, 0},
      // Half-way to the end: progress 0.5; Pos progress squared 0.25; 10 + 0.25 * 8.
      {1500, 100, 12, 0.5, 0.25},
      {2000, 150, 18, 1, 1},
      // Not clamped for a single key.
      {3000, 250, 42, 2, 4},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.t);
    p.Evaluate(r.t, false);
    EXPECT_NEAR(p.Values[ParamOpacity], r.opacity, Tolerance);
    EXPECT_NEAR(p.Values[ParamPosX], r.posX, Tolerance);
    EXPECT_NEAR(p.Values[ParamPosY], 20, Tolerance);
    if (r.t > 1000) {
      EXPECT_NEAR(p.Segments[GroupOpacity].Progress, r.opacityProgress, 1e-9);
      EXPECT_NEAR(p.Segments[GroupPos].Progress, r.posProgress, 1e-9);
    }
    EXPECT_FLOAT_EQ(p.Values[ParamScaleX], 100);
  }
}

TEST(KeyFrameEval, LoneKeyWithoutModifiersHolds) {
  Loaded l = LoadObject(
      "object O:Image\nGUID={o}\n  object K:KeyPoint\n  Time=1000\n  Opacity=30\n"
      "  grps=1\n  end\nend\n",
      {2000, 0, 0});
  TKyvObjectProps& p = *l.Props;
  for (double t : {-100.0, 0.0, 999.0, 1000.0, 1500.0, 5000.0}) {
    p.Evaluate(t, false);
    EXPECT_FLOAT_EQ(p.Values[ParamOpacity], 30) << t;
    EXPECT_FLOAT_EQ(p.Values[ParamScaleX], 100) << t;  // group not defined by the key
  }
  EXPECT_EQ(p.Segments[GroupColor].Last, -1);
}

// Small cases, each a block, a time and expected values of one parameter.
struct SmallCase {
  const char* name;
  const char* keys;  // key frame blocks inside one Image object
  std::int32_t param;
  std::vector<std::pair<double, float>> expected;
};

void PrintTo(const SmallCase& c, std::ostream* os) {
  *os << c.name;
}

class KeyFrameEvalCases : public ::testing::TestWithParam<SmallCase> {};

TEST_P(KeyFrameEvalCases, Values) {
  const SmallCase& c = GetParam();
  Loaded l = LoadObject(std::string("object O:Image\nGUID={o}\n") + c.keys + "end\n", {1000, 0, 0});
  for (const auto& [t, value] : c.expected) {
    l.Props->Evaluate(t, false);
    EXPECT_NEAR(l.Props->Values[static_cast<std::size_t>(c.param)], value, Tolerance)
        << c.name << " at " << t;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Edges, KeyFrameEvalCases,
    ::testing::Values(SmallCase{"two keys at one time: no interpolation",
                                "object A:KeyPoint\nTime=500\nOpacity=10\nend\n"
                                "object B:KeyPoint\nTime=500\nOpacity=90\nend\n",
                                ParamOpacity,
                                {{0, 10}, {499.9, 10}, {500, 90}, {800, 90}, {100, 10}}},
                      SmallCase{"keys read out of order are sorted",
                                "object A:KeyPoint\nTime=800\nOpacity=0\nend\n"
                                "object B:KeyPoint\nTime=200\nOpacity=100\nend\n",
                                ParamOpacity,
                                {{200, 100}, {500, 50}, {800, 0}}},
                      SmallCase{"a key without the Pos bit is stepped over",
                                "object A:KeyPoint\nTime=0\nPosition=0,0\nend\n"
                                "object B:KeyPoint\nTime=250\ngrps=1\nOpacity=0\nend\n"
                                "object C:KeyPoint\nTime=500\nPosition=60,0\nend\n",
                                ParamPosX,
                                {{250, 30}, {375, 45}, {500, 60}}},
                      // Smooth 1 on A only. At u = 0.5 between B (t 250, x 0) and C (t 750, x 60),
                      // both unsmoothed: linear 30. Between A (x 0) and B with vPrev = A's own
                      // value and vNext = C (60): P1 = 0 + (0 - 0) / 6, P2 = 0: the path stays 0.
                      SmallCase{"smooth only on one key",
                                "object A:KeyPoint\nTime=0\nPosition=0,0\n"
                                "object S:Mod\ndst=Pos.\nfn=smooth\nSmooth=100\nend\nend\n"
                                "object B:KeyPoint\nTime=250\nPosition=0,0\nend\n"
                                "object C:KeyPoint\nTime=750\nPosition=60,0\nend\n",
                                ParamPosX,
                                {{125, 0}, {500, 30}}},
                      // vNext of the A..B segment is C, which has no Pos: its default 0. Smooth 1
                      // on B (set by a ".T" entry): P1 = 0, P2 = 100 - 1 * (0 - 0) / 6 = 100; at u
                      // = 0.25, 3 * 0.0625 * 0.75 * 100 + 0.015625 * 100 = 15.625 (linear: 25; with
                      // C's 40 taken: P2 = 93.333, 14.6875).
                      SmallCase{"neighbour without the group gives its default",
                                "object A:KeyPoint\nTime=0\nPosition=0,0\nend\n"
                                "object B:KeyPoint\nTime=500\nPosition=100,0\n"
                                "object S:Mod\ndst=Pos.T\nfn=smooth\nSmooth=100\nend\nend\n"
                                "object C:KeyPoint\nTime=1000\ngrps=1\nPosition=40,0\nend\n",
                                ParamPosX,
                                {{125, 15.625f}, {500, 100}, {1000, 100}}},
                      SmallCase{
                          "a disabled smooth entry keeps the path linear",
                          "object A:KeyPoint\nTime=0\nPosition=0,0\n"
                          "object S:Mod\ndst=Pos.\nfn=smooth\nSmooth=100\nDisable=1\nend\nend\n"
                          "object B:KeyPoint\nTime=500\nPosition=100,0\nend\n"
                          "object C:KeyPoint\nTime=1000\nPosition=100,0\nend\n",
                          ParamPosX,
                          {{250, 50}}},
                      // Zoom 50 -> 100, offset 0 -> 40: at u = 0.5 the current zoom 75 gives
                      // r = 0.75 - 1 < 0, so the offset is linear (the weighting would give 0).
                      SmallCase{"frame offset is linear when the zoom is not above the frame",
                                "object A:KeyPoint\nTime=0\nZoom=50\nOffsX=0\nend\n"
                                "object B:KeyPoint\nTime=1000\nZoom=100\nOffsX=40\nend\n",
                                ParamFrameX,
                                {{500, 20}}},
                      // Zoom 400 -> 200, offset 30 -> 0: at u = 0.5 zoom 300, r = 2,
                      // w0 = (4 - 1) * 30 = 90, w1 = 0: 45 / 2 = 22.5.
                      SmallCase{"frame offset weighted by the zooms",
                                "object A:KeyPoint\nTime=0\nZoom=400\nOffsY=30\nend\n"
                                "object B:KeyPoint\nTime=1000\nZoom=200\nOffsY=0\nend\n",
                                ParamFrameY,
                                {{500, 22.5f}, {0, 30}, {1000, 0}}},
                      SmallCase{"time is the integer before the point; origin offsets",
                                "object A:KeyPoint\nTime=100.9\nOpacity=0\nend\n"
                                "object B:KeyPoint\nTime=-200\nOrigin=slideend\nOpacity=100\nend\n",
                                ParamOpacity,
                                {{100, 0}, {450, 50}, {800, 100}}},
                      SmallCase{"a time that is no number counts as 0",
                                "object A:KeyPoint\nTime=abc\nOpacity=0\nend\n"
                                "object B:KeyPoint\nTime=1000\nOpacity=100\nend\n",
                                ParamOpacity,
                                {{0, 0}, {500, 50}}}),
    [](const auto& info) {
      std::string name;
      for (const char* p = info.param.name; *p; ++p)
        name += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
      return name;
    });

TEST(KeyFrameEval, RecursiveEvaluationKeepsTheTime) {
  Loaded l = LoadObject(
      "object P:Box\nGUID={p}\n"
      "  object A:KeyPoint\n  Time=0\n  Opacity=0\n  end\n"
      "  object B:KeyPoint\n  Time=1000\n  Opacity=100\n  end\n"
      "  object C:Image\n  GUID={c}\n"
      "    object K:KeyPoint\n    Time=1000\n    Opacity=40\n"
      "      object M:Mod\n      dst=Opacity\n      fn=value+t*10\n      end\n"
      "    end\n"
      "  end\n"
      "end\n",
      {2000, 0, 0});
  // The parent's clamp does not reach the child, whose lone key is not clamped.
  l.Props->Evaluate(4000, true);
  EXPECT_FLOAT_EQ(l.Props->Values[ParamOpacity], 100);
  TKyvObjectProps* child = l.Props->Child(0);
  EXPECT_EQ(child->LastTime, 4000);
  EXPECT_NEAR(child->Values[ParamOpacity], 40 + 3 * 10, Tolerance);
}

TEST(KeyFrameEval, RetimingACommittedRecordKeepsItsAnimation) {
  Loaded l = LoadObject(
      "object O:Image\nGUID={o}\n"
      "  object A:KeyPoint\n  Time=0\n  Opacity=0\n  end\n"
      "  object B:KeyPoint\n  Time=500\n  Opacity=100\n  end\n"
      "end\n",
      {1000, 0, 0});
  TKyvObjectProps& p = *l.Props;
  p.Evaluate(250, false);
  EXPECT_FLOAT_EQ(p.Values[ParamOpacity], 50);
  p.SavedVersion = p.Version;  // what drawing the object does
  p.SetTiming({2000, 0, 0}, 2);
  EXPECT_EQ(p.KeyFrame(1)->Time, 1000);
  p.Evaluate(500, false);
  EXPECT_FLOAT_EQ(p.Values[ParamOpacity], 50);
  p.Evaluate(1500, false);
  EXPECT_FLOAT_EQ(p.Values[ParamOpacity], 100);
}

}  // namespace
}  // namespace kyv
