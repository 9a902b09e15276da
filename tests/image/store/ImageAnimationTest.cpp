/*
 * These tests pin down frame-time parsing, the default parameters with their equality test, and
 * the arithmetic of atlas cells. Each works on values alone, with no picture loaded. All
 * comparisons are exact, floats included, so a change in rounding fails here too.
 */
#include "image/store/ImageAnimation.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <limits>

using namespace kyv;
using ::testing::ElementsAreArray;

TEST(ImageAnimation, ParseFrameTimes) {
  struct Case {
    std::int32_t Count;
    const char* Text;
    std::vector<std::int32_t> Expected;
  };
  // The result has exactly Count entries, none when Count is zero or negative. The last parsed
  // value fills what is missing, surplus values are dropped, an unreadable item gives 0, and empty
  // text gives 100 throughout.
  const Case cases[] = {
      {4, "50", {50, 50, 50, 50}},   {4, "100,200", {100, 200, 200, 200}},
      {4, "", {100, 100, 100, 100}}, {3, "abc", {0, 0, 0}},
      {3, "120", {120, 120, 120}},   {0, "10,20", {}},
      {2, "10,20,30", {10, 20}},     {4, "10,x,30", {10, 0, 30, 30}},
      {3, "-5,7", {-5, 7, 7}},       {-2, "10", {}},
  };
  for (const Case& c : cases) {
    TImageAnimationParams params;
    params.Count = c.Count;
    params.FramePercents = {1, 2, 3, 4, 5, 6};  // replaced, never appended to
    TImageAnimationParams::ParseFrameTimes(c.Text, params);
    EXPECT_THAT(params.FramePercents, ElementsAreArray(c.Expected)) << c.Count << " " << c.Text;
  }
}

TEST(ImageAnimation, DefaultsAndEquality) {
  const TImageAnimationParams& d = DefaultAnimationParams;
  EXPECT_FALSE(d.Enabled);
  EXPECT_EQ(d.Columns, 1);
  EXPECT_EQ(d.Rows, 1);
  EXPECT_EQ(d.Count, 1);
  EXPECT_TRUE(d.FramePercents.empty());
  EXPECT_EQ(d.RepCount, 0);
  EXPECT_EQ(d.Offset, 0.0);

  TImageAnimationParams a = d, b = d;
  a.FramePercents = b.FramePercents = {100, 50, 100};
  EXPECT_TRUE(ImageAnimationParamsEqual(a, b));
  b.FramePercents[1] = 51;
  EXPECT_FALSE(ImageAnimationParamsEqual(a, b));
  b = a;
  b.FramePercents.push_back(100);
  EXPECT_FALSE(ImageAnimationParamsEqual(a, b));
  b = a;
  b.RepCount = 2;
  EXPECT_FALSE(ImageAnimationParamsEqual(a, b));
  b = a;
  b.Enabled = true;
  EXPECT_FALSE(ImageAnimationParamsEqual(a, b));
  // NaN is unequal to itself, so a shortcut that compares addresses or raw bytes would fail here.
  a.Offset = std::numeric_limits<double>::quiet_NaN();
  EXPECT_FALSE(ImageAnimationParamsEqual(a, a));
}

TEST(ImageAnimation, AtlasFrameRect) {
  TFloatRect r = GetAtlasFrameRect(300, 100, 3, 1, 2, 0);
  EXPECT_EQ(r.left, 200.0f);
  EXPECT_EQ(r.top, 0.0f);
  EXPECT_EQ(r.right, 300.0f);
  EXPECT_EQ(r.bottom, 100.0f);
  r = GetAtlasFrameRect(100, 100, 3, 1, 1, 0);
  // The quotient is taken in double and narrowed once; dividing in float could round differently.
  EXPECT_EQ(r.left, float(100.0 / 3));
  EXPECT_EQ(r.right, float(200.0 / 3));
  EXPECT_EQ(r.bottom, 100.0f);
  // Cells past the grid are not clamped.
  r = GetAtlasFrameRect(40, 30, 2, 3, 3, 4);
  // A cell is 40 / 2 = 20 wide and 30 / 3 = 10 high, so column 3 starts at 60 and row 4 at 40.
  EXPECT_EQ(r.left, 60.0f);
  EXPECT_EQ(r.top, 40.0f);
  EXPECT_EQ(r.right, 80.0f);
  EXPECT_EQ(r.bottom, 50.0f);
}
