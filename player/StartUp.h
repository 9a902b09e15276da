// Start-up of the player library: its units' initialisation, in dependency order.
#pragma once

namespace kyv {

// Idempotent; safe from any thread, the first caller runs it.
void StartPlayerUnits();

}  // namespace kyv
