// Start-up of the window, event and form framework: the libraries it links first, then its own
// units in the order their dependencies give.
#pragma once

namespace kyv {

// Idempotent; programs and tests call it once before using the framework.
void StartUIUnits();

}  // namespace kyv
