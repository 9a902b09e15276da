// Start-up shared by the text tests: fonts pinned to the installed test faces, then the text
// library's units.
#pragma once

#include "tests/support/TestSupport.h"
#include "text/StartUp.h"

namespace kyvtest {

inline void StartTextTests() {
  PinTestFonts();
  kyv::StartTextUnits();
}

}  // namespace kyvtest
