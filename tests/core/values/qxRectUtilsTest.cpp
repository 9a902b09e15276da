/*
 * Checks the growing rectangle list, its reference-counted wrapper and the in-place offset. Items
 * is sized to the capacity, so Count, not Items.size(), tells how many entries are in use.
 */
#include "core/values/qxRectUtils.h"

#include <gtest/gtest.h>

#include "core/base/TRef.h"
#include "core/base/kvExceptions.h"

namespace kyv {
namespace {

TEST(QxRectUtilsTest, AddGrowsAndRefusesEmpty) {
  TRectList list;
  // Zero width, zero height and a left edge beyond the right are all refused with -1, and Count
  // stays 0.
  EXPECT_EQ(list.Add({0, 0, 0, 5}), -1);
  EXPECT_EQ(list.Add({0, 5, 3, 5}), -1);
  EXPECT_EQ(list.Add({4, 0, 3, 5}), -1);
  EXPECT_EQ(list.Count, 0);
  // Capacity starts at 4 and doubles when an entry no longer fits: the fifth Add makes it 8, the
  // ninth 16.
  const std::size_t capacities[] = {4, 4, 4, 4, 8, 8, 8, 8, 16};
  for (int i = 0; i < 9; ++i) {
    EXPECT_EQ(list.Add({i, 0, i + 1, 1}), i);
    EXPECT_EQ(list.Items.size(), capacities[i]) << i;
  }
  EXPECT_EQ(list.Items[8], (TRect{8, 0, 9, 1}));
  list.Clear();
  EXPECT_EQ(list.Count, 0);
  EXPECT_TRUE(list.Items.empty());
}

TEST(QxRectUtilsTest, AddAssertsWhenDoublingIsNotEnough) {
  TRectList list;
  list.Add({0, 0, 1, 1});
  list.Count = 9;  // capacity 4 → 8 still too small
  try {
    list.Add({0, 0, 1, 1});
    FAIL() << "no assertion";
  } catch (const EAssertionFailed& e) {
    EXPECT_EQ(e.Message(), " (qxRectUtils, line 74)");
  }
  list.Count = -1;
  EXPECT_THROW(list.Add({0, 0, 1, 1}), EAssertionFailed);
}

TEST(QxRectUtilsTest, ContainsPointExcludesRightAndBottom) {
  TRectList list;
  list.Add({10, 20, 30, 40});
  struct {
    int x, y;
    bool in;
  } cases[] = {{10, 20, true}, {29, 39, true},  {30, 25, false}, {15, 40, false},
               {9, 25, false}, {15, 19, false}, {20, 30, true}};
  // Left and top belong to the rectangle, right and bottom do not: x = 29 is inside, x = 30
  // outside.
  for (const auto& c : cases) EXPECT_EQ(list.ContainsPoint(c.x, c.y), c.in) << c.x << "," << c.y;
  list.Add({100, 100, 101, 101});
  EXPECT_TRUE(list.ContainsPoint(100, 100));
  EXPECT_FALSE(TRectList().ContainsPoint(0, 0));
}

TEST(QxRectUtilsTest, WrapperKeepsItsOwnCopy) {
  TRectList list;
  list.Add({1, 2, 3, 4});
  auto w = MakeRef<TRectListWrapper>(list);
  // Clearing the source afterwards shows that the wrapper shares no storage with it.
  list.Clear();
  ASSERT_EQ(w->List.Count, 1);
  EXPECT_EQ(w->List.Items[0], (TRect{1, 2, 3, 4}));

  TRect r{1, 2, 3, 4};
  OffsetRectBy(r, -1, 10);
  EXPECT_EQ(r, (TRect{0, 12, 2, 14}));
}

}  // namespace
}  // namespace kyv
