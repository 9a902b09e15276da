// Unicode simple case folding of UTF-16 text: the system's one notion of case-insensitive.
#pragma once

#include <cstdint>
#include <string>

#include "core/base/SysObj.h"

namespace kyv {

// The folding of one block of 256 code points. Blocks in which nothing folds have no page.
class TCharPage : public TRefObject {
 public:
  // Low 16 bits of the folded value of each code point of the block.
  std::uint16_t Folded[256];
  // The page created before this one; all pages form one chain.
  TCharPage* Next = nullptr;
  // Code point div 256.
  std::uint32_t Block = 0;
  // Code point AND 0xFF0000 of the block: folding never leaves a plane.
  std::uint32_t PlaneBase = 0;

  explicit TCharPage(std::uint32_t block);

  static std::uint32_t Fold(const TCharPage* page, std::uint32_t c) {
    return page ? page->Folded[c & 255] + page->PlaneBase : c;
  }

 protected:
  // Releases the rest of the chain.
  void Dispose() override;
};

// One entry per block of 256 code points up to U+10FFFF.
constexpr int CharPageTableSize = 4352;

// The page table (entries nil where nothing folds); built once, read-only afterwards.
const TCharPage* const* CharPageTable();

// The simple case folding of one code point; values outside the code space stay as they are.
inline std::uint32_t FoldCodePoint(std::uint32_t c) {
  return c < 0x110000 ? TCharPage::Fold(CharPageTable()[c >> 8], c) : c;
}

// Folds units of the range (start 1-based) into buffer[written..limit-1] until the range or
// the buffer is exhausted; advances written and returns the number of input units consumed.
// A surrogate pair is consumed whole or not at all.
int FoldCaseBuffer(const std::u16string& s, int start, int count, char16_t* buffer, int& written,
                   int limit);

// The folded range (start raised to 1, count cut to the units left) as a new string.
std::u16string FoldCase(const std::u16string& s, int start = 1, int count = 0x7FFFFFFF);

// Same length and equal after folding.
bool SameTextFolded(const std::u16string& a, const std::u16string& b);

// Three-way case-insensitive comparison of two ranges: the folded value of the first differing
// code point of A minus that of B; with equal common part, countA - countB.
int CompareTextFolded(const std::u16string& a, const std::u16string& b, int startA, int startB,
                      int countA, int countB);

// Comparison of the positions start..start+count-1 of both strings.
int CompareFoldedSameStart(const std::u16string& a, const std::u16string& b, int start, int count);

// Comparison of two equally long ranges at different starts.
int CompareFoldedRanges(const std::u16string& a, const std::u16string& b, int startA, int startB,
                        int count);

}  // namespace kyv
