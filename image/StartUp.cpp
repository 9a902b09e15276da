#include "image/StartUp.h"

#include <mutex>

#include "core/StartUp.h"
#include "image/bitmaps/qxPixelFormat.h"
#include "image/color/qxColorProfile.h"
#include "image/icons/winIconUtils.h"
#include "image/icons/winResUtils.h"
#include "image/store/SysImageLoaders.h"
#include "image/store/qxImage.h"

namespace kyv {

void StartImageUnits() {
  static std::once_flag once;
  std::call_once(once, [] {
    StartCoreUnits();
    // The bitmap factory chain, the pixel formats and their converters, the row blender.
    InitBitmapUnits();
    // The image hooks of the system bitmap stores.
    InitImageUnits();
    // The colour-transform factories; the loaders register their profile readers with them.
    InitColorUnits();
    // The loaders by file extension: container, BMP, JPEG, PNG, GIF.
    InitImageLoaders();
    // Resource sources for executables (".qxres" packages are opened by the base unit), then
    // the icon provider that reads them.
    winResUtilsInitialization();
    winIconUtilsInitialization();
  });
}

}  // namespace kyv
