#include "platform/os/WinMemory.h"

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

#if !defined(KYV_BLOCKS_ON_HEAP)
#include <sys/mman.h>
#endif

namespace win {

#if !defined(KYV_BLOCKS_ON_HEAP)
namespace {

constexpr std::size_t HugePage = std::size_t{2} << 20;

std::size_t MappedSize(std::size_t size) {
  return (size + HugePage - 1) / HugePage * HugePage;
}

}  // namespace
#endif

void* AllocZeroedBlock(std::size_t size) {
#if !defined(KYV_BLOCKS_ON_HEAP)
  if (size >= LargeBlockSize) {
    // Map one huge page more than needed and keep the aligned part, so that every huge page
    // of the block can be backed by one.
    std::size_t mapped = MappedSize(size);
    void* raw = ::mmap(nullptr, mapped + HugePage, PROT_READ | PROT_WRITE,
                       MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (raw == MAP_FAILED) return nullptr;
    auto start = reinterpret_cast<std::uintptr_t>(raw);
    auto aligned = (start + HugePage - 1) / HugePage * HugePage;
    if (aligned > start) ::munmap(raw, aligned - start);
    std::uintptr_t end = start + mapped + HugePage;
    if (end > aligned + mapped)
      ::munmap(reinterpret_cast<void*>(aligned + mapped), end - aligned - mapped);
    ::madvise(reinterpret_cast<void*>(aligned), mapped, MADV_HUGEPAGE);
    return reinterpret_cast<void*>(aligned);
  }
#endif
  return std::calloc(size ? size : 1, 1);
}

void FreeZeroedBlock(void* block, [[maybe_unused]] std::size_t size) {
  if (!block) return;
#if !defined(KYV_BLOCKS_ON_HEAP)
  if (size >= LargeBlockSize) {
    ::munmap(block, MappedSize(size));
    return;
  }
#endif
  std::free(block);
}

}  // namespace win
