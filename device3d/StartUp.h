// Start-up of the 3D device library: the libraries it links first, then its own units in the
// order their dependencies give.
#pragma once

namespace kyv {

// Idempotent; programs and tests call it once before using the device layer.
void StartDevice3DUnits();

}  // namespace kyv
