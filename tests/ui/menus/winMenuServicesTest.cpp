/*
 * Follows a menu description into native menus and a choice back out of them. BuildMenu turns a
 * TMenuDesc into a TQxMenu; Popup queues, ProcessMessages shows the menu, and TChooser answers
 * with an item's id, which returns as a selection event carrying the index in the description.
 * Entries of the main menu are rebuilt late, when WM_INITMENUPOPUP arrives for their drop-down.
 * The theme test sends draw and measure messages straight to the bar and reads the pixels of a
 * canvas.
 */
#include "ui/menus/winMenuServices.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "../AppFixture.h"
#include "platform/gdi/WinGdi.h"
#include "platform/window/WinDisplay.h"
#include "platform/window/WinMenu.h"
#include "ui/forms/qxForms.h"

using namespace kyv;

namespace {

// Commands count from 1 and separators use up a number too, so a command is its index plus 1:
// {Open, -, Save, Exit} gives 1, 3 and 4.
TRef<TMenuDesc> Desc(std::initializer_list<const char16_t*> captions) {
  auto desc = MakeRef<TMenuDesc>(u"");
  std::int32_t command = 1;
  for (const char16_t* caption : captions) {
    if (std::u16string(caption) == u"-")
      desc->AddSeparator();
    else
      desc->AddCommand(caption, command, true);
    ++command;
  }
  return desc;
}

// Records what the selection event carries, and whether a native menu was still open then.
class TSelectionProbe : public TEventHandler {
 public:
  std::vector<std::int32_t> Indexes;
  std::vector<std::int32_t> Commands;
  std::vector<int> LiveMenus;
  void HandleEvent(TRefObject* sender, std::int32_t tag, std::intptr_t param) override {
    TEventHandler::HandleEvent(sender, tag, param);
    auto* desc = reinterpret_cast<TMenuDesc*>(param);
    // The index is negative when the event is not about a choice; such an event is not recorded.
    if (desc->SelectedIndex < 0) return;
    Indexes.push_back(desc->SelectedIndex);
    Commands.push_back(desc->SelectedCommand());
    LiveMenus.push_back(win::LiveMenuCount());
  }
};

// Chooses the native item at a position of the tracked menu.
struct TChooser {
  // Position in the native menu; -1 closes it with nothing chosen.
  int Position = -1;
  int Calls = 0;
  static win::UINT Run(void* data, win::HMENU menu, int, int) {
    auto* self = static_cast<TChooser*>(data);
    ++self->Calls;
    win::MENUITEMINFOW info;
    info.fMask = win::MIIM_ID;
    // A tracked menu answers with a command id, so the position is translated. A position that
    // does not exist ends like no choice, with 0.
    if (self->Position < 0 ||
        !win::GetMenuItemInfoW(menu, static_cast<win::UINT>(self->Position), win::TRUE, &info))
      return 0;
    return info.wID;
  }
};

class WinMenuServicesTest : public kyvtest::AppFixture {
 protected:
  void SetUp() override {
    AppFixture::SetUp();
    win::SetPopupMenuScript(&TChooser::Run, &Chooser);
  }
  // The script holds a pointer to Chooser and is global, so it must be unset before the fixture
  // goes.
  void BeforeFinalize() override { win::SetPopupMenuScript(nullptr, nullptr); }
  TChooser Chooser;
};

}  // namespace

