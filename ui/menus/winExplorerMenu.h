// The shell's own context menu for a set of files as a native menu tree: TShellMenu holds what
// the shell gave for the files, TQxExplorerMenu is a menu whose native menu the shell fills and
// whose commands go back to it. This system has no shell context menus: no shell menu comes into
// being, so the menu-services hook answers nil and no shell menu is offered. GUI thread only.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/base/TRef.h"
#include "platform/window/WinUser.h"
#include "ui/app/winHooks.h"
#include "ui/menus/winMenu2.h"

namespace kyv {

class TMenuDesc;
struct TItemIdList;

class TShellMenu : public TRefObject {
 public:
  win::HWND OwnerWindow = nullptr;

  // The shell's context menu of the items in the folder; nil when the shell offers none (here
  // always).
  static TRef<TShellMenu> Create(win::HWND owner, const TItemIdList* folder,
                                 const std::vector<TItemIdList*>& items);
  // Lets the shell add its items from firstId on; lastId becomes the last one it used.
  bool Fill(win::HMENU menu, std::uint32_t firstId, std::uint32_t& lastId);
  // Runs the shell's command at the offset from the first id.
  bool Invoke(std::uint32_t offset);
  // Owner-drawn shell items: the draw, measure and open messages go to the shell.
  void HandleMenuMsg(winHooks::TWndMessage& msg, bool& handled);
};

class TQxExplorerMenu : public TQxMenu {
 public:
  // names: file names in the folder, separated by ";"; names the shell cannot find are skipped.
  TQxExplorerMenu(win::HWND owner, const std::u16string& folder, const std::u16string& names);

  TRef<TShellMenu> Shell;
  std::int32_t FirstCommand = 0;
  std::int32_t LastCommand = 0;

  bool IsValid() const { return Shell != nullptr; }
  void Rebuild() override;
  bool FindCommand(std::uint32_t command, TQxMenuItem*& item) override;
  void HandleMessage(winHooks::TWndMessage& msg, bool& handled) override;

 protected:
  void Dispose() override;
};

// What the shell-menu hook answers: a ":shell" description with the explorer menu attached and
// one separator (a new reference), or nil when the shell gave no menu (always, here).
TMenuDesc* CreateShellMenuDesc(const std::u16string& folder,
                               const std::vector<std::u16string>& names, std::int32_t count);

}  // namespace kyv
