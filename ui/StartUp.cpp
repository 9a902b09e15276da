/*
 * Brings up the window and form framework once per process: the linked libraries first, then the
 * framework's own units one after another.
 */
#include "ui/StartUp.h"

#include <mutex>

#include "device3d/StartUp.h"
#include "text/StartUp.h"
#include "ui/app/winApplication.h"
#include "ui/app/winHooks.h"
#include "ui/clipbrd/winClipbrd.h"
#include "ui/dialogs/winFrameDialogs.h"
#include "ui/drawn/qxDev3DDrawer.h"
#include "ui/drawn/winDrawForm.h"
#include "ui/forms/winForms.h"
#include "ui/forms/winInputMessages.h"
#include "ui/forms/winMouseCursor.h"
#include "ui/framectl/qxStdFrameControls.h"
#include "ui/menus/winMenuHooks.h"
#include "ui/postman/qxAppPostman.h"
#include "ui/styles/qxFrameControlStyles.h"

namespace kyv {

void StartUIUnits() {
  static std::once_flag once;
  // Callers that arrive while the first is still running wait here. An exception leaves the flag
  // unset, so the next call starts the whole sequence again.
  std::call_once(once, [] {
    // The libraries the framework links (each runs the image and core start-up first).
    StartTextUnits();
    StartDevice3DUnits();
    winHooks::winHooksInitialization();
    // Asks HookManager for a message number, so the hooks unit has to come first.
    winApplicationInitialization();
    winClipbrdInitialization();
    winFormsInitialization();
    winInputMessagesInitialization();
    winMouseCursorInitialization();
    winDrawFormInitialization();
    qxDev3DDrawerInitialization();
    qxAppPostmanInitialization();
    qxFrameControlStylesInitialization();
    qxStdFrameControlsInitialization();
    winMenuHooksInitialization();
    winFrameDialogsInitialization();
  });
}

}  // namespace kyv
