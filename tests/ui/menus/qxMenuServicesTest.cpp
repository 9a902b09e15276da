/*
 * Exercises menu descriptions and the services that show them as popups, with no native menu
 * involved. A description is filled by chained calls; Select announces a choice to the subscribed
 * handlers, and TChoiceProbe reads the selection while that event runs, because it is back at -1
 * once Select returns. TTestMenuServices stands in for a real popup: its ShowPopup notes the call
 * and selects a scripted index. Popup only queues, so the tests pump App->ProcessMessages before
 * they look at results, and reference counts show who still holds a description.
 */
#include "ui/menus/qxMenuServices.h"

#include <gtest/gtest.h>

#include <vector>

#include "../AppFixture.h"

using namespace kyv;

namespace {

// Records SelectedCommand and SelectedIndex as seen from inside event 13; optionally releases
// the description it is told about.
class TChoiceProbe : public TEventHandler {
 public:
  // The three vectors grow in step, so entry n of each describes the same event.
  std::vector<std::int32_t> Commands;
  std::vector<std::int32_t> Indexes;
  std::vector<std::int32_t> Tags;
  bool ReleaseSender = false;

  void HandleEvent(TRefObject* sender, std::int32_t tag, std::intptr_t param) override {
    TEventHandler::HandleEvent(sender, tag, param);
    auto* desc = reinterpret_cast<TMenuDesc*>(param);
    if (desc->SelectedIndex < 0) return;  // event 0 of a disposal
    Commands.push_back(desc->SelectedCommand());
    Indexes.push_back(desc->SelectedIndex);
    Tags.push_back(tag);
    // Must stay the last use of desc here: the reference dropped may be the only one there is.
    if (ReleaseSender) desc->Free();
  }
};

// The tests rely on these positions: 0 is Open (101, enabled), 1 the separator, 2 Exit (103,
// disabled).
TRef<TMenuDesc> ThreeCommands() {
  auto desc = MakeRef<TMenuDesc>(u"File");
  desc->AddCommand(u"Open", 101, true)->AddSeparator()->AddCommand(u"Exit", 103, false);
  return desc;
}

}  // namespace

TEST(MenuDesc, AddedItemsCarryTheirFields) {
  auto desc = MakeRef<TMenuDesc>(u"Edit");
  EXPECT_EQ(desc->SelectedIndex, -1);
  EXPECT_EQ(desc->DefaultIndex, -1);
  // Each Add call returns the description, which allows the chain. The last argument means enabled
  // and is stored inverted, so false ends up as Disabled 1.
  desc->AddItem(u"Copy", u"Strg+C \u00e4", true)->AddSeparator()->AddCommand(u"Paste", 7, false);
  ASSERT_EQ(desc->Count, 3);
  const TMenuItemDesc& copy = desc->Items[0];
  // "ä" is two bytes in UTF-8.
  EXPECT_EQ(std::string(copy.ShortcutText.View()), std::string("Strg+C \xC3\xA4"));
  EXPECT_EQ(copy.Disabled, 0);
  // AddItem takes no command number, and the field then reads 0.
  EXPECT_EQ(copy.Command, 0);
  EXPECT_TRUE(desc->Items[1].IsSeparator());
  EXPECT_EQ(desc->Items[2].Command, 7);
  EXPECT_EQ(desc->Items[2].Disabled, 1);
  // Two bits at once: 1 marks a radio item, 2 a checked one.
  desc->Items[2].ItemFlags = 3;
  EXPECT_TRUE(desc->Items[2].IsRadioItem());
  EXPECT_TRUE(desc->Items[2].IsCheckedItem());
}

