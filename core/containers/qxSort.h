// Sorting: the TSorter framework on which sorted lists stand, and index-range sorts driven by
// a compare and a swap callback.
#pragma once

#include <cstdint>
#include <functional>

#include "core/base/SysObj.h"

namespace kyv {

class TList;

// A sortable, searchable indexed collection. Descendants supply the count, the two comparisons
// and the exchange; negative comparison results order the first operand first. A key is an
// untyped value that only the descendant interprets.
class TSorter : public TRefObject {
 public:
  virtual std::int32_t GetCount() = 0;
  virtual std::int32_t Compare(std::int32_t i, std::int32_t j) = 0;
  virtual std::int32_t CompareKey(const void* key, std::int32_t index) = 0;
  virtual void Exchange(std::int32_t i, std::int32_t j) = 0;
  // Quicksort of the whole collection (unstable).
  virtual void Sort();
  // Quicksort of lo..hi (inclusive) when lo < hi.
  virtual void SortRange(std::int32_t lo, std::int32_t hi);
  // Binary search; when not found, index is where the key would be inserted. Among equal
  // elements any one may be found.
  virtual bool Find(const void* key, std::int32_t& index);
  virtual bool FindRange(const void* key, std::int32_t lo, std::int32_t hi, std::int32_t& index);
};

// Compares an item (or a key) with an item.
using TListCompare = std::function<std::int32_t(void* a, void* b)>;

// Sorts a TList through a compare callback; exchanges swap the list's slots directly.
class TListSorter2 : public TSorter {
 public:
  TListSorter2(TList* list, TListCompare compare);
  TList* List;  // not owned
  TListCompare CompareFunc;

  std::int32_t GetCount() override;
  std::int32_t Compare(std::int32_t i, std::int32_t j) override;
  std::int32_t CompareKey(const void* key, std::int32_t index) override;
  void Exchange(std::int32_t i, std::int32_t j) override;
};

// The two callbacks through which the index-range sorts work on any indexed collection.
struct TSortHandlers {
  std::function<std::int32_t(std::int32_t i, std::int32_t j)> Compare;
  std::function<void(std::int32_t i, std::int32_t j)> Swap;
};

TSortHandlers MakeSortHandlers(std::function<std::int32_t(std::int32_t, std::int32_t)> compare,
                               std::function<void(std::int32_t, std::int32_t)> swap);
// Ranges are inclusive (lo..hi). Short ranges go to selection sort, others to IntroSortRange
// with a depth budget of 32.
void SortRange(const TSortHandlers& h, std::int32_t lo, std::int32_t hi);
void SelectionSortRange(const TSortHandlers& h, std::int32_t lo, std::int32_t hi);
// Quicksort whose partition depth is bounded by budget, with heap sort beyond it.
void IntroSortRange(const TSortHandlers& h, std::int32_t lo, std::int32_t hi, std::int32_t budget);
void HeapSortRange(const TSortHandlers& h, std::int32_t lo, std::int32_t hi);
void HeapSiftDown(const TSortHandlers& h, std::int32_t lo, std::int32_t node, std::int32_t hi);
// Bidirectional bubble sort for nearly sorted data; answers the number of swaps.
std::int32_t ShakerSortRange(const TSortHandlers& h, std::int32_t lo, std::int32_t hi);

}  // namespace kyv
