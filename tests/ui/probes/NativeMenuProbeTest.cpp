// Probes of the native menu trees and of the form's menu services built on them, headless: the
// process-wide command ids, the native item description, hidden items, lazy filling of
// submenus, the popup's choice and when its click runs, and building native menus from
// descriptions with reuse of the native items.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "platform/window/WinMenu.h"
#include "tests/ui/AppFixture.h"
#include "ui/menus/qxMenuServices.h"
#include "ui/menus/winMenu2.h"
#include "ui/menus/winMenuServices.h"

namespace kyvprobe {
namespace {

using namespace kyv;

// Defined first: the id set must still have its start-up size of 256 bits.
TEST(NativeMenuIdsProbe, LowestFreeIdFirstAndTheSetDoublesAt256) {
  // The loop below also needs ids 1 to 255 to be free, so no other menu item may be alive at this
  // point.
  ASSERT_EQ(CommandIdCapacity(), 256);
  // Holding the references keeps the ids taken; an item that was let go would give its id to the
  // next one.
  std::vector<TRef<TQxMenuItem>> items;
  for (int i = 1; i <= 255; ++i) {
    items.push_back(MakeRef<TQxMenuItem>());
    ASSERT_EQ(items.back()->CommandId, i);  // id 0 is never given out
  }
  EXPECT_EQ(CommandIdCapacity(), 256);
  // With id 0 set aside, the 255 items have used up all 256 places. This item needs id 256, which
  // makes the set double.
  items.push_back(MakeRef<TQxMenuItem>());
  EXPECT_EQ(items.back()->CommandId, 256);
  EXPECT_EQ(CommandIdCapacity(), 512);

  // Released ids come back, the lowest first.
  items[9].Reset();  // id 10
  items[4].Reset();  // id 5
  auto a = MakeRef<TQxMenuItem>();
  auto b = MakeRef<TQxMenuItem>();
  auto c = MakeRef<TQxMenuItem>();
  // Id 10 was released before id 5, yet 5 comes back first: the value decides, not the order of
  // release.
  EXPECT_EQ(a->CommandId, 5);
  EXPECT_EQ(b->CommandId, 10);
  // Both gaps are filled and 256 is still held by the last element of items, so the next free id
  // is 257.
  EXPECT_EQ(c->CommandId, 257);
}

TEST(NativeMenuProbe, ItemDescriptionFollowsCaptionAndFlags) {
  constexpr win::UINT mask = win::MIIM_DATA | win::MIIM_TYPE | win::MIIM_CHECKMARKS |
                             win::MIIM_SUBMENU | win::MIIM_ID | win::MIIM_STATE;
  // One row gives a caption and flags and the native type and state expected from them. The
  // caption "-" alone makes a separator, and the radio flag adds to that type instead of replacing
  // it.
  struct Case {
    const char16_t* Caption;
    std::uint8_t Flags;
    win::UINT Type;
    win::UINT State;
  } const cases[] = {
      {u"Open", 0, win::MFT_STRING, 0},
      {u"-", 0, win::MFT_SEPARATOR, 0},
      {u"Radio", mifRadio, win::MFT_RADIOCHECK, 0},
      {u"-", mifRadio, win::MFT_RADIOCHECK | win::MFT_SEPARATOR, 0},
      {u"Checked", mifChecked, win::MFT_STRING, win::MFS_CHECKED},
      {u"Grey", mifDisabled, win::MFT_STRING, win::MFS_GRAYED},
      {u"Bold", mifDefault, win::MFT_STRING, win::MFS_DEFAULT},
      {u"All", mifDefault | mifRadio | mifChecked | mifDisabled, win::MFT_RADIOCHECK,
       win::MFS_DEFAULT | win::MFS_CHECKED | win::MFS_GRAYED},
  };
  for (const Case& k : cases) {
    auto item = MakeRef<TQxMenuItem>();
    item->SetCaption(k.Caption);
    item->SetFlags(k.Flags);
    item->FillItemInfo();
    const win::MENUITEMINFOW& info = item->ItemInfo;
    // Copies the caption character by character into a narrow string for the trace, which is
    // enough for the plain ASCII captions of the table.
    SCOPED_TRACE(std::string(k.Caption, k.Caption + std::char_traits<char16_t>::length(k.Caption)) +
                 " flags " + std::to_string(k.Flags));
    // The bitmap bit is left out of the comparison, so the description may ask for it or not.
    EXPECT_EQ(info.fMask & ~win::MIIM_BITMAP, mask);
    EXPECT_EQ(info.fType, k.Type);
    EXPECT_EQ(info.fState, k.State);
    EXPECT_EQ(info.wID, item->CommandId);
    // The native entry carries the address of its item, which leads from the entry back to the
    // object.
    EXPECT_EQ(info.dwItemData, reinterpret_cast<std::uintptr_t>(item.Get()));
    EXPECT_EQ(info.hbmpChecked, nullptr);
    EXPECT_EQ(info.hbmpUnchecked, nullptr);
    EXPECT_EQ(item->DisplayText, std::u16string(k.Caption));
  }

  // A shortcut with a key code follows the caption after a tab.
  auto item = MakeRef<TQxMenuItem>();
  item->SetCaption(u"Copy");
  TShortCut sc;
  sc.Key = 'C';
  sc.Shift = 8;
  sc.Mask = 15;
  item->SetShortcut(sc);
  item->FillItemInfo();
  EXPECT_EQ(item->DisplayText, u"Copy\t" + ShortCutToText(sc));
  // Without this check an empty shortcut text would let the line above pass with nothing after the
  // tab.
  EXPECT_FALSE(ShortCutToText(sc).empty());
  // Only the key is cleared while Shift and Mask stay set: without a key code neither the shortcut
  // text nor the tab may appear.
  sc.Key = 0;
  item->SetShortcut(sc);
  item->FillItemInfo();
  EXPECT_EQ(item->DisplayText, u"Copy");
}

std::u16string NativeText(win::HMENU menu, int position) {
  char16_t buffer[128] = {};
  win::MENUITEMINFOW info;
  info.fMask = win::MIIM_STRING | win::MIIM_ID;
  info.dwTypeData = buffer;
  // The size is counted in characters and includes the terminating zero, so at most 127 characters
  // of text come back.
  info.cch = 128;
  if (!win::GetMenuItemInfoW(menu, position, win::TRUE, &info)) return u"<none>";
  return buffer;
}

// Returns 0 when the query fails. That cannot be mistaken for an item, because id 0 is never given
// out.
win::UINT NativeId(win::HMENU menu, int position) {
  win::MENUITEMINFOW info;
  info.fMask = win::MIIM_ID;
  return win::GetMenuItemInfoW(menu, position, win::TRUE, &info) ? info.wID : 0;
}

// A popup chooser: looks at the tracked menu, then answers the command at a position (or 0).
struct TMenuChooser {
  // A negative position makes Run answer 0, which is how a test closes the popup without a choice.
  int ChoosePosition = -1;
  bool Returned = false;
  int Calls = 0;
  std::vector<std::u16string> Texts;
  // Both counts start at -1, so a submenu that was never looked at differs from one that was found
  // empty.
  int SubmenuCountBeforeOpen = -1;
  int SubmenuCountAfterOpen = -1;
  int SubmenuPosition = -1;
  TQxMenu* HiddenSub = nullptr;
  bool HiddenSubHadHandle = false;

