/*
 * Checks the TQxMenu tree against its native menus with no user at the screen. PopupMenu runs a
 * script set with SetPopupMenuScript: TScript walks the native menu, copies texts and item data,
 * can open a submenu and returns a command id, which PopupMenu maps back to an item and clicks.
 * Other tests pass measure, draw and command messages straight to HandleMessage, or attach the
 * tree to a window as its main menu. The checks of Handle, Helper and LiveMenuCount hold the rule
 * that a closed or detached tree keeps no native menus.
 */
#include "ui/menus/winMenu2.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "../AppFixture.h"
#include "image/bitmaps/FastDIB.h"
#include "image/bitmaps/SysBitmap.h"
#include "image/bitmaps/qxPixelFormat.h"
#include "image/store/SysImage.h"
#include "image/store/qxImage.h"
#include "platform/window/WinInput.h"
#include "platform/window/WinMenu.h"

using namespace kyv;

namespace {

// Answers "?" on failure, so that a missing item cannot pass for a separator, whose text is empty.
std::u16string NativeText(win::HMENU menu, int position) {
  char16_t buffer[128] = {};
  win::MENUITEMINFOW info;
  info.fMask = win::MIIM_STRING;
  info.dwTypeData = buffer;
  info.cch = 128;
  // The TRUE argument makes the number a position; with FALSE it would be taken as a command id.
  if (!win::GetMenuItemInfoW(menu, static_cast<win::UINT>(position), win::TRUE, &info)) return u"?";
  return buffer;
}

// Leaves the text out, as that needs a buffer from the caller; NativeText reads it. A failed query
// is reported as a test failure and not to the caller.
win::MENUITEMINFOW NativeInfo(win::HMENU menu, int position) {
  win::MENUITEMINFOW info;
  info.fMask =
      win::MIIM_FTYPE | win::MIIM_STATE | win::MIIM_ID | win::MIIM_SUBMENU | win::MIIM_DATA;
  EXPECT_TRUE(win::GetMenuItemInfoW(menu, static_cast<win::UINT>(position), win::TRUE, &info));
  return info;
}

// What the scripted user sees and does inside TrackPopupMenuEx.
struct TScript {
  std::int32_t Calls = 0;
  // The command id returned as the user's choice; 0 stands for a menu closed with nothing chosen.
  std::uint32_t Answer = 0;
  int OpenPosition = -1;  // a submenu to open first
  std::vector<std::u16string> Texts;
  std::vector<std::u16string> SubTexts;
  // In step with Texts: entry n of both is the native item at position n.
  std::vector<win::MENUITEMINFOW> Infos;
  int X = 0, Y = 0;

  // Runs while the native menus exist, so whatever a test wants to compare later has to be copied
  // here. The menu handles kept in Infos are dead once PopupMenu returns and are good only for a
  // comparison with nullptr.
  static win::UINT Run(void* data, win::HMENU menu, int x, int y) {
    auto* self = static_cast<TScript*>(data);
    ++self->Calls;
    self->X = x;
    self->Y = y;
    for (int i = 0; i < win::GetMenuItemCount(menu); ++i) {
      self->Texts.push_back(NativeText(menu, i));
      self->Infos.push_back(NativeInfo(menu, i));
    }
    // The submenu's items are read only after it has been opened, as a user would do it. If it
    // does not open, SubTexts stays empty.
    if (self->OpenPosition >= 0)
      if (win::HMENU sub = win::OpenSubmenu(menu, self->OpenPosition))
        for (int i = 0; i < win::GetMenuItemCount(sub); ++i)
          self->SubTexts.push_back(NativeText(sub, i));
    return self->Answer;
  }
};

class QxMenuTest : public kyvtest::AppFixture {
 protected:
  void SetUp() override {
    AppFixture::SetUp();
    win::SetPopupMenuScript(&TScript::Run, &Script);
  }
  // The script is global and points into this fixture. Left in place, a later popup would call it
  // with a Script that no longer exists.
  void BeforeFinalize() override { win::SetPopupMenuScript(nullptr, nullptr); }

  // Records clicks, and whether the native menus were gone when the click came.
  struct TClicks {
    std::vector<std::uint16_t> Ids;
    std::vector<int> LiveMenus;
    void OnClick(TQxMenuItem* item) {
      Ids.push_back(item->CommandId);
      LiveMenus.push_back(win::LiveMenuCount());
    }
  } Clicks;

