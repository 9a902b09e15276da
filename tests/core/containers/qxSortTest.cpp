/*
 * Checks searching and sorting through two interfaces: sorter objects that override Compare and
 * Exchange, and free functions that take a pair of handlers. Both see only positions, so the data
 * stays in the test and each swap must move exactly what the comparison reads. Ordinary inputs are
 * compared with std::sort. Orderings chosen by an adversary while the sort runs check that the
 * number of comparisons stays bounded.
 */
#include "core/containers/qxSort.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <numeric>
#include <random>
#include <utility>
#include <vector>

#include "core/base/TRef.h"
#include "core/containers/qxLists.h"
#include "tests/core/containers/SortAdversary.h"

namespace kyv {
namespace {

// A sorter over a vector of ints that counts its comparisons.
class TIntSorter : public TSorter {
 public:
  std::vector<int> Values;
  std::int64_t Compares = 0;

  std::int32_t GetCount() override { return static_cast<std::int32_t>(Values.size()); }
  std::int32_t Compare(std::int32_t i, std::int32_t j) override {
    ++Compares;
    return Values[i] < Values[j] ? -1 : Values[i] > Values[j] ? 1 : 0;
  }
  // The key is the left operand: -1 means that it sorts before the element at index. These calls
  // are not counted, so Compares reflects sorting alone.
  std::int32_t CompareKey(const void* key, std::int32_t index) override {
    int k = *static_cast<const int*>(key);
    return k < Values[index] ? -1 : k > Values[index] ? 1 : 0;
  }
  void Exchange(std::int32_t i, std::int32_t j) override { std::swap(Values[i], Values[j]); }
};

// Positions hold item identities; the adversary decides how items compare.
class TAdversarySorter : public TSorter {
 public:
  TAdversarySorter(std::int32_t n, bool mirrored)
      : Adversary(n, mirrored), Items(static_cast<std::size_t>(n)) {
    // Item i starts at position i; from then on only Exchange moves identities.
    std::iota(Items.begin(), Items.end(), 0);
  }
  kyvtest::SortAdversary Adversary;
  std::vector<std::int32_t> Items;

