// Probes of the platform-neutral menu model from the outside: the selection window of a
// description, the growth of its item array, deep copies, recursive subscription, and the menu
// services' posted popups and menu-bar entries.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "tests/ui/AppFixture.h"
#include "ui/menus/qxMenuServices.h"

namespace kyvprobe {
namespace {

using namespace kyv;

// Records what a handler of event 13 sees while the selection is being told.
class SelectionRecorder : public TEventHandler {
 public:
  // A copy of the selection as it was during the event. It has to be taken at that time because
  // the description resets its index once the handlers have returned.
  struct Seen {
    std::int32_t Tag;
    TMenuDesc* Desc;
    std::int32_t Index;
    std::int32_t Command;
  };
  std::vector<Seen> Calls;
  // When set, the handler gives up one reference to the description in the middle of the event.
  bool ReleaseDesc = false;

  void HandleEvent(TRefObject* sender, std::int32_t tag, std::intptr_t param) override {
    TEventHandler::HandleEvent(sender, tag, param);
    auto* desc = reinterpret_cast<TMenuDesc*>(param);
    // The selection is read before the release below, since Free may drop a reference that the
    // description needs to stay alive.
    Calls.push_back({tag, desc, desc->SelectedIndex, desc->SelectedCommand()});
    if (ReleaseDesc) desc->Free();
  }
};

// Gives commands 101 to 103 at indexes 0 to 2, so a mix-up of index and command shows at once. The
// middle one is disabled. The caller gets the only reference.
TRef<TMenuDesc> ThreeCommands() {
  auto desc = MakeRef<TMenuDesc>(u"File");
  desc->AddCommand(u"Open", 101, true);
  desc->AddCommand(u"Save", 102, false);
  desc->AddCommand(u"Exit", 103, true);
  return desc;
}

// The selection exists only while Select is running: the handler sees index 2 and command 103, and
// before and after the call both values are -1.
TEST(MenuModelProbe, SelectedCommandOnlyInsideTheSelection) {
  auto desc = ThreeCommands();
  auto rec = MakeRef<SelectionRecorder>();
  desc->Subscribe(MenuSelectEvent, rec.Get());
  EXPECT_EQ(desc->SelectedIndex, -1);
  EXPECT_EQ(desc->SelectedCommand(), -1);
  desc->Select(2);
  ASSERT_EQ(rec->Calls.size(), 1u);
  EXPECT_EQ(rec->Calls[0].Desc, desc.Get());
  EXPECT_EQ(rec->Calls[0].Index, 2);
  EXPECT_EQ(rec->Calls[0].Command, 103);
  EXPECT_EQ(desc->SelectedIndex, -1);
  EXPECT_EQ(desc->SelectedCommand(), -1);

  // An index outside the items gives no command even inside the event (compared unsigned).
  for (std::int32_t index : {-1, 3, 1000, -7}) {
    rec->Calls.clear();
    desc->Select(index);
    // The handlers are told even about an index that names no item, so a handler must be ready for
    // a command of -1. Compared unsigned, -7 becomes a very large number and fails the same check
    // as 1000.
    ASSERT_EQ(rec->Calls.size(), 1u) << index;
    EXPECT_EQ(rec->Calls[0].Command, -1) << index;
  }
}

TEST(MenuModelProbe, AHandlerMayReleaseTheDescriptionDuringTheSelection) {
  auto rec = MakeRef<SelectionRecorder>();
  rec->ReleaseDesc = true;
  // Detach hands the single reference to the raw pointer, and the handler's Free uses it up. After
  // Select the pointer must not be used, so the checks look at the recorded values alone.
  TMenuDesc* desc = ThreeCommands().Detach();
  desc->Subscribe(MenuSelectEvent, rec.Get());
  desc->Select(0);  // the handler's Free drops the only reference; Select still holds one
  ASSERT_EQ(rec->Calls.size(), 1u);
  EXPECT_EQ(rec->Calls[0].Command, 101);
}

TEST(MenuModelProbe, ItemArrayGrowsFrom16ByDoubling) {
  auto desc = MakeRef<TMenuDesc>(u"");
  EXPECT_EQ(desc->Capacity(), 0);
  struct Step {
    int Count;
    int Capacity;
  } const steps[] = {{1, 16}, {16, 16}, {17, 32}, {32, 32}, {33, 64}};
  // The counter runs on through the steps, so each step adds only the missing items. Steps 17 and
  // 33 are the ones that force the array to grow.
  int added = 0;
  for (const Step& s : steps) {
    for (; added < s.Count; ++added) desc->AddCommand(u"x", added, true);
    EXPECT_EQ(desc->Count, s.Count);
    EXPECT_EQ(desc->Capacity(), s.Capacity) << "after " << s.Count << " items";
  }
  EXPECT_EQ(desc->Items[16].Command, 16);  // the seventeenth item landed at index 16
  // Clearing gives up the array itself and not just the items, so the capacity falls back to 0 and
  // would start from 16 again.
  desc->Clear();
  EXPECT_EQ(desc->Count, 0);
  EXPECT_EQ(desc->Capacity(), 0);
}

TEST(MenuModelProbe, AddCallsFillTheRecord) {
  auto desc = MakeRef<TMenuDesc>(u"Edit");
  EXPECT_EQ(desc->Caption, u"Edit");
  EXPECT_EQ(desc->DefaultIndex, -1);
  // The last argument means enabled while the record stores the opposite, so false here becomes
  // Disabled 1.
  desc->AddItem(u"Grüße", u"Ctrl+ü", false);
  desc->AddSeparator();
  desc->AddCommand(u"Paste", 7, true);
  ASSERT_EQ(desc->Count, 3);
  const TMenuItemDesc& a = desc->Items[0];
  EXPECT_EQ(a.Caption, u"Grüße");
  // The shortcut text goes in as UTF-16 and comes out as UTF-8, where the letter u with umlaut is
  // the two bytes C3 BC.
  EXPECT_EQ(a.ShortcutText.ToString(), "Ctrl+\xC3\xBC");
  EXPECT_EQ(a.Disabled, 1);
  EXPECT_EQ(a.Command, 0);
  EXPECT_EQ(a.ItemFlags, 0);
  const TMenuItemDesc& sep = desc->Items[1];
  // A separator is an ordinary item that is known by its caption of a single dash.
  EXPECT_EQ(sep.Caption, u"-");
  EXPECT_TRUE(sep.ShortcutText.IsEmpty());
  EXPECT_EQ(sep.Disabled, 0);
  const TMenuItemDesc& c = desc->Items[2];
  EXPECT_EQ(c.Command, 7);
  EXPECT_EQ(c.Disabled, 0);
  EXPECT_TRUE(c.ShortcutText.IsEmpty());

  TMenuItemDesc flags;
  struct Case {
    std::uint8_t Flags;
    bool Radio, Checked;
  } const cases[] = {{0, false, false}, {1, true, false}, {2, false, true}, {3, true, true}};
  // Bit 0 marks a radio item and bit 1 a checked one; they are independent, so 3 means both.
  for (const Case& k : cases) {
    flags.ItemFlags = k.Flags;
    EXPECT_EQ(flags.IsRadioItem(), k.Radio) << int(k.Flags);
    EXPECT_EQ(flags.IsCheckedItem(), k.Checked) << int(k.Flags);
  }
}

TEST(MenuModelProbe, AssignCopiesSubmenusDeeply) {
  auto source = MakeRef<TMenuDesc>(u"Root");
  source->AddCommand(u"A", 1, true);
  source->AddCommand(u"Sub", 2, true);
  auto sub = MakeRef<TMenuDesc>(u"SubCaption");
  sub->AddCommand(u"B", 3, false);
  sub->AddCommand(u"Deeper", 4, true);
  auto deeper = MakeRef<TMenuDesc>(u"DeeperCaption");
  deeper->AddCommand(u"C", 5, true);
  // Links the chain from the bottom up, so the source holds the submenu and the submenu holds the
  // deeper one. The local references stay valid and are used below to tell copied objects from
  // shared ones.
  sub->Items[1].Submenu = deeper;
  source->Items[1].Submenu = sub;
  source->Items[0].ItemFlags = 3;
  source->Items[0].ItemColor = 0x11223344;

  auto copy = MakeRef<TMenuDesc>(u"Other");
  // An item already in the target shows that Assign replaces the contents: the count afterwards is
  // 2, not 3.
  copy->AddCommand(u"old", 9, true);
  copy->Assign(*source);
  ASSERT_EQ(copy->Count, 2);
  EXPECT_EQ(copy->Items[0].Caption, u"A");
  EXPECT_EQ(copy->Items[0].ItemFlags, 3);
  EXPECT_EQ(copy->Items[0].ItemColor, 0x11223344u);
  TMenuDesc* copiedSub = copy->Items[1].Submenu.Get();
  ASSERT_NE(copiedSub, nullptr);
  // Comparing addresses proves that the submenu is a new object; equal contents alone would also
  // fit a shared one.
  EXPECT_NE(copiedSub, sub.Get());
  EXPECT_EQ(copiedSub->Caption, u"SubCaption");
  ASSERT_EQ(copiedSub->Count, 2);
  EXPECT_EQ(copiedSub->Items[0].Disabled, 1);
  TMenuDesc* copiedDeeper = copiedSub->Items[1].Submenu.Get();
  ASSERT_NE(copiedDeeper, nullptr);
  EXPECT_NE(copiedDeeper, deeper.Get());
  EXPECT_EQ(copiedDeeper->Caption, u"DeeperCaption");
  ASSERT_EQ(copiedDeeper->Count, 1);
  EXPECT_EQ(copiedDeeper->Items[0].Command, 5);

  // Changing or clearing the copy leaves the source whole.
  copiedDeeper->AddCommand(u"D", 6, true);
  copy->Clear();
  EXPECT_EQ(source->Count, 2);
  EXPECT_EQ(sub->Count, 2);
  EXPECT_EQ(deeper->Count, 1);
  EXPECT_EQ(source->Items[1].Submenu.Get(), sub.Get());
  EXPECT_EQ(sub->Items[1].Submenu.Get(), deeper.Get());
}

TEST(MenuModelProbe, SubscribeAllReachesSubmenusWithTheTag) {
  auto root = ThreeCommands();
  auto sub = MakeRef<TMenuDesc>(u"Sub");
  sub->AddCommand(u"Inner", 201, true);
  root->Items[0].Submenu = sub;

  auto flat = MakeRef<SelectionRecorder>();
  // Without the recursive flag only the root is subscribed, so this recorder must miss the
  // selection in the submenu.
  root->SubscribeAll(flat.Get(), false, 77);
  auto deep = MakeRef<SelectionRecorder>();
  root->SubscribeAll(deep.Get(), true, 88);
  sub->Select(0);
  EXPECT_TRUE(flat->Calls.empty());
  ASSERT_EQ(deep->Calls.size(), 1u);
  EXPECT_EQ(deep->Calls[0].Tag, 88);
  EXPECT_EQ(deep->Calls[0].Command, 201);
  // Index 1 is the disabled command, and it is still reported, so Select does not filter by the
  // enabled state. The deep recorder hears this one too and reaches two calls.
  root->Select(1);
  ASSERT_EQ(flat->Calls.size(), 1u);
  EXPECT_EQ(flat->Calls[0].Tag, 77);
  EXPECT_EQ(flat->Calls[0].Command, 102);
  EXPECT_EQ(deep->Calls.size(), 2u);
}

// Services that record their popups and keep their entries in the model's array.
class ProbeServices : public TMenuServices {
 public:
  struct Shown {
    std::int32_t X, Y;
    TMenuDesc* Desc;
    // The reference count is noted during the show, because it tells whether the services keep the
    // description alive at that moment.
    std::int32_t RefsDuringShow;
  };
  std::vector<Shown> Popups;

