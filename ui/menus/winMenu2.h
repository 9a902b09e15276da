// Native menus as object trees: a TQxMenu holds TQxMenuItem objects (captions, flags, shortcuts,
// submenus, click methods); the native menu is built from the tree lazily, when the menu is
// about to open. A helper binds a tree to a window: the popup helper runs it as a modal popup
// menu through a hidden helper window, the main-menu helper makes it a form's menu bar. Command
// ids are unique across the process. GUI thread only.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/base/TRef.h"
#include "platform/window/WinMenu.h"
#include "ui/app/winHooks.h"
#include "ui/events/qxMethod.h"
#include "ui/forms/qxInputTypes.h"
#include "ui/menus/qxMenuServices.h"

namespace kyv {

class TFastDIB;
class TImage;
class TQxMenu;
class TQxMenuHelper;

// Flags of TQxMenuItem.
enum : std::uint8_t {
  mifDefault = 1,
  mifRadio = 2,
  mifChecked = 4,
  mifHidden = 8,  // not inserted into the native menu
  mifDisabled = 16,
};

enum class TMenuItemChange : std::int32_t { Removed = 0, Changed = 1, Inserted = 2 };

class TQxMenuItem : public TRefObject {
 public:
  TQxMenuItem();

  std::uint8_t Flags = 0;
  TQxMenu* Owner = nullptr;  // not counted: the owner's list holds the item
  TRef<TQxMenu> Submenu;
  std::u16string Caption;  // "-" makes a separator
  std::u16string DisplayText;
  TRef<TImage> Image;
  TRef<TFastDIB> ImageDib;  // made from Image once, premultiplied
  std::uint16_t CommandId = 0;
  TMethod<void(TQxMenuItem*)> OnClick;
  TShortCut Shortcut;
  win::MENUITEMINFOW ItemInfo;

  // Moves the item into the menu's list (out of the old owner's first); nil takes it out.
  void SetOwner(TQxMenu* menu);
  void SetCaption(const std::u16string& caption);
  void SetFlags(std::uint8_t flags);
  void SetSubmenu(TQxMenu* menu);
  void SetShortcut(const TShortCut& shortcut);
  bool IsSeparator() const { return Caption == u"-"; }
  // Refills ItemInfo as the native menu should show the item.
  void FillItemInfo();
  // The item bitmap in the form native menus take: Image's level 0 as a 32-bit bottom-up DIB
  // with premultiplied alpha; nil without an image.
  TFastDIB* GetImageDib();

  // Tells the owner that the item changed.
  virtual void Changed();
  virtual void Click();

 protected:
  void Dispose() override;
};

// (item, device context, item rectangle, selected)
using TMenuDrawItemProc = TMethod<void(TQxMenuItem*, win::HDC, const win::RECT&, bool)>;
// (item, width, height)
using TMenuMeasureItemProc = TMethod<void(TQxMenuItem*, win::UINT*, win::UINT*)>;

class TQxMenu : public TRefObject {
 public:
  win::HMENU Handle = nullptr;  // only while a popup runs or a bar is attached
  std::vector<TRef<TQxMenuItem>> Items;
  TQxMenuHelper* Helper = nullptr;  // not counted; shared by the whole tree
  TMethod<void(TQxMenu*)> OnInitPopup;
  bool OwnerDraw = false;
  TMenuDrawItemProc OnDrawItem;
  TMenuMeasureItemProc OnMeasureItem;
  // The description the menu was built from (menu services).
  TRef<TMenuDesc> Desc;

  TQxMenuItem* Item(std::int32_t index) const;
  std::int32_t ItemCount() const { return static_cast<std::int32_t>(Items.size()); }
  TQxMenuItem* InsertItem(std::int32_t index);
  TQxMenuItem* AddItem() { return InsertItem(ItemCount()); }
  void DeleteItem(std::int32_t index);
  // -1 when the item is not in this menu.
  std::int32_t IndexOf(const TQxMenuItem* item) const;
  void SetOwnerDraw(bool value) { OwnerDraw = value; }

  virtual void Rebuild();
  // Searches the menu and its submenus.
  virtual bool FindCommand(std::uint32_t command, TQxMenuItem*& item);
  virtual void HandleMessage(winHooks::TWndMessage& msg, bool& handled);
  virtual void DoInitPopup();
  virtual void ItemChanged(TQxMenuItem* item, TMenuItemChange kind);

  // Helper and handles of the whole tree (for the helpers).
  void SetHelperOnTree(TQxMenuHelper* helper);
  void ClearHelperOnTree(TQxMenuHelper* helper);
  void ClearHandles();

 protected:
  void Dispose() override;

 private:
  friend class TQxMenuItem;
  void InsertExisting(std::int32_t index, TQxMenuItem* item);
  void RemoveFromList(TQxMenuItem* item);
};

class TQxMenuHelper : public TRefObject {
 public:
  TQxMenu* Menu = nullptr;  // the root being served; not counted
  virtual win::HMENU CreateHandle() = 0;
  virtual void InitPopup(TQxMenu* menu) { menu->Rebuild(); }
  virtual void ItemChanged(TQxMenu*, TQxMenuItem*, TMenuItemChange) {}
  virtual void MenuChanged(TQxMenu*) {}
};

// Shows the tree as a popup menu at a screen point; the chosen item (its OnClick has run once
// the menu closed) or nil.
TRef<TQxMenuItem> PopupMenu(TQxMenu* menu, std::int32_t x, std::int32_t y, bool selectFirst);
// Makes the tree the window's menu bar and takes it away again.
void AttachMainMenu(win::HWND window, TQxMenu* menu);
void DetachMainMenu(TQxMenu* menu);
// Reserves a range of command ids (for menus that number their own items).
void ReserveCommandIds(std::uint32_t first, std::uint32_t last);
// Size of the process-wide command id set (tests).
std::int32_t CommandIdCapacity();

}  // namespace kyv