  std::int32_t GetCount() override { return static_cast<std::int32_t>(Items.size()); }
  std::int32_t Compare(std::int32_t i, std::int32_t j) override {
    // Positions are turned into identities first, so an answer given about an item stays with it
    // after it has been swapped elsewhere.
    return Adversary.Compare(Items[i], Items[j]);
  }
  std::int32_t CompareKey(const void*, std::int32_t) override { return 0; }
  void Exchange(std::int32_t i, std::int32_t j) override { std::swap(Items[i], Items[j]); }
};

TEST(TSorterTest, FindGivesTheInsertionIndex) {
  auto s = MakeRef<TIntSorter>();
  s->Values = {1, 3, 5};
  // For a missing key the index is where it would be inserted: 4 goes between 3 and 5, giving 2,
  // and 6 goes behind all three, giving 3.
  struct {
    int key;
    bool found;
    int index;
  } cases[] = {{4, false, 2}, {0, false, 0}, {6, false, 3}, {3, true, 1},
               {1, true, 0},  {5, true, 2},  {2, false, 1}};
  for (const auto& c : cases) {
    // No case expects -7, so a Find that leaves index unwritten is caught, also when it returns
    // false.
    std::int32_t index = -7;
    EXPECT_EQ(s->Find(&c.key, index), c.found) << c.key;
    EXPECT_EQ(index, c.index) << c.key;
  }
  std::int32_t index = -7;
  s->Values.clear();
  int key = 9;
  EXPECT_FALSE(s->Find(&key, index));
  EXPECT_EQ(index, 0);

  // Every even key is found at its place, every odd key reports its lower bound.
  for (int n = 1; n <= 40; ++n) {
    s->Values.clear();
    for (int i = 0; i < n; ++i) s->Values.push_back(2 * i);
    // The keys run from below the first value to above the last: for n = 3 the values are 0, 2, 4
    // and the keys -1 to 6, with expected indexes from 0 to 3.
    for (int k = -1; k <= 2 * n; ++k) {
      bool found = s->Find(&k, index);
      auto lb = std::lower_bound(s->Values.begin(), s->Values.end(), k) - s->Values.begin();
      ASSERT_EQ(found, k >= 0 && k % 2 == 0 && k < 2 * n) << n << " " << k;
      ASSERT_EQ(index, lb) << n << " " << k;
    }
  }
  // FindRange over a part.
  s->Values = {0, 10, 20, 30, 40, 50};
  key = 35;
  EXPECT_FALSE(s->FindRange(&key, 2, 3, index));
  // The part holds 20 and 30, both below 35, so the result is one past its last position and
  // counts from the start of the whole vector.
  EXPECT_EQ(index, 4);
}

TEST(TSorterTest, SortsOrdinaryAndDegenerateInputs) {
  const int n = 100000;
  // The fixed seed gives the same data on every run, so a failure can be repeated.
  std::mt19937 rng(7);
  std::vector<std::vector<int>> inputs(5);
  for (int i = 0; i < n; ++i) {
    inputs[0].push_back(i);
    inputs[1].push_back(n - i);
    inputs[2].push_back(42);
    inputs[3].push_back(static_cast<int>(rng() % 1000));
    // Odd i add i and even i add n - i, so rising and falling values alternate: 100000, 1, 99998,
    // 3.
    inputs[4].push_back(i % 2 ? i : n - i);  // organ pipe
  }
  for (auto& in : inputs) {
    auto s = MakeRef<TIntSorter>();
    s->Values = in;
    s->Sort();
    std::sort(in.begin(), in.end());
    ASSERT_EQ(s->Values, in);
    // The bound is 6.4 million comparisons. With log2 n near 17 that is almost four times n log n,
    // while a quadratic sort would need billions.
    EXPECT_LT(s->Compares, 64LL * n);
  }
  // A sub-range leaves the rest alone.
  auto s = MakeRef<TIntSorter>();
  s->Values = {9, 8, 7, 6, 5, 4};
  // Both bounds are inclusive: 8, 7, 6, 5 are sorted and the outer 9 and 4 stay.
  s->SortRange(1, 4);
  EXPECT_EQ(s->Values, (std::vector<int>{9, 5, 6, 7, 8, 4}));
  // A range of one element and one with its bounds reversed are both accepted and change nothing.
  s->SortRange(3, 3);
  s->SortRange(4, 2);
  EXPECT_EQ(s->Values, (std::vector<int>{9, 5, 6, 7, 8, 4}));
}

// Without a depth limit the adversary drives the quicksort to n²/4 comparisons, and mirrored to
// n levels of recursion; bounded, it stays within a small multiple of n log n.
TEST(TSorterTest, HostileOrderingOfAMillionStaysNLogN) {
  const std::int32_t n = 1000000;
  for (bool mirrored : {false, true}) {
    // Multiplying by -1 reverses the order, so one set of checks serves the rising and the
    // mirrored, falling case.
    const int sign = mirrored ? -1 : 1;
    auto adv = MakeRef<TAdversarySorter>(n, mirrored);
    adv->Sort();
    // n log2 n is about 20 million here, so the limit of 100 million leaves a factor of five,
    // while n²/4 would be 250 billion.
    EXPECT_LT(adv->Adversary.Compares, 100LL * n) << mirrored;
    // The values are indexed by item identity, not by position, so the check below goes through
    // Items[k] first.
    const std::vector<std::int32_t>& values = adv->Adversary.Finish();
    for (std::int32_t k = 1; k < n; ++k)
      ASSERT_LE(sign * values[adv->Items[k - 1]], sign * values[adv->Items[k]]) << k;

    // The same ordering as plain data through a TList.
    auto list = MakeRef<TList>();
    // The integers travel as pointer values and are never dereferenced; the comparison turns them
    // back.
    for (std::int32_t v : values) list->Add(reinterpret_cast<void*>(static_cast<std::intptr_t>(v)));
    std::int64_t compares = 0;
    list->Sort([&compares, sign](void* a, void* b) {
      ++compares;
      auto x = reinterpret_cast<std::intptr_t>(a), y = reinterpret_cast<std::intptr_t>(b);
      return sign * (x < y ? -1 : x > y ? 1 : 0);
    });
    // Equal counts show that the fixed values cost TList::Sort just as many comparisons as the
    // live adversary cost the sorter.
    EXPECT_EQ(compares, adv->Adversary.Compares);
    // The values are the numbers 0 to n - 1, each once, so the sorted place alone tells which one
    // belongs there.
    for (std::int32_t k = 0; k < n; ++k)
      ASSERT_EQ(reinterpret_cast<std::intptr_t>(list->Get(k)), mirrored ? n - 1 - k : k) << k;
  }
}

// Index-range sorts over a vector of ints, recording the comparisons asked for.
struct RangeFixture {
  std::vector<int> Values;
  std::vector<std::pair<int, int>> Calls;
  std::int64_t Compares = 0;
  std::int64_t Swaps = 0;
  // Off unless a test needs the pairs, since Calls gains an entry with each recorded comparison.
  bool Record = false;
  // The handlers capture this, so the fixture must outlive them and must not move while they are
  // in use.
  TSortHandlers Handlers() {
    return MakeSortHandlers(
        [this](std::int32_t i, std::int32_t j) {
          ++Compares;
          if (Record) Calls.emplace_back(i, j);
          return Values[i] < Values[j] ? -1 : Values[i] > Values[j] ? 1 : 0;
        },
        [this](std::int32_t i, std::int32_t j) {
          ++Swaps;
          std::swap(Values[i], Values[j]);
        });
  }
};

TEST(IndexRangeSortTest, ShortRangesUseSelectionSort) {
  // Selection sort starts by comparing the last element with the first; a partition compares
  // the first with the middle.
  for (int count : {2, 15, 16, 17, 40}) {
    RangeFixture f;
    // None of the counts is a multiple of 7, so this yields each value from 0 to count - 1 once,
    // out of order.
    for (int i = 0; i < count; ++i) f.Values.push_back((i * 7) % count);
    f.Record = true;
    SortRange(f.Handlers(), 0, count - 1);
    ASSERT_TRUE(std::is_sorted(f.Values.begin(), f.Values.end())) << count;
    // The limit applies to last minus first, so 16 elements still use selection sort and 17 do
    // not; with 17 the first pair is (0, 8).
    bool selection = count - 1 < 16;
    EXPECT_EQ(f.Calls.front(),
              selection ? std::make_pair(count - 1, 0) : std::make_pair(0, (count - 1) / 2))
        << count;
    if (selection) {
      // Each pass compares its last element with all those before it: 16 elements take 15 + 14 +
      // ... + 1 = 120 comparisons.
      EXPECT_EQ(f.Compares, count * (count - 1) / 2) << count;
    }
  }

  // Among equal largest elements, the first met moves to the end (values × 10 + identity).
  RangeFixture f;
  f.Values = {20, 21, 10};
  // Dividing by 10 hides the identity digit from the comparison: 20 and 21 are equal, yet can be
  // told apart in the result.
  auto h = MakeSortHandlers(
      [&f](std::int32_t i, std::int32_t j) { return f.Values[i] / 10 - f.Values[j] / 10; },
      [&f](std::int32_t i, std::int32_t j) { std::swap(f.Values[i], f.Values[j]); });
  SelectionSortRange(h, 0, 2);
  EXPECT_EQ(f.Values, (std::vector<int>{10, 21, 20}));
  // The last element is the first candidate and only a strictly larger one replaces it, so 21
  // stays at the end and 20 moves just once, past 10.
  f.Values = {20, 10, 21};
  SelectionSortRange(h, 0, 2);
  EXPECT_EQ(f.Values, (std::vector<int>{10, 20, 21}));
}

TEST(IndexRangeSortTest, AllSortsOrderRandomData) {
  std::mt19937 rng(11);
  for (int n : {1, 2, 3, 17, 100, 1000, 5000}) {
    std::vector<int> in(static_cast<std::size_t>(n));
    // Only 50 different values occur, so the longer inputs hold many duplicates.
    for (auto& v : in) v = static_cast<int>(rng() % 50);
    std::vector<int> want = in;
    std::sort(want.begin(), want.end());
    // Inversions counted independently: every adjacent swap removes exactly one.
    std::int64_t inversions = 0;
    // Only strictly greater pairs count, so the match with the swap count also shows that equal
    // neighbours are never exchanged.
    for (int i = 0; i < n; ++i)
      for (int j = i + 1; j < n; ++j) inversions += in[i] > in[j];

    RangeFixture a, b, c, d;
    a.Values = b.Values = c.Values = d.Values = in;
    SortRange(a.Handlers(), 0, n - 1);
    IntroSortRange(b.Handlers(), 0, n - 1, 0);
    HeapSortRange(c.Handlers(), 0, n - 1);
    std::int32_t swaps = ShakerSortRange(d.Handlers(), 0, n - 1);
    EXPECT_EQ(a.Values, want) << n;
    EXPECT_EQ(b.Values, want) << n;
    EXPECT_EQ(c.Values, want) << n;
    EXPECT_EQ(d.Values, want) << n;
    EXPECT_EQ(swaps, inversions) << n;
  }
  // A sorted range: one backward pass, no swap.
  RangeFixture s;
  s.Values = {1, 2, 3, 4, 5, 6};
  EXPECT_EQ(ShakerSortRange(s.Handlers(), 0, 5), 0);
  // Six elements have five neighbouring pairs, each compared once.
  EXPECT_EQ(s.Compares, 5);

  // A sub-range of a heap sort leaves its neighbours.
  RangeFixture r;
  r.Values = {9, 5, 3, 4, 1, 0};
  HeapSortRange(r.Handlers(), 1, 4);
  EXPECT_EQ(r.Values, (std::vector<int>{9, 1, 3, 4, 5, 0}));
}

TEST(IndexRangeSortTest, HostileOrderingOfAMillionStaysNLogN) {
  const std::int32_t n = 1000000;
  for (bool mirrored : {false, true}) {
    const int sign = mirrored ? -1 : 1;
    kyvtest::SortAdversary adv(n, mirrored);
    std::vector<std::int32_t> items(static_cast<std::size_t>(n));
    std::iota(items.begin(), items.end(), 0);
    // The handlers refer to adv and items by reference, so both must live until the sort has
    // returned.
    TSortHandlers h = MakeSortHandlers(
        [&](std::int32_t i, std::int32_t j) { return adv.Compare(items[i], items[j]); },
        [&](std::int32_t i, std::int32_t j) { std::swap(items[i], items[j]); });
    SortRange(h, 0, n - 1);
    EXPECT_LT(adv.Compares, 100LL * n) << mirrored;
    const std::vector<std::int32_t>& values = adv.Finish();
    for (std::int32_t k = 1; k < n; ++k)
      ASSERT_LE(sign * values[items[k - 1]], sign * values[items[k]]) << k;
  }
}

}  // namespace
}  // namespace kyv
