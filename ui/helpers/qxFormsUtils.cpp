/*
 * Keeps a form's last non-maximised bounds by listening to the form's own events, and moves the
 * form back to them when the maximised state ends; separately, runs the update-region hooks of a
 * linked chain.
 */
#include "ui/helpers/qxFormsUtils.h"

#include <vector>

#include "core/base/kvExceptions.h"
#include "ui/forms/qxForms.h"

namespace kyv {

TFormPosHelper::TFormPosHelper(TQxForm* form) : Form(form) {
  KYV_ASSERT(form != nullptr, "TFormPosHelper needs a form");
  form->Events()->SubscribeMany({feDestroying, fuPosition + 1, fuSize + 1, fuWindowState + 1},
                                this);
}

void TFormPosHelper::HandleEvent(TRefObject* sender, std::int32_t tag, std::intptr_t param) {
  TEventHandler::HandleEvent(sender, tag, param);
  if (tag == feDestroying) Form = nullptr;
  if (!Form) return;
  const std::uint8_t state = Form->WindowState();
  if ((LastState & wsMaximized) && !(state & wsMaximized)) {
    // Forgotten first: the move below reports itself here again.
    LastState &= static_cast<std::uint8_t>(~wsMaximized);
    Form->SetBoundsRect(SavedBounds);
  }
  if (tag == fuWindowState + 1) LastState = state;
  // Skipped while maximised, so the full-size bounds do not replace the saved ones.
  if (!(state & wsMaximized)) SavedBounds = Form->Bounds();
}

bool CallUpdateHooks(TUpdateHookNode* node, TRect& region) {
  // The chain's far end runs first; walked without recursion, however long the chain.
  std::vector<TUpdateHookNode*> nodes;
  // The links are read before a hook runs: for A, B, C the calls go C, B, A, and a null node gives
  // false.
  for (; node; node = node->Next) nodes.push_back(node);
  bool changed = false;
  for (auto it = nodes.rbegin(); it != nodes.rend(); ++it)
    if ((*it)->Method.Assigned() && (*it)->Method(region)) changed = true;
  return changed;
}

}  // namespace kyv
