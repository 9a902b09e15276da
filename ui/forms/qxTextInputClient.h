// The object through which a text-editing control receives typed text from its form: the form
// controller offers it every key first and, once it has taken a key, hands it the characters
// that follow.
#pragma once

#include <algorithm>
#include <cstdint>
#include <string>

#include "core/base/SysObj.h"
#include "ui/events/qxMethod.h"

namespace kyv {

// Two positions in either order; the range runs from the smaller to the larger.
struct TTextRange {
  std::int32_t A = 0;
  std::int32_t B = 0;
};
inline TTextRange MakeRange(std::int32_t start, std::int32_t length) {
  return {start, start + length};
}
inline std::int32_t RangeStart(const TTextRange& r) {
  return std::min(r.A, r.B);
}
inline std::int32_t RangeEnd(const TTextRange& r) {
  return std::max(r.A, r.B);
}
inline std::int32_t RangeLength(const TTextRange& r) {
  return RangeEnd(r) - RangeStart(r);
}
inline bool SameRange(const TTextRange& a, const TTextRange& b) {
  return a.A == b.A && a.B == b.B;
}

class TTextInputClient;

// Kinds of the callback: a selection change, a key about to be handled, the key handled, a key
// offered (the handler sets KeyTaken to take it).
enum : std::int32_t {
  ticSelectionChanged = 0,
  ticKeyStarting = 1,
  ticKeyDone = 2,
  ticKeyOffered = 3,
};
// (client, kind, extra)
using TInputClientCallback = TMethod<void(TTextInputClient*, std::int32_t, std::intptr_t)>;

class TTextInputClient : public TRefObject {
 public:
  // Stores a different selection and tells the callback (kind 0).
  virtual void SetSelection(const TTextRange& range);
  // Replaces count characters from start.
  virtual bool ReplaceText(const std::u16string& text, std::int32_t start, std::int32_t count) = 0;
  virtual void GetText(std::u16string& text, std::int32_t start, std::int32_t count) = 0;
  virtual std::int32_t GetTextLength() = 0;

  const TTextRange& Selection() const { return FSelection; }
  TInputClientCallback Callback;
  std::int32_t OfferedKey = 0;
  std::int32_t OfferedShift = 0;
  bool KeyTaken = false;

  // Installs a callback; answers the one before (nil, changing nothing, for a nil client).
  static TInputClientCallback SwapCallback(TTextInputClient* client,
                                           const TInputClientCallback& callback);
  // Offers the key (kind 3); true when the callback took it. Never for Ctrl combinations, Tab,
  // Enter, Escape or the navigation keys.
  static bool HandleKey(TTextInputClient* client, std::int32_t key, std::int32_t shift);

 private:
  TTextRange FSelection;
};

// Calls the callback with (client, kind, 0); answers whether there was one.
bool Notify(TTextInputClient* client, std::int32_t kind);
// The edit command of a navigation key: PgUp 9, PgDn 10, End 6 (8 with Ctrl), Home 5 (7 with
// Ctrl), Left 1 (11 with Ctrl), Up 3, Right 2 (12 with Ctrl), Down 4; 0 for other keys.
std::int32_t NavKeyToEditCommand(std::int32_t key, std::int32_t shift);
// Replaces the selection with the text and puts the caret after it.
void InsertText(TTextInputClient* client, const std::u16string& text);

}  // namespace kyv
