/*
 * Connects the drawn forms' dialog descriptions to the native dialogs. Start-up installs three
 * factories; a description made by one copies its fields into a fresh native dialog in Execute,
 * runs it and copies the result back only when the user confirmed.
 */
#include "ui/dialogs/winFrameDialogs.h"

#include <exception>

#include "core/logs/kvLog.h"
#include "ui/dialogs/winDialogs.h"
#include "ui/services/qxFormServices.h"

namespace kyv {
namespace {

TFrameFormOpenDialog* NewOpen(TFormServices* services) {
  // Detach gives up the reference without dropping it, so the object outlives the temporary and
  // its one count passes to the caller.
  return MakeRef<TWinOpenDialog>(services).Detach();
}

TFrameFormSaveDialog* NewSave(TFormServices* services) {
  return MakeRef<TWinSaveDialog>(services).Detach();
}

TFrameFormFolderDialog* NewFolder(TFormServices* services) {
  return MakeRef<TWinFolderDialog>(services).Detach();
}

}  // namespace

// A null result is no error: the native dialog's constructor then falls back to the application's
// window.
win::HWND OwnerWindowOf(TFormServices* services, TFrameControl* control) {
  if (!services) services = TFormServices::OfControl(control);
  return services ? services->WindowHandle() : nullptr;
}

bool TWinOpenDialog::Execute(TFrameControl* control) {
  auto dialog = MakeRef<TOpenDialog>(OwnerWindowOf(Services.Get(), control));
  dialog->Options = ofNoChangeDir | ofEnableSizing | ((Flags & 1) ? ofAllowMultiSelect : 0);
  dialog->FileName = FileName;
  dialog->InitialDir = InitialDir;
  dialog->Filter = Filter;
  dialog->FilterIndex = FilterIndex;
  const bool chosen = dialog->Execute();
  // Copied before the result is looked at, because it matters exactly when the run returned false.
  Unavailable = dialog->Unavailable;
  // Only the list is filled here; ExecuteSingle takes FileName from its first entry.
  if (chosen) Files->AssignStrings(dialog->Files.Get());
  return chosen;
}

bool TWinSaveDialog::Execute(TFrameControl* control) {
  try {
    auto dialog = MakeRef<TSaveDialog>(OwnerWindowOf(Services.Get(), control));
    // The native defaults are replaced, not added to.
    dialog->Options = (Flags & 1) ? ofOverwritePrompt : 0;
    dialog->FileName = FileName;
    dialog->InitialDir = InitialDir;
    dialog->Filter = Filter;
    dialog->FilterIndex = FilterIndex;
    dialog->DefaultExt = DefaultExt;
    if (!dialog->Execute()) return false;
    FileName = dialog->FileName;
    return true;
  } catch (const std::exception&) {
    LogWrite(u"Save dialog failed");
    return false;
  }
}

bool TWinFolderDialog::Execute(TFrameControl* control) {
  try {
    auto dialog = MakeRef<TOpenDialog>(OwnerWindowOf(Services.Get(), control));
    dialog->SelectFolder = true;
    // Drops the native defaults, so picking folders is the only flag set. FileName stays empty,
    // and the starting folder comes from InitialDir alone.
    dialog->Options = 0;
    dialog->InitialDir = Folder;
    if (!dialog->Execute()) return false;
    Folder = dialog->FileName;
    return true;
  } catch (const std::exception&) {
    LogWrite(u"Folder dialog failed");
    return false;
  }
}

void winFrameDialogsInitialization() {
  // Until this has run the hooks are null; running it again just stores the same functions.
  NewFrameFormOpenDialog = NewOpen;
  NewFrameFormSaveDialog = NewSave;
  NewFrameFormFolderDialog = NewFolder;
}

}  // namespace kyv