TEST_F(WinMenuServicesTest, RebuildReusesNativeItemsInOrder) {
  auto native = MakeRef<TQxMenu>();
  TWinMenuServices::BuildMenu(native.Get(), Desc({u"Open", u"-", u"Exit"}).Get());
  ASSERT_EQ(native->ItemCount(), 3);
  EXPECT_EQ(native->Item(0)->Caption, u"Open");
  EXPECT_TRUE(native->Item(1)->IsSeparator());
  EXPECT_EQ(native->Item(2)->Caption, u"Exit");
  // Held for two reasons: the addresses show which items are reused, and third can still be read
  // after the menu has let go of it.
  TRef<TQxMenuItem> first(native->Item(0)), second(native->Item(1)), third(native->Item(2));

  TWinMenuServices::BuildMenu(native.Get(), Desc({u"Open", u"Exit"}).Get());
  ASSERT_EQ(native->ItemCount(), 2);
  EXPECT_EQ(native->Item(0), first.Get());
  // Items are reused by position and not by caption: the old separator at index 1 becomes Exit,
  // and the surplus third item is released. It therefore has to lose its separator look as well.
  EXPECT_EQ(native->Item(1), second.Get());
  EXPECT_EQ(second->Caption, u"Exit");
  EXPECT_FALSE(second->IsSeparator());
  EXPECT_EQ(third->Owner, nullptr);  // released by the menu
  EXPECT_EQ(third->RefCount(), 1);
}

TEST_F(WinMenuServicesTest, ItemFlagsShortcutsAndSubmenus) {
  auto desc = Desc({u"Check", u"Radio", u"Parent", u"Grey"});
  desc->Items[0].ItemFlags = 2;
  desc->Items[0].ShortcutText = TByteString("Ctrl+K");
  desc->Items[0].Submenu = MakeRef<TMenuDesc>(u"empty");  // an empty one opens nothing
  desc->Items[1].ItemFlags = 1;
  auto sub = Desc({u"Inner"});
  desc->Items[2].Submenu = sub;
  desc->Items[2].ItemFlags = 2;  // marks of an item with a submenu are not shown
  desc->Items[3].Disabled = 1;
  desc->DefaultIndex = 1;

  auto native = MakeRef<TQxMenu>();
  TWinMenuServices::BuildMenu(native.Get(), desc.Get());
  ASSERT_EQ(native->ItemCount(), 4);
  EXPECT_EQ(native->Item(0)->Flags, mifChecked);
  EXPECT_EQ(native->Item(0)->Submenu.Get(), nullptr);
  // The shortcut arrives as text, "Ctrl+K", and is parsed into a key and a shift state.
  EXPECT_EQ(native->Item(0)->Shortcut.Key, 'K');
  EXPECT_EQ(native->Item(0)->Shortcut.Shift, ssCtrl);
  EXPECT_EQ(native->Item(1)->Flags, mifRadio | mifDefault);
  EXPECT_EQ(native->Item(2)->Flags, 0);
  ASSERT_NE(native->Item(2)->Submenu.Get(), nullptr);
  EXPECT_EQ(native->Item(2)->Submenu->Item(0)->Caption, u"Inner");
  // The native submenu remembers the description it was built from, since a choice in it must be
  // announced there and not in the parent.
  EXPECT_EQ(native->Item(2)->Submenu->Desc.Get(), sub.Get());
  EXPECT_EQ(native->Item(3)->Flags, mifDisabled);

  // Without its submenu the item gets its own marks back; the submenu goes.
  desc->Items[2].Submenu.Reset();
  // The native items are reused, so moving the default from 1 to 3 must also clear mifDefault on
  // item 1.
  desc->DefaultIndex = 3;
  TWinMenuServices::BuildMenu(native.Get(), desc.Get());
  EXPECT_EQ(native->Item(2)->Submenu.Get(), nullptr);
  EXPECT_EQ(native->Item(2)->Flags, mifChecked);
  EXPECT_EQ(native->Item(1)->Flags, mifRadio);
  EXPECT_EQ(native->Item(3)->Flags, mifDisabled | mifDefault);
}

