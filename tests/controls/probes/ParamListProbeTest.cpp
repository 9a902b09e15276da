// Probes of the name/value list: lookups ignore case (also beyond ASCII), the sixth item switches
// to a hash index, and items added after the index was built are still found.
#include <gtest/gtest.h>

#include <string>

#include "controls/helpers/qxParamList.h"

namespace kyvprobe {
namespace {

using namespace kyv;

std::u16string NameOf(int i) {
  return u"name" + std::u16string(1, char16_t(u'a' + i));
}

TEST(ParamListProbe, LinearUpToFiveThenIndexed) {
  TParamInfoList list;
  EXPECT_EQ(list.Count(), 0);
  EXPECT_EQ(list.ValueOf(u"x"), -1);
  for (int i = 0; i < 5; ++i) list.Add(NameOf(i), 100 + i);
  EXPECT_EQ(list.ValueOf(u"NAMEC"), 102);
  EXPECT_FALSE(list.Indexed());
  list.Add(NameOf(5), 105);
  EXPECT_EQ(list.ValueOf(u"nAmEf"), 105);
  EXPECT_TRUE(list.Indexed());
  EXPECT_EQ(list.ValueOf(u"nameq"), -1);
}

TEST(ParamListProbe, LookupIgnoresCaseBeyondAscii) {
  TParamInfoList list;
  const std::u16string names[] = {u"Äpfel",  u"Öl",     u"Über", u"Straße",
                                  u"Ελλάδα", u"Москва", u"plain"};
  for (int i = 0; i < 7; ++i) list.Add(names[i], i);
  const std::u16string asked[] = {u"äPFEL",  u"öL",     u"üBER", u"STRAßE",
                                  u"ελλάδα", u"москва", u"PLAIN"};
  for (int i = 0; i < 7; ++i) EXPECT_EQ(list.ValueOf(asked[i]), i) << i;
  // A range of a longer text: "Öl" inside "xxÖLyy", 1-based start 3, length 2.
  EXPECT_EQ(list.IndexOf(u"xxÖLyy", 3, 2), 1);
}

// The index is built once; items added after it must still be found, and the old ones too.
TEST(ParamListProbe, ItemsAddedAfterTheIndexAreFound) {
  TParamInfoList list;
  for (int i = 0; i < 6; ++i) list.Add(NameOf(i), i);
  ASSERT_EQ(list.ValueOf(NameOf(0)), 0);  // builds the index
  for (int i = 6; i < 26; ++i) list.Add(NameOf(i), i);
  for (int i = 0; i < 26; ++i) EXPECT_EQ(list.ValueOf(NameOf(i)), i) << i;
  EXPECT_EQ(list.Count(), 26);
}

}  // namespace
}  // namespace kyvprobe
