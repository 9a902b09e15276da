// The table from a music item's GUID text to the slide that starts it, read from the slides'
// "LinkedAudio" runs of braced GUIDs.
#pragma once

#include <cstdint>
#include <string_view>

#include "core/text/qxHashUtils.h"

namespace kyv {

// Keys are compared exactly (letter case counts), as the authoring tool writes them.
class TGUIDStore {
 public:
  TGUIDStore();
  // Maps every group of text to index: a group starts with "{" and runs to the next "}" (or to
  // the end), braces included; reading stops at the first character that starts no group. A
  // later mapping of a group replaces an earlier one.
  void Link(std::int32_t index, std::u16string_view text);
  std::int32_t Find(std::u16string_view text, std::int32_t def) const;
  std::int32_t Count() const { return FList.Count; }
  void Clear();

 private:
  TIntHashList FList;
};

}  // namespace kyv
