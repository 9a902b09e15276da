// The start-up of the core library: every unit initialisation of core/, in the order their
// dependencies give. Programs call the start-up of the top library they link once, at the start
// of main; no unit of the library starts by itself before main.
#pragma once

namespace kyv {

// Idempotent and thread-safe; later calls return at once.
void StartCoreUnits();

}  // namespace kyv
