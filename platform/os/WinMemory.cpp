/*
 * Serves zeroed blocks from two sources, anonymous mmap from LargeBlockSize up and calloc below,
 * without recording which one a block came from. Freeing and discarding choose the source again
 * from the size passed in, so a different size could send a mapped block to free or a heap block
 * to munmap. KYV_BLOCKS_ON_HEAP removes the mmap branch from allocating, freeing and discarding
 * alike, which keeps the three in step.
 */
#include "platform/os/WinMemory.h"

#include <sys/mman.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define KYV_BLOCKS_ON_HEAP 1
#endif
#if defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define KYV_BLOCKS_ON_HEAP 1
#endif
#endif

namespace win {

namespace {

// Rounds up to whole huge pages: 1 MiB becomes 2 MiB, and 2 MiB plus one byte becomes 4 MiB.
// Allocating and freeing share it, so munmap gets the length that was kept.
std::size_t MappedSize(std::size_t size) {
  return (size + HugePageSize - 1) / HugePageSize * HugePageSize;
}

}  // namespace

void* AllocHugePages(std::size_t size) {
  // Map one huge page more than needed and keep the aligned part, so that every huge page of
  // the block can be backed by one.
  std::size_t mapped = MappedSize(size ? size : 1);
  void* raw = ::mmap(nullptr, mapped + HugePageSize, PROT_READ | PROT_WRITE,
                     MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (raw == MAP_FAILED) return nullptr;
  auto start = reinterpret_cast<std::uintptr_t>(raw);
  auto aligned = (start + HugePageSize - 1) / HugePageSize * HugePageSize;
  // For a 2 MiB block 4 MiB are mapped; if they start 1 MiB past a boundary, 1 MiB is cut off in
  // front and 1 MiB behind.
  if (aligned > start) ::munmap(raw, aligned - start);
  std::uintptr_t end = start + mapped + HugePageSize;
  if (end > aligned + mapped)
    ::munmap(reinterpret_cast<void*>(aligned + mapped), end - aligned - mapped);
  ::madvise(reinterpret_cast<void*>(aligned), mapped, MADV_HUGEPAGE);
  return reinterpret_cast<void*>(aligned);
}

void FreeHugePages(void* pages, std::size_t size) {
  if (pages) ::munmap(pages, MappedSize(size ? size : 1));
}

void* AllocZeroedBlock(std::size_t size) {
#if !defined(KYV_BLOCKS_ON_HEAP)
  if (size >= LargeBlockSize) return AllocHugePages(size);
#endif
  return std::calloc(size ? size : 1, 1);
}

void FreeZeroedBlock(void* block, [[maybe_unused]] std::size_t size) {
  if (!block) return;
#if !defined(KYV_BLOCKS_ON_HEAP)
  if (size >= LargeBlockSize) {
    FreeHugePages(block, size);
    return;
  }
#endif
  std::free(block);
}

void DiscardHugePagesRange(void* pages, std::size_t size, std::size_t offset, std::size_t length) {
  // Tested before the subtraction below, which would wrap for an offset beyond size.
  if (!pages || offset >= size) return;
  DiscardPagesInside(static_cast<std::uint8_t*>(pages) + offset, std::min(length, size - offset));
}

std::byte* DiscardPagesInside(void* begin, std::size_t length) {
  constexpr std::uintptr_t Page = 4096;
  const auto start = reinterpret_cast<std::uintptr_t>(begin);
  // The start is rounded up and the end down: from 0x1800 with length 0x3000, the pages at 0x2000
  // and 0x3000 are dropped and the answer is 0x4000.
  const std::uintptr_t first = (start + Page - 1) / Page * Page;
  const std::uintptr_t last = (start + length) / Page * Page;
  if (begin && last > first) ::madvise(reinterpret_cast<void*>(first), last - first, MADV_DONTNEED);
  return reinterpret_cast<std::byte*>(std::max(start, last));
}

void DiscardZeroedBlockRange([[maybe_unused]] void* block, [[maybe_unused]] std::size_t size,
                             [[maybe_unused]] std::size_t offset,
                             [[maybe_unused]] std::size_t length) {
#if !defined(KYV_BLOCKS_ON_HEAP)
  if (size >= LargeBlockSize) DiscardHugePagesRange(block, size, offset, length);
#endif
}

}  // namespace win
