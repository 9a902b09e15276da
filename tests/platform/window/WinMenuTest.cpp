/*
 * Exercises the window layer's menu calls in two tests that need no user. The first builds a root
 * menu with a submenu and follows items through lookup, state change, removal and destruction,
 * ending with a count of live menus to catch leaks. The second opens a popup owned by a real
 * window while a script supplies the choice, and looks at the return value, the posted message and
 * a global counter raised by the owner's window procedure. Both build their items through one
 * helper and switch on further mask bits where an item needs more.
 */
#include "platform/window/WinMenu.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// The item borrows the text pointer, so the text has to stay alive until the item is inserted;
// callers here pass literals. Only the fields named in fMask count, so a caller setting another
// field must add its bit.
win::MENUITEMINFOW StringItem(const char16_t* text, win::UINT id) {
  win::MENUITEMINFOW info;
  info.fMask = win::MIIM_TYPE | win::MIIM_ID;
  info.fType = win::MFT_STRING;
  info.wID = id;
  info.dwTypeData = const_cast<char16_t*>(text);
  return info;
}

std::u16string Text(win::HMENU menu, win::UINT item, win::BOOL byPosition, win::UINT cch = 64) {
  char16_t buffer[64] = {};
  win::MENUITEMINFOW info;
  info.fMask = win::MIIM_STRING;
  info.dwTypeData = buffer;
  info.cch = cch;
  if (!win::GetMenuItemInfoW(menu, item, byPosition, &info)) return u"<none>";
  return buffer;
}

TEST(WinMenu, ItemsByPositionAndByCommandThroughSubmenus) {
  int live = win::LiveMenuCount();
  win::HMENU root = win::CreatePopupMenu();
  win::HMENU sub = win::CreatePopupMenu();
  auto open = StringItem(u"Open", 10);
  auto exit = StringItem(u"Exit", 30);
  ASSERT_TRUE(win::InsertMenuItemW(root, 0, win::TRUE, &exit));
  // Inserting at 0 again pushes Exit to position 1; Recent, inserted at 1 later, pushes it to 2,
  // giving Open, Recent, Exit.
  ASSERT_TRUE(win::InsertMenuItemW(root, 0, win::TRUE, &open));
  auto recent = StringItem(u"Recent", 20);
  recent.fMask |= win::MIIM_SUBMENU;
  recent.hSubMenu = sub;
  ASSERT_TRUE(win::InsertMenuItemW(root, 1, win::TRUE, &recent));
  auto inner = StringItem(u"a.kyv", 21);
  ASSERT_TRUE(win::InsertMenuItemW(sub, 0, win::TRUE, &inner));
  EXPECT_EQ(win::GetMenuItemCount(root), 3);
  EXPECT_EQ(Text(root, 0, win::TRUE), u"Open");
  EXPECT_EQ(Text(root, 1, win::TRUE), u"Recent");
  // By command the submenus are searched too; a short buffer gets as much as fits.
  EXPECT_EQ(Text(root, 21, win::FALSE), u"a.kyv");
  // The size includes the terminating null, so 3 leaves room for two characters of "Exit".
  EXPECT_EQ(Text(root, 30, win::FALSE, 3), u"Ex");
  EXPECT_EQ(Text(root, 99, win::FALSE), u"<none>");
  EXPECT_EQ(Text(root, 3, win::TRUE), u"<none>");

  win::MENUITEMINFOW state;
  state.fMask = win::MIIM_STATE;
  state.fState = win::MFS_GRAYED | win::MFS_CHECKED;
  ASSERT_TRUE(win::SetMenuItemInfoW(root, 21, win::FALSE, &state));
  win::MENUITEMINFOW read;
  read.fMask = win::MIIM_STATE | win::MIIM_ID;
  // Written by command through the root, read back by position in the submenu: both routes must
  // reach the same item.
  ASSERT_TRUE(win::GetMenuItemInfoW(sub, 0, win::TRUE, &read));
  EXPECT_EQ(read.fState, win::MFS_GRAYED | win::MFS_CHECKED);
  EXPECT_EQ(read.wID, 21u);

  // RemoveMenu keeps the submenu; DeleteMenu destroys it.
  ASSERT_TRUE(win::RemoveMenu(root, 1, win::MF_BYPOSITION));
  EXPECT_TRUE(win::IsMenu(sub));
  // recent still holds the handle of sub, so this attaches the surviving submenu again for
  // DeleteMenu to destroy.
  ASSERT_TRUE(win::InsertMenuItemW(root, 1, win::TRUE, &recent));
  ASSERT_TRUE(win::DeleteMenu(root, 1, win::MF_BYPOSITION));
  EXPECT_FALSE(win::IsMenu(sub));
  EXPECT_EQ(win::GetMenuItemCount(root), 2);
  EXPECT_FALSE(win::DeleteMenu(root, 5, win::MF_BYPOSITION));

  // Destroying a menu destroys its submenus.
  win::HMENU sub2 = win::CreatePopupMenu();
  recent.hSubMenu = sub2;
  ASSERT_TRUE(win::InsertMenuItemW(root, 0, win::TRUE, &recent));
  EXPECT_TRUE(win::DestroyMenu(root));
  EXPECT_FALSE(win::IsMenu(sub2));
  EXPECT_FALSE(win::DestroyMenu(root));
  // -1 tells a dead handle from an empty menu, which would count 0.
  EXPECT_EQ(win::GetMenuItemCount(root), -1);
  // Compared with the count at the start, so menus that existed before the test do not matter.
  EXPECT_EQ(win::LiveMenuCount(), live);
}

