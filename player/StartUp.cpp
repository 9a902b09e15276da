#include "player/StartUp.h"

#include <mutex>

#include "player/base/qxKyvViewerLocal.h"
#include "player/engine/qxKyvEngine2.h"
#include "player/engine/qxKyvEngineTypes.h"
#include "player/overlay/NavBar2.h"
#include "player/overlay/VideoNavBar.h"
#include "show/StartUp.h"
#include "ui/StartUp.h"

namespace kyv {

void StartPlayerUnits() {
  static std::once_flag once;
  std::call_once(once, [] {
    StartShowUnits();
    StartUIUnits();
    LanguageNameInitialization();
    qxKyvViewerLocalInitialization();
    qxKyvEngineTypesInitialization();
    qxKyvEngine2Initialization();
    NavBar2Initialization();
    VideoNavBarInitialization();
  });
}

}  // namespace kyv
