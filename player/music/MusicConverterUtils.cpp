/*
 * Splits a run of braced GUIDs into UTF-8 keys of one hash list, so a lookup must pass the braces
 * too.
 */
#include "player/music/MusicConverterUtils.h"

#include "core/text/qxUTF8.h"

namespace kyv {

TGUIDStore::TGUIDStore() {
  FList.Init();
}

void TGUIDStore::Link(std::int32_t index, std::u16string_view text) {
  std::size_t pos = 0;
  while (pos < text.size() && text[pos] == u'{') {
    const std::size_t close = text.find(u'}', pos);
    // For "{A}{B}" close is 2 and end 3, where the next group begins.
    const std::size_t end = close == std::u16string_view::npos ? text.size() : close + 1;
    FList.SetValue(UTF16ToUTF8(text.substr(pos, end - pos)), index);
    pos = end;
  }
}

std::int32_t TGUIDStore::Find(std::u16string_view text, std::int32_t def) const {
  return FList.GetValue(UTF16ToUTF8(text), def);
}

void TGUIDStore::Clear() {
  FList.Clear();
}

}  // namespace kyv
