/*
 * Turns a folder and a list of file names into a menu whose items the shell supplies, and wraps it
 * in a description for the menu services. The TQxExplorerMenu constructor resolves the names to
 * item lists and hands them to TShellMenu::Create. Here that returns nil, so IsValid is false,
 * CreateShellMenuDesc answers nil, and Rebuild and FindCommand stop at their Shell checks.
 */
#include "ui/menus/winExplorerMenu.h"

#include <algorithm>

#include "ui/menus/qxMenuServices.h"
#include "ui/menus/winShellFolders.h"

namespace kyv {

// --- TShellMenu

TRef<TShellMenu> TShellMenu::Create(win::HWND, const TItemIdList*,
                                    const std::vector<TItemIdList*>&) {
  // No shell here offers context menus for files.
  return {};
}

bool TShellMenu::Fill(win::HMENU, std::uint32_t, std::uint32_t&) {
  return false;
}

bool TShellMenu::Invoke(std::uint32_t) {
  return false;
}

void TShellMenu::HandleMenuMsg(winHooks::TWndMessage&, bool&) {}

// --- TQxExplorerMenu

TQxExplorerMenu::TQxExplorerMenu(win::HWND owner, const std::u16string& folder,
                                 const std::u16string& names) {
  TItemIdList* folderList = nullptr;
  std::uint32_t attributes = 0;
  if (!ParsePath(nullptr, folder, folderList, attributes)) return;
  std::vector<TItemIdList*> items;
  std::size_t start = 0;
  // Empty pieces are skipped: in "a;;b" the pieces start at 0, 2 and 3, the one at 2 has no
  // length, and start then becomes 5, past the size of 4, which ends the loop.
  while (start <= names.size()) {
    std::size_t end = names.find(u';', start);
    if (end == std::u16string::npos) end = names.size();
    TItemIdList* item = nullptr;
    if (end > start && ParsePath(folderList, names.substr(start, end - start), item, attributes))
      items.push_back(item);
    start = end + 1;
  }
  if (!items.empty()) Shell = TShellMenu::Create(owner, folderList, items);
  // The lists serve only the Create call, so they are freed here whether or not it gave a menu.
  for (TItemIdList*& item : items) ShellFree(item);
  ShellFree(folderList);
}

void TQxExplorerMenu::Rebuild() {
  // Only a shell menu fills the native menu, once per handle; without one it stays empty.
  if (!Shell || !Handle || win::GetMenuItemCount(Handle) > 0) return;
  std::uint32_t last = static_cast<std::uint32_t>(LastCommand);
  if (Shell->Fill(Handle, static_cast<std::uint32_t>(FirstCommand), last))
    LastCommand = static_cast<std::int32_t>(last);
}

bool TQxExplorerMenu::FindCommand(std::uint32_t command, TQxMenuItem*& item) {
  item = nullptr;
  if (!Shell || FirstCommand == 0 || command < static_cast<std::uint32_t>(FirstCommand) ||
      command > static_cast<std::uint32_t>(LastCommand))
    return false;
  // The shell counts its commands from zero: with FirstCommand 100, the id 105 runs offset 5.
  Shell->Invoke(command - static_cast<std::uint32_t>(FirstCommand));
  return true;
}

void TQxExplorerMenu::HandleMessage(winHooks::TWndMessage& msg, bool& handled) {
  if (!Handle || msg.WordParam != reinterpret_cast<win::WPARAM>(Handle)) return;
  if (msg.Msg == win::WM_INITMENUPOPUP) {
    DoInitPopup();
    if (Helper) Helper->InitPopup(this);
  }
  if (Shell) Shell->HandleMenuMsg(msg, handled);
}

void TQxExplorerMenu::Dispose() {
  TQxMenu::Dispose();
  Shell.Reset();
}

TMenuDesc* CreateShellMenuDesc(const std::u16string& folder,
                               const std::vector<std::u16string>& names, std::int32_t count) {
  std::u16string joined;
  // A negative count means no names, and a count above the list's size is cut to it, so 5 with
  // three names gives 3.
  const std::size_t n = count < 0 ? 0 : std::min(names.size(), static_cast<std::size_t>(count));
  for (std::size_t i = 0; i < n; ++i) {
    if (i) joined += u';';
    joined += names[i];
  }
  auto menu = MakeRef<TQxExplorerMenu>(nullptr, folder, joined);
  if (!menu->IsValid()) return nullptr;
  auto desc = MakeRef<TMenuDesc>(u":shell");
  desc->Attached = TRef<TRefObject>(menu.Get());
  desc->AddSeparator();
  return desc.Detach();
}

}  // namespace kyv
