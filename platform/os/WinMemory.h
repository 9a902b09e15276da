// Zeroed memory for large buffers (pixel planes, DIB sections), as the system hands out a
// section or a large-page allocation.
#pragma once

#include <cstddef>

namespace win {

// Zeroed memory of size bytes (at least one); nullptr when it cannot be had. Blocks of
// LargeBlockSize and more come straight from the kernel, already zero (nothing is written before
// the caller's first touch) and aligned to huge pages, which cuts the page faults of a full-size
// photo by a factor of 512. Smaller blocks, and every block in sanitizer builds (so that bounds
// stay checked), come from the heap.
void* AllocZeroedBlock(std::size_t size);
// Frees a block of AllocZeroedBlock; size is the size that was asked for. nullptr is ignored.
void FreeZeroedBlock(void* block, std::size_t size);

inline constexpr std::size_t LargeBlockSize = std::size_t{1} << 20;

}  // namespace win
