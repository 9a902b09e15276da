#include "controls/StartUp.h"

#include <mutex>

#include "controls/dialogs/qxDlgIcons.h"
#include "controls/edits/qxStdFrameEdit.h"
#include "controls/services/qxDrawFormServices.h"
#include "controls/styled/qxSimpleTabControlTheme.h"
#include "controls/styled/qxStyledButton.h"
#include "controls/styled/qxStyledCheckBox.h"
#include "controls/styled/qxStyledRadioButton.h"
#include "controls/styled/qxStyledScrollBar.h"
#include "controls/styled/qxStyledSpeedButton.h"
#include "controls/styled/qxThemedTabControl.h"
#include "ui/StartUp.h"

namespace kyv {

void StartControlsUnits() {
  static std::once_flag once;
  std::call_once(once, [] {
    StartUIUnits();
    // Every form made through CreateFrameForm is a drawn service form from here on.
    qxDrawFormServicesInitialization();
    // The text edits' shared context menu.
    qxStdFrameEditInitialization();
    qxStyledButtonInitialization();
    qxStyledCheckBoxInitialization();
    qxStyledRadioButtonInitialization();
    qxStyledSpeedButtonInitialization();
    qxSimpleTabControlThemeInitialization();
    qxThemedTabControlInitialization();
    qxStyledScrollBarInitialization();
    // The message box icons are our own pictures: there is no system icon library here.
    qxDlgIconsInitialization();
  });
}

}  // namespace kyv
