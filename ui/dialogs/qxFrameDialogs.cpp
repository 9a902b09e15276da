/*
 * Base part of the three dialog descriptions: each holds its services and reads their root control
 * once, at construction, while showing a dialog is left to derived classes reached through the
 * factory hooks, which start out null.
 */
#include "ui/dialogs/qxFrameDialogs.h"

#include "ui/services/qxFormServices.h"

namespace kyv {

TFrameFormOpenDialog* (*NewFrameFormOpenDialog)(TFormServices* services) = nullptr;
TFrameFormSaveDialog* (*NewFrameFormSaveDialog)(TFormServices* services) = nullptr;
TFrameFormFolderDialog* (*NewFrameFormFolderDialog)(TFormServices* services) = nullptr;

namespace {

TFrameControl* RootOf(TFormServices* services) {
  return services ? services->Root : nullptr;
}

}  // namespace

TFrameFormOpenDialog::TFrameFormOpenDialog(TFormServices* services)
    : Services(services), Control(RootOf(services)), Files(MakeRef<TStringList>()) {}

bool TFrameFormOpenDialog::ExecuteSingle() {
  Files->Clear();
  // Files was cleared first, so names from an earlier run cannot pass the count test; a confirmed
  // run that left no name counts as not chosen.
  const bool chosen = Execute(Control) && Files->GetCount() > 0;
  FileName = chosen ? Files->Get(0) : std::u16string();
  return chosen;
}

TFrameFormSaveDialog::TFrameFormSaveDialog(TFormServices* services)
    : Services(services), Control(RootOf(services)) {}

TFrameFormFolderDialog::TFrameFormFolderDialog(TFormServices* services)
    : Services(services), Control(RootOf(services)) {}

}  // namespace kyv