  // Called in place of the real popup loop, with the chooser passed as `data`. Everything about
  // the native menu has to be recorded here, because the handles are gone once PopupMenu returns.
  static win::UINT Run(void* data, win::HMENU menu, int, int) {
    auto* self = static_cast<TMenuChooser*>(data);
    ++self->Calls;
    const int n = win::GetMenuItemCount(menu);
    for (int i = 0; i < n; ++i) self->Texts.push_back(NativeText(menu, i));
    if (self->SubmenuPosition >= 0) {
      win::MENUITEMINFOW info;
      info.fMask = win::MIIM_SUBMENU;
      win::GetMenuItemInfoW(menu, self->SubmenuPosition, win::TRUE, &info);
      // The count has to be taken before OpenSubmenu, since opening is what fills the submenu.
      if (info.hSubMenu != nullptr)
        self->SubmenuCountBeforeOpen = win::GetMenuItemCount(info.hSubMenu);
      win::HMENU sub = win::OpenSubmenu(menu, self->SubmenuPosition);
      if (sub != nullptr) self->SubmenuCountAfterOpen = win::GetMenuItemCount(sub);
    }
    // Checked while the popup is running; afterwards the handle would be null whether or not the
    // submenu had been built.
    if (self->HiddenSub != nullptr) self->HiddenSubHadHandle = self->HiddenSub->Handle != nullptr;
    const win::UINT id = self->ChoosePosition >= 0 ? NativeId(menu, self->ChoosePosition) : 0;
    // Set as the last step, so a click handler that ran during the popup would still find false.
    self->Returned = true;
    return id;
  }
};

// Runs popups without a screen: the script installed in SetUp answers each of them through Pick,
// unless a test installs its own. The script holds the address of Pick, so tests start afresh by
// assigning to Pick, which leaves that address valid.
class NativePopupProbe : public kyvtest::AppFixture {
 protected:
  void SetUp() override {
    AppFixture::SetUp();
    win::SetPopupMenuScript(&TMenuChooser::Run, &Pick);
  }
  // Takes the script out while the fixture, and with it Pick, still exists.
  void BeforeFinalize() override { win::SetPopupMenuScript(nullptr, nullptr); }
  TMenuChooser Pick;
};

// Notes which items were clicked, as bare addresses for comparison only, and whether a click came
// too early. Pick is optional here; without it the timing is not checked.
struct ClickLog {
  std::vector<TQxMenuItem*> Items;
  bool ChooserHadReturned = true;
  TMenuChooser* Pick = nullptr;
  void OnClick(TQxMenuItem* item) {
    Items.push_back(item);
    // The flag starts true and can only fall, so one early click is enough to fail the test even
    // if later ones are on time.
    if (Pick != nullptr && !Pick->Returned) ChooserHadReturned = false;
  }
};

// Builds a flat menu whose items all report to `log`. The items keep the address of `log`, so it
// has to outlive their clicks; the tests declare it before the menu.
TRef<TQxMenu> Tree(ClickLog& log, std::vector<std::u16string> captions) {
  auto menu = MakeRef<TQxMenu>();
  for (const auto& c : captions) {
    TQxMenuItem* item = menu->AddItem();
    item->SetCaption(c);
    item->OnClick = TMethod<void(TQxMenuItem*)>::Bind<&ClickLog::OnClick>(&log);
  }
  return menu;
}

TEST_F(NativePopupProbe, HiddenItemsAreAbsentAndTheirSubmenusUnbuilt) {
  ClickLog log;
  auto menu = Tree(log, {u"A", u"B", u"C", u"D"});
  menu->Item(1)->SetFlags(mifHidden);
  auto hiddenSub = MakeRef<TQxMenu>();
  hiddenSub->AddItem()->SetCaption(u"inner");
  // The item was hidden before it got its submenu, and the popup must not create a native menu for
  // it.
  menu->Item(1)->SetSubmenu(hiddenSub.Get());
  auto sub = MakeRef<TQxMenu>();
  sub->AddItem()->SetCaption(u"s1");
  sub->AddItem()->SetCaption(u"s2");
  menu->Item(3)->SetSubmenu(sub.Get());
  Pick.SubmenuPosition = 2;  // "D" is third of the shown items
  Pick.HiddenSub = hiddenSub.Get();
  // ChoosePosition is still -1, so the chooser only looks and the result is null.
  TRef<TQxMenuItem> chosen = PopupMenu(menu.Get(), 10, 10, false);
  EXPECT_EQ(chosen, nullptr);
  EXPECT_EQ(Pick.Calls, 1);
  EXPECT_EQ(Pick.Texts, (std::vector<std::u16string>{u"A", u"C", u"D"}));
  EXPECT_FALSE(Pick.HiddenSubHadHandle);
  // Both s1 and s2 appear once the chooser has opened the submenu.
  EXPECT_EQ(Pick.SubmenuCountAfterOpen, 2);
  // Filled when it opens, not before.
  EXPECT_EQ(Pick.SubmenuCountBeforeOpen, 0);
  EXPECT_TRUE(log.Items.empty());
  // Handles exist only while the popup runs.
  EXPECT_EQ(menu->Handle, nullptr);
  EXPECT_EQ(sub->Handle, nullptr);
}

TEST_F(NativePopupProbe, ChosenItemIsClickedAfterTheMenuClosed) {
  ClickLog log;
  log.Pick = &Pick;
  auto menu = Tree(log, {u"One", u"Two", u"Three"});
  Pick.ChoosePosition = 2;
  TRef<TQxMenuItem> chosen = PopupMenu(menu.Get(), 5, 5, false);
  ASSERT_NE(chosen, nullptr);
  // The result is the very item of the menu, not a copy, and the log below must hold the same one.
  EXPECT_EQ(chosen.Get(), menu->Item(2));
  ASSERT_EQ(log.Items.size(), 1u);
  EXPECT_EQ(log.Items[0], menu->Item(2));
  EXPECT_TRUE(log.ChooserHadReturned);

  // Nothing chosen: nil and no click.
  log.Items.clear();
  // Clears Returned and Calls as well, so the count of 1 below belongs to the second popup alone.
  // The installed script stays in force.
  Pick = TMenuChooser{};
  TRef<TQxMenuItem> none = PopupMenu(menu.Get(), 5, 5, false);
  EXPECT_EQ(none, nullptr);
  EXPECT_TRUE(log.Items.empty());
  EXPECT_EQ(Pick.Calls, 1);
}

// Builds a description from captions, where "-" stands for a separator. Commands are numbered from
// 101 and a separator uses up no number: Open, "-", Save, Exit get 101, 102 and 103 for the three
// commands.
TRef<TMenuDesc> Desc(std::vector<std::u16string> captions) {
  auto desc = MakeRef<TMenuDesc>(u"");
  int command = 100;
  for (const auto& c : captions) {
    if (c == u"-")
      desc->AddSeparator();
    else
      desc->AddCommand(c, ++command, true);
  }
  return desc;
}

TEST(MenuBuildProbe, RebuildReusesNativeItemsInOrder) {
  auto native = MakeRef<TQxMenu>();
  auto first = Desc({u"Open", u"-", u"Exit"});
  TWinMenuServices::BuildMenu(native.Get(), first.Get());
  ASSERT_EQ(native->ItemCount(), 3);
  EXPECT_EQ(native->Item(0)->Caption, u"Open");
  EXPECT_TRUE(native->Item(1)->IsSeparator());
  EXPECT_EQ(native->Item(2)->Caption, u"Exit");
  // These references keep the first three items alive through the rebuild. Otherwise a new item
  // could be placed at a freed address and pass for a reused one.
  TRef<TQxMenuItem> a(native->Item(0)), b(native->Item(1)), c(native->Item(2));

  auto second = Desc({u"Open", u"Exit"});
  TWinMenuServices::BuildMenu(native.Get(), second.Get());
  ASSERT_EQ(native->ItemCount(), 2);
  EXPECT_EQ(native->Item(0), a.Get());
  // Reuse goes by position, not by caption: the former separator turns into "Exit", while the item
  // that used to be "Exit" is the one left over.
  EXPECT_EQ(native->Item(1), b.Get());
  EXPECT_EQ(native->Item(1)->Caption, u"Exit");
  EXPECT_FALSE(native->Item(1)->IsSeparator());
  EXPECT_EQ(native->IndexOf(c.Get()), -1);
  // A count of 1 shows that the menu has let go of the surplus item instead of merely hiding it.
  EXPECT_EQ(c->RefCount(), 1);  // only ours left
}

// Sets one property per item and compares the native flags after the build. The expected values
// show ItemFlags 2 becoming mifChecked and 3 becoming mifRadio with mifChecked, while Disabled and
// DefaultIndex add their own bits.
TEST(MenuBuildProbe, FlagsSubmenusAndDefaultFromTheDescription) {
  auto desc = Desc({u"Plain", u"Checked", u"Radio", u"Grey", u"EmptySub", u"Sub"});
  desc->Items[1].ItemFlags = 2;
  desc->Items[2].ItemFlags = 3;
  desc->Items[3].Disabled = 1;
  // The check mark survives here because the sub-description has no items, so the entry counts as
  // a plain one. Item 5 has the same flag and loses it to its filled submenu.
  desc->Items[4].ItemFlags = 2;
  desc->Items[4].Submenu = MakeRef<TMenuDesc>(u"none");
  auto sub = Desc({u"x", u"y"});
  desc->Items[5].Submenu = sub;
  desc->Items[5].ItemFlags = 2;  // ignored: the item opens a submenu
  // The default falls on the disabled item on purpose: both bits must appear together.
  desc->DefaultIndex = 3;

  auto native = MakeRef<TQxMenu>();
  TWinMenuServices::BuildMenu(native.Get(), desc.Get());
  ASSERT_EQ(native->ItemCount(), 6);
  const std::uint8_t want[] = {
      0, mifChecked, mifRadio | mifChecked, mifDisabled | mifDefault, mifChecked, 0};
  for (int i = 0; i < 6; ++i) EXPECT_EQ(native->Item(i)->Flags, want[i]) << i;
  EXPECT_EQ(native->Item(4)->Submenu, nullptr);  // empty sub-description: no submenu
  // The sub-description is built along with its parent, so its two items are there without the
  // menu being opened.
  TQxMenu* built = native->Item(5)->Submenu.Get();
  ASSERT_NE(built, nullptr);
  ASSERT_EQ(built->ItemCount(), 2);
  EXPECT_EQ(built->Item(1)->Caption, u"y");

  // The default moves: exactly one item carries flag 1.
  desc->DefaultIndex = 0;
  TWinMenuServices::BuildMenu(native.Get(), desc.Get());
  EXPECT_EQ(native->Item(0)->Flags, mifDefault);
  // Only the default bit goes; the item is still disabled in the description.
  EXPECT_EQ(native->Item(3)->Flags, mifDisabled);
}

// Receives the selection event and reads the chosen index and command from the description passed
// in `param`. Pick must be set before an event arrives, since it is used without a null check.
class SelectionLog : public TEventHandler {
 public:
  std::vector<std::int32_t> Indexes;
  std::vector<std::int32_t> Commands;
  bool ChooserHadReturned = true;
  TMenuChooser* Pick = nullptr;
  void HandleEvent(TRefObject* sender, std::int32_t tag, std::intptr_t param) override {
    TEventHandler::HandleEvent(sender, tag, param);
    auto* desc = reinterpret_cast<TMenuDesc*>(param);
    // Has to be copied during the event: SelectedIndex is back at -1 when ShowPopup returns.
    Indexes.push_back(desc->SelectedIndex);
    Commands.push_back(desc->SelectedCommand());
    if (!Pick->Returned) ChooserHadReturned = false;
  }
};

// Follows a choice from the native popup back to the description: the chooser answers a command
// id, and the subscriber sees the index of the matching description item.
TEST_F(NativePopupProbe, ChoosingAPopupItemSelectsItsIndexInTheDescription) {
  auto services = MakeRef<TWinMenuServices>(nullptr, nullptr);
  auto desc = Desc({u"Open", u"-", u"Save", u"Exit"});
  auto log = MakeRef<SelectionLog>();
  log->Pick = &Pick;
  desc->Subscribe(MenuSelectEvent, log.Get());
  Pick.ChoosePosition = 2;
  services->ShowPopup(40, 50, desc.Get());
  EXPECT_EQ(Pick.Calls, 1);
  // The separator is an entry of its own, so native positions and description indexes agree and
  // position 2 is "Save" in both.
  ASSERT_EQ(Pick.Texts.size(), 4u);
  EXPECT_EQ(Pick.Texts[0], u"Open");
  EXPECT_EQ(Pick.Texts[2], u"Save");
  EXPECT_EQ(Pick.Texts[3], u"Exit");
  EXPECT_EQ(log->Indexes, std::vector<std::int32_t>{2});
  // The index is 2 but the command is the second one handed out, 102, because the separator took
  // no number.
  EXPECT_EQ(log->Commands, std::vector<std::int32_t>{102});
  EXPECT_TRUE(log->ChooserHadReturned);
  EXPECT_EQ(desc->SelectedIndex, -1);

  // Escape: nothing selected.
  Pick = TMenuChooser{};
  Pick.ChoosePosition = -1;
  services->ShowPopup(40, 50, desc.Get());
  EXPECT_EQ(Pick.Calls, 1);
  // Still the single entry from the first popup: closing without a choice raises no selection
  // event.
  EXPECT_EQ(log->Indexes.size(), 1u);
}

}  // namespace
}  // namespace kyvprobe

