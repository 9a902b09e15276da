/*
 * Walks blank-separated word lists by a 1-based position and a length, and uses that walk to look
 * up a file name's extension.
 */
#include "show/values/filetypes.h"

#include <algorithm>

#include "core/text/qxCaseFolding.h"
#include "core/text/qxStringUtils.h"

namespace kyv {

bool NextWord(std::u16string_view text, std::int32_t& pos, std::int32_t& len) {
  const std::int64_t size = static_cast<std::int64_t>(text.size());
  // pos + len is the 1-based place after the last word. In "tif tiff", (1, 3) resumes at index 3,
  // the blank, and yields (5, 4).
  std::int64_t i = std::max<std::int64_t>(static_cast<std::int64_t>(pos) + len, 1) - 1;
  while (i < size && text[i] <= 32) ++i;
  if (i >= size) return false;
  std::int64_t end = i;
  while (end < size && text[end] > 32) ++end;
  pos = static_cast<std::int32_t>(i + 1);
  len = static_cast<std::int32_t>(end - i);
  return true;
}

std::int32_t ExtIndexInList(std::u16string_view fileName, std::u16string_view list) {
  const std::size_t slash = fileName.find_last_of(u"\\/");
  const std::size_t nameStart = slash == std::u16string_view::npos ? 0 : slash + 1;
  const std::size_t dot = fileName.rfind(u'.');
  // A dot before nameStart belongs to a folder, as in "a.b/file", and a trailing dot leaves no
  // extension.
  if (dot == std::u16string_view::npos || dot < nameStart || dot + 1 >= fileName.size()) return -1;
  const std::u16string ext(fileName.substr(dot + 1));
  std::int32_t pos = 1, len = 0, index = 0;
  while (NextWord(list, pos, len)) {
    if (SameTextFolded(ext, std::u16string(list.substr(pos - 1, len)))) return index;
    ++index;
  }
  return -1;
}

void SplitWordsWithPrefix(std::vector<std::u16string>& out, std::u16string_view list,
                          std::u16string_view prefix) {
  out = SplitWordsWithPrefix(list, prefix);
}

}  // namespace kyv