TEST(MenuDesc, CapacityStartsAt16AndDoubles) {
  auto desc = MakeRef<TMenuDesc>(u"");
  EXPECT_EQ(desc->Capacity(), 0);
  // Sixteen items fill the first block exactly. The 17th forces growth to 2 * 16 = 32, and it must
  // then be found at index 16 of the larger block.
  for (int i = 0; i < 16; ++i) desc->AddCommand(u"x", i, true);
  EXPECT_EQ(desc->Capacity(), 16);
  desc->AddCommand(u"17th", 16, true);
  EXPECT_EQ(desc->Capacity(), 32);
  EXPECT_EQ(desc->Count, 17);
  EXPECT_EQ(desc->Items[16].Command, 16);
  // Clear gives up the storage as well as the items: the capacity falls to 0 and does not stay at
  // 32.
  desc->Clear();
  EXPECT_EQ(desc->Count, 0);
  EXPECT_EQ(desc->Capacity(), 0);
}

TEST(MenuDesc, SelectedCommandOnlyInsideTheSelection) {
  auto desc = ThreeCommands();
  auto probe = MakeRef<TChoiceProbe>();
  // 5 is the tag that comes back to the handler with each event.
  desc->SubscribeAll(probe.Get(), false, 5);
  EXPECT_EQ(desc->SelectedCommand(), -1);
  // Exit is disabled, yet Select announces it: refusing disabled items is not Select's job.
  desc->Select(2);
  EXPECT_EQ(desc->SelectedCommand(), -1);
  EXPECT_EQ(desc->SelectedIndex, -1);
  desc->Select(7);  // outside the items: no command
  EXPECT_EQ(probe->Commands, (std::vector<std::int32_t>{103, -1}));
  EXPECT_EQ(probe->Indexes, (std::vector<std::int32_t>{2, 7}));
  EXPECT_EQ(probe->Tags, (std::vector<std::int32_t>{5, 5}));
}

TEST(MenuDesc, HandlerReleasingTheDescriptionDoesNotFreeItEarly) {
  auto probe = MakeRef<TChoiceProbe>();
  probe->ReleaseSender = true;
  // Detach turns the reference into a bare pointer, so no TRef keeps the description alive while
  // Select runs.
  TMenuDesc* desc = ThreeCommands().Detach();
  desc->Subscribe(MenuSelectEvent, probe.Get());
  // The handler drops the only reference; Select still restores SelectedIndex afterwards
  // (ASan catches a write after the free).
  desc->Select(0);
  EXPECT_EQ(probe->Commands, (std::vector<std::int32_t>{101}));
}

TEST(MenuDesc, SubscribeAllReachesNestedSubmenus) {
  auto root = ThreeCommands();
  auto sub = MakeRef<TMenuDesc>(u"Sub");
  sub->AddCommand(u"Inner", 55, true);
  auto subsub = MakeRef<TMenuDesc>(u"SubSub");
  subsub->AddCommand(u"Deep", 66, true);
  sub->AddItem(u"More", u"", true)->LastItem().Submenu = subsub;
  // The last item of root is Exit. It is disabled, but its submenu is subscribed all the same.
  root->LastItem().Submenu = sub;
  auto probe = MakeRef<TChoiceProbe>();
  root->SubscribeAll(probe.Get(), true, 9);
  // subsub hangs two levels below root, so receiving 66 shows that the subscription recurses and
  // does not stop at direct submenus.
  subsub->Select(0);
  sub->Select(0);
  EXPECT_EQ(probe->Commands, (std::vector<std::int32_t>{66, 55}));
}

