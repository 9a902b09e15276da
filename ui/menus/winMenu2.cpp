/*
 * Builds native menus from trees of TQxMenu and TQxMenuItem objects and carries the user's choice
 * back to an item's Click. A helper hung on the tree makes the handles: PopupMenu uses one with a
 * hidden window for a single modal run, AttachMainMenu one that stays until DetachMainMenu. An
 * opening message reaches HandleMessage, which has the helper call Rebuild on the menu that opens,
 * so a popup's submenus are filled level by level. Ids from one process-wide bit set link native
 * items to objects, and FindCommand walks the tree to resolve them.
 */
#include "ui/menus/winMenu2.h"

#include <algorithm>
#include <map>
#include <utility>

#include "core/base/kvExceptions.h"
#include "core/text/qxBitUtils.h"
#include "image/bitmaps/FastDIB.h"
#include "image/bitmaps/qxBitmap.h"
#include "image/bitmaps/qxPixelFormat.h"
#include "image/store/qxImage.h"
#include "platform/os/WinModule.h"
#include "platform/window/WinDisplay.h"
#include "platform/window/WinInput.h"
#include "ui/app/winApplication.h"
#include "ui/menus/qxMenuServices.h"

namespace kyv {

namespace {

// Bit 0 stays set: id 0 means "nothing chosen" to the native menu.
TBitSet& CommandIds() {
  // The set is never deleted, so an item disposed of during program exit can still give its id
  // back.
  static TBitSet* ids = [] {
    auto* set = new TBitSet(256);
    set->SetBit(0, true);
    return set;
  }();
  return *ids;
}

std::uint16_t AllocateCommandId() {
  TBitSet& ids = CommandIds();
  // When the 256 starting ids are all taken, a result of 256 lies past the end, and the set
  // doubles to 512 before the bit is set.
  std::int32_t id = ids.FindNext(false, 0, ids.Size());
  if (id >= ids.Size()) ids.SetSize(ids.Size() * 2);
  // The native item carries 16 bits of command; a process with 65535 live items has a leak.
  KYV_ASSERT(id <= 0xFFFF, "menu command ids exhausted");
  ids.SetBit(id, true);
  return static_cast<std::uint16_t>(id);
}

}  // namespace

// Marks the ids as taken so that AllocateCommandId passes over them. A reversed range, or one that
// goes beyond 16 bits, is ignored as a whole. The size must exceed the last id: for 1000 a set of
// 256 grows to 1024.
void ReserveCommandIds(std::uint32_t first, std::uint32_t last) {
  TBitSet& ids = CommandIds();
  if (first > last || last > 0xFFFF) return;
  while (static_cast<std::int32_t>(last) >= ids.Size()) ids.SetSize(ids.Size() * 2);
  for (std::uint32_t id = first; id <= last; ++id) ids.SetBit(static_cast<std::int32_t>(id), true);
}

std::int32_t CommandIdCapacity() {
  return CommandIds().Size();
}

// --- TQxMenuItem

TQxMenuItem::TQxMenuItem() : CommandId(AllocateCommandId()) {}

void TQxMenuItem::Dispose() {
  // The id becomes free for a new item, so an id remembered beyond its item's life may come to
  // name another one.
  CommandIds().SetBit(CommandId, false);
  Submenu.Reset();
  ImageDib.Reset();
  Image.Reset();
  TRefObject::Dispose();
}

void TQxMenuItem::SetOwner(TQxMenu* menu) {
  if (menu == Owner) return;
  // RemoveFromList drops the old list's reference, which may be the last one; this one carries the
  // item over to the new list.
  TRef<TQxMenuItem> hold(this);
  if (Owner) Owner->RemoveFromList(this);
  if (menu) menu->InsertExisting(menu->ItemCount(), this);
}

void TQxMenuItem::SetCaption(const std::u16string& caption) {
  Caption = caption;
  Changed();
}

void TQxMenuItem::SetFlags(std::uint8_t flags) {
  Flags = flags;
  Changed();
}

void TQxMenuItem::SetSubmenu(TQxMenu* menu) {
  Submenu = TRef<TQxMenu>(menu);
  Changed();
}

void TQxMenuItem::SetShortcut(const TShortCut& shortcut) {
  Shortcut = shortcut;
  Changed();
}

void TQxMenuItem::Changed() {
  if (Owner) Owner->ItemChanged(this, TMenuItemChange::Changed);
}

void TQxMenuItem::Click() {
  if (OnClick.Assigned()) OnClick(this);
}

void TQxMenuItem::FillItemInfo() {
  ItemInfo = win::MENUITEMINFOW{};
  DisplayText = Caption;
  if (Shortcut.Key != 0) DisplayText += u"\t" + ShortCutToText(Shortcut);
  ItemInfo.fMask = win::MIIM_DATA | win::MIIM_TYPE | win::MIIM_CHECKMARKS | win::MIIM_SUBMENU |
                   win::MIIM_ID | win::MIIM_STATE;
  bool separator = IsSeparator();
  if (Flags & mifRadio)
    ItemInfo.fType = win::MFT_RADIOCHECK | (separator ? win::MFT_SEPARATOR : 0);
  else
    ItemInfo.fType = separator ? win::MFT_SEPARATOR : win::MFT_STRING;
  if (Flags & mifChecked) ItemInfo.fState |= win::MFS_CHECKED;
  if (Flags & mifDisabled) ItemInfo.fState |= win::MFS_GRAYED;
  if (Flags & mifDefault) ItemInfo.fState |= win::MFS_DEFAULT;
  ItemInfo.wID = CommandId;
  ItemInfo.dwItemData = reinterpret_cast<std::uintptr_t>(this);
  // This points into DisplayText, so the structure is good only until that string changes or the
  // item goes.
  ItemInfo.dwTypeData = DisplayText.data();
  ItemInfo.cch = static_cast<win::UINT>(DisplayText.size());
  if (Submenu) ItemInfo.hSubMenu = Submenu->Handle;
}

TFastDIB* TQxMenuItem::GetImageDib() {
  // The finished picture is kept in ImageDib and reused. A failed attempt stores nothing, so the
  // next call tries again.
  if (ImageDib || !Image || !Image->Store) return ImageDib.Get();
  TBitmap* bitmap = Image->Store->GetBitmap(0, PixelFormatA8R8G8B8);
  if (!bitmap || bitmap->Width <= 0 || bitmap->Height <= 0) return nullptr;
  const std::int32_t w = bitmap->Width, h = bitmap->Height;
  auto dib = MakeRef<TFastDIB>();
  dib->SetSize(w, h, 32);
  if (static_cast<std::int32_t>(dib->RowTable.size()) < h) return nullptr;
  std::vector<TFColorA> row(static_cast<std::size_t>(w));
  for (std::int32_t y = 0; y < h; ++y) {
    bitmap->GetPixels32(row, 0, 0, y, w);
    // Bottom-up: the picture's top row is the last row in memory.
    TFColorA* out = dib->Row32(h - 1 - y);
    for (std::int32_t x = 0; x < w; ++x) {
      TFColorA p = row[static_cast<std::size_t>(x)];
      if (p.A == 0) {
        p = TFColorA{};
      } else {
        // Colours are multiplied by alpha and divided by 256: 200 at alpha 128 becomes 100, and
        // 255 at alpha 255 becomes 254. Alpha itself is kept.
        p.B = static_cast<std::uint8_t>((p.B * p.A) >> 8);
        p.G = static_cast<std::uint8_t>((p.G * p.A) >> 8);
        p.R = static_cast<std::uint8_t>((p.R * p.A) >> 8);
      }
      out[x] = p;
    }
  }
  ImageDib = std::move(dib);
  return ImageDib.Get();
}

// --- TQxMenu

TQxMenuItem* TQxMenu::Item(std::int32_t index) const {
  KYV_ASSERT(index >= 0 && index < ItemCount(), "menu item index out of range");
  return Items[static_cast<std::size_t>(index)].Get();
}

void TQxMenu::InsertExisting(std::int32_t index, TQxMenuItem* item) {
  // An index out of range moves to the nearest end: with three items, 10 appends and -1 puts the
  // item first.
  index = std::clamp(index, 0, ItemCount());
  Items.insert(Items.begin() + index, TRef<TQxMenuItem>(item));
  // List and owner are both set before the notice goes out, because a bar's helper asks IndexOf
  // for the position.
  item->Owner = this;
  ItemChanged(item, TMenuItemChange::Inserted);
}

TQxMenuItem* TQxMenu::InsertItem(std::int32_t index) {
  auto item = MakeRef<TQxMenuItem>();
  InsertExisting(index, item.Get());
  return item.Get();
}

void TQxMenu::RemoveFromList(TQxMenuItem* item) {
  std::int32_t index = IndexOf(item);
  if (index < 0) return;
  // The notice goes out while the item is still listed and owned. The local reference below then
  // keeps it alive until Owner is cleared.
  ItemChanged(item, TMenuItemChange::Removed);
  TRef<TQxMenuItem> hold = std::move(Items[static_cast<std::size_t>(index)]);
  Items.erase(Items.begin() + index);
  hold->Owner = nullptr;
}

void TQxMenu::DeleteItem(std::int32_t index) {
  RemoveFromList(Item(index));
}

std::int32_t TQxMenu::IndexOf(const TQxMenuItem* item) const {
  for (std::int32_t i = 0; i < ItemCount(); ++i)
    if (Items[static_cast<std::size_t>(i)].Get() == item) return i;
  return -1;
}

// Empties the native menu and fills it again from Items. Submenus get a fresh, empty handle from
// the helper here and are filled when their own opening message arrives. Without a handle there is
// nothing to build.
void TQxMenu::Rebuild() {
  if (!Handle) return;
  while (win::GetMenuItemCount(Handle) > 0) win::DeleteMenu(Handle, 0, win::MF_BYPOSITION);
  // Going backwards and inserting at position 0 keeps the order without counting hidden items: for
  // A, a hidden B and C, C goes in first and A then lands before it.
  for (std::int32_t i = ItemCount() - 1; i >= 0; --i) {
    TQxMenuItem* item = Items[static_cast<std::size_t>(i)].Get();
    if (item->Flags & mifHidden) continue;
    if (TQxMenu* sub = item->Submenu.Get()) {
      if (!sub->Helper) sub->Helper = Helper;
      sub->Handle = Helper ? Helper->CreateHandle() : nullptr;
    }
    item->FillItemInfo();
    // The layer reports a system version that takes item bitmaps directly.
    if (TFastDIB* dib = item->GetImageDib()) {
      item->ItemInfo.fMask |= win::MIIM_BITMAP;
      item->ItemInfo.hbmpItem = dib->Handle;
    }
    win::InsertMenuItemW(Handle, 0, win::TRUE, &item->ItemInfo);
    if (OwnerDraw) {
      item->ItemInfo.fType |= win::MFT_OWNERDRAW;
      win::SetMenuItemInfoW(Handle, item->CommandId, win::FALSE, &item->ItemInfo);
    }
  }
}

bool TQxMenu::FindCommand(std::uint32_t command, TQxMenuItem*& item) {
  for (auto& it : Items)
    if (it->CommandId == command) {
      item = it.Get();
      return true;
    }
  for (auto& it : Items)
    if (it->Submenu && it->Submenu->FindCommand(command, item)) return true;
  item = nullptr;
  return false;
}

void TQxMenu::HandleMessage(winHooks::TWndMessage& msg, bool& handled) {
  switch (msg.Msg) {
    case win::WM_DRAWITEM: {
      const auto* draw = reinterpret_cast<const win::DRAWITEMSTRUCT*>(msg.LongParam);
      if (!draw || draw->CtlType != win::ODT_MENU) break;
      // The item data is only trusted once it is found among this menu's items.
      std::int32_t index = -1;
      for (std::int32_t i = 0; i < ItemCount() && index < 0; ++i)
        if (reinterpret_cast<std::uintptr_t>(Items[static_cast<std::size_t>(i)].Get()) ==
            draw->itemData)
          index = i;
      if (index < 0 || !OwnerDraw) break;
      TQxMenuItem* item = Item(index);
      bool drawn = false;
      if (OnDrawItem.Assigned()) {
        OnDrawItem(item, draw->hDC, draw->rcItem,
                   (draw->itemState & (win::ODS_SELECTED | win::ODS_HOTLIGHT)) != 0);
        drawn = true;
      }
      if (TFastDIB* dib = item->GetImageDib()) {
        dib->AlphaDraw(draw->hDC, draw->rcItem.left, draw->rcItem.top, dib->Width(), dib->AbsHeight,
                       0, 0);
        drawn = true;
      }
      if (!drawn) break;
      msg.Result = 1;
      handled = true;
      return;
    }
    case win::WM_MEASUREITEM: {
      auto* measure = reinterpret_cast<win::MEASUREITEMSTRUCT*>(msg.LongParam);
      if (!measure || measure->CtlType != win::ODT_MENU) break;
      std::int32_t index = -1;
      for (std::int32_t i = 0; i < ItemCount() && index < 0; ++i)
        if (reinterpret_cast<std::uintptr_t>(Items[static_cast<std::size_t>(i)].Get()) ==
            measure->itemData)
          index = i;
      if (index < 0) break;
      TQxMenuItem* item = Item(index);
      if (OwnerDraw && OnMeasureItem.Assigned()) {
        OnMeasureItem(item, &measure->itemWidth, &measure->itemHeight);
        handled = true;
      }
      if (TFastDIB* dib = item->GetImageDib()) {
        // The image counts without the check-mark column: 32 pixels with a column of 15 give 17,
        // and an image narrower than the column gives 0. This replaces a width set by the handler,
        // while the height can only grow.
        std::int32_t width = dib->Width() - win::GetSystemMetrics(win::SM_CXMENUCHECK);
        measure->itemWidth = static_cast<win::UINT>(std::max(width, 0));
        measure->itemHeight = std::max(measure->itemHeight, static_cast<win::UINT>(dib->AbsHeight));
        handled = true;
      }
      if (handled) msg.Result = 1;
      if (handled) return;
      break;
    }
    case win::WM_COMMAND:
      if (msg.LongParam == 0) {
        TQxMenuItem* item = nullptr;
        if (FindCommand(static_cast<std::uint32_t>(msg.WordParam & 0xFFFF), item)) {
          // The click handler may take the item out of its menu, so it is held until Click has
          // returned.
          TRef<TQxMenuItem> hold(item);
          item->Click();
          msg.Result = 0;
          handled = true;
          return;
        }
      }
      break;
    case win::WM_INITMENUPOPUP:
      if (Handle && reinterpret_cast<win::HMENU>(msg.WordParam) == Handle) {
        // OnInitPopup runs first, so the items it adds or changes are in the native menu that
        // InitPopup builds.
        DoInitPopup();
        if (Helper) Helper->InitPopup(this);
        msg.Result = 0;
        handled = true;
        return;
      }
      break;
    default:
      break;
  }
  for (std::int32_t i = 0; i < ItemCount() && !handled; ++i)
    if (TQxMenu* sub = Items[static_cast<std::size_t>(i)]->Submenu.Get())
      sub->HandleMessage(msg, handled);
}

void TQxMenu::DoInitPopup() {
  if (OnInitPopup.Assigned()) OnInitPopup(this);
}

void TQxMenu::ItemChanged(TQxMenuItem* item, TMenuItemChange kind) {
  if (Helper) Helper->ItemChanged(this, item, kind);
}

// Menus that already have a helper keep it, and ClearHelperOnTree likewise touches just those that
// carry the given one.
void TQxMenu::SetHelperOnTree(TQxMenuHelper* helper) {
  if (!Helper) Helper = helper;
  for (auto& item : Items)
    if (item->Submenu) item->Submenu->SetHelperOnTree(helper);
}

void TQxMenu::ClearHelperOnTree(TQxMenuHelper* helper) {
  if (Helper == helper) Helper = nullptr;
  for (auto& item : Items)
    if (item->Submenu) item->Submenu->ClearHelperOnTree(helper);
}

// Forgets the handles without destroying them. The callers destroy the root's native menu
// themselves, and in Win32 that takes the attached submenus with it.
void TQxMenu::ClearHandles() {
  Handle = nullptr;
  for (auto& item : Items)
    if (item->Submenu) item->Submenu->ClearHandles();
}

void TQxMenu::Dispose() {
  // A bar's helper belongs to the tree: a menu that goes while it is a bar takes it along.
  if (Helper && Helper->Menu == this) DetachMainMenu(this);
  while (!Items.empty()) {
    TRef<TQxMenuItem> item = std::move(Items.back());
    Items.pop_back();
    // Someone else may still hold the item, and it must not point back to a menu that is gone.
    item->Owner = nullptr;
  }
  Desc.Reset();
  TRefObject::Dispose();
}

// --- popup menus

namespace {

const char16_t PopupHelperClass[] = u"PopupMenuCallbackHelper";
bool PopupHelperClassRegistered = false;

class TQxPopupMenuHelper;
// --- GUI thread only
std::map<win::HWND, TQxPopupMenuHelper*>& PopupHelpers() {
  static std::map<win::HWND, TQxPopupMenuHelper*> helpers;
  return helpers;
}
// ---

class TQxPopupMenuHelper : public TQxMenuHelper {
 public:
  win::HWND Window = nullptr;
  bool SelectFirst = false;

