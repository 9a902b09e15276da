// Named actions and the sets they belong to: each action takes a slot in a process-wide
// registry (its command id in menus built from a set), carries a caption, shortcuts and check
// state, and executes through its set's handlers. The player builds its main-menu actions from
// here. GUI thread only.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "core/base/TRef.h"
#include "ui/events/qxEvents.h"
#include "ui/events/qxMethod.h"
#include "ui/forms/qxInputTypes.h"

namespace kyv {

class TActionsSet;

using TShortcutArray = std::vector<TShortCut>;

class TAction : public TRefObject {
 public:
  std::int32_t GlobalIndex = -1;
  TRef<TAction> Next;            // the next action of the owner's chain
  TActionsSet* Owner = nullptr;  // not counted: the set holds its actions
  std::int32_t Index = 0;
  std::string Name;  // UTF-8
  TShortcutArray Shortcuts;
  std::u16string Caption;
  bool Checked = false;
  bool Disabled = false;
  bool Checkable = false;
  std::int32_t SubIndex = 0;
  std::int32_t ItemCount = 0;

  // The parts of the text (cut at the separator) that parse as shortcuts, in order.
  void SetShortCuts(const std::u16string& text, char16_t separator);
  void SetCaption(const std::u16string& text) { Caption = text; }
  // Lets the owner update the action; true when it is enabled afterwards.
  bool Update();
  // Toggles a checkable action, else calls the owner's execute handler; true when it ran.
  bool Execute();

  // Registers the action in the process-wide registry.
  TAction();

 protected:
  void Dispose() override;
};

class TActionsSet : public TEventHandler {
 public:
  using THandler = TMethod<void(TActionsSet*, TAction*)>;
  static constexpr std::int32_t MaxIndex = 0x1FFFFF;

  TActionsSet(TActionsSet* parent, const std::u16string& name);

  // A new action at the index (an empty slot) with a name unique within the set when not empty.
  TAction* AddAction(std::int32_t index, const std::string& name,
                     const std::u16string& caption = {});
  void SetHandlers(THandler onExecute, THandler onUpdate);
  // Nil for an index that holds none.
  TAction* ActionAt(std::int32_t index) const;
  TAction* FindAction(const std::string& name) const;
  void InvalidateShortcuts() { ShortcutCacheValid = false; }

  // Event 13 of a menu description: its chosen command is a global action index.
  void HandleEvent(TRefObject* sender, std::int32_t tag, std::intptr_t param) override;

  std::vector<TAction*> Items;  // by index; the chain holds the references
  std::int32_t Capacity = 0;
  std::map<std::string, TAction*> Names;
  TRef<TAction> Chain;  // newest first
  TAction* UnknownAction = nullptr;
  std::vector<TRef<TRefObject>> Owned;
  std::vector<TRef<TActionsSet>> Children;
  bool ShortcutCacheValid = false;
  std::u16string Name;
  THandler OnExecute;
  THandler OnUpdate;

 protected:
  void Dispose() override;
};

// The action in the registry slot; nil at or above the count and for a disposed action.
TAction* ActionByGlobalIndex(std::int32_t index);
std::int32_t RegisteredActionCount();

// The set "Actions": the application entry (1000), About (1001) and Quit (1002, Ctrl+Q).
inline constexpr std::int32_t MainMenuAppIndex = 1000;
inline constexpr std::int32_t MainMenuAboutIndex = 1001;
inline constexpr std::int32_t MainMenuQuitIndex = 1002;
TRef<TActionsSet> MainMenuActions();

// "KYV Player 11.0 Beta 3".
std::u16string ProductVersionText();

// The text unchanged when it starts (in any case) with one of the schemes, else the first
// scheme put in front.
std::u16string EnsureUrlPrefix(const std::vector<std::u16string>& schemes,
                               const std::u16string& text);

}  // namespace kyv