TEST_F(WinMenuServicesTest, ChoosingAnItemSelectsItsIndexAfterThePopupClosed) {
  // Neither a window nor a theme is given: a popup works without a form.
  auto services = MakeRef<TWinMenuServices>(nullptr, nullptr);
  auto desc = Desc({u"Open", u"-", u"Save", u"Exit"});
  auto probe = MakeRef<TSelectionProbe>();
  desc->SubscribeAll(probe.Get(), true, 0);
  // Save is at position 2 in the native menu and at index 2 in the description; its command is 2 +
  // 1 = 3.
  Chooser.Position = 2;
  services->Popup(5, 6, desc.Get(), false);
  App->ProcessMessages();
  EXPECT_EQ(Chooser.Calls, 1);
  EXPECT_EQ(probe->Indexes, (std::vector<std::int32_t>{2}));
  EXPECT_EQ(probe->Commands, (std::vector<std::int32_t>{3}));
  EXPECT_EQ(probe->LiveMenus, (std::vector<int>{0}));

  // Nothing chosen: no selection.
  Chooser.Position = -1;
  services->Popup(5, 6, desc.Get(), false);
  App->ProcessMessages();
  EXPECT_EQ(Chooser.Calls, 2);
  EXPECT_EQ(probe->Indexes.size(), 1u);

  // A choice in a submenu selects in the sub-description.
  auto sub = Desc({u"A", u"B"});
  // desc was subscribed before sub was hung into it, so sub needs a subscription of its own.
  sub->SubscribeAll(probe.Get(), false, 0);
  desc->Items[0].Submenu = sub;
  struct TSubChooser {
    static win::UINT Run(void*, win::HMENU menu, int, int) {
      // Opens the submenu of Open and picks position 1 in it, the item B. If no submenu opens, the
      // answer is 0 and the missing selection fails the test.
      win::HMENU inner = win::OpenSubmenu(menu, 0);
      win::MENUITEMINFOW info;
      info.fMask = win::MIIM_ID;
      return inner && win::GetMenuItemInfoW(inner, 1, win::TRUE, &info) ? info.wID : 0;
    }
  };
  win::SetPopupMenuScript(&TSubChooser::Run, nullptr);
  services->Popup(5, 6, desc.Get(), false);
  App->ProcessMessages();
  // The new entry comes from sub: index 1, command 2. The probe listens to desc as well, so an
  // extra event from the parent would show up here.
  EXPECT_EQ(probe->Indexes, (std::vector<std::int32_t>{2, 1}));
  EXPECT_EQ(probe->Commands, (std::vector<std::int32_t>{3, 2}));
}

TEST_F(WinMenuServicesTest, FormsOnly) {
  EXPECT_EQ(CreateWinMenuServices(nullptr, nullptr).Get(), nullptr);
  // A number that is not the handle of any form gets the same answer as no window at all.
  EXPECT_EQ(CreateWinMenuServices(reinterpret_cast<win::HWND>(0x1234), nullptr).Get(), nullptr);
}

