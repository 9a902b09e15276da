// Start-up of the styled controls and dialogs: the framework they stand on, then their own units
// in the order their dependencies give.
#pragma once

namespace kyv {

// Idempotent; programs and tests call it once before making forms.
void StartControlsUnits();

}  // namespace kyv
