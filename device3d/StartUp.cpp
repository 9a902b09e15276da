#include "device3d/StartUp.h"

#include <mutex>

#include "device3d/DX11Classes.h"
#include "device3d/DX11Wrapper.h"
#include "device3d/Dev3DApp2.h"
#include "device3d/Dev3DCore.h"
#include "image/bitmaps/qxPixelFormat.h"
#include "image/store/qxImage.h"

namespace kyv {

void StartDevice3DUnits() {
  static std::once_flag once;
  std::call_once(once, [] {
    InitBitmapUnits();
    InitImageUnits();
    Dev3DCoreInitialization();
    DX11ClassesInitialization();
    DX11WrapperInitialization();
    Dev3DApp2Initialization();
  });
}

}  // namespace kyv