TEST_F(WinMenuServicesTest, MainEntryIsRebuiltWhenItsDropDownOpens) {
  // Adopt takes over the reference that new created; a plain TRef would add a second one and the
  // form would never be freed.
  auto form = TRef<TQxForm>::Adopt(new TQxForm);
  win::HWND window = form->Controller()->GetHandle();
  ASSERT_NE(window, nullptr);
  TRef<TWinMenuServices> services = CreateWinMenuServices(window, nullptr);
  ASSERT_NE(services.Get(), nullptr);

  // The cast relies on TWinMenuServices creating its entries as TWinMainMenuItem.
  auto* entry = static_cast<TWinMainMenuItem*>(services->CreateMainMenuItem(u"File"));
  EXPECT_EQ(entry->NativeItem->Caption, u"File");
  entry->Submenu = Desc({u"Open"});
  entry->UpdateSubmenu();  // the first build happens at once
  TQxMenu* dropDown = entry->NativeItem->Submenu.Get();
  ASSERT_NE(dropDown, nullptr);
  EXPECT_EQ(dropDown->ItemCount(), 1);
  services->Update();  // the bar is re-attached after its entries changed

  // The owner refreshes the description from OnClick, which runs as the drop-down opens.
  struct TRefresh {
    static void Click(void* data, TMainMenuItem* item) {
      ++*static_cast<int*>(data);
      item->Submenu->AddCommand(u"Recent", 9, true);
    }
  };
  int clicks = 0;
  entry->OnClick = {&TRefresh::Click, &clicks};
  entry->Submenu->AddCommand(u"Save", 2, true);
  // Once a drop-down exists, this only marks it as pending: Save is in the description, but the
  // native side still has its one item.
  entry->UpdateSubmenu();
  EXPECT_TRUE(entry->SubmenuPending);
  EXPECT_EQ(dropDown->ItemCount(), 1);
  ASSERT_NE(services->MainMenu->Handle, nullptr);
  ASSERT_NE(dropDown->Handle, nullptr);
  // wParam names the menu about to open, and that handle is what ties the message to this entry's
  // drop-down.
  winHooks::TWndMessage open{win::WM_INITMENUPOPUP, reinterpret_cast<win::WPARAM>(dropDown->Handle),
                             0, 0};
  bool handled = false;
  services->MainMenu->HandleMessage(open, handled);
  EXPECT_TRUE(handled);
  EXPECT_EQ(clicks, 1);
  EXPECT_FALSE(entry->SubmenuPending);
  // Open, Save and Recent. Recent is added by the click, so 3 shows that OnClick runs before the
  // rebuild; the other way round there would be 2.
  ASSERT_EQ(dropDown->ItemCount(), 3);
  EXPECT_EQ(dropDown->Item(2)->Caption, u"Recent");
  // The open native menu was filled along with the tree, so the user sees the new items in this
  // very opening.
  EXPECT_EQ(win::GetMenuItemCount(dropDown->Handle), 3);

  // Hiding the entry takes it out of the native bar; removing it takes it out of the tree.
  entry->Hidden = true;
  entry->UpdateNative();
  EXPECT_EQ(entry->NativeItem->Flags & mifHidden, mifHidden);
  // entry is a bare pointer and nothing here holds a reference, so it must not be used after this
  // call.
  services->RemoveMainMenuItem(0);
  EXPECT_EQ(services->MainMenu->ItemCount(), 0);
  EXPECT_EQ(services->MainItemCount, 0);
  services.Reset();
  EXPECT_EQ(win::LiveMenuCount(), 0);
}

namespace {

// A 32-bit top-down DIB selected into a memory DC, cleared to white.
class TCanvas {
 public:
  // Three times as wide as the 40-pixel entry drawn below, which leaves room to see painting
  // beyond its rectangle.
  static constexpr int W = 120, H = 20;
  TCanvas() {
    Dc = win::CreateCompatibleDC(nullptr);
    win::BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof(win::BITMAPINFOHEADER);
    info.bmiHeader.biWidth = W;
    // A negative height stores the top row first, so y * W + x finds a pixel with y counted from
    // the top. Rows of 32-bit pixels need no padding.
    info.bmiHeader.biHeight = -H;
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    info.bmiHeader.biCompression = win::BI_RGB;
    void* bits = nullptr;
    Bitmap = win::CreateDIBSection(Dc, &info, win::DIB_RGB_COLORS, &bits, nullptr, 0);
    // The pixels belong to the bitmap: the pointer is valid until DeleteObject and is not freed by
    // itself.
    Bits = static_cast<std::uint32_t*>(bits);
    win::SelectObject(Dc, Bitmap);
    std::fill(Bits, Bits + W * H, 0x00FFFFFFu);
  }
  ~TCanvas() {
    // The DC goes first, because a bitmap cannot be deleted while it is selected into one.
    win::DeleteDC(Dc);
    win::DeleteObject(Bitmap);
  }
  // The top byte is no part of the colour in this format, so it is masked off before comparing.
  // Coordinates are not checked against W and H.
  std::uint32_t At(int x, int y) const { return Bits[y * W + x] & 0xFFFFFF; }
  win::HDC Dc;
  win::HBITMAP Bitmap;
  std::uint32_t* Bits;
};

// Packs a colour in the layout that At returns: R 30, G 20, B 10 gives 0x1E140A.
std::uint32_t Rgb(const TFColor& c) {
  return (std::uint32_t(c.R) << 16) | (c.G << 8) | c.B;
}

}  // namespace

