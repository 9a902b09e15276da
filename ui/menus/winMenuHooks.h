// Installs the native menu side into the menu model's hooks: a form's menu services are native
// menu services on its window, and shell menus are explorer menus (none on this system).
#pragma once

namespace kyv {

void winMenuHooksInitialization();

}  // namespace kyv
