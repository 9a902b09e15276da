/*
 * Folds and compares UTF-16 text through a table of pages, one per block of 256 code points,
 * expanded from two lists of records on first use and not changed afterwards. The public functions
 * cut their 1-based ranges to 0-based indexes with CutTextRange. Folding then runs through
 * FoldCaseBuffer and comparing through CompareFolded, and both read whole code points and look
 * them up with FoldCodePoint.
 */
#include "core/text/qxCaseFolding.h"

#include <algorithm>

#include "core/base/kvExceptions.h"
#include "core/text/qxCaseFoldingData.h"
#include "core/text/qxTextRanges.h"

namespace kyv {

namespace {

struct TCharPages {
  TCharPage* Table[CharPageTableSize] = {};
  TCharPage* Head = nullptr;  // the chain of all pages, newest first
};

// The running code point adds up over all records of one call, so a record means nothing without
// those before it: after Stride 65, Count 1, a record with Stride 1, Count 25 covers 66 to 90.
void ApplyRecords(TCharPages& pages, const TCaseFoldRecord* records, int count) {
  std::uint32_t run = 0;
  for (int r = 0; r < count; ++r) {
    const TCaseFoldRecord& rec = records[r];
    const int n = rec.Count < 0 ? -rec.Count : rec.Count;
    for (int k = 0; k < n; ++k) {
      run += rec.Stride;
      KYV_ASSERT(run <= 0x10FFFF, "");
      const std::uint32_t folded = rec.Count < 0 ? run - rec.Delta : run + rec.Delta;
      // A reference, so that the new page lands in its slot. A page starts as the identity, which
      // keeps the code points no record names folding to themselves.
      TCharPage*& page = pages.Table[run >> 8];
      if (!page) {
        page = new TCharPage(run >> 8);
        page->Next = pages.Head;
        pages.Head = page;
      }
      // Fold adds PlaneBase again, so a mapping has to stay in its plane: 0x10428 is stored as
      // 0x0428.
      page->Folded[run & 255] = static_cast<std::uint16_t>(folded & 0xFFFF);
    }
  }
}

const TCharPages& Pages() {
  static const TCharPages* const pages = [] {
    auto* p = new TCharPages;  // lives until the process ends
    ApplyRecords(*p, CommonCaseFoldings, CommonCaseFoldingsCount);
    // Goes into the same pages after the common list; a code point named in both would keep the
    // value from here.
    ApplyRecords(*p, SimpleCaseFoldings, SimpleCaseFoldingsCount);
    return p;
  }();
  return *pages;
}

inline bool IsHigh(char16_t u) {
  return u >= 0xD800 && u <= 0xDBFF;
}
inline bool IsLow(char16_t u) {
  return u >= 0xDC00 && u <= 0xDFFF;
}

// The code point at index i (0-based) of s, joining a pair that lies before end; n gets the
// number of units taken.
inline std::uint32_t CodePointAt(const std::u16string& s, int i, int end, int& n) {
  const char16_t u = s[i];
  if (IsHigh(u) && i + 1 < end && IsLow(s[i + 1])) {
    n = 2;
    // D801 DC00 gives 0x10000 + (1 << 10) + 0 = 0x10400.
    return 0x10000 + ((u - 0xD800u) << 10) + (s[i + 1] - 0xDC00u);
  }
  n = 1;
  return u;
}

// Compares A[ia..ia+count-1] with B[ib..ib+count-1] (0-based, both inside their strings).
int CompareFolded(const std::u16string& a, const std::u16string& b, int ia, int ib, int count) {
  const int startA = ia;
  const int endA = ia + count;
  const int endB = ib + count;
  while (ia < endA && a[ia] == b[ib]) {
    ++ia;
    ++ib;
  }
  if (ia == endA) return 0;
  // Compare a pair whole when the first difference is in its second unit.
  if (ia > startA && IsHigh(a[ia - 1])) {
    --ia;
    --ib;
  }
  for (;;) {
    int na, nb;
    const std::uint32_t fa = FoldCodePoint(CodePointAt(a, ia, endA, na));
    const std::uint32_t fb = FoldCodePoint(CodePointAt(b, ib, endB, nb));
    // When only one side holds a pair, the step does not matter: folding stays in a plane, so fa
    // and fb differ and the loop ends.
    const int step = (na == 2 && nb == 2) ? 2 : 1;
    ia += step;
    ib += step;
    if (fa != fb || ia >= endA || ib >= endB) return static_cast<int>(fa) - static_cast<int>(fb);
  }
}

}  // namespace

TCharPage::TCharPage(std::uint32_t block) : Block(block), PlaneBase((block << 8) & 0xFF0000) {
  for (int i = 0; i < 256; ++i) Folded[i] = static_cast<std::uint16_t>(((block << 8) + i) & 0xFFFF);
}

void TCharPage::Dispose() {
  TCharPage* next = Next;
  Next = nullptr;
  SafeFree(next);
  TRefObject::Dispose();
}

const TCharPage* const* CharPageTable() {
  return Pages().Table;
}

int FoldCaseBuffer(const std::u16string& s, int start, int count, char16_t* buffer, int& written,
                   int limit) {
  const int first = CutTextRange(s.size(), start, count);
  const int end = first + count;
  int i = first;
  while (i < end && written < limit) {
    int n;
    const std::uint32_t folded = FoldCodePoint(CodePointAt(s, i, end, n));
    if (folded > 0xFFFF) {
      // With one free unit left the loop stops before i moves, so the caller can go on from the
      // same pair with an emptied buffer.
      if (limit - written < 2) break;  // the pair stays unconsumed
      KYV_ASSERT(folded <= 0x10FFFF, "Illegal char range for surrogates");
      buffer[written++] = static_cast<char16_t>(0xD800 + ((folded - 0x10000) >> 10));
      buffer[written++] = static_cast<char16_t>(0xDC00 + ((folded - 0x10000) & 0x3FF));
    } else {
      buffer[written++] = static_cast<char16_t>(folded);
    }
    i += n;
  }
  return i - first;
}

std::u16string FoldCase(const std::u16string& s, int start, int count) {
  // The 0-based answer becomes a 1-based start again for FoldCaseBuffer; count is cut here, before
  // it serves as the length to reserve.
  int pos = CutTextRange(s.size(), start, count) + 1;
  std::u16string result;
  result.reserve(count);
  char16_t buffer[1024];
  while (count > 0) {
    int written = 0;
    // 1024 free units hold at least one code point, so each pass consumes something and the loop
    // ends.
    const int consumed = FoldCaseBuffer(s, pos, count, buffer, written, 1024);
    result.append(buffer, written);
    pos += consumed;
    count -= consumed;
  }
  return result;
}

bool SameTextFolded(const std::u16string& a, const std::u16string& b) {
  return a.size() == b.size() && CompareFolded(a, b, 0, 0, static_cast<int>(a.size())) == 0;
}

int CompareFoldedSameStart(const std::u16string& a, const std::u16string& b, int start, int count) {
  int countB = count;
  const int ia = CutTextRange(a.size(), start, count);
  const int ib = CutTextRange(b.size(), start, countB);
  // Only the part both strings have is compared: with start 1 and count 5, "abc" and "abcde"
  // answer 0.
  return CompareFolded(a, b, ia, ib, std::min(count, countB));
}

int CompareFoldedRanges(const std::u16string& a, const std::u16string& b, int startA, int startB,
                        int count) {
  int countB = count;
  const int ia = CutTextRange(a.size(), startA, count);
  const int ib = CutTextRange(b.size(), startB, countB);
  return CompareFolded(a, b, ia, ib, std::min(count, countB));
}

int CompareTextFolded(const std::u16string& a, const std::u16string& b, int startA, int startB,
                      int countA, int countB) {
  const int ia = CutTextRange(a.size(), startA, countA);
  const int ib = CutTextRange(b.size(), startB, countB);
  const int result = CompareFolded(a, b, ia, ib, std::min(countA, countB));
  // The cut counts decide, so the shorter range comes first: 3 units against 5 give -2.
  return result != 0 ? result : countA - countB;
}

}  // namespace kyv
