#include "controls/lists/qxFrameListBox.h"

#include <gtest/gtest.h>

#include <string>

#include "controls/lists/qxFrameList.h"
#include "core/streams/qxStream.h"
#include "tests/ui/frames/FrameProbes.h"
#include "ui/framectl/qxCommFrameControls.h"
#include "ui/framectl/qxStdFrameControls.h"
#include "ui/styles/qxControlStyles.h"
#include "ui/styles/qxFrameControlStyles.h"

namespace kyvtest {
namespace {

using namespace kyv;

class StyledRoot : public TFrameControl {
 public:
  StyledRoot(TDrawFrame* frame, TControlStyles* styles) : TFrameControl(frame), Styles(styles) {}
  TControlStyles* GetStyles() override { return Styles; }
  TControlStyles* Styles;
};

// A row of a fixed size, so that pages can be counted by hand.
class Row : public TFrameListItem {
 public:
  using TFrameListItem::TFrameListItem;
  std::int32_t GetWidth() override { return 60; }
  std::int32_t GetHeight(std::int32_t) override { return 20; }
};

// A headless form with the built-in sheet and a 200 x 100 list box of 20-pixel rows.
struct ListBoxForm {
  explicit ListBoxForm(std::int32_t rows) {
    auto stream = MakeRef<TStringStream>(std::string(BuiltInStyleSheet()));
    Store = TStylesStore::Create(stream.Get(), StyleSchemeName(0));
    Device = MakeRef<ProbeDevice>();
    Styles = MakeRef<TControlStyles>(Store.Get(), *Device);
    Root = TRef<StyledRoot>::Adopt(new StyledRoot(CreateRootFrame(Device.Get()), Styles.Get()));
    Root->SetSize(600, 600);
    Box = new TFrameListBox(Root->NewChildFrame());
    Box->SetSize(200, 100);
    List = Box->List();
    List->BeginUpdate();
    for (std::int32_t i = 0; i < rows; ++i) List->PutItem(new Row(List->NewChildFrame()), i);
    List->EndUpdate();
    List->SetFocus();
  }
  std::int32_t Focused() const {
    TFrameListItem* item = List->FocusedItem();
    return item ? item->ItemIndex : -1;
  }
  std::int32_t ContentY() const { return Box->Content->GetPosition().y; }
  void Key(std::uint16_t code, std::uint8_t shift = 0) {
    auto key = MakeRef<TKeyboardData>();
    key->Key = code;
    key->Shift = shift;
    key->State = ksDown;
    Root->DispatchKey(key.Get());
  }
  void Wheel(std::int32_t steps) {
    auto m = MakeRef<TMouseEx>();
    m->Kind = mkWheel;
    m->Wheel = MakeWheelRecord(steps, 0, nullptr);
    List->MouseEvent(m.Get());
  }

