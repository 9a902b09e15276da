#include "platform/os/WinMemory.h"

#include <gtest/gtest.h>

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
