// Blank-separated word lists, as used for lists of file extensions ("tif tiff webp").
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace kyv {

// The next run of characters above 32 after the word at (pos, len); positions count from 1 and
// a first call passes pos 1, len 0. False, leaving pos and len, when no word is left.
bool NextWord(std::u16string_view text, std::int32_t& pos, std::int32_t& len);
// The 0-based position of the file name's extension (after the last "." of its last path
// component) among the list's words, compared without regard to case; -1 when the name has no
// extension or the list does not hold it.
std::int32_t ExtIndexInList(std::u16string_view fileName, std::u16string_view list);
// The words of the list, each with prefix in front.
void SplitWordsWithPrefix(std::vector<std::u16string>& out, std::u16string_view list,
                          std::u16string_view prefix);

}  // namespace kyv
