// The start-up of the image library: the core library's start-up, then every unit
// initialisation of image/ in the order their dependencies give. Programs that link the image
// library call it once, at the start of main; no unit of the library starts by itself.
#pragma once

namespace kyv {

// Idempotent and thread-safe; later calls return at once.
void StartImageUnits();

}  // namespace kyv
