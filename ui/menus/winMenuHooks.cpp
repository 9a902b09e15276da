#include "ui/menus/winMenuHooks.h"

#include "ui/menus/qxMenuServices.h"
#include "ui/menus/winExplorerMenu.h"
#include "ui/menus/winMenuServices.h"
#include "ui/services/qxFormServices.h"

namespace kyv {

namespace {

// A new reference for the caller, or nil for a form without a window.
TMenuServices* FormMenuServices(TFormServices* form) {
  if (!form) return nullptr;
  TControlStyles* style = form->Root ? form->Root->GetStyles() : nullptr;
  return CreateWinMenuServices(form->WindowHandle(), style).Detach();
}

}  // namespace

void winMenuHooksInitialization() {
  MenuServicesHook = &FormMenuServices;
  ShellMenuHook = &CreateShellMenuDesc;
}

}  // namespace kyv