  TQxMenuItem* Add(TQxMenu* menu, const std::u16string& caption, std::uint8_t flags = 0) {
    TQxMenuItem* item = menu->AddItem();
    item->Caption = caption;
    item->Flags = flags;
    // The handler points at the fixture's Clicks, which outlives the menus that a test keeps in
    // local references.
    item->OnClick = TMethod<void(TQxMenuItem*)>::Bind<&TClicks::OnClick>(&Clicks);
    return item;
  }

  TScript Script;
};

}  // namespace

TEST_F(QxMenuTest, CommandIdsAreUniqueLowestFirstAndTheSetDoubles) {
  auto menu = MakeRef<TQxMenu>();
  // Ids 1..255 all taken: the next one is 256 and the set doubles.
  std::int32_t base = menu->ItemCount();
  while (menu->ItemCount() < 255) menu->AddItem();
  // Indexed by id, with entry 0 unused: a popup's answer of 0 means no choice, so no item may have
  // that id.
  std::vector<bool> seen(256, false);
  for (int i = base; i < 255; ++i) {
    std::uint16_t id = menu->Item(i)->CommandId;
    ASSERT_TRUE(id >= 1 && id <= 255) << id;
    EXPECT_FALSE(seen[id]);
    seen[id] = true;
  }
  // A capacity of 256 covers the numbers 0 to 255. With 0 never given out, 255 items fill it, and
  // id 256 needs the doubled set of 512.
  EXPECT_EQ(CommandIdCapacity(), 256);
  TQxMenuItem* next = menu->AddItem();
  EXPECT_EQ(next->CommandId, 256);
  EXPECT_EQ(CommandIdCapacity(), 512);
  // A released id is given out again, the lowest first.
  std::uint16_t freed7 = menu->Item(6)->CommandId, freed3 = menu->Item(2)->CommandId;
  // The higher index goes first. Deleting index 2 first would move the item meant by index 6 down
  // to 5, and the wrong id would be released.
  menu->DeleteItem(6);
  menu->DeleteItem(2);
  // Index 6 was released first, but the smaller free id still comes out first. Once both are taken
  // again, the next new id is 257, right after 256.
  EXPECT_EQ(menu->AddItem()->CommandId, std::min(freed3, freed7));
  EXPECT_EQ(menu->AddItem()->CommandId, std::max(freed3, freed7));
  EXPECT_EQ(menu->AddItem()->CommandId, 257);
}

