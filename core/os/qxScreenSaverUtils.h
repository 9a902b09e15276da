// The platform-neutral screen-saver service; the player installs its own descendant.
#pragma once

#include "core/base/SysObj.h"
#include "core/base/TRef.h"

namespace kyv {

class TScreenSaverUtils : public TRefObject {
 public:
  // Each answers false here.
  virtual bool SetRunning();
  virtual bool ClearRunning();
  virtual bool IsRunning();
};

// The process-wide instance; a plain TScreenSaverUtils is made on first use when none was
// installed. Used from the main thread.
TRef<TScreenSaverUtils> GetScreenSaverUtils();
// Releases the current instance and installs the given one (nil: none).
void SetScreenSaverUtils(TRef<TScreenSaverUtils> utils);

}  // namespace kyv
