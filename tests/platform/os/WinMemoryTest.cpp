#include "platform/os/WinMemory.h"

#include <gtest/gtest.h>
#include <sys/mman.h>

#include <cstdint>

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
