/*
 * Runs the compositor's start-up steps once for the whole process, the 3D device units first;
 * threads calling meanwhile wait until they are done.
 */
#include "compositor/StartUp.h"

#include <mutex>

#include "compositor/transitions/qxDrawFilter.h"
#include "compositor/transitions/qxRandom.h"
#include "device3d/StartUp.h"

namespace kyv {

void StartCompositorUnits() {
  static std::once_flag once;
  std::call_once(once, [] {
    StartDevice3DUnits();
    RandomInitialization();
    BuildSCurveTable();
  });
}

}  // namespace kyv
