/*
 * Runs the start-up routines of the image units, the colour units and then the file loaders, once
 * per process. A second thread that calls meanwhile waits in call_once until the first run has
 * finished.
 */
#include "image/store/SysImageLoaders.h"

#include <mutex>

#include "image/color/qxColorProfile.h"
#include "image/store/SysBitmapLoader.h"
#include "image/store/SysGfxLoader.h"
#include "image/store/SysGifLoader.h"
#include "image/store/SysJpegLoader.h"
#include "image/store/SysPngLoader.h"
#include "image/store/qxImage.h"

namespace kyv {

void InitImageLoaders() {
  static std::once_flag once;
  std::call_once(once, [] {
    InitImageUnits();
    InitColorUnits();
    SysGfxLoaderInitialization();
    SysBitmapLoaderInitialization();
    SysJpegLoaderInitialization();
    SysPngLoaderInitialization();
    SysGifLoaderInitialization();
  });
}

}  // namespace kyv
