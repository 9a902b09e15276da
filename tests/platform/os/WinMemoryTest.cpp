#include "platform/os/WinMemory.h"

#include <gtest/gtest.h>
#include <sys/mman.h>

#include <cstdint>
#include <vector>

using namespace win;

TEST(WinMemory, BlocksAreZeroedAndWholeOnBothSidesOfTheLargeSize) {
  const std::size_t sizes[] = {
      0, 1, 4096, LargeBlockSize - 1, LargeBlockSize, (std::size_t{5} << 20) + 3};
  for (std::size_t size : sizes) {
    SCOPED_TRACE(size);
    auto* block = static_cast<std::uint8_t*>(AllocZeroedBlock(size));
    ASSERT_NE(block, nullptr);
    std::size_t used = size ? size : 1;
    // Every byte is zero and writable (sanitizer builds check the extent).
    std::size_t nonZero = 0;
    for (std::size_t i = 0; i < used; ++i) nonZero += block[i] != 0;
    EXPECT_EQ(nonZero, 0u);
    block[0] = 1;
    block[used - 1] = 2;
    FreeZeroedBlock(block, size);
  }
  FreeZeroedBlock(nullptr, LargeBlockSize);
}

namespace {

// Whether the page at address is mapped into the process.
bool Mapped(const std::uint8_t* address) {
  unsigned char resident = 0;
  return mincore(const_cast<std::uint8_t*>(address), 1, &resident) == 0;
}

}  // namespace

// The kernel path, which sanitizer builds keep away from AllocZeroedBlock: the trimmed mapping
// starts on a huge page, is zero and whole, and goes back whole (every huge page it rounded up
// to), so that nothing of it stays mapped.
TEST(WinMemory, HugePagesAreAlignedZeroedAndGoBackWhole) {
  const std::size_t sizes[] = {1, HugePageSize - 1, HugePageSize, HugePageSize + 1,
                               (std::size_t{5} << 20) + 3};
  for (std::size_t size : sizes) {
    SCOPED_TRACE(size);
    auto* pages = static_cast<std::uint8_t*>(AllocHugePages(size));
    ASSERT_NE(pages, nullptr);
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(pages) % HugePageSize, 0u);
    std::size_t nonZero = 0;
    for (std::size_t i = 0; i < size; ++i) nonZero += pages[i] != 0;
    EXPECT_EQ(nonZero, 0u);
    pages[0] |= 1;
    pages[size - 1] |= 2;
    const std::size_t rounded = (size + HugePageSize - 1) / HugePageSize * HugePageSize;
    FreeHugePages(pages, size);
    for (std::size_t at = 0; at < rounded; at += 4096) EXPECT_FALSE(Mapped(pages + at)) << at;
  }
  FreeHugePages(nullptr, HugePageSize);
}

// Whole pages inside the range go back and read as zero; the pages the range only touches keep
// their bytes, and the pages stay usable and go back whole.
TEST(WinMemory, DiscardedRangeKeepsThePagesItOnlyTouches) {
  const std::size_t size = (std::size_t{3} << 20) + 5;
  auto* pages = static_cast<std::uint8_t*>(AllocHugePages(size));
  ASSERT_NE(pages, nullptr);
  for (std::size_t i = 0; i < size; i += 512) pages[i] = 7;
  pages[size - 1] = 9;
  const std::size_t offset = 4096 + 100, end = offset + (std::size_t{2} << 20);
  DiscardHugePagesRange(pages, size, offset, end - offset);
  EXPECT_EQ(pages[0], 7);     // before the range
  EXPECT_EQ(pages[4096], 7);  // the partly covered first page
  EXPECT_EQ(pages[8192], 0);  // a covered page
  EXPECT_EQ(pages[end / 4096 * 4096 - 512], 0);
  EXPECT_EQ(pages[end / 4096 * 4096], 7);  // the partly covered last page
  EXPECT_EQ(pages[size - 1], 9);
  pages[8192] = 1;  // a discarded page can be written again
  EXPECT_EQ(pages[8192], 1);
  DiscardHugePagesRange(pages, size, size - 1, 100);  // the last page is only touched
  DiscardHugePagesRange(pages, size, size + 1, 100);  // past the end: nothing
  DiscardHugePagesRange(nullptr, size, 0, size);
  EXPECT_EQ(pages[size - 1], 9);
  FreeHugePages(pages, size);

  // Whatever the build keeps blocks in, a discard leaves the bytes outside the range alone.
  auto* block = static_cast<std::uint8_t*>(AllocZeroedBlock(size));
  ASSERT_NE(block, nullptr);
  block[0] = 3;
  block[size - 1] = 4;
  DiscardZeroedBlockRange(block, size, 4096, size - 8192);
  EXPECT_EQ(block[0], 3);
  EXPECT_EQ(block[size - 1], 4);
  FreeZeroedBlock(block, size);
}

// Memory from anywhere (here the heap): a range that grows call by call, each call starting where
// the one before said, leaves no page behind; bytes outside the range stay.
TEST(WinMemory, GrowingDiscardsOfHeapMemoryLeaveNoPageBehind) {
  constexpr std::size_t Page = 4096, Size = 40 * Page;
  std::vector<std::uint8_t> memory(Size, 5);
  std::uint8_t* const begin = memory.data() + 100;
  std::byte* next = reinterpret_cast<std::byte*>(begin);
  for (std::size_t end : {Page + 7, 9 * Page + 3000, 20 * Page + 1, 30 * Page}) {
    next =
        DiscardPagesInside(next, std::size_t(begin + end - reinterpret_cast<std::uint8_t*>(next)));
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(next) % Page, 0u);
    EXPECT_LE(reinterpret_cast<std::uint8_t*>(next), begin + end);
  }
  const auto pageOf = [&](std::size_t i) {
    return reinterpret_cast<std::uintptr_t>(&memory[i]) / Page;
  };
  const std::uintptr_t firstWhole = pageOf(100 + Page - 1), lastWhole = pageOf(100 + 30 * Page);
  std::size_t inside = 0, wrong = 0;
  for (std::size_t i = 0; i < Size; ++i) {
    const bool given = pageOf(i) >= firstWhole && pageOf(i) < lastWhole;
    inside += given;
    wrong += memory[i] != (given ? 0 : 5);
  }
  EXPECT_EQ(wrong, 0u);
  EXPECT_GE(inside, 29 * Page);
}
