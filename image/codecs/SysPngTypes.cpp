#include "image/codecs/SysPngTypes.h"

#include <cstdint>
#include <cstdlib>
#include <new>

// Sanitizer builds keep every plane on the checked heap, where overruns are caught.
#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define KYV_PNG_CHECKED_HEAP 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__)
#define KYV_PNG_CHECKED_HEAP 1
#endif
#if defined(__linux__) && !defined(KYV_PNG_CHECKED_HEAP)
#define KYV_PNG_MAPPED_PLANES 1
#include <sys/mman.h>
#endif

#include "core/base/kvExceptions.h"

namespace kyv::SysPngTypes {

#if defined(KYV_PNG_MAPPED_PLANES)
namespace {

constexpr std::size_t LargeBlock = std::size_t{4} << 20;
constexpr std::size_t HugePage = std::size_t{2} << 20;

std::size_t MappedSize(std::size_t size) {
  return (size + HugePage - 1) / HugePage * HugePage;
}

}  // namespace
#endif

std::uint8_t* AllocImageMemory(std::size_t size) {
#if defined(KYV_PNG_MAPPED_PLANES)
  if (size >= LargeBlock) {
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
    return reinterpret_cast<std::uint8_t*>(aligned);
  }
#endif
  return static_cast<std::uint8_t*>(std::calloc(size ? size : 1, 1));
}

void FreeImageMemory(std::uint8_t* memory, [[maybe_unused]] std::size_t size) {
  if (!memory) return;
#if defined(KYV_PNG_MAPPED_PLANES)
  if (size >= LargeBlock) {
    ::munmap(memory, MappedSize(size));
    return;
  }
#endif
  std::free(memory);
}

void TImageBitmap::Dispose() {
  FreeImageMemory(Bits, Size);
  Bits = nullptr;
  Size = 0;
  TImageObject::Dispose();
}

void TImageDC::Dispose() {
  Bitmap.Reset();
  Palette.Reset();
  TRefObject::Dispose();
}

HDC NewImageDC() {
  return new TImageDC();
}

HBITMAP NewImageBitmap(HDC, const TPngBitmapInfo& info, win::UINT usage, void** bits) {
  if (bits) *bits = nullptr;
  if (usage != 0) AssertFailed("", "SysPngTypes", 312);
  const win::BITMAPINFOHEADER& h = info.bmiHeader;
  switch (h.biBitCount) {
    case 1:
    case 2:
    case 4:
    case 8:
    case 24:
    case 32:
      break;
    default:
      AssertFailed("", "SysPngTypes", 323);
  }
  KYV_ASSERT(h.biWidth > 0 && h.biHeight != 0, "");
  std::int64_t pitch = (static_cast<std::int64_t>(h.biBitCount) * h.biWidth + 31) / 32 * 4;
  std::int64_t rows = h.biHeight < 0 ? -static_cast<std::int64_t>(h.biHeight) : h.biHeight;
  auto bitmap = TRef<TImageBitmap>::Adopt(new TImageBitmap());
  bitmap->Header = h;
  bitmap->Pitch = static_cast<std::int32_t>(pitch);
  bitmap->Size = static_cast<std::size_t>(pitch * rows);
  bitmap->Bits = AllocImageMemory(bitmap->Size);
  if (!bitmap->Bits) throw std::bad_alloc();
  if (bits) *bits = bitmap->Bits;
  return bitmap.Detach();
}

HGDIOBJ SelectImageObject(HDC dc, HGDIOBJ obj) {
  if (!dc || !obj) return nullptr;
  if (auto* bitmap = dynamic_cast<TImageBitmap*>(obj)) {
    HGDIOBJ old = dc->Bitmap.Get();
    dc->Bitmap = TRef<TImageBitmap>(bitmap);
    return old;
  }
  if (auto* palette = dynamic_cast<TImagePalette*>(obj)) {
    HGDIOBJ old = dc->Palette.Get();
    dc->Palette = TRef<TImagePalette>(palette);
    return old;
  }
  return nullptr;
}

void FreeImageObject(HGDIOBJ obj) {
  SafeFree(obj);
}

void FreeImageDC(HDC dc) {
  SafeFree(dc);
}

}  // namespace kyv::SysPngTypes
