/*
 * Keeps a process-wide table of actions and runs them for the sets that own them. Constructing an
 * action gives it the next slot number, which menus carry as their command. A menu's select event
 * therefore goes from the chosen item to the slot, then to the action and its owner's handlers.
 * Each set holds its actions through one counted chain, while its index table, its name map and
 * the registry hold plain pointers that disposal must clear. The rest builds the main-menu set,
 * the version text and link prefixes.
 */
#include "player/app/qxActions.h"

#include "core/base/kvExceptions.h"
#include "core/text/qxUTF8.h"
#include "ui/menus/qxMenuServices.h"

namespace kyv {

namespace {

// Not counted: an action clears its slot when it is disposed; slots are never reused.
struct TActionRegistry {
  std::vector<TAction*> Slots = std::vector<TAction*>(64, nullptr);
  std::int32_t Count = 0;
};

TActionRegistry& Registry() {
  // Built on the first call, so an action made during static initialisation still finds a ready
  // table.
  static TActionRegistry registry;
  return registry;
}

constexpr const char16_t* ProductVersion = u"11";
constexpr const char16_t* ProductBeta = u"3";

char16_t LowerAscii(char16_t c) {
  return c >= u'A' && c <= u'Z' ? static_cast<char16_t>(c + 32) : c;
}

}  // namespace

TAction* ActionByGlobalIndex(std::int32_t index) {
  TActionRegistry& r = Registry();
  if (index < 0 || index >= r.Count) return nullptr;
  return r.Slots[index];
}

std::int32_t RegisteredActionCount() {
  // Disposed actions still count, because Count only grows; walk the slots with a nil check.
  return Registry().Count;
}

// --- TAction

TAction::TAction() {
  TActionRegistry& r = Registry();
  const auto capacity = static_cast<std::int32_t>(r.Slots.size());
  KYV_ASSERT(r.Count < 2 * capacity, "Action registry overflow");
  // Doubling keeps the existing numbers valid: the 65th action grows the table from 64 to 128
  // slots and gets number 64.
  if (r.Count >= capacity) r.Slots.resize(r.Slots.size() * 2, nullptr);
  GlobalIndex = r.Count++;
  r.Slots[GlobalIndex] = this;
}

void TAction::Dispose() {
  TActionRegistry& r = Registry();
  if (GlobalIndex >= 0 && GlobalIndex < r.Count && r.Slots[GlobalIndex] == this)
    r.Slots[GlobalIndex] = nullptr;
  Next.Reset();
  TRefObject::Dispose();
}

void TAction::SetShortCuts(const std::u16string& text, char16_t separator) {
  TShortcutArray parsed;
  std::size_t start = 0;
  // The <= lets the last piece through, even an empty one. For "Ctrl+Q" with ',' no separator is
  // found, so end is 6, the whole text is parsed and start becomes 7, which ends the loop.
  while (start <= text.size()) {
    std::size_t end = text.find(separator, start);
    if (end == std::u16string::npos) end = text.size();
    TShortCut shortCut;
    if (ParseShortCut(text.substr(start, end - start), shortCut)) parsed.push_back(shortCut);
    start = end + 1;
  }
  // Compared in order, so the same shortcuts in another order count as a change. Equal lists leave
  // the owner's shortcut cache valid.
  bool changed = parsed.size() != Shortcuts.size();
  for (std::size_t i = 0; !changed && i < parsed.size(); ++i)
    changed = parsed[i].Key != Shortcuts[i].Key || parsed[i].Shift != Shortcuts[i].Shift ||
              parsed[i].Mask != Shortcuts[i].Mask;
  if (!changed) return;
  Shortcuts = std::move(parsed);
  if (Owner) Owner->InvalidateShortcuts();
}

bool TAction::Update() {
  // The handler may change Disabled, so the flag is read only after the call.
  if (Owner && Owner->OnUpdate.Assigned()) Owner->OnUpdate(Owner, this);
  return !Disabled;
}

bool TAction::Execute() {
  // Holds the action through the handler, which may release the set that owns it.
  TRef<TAction> keep(this);
  // A checkable action only flips its mark: OnExecute is not called, and no owner is needed.
  if (Checkable) {
    if (!Update()) return false;
    Checked = !Checked;
    return true;
  }
  if (!Update() || !Owner || !Owner->OnExecute.Assigned()) return false;
  Owner->OnExecute(Owner, this);
  return true;
}

// --- TActionsSet

TActionsSet::TActionsSet(TActionsSet* parent, const std::u16string& name) : Name(name) {
  // Takes index 0 in every set, so a caller's AddAction with 0 fails the duplicate check.
  UnknownAction = AddAction(0, "Unknown");
  if (parent) parent->Children.emplace_back(this);
}

TAction* TActionsSet::AddAction(std::int32_t index, const std::string& name,
                                const std::u16string& caption) {
  KYV_ASSERT(index >= 0 && index <= MaxIndex, "Action Index is Out of Range");
  // Capacity doubles from 32 until the index fits: index 1000 gives 1024 entries, and the unused
  // ones stay nil.
  if (Capacity == 0) Capacity = 32;
  while (index >= Capacity) Capacity *= 2;
  if (static_cast<std::int32_t>(Items.size()) < Capacity) Items.resize(Capacity, nullptr);
  KYV_ASSERT(Items[index] == nullptr, "Duplicate Action Index");
  if (!name.empty()) KYV_ASSERT(!Names.contains(name), "Duplicate Action ID");
  TRef<TAction> action = MakeRef<TAction>();
  // The new action goes in front and takes over the old chain. Items and Names get plain pointers,
  // so the chain alone keeps the action alive for the set.
  action->Next = std::move(Chain);
  action->Owner = this;
  action->Index = index;
  action->Name = name;
  if (!caption.empty()) action->Caption = caption;
  Items[index] = action.Get();
  if (!name.empty()) Names[name] = action.Get();
  Chain = std::move(action);
  return Items[index];
}

void TActionsSet::SetHandlers(THandler onExecute, THandler onUpdate) {
  OnExecute = onExecute;
  OnUpdate = onUpdate;
}

TAction* TActionsSet::ActionAt(std::int32_t index) const {
  if (index < 0 || index >= static_cast<std::int32_t>(Items.size())) return nullptr;
  return Items[index];
}

TAction* TActionsSet::FindAction(const std::string& name) const {
  auto it = Names.find(name);
  return it == Names.end() ? nullptr : it->second;
}

void TActionsSet::HandleEvent(TRefObject* sender, std::int32_t tag, std::intptr_t param) {
  TEventHandler::HandleEvent(sender, tag, param);
  auto* menu = dynamic_cast<TMenuDesc*>(sender);
  if (tag != MenuSelectEvent || !menu) return;
  const std::int32_t chosen = menu->SelectedIndex;
  if (chosen < 0 || chosen >= menu->Count) return;
  const std::int32_t command = menu->Items[chosen].Command;
  // The lookup spans the whole process, so the action may belong to another set; its own owner's
  // handlers then run.
  TAction* action = ActionByGlobalIndex(command);
  if (!action) return;
  // For an action shown as several items, SubIndex tells which was picked by counting earlier
  // items with the same command. With commands 70, 70, 70 and the third chosen it is 2.
  action->SubIndex = 0;
  if (action->ItemCount > 0)
    for (std::int32_t i = chosen - 1; i >= 0; --i)
      if (menu->Items[i].Command == command) ++action->SubIndex;
  action->Execute();
}

void TActionsSet::Dispose() {
  // The plain pointers go before the chain that keeps their actions alive.
  Children.clear();
  Owned.clear();
  Names.clear();
  Items.clear();
  UnknownAction = nullptr;
  // Released one by one: a long chain released from its head would recurse once per action.
  while (Chain) {
    TRef<TAction> next = std::move(Chain->Next);
    // An action still referenced elsewhere outlives the set; without an owner its Execute returns
    // false unless it is checkable.
    Chain->Owner = nullptr;
    Chain = std::move(next);
  }
  TEventHandler::Dispose();
}

// --- the main-menu actions

TRef<TActionsSet> MainMenuActions() {
  // No handlers are set here, so the caller must use SetHandlers before these actions do anything.
  TRef<TActionsSet> set = MakeRef<TActionsSet>(nullptr, u"Actions");
  set->AddAction(MainMenuAppIndex, "constMainMenuApp", u"MNU:KyvPlayer");
  set->AddAction(MainMenuAboutIndex, "constMainMenuAbout", u"MNU:About");
  TAction* quit = set->AddAction(MainMenuQuitIndex, "constMainMenuQuit", u"MNU:Quit");
  quit->SetShortCuts(u"Ctrl+Q", u',');
  return set;
}

std::u16string ProductVersionText() {
  std::u16string version = ProductVersion;
  // A version without a dot gets ".0", so "11" reads "11.0"; an empty beta drops the " Beta "
  // part.
  if (version.find(u'.') == std::u16string::npos) version += u".0";
  std::u16string text = u"KYV Player " + version;
  const std::u16string beta = ProductBeta;
  if (!beta.empty()) text += u" Beta " + beta;
  return text;
}

std::u16string EnsureUrlPrefix(const std::vector<std::u16string>& schemes,
                               const std::u16string& text) {
  if (schemes.empty()) return text;
  for (const std::u16string& scheme : schemes) {
    // Only ASCII letters are folded. With schemes "http:" and "https:", "HTTPS:x" is returned as
    // it is and "x" becomes "http:x".
    if (text.size() < scheme.size()) continue;
    bool same = true;
    for (std::size_t i = 0; same && i < scheme.size(); ++i)
      same = LowerAscii(text[i]) == LowerAscii(scheme[i]);
    if (same) return text;
  }
  return schemes.front() + text;
}

}  // namespace kyv