  class Entry : public TMainMenuItem {
   public:
    int NativeUpdates = 0;
    // Counts the requests to refresh the native entry, so a test can see whether a change was
    // passed on.
    void UpdateNative() override { ++NativeUpdates; }
    void UpdateSubmenu() override {}
  };

  TMainMenuItem* CreateMainMenuItem(const std::u16string& caption) override {
    auto item = MakeRef<Entry>();
    item->Caption = caption;
    AddMainMenuItem(item.Get());
    // The local reference ends with this function. The returned pointer stays valid because the
    // entry was added to the model's array, which holds its own reference.
    return item.Get();
  }
  void ShowPopup(std::int32_t x, std::int32_t y, TMenuDesc* desc) override {
    Popups.push_back({x, y, desc, desc->RefCount()});
  }
};

// Popups are posted to the application's queue and not shown directly, so these tests need the
// running application of the fixture to process it.
class MenuServicesProbe : public kyvtest::AppFixture {};

TEST_F(MenuServicesProbe, PopupOfAnEmptyDescriptionDoesNothing) {
  auto services = MakeRef<ProbeServices>();
  auto empty = MakeRef<TMenuDesc>(u"");
  services->Popup(10, 20, nullptr, false);
  services->Popup(10, 20, empty.Get(), false);
  // Neither call may take a reference or post an event, since nothing would later give the
  // reference back.
  EXPECT_EQ(empty->RefCount(), 1);
  EXPECT_EQ(services->PopupEventId, 0);
  EXPECT_FALSE(services->HasPendingPopup());
  App->ProcessMessages();
  EXPECT_TRUE(services->Popups.empty());
}

TEST_F(MenuServicesProbe, PopupIsShownOnceTheQueueRunsAndTheReferenceGoesLater) {
  auto services = MakeRef<ProbeServices>();
  auto desc = ThreeCommands();
  services->Popup(30, 40, desc.Get(), false);
  EXPECT_NE(services->PopupEventId, 0);
  EXPECT_TRUE(services->HasPendingPopup());
  EXPECT_EQ(desc->RefCount(), 2);  // the popup's reference
  EXPECT_TRUE(services->Popups.empty());
  App->ProcessMessages();
  ASSERT_EQ(services->Popups.size(), 1u);
  EXPECT_EQ(services->Popups[0].X, 30);
  EXPECT_EQ(services->Popups[0].Y, 40);
  EXPECT_EQ(services->Popups[0].Desc, desc.Get());
  // The exact count is left open: the caller holds one reference, and the services must hold at
  // least one more while the popup is up.
  EXPECT_GE(services->Popups[0].RefsDuringShow, 2);
  App->ProcessMessages();  // the description posted after the show is released by the queue
  EXPECT_EQ(desc->RefCount(), 1);
  EXPECT_FALSE(services->HasPendingPopup());

  // Adopted: the caller's reference goes to the services.
  TMenuDesc* adopted = ThreeCommands().Detach();
  auto watch = TRef<TMenuDesc>(adopted);  // 2 now: the adopted one and ours
  // With adoption the count stays at 2, because the services take over the detached reference and
  // add none of their own.
  services->Popup(1, 2, adopted, true);
  EXPECT_EQ(watch->RefCount(), 2);
  // Two rounds are needed: the first shows the popup, and the second runs the release that was
  // posted after the show.
  App->ProcessMessages();
  App->ProcessMessages();
  EXPECT_EQ(services->Popups.size(), 2u);
  EXPECT_EQ(watch->RefCount(), 1);
}

TEST_F(MenuServicesProbe, TwoPopupsInARowAreBothShownInTurn) {
  auto services = MakeRef<ProbeServices>();
  auto a = ThreeCommands();
  auto b = ThreeCommands();
  services->Popup(1, 1, a.Get(), false);
  // The second request comes while the first is still waiting and must not replace it or lose its
  // reference. Both counts are back at 1 at the end.
  services->Popup(2, 2, b.Get(), false);
  App->ProcessMessages();
  App->ProcessMessages();
  ASSERT_EQ(services->Popups.size(), 2u);
  EXPECT_EQ(services->Popups[0].Desc, a.Get());
  EXPECT_EQ(services->Popups[1].Desc, b.Get());
  EXPECT_EQ(a->RefCount(), 1);
  EXPECT_EQ(b->RefCount(), 1);
}

TEST_F(MenuServicesProbe, ReleasingAnEntryMovesTheLaterOnesDown) {
  auto services = MakeRef<ProbeServices>();
  services->CreateMainMenuItem(u"File");
  services->CreateMainMenuItem(u"Edit");
  services->CreateMainMenuItem(u"Help");
  ASSERT_EQ(services->MainItemCount, 3);
  // This reference keeps the entry alive through the removal below and beyond the end of the
  // services.
  TRef<TMainMenuItem> help = services->MainItems[2];
  EXPECT_EQ(help->Index, 2);
  // Removing index 1 moves Help from 2 to 1, and its own Index has to follow, or a later removal
  // through that index would hit the wrong entry.
  services->RemoveMainMenuItem(1);
  ASSERT_EQ(services->MainItemCount, 2);
  EXPECT_EQ(services->MainItems[0]->Caption, u"File");
  EXPECT_EQ(services->MainItems[1].Get(), help.Get());
  EXPECT_EQ(help->Index, 1);

  auto* entry = static_cast<ProbeServices::Entry*>(help.Get());
  // Only the difference is checked, so refreshes made while the entries were added or moved do not
  // matter.
  const int before = entry->NativeUpdates;
  help->SetCaption(u"Help");
  EXPECT_EQ(entry->NativeUpdates, before);  // same text: nothing to tell
  help->SetCaption(u"?");
  EXPECT_EQ(entry->NativeUpdates, before + 1);

  // Services going first leave the entries without an owner.
  services.Reset();
  EXPECT_EQ(help->Owner, nullptr);
}

}  // namespace
}  // namespace kyvprobe

