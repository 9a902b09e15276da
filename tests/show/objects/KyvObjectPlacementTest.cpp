// Placement of show objects on a 1920 x 1080 slide whose camera sits at (960, 540, -1080):
// origin, axes and content offset from the animated values and the fit, position and centre
// modes; the visibility window; which side faces the camera; hit tests through the camera; the
// measured on-screen size. Expected values are worked out by hand in the comments.
#include <gtest/gtest.h>

#include <cmath>

#include <functional>
#include <string>
#include <vector>

#include "tests/show/objects/KyvObjectFixture.h"

namespace kyvtest {
namespace {

void ExpectPoint(const T3DPoint& p, const T3DPoint& want, const char* what) {
  EXPECT_NEAR(p.x, want.x, 1e-3) << what;
  EXPECT_NEAR(p.y, want.y, 1e-3) << what;
  EXPECT_NEAR(p.z, want.z, 1e-3) << what;
}

struct PlacementCase {
  const char* Name;
  std::function<void(ShowBlock& object, ShowBlock& key)> Setup;
  T3DPoint Origin;
  T3DPoint AxisX;
  T3DPoint AxisY;
  T3DPoint AxisZ;
  TFloatPoint Offset;
};

// A 192 x 108 box placed into the slide gets the fit factor 10 (1920 / 192 = 1080 / 108).
const PlacementCase PlacementCases[] = {
    {"centred",
     [](ShowBlock&, ShowBlock&) {},
     {960, 540, 0},
     {10, 0, 0},
     {0, 10, 0},
     {0, 0, 10},
     {-96, -54}},
    // Percent of half the parent from its centre: 100 reaches the right edge.
    {"pos right edge",
     [](ShowBlock&, ShowBlock& k) { k.Position(100, 0); },
     {1920, 540, 0},
     {10, 0, 0},
     {0, 10, 0},
     {0, 0, 10},
     {-96, -54}},
    {"pos top left",
     [](ShowBlock&, ShowBlock& k) { k.Position(-100, -100); },
     {0, 0, 0},
     {10, 0, 0},
     {0, 10, 0},
     {0, 0, 10},
     {-96, -54}},
    // 200 percent of half the parent's height along z: 1080.
    {"pos z",
     [](ShowBlock&, ShowBlock& k) { k.Set("ZPos", 200); },
     {960, 540, 1080},
     {10, 0, 0},
     {0, 10, 0},
     {0, 0, 10},
     {-96, -54}},
    {"absolute",
     [](ShowBlock& o, ShowBlock& k) { o.Set("PosMode", "absolute"), k.Position(10, 20); },
     {970, 560, 0},
     {10, 0, 0},
     {0, 10, 0},
     {0, 0, 10},
     {-96, -54}},
    // Centre 100 puts the pivot on the content's right edge, -100 on its left edge.
    {"centre right",
     [](ShowBlock&, ShowBlock& k) { k.Center(100, 0); },
     {960, 540, 0},
     {10, 0, 0},
     {0, 10, 0},
     {0, 0, 10},
     {-192, -54}},
    {"centre left bottom",
     [](ShowBlock&, ShowBlock& k) { k.Center(-100, 100); },
     {960, 540, 0},
     {10, 0, 0},
     {0, 10, 0},
     {0, 0, 10},
     {0, -108}},
    // 100 x 50 into 1920 x 1080: min(19.2, 21.6) = 19.2; covering: 1 / min(100/1920, 50/1080)
    // = 21.6.
    {"place into",
     [](ShowBlock& o, ShowBlock&) { o.Set("W", 100).Set("H", 50); },
     {960, 540, 0},
     {19.2f, 0, 0},
     {0, 19.2f, 0},
     {0, 0, 19.2f},
     {-50, -25}},
    {"cover",
     [](ShowBlock& o, ShowBlock&) { o.Set("W", 100).Set("H", 50).Set("FitMode", "COVER"); },
     {960, 540, 0},
     {21.6f, 0, 0},
     {0, 21.6f, 0},
     {0, 0, 21.6f},
     {-50, -25}},
    {"unknown fit name",
     [](ShowBlock& o, ShowBlock&) { o.Set("FitMode", "Stretch"); },
     {960, 540, 0},
     {10, 0, 0},
     {0, 10, 0},
     {0, 0, 10},
     {-96, -54}},
    // No fit: the box keeps its own size (factor 1), and Scale still applies.
    {"fit none",
     [](ShowBlock& o, ShowBlock& k) { o.Set("FitMode", "none"), k.Set("ScaleX", 300); },
     {960, 540, 0},
     {3, 0, 0},
     {0, 1, 0},
     {0, 0, 1},
     {-96, -54}},
    // An absolute centre moves the pivot by pixels of the box from the content's centre, as an
    // absolute position moves the origin by pixels of the parent: (-30 - 96, 20 - 54).
    {"centre absolute",
     [](ShowBlock& o, ShowBlock& k) { o.Set("CenterMode", "Absolute"), k.Center(30, -20); },
     {960, 540, 0},
     {10, 0, 0},
     {0, 10, 0},
     {0, 0, 10},
     {-126, -34}},
    // Z uses Scale.Y like the Y axis.
    {"scale",
     [](ShowBlock&, ShowBlock& k) { k.Set("ScaleX", 50).Set("ScaleY", 200); },
     {960, 540, 0},
     {5, 0, 0},
     {0, 20, 0},
     {0, 0, 20},
     {-96, -54}},
    // About z by 90 degrees: the X axis turns to +y (clockwise on a y-down screen), Y to -x.
    {"angle 90",
     [](ShowBlock&, ShowBlock& k) { k.Set("Angle", 90); },
     {960, 540, 0},
     {0, 10, 0},
     {-10, 0, 0},
     {0, 0, 10},
     {-96, -54}},
    // About y by 180 degrees: X and Z reverse.
    {"angle y 180",
     [](ShowBlock&, ShowBlock& k) { k.Set("AngleY", 180); },
     {960, 540, 0},
     {-10, 0, 0},
     {0, 10, 0},
     {0, 0, -10},
     {-96, -54}},
    // About x by 90 degrees: Y turns to -z (row 1 = (0, cos, -sin)), Z to +y.
    {"angle x 90",
     [](ShowBlock&, ShowBlock& k) { k.Set("AngleX", 90); },
     {960, 540, 0},
     {10, 0, 0},
     {0, 0, -10},
     {0, 10, 0},
     {-96, -54}},
};

class PlacementTest : public ::testing::TestWithParam<PlacementCase> {};

TEST_P(PlacementTest, FrameAndContentOffset) {
  const PlacementCase& c = GetParam();
  ShowBuilder show;
  ShowBlock& box = show.AddSlide(5000).Object("Box", "Box").Set("W", 192).Set("H", 108);
  ShowBlock& key = box.KeyPoint(0);
  c.Setup(box, key);
  SlideTree tree(show);
  tree.SetTime(0);
  TTestObject& o = tree.At("Box");
  EXPECT_TRUE(o.FrameValid);
  ExpectPoint(o.Frame.Origin, c.Origin, "origin");
  ExpectPoint(o.Frame.A1, c.AxisX, "x axis");
  ExpectPoint(o.Frame.A2, c.AxisY, "y axis");
  ExpectPoint(o.Frame.A3, c.AxisZ, "z axis");
  EXPECT_FLOAT_EQ(o.ContentOffset.x, c.Offset.x);
  EXPECT_FLOAT_EQ(o.ContentOffset.y, c.Offset.y);
}

INSTANTIATE_TEST_SUITE_P(Cases, PlacementTest, ::testing::ValuesIn(PlacementCases),
                         [](const auto& info) {
                           std::string name = info.param.Name;
                           for (char& ch : name)
                             if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
                           return name;
                         });

TEST(KyvObjectPlacementTest, ChildPlacesInItsParentsFrame) {
  // Parent: 192 x 108 fitted (factor 10), turned 90 degrees about z: X axis (0, 10, 0).
  // Child: 96 x 54 fitted into the parent (factor 2), at Pos.X 100 of the parent: 96 parent
  // pixels along the parent's X axis from its pivot, (960, 540 + 960); axes 2 x the parent's.
  ShowBuilder show;
  ShowBlock& parent = show.AddSlide(5000).Object("P", "Box").Set("W", 192).Set("H", 108);
  parent.KeyPoint(0).Set("Angle", 90);
  ShowBlock& child = parent.Object("C", "Box").Set("W", 96).Set("H", 54);
  child.KeyPoint(0).Position(100, 0);
  SlideTree tree(show);
  tree.SetTime(0);
  TTestObject& c = tree.At("C");
  ExpectPoint(c.Frame.Origin, {960, 1500, 0}, "origin");
  ExpectPoint(c.Frame.A1, {0, 20, 0}, "x axis");
  ExpectPoint(c.Frame.A2, {-20, 0, 0}, "y axis");
}

TEST(KyvObjectPlacementTest, ZeroSideUnderPlaceIntoGivesAZeroScaleFrame) {
  ShowBuilder show;
  show.AddSlide(5000).Object("Flat", "Box").Set("W", 0).Set("H", 108).KeyPoint(0);
  SlideTree tree(show);
  tree.SetTime(0);
  TTestObject& o = tree.At("Flat");
  EXPECT_EQ(o.ScaleX, 0);
  EXPECT_FALSE(o.FrameValid);
  // Nothing to hit, and no host to ask for an update.
  float x = 0, y = 0;
  EXPECT_FALSE(o.ScreenToLocal({960, 540}, x, y));
}

TEST(KyvObjectPlacementTest, ZeroSideUnderCoverGivesAZeroScaleFrameNotAnInfiniteOne) {
  ShowBuilder show;
  show.AddSlide(5000)
      .Object("Flat", "Box")
      .Set("W", 0)
      .Set("H", 108)
      .Set("FitMode", "Cover")
      .KeyPoint(0);
  SlideTree tree(show);
  tree.SetTime(0);
  TTestObject& o = tree.At("Flat");
  EXPECT_EQ(o.ScaleX, 0);
  EXPECT_EQ(o.ScaleY, 0);
  EXPECT_FALSE(o.FrameValid);
  TFloatPoint corners[4];
  o.ProjectCorners(corners, 0);
  for (const TFloatPoint& c : corners) EXPECT_TRUE(std::isfinite(c.x) && std::isfinite(c.y));
}

TEST(KyvObjectPlacementTest, CornersProjectThroughTheSlideCamera) {
  // A full-slide box 540 pixels nearer the camera (ZPos -100): depth 0.5 z - (-1080) = 810,
  // so screen x = 960 - (960 - x) * 1080 / 810: corner (0, 0) lands at (-320, -180).
  ShowBuilder show;
  ShowBlock& box = show.AddSlide(5000).Object("Box", "Box").Set("W", 192).Set("H", 108);
  box.KeyPoint(0).Set("ZPos", -100);
  SlideTree tree(show);
  tree.SetTime(0);
  TTestObject& o = tree.At("Box");
  TFloatPoint p[4];
  o.ProjectCorners(p, 0);
  const TFloatPoint want[4] = {{-320, -180}, {2240, -180}, {2240, 1260}, {-320, 1260}};
  for (int i = 0; i < 4; ++i) {
    EXPECT_NEAR(p[i].x, want[i].x, 1e-2) << i;
    EXPECT_NEAR(p[i].y, want[i].y, 1e-2) << i;
  }
  // Inflating moves each corner outwards along the unit axes, whatever the scale.
  T3DPoint c[4];
  o.GetCorners(c, 2);
  ExpectPoint(c[0], {-2, -2, -540}, "top left");
  ExpectPoint(c[2], {1922, 1082, -540}, "bottom right");
}

TEST(KyvObjectPlacementTest, VisibilityWindowEdges) {
  // Slide 2 runs 1000..5000 ms; the object shows 200 ms late and hides 300 ms early. (The
  // window's margin is 1e-5 ms; 1200 - 1e-5 itself rounds to just inside it in doubles.)
  ShowBuilder show;
  show.AddSlide(1000);
  show.AddSlide(4000)
      .Object("Box", "Box")
      .Set("W", 10)
      .Set("H", 10)
      .Set("DeltaTime1", 200)
      .Set("DeltaTime2", 300)
      .KeyPoint(0);
  SlideTree tree(show, 2);
  TTestObject& o = tree.At("Box");
  EXPECT_DOUBLE_EQ(o.GetShowTime(), 1200);
  EXPECT_DOUBLE_EQ(o.GetHideTime(), 4700);
  const struct {
    double T;
    bool Visible;
  } cases[] = {{1200 - 2e-5, false}, {1200, true},         {3000, true},
               {4700 + 5e-6, true},  {4700 + 2e-5, false}, {999, false}};
  for (const auto& c : cases) {
    tree.SetTime(c.T);
    EXPECT_EQ(o.Visible, c.Visible) << "t = " << c.T;
  }
  // A change of visibility is a change of the drawing state.
  o.CommitState(false);
  tree.SetTime(3000);
  EXPECT_TRUE(o.TransformChanged);
}

TEST(KyvObjectPlacementTest, VisibilityAtTheSlideStartAndEnd) {
  ShowBuilder show;
  show.AddSlide(2000).Object("Box", "Box").Set("W", 10).Set("H", 10).KeyPoint(0);
  SlideTree tree(show);
  TTestObject& o = tree.At("Box");
  tree.SetTime(-0.00001);
  EXPECT_FALSE(o.Visible);
  tree.SetTime(2000 + 5e-6);
  EXPECT_TRUE(o.Visible);
}

TEST(KyvObjectPlacementTest, OriginTimesOfTheSlide) {
  ShowBuilder show;
  show.AddSlide(1000);
  show.AddSlide(4000).Object("Box", "Box").KeyPoint(0);
  SlideTree tree(show, 2);
  tree.Slide->InTrans = 300;
  tree.Slide->OutTrans = 500;
  TTestObject& o = tree.At("Box");
  EXPECT_EQ(o.GetOriginTime(OriginSlideBegin), 1000);
  EXPECT_EQ(o.GetOriginTime(OriginPrevEffectEnd), 1300);
  EXPECT_EQ(o.GetOriginTime(OriginNextEffectBegin), 5000);
  EXPECT_EQ(o.GetOriginTime(OriginSlideEnd), 5500);
  EXPECT_THROW(o.GetOriginTime(4), EAssertionFailed);
}

struct SideCase {
  const char* Name;
  int HideMode;
  bool ChildInvis;
  float AngleY;
  bool VisibleSide;
  bool Hidden;  // of the object and its child
};

TEST(KyvObjectPlacementTest, HiddenSidesAndSubtrees) {
  const SideCase cases[] = {
      {"both sides shown", 0, true, 0, true, false},
      {"front hidden, front faces", 2, false, 0, false, false},
      {"front hidden, front faces, subtree", 2, true, 0, false, true},
      {"front hidden, back faces, subtree", 2, true, 180, true, false},
      {"back hidden, front faces", 1, true, 0, true, false},
      {"back hidden, back faces", 1, true, 180, false, true},
      {"both hidden, subtree", 3, true, 0, false, true},
      {"both hidden, subtree, back faces", 3, true, 180, false, true},
  };
  for (const SideCase& c : cases) {
    ShowBuilder show;
    ShowBlock& p = show.AddSlide(5000).Object("P", "Box").Set("W", 100).Set("H", 100);
    p.Set("HideMode", c.HideMode).Set("ChildInvis", c.ChildInvis);
    p.KeyPoint(0).Set("AngleY", c.AngleY);
    p.Object("C", "Box").Set("W", 10).Set("H", 10).KeyPoint(0);
    SlideTree tree(show);
    tree.SetTime(0);
    EXPECT_EQ(tree.At("P").IsVisibleSide(), c.VisibleSide) << c.Name;
    EXPECT_EQ(tree.At("P").Hidden, c.Hidden) << c.Name;
    EXPECT_EQ(tree.At("C").Hidden, c.Hidden) << c.Name;
  }
}

TEST(KyvObjectPlacementTest, HitTestsFindTheTopmostObjectThroughTheCamera) {
  // Both boxes fill 1920 x 960 around the slide centre (100 x 50 fitted by 19.2); Top is drawn
  // last and so asked first. Local points are in object pixels from the pivot.
  ShowBuilder show;
  ShowBlock& root = show.AddSlide(5000);
  root.Object("Bottom", "Box").Set("W", 100).Set("H", 50).KeyPoint(0);
  ShowBlock& top = root.Object("Top", "Box").Set("W", 100).Set("H", 50);
  top.KeyPoint(0).Position(50, 0);  // pivot at x = 1440
  SlideTree tree(show);
  tree.SetTime(0);

  TFloatPoint local;
  EXPECT_EQ(tree.Slide->ObjectAtPoint(1440 + 96, 540 - 19.2f * 5, local, {}), &tree.At("Top"));
  EXPECT_NEAR(local.x, 5, 1e-3);
  EXPECT_NEAR(local.y, -5, 1e-3);
  // Left of Top's content (x below 1440 - 960 = 480) only Bottom is hit.
  EXPECT_EQ(tree.Slide->ObjectAtPoint(400, 540, local, {}), &tree.At("Bottom"));
  EXPECT_NEAR(local.x, (400 - 960) / 19.2f, 1e-3);
  // Outside every content (above y = 540 - 480): nothing; the slide maps no points itself.
  EXPECT_EQ(tree.Slide->ObjectAtPoint(960, 30, local, {}), nullptr);
  // A filter passes over objects: the one below takes the point.
  auto skipTop = [&](TKyvObject* o) { return o != &tree.At("Top"); };
  EXPECT_EQ(tree.Slide->ObjectAtPoint(1500, 540, local, skipTop), &tree.At("Bottom"));
  // A shallow hit test asks the object alone.
  EXPECT_EQ(tree.At("Bottom").HitTest(1500, 540, local, false), &tree.At("Bottom"));
  EXPECT_EQ(tree.At("Bottom").HitTest(960, 30, local, false), nullptr);
}

TEST(KyvObjectPlacementTest, MeasuredPixelSizeFollowsDepthAndZoom) {
  // Far: a 192 x 108 box at z 0 fitted to 1920 x 1080: extent 1920 x 1080, depth factor 1.
  // Near: 540 nearer (z -540), camera distance d = -1080 / 0.5 = -2160: 1 / (1 - (-540 / -2160))
  // = 4 / 3. Its zoom (Frame.S) of 50 does not apply to a box, whose key frames drop the Frame
  // group; in an image it would halve the extent.
  ShowBuilder show;
  ShowBlock& root = show.AddSlide(5000);
  root.Object("Far", "Box").Set("W", 192).Set("H", 108).KeyPoint(0);
  ShowBlock& near = root.Object("Near", "Box").Set("W", 192).Set("H", 108);
  near.KeyPoint(0).Set("ZPos", -100);
  near.KeyPoint(1000).Set("ZPos", 0);
  ShowBlock& zoomed = root.Object("Zoomed", "Image").Set("W", 192).Set("H", 108);
  zoomed.KeyPoint(0).Set("Zoom", 50);
  SlideTree tree(show);

  std::vector<TKyvKeyFrame*> keys;
  tree.Slide->CollectKeyTimes(keys);
  ASSERT_EQ(keys.size(), 2u);  // times 0 and 1000, each once
  tree.Slide->ResetPixelExtent();
  for (TKyvKeyFrame* k : keys) {
    tree.SetTime(k->Time);
    for (std::int32_t i = 0; i < tree.Slide->ChildCount(); ++i)
      tree.Slide->GetChild(i)->AccumulatePixelExtent();
  }
  for (std::int32_t i = 0; i < tree.Slide->ChildCount(); ++i)
    tree.Slide->GetChild(i)->UpdatePixelSize(false, false);
  EXPECT_NEAR(tree.At("Far").PixelSize.x, 1920, 1e-2);
  EXPECT_NEAR(tree.At("Far").PixelSize.y, 1080, 1e-2);
  EXPECT_NEAR(tree.At("Near").PixelSize.x, 1920 * 4.0 / 3, 1e-2);
  EXPECT_NEAR(tree.At("Zoomed").PixelSize.x, 960, 1e-2);
}

TEST(KyvObjectPlacementTest, PixelSizeChangeReachesTheSubtreeButNotSiblings) {
  ShowBuilder show;
  ShowBlock& root = show.AddSlide(5000);
  ShowBlock& p = root.Object("P", "Box").Set("W", 100).Set("H", 100);
  p.KeyPoint(0);
  p.Object("C", "Box").Set("W", 100).Set("H", 100).KeyPoint(0);
  root.Object("S", "Box").Set("W", 100).Set("H", 100).KeyPoint(0);
  SlideTree tree(show);
  tree.SetTime(0);
  auto measure = [&](bool update) {
    tree.Slide->ResetPixelExtent();
    for (std::int32_t i = 0; i < tree.Slide->ChildCount(); ++i) {
      tree.Slide->GetChild(i)->AccumulatePixelExtent();
      tree.Slide->GetChild(i)->UpdatePixelSize(update, false);
    }
  };
  measure(false);
  for (const char* n : {"P", "C", "S"}) tree.At(n).SizeChanges = 0;
  // Only P's extent moves (set by hand, as a new key time would): C follows, S does not.
  measure(true);
  EXPECT_EQ(tree.At("P").SizeChanges, 0);
  tree.Slide->ResetPixelExtent();
  for (std::int32_t i = 0; i < tree.Slide->ChildCount(); ++i)
    tree.Slide->GetChild(i)->AccumulatePixelExtent();
  tree.At("P").ExtentX *= 2;
  for (std::int32_t i = 0; i < tree.Slide->ChildCount(); ++i)
    tree.Slide->GetChild(i)->UpdatePixelSize(true, false);
  EXPECT_EQ(tree.At("P").SizeChanges, 1);
  EXPECT_EQ(tree.At("C").SizeChanges, 1);
  EXPECT_EQ(tree.At("S").SizeChanges, 0);
}

TEST(KyvObjectPlacementTest, Helpers) {
  EXPECT_EQ(FitRatio({100, 100}, {0, 10}), 0);
  EXPECT_EQ(FitRatio({100, 100}, {10, 0}), 0);
  EXPECT_DOUBLE_EQ(FitRatio({100, 60}, {10, 10}), 6);
  const T3DPoint tiny = NormalizeVector3({1e-7f, 0, 0});
  EXPECT_EQ(tiny.x, 0);
  const T3DPoint unit = NormalizeVector3({3, 0, 4});
  EXPECT_FLOAT_EQ(unit.x, 0.6f);
  EXPECT_FLOAT_EQ(unit.z, 0.8f);
  const std::int32_t states[3] = {ReadyNone, ReadyPartly, ReadyAll};
  const std::int32_t combined[3][3] = {{0, 0, 0}, {0, 1, 1}, {0, 1, 2}};
  for (int a = 0; a < 3; ++a)
    for (int b = 0; b < 3; ++b)
      EXPECT_EQ(CombineReadyStates(states[a], states[b]), combined[a][b]) << a << b;
  float f = 1;
  EXPECT_FALSE(SetFloatIfChanged(f, 1 + 5e-7f));
  EXPECT_TRUE(SetFloatIfChanged(f, 1.01f));
  EXPECT_EQ(f, 1.01f);
  // Row i of the product is the sum of a[i][j] times row j of b.
  const TMatrix3 a{{{1, 2, 0}, {0, 1, 0}, {0, 0, 1}}}, b{{{1, 0, 0}, {0, 3, 0}, {0, 0, 1}}};
  const TMatrix3 p = MultiplyMatrix3(a, b);
  EXPECT_EQ(p[0][0], 1);
  EXPECT_EQ(p[0][1], 6);
  const T3DPoint v = TransformVector3({1, 1, 0}, a);
  EXPECT_EQ(v.x, 1);
  EXPECT_EQ(v.y, 3);
}

}  // namespace
}  // namespace kyvtest