  win::HMENU CreateHandle() override { return win::CreatePopupMenu(); }
  void InitPopup(TQxMenu* menu) override {
    menu->Rebuild();
    if (SelectFirst) {
      win::PostMessageW(Window, win::WM_KEYDOWN, win::VK_DOWN, 0xF100);
      win::PostMessageW(Window, win::WM_KEYUP, win::VK_DOWN, 0xF100);
    }
  }

 protected:
  void Dispose() override {
    if (Window) {
      // The window is unlisted first, so messages sent while it is being destroyed go to the
      // default procedure.
      PopupHelpers().erase(Window);
      win::DestroyWindow(std::exchange(Window, nullptr));
    }
    TQxMenuHelper::Dispose();
  }
};

win::LRESULT PopupHelperProc(win::HWND hwnd, win::UINT msg, win::WPARAM wParam,
                             win::LPARAM lParam) {
  // Messages sent during CreateWindowExW arrive before MakePopupHelper has listed the window, so
  // they take the default route.
  auto it = PopupHelpers().find(hwnd);
  if (it != PopupHelpers().end() && it->second->Menu) {
    winHooks::TWndMessage message{msg, wParam, lParam, 0};
    bool handled = false;
    TRef<TQxMenu> menu(it->second->Menu);
    menu->HandleMessage(message, handled);
    if (handled) return message.Result;
  }
  return win::DefWindowProcW(hwnd, msg, wParam, lParam);
}

TRef<TQxPopupMenuHelper> MakePopupHelper() {
  win::HINSTANCE instance = win::GetModuleHandleW(nullptr);
  if (!PopupHelperClassRegistered) {
    win::WNDCLASSW wc;
    wc.style = 0x80;
    wc.lpfnWndProc = &PopupHelperProc;
    wc.hInstance = instance;
    wc.lpszClassName = PopupHelperClass;
    PopupHelperClassRegistered = win::RegisterClassW(&wc) != 0;
  }
  auto helper = MakeRef<TQxPopupMenuHelper>();
  helper->Window = win::CreateWindowExW(0, PopupHelperClass, nullptr,
                                        win::WS_POPUP | win::WS_BORDER | win::WS_SYSMENU, 0, 0, 0,
                                        0, nullptr, nullptr, instance, nullptr);
  if (helper->Window) PopupHelpers()[helper->Window] = helper.Get();
  return helper;
}

}  // namespace

// Runs the tree as a modal popup and clicks the chosen item once the native menu is gone. That
// menu starts empty and is filled when the opening message reaches the helper window. The result
// is nil for a null menu, for a helper window or handle that could not be made, and for a menu
// closed without a choice.
TRef<TQxMenuItem> PopupMenu(TQxMenu* menu, std::int32_t x, std::int32_t y, bool selectFirst) {
  if (!menu) return {};
  TRef<TQxMenu> hold(menu);
  TRef<TQxPopupMenuHelper> helper = MakePopupHelper();
  if (!helper->Window) return {};
  helper->SelectFirst = selectFirst;
  helper->Menu = menu;
  menu->SetHelperOnTree(helper.Get());
  struct TTakeOff {
    TQxMenu* Menu;
    TQxPopupMenuHelper* Helper;
    // Runs on every return below, before the references declared above are released, so tree and
    // helper part while both still exist.
    ~TTakeOff() {
      Menu->ClearHelperOnTree(Helper);
      Helper->Menu = nullptr;
    }
  } takeOff{menu, helper.Get()};

  menu->Handle = win::CreatePopupMenu();
  if (!menu->Handle) return {};
  win::BOOL command = 0;
  {
    ++ModalLoopCount;
    struct TClose {
      TQxMenu* Menu;
      // Runs at the end of the block, ahead of Click, so a click handler finds the native menu
      // destroyed and the modal loop no longer counted.
      ~TClose() {
        --ModalLoopCount;
        win::DestroyMenu(Menu->Handle);
        Menu->ClearHandles();
      }
    } close{menu};
    // With TPM_RETURNCMD the chosen id comes back as the result instead of as a WM_COMMAND
    // message; zero means no choice.
    command = win::TrackPopupMenuEx(menu->Handle, win::TPM_RETURNCMD | win::TPM_RIGHTBUTTON, x, y,
                                    helper->Window, nullptr);
  }
  TQxMenuItem* found = nullptr;
  if (command == 0 || !menu->FindCommand(static_cast<std::uint32_t>(command), found)) return {};
  TRef<TQxMenuItem> chosen(found);
  chosen->Click();
  return chosen;
}

// --- menu bars

namespace {

class TQxMainMenuHelper : public TQxMenuHelper {
 public:
  win::HWND Window = nullptr;