TEST_F(QxMenuTest, PopupShowsTheTreeAndClicksAfterClosing) {
  auto menu = MakeRef<TQxMenu>();
  TQxMenuItem* open = Add(menu.Get(), u"Open");
  open->Shortcut = TShortCut{'O', ssCtrl, 15};
  Add(menu.Get(), u"-");
  TQxMenuItem* more = Add(menu.Get(), u"More", mifDefault);
  auto sub = MakeRef<TQxMenu>();
  TQxMenuItem* inner = Add(sub.Get(), u"Inner", mifChecked | mifRadio);
  TQxMenuItem* secret = Add(sub.Get(), u"Secret", mifHidden);
  auto hiddenSub = MakeRef<TQxMenu>();
  Add(hiddenSub.Get(), u"Deep");
  secret->Submenu = hiddenSub;
  more->Submenu = sub;
  TQxMenuItem* grey = Add(menu.Get(), u"Grey", mifDisabled);
  Add(menu.Get(), u"Hidden", mifHidden);
  int initPopups = 0;
  struct TCount {
    static void Init(void* data, TQxMenu*) { ++*static_cast<int*>(data); }
  };
  menu->OnInitPopup = {&TCount::Init, &initPopups};

  Script.OpenPosition = 2;
  // inner sits in the submenu, so its id has to be looked up through the whole tree and not just
  // among the root's items.
  Script.Answer = inner->CommandId;
  TRef<TQxMenuItem> chosen = PopupMenu(menu.Get(), 40, 50, false);
  EXPECT_EQ(chosen.Get(), inner);
  EXPECT_EQ(Script.Calls, 1);
  EXPECT_EQ(Script.X, 40);
  EXPECT_EQ(Script.Y, 50);
  // Opening the submenu does not run the root's handler again, so the count is 1 and not 2.
  EXPECT_EQ(initPopups, 1);
  // Four of the five items appear. The shortcut follows the caption after a tab, and the separator
  // carries no text.
  EXPECT_EQ(Script.Texts, (std::vector<std::u16string>{u"Open\tCtrl+O", u"", u"More", u"Grey"}));
  ASSERT_EQ(Script.Infos.size(), 4u);
  EXPECT_EQ(Script.Infos[0].wID, open->CommandId);
  // The native item data is the address of the TQxMenuItem, the same value with which measure and
  // draw messages name an item.
  EXPECT_EQ(Script.Infos[0].dwItemData, reinterpret_cast<std::uintptr_t>(open));
  EXPECT_EQ(Script.Infos[1].fType, win::MFT_SEPARATOR);
  EXPECT_EQ(Script.Infos[2].fState, win::MFS_DEFAULT);
  EXPECT_NE(Script.Infos[2].hSubMenu, nullptr);
  EXPECT_EQ(Script.Infos[3].fState, win::MFS_GRAYED);
  // The hidden item is absent, and so is its submenu.
  EXPECT_EQ(Script.SubTexts, (std::vector<std::u16string>{u"Inner"}));
  EXPECT_EQ(hiddenSub->Handle, nullptr);
  // The click came once the native menus were gone, and the tree is free of handles and helper.
  EXPECT_EQ(Clicks.Ids, (std::vector<std::uint16_t>{inner->CommandId}));
  EXPECT_EQ(Clicks.LiveMenus, (std::vector<int>{0}));
  EXPECT_EQ(menu->Handle, nullptr);
  EXPECT_EQ(sub->Handle, nullptr);
  EXPECT_EQ(menu->Helper, nullptr);
  EXPECT_EQ(sub->Helper, nullptr);
  EXPECT_EQ(ModalLoopCount, 0);

  // Nothing chosen, or a greyed item, a separator or an item opening a submenu: nil, no click.
  const std::uint32_t refused[] = {0, grey->CommandId, menu->Item(1)->CommandId, more->CommandId,
                                   60000};
  // The last answer, 60000, is the id of no item in this tree; it has to end like the others, with
  // nullptr.
  for (std::uint32_t answer : refused) {
    Script.Answer = answer;
    EXPECT_EQ(PopupMenu(menu.Get(), 0, 0, false).Get(), nullptr) << answer;
  }
  // Still the single click on Inner from the first popup.
  EXPECT_EQ(Clicks.Ids.size(), 1u);
  EXPECT_EQ(win::LiveMenuCount(), 0);
}

TEST_F(QxMenuTest, RadioSeparatorAndOwnerDrawnItems) {
  auto menu = MakeRef<TQxMenu>();
  // Must come before the popup, since the native item types are read while it is open.
  menu->SetOwnerDraw(true);
  Add(menu.Get(), u"-", mifRadio);
  Add(menu.Get(), u"Radio", mifRadio);
  PopupMenu(menu.Get(), 0, 0, false);
  ASSERT_EQ(Script.Infos.size(), 2u);
  // The type bits add up and do not exclude each other: the caption "-" gives MFT_SEPARATOR,
  // mifRadio gives MFT_RADIOCHECK, and the menu's setting adds MFT_OWNERDRAW even to a separator.
  EXPECT_EQ(Script.Infos[0].fType, win::MFT_RADIOCHECK | win::MFT_SEPARATOR | win::MFT_OWNERDRAW);
  EXPECT_EQ(Script.Infos[1].fType, win::MFT_RADIOCHECK | win::MFT_OWNERDRAW);
}

