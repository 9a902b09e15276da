// Start-up of the text library: the libraries below it, then its own units in the order of
// their dependencies.
#pragma once

namespace kyv {

// Idempotent; programs call it once at the start of main, tests through their fixtures.
void StartTextUnits();

}  // namespace kyv
