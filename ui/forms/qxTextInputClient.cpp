/*
 * Keeps a text control's selection and carries keys and typed text between a form and the
 * control's one callback. HandleKey offers a key, and the callback answers by setting KeyTaken.
 * Typed characters come in through InsertText, whose call to SetSelection then reports the moved
 * caret through the same callback.
 */
#include "ui/forms/qxTextInputClient.h"

#include "ui/forms/qxInputTypes.h"

namespace kyv {

void TTextInputClient::SetSelection(const TTextRange& range) {
  if (SameRange(range, FSelection)) return;
  FSelection = range;
  Notify(this, ticSelectionChanged);
}

bool Notify(TTextInputClient* client, std::int32_t kind) {
  if (!client || !client->Callback.Assigned()) return false;
  client->Callback(client, kind, 0);
  return true;
}

TInputClientCallback TTextInputClient::SwapCallback(TTextInputClient* client,
                                                    const TInputClientCallback& callback) {
  if (!client) return {};
  TInputClientCallback old = client->Callback;
  client->Callback = callback;
  return old;
}

bool TTextInputClient::HandleKey(TTextInputClient* client, std::int32_t key, std::int32_t shift) {
  if (!client || (shift & ssCtrl)) return false;
  if (key == 9 || key == 13 || key == 27 || NavKeyToEditCommand(key, shift) != 0) return false;
  client->OfferedKey = key;
  client->OfferedShift = shift;
  // Cleared before each offer so that the answer to an earlier key can't count for this one.
  client->KeyTaken = false;
  return Notify(client, ticKeyOffered) && client->KeyTaken;
}

std::int32_t NavKeyToEditCommand(std::int32_t key, std::int32_t shift) {
  bool ctrl = (shift & ssCtrl) != 0;
  switch (key) {
    case 33:
      return 9;
    case 34:
      return 10;
    case 35:
      return ctrl ? 8 : 6;
    case 36:
      return ctrl ? 7 : 5;
    case 37:
      return ctrl ? 11 : 1;
    case 38:
      return 3;
    case 39:
      return ctrl ? 12 : 2;
    case 40:
      return 4;
    default:
      return 0;
  }
}

void InsertText(TTextInputClient* client, const std::u16string& text) {
  const TTextRange& sel = client->Selection();
  // Taken before ReplaceText, which may move the selection sel refers to. With A 5, B 2 and a
  // two-character text, three characters from 2 are replaced and the caret lands at 4.
  std::int32_t start = RangeStart(sel);
  if (client->ReplaceText(text, start, RangeLength(sel)))
    client->SetSelection(MakeRange(start + static_cast<std::int32_t>(text.size()), 0));
}

}  // namespace kyv
