/*
 * Brings up the image library and then the device units in a fixed order, once per process.
 */
#include "device3d/StartUp.h"

#include <mutex>

#include "device3d/DX11Classes.h"
#include "device3d/DX11Wrapper.h"
#include "device3d/Dev3DApp2.h"
#include "device3d/Dev3DCore.h"
#include "image/StartUp.h"

namespace kyv {

void StartDevice3DUnits() {
  static std::once_flag once;
  // Concurrent callers wait until the first finishes; after an exception the next call starts
  // over.
  std::call_once(once, [] {
    StartImageUnits();
    Dev3DCoreInitialization();
    DX11ClassesInitialization();
    DX11WrapperInitialization();
    Dev3DApp2Initialization();
  });
}

}  // namespace kyv
