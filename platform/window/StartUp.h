// The start-up of the window platform layer: the state it must set up before the system asks
// for it. Called first by the core library's start-up; idempotent.
#pragma once

namespace win {

void StartWindowUnits();

}  // namespace win
