// The object tree over its records: reading an object's keys, reloading a changed tree (objects
// of records that remain are kept, the others are released without reaching back to their gone
// records), the lifetimes of parents and children, and colour grading through the grade holders.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/base/kvExceptions.h"
#include "core/logs/kvLog.h"
#include "show/model/qxKyvObjectFilters.h"
#include "tests/show/objects/KyvObjectFixture.h"

namespace kyvtest {
namespace {

TEST(KyvObjectTreeTest, ReadsItsKeysWithTheirDefaults) {
  ShowBuilder show;
  ShowBlock& root = show.AddSlide(5000);
  root.Object("Plain", "Box").KeyPoint(0);
  root.Object("Keyed", "Box")
      .Set("FitMode", "cover")
      .Set("PosMode", "ABSOLUTE")
      .Set("TranspForClick", true)
      .Set("TreeNode", false)
      .Set("NestedOpacity", true)
      .Set("BlurMode", 2)
      .Set("ShadowEnable", true)
      .Set("ShadowSize", 8)
      .Set("ShadowColor", 255)  // Windows colour 0x0000FF: red
      .Set("ShadowOpacity", 30)
      .Set("ShadowDistance", 4)
      .Set("ShadowAngle", 90)
      .Set("ShadowSpreadIndex", 3)
      .Set("3DShadow", true)
      .Set("HideMode", 2)
      .Set("ChildInvis", true)
      .Set("Action", "gotoslide(3)")
      .KeyPoint(0);
  root.Object("Odd", "Box").Set("HideMode", 3).Set("FitMode", "").KeyPoint(0);
  ColorConversionDisabled = true;
  SlideTree tree(show);
  ColorConversionDisabled = false;

  const TTestObject& p = tree.At("Plain");
  EXPECT_EQ(p.FitMode, TFitMode::PlaceInto);
  EXPECT_EQ(p.PosMode, TPosMode::Percent);
  EXPECT_EQ(p.CenterMode, TCenterMode::Percent);
  EXPECT_FALSE(p.TranspForClick);
  EXPECT_TRUE(p.TreeNode);
  EXPECT_FALSE(p.ShadowEnable);
  EXPECT_EQ(p.ShadowParams.Blur, 16);
  EXPECT_EQ(p.ShadowOpacity, 59);
  EXPECT_EQ(p.ShadowDistance, 1.5f);
  EXPECT_EQ(p.ShadowAngle, 45);
  EXPECT_EQ(p.ShadowParams.Contour, 0);
  EXPECT_FALSE(p.HideFront || p.HideBack || p.ChildInvis || p.ThreeDShadow);
  EXPECT_TRUE(p.Action.empty());
  EXPECT_EQ(p.Name.View(), "Plain");

  const TTestObject& k = tree.At("Keyed");
  EXPECT_EQ(k.FitMode, TFitMode::Cover);
  EXPECT_EQ(k.PosMode, TPosMode::Absolute);
  EXPECT_TRUE(k.TranspForClick);
  EXPECT_FALSE(k.TreeNode);
  EXPECT_TRUE(k.NestedOpacity);
  EXPECT_EQ(k.BlurMode, 2);
  EXPECT_TRUE(k.ShadowEnable);
  EXPECT_EQ(k.ShadowParams.Blur, 8);
  EXPECT_EQ(k.ShadowColor, (TFColor{0, 0, 255}));
  EXPECT_EQ(k.DisplayShadowColor, k.ShadowColor);
  EXPECT_EQ(k.ShadowOpacity, 30);
  EXPECT_EQ(k.ShadowDistance, 4);
  EXPECT_EQ(k.ShadowAngle, 90);
  EXPECT_EQ(k.ShadowParams.Contour, 3);
  EXPECT_TRUE(k.ThreeDShadow);
  EXPECT_TRUE(k.HideFront);
  EXPECT_FALSE(k.HideBack);
  EXPECT_TRUE(k.ChildInvis);
  EXPECT_EQ(k.Action, u"gotoslide(3)");
  // A shadow setting that changes marks the content changed.
  TTestObject& changed = tree.At("Keyed");
  changed.ContentChanged = false;
  changed.SetShadowDistance(4);
  EXPECT_FALSE(changed.ContentChanged);
  changed.SetShadowAngle(10);
  EXPECT_TRUE(changed.ContentChanged);

  const TTestObject& odd = tree.At("Odd");
  EXPECT_TRUE(odd.HideFront);
  EXPECT_TRUE(odd.HideBack);
  EXPECT_EQ(odd.FitMode, TFitMode::PlaceInto);
}

// A fit or centre mode without a placement rule of its own (the project's fuzz input had one):
// the object is placed, the slide plays on, and the log says so once per object however many
// frames place it.
TEST(KyvObjectTreeTest, ModesWithoutARuleOfTheirOwnArePlacedAndLoggedOnce) {
  for (const char* key : {"FitMode", "CenterMode"}) {
    ShowBuilder show;
    ShowBlock& slide = show.AddSlide(5000);
    for (const char* name : {"First", "Second"})
      slide.Object(name, "Box")
          .Set("W", 10)
          .Set("H", 10)
          .Set(key, key[0] == 'F' ? "None" : "Absolute")
          .KeyPoint(0);
    std::vector<std::u16string> lines;
    auto* log = new TLog;
    log->OutputMethod = [&](const std::u16string& line) { lines.push_back(line); };
    SetLog(log);
    {
      SlideTree tree(show);
      for (double t : {0.0, 100.0, 2000.0}) EXPECT_NO_THROW(tree.SetTime(t)) << key;
      for (const char* name : {"First", "Second"}) EXPECT_TRUE(tree.At(name).FrameValid) << key;
      tree.Load();  // the same objects read again are not logged again
      tree.SetTime(3000);
    }
    ResetLog();
    const std::u16string mode = key[0] == 'F' ? u"FitMode None" : u"CenterMode Absolute";
    std::vector<std::u16string> told;
    for (const std::u16string& line : lines)
      if (line.find(mode) != std::u16string::npos) told.push_back(line);
    ASSERT_EQ(told.size(), 2u) << key;
    EXPECT_NE(told[0].find(u"\"First\""), std::u16string::npos);
    EXPECT_NE(told[1].find(u"\"Second\""), std::u16string::npos);
  }
}

TEST(KyvObjectTreeTest, ARecordTakesOneObject) {
  ShowBuilder show;
  show.AddSlide(5000).Object("Box", "Box").KeyPoint(0);
  SlideTree tree(show);
  TKyvObjectProps* props = tree.At("Box").Props;
  EXPECT_EQ(props->BoundObject.Get(), &tree.At("Box"));
  EXPECT_THROW(NewKyvObject<TTestObject>(tree.Slide.Get(), props), EAssertionFailed);
  EXPECT_EQ(tree.Slide->ChildCount(), 1);
}

TEST(KyvObjectTreeTest, ReloadKeepsObjectsOfRemainingRecordsAndReleasesTheRest) {
  const int liveBefore = TTestObject::Live;
  ShowBuilder show;
  ShowBlock& root = show.AddSlide(5000);
  ShowBlock& a = root.Object("A", "Box");
  a.KeyPoint(0);
  a.Object("A1", "Box").Object("A11", "Text");
  root.Object("B", "Box");
  root.Object("C", "Image");
  root.Object("Nothing", "NoSuchType");
  {
    SlideTree tree(show);
    ASSERT_EQ(TTestObject::Live - liveBefore, 5);
    ASSERT_EQ(tree.Slide->ChildCount(), 3);  // a type without a class makes no object
    TKyvObject* b = tree.Find("B");
    TKyvObject* c = tree.Find("C");
    TKyvObject* a11 = tree.Find("A11");

    // Reordered: the same objects in the new order.
    root.MoveChild("C", 0);
    tree.Load();
    ASSERT_EQ(tree.Slide->ChildCount(), 3);
    EXPECT_EQ(tree.Slide->GetChild(0), c);
    EXPECT_EQ(tree.Slide->GetChild(2), b);
    EXPECT_EQ(tree.Find("A11"), a11);
    EXPECT_EQ(TTestObject::Live - liveBefore, 5);

    // A and its subtree vanish (their records go first); a new D comes.
    root.RemoveChild("A");
    root.Object("D", "Box");
    tree.Load();
    EXPECT_EQ(TTestObject::Live - liveBefore, 3);
    ASSERT_EQ(tree.Slide->ChildCount(), 3);
    EXPECT_EQ(tree.Slide->GetChild(0), c);
    EXPECT_EQ(tree.Slide->GetChild(1), b);
    EXPECT_EQ(tree.Find("D")->Parent, tree.Slide.Get());
    EXPECT_EQ(tree.Find("A"), nullptr);
    // Everything left still reads its own record.
    for (std::int32_t i = 0; i < tree.Slide->ChildCount(); ++i)
      EXPECT_EQ(tree.Slide->GetChild(i)->Props->BoundObject.Get(), tree.Slide->GetChild(i));
  }
  EXPECT_EQ(TTestObject::Live, liveBefore);
}

TEST(KyvObjectTreeTest, AChildThatOutlivesItsParentForgetsIt) {
  // The parent goes while its child is still held (here by the test): the child must not reach
  // back to it when it goes later.
  ShowBuilder show;
  ShowBlock& p = show.AddSlide(5000).Object("P", "Box");
  p.Object("C", "Box");
  TRef<TKyvObject> child;
  {
    SlideTree tree(show);
    child = TRef<TKyvObject>(tree.Find("C"));
    TRef<TKyvObject> parent(tree.Find("P"));
    tree.Slide->RemoveChild(parent.Get());
    EXPECT_EQ(parent->Parent, nullptr);
  }
  EXPECT_EQ(child->Parent, nullptr);
  child.Reset();
}

// Hands out one token per key frame as its "texture", and remembers what it was asked.
class TFakeGradeWrapper : public TColorGradeWrapper {
 public:
  static inline int Made = 0;
  explicit TFakeGradeWrapper(TObjectFilter* chain) : Chain(chain) { ++Made; }
  void SetFilter(TObjectFilter* chain) override { Chain = chain; }
  TCustomTexture* GetTexture(T3DScreen*, std::int32_t mode, TSysBitmap*) override {
    Mode = mode;
    return reinterpret_cast<TCustomTexture*>(&Token);
  }
  TObjectFilter* Chain;
  std::int32_t Mode = -1;
  char Token = 0;
};

TRef<TColorGradeWrapper> MakeFakeWrapper(TObjectFilter* chain) {
  return MakeRef<TFakeGradeWrapper>(chain);
}

TEST(KyvObjectTreeTest, ColorGradeBlendsTheTablesOfTheKeysAround) {
  // Key 0 mixes channels (HSL, a volume), key 1 maps each channel (BrightContrast, a ramp), key 2
  // has no filter.
  ShowBuilder show;
  ShowBlock& pic = show.AddSlide(5000).Object("Pic", "Image").Set("W", 10).Set("H", 10);
  pic.KeyPoint(0).Filter("HSL").Set("Hue", 90);
  ShowBlock& key1 = pic.KeyPoint(1000);
  key1.Filter("BrightContrast").Set("Bright", 10);
  pic.KeyPoint(2000);
  SlideTree tree(show);
  TTestObject& o = tree.At("Pic");
  TColorGradeInfo grade;

  const TColorGradeWrapperFactory old = ColorGradeWrapperHook.exchange(nullptr);
  struct Restore {
    TColorGradeWrapperFactory Old;
    ~Restore() { ColorGradeWrapperHook.store(Old); }
  } restore{old};

  // No grade tables in the program: no grading, whatever the filters.
  tree.SetTime(500);
  o.GetColorGrade(grade, nullptr);
  EXPECT_EQ(grade.Mode, 0);
  EXPECT_EQ(grade.TableA, nullptr);

  ColorGradeWrapperHook.store(&MakeFakeWrapper);
  auto holder = [&](int i) { return static_cast<TFakeGradeWrapper*>(o.ColorGrades.at(i).Get()); };
  auto token = [&](int i) { return reinterpret_cast<TCustomTexture*>(&holder(i)->Token); };

  // Half-way from key 0 to key 1: the volume level (3) wins; holders for the keys with filters.
  o.GetColorGrade(grade, nullptr);
  EXPECT_EQ(grade.Mode, 1);
  EXPECT_FLOAT_EQ(grade.Blend, 0.5f);
  EXPECT_EQ(grade.TableA, token(0));
  EXPECT_EQ(grade.TableB, token(1));
  EXPECT_EQ(holder(0)->Mode, 3);
  EXPECT_EQ(holder(0)->Chain, o.Props->KeyFrame(0)->Filters.Get());

  // From key 1 to key 2: the ramp level (2); key 2 gets a holder without a chain.
  tree.SetTime(1250);
  o.GetColorGrade(grade, nullptr);
  EXPECT_EQ(grade.Mode, 2);
  EXPECT_FLOAT_EQ(grade.Blend, 0.25f);
  EXPECT_EQ(grade.TableB, token(2));
  EXPECT_EQ(holder(2)->Chain, nullptr);
  EXPECT_EQ(holder(2)->Mode, 2);

  // After the last key: neither key has filters, no grading.
  tree.SetTime(2500);
  o.GetColorGrade(grade, nullptr);
  EXPECT_EQ(grade.Mode, 0);

  // An edit takes key 1's filter away: the holder the object kept for key 1 must not go on
  // grading with the released chain.
  ASSERT_TRUE(key1.RemoveChild("BrightContrast"));
  tree.Load();
  ASSERT_EQ(tree.Find("Pic"), &o);
  tree.SetTime(500);
  o.GetColorGrade(grade, nullptr);
  EXPECT_EQ(grade.Mode, 1);
  EXPECT_EQ(holder(1)->Chain, nullptr);
}

TEST(KyvObjectTreeTest, ColourGradeChangesAreTransformChanges) {
  ShowBuilder show;
  ShowBlock& pic = show.AddSlide(5000).Object("Pic", "Image").Set("W", 10).Set("H", 10);
  pic.KeyPoint(0).Filter("HSL").Set("Hue", 90);
  pic.KeyPoint(1000);
  pic.KeyPoint(2000);
  SlideTree tree(show);
  TTestObject& o = tree.At("Pic");
  const struct {
    double From, To;
    bool Changed;
  } cases[] = {
      {500, 500, false},    // nothing moved
      {500, 600, true},     // the blend between a filtered and a plain key moved
      {1200, 1300, false},  // between two keys without filters
      {1500, 500, true},    // filters came back
  };
  for (const auto& c : cases) {
    tree.SetTime(c.From);
    o.CommitState(true);
    tree.SetTime(c.To);
    EXPECT_EQ(o.TransformChanged, c.Changed) << c.From << " -> " << c.To;
  }
}

}  // namespace
}  // namespace kyvtest
