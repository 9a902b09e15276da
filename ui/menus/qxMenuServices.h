// The platform-neutral side of menus: menu descriptions (items with a caption, a command, flags
// and owned submenus) that raise an event when one of their items is chosen, and the per-form
// menu services that show descriptions as popup menus and keep the items of the form's menu
// bar. The native side derives from TMenuServices and TMainMenuItem. GUI thread only.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/base/TRef.h"
#include "core/text/qxByteString.h"
#include "ui/events/qxEvents.h"
#include "ui/events/qxMethod.h"

namespace kyv {

class TFormServices;
class TMenuDesc;
class TMenuServices;
class TPopupData;

// Raised by a description when one of its items is chosen (data: the description); event 0
// comes from its Dispose.
constexpr std::int32_t MenuSelectEvent = 13;

struct TMenuItemDesc {
  std::u16string Caption;  // "-" makes a separator
  TByteString ShortcutText;
  std::int32_t Command = 0;
  std::uint8_t Disabled = 0;
  std::uint32_t ItemColor = 0;
  std::uint8_t ItemFlags = 0;  // bit 0 radio-check look, bit 1 checked
  TRef<TMenuDesc> Submenu;

  bool IsRadioItem() const { return (ItemFlags & 1) != 0; }
  bool IsCheckedItem() const { return (ItemFlags & 2) != 0; }
  bool IsSeparator() const { return Caption == u"-"; }
};

class TMenuDesc : public TEvents {
 public:
  explicit TMenuDesc(const std::u16string& caption);

  // The vector's length is the capacity; the first Count entries are in use.
  std::vector<TMenuItemDesc> Items;
  std::int32_t Count = 0;
  // Set only while event 13 is being notified.
  std::int32_t SelectedIndex = -1;
  std::u16string Caption;
  std::int32_t DefaultIndex = -1;
  // A native menu standing for the whole description (the shell's context menu).
  TRef<TRefObject> Attached;

  TMenuDesc* AddItem(const std::u16string& caption, const std::u16string& shortcutText,
                     bool enabled);
  TMenuDesc* AddCommand(const std::u16string& caption, std::int32_t command, bool enabled);
  TMenuDesc* AddSeparator();
  // The item appended last (for setting flags, colours and submenus after an Add call).
  TMenuItemDesc& LastItem();
  void Clear();
  // A deep copy: submenus become new descriptions of their own.
  void Assign(const TMenuDesc& other);
  void SubscribeAll(TEventHandler* handler, bool recursive, std::int32_t tag);
  // -1 unless an item is being chosen.
  std::int32_t SelectedCommand() const;
  // Raises event 13 with the index as the selection; a handler may release the description.
  void Select(std::int32_t index);
  std::int32_t Capacity() const { return static_cast<std::int32_t>(Items.size()); }

 protected:
  void Dispose() override;

 private:
  TMenuItemDesc& Append();
};

class TMainMenuItem : public TRefObject {
 public:
  TMenuServices* Owner = nullptr;  // not counted; cleared when the services go first
  std::int32_t Index = -1;
  std::u16string Caption;
  TRef<TMenuDesc> Submenu;
  bool Disabled = false;
  bool Hidden = false;
  TMethod<void(TMainMenuItem*)> OnClick;

  void SetCaption(const std::u16string& text);
  // Caption, greyed and hidden states to the native item.
  virtual void UpdateNative() = 0;
  virtual void UpdateSubmenu() = 0;

 protected:
  void Dispose() override;
};

class TPopupData : public TRefObject {
 public:
  TPopupData(TMenuServices* owner, std::int32_t x, std::int32_t y, TMenuDesc* desc)
      : Owner(owner), X(x), Y(y), Desc(desc) {}

  TMenuServices* Owner;  // not counted
  std::int32_t X;
  std::int32_t Y;
  // Holds the popup's reference to the description until the dispatch hands it on.
  TMenuDesc* Desc;

 protected:
  void Dispose() override;
};

class TMenuServices : public TEventHandler {
 public:
  std::int32_t MainItemCount = 0;
  std::vector<TRef<TMainMenuItem>> MainItems;
  std::int32_t PopupEventId = 0;       // 0 until the first popup
  TPopupData* PendingPopup = nullptr;  // not counted: the queue holds it
  std::uint8_t MainMenuApplied = 0;
  std::uint8_t HideMainMenu = 0;  // written by SetMenuFlag

  // Makes a menu-bar entry with its native counterpart and lists it in MainItems.
  virtual TMainMenuItem* CreateMainMenuItem(const std::u16string& caption) = 0;
  // Runs the description as a modal popup menu at the screen point.
  virtual void ShowPopup(std::int32_t x, std::int32_t y, TMenuDesc* desc) = 0;
  virtual void SetMenuFlag(std::uint8_t value) { HideMainMenu = value; }
  // Rebuilds the native menu bar.
  virtual void Update() {}
  virtual bool HasPendingPopup() { return PendingPopup != nullptr; }

  // Shows the description once the current dispatch is over. With adopt the caller's
  // reference passes to the services.
  void Popup(std::int32_t x, std::int32_t y, TMenuDesc* desc, bool adopt);
  // Lists a new entry (taking one reference) at the end of MainItems.
  void AddMainMenuItem(TMainMenuItem* item);
  // Takes the entry out of the bar and releases the bar's reference.
  void RemoveMainMenuItem(std::int32_t index);

 protected:
  void Dispose() override;

 private:
  friend class TMainMenuItem;
  void DetachMainMenuItem(std::int32_t index);
  void PopupHandler(TRefObject* sender, std::int32_t id, std::intptr_t param);
};

// The menu services of a form (installed by the native side; the default answers nil).
using TMenuServicesHookProc = TMenuServices* (*)(TFormServices* form);
// A description standing for the shell's context menu of the files (a new reference), or nil.
using TShellMenuHookProc = TMenuDesc* (*)(const std::u16string& folder,
                                          const std::vector<std::u16string>& names,
                                          std::int32_t count);
extern TMenuServicesHookProc MenuServicesHook;
extern TShellMenuHookProc ShellMenuHook;

}  // namespace kyv