TEST_F(QxMenuTest, OwnerDrawMessagesReachOnlyTheOwningMenu) {
  auto menu = MakeRef<TQxMenu>();
  menu->SetOwnerDraw(true);
  TQxMenuItem* item = Add(menu.Get(), u"Paint me");
  std::vector<bool> selected;
  struct TDraw {
    static void Draw(void* data, TQxMenuItem*, win::HDC, const win::RECT&, bool sel) {
      static_cast<std::vector<bool>*>(data)->push_back(sel);
    }
  };
  menu->OnDrawItem = {&TDraw::Draw, &selected};
  win::DRAWITEMSTRUCT draw;
  draw.CtlType = win::ODT_MENU;
  // Hot-lit alone, without ODS_SELECTED, must reach the draw handler as selected.
  draw.itemState = win::ODS_HOTLIGHT;
  draw.itemData = reinterpret_cast<std::uintptr_t>(item);
  winHooks::TWndMessage msg{win::WM_DRAWITEM, 0, reinterpret_cast<win::LPARAM>(&draw), 0};
  bool handled = false;
  menu->HandleMessage(msg, handled);
  EXPECT_TRUE(handled);
  // The message's last field started at 0 and is set to 1, which tells the system that the item
  // was drawn.
  EXPECT_EQ(msg.Result, 1);
  // Item data that is no item of the menu is not followed.
  int notAnItem = 0;
  draw.itemData = reinterpret_cast<std::uintptr_t>(&notAnItem);
  // Reset because the call before left it true; otherwise an ignored message would look handled.
  handled = false;
  menu->HandleMessage(msg, handled);
  EXPECT_FALSE(handled);
  // One entry for two messages: the second one never reached the draw handler.
  EXPECT_EQ(selected, (std::vector<bool>{true}));

  // WM_COMMAND with lParam 0 clicks the item with that id.
  winHooks::TWndMessage command{win::WM_COMMAND, item->CommandId, 0, 5};
  handled = false;
  menu->HandleMessage(command, handled);
  EXPECT_TRUE(handled);
  EXPECT_EQ(Clicks.Ids, (std::vector<std::uint16_t>{item->CommandId}));
}

TEST_F(QxMenuTest, MainMenuFollowsItemChangesUntilDetached) {
  auto menu = MakeRef<TQxMenu>();
  Add(menu.Get(), u"File");
  // A window that does not exist leaves the tree alone.
  AttachMainMenu(nullptr, menu.Get());
  EXPECT_EQ(menu->Handle, nullptr);
  EXPECT_EQ(menu->Helper, nullptr);

  win::WNDCLASSW wc;
  wc.lpfnWndProc = &win::DefWindowProcW;
  wc.lpszClassName = u"QxMenuTestWindow";
  win::RegisterClassW(&wc);
  win::HWND window = win::CreateWindowExW(0, u"QxMenuTestWindow", nullptr, win::WS_POPUP, 0, 0, 10,
                                          10, nullptr, nullptr, nullptr, nullptr);
  ASSERT_NE(window, nullptr);
  AttachMainMenu(window, menu.Get());
  ASSERT_NE(menu->Handle, nullptr);
  EXPECT_EQ(win::GetMenu(window), nullptr);  // no menu bars on this platform
  // From here on the native menu follows the tree at once: adding, renaming and deleting need no
  // second attach.
  TQxMenuItem* edit = Add(menu.Get(), u"Edit");
  EXPECT_EQ(win::GetMenuItemCount(menu->Handle), 2);
  edit->SetCaption(u"&Edit");
  EXPECT_EQ(NativeText(menu->Handle, 1), u"&Edit");
  menu->DeleteItem(0);
  EXPECT_EQ(win::GetMenuItemCount(menu->Handle), 1);
  // With File deleted, Edit has moved from native position 1 to 0.
  EXPECT_EQ(NativeText(menu->Handle, 0), u"&Edit");
  DetachMainMenu(menu.Get());
  EXPECT_EQ(menu->Handle, nullptr);
  EXPECT_EQ(menu->Helper, nullptr);
  EXPECT_EQ(win::LiveMenuCount(), 0);
  // A bar released while attached takes its helper and handle along (the leak check sees it).
  auto dropped = MakeRef<TQxMenu>();
  Add(dropped.Get(), u"Gone");
  AttachMainMenu(window, dropped.Get());
  EXPECT_NE(dropped->Helper, nullptr);
  dropped.Reset();
  EXPECT_EQ(win::LiveMenuCount(), 0);
  // The window goes before its class, because a class that still has windows cannot be
  // unregistered.
  win::DestroyWindow(window);
  win::UnregisterClassW(u"QxMenuTestWindow", nullptr);
}