namespace kyvprobe {
namespace {

using namespace kyv;

// Checks that the popup itself refuses an unsuitable answer. The chooser returns the id of a
// disabled item, a separator, a submenu entry and a hidden item in turn, and only the plain
// enabled item may be returned and clicked.
TEST_F(NativePopupProbe, OnlyEnabledPlainItemsCanBeChosen) {
  ClickLog log;
  auto menu = Tree(log, {u"Enabled", u"Grey", u"-", u"Sub", u"Hidden"});
  menu->Item(1)->SetFlags(mifDisabled);
  auto sub = MakeRef<TQxMenu>();
  sub->AddItem()->SetCaption(u"x");
  menu->Item(3)->SetSubmenu(sub.Get());
  menu->Item(4)->SetFlags(mifHidden);
  struct Case {
    int Item;
    bool Chosen;
  } const cases[] = {{0, true}, {1, false}, {2, false}, {3, false}, {4, false}};
  for (const Case& k : cases) {
    SCOPED_TRACE(k.Item);
    log.Items.clear();
    // The chooser answers the item's command id whether or not the menu shows it.
    struct Direct {
      win::UINT Id;
      static win::UINT Run(void* data, win::HMENU, int, int) {
        return static_cast<Direct*>(data)->Id;
      }
    } direct{menu->Item(k.Item)->CommandId};
    // Replaces the fixture's chooser. `direct` lives for one round only, so each round installs
    // its own before opening the popup.
    win::SetPopupMenuScript(&Direct::Run, &direct);
    TRef<TQxMenuItem> chosen = PopupMenu(menu.Get(), 0, 0, false);
    EXPECT_EQ(chosen != nullptr, k.Chosen);
    // The result and the click have to agree: a refused item must not be clicked even though its
    // id was answered.
    EXPECT_EQ(log.Items.size(), k.Chosen ? 1u : 0u);
  }
}

TEST(NativeMenuProbe, ItemsMoveBetweenMenus) {
  auto a = MakeRef<TQxMenu>();
  auto b = MakeRef<TQxMenu>();
  // Our own reference keeps the item alive after it has left both menus.
  TRef<TQxMenuItem> item(a->AddItem());
  a->AddItem();
  ASSERT_EQ(a->ItemCount(), 2);
  // One call does both halves of the move: the item leaves its old menu and joins the new one, so
  // it is never listed twice.
  item->SetOwner(b.Get());
  EXPECT_EQ(a->ItemCount(), 1);
  ASSERT_EQ(b->ItemCount(), 1);
  EXPECT_EQ(b->Item(0), item.Get());
  EXPECT_EQ(item->Owner, b.Get());
  EXPECT_EQ(a->IndexOf(item.Get()), -1);
  item->SetOwner(nullptr);
  EXPECT_EQ(b->ItemCount(), 0);
  EXPECT_EQ(item->Owner, nullptr);
  // Only the test's reference is left, so neither menu has kept one.
  EXPECT_EQ(item->RefCount(), 1);
}

TEST_F(NativePopupProbe, ServicesForAWindowOfNoForm) {
  EXPECT_EQ(CreateWinMenuServices(nullptr, nullptr), nullptr);
  // A valid window handle is not enough: the application's own window belongs to no form, so no
  // services are made for it.
  EXPECT_EQ(CreateWinMenuServices(App->Handle(), nullptr), nullptr);
}

}  // namespace
}  // namespace kyvprobe

