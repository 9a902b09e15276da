// The player's screen-saver service: the mark that a screen saver runs is a flag of this
// process; another running copy of the player (the instance lock) counts as running too.
#pragma once

#include "core/os/qxScreenSaverUtils.h"

namespace kyv {

class TWinScreenSaverUtils : public TScreenSaverUtils {
 public:
  // Sets the mark; answers true.
  bool SetRunning() override;
  // Clears the mark; answers whether it was set.
  bool ClearRunning() override;
  // The mark, or another copy of the program holding the instance lock.
  bool IsRunning() override;
};

// Clears the mark without an answer (the run procedure's last step).
void ClearScreenSaverRunning();

// Unit start-up: installs TWinScreenSaverUtils as the screen-saver service.
void winScreenSaverUtilsInitialization();
// Clears the mark.
void winScreenSaverUtilsFinalization();

}  // namespace kyv