TEST_F(QxMenuTest, ItemBitmapsArePremultipliedBottomUpAndMeasured) {
  // Top row: transparent, then half-opaque; bottom row: opaque white, then alpha 1.
  TRef<TSysBitmap> bitmap = CreateSysBitmap(2, 2, PixelFormatA8R8G8B8);
  bitmap->View32(0)[0] = TFColorA{10, 20, 30, 0};
  bitmap->View32(0)[1] = TFColorA{100, 200, 50, 128};
  bitmap->View32(1)[0] = TFColorA{255, 255, 255, 255};
  bitmap->View32(1)[1] = TFColorA{255, 128, 2, 1};
  auto menu = MakeRef<TQxMenu>();
  TQxMenuItem* item = Add(menu.Get(), u"Picture");
  item->Image = ImageFromBitmap(bitmap.Get(), false, u"icon");
  TFastDIB* dib = item->GetImageDib();
  ASSERT_NE(dib, nullptr);
  EXPECT_EQ(dib->BitCount(), 32);
  EXPECT_GT(dib->Height(), 0);  // bottom-up
  // channel * alpha >> 8: 100*128>>8 = 50, 200*128>>8 = 100, 50*128>>8 = 25; 255*255>>8 = 254;
  // 255*1>>8 = 0, 128*1>>8 = 0, 2*1>>8 = 0.
  const TFColorA expectTop[2] = {{0, 0, 0, 0}, {50, 100, 25, 128}};
  const TFColorA expectBottom[2] = {{254, 254, 254, 255}, {0, 0, 0, 1}};
  for (int x = 0; x < 2; ++x) {
    // View32 above counts rows from the top and Row32 from the bottom: in this image of two rows,
    // View32(0) corresponds to Row32(1).
    EXPECT_EQ(dib->Row32(1)[x], expectTop[x]) << x;
    EXPECT_EQ(dib->Row32(0)[x], expectBottom[x]) << x;
  }
  EXPECT_EQ(item->GetImageDib(), dib);  // made once

  // The native item carries the bitmap.
  struct TBitmapProbe {
    static win::UINT Run(void* data, win::HMENU menu, int, int) {
      win::MENUITEMINFOW info;
      info.fMask = win::MIIM_BITMAP;
      win::GetMenuItemInfoW(menu, 0, win::TRUE, &info);
      *static_cast<win::HBITMAP*>(data) = info.hbmpItem;
      return 0;
    }
  };
  win::HBITMAP shown = nullptr;
  // Takes the place of the fixture's script for this test; BeforeFinalize clears whichever script
  // is set.
  win::SetPopupMenuScript(&TBitmapProbe::Run, &shown);
  PopupMenu(menu.Get(), 0, 0, false);
  // The native item borrows the handle of the item's own DIB and gets no copy, so the DIB has to
  // live as long as the native menu shows it.
  EXPECT_EQ(shown, dib->Handle);

  // Measured at the image's width less the check column, at least the image's height.
  win::MEASUREITEMSTRUCT measure;
  measure.CtlType = win::ODT_MENU;
  // Starts below the image's height of 2, so that the check can see it being raised.
  measure.itemHeight = 1;
  measure.itemData = reinterpret_cast<std::uintptr_t>(item);
  winHooks::TWndMessage msg{win::WM_MEASUREITEM, 0, reinterpret_cast<win::LPARAM>(&measure), 0};
  bool handled = false;
  menu->HandleMessage(msg, handled);
  EXPECT_TRUE(handled);
  EXPECT_EQ(measure.itemWidth, 0u);  // 2 - SM_CXMENUCHECK, at least 0
  EXPECT_EQ(measure.itemHeight, 2u);
}

TEST_F(QxMenuTest, SelectFirstQueuesADownKeyForTheOpenMenu) {
  auto menu = MakeRef<TQxMenu>();
  Add(menu.Get(), u"First");
  struct TKeys {
    std::vector<win::MSG> Seen;
    static win::UINT Run(void* data, win::HMENU, int, int) {
      auto* self = static_cast<TKeys*>(data);
      win::MSG msg;
      // Takes out the key messages alone. They are removed and not just looked at, so that the
      // second popup does not find those of the first.
      while (win::PeekMessageW(&msg, nullptr, win::WM_KEYDOWN, win::WM_KEYUP, win::PM_REMOVE))
        self->Seen.push_back(msg);
      return 0;
    }
  } keys;
  win::SetPopupMenuScript(&TKeys::Run, &keys);
  PopupMenu(menu.Get(), 0, 0, true);
  ASSERT_EQ(keys.Seen.size(), 2u);
  EXPECT_EQ(keys.Seen[0].message, win::WM_KEYDOWN);
  EXPECT_EQ(keys.Seen[1].message, win::WM_KEYUP);
  for (const win::MSG& msg : keys.Seen) {
    EXPECT_EQ(msg.wParam, win::VK_DOWN);
    EXPECT_EQ(msg.lParam, 0xF100);
  }
  keys.Seen.clear();
  // The last argument decides: with false no key is queued.
  PopupMenu(menu.Get(), 0, 0, false);
  EXPECT_TRUE(keys.Seen.empty());
}
