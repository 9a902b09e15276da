/*
 * Checks that ListReserve returns the old count as the index of the new slots and doubles the
 * capacity until they fit.
 */
#include "core/containers/qxListUtils.h"

#include <gtest/gtest.h>

namespace kyv {
namespace {

TEST(ListReserveTest, GrowthAndAssertion) {
  TDynList<int> list;
  // The counts run 1, 8, 9, 29, 33; exactly 8 still fits in 8.
  struct {
    std::int32_t n;
    std::int32_t index;
    std::size_t capacity;
  } steps[] = {{1, 0, 8}, {7, 1, 8}, {1, 8, 16}, {20, 9, 32}, {4, 29, 64}};
  for (const auto& s : steps) {
    EXPECT_EQ(ListReserve(list, s.n, 8), s.index);
    EXPECT_EQ(list.Items.size(), s.capacity) << s.n;
  }
  EXPECT_EQ(list.Count, 33);

  TDynList<int> zero;  // a minimum below 1 still grows
  EXPECT_EQ(ListReserve(zero, 3, 0), 0);
  // Doubling runs 1, 2, 4.
  EXPECT_EQ(zero.Items.size(), 4u);

  try {
    ListReserve(list, 0, 8);
    FAIL() << "no assertion";
  } catch (const EAssertionFailed& e) {
    EXPECT_EQ(e.Message(), " (qxListUtils, line 45)");
  }
  EXPECT_EQ(list.Count, 33);
}

}  // namespace
}  // namespace kyv