TEST_F(WinMenuServicesTest, DarkThemeDrawsTheBarEntries) {
  auto theme = MakeRef<TMenuTheme>();
  theme->Font.Name = u"Sans";
  theme->Font.Size = 9;
  theme->Font.TextColor = TFColor{0xE0, 0xE0, 0xE0};
  theme->MenuColor = TFColor{30, 20, 10};
  theme->HighlightColor = TFColor{200, 100, 0};
  theme->HighlightTextColor = TFColor{255, 255, 255};
  theme->DisabledTextColor = TFColor{128, 128, 128};
  // Being given a theme is what switches the bar to owner drawing.
  auto services = MakeRef<TWinMenuServices>(nullptr, theme.Get());
  EXPECT_TRUE(services->MainMenu->OwnerDraw);
  services->CreateMainMenuItem(u"&File");
  services->CreateMainMenuItem(u"Edit");
  services->CreateMainMenuItem(u"Help")->Hidden = true;
  // Hidden is a plain field, and this call carries it over to the native item. With Help out of
  // sight, Edit at index 1 becomes the last visible entry.
  services->MainItems[2]->UpdateNative();
  TQxMenu* bar = services->MainMenu.Get();

  auto draw = [&](TCanvas& canvas, TQxMenuItem* item, bool selected) {
    win::DRAWITEMSTRUCT dis;
    dis.CtlType = win::ODT_MENU;
    dis.itemState = selected ? win::ODS_SELECTED : 0;
    dis.hDC = canvas.Dc;
    // The entry covers x 0 to 39, so a sample at x 100 lies outside it.
    dis.rcItem = win::RECT{0, 0, 40, TCanvas::H};
    dis.itemData = reinterpret_cast<std::uintptr_t>(item);
    winHooks::TWndMessage msg{win::WM_DRAWITEM, 0, reinterpret_cast<win::LPARAM>(&dis), 0};
    bool handled = false;
    bar->HandleMessage(msg, handled);
    EXPECT_TRUE(handled);
  };
  {
    // The last visible entry paints the rest of the bar in the menu colour.
    TCanvas canvas;
    // Edit is drawn as the last visible entry, so its paint has to reach x 100 although its
    // rectangle ends at 40.
    draw(canvas, bar->Item(1), false);
    EXPECT_EQ(canvas.At(1, 1), Rgb(theme->MenuColor));
    EXPECT_EQ(canvas.At(100, 5), Rgb(theme->MenuColor));
  }
  {
    // A selected entry fills its own rectangle in the highlight colour and nothing beyond.
    TCanvas canvas;
    // File has a visible entry after it, so x 100 must keep the white of the fresh canvas.
    draw(canvas, bar->Item(0), true);
    EXPECT_EQ(canvas.At(1, 1), Rgb(theme->HighlightColor));
    EXPECT_EQ(canvas.At(100, 5), 0xFFFFFFu);
    int light = 0;  // the caption's text in the highlight text colour
    // Counts pixels whose red and blue are both above 0x80. The highlight background has 0 in one
    // of the two, so it never counts, while the white caption does.
    for (int y = 0; y < TCanvas::H; ++y)
      for (int x = 0; x < 40; ++x)
        if ((canvas.At(x, y) & 0xFF) > 0x80 && ((canvas.At(x, y) >> 16) & 0xFF) > 0x80) ++light;
    EXPECT_GT(light, 5);
  }
  win::MEASUREITEMSTRUCT mis;
  mis.CtlType = win::ODT_MENU;
  mis.itemData = reinterpret_cast<std::uintptr_t>(bar->Item(0));
  winHooks::TWndMessage msg{win::WM_MEASUREITEM, 0, reinterpret_cast<win::LPARAM>(&mis), 0};
  bool handled = false;
  bar->HandleMessage(msg, handled);
  EXPECT_TRUE(handled);
  // The message brings no DC, so the caption's width has to be found without one from the sender.
  EXPECT_GT(mis.itemWidth, 10u);
  EXPECT_EQ(mis.itemHeight, static_cast<win::UINT>(win::GetSystemMetrics(win::SM_CYMENU)));
}
