// Shell item ID lists: a sequence of items, each starting with its 16-bit size in bytes (the
// size field included), ended by a 16-bit 0. Lists come from the shell allocator of this module
// and go back to it. This system has no shell namespace to parse paths in: parsing answers no
// list, so nothing is ever shown of the shell's folders. GUI thread only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace kyv {

// An item ID list; only ever handled through a pointer.
struct TItemIdList {
  std::uint16_t Size;
};

// Memory from the shell allocator; nil when it has none to give.
void* ShellAlloc(std::size_t size);
// Frees a list the shell allocator owns and clears the variable; false (the variable kept) for
// nil and for memory the allocator did not give.
bool ShellFree(TItemIdList*& list);
// 0 for nil, else 2 plus the sizes of all items.
std::uint32_t PidlSize(const TItemIdList* list);
// A new list (shell allocator): the first without its terminator, then the second with it; a
// nil side counts as empty. Nil when the allocator gives nothing.
TItemIdList* ConcatPidls(const TItemIdList* first, const TItemIdList* second);

// Splits a path at its first component: leading backslashes stay with the first component (a
// network path keeps its server in it), and a drive ("C:") keeps the backslashes that follow it.
// rest is what follows the separator.
void SplitFirstComponent(const std::u16string& path, std::u16string& first, std::u16string& rest);

// The list of the path, relative to the folder list (nil: the desktop), with its attributes.
// Always false here: there is no shell namespace to find the path in.
bool ParsePath(const TItemIdList* folder, const std::u16string& path, TItemIdList*& list,
               std::uint32_t& attributes);

}  // namespace kyv
