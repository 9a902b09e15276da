/*
 * Runs the media, show, UI and controls start-ups and then the player's own initialisers, one
 * after another on the calling thread.
 */
#include "player/StartUp.h"

#include <mutex>

#include "controls/StartUp.h"
#include "media/StartUp.h"
#include "player/app/KyvPlayerMain.h"
#include "player/app/MainUnit.h"
#include "player/app/qxMainFormActions.h"
#include "player/app/winScreenSaverUtils.h"
#include "player/base/qxKyvViewerLocal.h"
#include "player/engine/qxKyvEngine2.h"
#include "player/engine/qxKyvEngineTypes.h"
#include "player/music/qxKyvMusicPlayer2.h"
#include "player/overlay/NavBar2.h"
#include "player/overlay/VideoNavBar.h"
#include "show/StartUp.h"
#include "ui/StartUp.h"

namespace kyv {

void StartPlayerUnits() {
  static std::once_flag once;
  // Callers that arrive during the first run wait until it has finished. If an initialiser throws,
  // the flag stays unset and the next call begins again with the first one.
  std::call_once(once, [] {
    StartMediaUnits();
    StartShowUnits();
    StartUIUnits();
    StartControlsUnits();
    LanguageNameInitialization();
    qxKyvViewerLocalInitialization();
    qxKyvEngineTypesInitialization();
    qxKyvMusicPlayer2Initialization();
    qxKyvEngine2Initialization();
    NavBar2Initialization();
    VideoNavBarInitialization();
    winScreenSaverUtilsInitialization();
    KyvPlayerMainInitialization();
    MainUnitInitialization();
    MainFormActionsInitialization();
  });
}

}  // namespace kyv
