/*
 * Builds, measures and frees item ID lists, and splits paths into a first component and the rest.
 * ShellAlloc records each block it gives out, and ShellFree releases a block only if it finds it
 * in that record, so lists made by ConcatPidls can be told from foreign memory.
 */
#include "ui/menus/winShellFolders.h"

#include <cstdlib>
#include <cstring>
#include <unordered_set>

namespace kyv {

namespace {

// What the allocator gave and has not yet taken back, so that ShellFree can tell its own lists.
std::unordered_set<void*>& OwnedBlocks() {
  // Not deleted at exit, so lists can still be freed while static objects are being destroyed.
  static auto* blocks = new std::unordered_set<void*>;
  return *blocks;
}

std::uint16_t ItemSize(const std::uint8_t* p) {
  // Copied bytewise because an item may start at an odd address.
  std::uint16_t size;
  std::memcpy(&size, p, sizeof size);
  return size;
}

// Bytes of the items, terminator excluded.
std::uint32_t ItemBytes(const TItemIdList* list) {
  if (!list) return 0;
  const auto* p = reinterpret_cast<const std::uint8_t*>(list);
  std::uint32_t total = 0;
  // Items of 4 and 6 bytes followed by 0 give 10, and PidlSize then answers 12.
  for (std::uint16_t size = ItemSize(p); size != 0; size = ItemSize(p + total)) total += size;
  return total;
}

}  // namespace

void* ShellAlloc(std::size_t size) {
  // Asking for at least one byte leaves nil to mean failure alone.
  void* block = std::malloc(size == 0 ? 1 : size);
  if (block) OwnedBlocks().insert(block);
  return block;
}

bool ShellFree(TItemIdList*& list) {
  if (!list || OwnedBlocks().erase(list) == 0) return false;
  std::free(list);
  list = nullptr;
  return true;
}

std::uint32_t PidlSize(const TItemIdList* list) {
  return list ? ItemBytes(list) + 2 : 0;
}

TItemIdList* ConcatPidls(const TItemIdList* first, const TItemIdList* second) {
  const std::uint32_t a = ItemBytes(first);
  const std::uint32_t b = ItemBytes(second);
  auto* out = static_cast<std::uint8_t*>(ShellAlloc(a + b + 2));
  if (!out) return nullptr;
  if (a) std::memcpy(out, first, a);
  if (b) std::memcpy(out + a, second, b);
  out[a + b] = 0;
  out[a + b + 1] = 0;
  return reinterpret_cast<TItemIdList*>(out);
}

// "C:\dir" gives "C:\" and "dir"; "\\server\share" gives "\\server" and "share". A path without a
// further separator is all first component.
void SplitFirstComponent(const std::u16string& path, std::u16string& first, std::u16string& rest) {
  std::size_t i = 0;
  while (i < path.size() && path[i] == u'\\') ++i;
  std::size_t end = path.find(u'\\', i);
  if (end == std::u16string::npos) {
    first = path;
    rest.clear();
    return;
  }
  std::size_t next = end + 1;
  if (end > i && path[end - 1] == u':') {
    // A drive keeps its root backslashes.
    while (next < path.size() && path[next] == u'\\') ++next;
    end = next;
  }
  first = path.substr(0, end);
  rest = path.substr(next);
}

bool ParsePath(const TItemIdList*, const std::u16string&, TItemIdList*& list,
               std::uint32_t& attributes) {
  list = nullptr;
  attributes = 0;
  return false;
}

}  // namespace kyv
