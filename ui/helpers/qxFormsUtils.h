// Small helpers of forms: keeping a form's normal bounds across maximising, and running a chain
// of update-region hooks.
#pragma once

#include <cstdint>

#include "core/base/kvTypes.h"
#include "ui/events/qxEvents.h"
#include "ui/events/qxMethod.h"

namespace kyv {

class TQxForm;

// Remembers the form's last normal bounds and puts them back when the form leaves the
// maximised state.
class TFormPosHelper : public TEventHandler {
 public:
  TQxForm* Form;  // not counted; nil once the form is destroyed
  TRect SavedBounds;
  std::uint8_t LastState = 0;  // the window-state bits last seen

  // The form must not be nil.
  explicit TFormPosHelper(TQxForm* form);
  void HandleEvent(TRefObject* sender, std::int32_t tag, std::intptr_t param) override;
};

// A node of an update-region hook chain.
struct TUpdateHookNode {
  TUpdateHookNode* Next = nullptr;
  TMethod<bool(TRect& region)> Method;
};

// Runs the rest of the chain before each node's own method, every hook whatever the others
// answered; true when any of them changed the region.
bool CallUpdateHooks(TUpdateHookNode* node, TRect& region);

}  // namespace kyv
