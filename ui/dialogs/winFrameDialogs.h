// The drawn forms' open, save and folder descriptions run as the native dialogs, owned by the
// window of the form they belong to. GUI thread only.
#pragma once

#include "platform/window/WinUser.h"
#include "ui/dialogs/qxFrameDialogs.h"

namespace kyv {

class TWinOpenDialog : public TFrameFormOpenDialog {
 public:
  using TFrameFormOpenDialog::TFrameFormOpenDialog;
  // Errors of the native dialog reach the caller.
  bool Execute(TFrameControl* control) override;
};

class TWinSaveDialog : public TFrameFormSaveDialog {
 public:
  using TFrameFormSaveDialog::TFrameFormSaveDialog;
  // Errors of the native dialog count as no choice.
  bool Execute(TFrameControl* control) override;
};

class TWinFolderDialog : public TFrameFormFolderDialog {
 public:
  using TFrameFormFolderDialog::TFrameFormFolderDialog;
  bool Execute(TFrameControl* control) override;
};

// The window of the services, or (without services) of the control's form; nil when the form
// has no window.
win::HWND OwnerWindowOf(TFormServices* services, TFrameControl* control);

// Unit start-up: installs the three factories.
void winFrameDialogsInitialization();

}  // namespace kyv
