// Desktop switches: hooks in a process-wide chain hear, on the GUI thread, that the system
// switched to another desktop. The system's notification only posts an application event; the
// chain is walked when that event is handled.
#pragma once

#include <cstdint>

#include "core/base/SysObj.h"
#include "ui/events/qxMethod.h"

namespace kyv {

class TDesktopChangeHook : public TRefObject {
 public:
  using TOnChange = TMethod<void(TDesktopChangeHook* hook)>;

  TDesktopChangeHook* Next = nullptr;  // not counted
  TOnChange OnChange;

  // Installs the system hook on first use and joins the chain at its head.
  TDesktopChangeHook();

 protected:
  void Dispose() override;
};

// The head of the chain (newest first); nil when empty.
extern TDesktopChangeHook* DesktopChangeHooks;

// Removes the system hook (the end of the program, tests).
void winDesktopsFinalization();

}  // namespace kyv