namespace kyvprobe {
namespace {

using namespace kyv;

// Records the drop-down's first caption when the entry's click runs (before any rebuild).
struct EntryClick {
  TWinMainMenuItem* Entry = nullptr;
  std::vector<std::u16string> SeenFirst;
  TRef<TMenuDesc> Replace;
  void On(TMainMenuItem*) {
    TQxMenu* sub = Entry->NativeItem->Submenu.Get();
    SeenFirst.push_back(sub && sub->ItemCount() ? sub->Item(0)->Caption : u"<none>");
  }
};

// Takes one menu bar entry through its life: state changes, a first drop-down, a replaced one and
// none at all. The fields are plain data; UpdateNative and UpdateSubmenu carry them over to the
// native item.
TEST_F(NativePopupProbe, MenuBarEntriesFollowTheirStateAndRebuildWhenOpened) {
  auto services = MakeRef<TWinMenuServices>(nullptr, nullptr);
  auto* entry = static_cast<TWinMainMenuItem*>(services->CreateMainMenuItem(u"File"));
  ASSERT_NE(entry, nullptr);
  ASSERT_EQ(services->MainItemCount, 1);
  ASSERT_NE(entry->NativeItem, nullptr);
  EXPECT_EQ(entry->NativeItem->Caption, u"File");
  EXPECT_EQ(services->MainMenu->IndexOf(entry->NativeItem.Get()), 0);

  entry->Disabled = true;
  entry->Hidden = true;
  entry->UpdateNative();
  // Nothing reaches the native item until UpdateNative runs, and it writes both bits in one go.
  EXPECT_EQ(entry->NativeItem->Flags, mifDisabled | mifHidden);
  entry->Disabled = false;
  entry->Hidden = false;
  entry->SetCaption(u"Datei");
  entry->UpdateNative();
  EXPECT_EQ(entry->NativeItem->Flags, 0);
  EXPECT_EQ(entry->NativeItem->Caption, u"Datei");

  // The first build is at once.
  entry->Submenu = Desc({u"Open", u"Exit"});
  // There is no native drop-down yet that could open and trigger a later build, so this one cannot
  // be put off.
  entry->UpdateSubmenu();
  TQxMenu* drop = entry->NativeItem->Submenu.Get();
  ASSERT_NE(drop, nullptr);
  ASSERT_EQ(drop->ItemCount(), 2);
  EXPECT_FALSE(entry->SubmenuPending);

  // Later builds wait for the drop-down to open, after the entry's click.
  EntryClick click;
  click.Entry = entry;
  entry->OnClick = TMethod<void(TMainMenuItem*)>::Bind<&EntryClick::On>(&click);
  entry->Submenu = Desc({u"New", u"Open", u"Exit"});
  entry->UpdateSubmenu();
  EXPECT_TRUE(entry->SubmenuPending);
  // The old two items stay in place although the description already has three.
  EXPECT_EQ(entry->NativeItem->Submenu->ItemCount(), 2);
  // Stands in for the user opening the drop-down. It runs the entry's click first and then the
  // pending build.
  entry->NativeItem->Submenu->DoInitPopup();
  // The click saw "Open", the first item of the old content; "New" appears only after it.
  EXPECT_EQ(click.SeenFirst, std::vector<std::u16string>{u"Open"});
  EXPECT_FALSE(entry->SubmenuPending);
  ASSERT_EQ(entry->NativeItem->Submenu->ItemCount(), 3);
  EXPECT_EQ(entry->NativeItem->Submenu->Item(0)->Caption, u"New");

  // Without items the drop-down goes.
  entry->Submenu = MakeRef<TMenuDesc>(u"");
  entry->UpdateSubmenu();
  // Removal does not wait for an opening, and nothing is left pending.
  EXPECT_EQ(entry->NativeItem->Submenu, nullptr);
  EXPECT_FALSE(entry->SubmenuPending);
}

}  // namespace
}  // namespace kyvprobe
