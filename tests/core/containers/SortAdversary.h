// McIlroy's quicksort adversary: a comparison that fixes item values lazily so that a
// deterministic quicksort sees its worst case. Once the sort is done, Finish gives every item
// a distinct value; sorting those values again with a plain comparison repeats the same
// comparisons, which turns the adversary into a hostile input. Mirrored, it answers the
// opposite order, which turns the sort's small parts into large ones and the other way round.
#pragma once

#include <cstdint>
#include <vector>

namespace kyvtest {

class SortAdversary {
 public:
  explicit SortAdversary(std::int32_t n, bool mirrored = false)
      : FVal(static_cast<std::size_t>(n), n), FGas(n), FSign(mirrored ? -1 : 1) {}

  // Compares items x and y (item identities, not positions).
  std::int32_t Compare(std::int32_t x, std::int32_t y) {
    ++Compares;
    if (FVal[x] == FGas && FVal[y] == FGas) {
      if (x == FCandidate)
        FVal[x] = FSolid++;
      else
        FVal[y] = FSolid++;
    }
    if (FVal[x] == FGas)
      FCandidate = x;
    else if (FVal[y] == FGas)
      FCandidate = y;
    return FSign * (FVal[x] < FVal[y] ? -1 : FVal[x] > FVal[y] ? 1 : 0);
  }

  // Freezes the items still undecided (never compared with each other) and answers each
  // item's value.
  const std::vector<std::int32_t>& Finish() {
    for (auto& v : FVal)
      if (v == FGas) v = FSolid++;
    return FVal;
  }

  std::int64_t Compares = 0;

 private:
  std::vector<std::int32_t> FVal;
  std::int32_t FGas;
  std::int32_t FSolid = 0;
  std::int32_t FCandidate = -1;
  std::int32_t FSign;
};

}  // namespace kyvtest
