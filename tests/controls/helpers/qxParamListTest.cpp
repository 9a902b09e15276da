/*
 * Checks a list of name and value pairs that is searched linearly while small and through a bucket
 * index once it holds six names. Adding does not build the index; the next lookup does, so the
 * tests alternate adds and lookups and watch Indexed() and the bucket mask from EnsureIndex().
 */
#include "controls/helpers/qxParamList.h"

#include <gtest/gtest.h>

#include <string>

namespace kyv {
namespace {

// Widens char by char, which is right only because the names are plain ASCII.
std::u16string Name(int i) {
  std::string s = "Param" + std::to_string(i);
  return std::u16string(s.begin(), s.end());
}

TEST(ParamInfoList, EmptyListFindsNothing) {
  TParamInfoList list;
  EXPECT_EQ(list.Count(), 0);
  EXPECT_EQ(list.IndexOf(u"a"), -1);
  EXPECT_EQ(list.ValueOf(u"a"), -1);
  EXPECT_FALSE(list.Indexed());
}

TEST(ParamInfoList, FiveNamesStayLinearAndTheSixthIndexesAtTheNextLookup) {
  TParamInfoList list;
  for (int i = 0; i < 5; ++i) list.Add(Name(i), 100 + i);
  for (int i = 0; i < 5; ++i) EXPECT_EQ(list.ValueOf(Name(i)), 100 + i);
  EXPECT_FALSE(list.Indexed());
  EXPECT_EQ(list.EnsureIndex(), -1);

  list.Add(Name(5), 105);
  EXPECT_FALSE(list.Indexed());
  for (int i = 0; i < 6; ++i) EXPECT_EQ(list.ValueOf(Name(i)), 100 + i) << i;
  EXPECT_TRUE(list.Indexed());
  // Six names need a capacity of eight: the mask of eight buckets.
  EXPECT_EQ(list.EnsureIndex(), 7);
  EXPECT_EQ(list.ValueOf(u"Param6"), -1);
}

TEST(ParamInfoList, LookupsIgnoreCaseAlsoBeyondAscii) {
  struct Case {
    const char16_t* stored;
    const char16_t* asked;
  };
  // The Greek pair ends in ς and Σ: lowercasing Σ gives σ, not ς, so lowercasing both sides would
  // miss it.
  const Case cases[] = {{u"Width", u"wIDTH"},
                        {u"ÄÖÜ", u"äöü"},
                        {u"Größe", u"GRÖßE"},
                        {u"Παράμετρος", u"ΠΑΡΆΜΕΤΡΟΣ"},
                        {u"ЦВЕТ", u"цвет"}};
  // Once with a linear search, once through the index.
  for (int filler : {0, 10}) {
    TParamInfoList list;
    for (int i = 0; i < filler; ++i) list.Add(Name(i), i);
    for (std::size_t i = 0; i < std::size(cases); ++i)
      list.Add(std::u16string_view(cases[i].stored), 1000 + static_cast<int>(i));
    for (std::size_t i = 0; i < std::size(cases); ++i)
      EXPECT_EQ(list.ValueOf(cases[i].asked), 1000 + static_cast<int>(i))
          << "filler " << filler << " case " << i;
    // Without filler the five cases just fit the linear search; a sixth case would build the index
    // and fail this check.
    EXPECT_EQ(list.Indexed(), filler > 0);
  }
}

TEST(ParamInfoList, LooksUpARangeOfALongerText) {
  TParamInfoList list;
  for (int filler : {0, 8}) {
    list.Clear();
    for (int i = 0; i < filler; ++i) list.Add(Name(i), i);
    list.Add(std::u16string_view(u"left"), 1);
    list.Add(std::u16string_view(u"right"), 2);
    const std::u16string text = u"align=RIGHT;";
    // Positions are 1-based: R is the seventh character. With 8 fillers "left" is item 8 and
    // "right" item 9, provided Clear() restarted the numbering.
    EXPECT_EQ(list.IndexOf(text, 7, 5), filler + 1);
    EXPECT_EQ(list.IndexOf(text, 7, 4), -1);  // "RIGH"
    EXPECT_EQ(list.IndexOf(text, 1, 5), -1);  // "align"
  }
}

// An index built once and kept would never find names added after it.
TEST(ParamInfoList, NamesAddedAfterTheIndexWasBuiltAreFound) {
  TParamInfoList list;
  for (int i = 0; i < 8; ++i) list.Add(Name(i), i);
  EXPECT_EQ(list.ValueOf(Name(3)), 3);
  ASSERT_TRUE(list.Indexed());
  for (int i = 8; i < 300; ++i) {
    list.Add(Name(i), i);
    EXPECT_EQ(list.ValueOf(Name(i)), i) << i;
  }
  for (int i = 0; i < 300; ++i) ASSERT_EQ(list.ValueOf(Name(i)), i) << i;
  // 256 buckets are too few for 300 names, so there are 512 and the mask is 511.
  EXPECT_EQ(list.EnsureIndex(), 511);
}

}  // namespace
}  // namespace kyv
