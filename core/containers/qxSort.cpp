#include "core/containers/qxSort.h"

#include <bit>
#include <limits>
#include <utility>

#include "core/containers/qxLists.h"

namespace kyv {

namespace {

// The algorithms below take the comparison and the exchange as callables, so that the virtual
// operations of TSorter and the callbacks of TSortHandlers share one implementation.

template <class Cmp, class Swp>
void SiftDown(Cmp& cmp, Swp& swp, std::int32_t lo, std::int32_t node, std::int32_t hi) {
  for (;;) {
    std::int64_t first = 2 * std::int64_t{node} - lo + 1;
    if (first > hi) return;
    auto child = static_cast<std::int32_t>(first);
    if (child < hi && cmp(child, child + 1) < 0) ++child;
    if (cmp(node, child) >= 0) return;
    swp(node, child);
    node = child;
  }
}

template <class Cmp, class Swp>
void HeapSort(Cmp& cmp, Swp& swp, std::int32_t lo, std::int32_t hi) {
  if (lo >= hi) return;
  for (std::int32_t node = lo + (hi - lo - 1) / 2; node >= lo; --node)
    SiftDown(cmp, swp, lo, node, hi);
  while (hi > lo) {
    swp(lo, hi);
    --hi;
    SiftDown(cmp, swp, lo, lo, hi);
  }
}

// One partition of lo..hi around the element at the middle index, which is followed through
// the exchanges. Leaves lo..j and i..hi to be sorted. The scans stop at the range ends, which
// a consistent comparison never reaches; an inconsistent one cannot walk out of the range.
template <class Cmp, class Swp>
void Partition(Cmp& cmp, Swp& swp, std::int32_t lo, std::int32_t hi, std::int32_t& i,
               std::int32_t& j) {
  auto p = static_cast<std::int32_t>((std::int64_t{lo} + hi) / 2);
  i = lo;
  j = hi;
  do {
    while (i < hi && cmp(i, p) < 0) ++i;
    while (j > lo && cmp(j, p) > 0) --j;
    if (i <= j) {
      swp(i, j);
      if (p == i)
        p = j;
      else if (p == j)
        p = i;
      ++i;
      --j;
    }
  } while (i <= j);
}

// Quicksort that recurses into the smaller part and loops over the larger one (stack depth at
// most log2 n), and hands a range to heap sort once it has been partitioned depth times, so
// that no ordering of the data can make it quadratic.
template <class Cmp, class Swp>
void BoundedQuickSort(Cmp& cmp, Swp& swp, std::int32_t lo, std::int32_t hi, std::int32_t depth) {
  while (lo < hi) {
    if (depth <= 0) {
      HeapSort(cmp, swp, lo, hi);
      return;
    }
    --depth;
    std::int32_t i, j;
    Partition(cmp, swp, lo, hi, i, j);
    if (std::int64_t{j} - lo < std::int64_t{hi} - i) {
      if (lo < j) BoundedQuickSort(cmp, swp, lo, j, depth);
      lo = i;
    } else {
      if (i < hi) BoundedQuickSort(cmp, swp, i, hi, depth);
      hi = j;
    }
  }
}

// About twice the depth of a balanced partition tree.
std::int32_t QuickSortDepth(std::int32_t lo, std::int32_t hi) {
  auto n = static_cast<std::uint64_t>(std::int64_t{hi} - lo + 1);
  return 2 * static_cast<std::int32_t>(std::bit_width(n));
}

template <class Cmp, class Swp>
void Selection(Cmp& cmp, Swp& swp, std::int32_t lo, std::int32_t hi) {
  for (std::int32_t h = hi; h > lo; --h) {
    std::int32_t b = h;
    for (std::int32_t i = lo; i < h; ++i)
      if (cmp(b, i) < 0) b = i;
    if (b != h) swp(b, h);
  }
}

constexpr std::int32_t SelectionLimit = 16;

}  // namespace

void TSorter::Sort() {
  std::int32_t n = GetCount();
  if (n >= 2) SortRange(0, n - 1);
}

void TSorter::SortRange(std::int32_t lo, std::int32_t hi) {
  if (lo >= hi) return;
  auto cmp = [this](std::int32_t i, std::int32_t j) { return Compare(i, j); };
  auto swp = [this](std::int32_t i, std::int32_t j) { Exchange(i, j); };
  BoundedQuickSort(cmp, swp, lo, hi, QuickSortDepth(lo, hi));
}

bool TSorter::Find(const void* key, std::int32_t& index) {
  return FindRange(key, 0, GetCount() - 1, index);
}

bool TSorter::FindRange(const void* key, std::int32_t lo, std::int32_t hi, std::int32_t& index) {
  for (;;) {
    if (hi < lo) {
      index = lo;
      return false;
    }
    if (hi == lo) {
      std::int32_t c = CompareKey(key, lo);
      index = c > 0 ? lo + 1 : lo;
      return c == 0;
    }
    if (hi == lo + 1) {
      std::int32_t c = CompareKey(key, lo);
      if (c > 0) {
        c = CompareKey(key, hi);
        index = c > 0 ? hi + 1 : hi;
        return c == 0;
      }
      index = lo;
      return c == 0;
    }
    std::int32_t m = lo + (hi - lo) / 2;
    std::int32_t c = CompareKey(key, m);
    if (c == 0) {
      index = m;
      return true;
    }
    if (c < 0)
      hi = m - 1;
    else
      lo = m + 1;
  }
}

TListSorter2::TListSorter2(TList* list, TListCompare compare)
    : List(list), CompareFunc(std::move(compare)) {}

std::int32_t TListSorter2::GetCount() {
  return List ? List->Count() : 0;
}

std::int32_t TListSorter2::Compare(std::int32_t i, std::int32_t j) {
  return CompareFunc(List->Get(i), List->Get(j));
}

std::int32_t TListSorter2::CompareKey(const void* key, std::int32_t index) {
  return CompareFunc(const_cast<void*>(key), List->Get(index));
}

void TListSorter2::Exchange(std::int32_t i, std::int32_t j) {
  List->SwapSlots(i, j);
}

TSortHandlers MakeSortHandlers(std::function<std::int32_t(std::int32_t, std::int32_t)> compare,
                               std::function<void(std::int32_t, std::int32_t)> swap) {
  return {std::move(compare), std::move(swap)};
}

void SortRange(const TSortHandlers& h, std::int32_t lo, std::int32_t hi) {
  if (std::int64_t{hi} - lo < SelectionLimit)
    SelectionSortRange(h, lo, hi);
  else
    IntroSortRange(h, lo, hi, 32);
}

void SelectionSortRange(const TSortHandlers& h, std::int32_t lo, std::int32_t hi) {
  Selection(h.Compare, h.Swap, lo, hi);
}

void IntroSortRange(const TSortHandlers& h, std::int32_t lo, std::int32_t hi, std::int32_t budget) {
  while (lo < hi) {
    std::int32_t i, j;
    Partition(h.Compare, h.Swap, lo, hi, i, j);
    if (std::int64_t{j} - lo < SelectionLimit)
      SelectionSortRange(h, lo, j);
    else if (budget <= 0)
      HeapSortRange(h, lo, j);
    else
      IntroSortRange(h, lo, j, budget - 1);
    // The right part spends the budget too: otherwise an ordering that always leaves it large
    // would run the loop n times over a shrinking range, quadratic in time.
    if (budget <= 0) {
      HeapSortRange(h, i, hi);
      return;
    }
    --budget;
    lo = i;
  }
}

void HeapSortRange(const TSortHandlers& h, std::int32_t lo, std::int32_t hi) {
  HeapSort(h.Compare, h.Swap, lo, hi);
}

void HeapSiftDown(const TSortHandlers& h, std::int32_t lo, std::int32_t node, std::int32_t hi) {
  SiftDown(h.Compare, h.Swap, lo, node, hi);
}

std::int32_t ShakerSortRange(const TSortHandlers& h, std::int32_t lo, std::int32_t hi) {
  if (lo >= hi) return 0;
  std::int64_t swaps = 0;
  std::int32_t low = lo + 1, high = hi, k = hi;
  do {
    for (std::int32_t j = high; j >= low; --j) {
      if (h.Compare(j - 1, j) > 0) {
        h.Swap(j - 1, j);
        k = j;
        ++swaps;
      }
    }
    low = k + 1;
    for (std::int32_t j = low; j <= high; ++j) {
      if (h.Compare(j - 1, j) > 0) {
        h.Swap(j - 1, j);
        k = j;
        ++swaps;
      }
    }
    high = k - 1;
  } while (low <= high);
  return static_cast<std::int32_t>(
      std::min<std::int64_t>(swaps, std::numeric_limits<std::int32_t>::max()));
}

}  // namespace kyv
