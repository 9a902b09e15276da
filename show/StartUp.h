// Start-up of the show document library: its units' initialisation, in dependency order.
#pragma once

namespace kyv {

// Idempotent; safe from any thread, the first caller runs it.
void StartShowUnits();

}  // namespace kyv
