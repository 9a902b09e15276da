// user32 menus: a table of menu handles with their items, filled and changed through the
// Windows calls and layouts, and TrackPopupMenuEx. SDL windows have no menu bar, so SetMenu
// refuses. A popup is chosen from by a script the program installs (tests, headless runs); the
// SDL backend shows a borderless top-most window without one. GUI thread only.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/window/WinUser.h"

namespace win {

constexpr UINT WM_DRAWITEM = 0x002B;
constexpr UINT WM_MEASUREITEM = 0x002C;
constexpr UINT WM_COMMAND = 0x0111;
constexpr UINT WM_INITMENUPOPUP = 0x0117;

constexpr UINT MIIM_STATE = 0x0001;
constexpr UINT MIIM_ID = 0x0002;
constexpr UINT MIIM_SUBMENU = 0x0004;
constexpr UINT MIIM_CHECKMARKS = 0x0008;
constexpr UINT MIIM_TYPE = 0x0010;
constexpr UINT MIIM_DATA = 0x0020;
constexpr UINT MIIM_STRING = 0x0040;
constexpr UINT MIIM_BITMAP = 0x0080;
constexpr UINT MIIM_FTYPE = 0x0100;

constexpr UINT MFT_STRING = 0x0000;
constexpr UINT MFT_BITMAP = 0x0004;
constexpr UINT MFT_OWNERDRAW = 0x0100;
constexpr UINT MFT_RADIOCHECK = 0x0200;
constexpr UINT MFT_SEPARATOR = 0x0800;

constexpr UINT MFS_GRAYED = 0x0003;
constexpr UINT MFS_DISABLED = MFS_GRAYED;
constexpr UINT MFS_CHECKED = 0x0008;
constexpr UINT MFS_HILITE = 0x0080;
constexpr UINT MFS_DEFAULT = 0x1000;

constexpr UINT MF_BYCOMMAND = 0x0000;
constexpr UINT MF_BYPOSITION = 0x0400;

constexpr UINT TPM_RIGHTBUTTON = 0x0002;
constexpr UINT TPM_RETURNCMD = 0x0100;

// Owner-drawn menu items: ODT_MENU and the selection states of the draw structure.
constexpr UINT ODT_MENU = 1;
constexpr UINT ODS_SELECTED = 0x0001;
constexpr UINT ODS_HOTLIGHT = 0x0040;

inline HBITMAP const HBMMENU_CALLBACK = reinterpret_cast<HBITMAP>(static_cast<std::intptr_t>(-1));

struct MENUITEMINFOW {
  UINT cbSize = sizeof(MENUITEMINFOW);
  UINT fMask = 0;
  UINT fType = 0;
  UINT fState = 0;
  UINT wID = 0;
  HMENU hSubMenu = nullptr;
  HBITMAP hbmpChecked = nullptr;
  HBITMAP hbmpUnchecked = nullptr;
  std::uintptr_t dwItemData = 0;
  char16_t* dwTypeData = nullptr;
  UINT cch = 0;
  HBITMAP hbmpItem = nullptr;
};
static_assert(sizeof(MENUITEMINFOW) == 80);

struct DRAWITEMSTRUCT {
  UINT CtlType = 0;
  UINT CtlID = 0;
  UINT itemID = 0;
  UINT itemAction = 0;
  UINT itemState = 0;
  HWND hwndItem = nullptr;
  HDC hDC = nullptr;
  RECT rcItem;
  std::uintptr_t itemData = 0;
};

struct MEASUREITEMSTRUCT {
  UINT CtlType = 0;
  UINT CtlID = 0;
  UINT itemID = 0;
  UINT itemWidth = 0;
  UINT itemHeight = 0;
  std::uintptr_t itemData = 0;
};

HMENU CreateMenu();
HMENU CreatePopupMenu();
// Destroys the menu and, depth first, the submenus its items hold.
BOOL DestroyMenu(HMENU menu);
BOOL IsMenu(HMENU menu);
int GetMenuItemCount(HMENU menu);
// By command, the menu's items are searched first, then its submenus in order.
BOOL InsertMenuItemW(HMENU menu, UINT item, BOOL byPosition, const MENUITEMINFOW* info);
BOOL SetMenuItemInfoW(HMENU menu, UINT item, BOOL byPosition, const MENUITEMINFOW* info);
// With MIIM_STRING or MIIM_TYPE the text is copied into dwTypeData (cch characters with the
// terminating zero); cch comes back as the text's length.
BOOL GetMenuItemInfoW(HMENU menu, UINT item, BOOL byPosition, MENUITEMINFOW* info);
// DeleteMenu destroys the item's submenu; RemoveMenu keeps it.
BOOL DeleteMenu(HMENU menu, UINT position, UINT flags);
BOOL RemoveMenu(HMENU menu, UINT position, UINT flags);
// Sends WM_INITMENUPOPUP for the menu to the owner, lets the user (or the script) choose and
// answers the command (TPM_RETURNCMD) or posts WM_COMMAND to the owner; 0 when nothing was
// chosen. Only an enabled item that is no separator and opens no submenu can be chosen.
BOOL TrackPopupMenuEx(HMENU menu, UINT flags, int x, int y, HWND owner, const void* params);
// No menu bars: FALSE, and GetMenu answers nil.
BOOL SetMenu(HWND hwnd, HMENU menu);
HMENU GetMenu(HWND hwnd);
BOOL DrawMenuBar(HWND hwnd);

// The chooser of popup menus: called inside TrackPopupMenuEx with the menu being tracked (after
// its WM_INITMENUPOPUP), answering the command to choose or 0 for none. While it runs,
// OpenSubmenu sends WM_INITMENUPOPUP for a submenu, as opening it would.
using PopupMenuScript = UINT (*)(void* data, HMENU menu, int x, int y);
void SetPopupMenuScript(PopupMenuScript script, void* data);
// The submenu of the item at the position of the menu, after its WM_INITMENUPOPUP went to the
// tracking owner; nil outside TrackPopupMenuEx or for an item without a submenu.
HMENU OpenSubmenu(HMENU menu, int position);
// Closes a popup shown on the display with nothing chosen.
BOOL EndMenu();
// Number of menu handles alive (tests).
int LiveMenuCount();

}  // namespace win
