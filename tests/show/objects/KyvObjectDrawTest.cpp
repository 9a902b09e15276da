// Drawing a slide's objects through the real draw manager on the off-screen device: which
// objects draw their content, and that drawing commits the state the compositor reads.
#include <gtest/gtest.h>

#include <functional>

#include "tests/compositor/draw/DrawerFixture.h"
#include "tests/show/objects/KyvObjectFixture.h"

namespace kyvtest {
namespace {

class KyvObjectDrawTest : public DrawerScreen<64, 36> {
 protected:
  // Draws the slide as the frame's root item.
  void DrawSlide(SlideTree& tree) {
    ASSERT_TRUE(Frame([&](T3DDrawer* d) { tree.Slide->Draw(d); }));
  }
};

struct DrawCase {
  const char* Name;
  std::function<void(ShowBlock& parent, ShowBlock& parentKey)> Setup;
  int ParentDraws;
  int ChildDraws;
};

const DrawCase DrawCases[] = {
    {"plain", [](ShowBlock&, ShowBlock&) {}, 1, 1},
    // A group drawn as one layer at opacity 0 is skipped whole.
    {"nested opacity 0",
     [](ShowBlock& p, ShowBlock& k) {
       p.Set("NestedOpacity", true);
       k.Set("Opacity", 0);
     },
     0, 0},
    {"nested opacity 50",
     [](ShowBlock& p, ShowBlock& k) {
       p.Set("NestedOpacity", true);
       k.Set("Opacity", 50);
     },
     1, 1},
    // Without the layer each object decides for itself.
    {"opacity 0, not nested", [](ShowBlock&, ShowBlock& k) { k.Set("Opacity", 0); }, 1, 1},
    // Outside its visibility window the parent still lets its children draw.
    {"parent not shown yet", [](ShowBlock& p, ShowBlock&) { p.Set("DeltaTime1", 3000); }, 0, 1},
    // A hidden side with ChildInvis stops the subtree.
    {"hidden subtree",
     [](ShowBlock& p, ShowBlock&) {
       p.Set("HideMode", 2);
       p.Set("ChildInvis", true);
     },
     0, 0},
    // A failing object costs only its own content.
    {"content throws", [](ShowBlock& p, ShowBlock&) { p.Set("Throw", true); }, 1, 1},
};

TEST_F(KyvObjectDrawTest, WhoDrawsAndEverythingCommits) {
  for (const DrawCase& c : DrawCases) {
    ShowBuilder show;
    ShowBlock& p = show.AddSlide(5000).Object("P", "Box").Set("W", 32).Set("H", 18);
    ShowBlock& key = p.KeyPoint(0);
    p.Object("C", "Box").Set("W", 16).Set("H", 9).KeyPoint(0);
    c.Setup(p, key);
    SlideTree tree(show, 1, W, H);
    tree.SetTime(100);
    EXPECT_TRUE(tree.Slide->IsChanged()) << c.Name;
    DrawSlide(tree);
    TTestObject& parent = tree.At("P");
    TTestObject& child = tree.At("C");
    EXPECT_EQ(parent.Draws, c.ParentDraws) << c.Name;
    EXPECT_EQ(child.Draws, c.ChildDraws) << c.Name;
    // Whatever was drawn, the whole tree's state is committed.
    EXPECT_FALSE(tree.Slide->IsChanged()) << c.Name;
    EXPECT_EQ(parent.CommittedOpacity, parent.GetOpacity()) << c.Name;
    EXPECT_EQ(child.Props->SavedVersion, child.Props->Version) << c.Name;
    // An unchanged time changes nothing; a move does.
    tree.SetTime(100);
    EXPECT_FALSE(tree.Slide->IsChanged()) << c.Name;
  }
}

TEST_F(KyvObjectDrawTest, MovingObjectChangesUntilDrawn) {
  ShowBuilder show;
  ShowBlock& box = show.AddSlide(5000).Object("Box", "Box").Set("W", 32).Set("H", 18);
  box.KeyPoint(0).Position(0, 0);
  box.KeyPoint(1000).Position(100, 0);
  SlideTree tree(show, 1, W, H);
  tree.SetTime(0);
  DrawSlide(tree);
  tree.SetTime(500);
  EXPECT_TRUE(tree.At("Box").TransformChanged);
  EXPECT_TRUE(tree.Slide->IsChanged());
  DrawSlide(tree);
  EXPECT_FALSE(tree.Slide->IsChanged());
  EXPECT_EQ(tree.Slide->GetReadyState(D.Get(), 500), ReadyAll);
}

}  // namespace
}  // namespace kyvtest