  win::HMENU CreateHandle() override { return win::CreateMenu(); }
  void ItemChanged(TQxMenu* menu, TQxMenuItem* item, TMenuItemChange kind) override {
    if (!menu->Handle || (item->Flags & mifHidden)) return;
    switch (kind) {
      case TMenuItemChange::Removed:
        win::DeleteMenu(menu->Handle, item->CommandId, win::MF_BYCOMMAND);
        break;
      case TMenuItemChange::Changed:
        item->FillItemInfo();
        // FillItemInfo has just set the type afresh, so the owner-draw bit has to be added again.
        if (menu->OwnerDraw) item->ItemInfo.fType |= win::MFT_OWNERDRAW;
        win::SetMenuItemInfoW(menu->Handle, item->CommandId, win::FALSE, &item->ItemInfo);
        break;
      case TMenuItemChange::Inserted:
        item->FillItemInfo();
        if (menu->OwnerDraw) item->ItemInfo.fType |= win::MFT_OWNERDRAW;
        win::InsertMenuItemW(menu->Handle, static_cast<win::UINT>(menu->IndexOf(item)), win::TRUE,
                             &item->ItemInfo);
        break;
      default:
        KYV_ASSERT_FAIL("unknown menu item change");
    }
    if (menu == Menu) MenuChanged(menu);
  }
  void MenuChanged(TQxMenu* menu) override {
    if (menu == Menu && Window && win::GetMenu(Window) == menu->Handle) win::DrawMenuBar(Window);
  }
};

}  // namespace

// Puts a tree on a window as its menu bar, replacing the bar it may already be. The top level is
// built at once, while submenus start with empty handles. A null menu or a window that no longer
// exists changes nothing.
void AttachMainMenu(win::HWND window, TQxMenu* menu) {
  if (!menu || !win::IsWindow(window)) return;
  auto helper = MakeRef<TQxMainMenuHelper>();
  helper->Window = window;
  helper->Menu = menu;
  // Only a bar's helper belongs to the tree; a popup's is released by its own run.
  if (auto* old = dynamic_cast<TQxMainMenuHelper*>(menu->Helper)) {
    // The old helper has to come off first, because SetHelperOnTree leaves existing helpers in
    // place.
    menu->ClearHelperOnTree(old);
    old->Menu = nullptr;
    old->Free();
  }
  menu->SetHelperOnTree(helper.Get());
  win::HMENU oldHandle = menu->Handle;
  menu->ClearHandles();
  menu->Handle = win::CreateMenu();
  menu->Rebuild();
  // The window layer has no menu bars: SetMenu refuses, and the bar's messages never come.
  win::SetMenu(window, menu->Handle);
  if (oldHandle) win::DestroyMenu(oldHandle);
  helper.Detach();  // the tree's helper reference, released by DetachMainMenu
}

// Does nothing for a menu that is not a bar, so a second call has no effect.
void DetachMainMenu(TQxMenu* menu) {
  if (!menu) return;
  auto* helper = dynamic_cast<TQxMainMenuHelper*>(menu->Helper);
  if (!helper) return;
  menu->ClearHelperOnTree(helper);
  win::HMENU handle = menu->Handle;
  menu->ClearHandles();
  // The window may have been given another menu since. It loses its bar only if that is still this
  // one, and it does so before the handle is destroyed.
  if (helper->Window && win::GetMenu(helper->Window) == handle && handle)
    win::SetMenu(helper->Window, nullptr);
  if (handle) win::DestroyMenu(handle);
  helper->Menu = nullptr;
  // Gives up the reference that AttachMainMenu left with the tree.
  helper->Free();
}

}  // namespace kyv
