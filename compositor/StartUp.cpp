#include "compositor/StartUp.h"

#include <mutex>

#include "compositor/transitions/qxDrawFilter.h"
#include "compositor/transitions/qxRandom.h"
#include "image/store/qxImage.h"

namespace kyv {

void StartCompositorUnits() {
  static std::once_flag once;
  std::call_once(once, [] {
    // The image library's start-up (core's runs inside it) until each library has its own.
    InitImageUnits();
    RandomInitialization();
    BuildSCurveTable();
  });
}

}  // namespace kyv
