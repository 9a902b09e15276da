// Inside the window layer: the popup menu shown on a real display, a borderless top-most window
// per open level, with its own modal loop. Not for use outside platform/window.
#pragma once

#include "platform/window/WinMenu.h"

namespace win::menus {

// A menu item as the popup window needs it.
struct ShownItem {
  UINT Type = 0;
  UINT State = 0;
  UINT Id = 0;
  HMENU Submenu = nullptr;
  std::uintptr_t Data = 0;
  std::u16string Text;
};

// The items of a menu handle (false for an unknown handle).
bool ReadItems(HMENU menu, std::vector<ShownItem>& items);

// Shows the menu at the screen point and runs the loop: the pointer, arrows, Enter, Escape and
// a click outside. The chosen command or 0. WM_INITMENUPOPUP of the root was sent already; a
// submenu's goes to the owner when it opens.
UINT RunPopupWindow(HMENU menu, int x, int y, HWND owner);
// Ends a running popup loop with nothing chosen.
void EndPopupWindow();

}  // namespace win::menus
