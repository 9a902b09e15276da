// Zeroed memory for large buffers (pixel planes, DIB sections), as the system hands out a
// section or a large-page allocation.
#pragma once

#include <cstddef>

namespace win {

// Zeroed memory of size bytes (at least one); nullptr when it cannot be had. Blocks of
// LargeBlockSize and more come from AllocHugePages. Smaller blocks, and every block in
// sanitizer builds (so that bounds stay checked), come from the heap.
void* AllocZeroedBlock(std::size_t size);
// Frees a block of AllocZeroedBlock; size is the size that was asked for. nullptr is ignored.
void FreeZeroedBlock(void* block, std::size_t size);

// Gives the whole pages inside [offset, offset + length) of a block of AllocZeroedBlock (of the
// size asked for) back to the system while the rest of the block stays in use, as a decommit
// does; the range's bytes are undefined afterwards. Only blocks that came from the kernel give
// anything back; heap blocks are left as they are.
void DiscardZeroedBlockRange(void* block, std::size_t size, std::size_t offset, std::size_t length);

// Gives the whole pages inside [begin, begin + length) of private writable memory, whoever
// allocated it, back to the system while the memory stays in use, as a decommit does: they read
// as zero when next touched, and pages the range only partly covers keep their bytes. Answers
// where the page holding begin + length starts, or begin when that is later: a caller giving
// back a growing range starts its next call there, so that no page between two calls is left
// behind and none before begin is touched.
std::byte* DiscardPagesInside(void* begin, std::size_t length);

inline constexpr std::size_t LargeBlockSize = std::size_t{1} << 20;
inline constexpr std::size_t HugePageSize = std::size_t{2} << 20;

// Pages straight from the kernel, already zero (nothing is written before the caller's first
// touch), aligned to HugePageSize and offered to the kernel as huge pages, which cuts the page
// faults of a full-size photo by a factor of 512; nullptr when they cannot be had.
void* AllocHugePages(std::size_t size);
// Frees pages of AllocHugePages; size is the size that was asked for. nullptr is ignored.
void FreeHugePages(void* pages, std::size_t size);
// Gives the whole 4 KiB pages inside [offset, offset + length) of pages of AllocHugePages back
// to the kernel; they read as zero when next touched. Pages the range only partly covers keep
// their bytes.
void DiscardHugePagesRange(void* pages, std::size_t size, std::size_t offset, std::size_t length);

}  // namespace win
