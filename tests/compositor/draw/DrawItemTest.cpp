/*
 * Checks the parts of the draw manager's interface that need no screen: what an item answers when
 * it overrides nothing but Draw, how its two change flags combine, and how a size is fitted into a
 * bound. Each test works on plain values or on items it makes itself, so none depends on another.
 */
#include <gtest/gtest.h>

#include "compositor/draw/DrawManager3D3.h"

namespace kyv {
namespace {

class TPlainItem : public TDrawItem {
 public:
  void Draw(T3DDrawer*) override {}
};

TEST(DrawItemTest, DefaultsAskForDirectDrawing) {
  auto item = MakeRef<TPlainItem>();
  EXPECT_EQ(item->GetBlur(), 0.0f);
  EXPECT_EQ(item->GetOpacity(), 100.0f);
  EXPECT_FALSE(item->IsNestedOpacity());
  EXPECT_FALSE(item->IsNestedColorisation());
  EXPECT_FALSE(item->IsDynamicSlide());
  EXPECT_EQ(item->GetBlurMode(), 1);
  EXPECT_EQ(item->GetBokeh(), 0.5);
  EXPECT_EQ(item->GetBlurDirection(), 0.0);
  // Blend, TableA and Mode start out non-zero, so the checks below fail if GetColorGrade leaves
  // them untouched. The 8 is merely a non-null address to compare and must not be dereferenced.
  TColorGradeInfo grade{0.7f, reinterpret_cast<TCustomTexture*>(8), nullptr, 2};
  item->GetColorGrade(grade, nullptr);
  EXPECT_EQ(grade.Blend, 0.0f);
  EXPECT_EQ(grade.TableA, nullptr);
  EXPECT_EQ(grade.TableB, nullptr);
  EXPECT_EQ(grade.Mode, 0);
}

TEST(DrawItemTest, ChangedWhenEitherFlagIsSet) {
  struct Case {
    bool changed, childChanged, expected;
  };
  for (const Case& c : {Case{false, false, false}, Case{true, false, true}, Case{false, true, true},
                        Case{true, true, true}}) {
    auto item = MakeRef<TPlainItem>();
    item->Changed = c.changed;
    item->ChildChanged = c.childChanged;
    EXPECT_EQ(item->IsChanged(), c.expected) << c.changed << c.childChanged;
  }
}

TEST(DrawItemTest, FitSizes) {
  struct Case {
    // In these rows the two results differ only where the size already fits within the bound.
    TSize size, bound, noEnlarge, into;
  };
  // In the first row the width is the limit: 400 × 50 / 100 = 200. In the second, 100 × 480 / 640
  // = 75 for both functions.
  const Case cases[] = {
      {{100, 50}, {400, 400}, {100, 50}, {400, 200}},
      {{640, 480}, {100, 100}, {100, 75}, {100, 75}},
      // Equal aspects take the height branch.
      {{200, 100}, {100, 50}, {100, 50}, {100, 50}},
      // Ties round to even: 3 × 5 / 2 = 7.5 → 8 and 5 × 5 / 2 = 12.5 → 12.
      {{3, 2}, {100, 5}, {3, 2}, {8, 5}},
      {{5, 2}, {100, 5}, {5, 2}, {12, 5}},
      // Degenerate sizes and bounds give 0 for the side without a ratio.
      {{0, 0}, {100, 100}, {0, 0}, {0, 100}},
      {{100, 50}, {0, 0}, {0, 0}, {0, 0}},
      {{10, 0}, {100, 100}, {10, 0}, {100, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message()
                 << c.size.cx << "x" << c.size.cy << " in " << c.bound.cx << "x" << c.bound.cy);
    EXPECT_EQ(FitSizeNoEnlarge(c.size, c.bound), c.noEnlarge);
    EXPECT_EQ(FitSizeInto(c.size, c.bound), c.into);
  }
}

}  // namespace
}  // namespace kyv