TEST(MenuDesc, AssignCopiesDeeply) {
  auto source = ThreeCommands();
  auto sub = MakeRef<TMenuDesc>(u"Recent");
  sub->AddItem(u"a.kyv", u"Ctrl+1", true);
  auto subsub = MakeRef<TMenuDesc>(u"Older");
  subsub->AddCommand(u"b.kyv", 9, true);
  sub->AddItem(u"Older", u"", true)->LastItem().Submenu = subsub;
  source->Items[0].Submenu = sub;
  source->Items[2].ItemFlags = 2;

  auto copy = MakeRef<TMenuDesc>(u"Copy");
  // Assign replaces the items and does not append: this one must be gone, which leaves 3 and not
  // 4.
  copy->AddCommand(u"stale", 1, true);
  copy->Assign(*source);
  ASSERT_EQ(copy->Count, 3);
  // The target keeps its own caption, whereas a copied submenu takes over the caption of its
  // source.
  EXPECT_EQ(copy->Caption, u"Copy");
  EXPECT_EQ(copy->Items[2].Command, 103);
  EXPECT_EQ(copy->Items[2].ItemFlags, 2);
  TMenuDesc* copiedSub = copy->Items[0].Submenu.Get();
  ASSERT_NE(copiedSub, nullptr);
  EXPECT_NE(copiedSub, sub.Get());
  EXPECT_EQ(copiedSub->Caption, u"Recent");
  ASSERT_EQ(copiedSub->Count, 2);
  EXPECT_EQ(std::string(copiedSub->Items[0].ShortcutText.View()), "Ctrl+1");
  ASSERT_NE(copiedSub->Items[1].Submenu.Get(), nullptr);
  EXPECT_NE(copiedSub->Items[1].Submenu.Get(), subsub.Get());
  EXPECT_EQ(copiedSub->Items[1].Submenu->Items[0].Command, 9);

  // Tears the copy down first. Had it shared a submenu with the source, the counts and the pointer
  // checked next would show it.
  copy->Clear();
  copy.Reset();
  EXPECT_EQ(source->Count, 3);
  EXPECT_EQ(sub->Count, 2);
  EXPECT_EQ(subsub->Count, 1);
  EXPECT_EQ(source->Items[0].Submenu.Get(), sub.Get());
  source->Assign(*source);  // onto itself: unchanged
  EXPECT_EQ(source->Count, 3);
}

namespace {

// Counts the calls of UpdateNative, so that a test can tell whether a caption change was passed
// on.
class TTestMainItem : public TMainMenuItem {
 public:
  std::int32_t NativeUpdates = 0;
  void UpdateNative() override { ++NativeUpdates; }
  void UpdateSubmenu() override {}
};

// Shows popups by recording them and choosing a scripted index.
class TTestMenuServices : public TMenuServices {
 public:
  std::vector<std::int32_t> Shown;  // x of each popup shown
  // -1 leaves the popup without a choice; from 0 up the value goes to Select while ShowPopup is
  // still running.
  std::int32_t Choice = -1;
  std::int32_t Updates = 0;
  std::int32_t DescRefsWhileShown = 0;

  TMainMenuItem* CreateMainMenuItem(const std::u16string& caption) override {
    auto item = MakeRef<TTestMainItem>();
    item->Caption = caption;
    // The local TRef ends with this method, so the bare pointer returned stays valid only through
    // the reference taken here.
    AddMainMenuItem(item.Get());
    return item.Get();
  }
  void ShowPopup(std::int32_t x, std::int32_t, TMenuDesc* desc) override {
    Shown.push_back(x);
    DescRefsWhileShown = desc->RefCount();
    if (Choice >= 0) desc->Select(Choice);
  }
  void Update() override { ++Updates; }
};

class MenuServicesTest : public kyvtest::AppFixture {};

}  // namespace

TEST_F(MenuServicesTest, PopupShowsAfterTheDispatchAndReleasesLater) {
  auto services = MakeRef<TTestMenuServices>();
  auto desc = ThreeCommands();
  auto probe = MakeRef<TChoiceProbe>();
  desc->SubscribeAll(probe.Get(), true, 0);
  services->Choice = 2;

  services->Popup(10, 20, desc.Get(), false);
  EXPECT_TRUE(services->HasPendingPopup());
  // One reference is the test's, the second belongs to the queued popup.
  EXPECT_EQ(desc->RefCount(), 2);
  EXPECT_TRUE(services->Shown.empty());  // nothing runs inside the caller
  App->ProcessMessages();
  EXPECT_EQ(services->Shown, (std::vector<std::int32_t>{10}));
  EXPECT_EQ(probe->Commands, (std::vector<std::int32_t>{103}));
  EXPECT_FALSE(services->HasPendingPopup());
  App->ProcessMessages();
  EXPECT_EQ(desc->RefCount(), 1);

  // Adopted: the caller's reference passes to the services.
  TMenuDesc* adopted = ThreeCommands().Detach();
  services->Choice = -1;
  // With true the detached reference changes hands, so the test must not free adopted itself.
  services->Popup(30, 0, adopted, true);
  services->Popup(40, 0, desc.Get(), false);  // replaces the pending one; both are shown
  App->ProcessMessages();
  App->ProcessMessages();
  EXPECT_EQ(services->Shown, (std::vector<std::int32_t>{10, 30, 40}));
  EXPECT_EQ(desc->RefCount(), 1);
}

