/*
 * Keeps the menus of the process in a table and answers user32's menu calls from it. A handle is a
 * number looked up again at each use, so a call with a destroyed menu's handle fails instead of
 * following a dead pointer. Edits and queries find their item in the table and copy the fields the
 * caller's mask names. Tracking lets the owner window update the menu, takes a choice from the
 * script or the popup window, and checks that choice against the table before it is reported.
 */
#include "platform/window/WinMenu.h"

#include "platform/window/WinMenuPopup.h"

#include <algorithm>
#include <map>
#include <memory>
#include <set>
#include <vector>

namespace win {

namespace {

// Submenu is a handle, not a pointer: it may outlive the menu it names, so it is looked up before
// use. The bitmaps are only stored and handed back, never freed here.
struct MenuItem {
  UINT Type = MFT_STRING;
  UINT State = 0;
  UINT Id = 0;
  HMENU Submenu = nullptr;
  HBITMAP Checked = nullptr;
  HBITMAP Unchecked = nullptr;
  std::uintptr_t Data = 0;
  std::u16string Text;
  HBITMAP Bitmap = nullptr;
};

struct Menu {
  bool Popup = false;
  std::vector<MenuItem> Items;
};

// --- GUI thread only
std::map<HMENU, std::unique_ptr<Menu>>& Menus() {
  static std::map<HMENU, std::unique_ptr<Menu>> table;
  return table;
}
// Raised by 4 before each use, so the first menu gets 0x4D04. Values are not handed out again when
// a menu is destroyed, which keeps an old handle from matching a newer menu.
std::uintptr_t NextHandle = 0x4D00;
PopupMenuScript Script = nullptr;
void* ScriptData = nullptr;
HWND TrackingOwner = nullptr;  // set while TrackPopupMenuEx runs
// ---

Menu* FindMenu(HMENU menu) {
  auto it = Menus().find(menu);
  return it == Menus().end() ? nullptr : it->second.get();
}

HMENU NewMenu(bool popup) {
  NextHandle += 4;
  auto handle = reinterpret_cast<HMENU>(NextHandle);
  auto menu = std::make_unique<Menu>();
  menu->Popup = popup;
  Menus()[handle] = std::move(menu);
  return handle;
}

// Where an item lives: found by position in the menu itself, or by command in the menu and,
// depth first, its submenus (a submenu met twice is searched once).
struct ItemPlace {
  Menu* Owner = nullptr;
  std::size_t Index = 0;
};

// Items of this level are compared before any submenu is entered, so an id here wins over the same
// id deeper down. An item that opens a submenu never matches by its id.
bool FindByCommand(HMENU handle, UINT id, ItemPlace& place, std::set<HMENU>& seen) {
  if (!seen.insert(handle).second) return false;
  Menu* menu = FindMenu(handle);
  if (!menu) return false;
  for (std::size_t i = 0; i < menu->Items.size(); ++i)
    if (menu->Items[i].Id == id && !menu->Items[i].Submenu) {
      place = {menu, i};
      return true;
    }
  for (auto& item : menu->Items)
    if (item.Submenu && FindByCommand(item.Submenu, id, place, seen)) return true;
  return false;
}

// The place holds a raw pointer and an index, good only until the menu is edited or destroyed; use
// it before sending any message.
bool Locate(HMENU handle, UINT item, bool byPosition, ItemPlace& place) {
  Menu* menu = FindMenu(handle);
  if (!menu) return false;
  if (byPosition) {
    if (item >= menu->Items.size()) return false;
    place = {menu, item};
    return true;
  }
  std::set<HMENU> seen;
  return FindByCommand(handle, item, place, seen);
}

// Fields whose mask bit is clear keep their value. MIIM_TYPE comes before MIIM_STRING, so when
// both are given the text set by the second stands, even for a type that has just cleared it.
void Apply(MenuItem& item, const MENUITEMINFOW& info) {
  UINT mask = info.fMask;
  if (mask & MIIM_TYPE) {
    item.Type = info.fType;
    // The old combined form carries the text in dwTypeData for string items.
    if (!(info.fType & (MFT_SEPARATOR | MFT_BITMAP | MFT_OWNERDRAW)))
      item.Text = info.dwTypeData ? std::u16string(info.dwTypeData) : std::u16string();
    else
      item.Text.clear();
  }
  if (mask & MIIM_FTYPE) item.Type = info.fType;
  if (mask & MIIM_STRING)
    item.Text = info.dwTypeData ? std::u16string(info.dwTypeData) : std::u16string();
  if (mask & MIIM_STATE) item.State = info.fState;
  if (mask & MIIM_ID) item.Id = info.wID;
  if (mask & MIIM_SUBMENU) item.Submenu = info.hSubMenu;
  if (mask & MIIM_CHECKMARKS) {
    item.Checked = info.hbmpChecked;
    item.Unchecked = info.hbmpUnchecked;
  }
  if (mask & MIIM_DATA) item.Data = info.dwItemData;
  if (mask & MIIM_BITMAP) item.Bitmap = info.hbmpItem;
}

// Id 0 stands for no choice, so an item with that id can never be chosen.
bool Choosable(HMENU root, UINT id) {
  if (id == 0) return false;
  ItemPlace place;
  std::set<HMENU> seen;
  if (!FindByCommand(root, id, place, seen)) return false;
  const MenuItem& item = place.Owner->Items[place.Index];
  return !(item.Type & MFT_SEPARATOR) && !(item.State & MFS_GRAYED);
}

}  // namespace

HMENU CreateMenu() {
  return NewMenu(false);
}
HMENU CreatePopupMenu() {
  return NewMenu(true);
}

BOOL DestroyMenu(HMENU handle) {
  auto it = Menus().find(handle);
  if (it == Menus().end()) return FALSE;
  // The entry leaves the table before its submenus are destroyed. If A holds B and B holds A, the
  // inner call for A finds nothing and the recursion ends.
  std::unique_ptr<Menu> menu = std::move(it->second);
  Menus().erase(it);
  for (auto& item : menu->Items)
    if (item.Submenu) DestroyMenu(item.Submenu);
  return TRUE;
}

BOOL IsMenu(HMENU menu) {
  return FindMenu(menu) ? TRUE : FALSE;
}

int GetMenuItemCount(HMENU handle) {
  Menu* menu = FindMenu(handle);
  return menu ? static_cast<int>(menu->Items.size()) : -1;
}

BOOL InsertMenuItemW(HMENU handle, UINT item, BOOL byPosition, const MENUITEMINFOW* info) {
  Menu* menu = FindMenu(handle);
  if (!menu || !info) return FALSE;
  std::size_t at = menu->Items.size();
  if (byPosition) {
    // A position past the end appends: 0xFFFFFFFF on a menu of three items gives 3.
    at = std::min<std::size_t>(item, menu->Items.size());
  } else {
    // Unlike Locate, this looks at this menu alone, and items with a submenu match too. An id that
    // is not found leaves the new item at the end.
    for (std::size_t i = 0; i < menu->Items.size(); ++i)
      if (menu->Items[i].Id == item) {
        at = i;
        break;
      }
  }
  MenuItem fresh;
  Apply(fresh, *info);
  menu->Items.insert(menu->Items.begin() + static_cast<std::ptrdiff_t>(at), std::move(fresh));
  return TRUE;
}

BOOL SetMenuItemInfoW(HMENU handle, UINT item, BOOL byPosition, const MENUITEMINFOW* info) {
  ItemPlace place;
  if (!info || !Locate(handle, item, byPosition != FALSE, place)) return FALSE;
  Apply(place.Owner->Items[place.Index], *info);
  return TRUE;
}

BOOL GetMenuItemInfoW(HMENU handle, UINT item, BOOL byPosition, MENUITEMINFOW* info) {
  ItemPlace place;
  if (!info || !Locate(handle, item, byPosition != FALSE, place)) return FALSE;
  const MenuItem& it = place.Owner->Items[place.Index];
  UINT mask = info->fMask;
  if (mask & (MIIM_TYPE | MIIM_FTYPE)) info->fType = it.Type;
  if (mask & MIIM_STATE) info->fState = it.State;
  if (mask & MIIM_ID) info->wID = it.Id;
  if (mask & MIIM_SUBMENU) info->hSubMenu = it.Submenu;
  if (mask & MIIM_CHECKMARKS) {
    info->hbmpChecked = it.Checked;
    info->hbmpUnchecked = it.Unchecked;
  }
  if (mask & MIIM_DATA) info->dwItemData = it.Data;
  if (mask & MIIM_BITMAP) info->hbmpItem = it.Bitmap;
  // On entry cch is the buffer size with its terminator, on return the full text length without
  // it. For "Paste" and cch 4, "Pas" and a zero are written and cch becomes 5; a null buffer just
  // asks for the length.
  if (mask & (MIIM_STRING | MIIM_TYPE)) {
    if (info->dwTypeData && info->cch > 0) {
      std::size_t n = std::min<std::size_t>(it.Text.size(), info->cch - 1);
      std::copy_n(it.Text.data(), n, info->dwTypeData);
      info->dwTypeData[n] = 0;
    }
    info->cch = static_cast<UINT>(it.Text.size());
  }
  return TRUE;
}

namespace {

BOOL TakeOut(HMENU handle, UINT position, UINT flags, bool destroySubmenu) {
  ItemPlace place;
  if (!Locate(handle, position, (flags & MF_BYPOSITION) != 0, place)) return FALSE;
  // Read before the erase, which ends the item's life.
  HMENU sub = place.Owner->Items[place.Index].Submenu;
  place.Owner->Items.erase(place.Owner->Items.begin() + static_cast<std::ptrdiff_t>(place.Index));
  if (destroySubmenu && sub) DestroyMenu(sub);
  return TRUE;
}

}  // namespace

BOOL DeleteMenu(HMENU menu, UINT position, UINT flags) {
  return TakeOut(menu, position, flags, true);
}

// The submenu stays in the table, and its handle remains valid for the caller to reuse or destroy.
BOOL RemoveMenu(HMENU menu, UINT position, UINT flags) {
  return TakeOut(menu, position, flags, false);
}

BOOL TrackPopupMenuEx(HMENU menu, UINT flags, int x, int y, HWND owner, const void*) {
  // A set TrackingOwner also bars a second menu from being tracked inside the first.
  if (!FindMenu(menu) || !IsWindow(owner) || TrackingOwner) return FALSE;
  TrackingOwner = owner;
  // Clears the owner on every way out, so that a later call is not refused.
  struct TEnd {
    ~TEnd() { TrackingOwner = nullptr; }
  } end;
  // The owner may edit or even destroy the menu while handling this, hence the fresh lookups
  // below.
  SendMessageW(owner, WM_INITMENUPOPUP, reinterpret_cast<WPARAM>(menu), 0);
  UINT chosen = 0;
  if (Script && FindMenu(menu))
    chosen = Script(ScriptData, menu, x, y);
  else if (!Script && FindMenu(menu) && !WindowLayerHeadless())
    chosen = menus::RunPopupWindow(menu, x, y, owner);
  // The menu may have changed while it was shown, so the chosen id must still name an enabled
  // item.
  if (!FindMenu(menu) || !Choosable(menu, chosen)) return 0;
  if (flags & TPM_RETURNCMD) return static_cast<BOOL>(chosen);
  PostMessageW(owner, WM_COMMAND, chosen, 0);
  return TRUE;
}

// Works only during tracking, since the tracking owner is told first and may fill the submenu. The
// handle is looked up again afterwards in case the owner destroyed it.
HMENU OpenSubmenu(HMENU handle, int position) {
  Menu* menu = FindMenu(handle);
  if (!TrackingOwner || !menu || position < 0 ||
      static_cast<std::size_t>(position) >= menu->Items.size())
    return nullptr;
  HMENU sub = menu->Items[static_cast<std::size_t>(position)].Submenu;
  if (!FindMenu(sub)) return nullptr;
  SendMessageW(TrackingOwner, WM_INITMENUPOPUP, reinterpret_cast<WPARAM>(sub),
               static_cast<LPARAM>(position));
  return FindMenu(sub) ? sub : nullptr;
}

// While a script is set it replaces the popup window; nullptr brings the window back.
void SetPopupMenuScript(PopupMenuScript script, void* data) {
  Script = script;
  ScriptData = data;
}

BOOL SetMenu(HWND, HMENU) {
  return FALSE;
}
HMENU GetMenu(HWND) {
  return nullptr;
}
BOOL DrawMenuBar(HWND hwnd) {
  return IsWindow(hwnd);
}

BOOL EndMenu() {
  menus::EndPopupWindow();
  return TRUE;
}

int LiveMenuCount() {
  return static_cast<int>(Menus().size());
}

namespace menus {

// Replaces the list's contents, but leaves the list untouched when the handle is unknown.
bool ReadItems(HMENU handle, std::vector<ShownItem>& items) {
  Menu* menu = FindMenu(handle);
  if (!menu) return false;
  items.clear();
  for (const MenuItem& item : menu->Items)
    items.push_back(ShownItem{item.Type, item.State, item.Id, item.Submenu, item.Data, item.Text});
  return true;
}

}  // namespace menus

}  // namespace win