  TFrameUpdateScope Bracket;
  TRef<TStylesStore> Store;
  TRef<ProbeDevice> Device;
  TRef<TControlStyles> Styles;
  TRef<StyledRoot> Root;
  TFrameListBox* Box = nullptr;
  TFrameList* List = nullptr;
};

TEST(FrameListBox, AShortListSitsAtTheTopWithoutABarAndFillsTheWidth) {
  ListBoxForm f(3);
  EXPECT_EQ(f.Box->VertBar, nullptr);
  EXPECT_EQ(f.Box->HorzBar, nullptr);
  EXPECT_EQ(RectText(f.Box->Content->GetBoundsRect()), "(0,0,200,60)");
  EXPECT_EQ(RectText(f.List->GetBoundsRect()), "(0,0,60,60)");
  EXPECT_EQ(f.Box->GetWidth(), 60);
  f.Box->ListFillsContent = 1;
  f.Box->FitList();
  EXPECT_EQ(f.List->Width, 200);
  EXPECT_EQ(f.List->Text, "list");
}

TEST(FrameListBox, PageKeysMoveByWhatTheViewportShows) {
  ListBoxForm f(20);
  ASSERT_NE(f.Box->VertBar, nullptr);
  EXPECT_EQ(f.Box->Content->Height, 400);
  EXPECT_EQ(f.Box->GetWidth(), 60 + 16);
  // No focus: PageDown takes the first item.
  f.Key(34);
  EXPECT_EQ(f.Focused(), 0);
  // Rows 0..4 fill the 100-pixel viewport: the last fully shown is row 4.
  f.Key(34);
  EXPECT_EQ(f.Focused(), 4);
  EXPECT_EQ(f.ContentY(), 0);
  // On the last fully shown row the page starts at that row: rows 4..8, scrolled so 8 shows.
  f.Key(34);
  EXPECT_EQ(f.Focused(), 8);
  EXPECT_EQ(f.ContentY(), -80);
  // PageUp: the first row whose top is in the window (rows 4..8 shown, top 80).
  f.Key(33);
  EXPECT_EQ(f.Focused(), 4);
  EXPECT_EQ(f.ContentY(), -80);
  f.Key(33);
  EXPECT_EQ(f.Focused(), 0);
  EXPECT_EQ(f.ContentY(), 0);
  // Ctrl+PageDown is not ours.
  f.Key(34, ssCtrl);
  EXPECT_EQ(f.Focused(), 0);
  // On the very last row PageDown stays.
  f.List->SetFocusedChild(f.List->Item(19));
  EXPECT_EQ(f.ContentY(), -300);
  f.Key(34);
  EXPECT_EQ(f.Focused(), 19);
  EXPECT_EQ(f.ContentY(), -300);
}

TEST(FrameListBox, TheWheelScrollsWithinTheListAndCtrlASelectsAll) {
  ListBoxForm f(20);
  f.Box->Options = lboWheelByLineStep;
  f.Box->SetVerticalSteps(30, 100);
  f.Wheel(-1);  // towards the user: down the list
  EXPECT_EQ(f.ContentY(), -30);
  f.Wheel(-20);
  EXPECT_EQ(f.ContentY(), -300);  // clamped at the last row
  f.Wheel(3);
  EXPECT_EQ(f.ContentY(), -210);
  f.Wheel(50);
  EXPECT_EQ(f.ContentY(), 0);
  // A short list does not scroll.
  ListBoxForm small(2);
  small.Box->Options = lboWheelByLineStep;
  small.Wheel(-1);
  EXPECT_EQ(small.ContentY(), 0);

  f.Key(65, ssCtrl);
  EXPECT_EQ(f.List->Item(5)->Selected, 0);  // single selection: not ours
  f.List->MultiSelect = 1;
  f.Key(65, ssCtrl);
  for (std::int32_t i = 0; i < 20; ++i) EXPECT_EQ(f.List->Item(i)->Selected, 1) << i;
}

// The wheel as the form routes it, at the pointer's last place: over a row, over the vertical
// bar (which lets the wheel pass to what lies under it) and over the viewport's empty room.
TEST(FrameListBox, TheRoutedWheelScrollsOverTheRowsAndOverTheBar) {
  struct Case {
    const char* Where;
    std::int32_t Rows;
    TPoint At;
  } cases[] = {{"row", 20, {30, 50}},
               {"bar", 20, {192, 50}},
               {"bar's arrow", 20, {192, 95}},
               {"right of the rows", 20, {150, 50}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Where);
    ListBoxForm f(c.Rows);
    ASSERT_NE(f.Box->VertBar, nullptr);
    f.Box->Options = lboWheelByLineStep;
    f.Box->SetVerticalSteps(30, 100);
    TDrawFrame* root = f.Root->Frame;
    f.Device->RouteMouse(root, c.At, c.At, 0, mkMove, mbNone, true);
    TWheelRecord down = MakeWheelRecord(-2, 0, nullptr);
    f.Device->RouteWheel(root, 0, down);
    EXPECT_EQ(f.ContentY(), -60);
    EXPECT_EQ(down.Owner, f.Box);
    TWheelRecord up = MakeWheelRecord(1, 0, nullptr);
    f.Device->RouteWheel(root, 0, up);
    EXPECT_EQ(f.ContentY(), -30);
  }
  // Outside the box the wheel is not the box's.
  ListBoxForm f(20);
  f.Device->RouteMouse(f.Root->Frame, {300, 50}, {300, 50}, 0, mkMove, mbNone, true);
  TWheelRecord wheel = MakeWheelRecord(-2, 0, nullptr);
  f.Device->RouteWheel(f.Root->Frame, 0, wheel);
  EXPECT_EQ(f.ContentY(), 0);
}

TEST(FrameListBox, StepsFromItemsFollowTheAverageRow) {
  ListBoxForm f(20);
  f.Box->Options = lboStepsFromItems;
  f.Box->FitList();
  EXPECT_EQ(f.Box->VertLineStep, 20);
  EXPECT_EQ(f.Box->VertPageStep, 100);
  EXPECT_FLOAT_EQ(f.Box->VertBar->SmallStep, 20.0f / 300);
}

}  // namespace
}  // namespace kyvtest
