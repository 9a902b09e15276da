/*
 * Builds menu descriptions, reports choices made in them, queues popups and keeps the items of a
 * main menu bar. The Add methods fill a description, and Select publishes a choice to its
 * subscribers. Popup only posts: the description travels inside a TPopupData, and PopupHandler
 * later takes it out and calls ShowPopup. Bar items hold a plain pointer to their owner and their
 * index, which adding and detaching keep in step with the array.
 */
#include "ui/menus/qxMenuServices.h"

#include <utility>

#include "core/base/kvExceptions.h"
#include "ui/app/qxApplication.h"

namespace kyv {

namespace {

TMenuServices* NoMenuServices(TFormServices*) {
  return nullptr;
}

TMenuDesc* NoShellMenu(const std::u16string&, const std::vector<std::u16string>&, std::int32_t) {
  return nullptr;
}

}  // namespace

// Both hooks start on functions that return null, so they can be called before a real one is
// installed; callers must expect a null result.
TMenuServicesHookProc MenuServicesHook = &NoMenuServices;
TShellMenuHookProc ShellMenuHook = &NoShellMenu;

// --- TMenuDesc

TMenuDesc::TMenuDesc(const std::u16string& caption) : TEvents(this, 16), Caption(caption) {}

// Slots from Count on are spare; capacity goes 16, 32, 64. Growth moves the items, so a reference
// returned here or by LastItem must not be kept across another append.
TMenuItemDesc& TMenuDesc::Append() {
  if (Count >= Capacity()) {
    std::size_t grown = Items.empty() ? 16 : Items.size() * 2;
    Items.resize(grown);
    KYV_ASSERT(Capacity() > Count, "menu item array did not grow");
  }
  return Items[static_cast<std::size_t>(Count++)];
}

TMenuItemDesc& TMenuDesc::LastItem() {
  KYV_ASSERT(Count > 0, "menu description has no items");
  return Items[static_cast<std::size_t>(Count - 1)];
}

TMenuDesc* TMenuDesc::AddItem(const std::u16string& caption, const std::u16string& shortcutText,
                              bool enabled) {
  TMenuItemDesc& item = Append();
  item.Caption = caption;
  item.ShortcutText = ByteStrFromUnicode(shortcutText);
  item.Disabled = enabled ? 0 : 1;
  return this;
}

TMenuDesc* TMenuDesc::AddCommand(const std::u16string& caption, std::int32_t command,
                                 bool enabled) {
  TMenuItemDesc& item = Append();
  item.Caption = caption;
  item.Command = command;
  item.Disabled = enabled ? 0 : 1;
  return this;
}

TMenuDesc* TMenuDesc::AddSeparator() {
  return AddItem(u"-", u"", true);
}

void TMenuDesc::Clear() {
  // Submenus are taken out of their items before their release runs, so that anything their
  // disposal triggers sees no half-cleared item.
  for (std::int32_t i = 0; i < Count && i < Capacity(); ++i) {
    TRef<TMenuDesc> sub = std::move(Items[static_cast<std::size_t>(i)].Submenu);
  }
  Items.clear();
  Count = 0;
}

void TMenuDesc::Assign(const TMenuDesc& other) {
  if (&other == this) return;
  // The source may be one of this description's own submenus, which Clear releases.
  TRef<TMenuDesc> keep(const_cast<TMenuDesc*>(&other));
  Clear();
  for (std::int32_t i = 0; i < other.Count; ++i) {
    const TMenuItemDesc& source = other.Items[static_cast<std::size_t>(i)];
    TMenuItemDesc& item = Append();
    // This also copies the pointer to the source's submenu, so a deep copy replaces it below;
    // otherwise both menus would share one submenu.
    item = source;
    if (source.Submenu) {
      auto copy = MakeRef<TMenuDesc>(source.Submenu->Caption);
      copy->Assign(*source.Submenu);
      item.Submenu = std::move(copy);
    }
  }
}

// Select notifies just its own description, so a handler for the whole tree needs the recursive
// form. Submenus attached later are not covered.
void TMenuDesc::SubscribeAll(TEventHandler* handler, bool recursive, std::int32_t tag) {
  SubscribeTagged(MenuSelectEvent, tag, handler);
  if (!recursive) return;
  for (std::int32_t i = 0; i < Count; ++i)
    if (TMenuDesc* sub = Items[static_cast<std::size_t>(i)].Submenu.Get())
      sub->SubscribeAll(handler, true, tag);
}

std::int32_t TMenuDesc::SelectedCommand() const {
  // The unsigned comparison rejects negatives too: -1 becomes 4294967295, which is not below
  // Count.
  if (static_cast<std::uint32_t>(SelectedIndex) >= static_cast<std::uint32_t>(Count)) return -1;
  return Items[static_cast<std::size_t>(SelectedIndex)].Command;
}

// SelectedIndex holds the choice just while subscribers run, so they must read SelectedCommand
// during the event. The old value comes back even after an exception, and since restore is
// destroyed before hold, the object still exists then.
void TMenuDesc::Select(std::int32_t index) {
  TRef<TMenuDesc> hold(this);
  struct TRestore {
    TMenuDesc* Desc;
    std::int32_t Old;
    ~TRestore() { Desc->SelectedIndex = Old; }
  } restore{this, SelectedIndex};
  SelectedIndex = index;
  Notify(MenuSelectEvent, reinterpret_cast<std::intptr_t>(this));
}

void TMenuDesc::Dispose() {
  // Sent first, while subscribers can still reach the items and Attached.
  Notify(0, reinterpret_cast<std::intptr_t>(this));
  Clear();
  Attached.Reset();
  TEvents::Dispose();
}

// --- TMainMenuItem

void TMainMenuItem::SetCaption(const std::u16string& text) {
  if (text == Caption) return;
  Caption = text;
  UpdateNative();
}

void TMainMenuItem::Dispose() {
  if (Owner) {
    KYV_ASSERT(Index >= 0 && Index < Owner->MainItemCount &&
                   Owner->MainItems[static_cast<std::size_t>(Index)].Get() == this,
               "Invalid TMainMenuItem.Index");
    // The bar's reference is the one being released now.
    Owner->DetachMainMenuItem(Index);
  }
  Submenu.Reset();
  TRefObject::Dispose();
}

// --- TPopupData

void TPopupData::Dispose() {
  if (Owner && Owner->PendingPopup == this) Owner->PendingPopup = nullptr;
  Owner = nullptr;
  // Normally the dispatch has passed the reference on; a popup that was never shown (the queue
  // refused it or was emptied) still holds it.
  SafeFree(std::exchange(Desc, nullptr));
  TRefObject::Dispose();
}

// --- TMenuServices

void TMenuServices::Popup(std::int32_t x, std::int32_t y, TMenuDesc* desc, bool adopt) {
  if (!desc) return;
  TRef<TMenuDesc> hold = adopt ? TRef<TMenuDesc>::Adopt(desc) : TRef<TMenuDesc>();
  if (desc->Count == 0 || !Application) return;
  if (PopupEventId == 0)
    PopupEventId = Application->AddNewHandler(TEventProc::Bind<&TMenuServices::PopupHandler>(this));
  // Taken only now, so a description that is not adopted is left untouched when the call returns
  // early; an adopted one is released by hold instead.
  if (!adopt) hold = TRef<TMenuDesc>(desc);
  auto* data = new TPopupData(this, x, y, hold.Detach());
  data->AddRef();
  PendingPopup = data;
  Application->PostEvent(PopupEventId, reinterpret_cast<std::intptr_t>(data));
  data->Release();
}

void TMenuServices::PopupHandler(TRefObject*, std::int32_t id, std::intptr_t param) {
  // The event posted at the end of this method comes back under the same id with a TMenuDesc; the
  // cast then yields null and nothing is shown twice.
  auto* data = dynamic_cast<TPopupData*>(reinterpret_cast<TRefObject*>(param));
  if (!data || !data->Desc) return;
  TRef<TMenuDesc> desc = TRef<TMenuDesc>::Adopt(std::exchange(data->Desc, nullptr));
  TRef<TMenuServices> self(this);
  ShowPopup(data->X, data->Y, desc.Get());
  // Handlers of the choice may still be on the stack of this dispatch: the queue lets the
  // description go after it.
  if (Application) Application->PostEvent(id, reinterpret_cast<std::intptr_t>(desc.Detach()));
}

void TMenuServices::AddMainMenuItem(TMainMenuItem* item) {
  item->Owner = this;
  item->Index = MainItemCount;
  if (MainItemCount >= static_cast<std::int32_t>(MainItems.size()))
    MainItems.resize(static_cast<std::size_t>(MainItemCount) + 1);
  MainItems[static_cast<std::size_t>(MainItemCount++)] = TRef<TMainMenuItem>(item);
}

// Closes the gap without releasing the item, whose reference is left to the caller. Taking out
// index 1 of 4 moves items 2 and 3 to 1 and 2 and leaves slot 3 empty for AddMainMenuItem to
// reuse.
void TMenuServices::DetachMainMenuItem(std::int32_t index) {
  TMainMenuItem* item = MainItems[static_cast<std::size_t>(index)].Detach();
  for (std::int32_t i = index + 1; i < MainItemCount; ++i) {
    auto& slot = MainItems[static_cast<std::size_t>(i)];
    slot->Index = i - 1;
    MainItems[static_cast<std::size_t>(i - 1)] = std::move(slot);
  }
  MainItems[static_cast<std::size_t>(MainItemCount - 1)].Reset();
  --MainItemCount;
  item->Owner = nullptr;
  Update();
}

void TMenuServices::RemoveMainMenuItem(std::int32_t index) {
  KYV_ASSERT(index >= 0 && index < MainItemCount, "main menu index out of range");
  TRef<TMainMenuItem> item(MainItems[static_cast<std::size_t>(index)].Get());
  DetachMainMenuItem(index);
  // DetachMainMenuItem dropped the bar's reference without a release.
  item->Release();
}

void TMenuServices::Dispose() {
  for (std::int32_t i = 0; i < MainItemCount; ++i) {
    TRef<TMainMenuItem> item = std::move(MainItems[static_cast<std::size_t>(i)]);
    // Cleared before the item's release, whose Dispose would otherwise call DetachMainMenuItem on
    // a bar being torn down.
    if (item) item->Owner = nullptr;
  }
  MainItems.clear();
  MainItemCount = 0;
  // The id stays taken: popups already queued under it must not reach a later owner of the id.
  if (PopupEventId != 0 && Application)
    Application->RemoveHandler(PopupEventId, TEventProc::Bind<&TMenuServices::PopupHandler>(this));
  if (PendingPopup) PendingPopup->Owner = nullptr;
  PendingPopup = nullptr;
  TEventHandler::Dispose();
}

}  // namespace kyv