namespace kyvprobe {
namespace {

using namespace kyv;

TEST(MenuModelProbe, AssignFromItselfOrFromItsOwnSubmenu) {
  // From itself: the items stay.
  auto desc = ThreeCommands();
  desc->Assign(*desc);
  ASSERT_EQ(desc->Count, 3);
  EXPECT_EQ(desc->Items[2].Caption, u"Exit");

  // From a submenu that only the description holds: the copy is of the submenu's items, and
  // clearing the description must not free the source while it is being copied.
  auto root = ThreeCommands();
  TRef<TMenuDesc> sub = MakeRef<TMenuDesc>(u"Sub");
  sub->AddCommand(u"Inner1", 11, true);
  sub->AddCommand(u"Inner2", 12, true);
  root->Items[0].Submenu = sub;
  TMenuDesc* raw = sub.Get();
  // From here on the raw pointer is valid only as long as the root's first item exists, and Assign
  // replaces that item. After the call the pointer must not be used.
  sub.Reset();  // only the item holds it now
  // The root had three items, so a count of 2 shows that the old ones are gone and that the
  // source's items were read before it was released.
  root->Assign(*raw);
  ASSERT_EQ(root->Count, 2);
  EXPECT_EQ(root->Items[0].Caption, u"Inner1");
  EXPECT_EQ(root->Items[1].Command, 12);
}

TEST_F(MenuServicesProbe, ServicesGoneBeforeThePostedPopupRuns) {
  auto desc = ThreeCommands();
  {
    auto services = MakeRef<ProbeServices>();
    // The services end with this block, before the queue has run. Their list of shown popups goes
    // with them, so what can be checked afterwards is the reference count of the description.
    services->Popup(5, 6, desc.Get(), false);
    EXPECT_EQ(desc->RefCount(), 2);
  }
  // Nothing is shown by the gone services, and the popup's reference to the description is
  // given back when the queue drops the popup.
  App->ProcessMessages();
  App->ProcessMessages();
  EXPECT_EQ(desc->RefCount(), 1);
}

}  // namespace
}  // namespace kyvprobe