// Chooses a fixed command; counts the WM_INITMENUPOPUP its owner got.
int InitPopups = 0;
win::LRESULT OwnerProc(win::HWND hwnd, win::UINT msg, win::WPARAM wParam, win::LPARAM lParam) {
  if (msg == win::WM_INITMENUPOPUP) ++InitPopups;
  return win::DefWindowProcW(hwnd, msg, wParam, lParam);
}

TEST(WinMenu, TrackedPopupReturnsOnlyChoosableCommands) {
  win::WNDCLASSW wc;
  wc.lpfnWndProc = &OwnerProc;
  wc.lpszClassName = u"WinMenuTestOwner";
  win::RegisterClassW(&wc);
  win::HWND owner = win::CreateWindowExW(0, u"WinMenuTestOwner", nullptr, win::WS_POPUP, 0, 0, 10,
                                         10, nullptr, nullptr, nullptr, nullptr);
  ASSERT_NE(owner, nullptr);
  win::HMENU menu = win::CreatePopupMenu();
  auto ok = StringItem(u"OK", 5);
  auto grey = StringItem(u"Grey", 6);
  grey.fMask |= win::MIIM_STATE;
  grey.fState = win::MFS_GRAYED;
  win::MENUITEMINFOW separator;
  separator.fMask = win::MIIM_TYPE | win::MIIM_ID;
  separator.fType = win::MFT_SEPARATOR;
  // The separator gets an id so that the script can answer with it.
  separator.wID = 7;
  win::InsertMenuItemW(menu, 0, win::TRUE, &ok);
  win::InsertMenuItemW(menu, 1, win::TRUE, &grey);
  win::InsertMenuItemW(menu, 2, win::TRUE, &separator);

  struct TCase {
    win::UINT Answer;
    win::BOOL Expected;
  };
  // Only 5 comes back: 6 is greyed, 7 is a separator, 0 means no choice and 99 belongs to no item.
  const TCase cases[] = {{5, 5}, {6, 0}, {7, 0}, {0, 0}, {99, 0}};
  for (const TCase& c : cases) {
    win::UINT answer = c.Answer;
    // A lambda without captures converts to a plain function pointer, so the answer travels
    // through data and must outlive the tracking call.
    win::SetPopupMenuScript(
        [](void* data, win::HMENU, int, int) { return *static_cast<win::UINT*>(data); }, &answer);
    InitPopups = 0;
    EXPECT_EQ(win::TrackPopupMenuEx(menu, win::TPM_RETURNCMD, 1, 2, owner, nullptr), c.Expected)
        << c.Answer;
    // The owner is told once per popup, even when the answer is refused.
    EXPECT_EQ(InitPopups, 1);
  }
  // Without TPM_RETURNCMD the choice is posted as WM_COMMAND.
  win::UINT five = 5;
  win::SetPopupMenuScript(
      [](void* data, win::HMENU, int, int) { return *static_cast<win::UINT*>(data); }, &five);
  EXPECT_EQ(win::TrackPopupMenuEx(menu, 0, 0, 0, owner, nullptr), win::TRUE);
  win::MSG msg;
  // The message is taken from the queue without being dispatched, so OwnerProc does not receive
  // it.
  ASSERT_TRUE(win::PeekMessageW(&msg, owner, win::WM_COMMAND, win::WM_COMMAND, win::PM_REMOVE));
  EXPECT_EQ(msg.wParam, 5u);
  // Headless and without a script nothing is chosen; no menu bars.
  win::SetPopupMenuScript(nullptr, nullptr);
  EXPECT_EQ(win::TrackPopupMenuEx(menu, win::TPM_RETURNCMD, 0, 0, owner, nullptr), 0);
  EXPECT_FALSE(win::SetMenu(owner, menu));
  EXPECT_EQ(win::GetMenu(owner), nullptr);
  EXPECT_EQ(win::TrackPopupMenuEx(nullptr, win::TPM_RETURNCMD, 0, 0, owner, nullptr), 0);
  // SetMenu refused the menu, so the window does not own it and it needs its own destruction. The
  // window goes before its class, which cannot be unregistered while a window uses it.
  win::DestroyMenu(menu);
  win::DestroyWindow(owner);
  win::UnregisterClassW(u"WinMenuTestOwner", nullptr);
}

}  // namespace
