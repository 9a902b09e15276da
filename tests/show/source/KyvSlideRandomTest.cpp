#include "show/source/qxKyvSlideRandom.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "core/base/kvExceptions.h"
#include "core/documents/qxIni.h"
#include "tests/show/IniText.h"

namespace kyv {
namespace {

std::string SectionName(const TIniSection* section) {
  return section ? std::string(section->Name().View()) : std::string("(nil)");
}

// Each case has its own project path, so that the shared orders of other cases do not meet.
TEST(KyvSlideRandom, IndexToSlideSection) {
  struct Case {
    const char* text;
    std::int32_t index;
    const char* section;
  } cases[] = {
      // Without a path the index maps straight to its number.
      {"[Main]\n[Times]\nopt_slidescount=2\n[Slide1]\n[Slide2]\n", 0, "Slide1"},
      {"[Main]\n[Times]\nopt_slidescount=2\n[Slide1]\n[Slide2]\n", 1, "Slide2"},
      {"[Main]\n[Times]\nopt_slidescount=2\n[Slide1]\n", 1, "(nil)"},
      {"[Main]\n[Times]\nopt_slidescount=2\n[Slide1]\n", -1, "(nil)"},
      // Without "Main" at all: no order, no failure.
      {"[Times]\nopt_slidescount=1\n[Slide1]\n", 0, "Slide1"},
      // Through a stored order that grows past the slide count.
      {"[Main]\nProjectFilePath=C:\\a\\one.kyv\n[Times]\nopt_slidescount=3\n[Slide6]\n", 5,
       "Slide6"},
      {"[Main]\nProjectFilePath=C:\\a\\two.kyv\n[Times]\nopt_slidescount=3\n[Slide2]\n", 1,
       "Slide2"},
      {"[Main]\nProjectFilePath=C:\\a\\three.kyv\n[Times]\nopt_slidescount=3\n", 2, "(nil)"},
      {"[Main]\nProjectFilePath=C:\\a\\four.kyv\n[Times]\nopt_slidescount=3\n[Slide1]\n", -1,
       "(nil)"},
      // Far past what is stored, the order is still the identity.
      {"[Main]\nProjectFilePath=C:\\a\\five.kyv\n[Slide2147483647]\n", 2147483646,
       "Slide2147483647"},
  };
  for (const Case& c : cases) {
    auto project = ParseIniText(c.text);
    EXPECT_EQ(SectionName(GetSlideItem(project.Get(), c.index)), c.section)
        << c.text << " index " << c.index;
  }
  EXPECT_THROW(GetSlideItem(nullptr, 0), EAssertionFailed);
}

TEST(KyvSlideRandom, OrderIsSharedByPathAndGrowsToTheIndex) {
  auto first =
      ParseIniText("[Main]\nProjectFilePath=C:\\shows\\shared.kyv\n[Times]\nopt_slidescount=3\n");
  auto second = ParseIniText("[Main]\nProjectFilePath=C:\\shows\\shared.kyv\n[Slide6]\n");
  TRef<TSlideRandomList> list = FindSlideRandomList(first.Get());
  ASSERT_TRUE(list);
  EXPECT_EQ(list->OrderCount(), 3);
  // The second project of the same path uses the first one's order and grows it.
  EXPECT_EQ(SectionName(GetSlideItem(second.Get(), 5)), "Slide6");
  EXPECT_EQ(FindSlideRandomList(second.Get()).Get(), list.Get());
  EXPECT_EQ(list->OrderCount(), 6);
  // The path is compared exactly.
  auto other = ParseIniText("[Main]\nProjectFilePath=c:\\shows\\SHARED.kyv\n");
  EXPECT_NE(FindSlideRandomList(other.Get()).Get(), list.Get());

  // A hostile count allocates no more than the stored bound.
  auto huge = ParseIniText(
      "[Main]\nProjectFilePath=C:\\shows\\huge.kyv\n[Times]\nopt_slidescount=2000000000\n");
  EXPECT_EQ(FindSlideRandomList(huge.Get())->OrderCount(), MaxStoredSlideOrder);
}

// Lookups from two threads while the order grows: every answer is the identity, and the
// sanitizers see no read of moved entries.
TEST(KyvSlideRandom, LookupsWhileTheOrderGrows) {
  std::string text = "[Main]\nProjectFilePath=C:\\shows\\threads.kyv\n";
  constexpr std::int32_t Count = 2000;
  for (std::int32_t n = 1; n <= Count; ++n) text += "[Slide" + std::to_string(n) + "]\n";
  auto project = ParseIniText(text);
  std::atomic<std::int32_t> wrong{0};
  auto walk = [&](bool backwards) {
    for (std::int32_t k = 0; k < Count; ++k) {
      const std::int32_t i = backwards ? (k * 7) % Count : k;
      if (SectionName(GetSlideItem(project.Get(), i)) != "Slide" + std::to_string(i + 1))
        wrong.fetch_add(1);
    }
  };
  std::thread a(walk, false);
  std::thread b(walk, true);
  a.join();
  b.join();
  EXPECT_EQ(wrong.load(), 0);
}

TEST(KyvSlideRandom, ShuffleSortsByFreshKeysAndKeepsEveryPair) {
  for (std::size_t count : {std::size_t{0}, std::size_t{1}, std::size_t{2}, std::size_t{50}}) {
    std::vector<TSlideIndexPair> pairs(count);
    for (std::size_t i = 0; i < count; ++i) pairs[i] = {static_cast<std::int32_t>(i), -1};
    ShuffleIndexes(pairs);
    std::vector<std::int32_t> seen;
    for (std::size_t i = 0; i < count; ++i) {
      EXPECT_GE(pairs[i].Key, 0);
      EXPECT_LT(pairs[i].Key, 1000000);
      if (i > 0) {
        EXPECT_LE(pairs[i - 1].Key, pairs[i].Key);
      }
      seen.push_back(pairs[i].Index);
    }
    std::sort(seen.begin(), seen.end());
    for (std::size_t i = 0; i < count; ++i) EXPECT_EQ(seen[i], static_cast<std::int32_t>(i));
  }
}

}  // namespace
}  // namespace kyv
