#include "compositor/draw/DrawManager3D3.h"

namespace kyv {

// Placeholder until the video images arrive: nothing makes them yet, so none is live.
void T3DDrawer::DetachVideoImages() {}

}  // namespace kyv