TEST_F(MenuServicesTest, EmptyOrNilDescriptionDoesNothing) {
  auto services = MakeRef<TTestMenuServices>();
  auto empty = MakeRef<TMenuDesc>(u"");
  services->Popup(0, 0, nullptr, false);
  services->Popup(0, 0, empty.Get(), false);
  // Still 1: a call that is ignored keeps no reference to a description it was only lent.
  EXPECT_EQ(empty->RefCount(), 1);
  EXPECT_FALSE(services->HasPendingPopup());
  EXPECT_EQ(services->PopupEventId, 0);
  // An adopted empty description is released rather than leaked (the leak check sees it).
  services->Popup(0, 0, new TMenuDesc(u"adopted"), true);
  App->ProcessMessages();
  EXPECT_TRUE(services->Shown.empty());
}

TEST_F(MenuServicesTest, QueuedPopupOfDisposedServicesIsDropped) {
  auto services = MakeRef<TTestMenuServices>();
  auto desc = ThreeCommands();
  services->Popup(0, 0, desc.Get(), false);
  // The id is non-zero while a popup is queued and 0 when there is none.
  std::int32_t id = services->PopupEventId;
  EXPECT_NE(id, 0);
  services.Reset();
  App->ProcessMessages();  // the handler is gone: the queued popup is released unshown
  EXPECT_EQ(desc->RefCount(), 1);
}

TEST_F(MenuServicesTest, MainItemsMoveDownWhenOneIsRemoved) {
  auto services = MakeRef<TTestMenuServices>();
  TMainMenuItem* file = services->CreateMainMenuItem(u"File");
  TMainMenuItem* edit = services->CreateMainMenuItem(u"Edit");
  TMainMenuItem* help = services->CreateMainMenuItem(u"Help");
  EXPECT_EQ(services->MainItemCount, 3);
  auto* native = static_cast<TTestMainItem*>(edit);
  // Equal to the caption given at creation, so nothing is passed on; only a real change counts as
  // an update.
  edit->SetCaption(u"Edit");
  EXPECT_EQ(native->NativeUpdates, 0);
  edit->SetCaption(u"&Edit");
  EXPECT_EQ(native->NativeUpdates, 1);

  // Keeps File alive past its removal, so that its owner and count can still be read.
  TRef<TMainMenuItem> keep(file);
  services->RemoveMainMenuItem(0);
  EXPECT_EQ(services->Updates, 1);
  EXPECT_EQ(services->MainItemCount, 2);
  EXPECT_EQ(keep->Owner, nullptr);
  EXPECT_EQ(keep->RefCount(), 1);
  EXPECT_EQ(services->MainItems[0].Get(), edit);
  // The later entries close the gap: Edit goes from index 1 to 0, Help from 2 to 1.
  EXPECT_EQ(edit->Index, 0);
  EXPECT_EQ(help->Index, 1);

  TRef<TMainMenuItem> last(help);
  services.Reset();  // the services go first: their entries lose the owner
  EXPECT_EQ(last->Owner, nullptr);
  EXPECT_EQ(last->RefCount(), 1);
}

TEST(MenuHooks, DefaultsAnswerNil) {
  EXPECT_EQ(MenuServicesHook(nullptr), nullptr);
  EXPECT_EQ(ShellMenuHook(u"/tmp", {u"a.txt"}, 1), nullptr);
}
