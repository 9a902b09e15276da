/*
 * Drives a TFrameList on a probe tree through hand-made key and mouse records and checks what it
 * leaves behind: focus, selection, item order, row positions and caption colours. Events go
 * straight into the list or one of its rows, so no window or message loop takes part. Focus,
 * anchor and selection carry over from one step to the next, so the steps inside a test depend on
 * their order. The last tests turn to the theme: how its font choice reaches the captions, and
 * which fill and edges it gives a row.
 */
#include "controls/lists/qxFrameList.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "controls/lists/qxFrameListTheme.h"
#include "tests/ui/frames/FrameProbes.h"
#include "ui/forms/qxInputTypes.h"
#include "ui/framectl/qxFrameCaption.h"

namespace kyvtest {
namespace {

using namespace kyv;

constexpr std::uint16_t vkSpace = 32, vkEnd = 35, vkHome = 36, vkUp = 38, vkDown = 40;

// Rows are only their margins tall here (the probe device measures text as nothing): 3 + 3.
struct ListTree : ProbeTree {
  // Root comes from the ProbeTree base, which is constructed before this initialiser runs.
  TFrameList* List = new TFrameList(Root->NewChildFrame());
  ListTree() { List->SetBoundsRect({0, 0, 100, 150}); }

  // Hands one key record directly to the list and answers whether the list marked it handled,
  // which is separate from whether the focus moved.
  bool Key(std::uint16_t key, std::uint8_t shift = 0, std::uint8_t state = ksDown) {
    auto k = MakeRef<TKeyboardData>();
    k->Key = key;
    k->Shift = shift;
    k->State = state;
    List->DispatchKey(k.Get());
    return k->Handled;
  }
  // Row numbers start at 0, so -1 cannot be mistaken for a row.
  int Focused() const {
    TFrameListItem* item = List->FocusedItem();
    return item ? item->ItemIndex : -1;
  }
  // One character for each item in list order. Dividers, disabled and unselectable rows count too,
  // so a position in the string equals the ItemIndex.
  std::string Selection() const {
    std::string s;
    for (TFrameListItem* item : List->Items) s += item->Selected ? 'x' : '.';
    return s;
  }
  // The record goes to the row named by the index, so the caller picks the target and not the
  // position. A move carries no button; a press or release carries the left one.
  void Mouse(int index, std::uint8_t kind, std::uint8_t shift = 0) {
    auto m = MakeRef<TMouseEx>();
    m->Kind = kind;
    m->Button = kind == mkMove ? mbNone : mbLeft;
    m->Shift = shift;
    m->Pos = {5, 2};
    List->Item(index)->MouseEvent(m.Get());
  }
};

TEST(FrameList, MovingAnItemKeepsEveryIndexInStep) {
  ListTree t;
  std::vector<TFrameListItem*> made;
  for (const char16_t* text : {u"a", u"b", u"c", u"d", u"e"}) made.push_back(t.List->AddItem(text));
  // Spells the list's present order in letters given by creation order, and checks on the way that
  // each item knows its own place.
  auto order = [&] {
    std::string s;
    for (int i = 0; i < t.List->Count(); ++i) {
      EXPECT_EQ(t.List->Item(i)->ItemIndex, i);
      for (std::size_t m = 0; m < made.size(); ++m)
        if (made[m] == t.List->Item(i)) s += static_cast<char>('a' + m);
    }
    return s;
  };
  // Only the items from the first changed place are renumbered: moves both ways, to the ends.
  t.List->PutItem(t.List->Item(1), 3);
  // The target place counts after the item is taken out: without b the list is a c d e, and b at 3
  // lands between d and e.
  EXPECT_EQ(order(), "acdbe");
  t.List->PutItem(t.List->Item(4), 0);
  EXPECT_EQ(order(), "eacdb");
  t.List->PutItem(t.List->Item(0), 9);  // past the end: the last place
  EXPECT_EQ(order(), "acdbe");
}

TEST(FrameList, LaysOutVisibleRowsAndDividersTopDown) {
  ListTree t;
  t.List->AddItem(u"one");
  t.List->InsertDivider(1, -1);  // default look: 7 pixels
  t.List->AddItem(u"three");
  TFrameListItem* hidden = t.List->InsertItem(1, u"hidden");
  // Four items exist by now, so index 4 equals the count and appends.
  t.List->InsertDivider(4, 10);
  EXPECT_EQ(t.List->InsertItem(-1, u"x"), nullptr);
  // With five items, 5 would be the last valid place. A refused insert returns null and leaves the
  // count alone.
  EXPECT_EQ(t.List->InsertItem(6, u"x"), nullptr);
  ASSERT_EQ(t.List->Count(), 5);
  for (int i = 0; i < 5; ++i) EXPECT_EQ(t.List->Item(i)->ItemIndex, i);
  hidden->SetFrameVisible(false);
  t.List->Layout();
  // Row 0 takes 6 pixels, the hidden row none (its -1 is not checked), the divider 7 from 6 to 13,
  // the next row 6 up to 19. The last divider's 10 bring the total to 29.
  const int tops[] = {0, -1, 6, 13, 19};
  for (int i : {0, 2, 3, 4}) EXPECT_EQ(t.List->Item(i)->GetBoundsRect().top, tops[i]) << i;
  EXPECT_EQ(t.List->Item(4)->Height, 10);
  EXPECT_EQ(t.List->Item(0)->Width, 100);
  EXPECT_EQ(t.List->TotalHeight, 29);
  EXPECT_EQ(t.List->GetHeight(100), 29);
}

TEST(FrameList, ArrowsSkipDividersAndDisabledRowsAndWrapOnlyWhenAsked) {
  ListTree t;
  t.List->InsertDivider(0, -1);
  for (const char16_t* s : {u"a", u"b", u"c", u"d"}) t.List->AddItem(s);
  t.List->InsertDivider(3, -1);        // a b - c d at 1 2 3 4 5
  t.List->Item(4)->SetEnabled(false);  // c
  t.List->AddItem(u"e")->SetSelectable(false);

  EXPECT_TRUE(t.Key(vkDown));
  EXPECT_EQ(t.Focused(), 1);
  EXPECT_TRUE(t.Key(vkDown));
  EXPECT_TRUE(t.Key(vkDown));
  EXPECT_EQ(t.Focused(), 5);  // past the divider and the disabled row
  // The key counts as handled even though the focus has nowhere to go.
  EXPECT_TRUE(t.Key(vkDown));
  EXPECT_EQ(t.Focused(), 5);  // no wrap, and the last row is not selectable
  t.List->WrapAround = 1;
  EXPECT_TRUE(t.Key(vkDown));
  EXPECT_EQ(t.Focused(), 1);  // the leading divider is skipped
  EXPECT_TRUE(t.Key(vkUp));
  EXPECT_EQ(t.Focused(), 5);
  t.Key(vkHome);
  EXPECT_EQ(t.Focused(), 1);
  t.Key(vkEnd);
  EXPECT_EQ(t.Focused(), 5);
  // Seven items: the two dividers at 0 and 3 keep their places in the string, and the selection
  // has followed the focus to d at 5.
  EXPECT_EQ(t.Selection(), ".....x.");
}

TEST(FrameList, ShiftExtendsCtrlMovesAndCtrlSpaceToggles) {
  ListTree t;
  for (int i = 0; i < 6; ++i) t.List->AddItem(u"row");
  t.List->MultiSelect = 1;
  t.Key(vkDown);
  t.Key(vkDown);
  EXPECT_EQ(t.Selection(), ".x....");
  // The plain Down left the anchor on row 1. Shift selects from there to the focus: 1 to 3 after
  // two presses, and back to 1 to 2 after the Up.
  t.Key(vkDown, ssShift);
  t.Key(vkDown, ssShift);
  EXPECT_EQ(t.Selection(), ".xxx..");
  t.Key(vkUp, ssShift);
  EXPECT_EQ(t.Selection(), ".xx...");
  // Ctrl moves the focus from 2 to 4 and leaves the selection as it was.
  t.Key(vkDown, ssCtrl);
  t.Key(vkDown, ssCtrl);
  EXPECT_EQ(t.Focused(), 4);
  EXPECT_EQ(t.Selection(), ".xx...");
  // The toggle takes effect although the key is reported as not handled.
  EXPECT_FALSE(t.Key(vkSpace, ssCtrl));
  EXPECT_EQ(t.Selection(), ".xx.x.");
  // Ctrl+Shift spreads the anchor's (the toggled row's) state over the range.
  t.Key(vkDown, ssCtrl | ssShift);
  EXPECT_EQ(t.Selection(), ".xx.xx");
  // A key without modifiers drops the whole selection for the row it lands on.
  t.Key(vkHome);
  EXPECT_EQ(t.Selection(), "x.....");

  // Without multi-select the modifiers select plainly.
  t.List->MultiSelect = 0;
  t.Key(vkDown, ssShift);
  EXPECT_EQ(t.Selection(), ".x....");
}

TEST(FrameList, MouseClicksSelectByModifierAndHoverTracks) {
  ListTree t;
  for (int i = 0; i < 5; ++i) t.List->AddItem(u"row");
  t.List->MultiSelect = 1;
  int clicks = 0;
  struct Counter : TEventHandler {
    int* N;
    void HandleEvent(TRefObject* s, std::int32_t tag, std::intptr_t p) override {
      TEventHandler::HandleEvent(s, tag, p);
      ++*N;
    }
  };
  auto counter = MakeRef<Counter>();
  counter->N = &clicks;
  t.List->Item(3)->GetEvents()->Subscribe(ceClick, counter.Get());

  t.Mouse(1, mkDown);
  t.Mouse(1, mkUp);
  EXPECT_EQ(t.Selection(), ".x...");
  t.Mouse(3, mkDown, ssShift);
  t.Mouse(3, mkUp, ssShift);
  EXPECT_EQ(t.Selection(), ".xxx.");
  // Row 1 was clicked as well, but the handler is subscribed to row 3 alone.
  EXPECT_EQ(clicks, 1);
  t.Mouse(0, mkDown, ssCtrl);
  // Ctrl toggles on the press itself; no release is sent here.
  EXPECT_EQ(t.Selection(), "xxxx.");
  t.Mouse(0, mkDown, ssCtrl);
  EXPECT_EQ(t.Selection(), ".xxx.");
  // A plain press on a row of the selection keeps it until the release collapses it.
  t.Mouse(2, mkDown);
  EXPECT_EQ(t.Selection(), ".xxx.");
  t.Mouse(2, mkUp);
  EXPECT_EQ(t.Selection(), "..x..");
  EXPECT_EQ(t.Focused(), 2);

  t.List->HotTrack = 1;
  t.Mouse(4, mkMove);
  EXPECT_EQ(t.Focused(), 4);
  t.List->Item(4)->MouseLeave();
  EXPECT_EQ(t.Focused(), -1);
}

TEST(FrameList, RemovingTheFocusedRowFocusesTheNextOrElseThePrevious) {
  ListTree t;
  for (int i = 0; i < 3; ++i) t.List->AddItem(u"row");
  t.List->InsertDivider(3, -1);
  t.Key(vkDown);
  t.Key(vkDown);
  // The old row 2 moves up to index 1 and takes the focus.
  t.List->Item(1)->Free();
  EXPECT_EQ(t.Focused(), 1);
  EXPECT_EQ(t.List->Count(), 3);
  t.List->Item(1)->Free();  // only a divider follows
  EXPECT_EQ(t.Focused(), 0);
  // The anchor moves along with the focus, so it does not keep pointing at the freed row.
  EXPECT_EQ(t.List->AnchorItem, t.List->Item(0));
  t.List->Clear();
  EXPECT_EQ(t.List->Count(), 0);
  EXPECT_EQ(t.Focused(), -1);
  EXPECT_EQ(t.List->AnchorItem, nullptr);
}

TEST(FrameList, TabStopMovesToTheFocusedRowAndUpdatesNest) {
  ListTree t;
  t.List->AddItem(u"a");
  // The list is the tab stop until a row has the focus; then that row takes over, so Tab does not
  // stop at both.
  EXPECT_TRUE(t.List->GetTabStop());
  t.Key(vkDown);
  EXPECT_FALSE(t.List->GetTabStop());
  EXPECT_TRUE(t.List->Item(0)->GetTabStop());
  // No update was begun, so ending one must throw.
  EXPECT_ANY_THROW(t.List->EndUpdate());
}

TEST(FrameList, ANewCaptionTextSignalsTheList) {
  ListTree t;
  TFrameListItem* item = t.List->AddItem(u"old");
  int signals = 0;
  struct Counter : TEventHandler {
    int* N;
    void HandleEvent(TRefObject* s, std::int32_t tag, std::intptr_t p) override {
      TEventHandler::HandleEvent(s, tag, p);
      ++*N;
    }
  };
  auto counter = MakeRef<Counter>();
  counter->N = &signals;
  // Subscribed after the row was added, so the count covers the text change alone.
  t.List->GetEvents()->Subscribe(ceSignal, counter.Get());
  // A stale measure the new text must replace.
  item->CachedHeights[0] = {100, 999};
  // If this entry survived the new text, GetHeight(100) would answer 999 and not the 6 pixels of
  // the margins.
  item->CachedHeightCount = 1;
  item->GetCaption()->SetText(u"a new text");
  EXPECT_EQ(signals, 1);
  EXPECT_EQ(item->GetHeight(100), 6);
  EXPECT_EQ(item->Height, 6);
}

// A theme whose item font names its arguments in the text colour: red 255 for a disabled row,
// green the item state, blue 1 for the focused look.
class ArgumentTheme : public TListTheme {
 public:
  ArgumentTheme() : TListTheme(nullptr) {}
  void ItemFont(bool focusedLook, bool enabled, std::uint32_t state, TFontParams& font) override {
    font = {};
    // The state is cut to its low 8 bits to fit the green channel.
    font.TextColor = FColor(enabled ? 0 : 255, static_cast<std::uint8_t>(state), focusedLook);
  }
};

TEST(FrameList, CaptionsFollowTheRowsEnabledFocusedAndSelectedState) {
  ListTree t;
  t.List->Theme = MakeRef<ArgumentTheme>();
  for (const char16_t* text : {u"a", u"b", u"c"}) t.List->AddItem(text);
  // Reads the colour stored in the caption, so a step passes when the list has passed the change
  // on to the caption.
  auto captionColour = [&](int index) { return t.List->Item(index)->GetCaption()->Font.TextColor; };
  struct Step {
    const char* What;
    std::function<void()> Do;
    int Index;
    TFColor Expected;
  };
  // Each step builds on the state the earlier ones left. Row 0, for example, ends with blue 1 and
  // no green because the list still has the focus while the row has lost focus and selection.
  const Step steps[] = {
      {"disabled", [&] { t.List->Item(2)->SetEnabled(false); }, 2, FColor(255, 0, 0)},
      {"enabled again", [&] { t.List->Item(2)->SetEnabled(true); }, 2, FColor(0, 0, 0)},
      {"a list's parent disabled", [&] { t.List->SetEnabled(false); }, 1, FColor(255, 0, 0)},
      {"and enabled", [&] { t.List->SetEnabled(true); }, 1, FColor(0, 0, 0)},
      {"focused by key", [&] { t.Key(vkDown); }, 0, FColor(0, isFocused | isSelected, 0)},
      {"the list focused", [&] { t.List->SetFocus(); }, 0, FColor(0, isFocused | isSelected, 1)},
      {"focus moved on: new row", [&] { t.Key(vkDown); }, 1, FColor(0, isFocused | isSelected, 1)},
      {"focus moved on: old row", [] {}, 0, FColor(0, 0, 1)},
      {"selected by hand", [&] { t.List->Item(2)->SetSelected(true); }, 2,
       FColor(0, isSelected, 1)},
      {"the list unfocused", [&] { t.Root->SetFocusedFlag(false); }, 2, FColor(0, isSelected, 0)},
  };
  for (const Step& step : steps) {
    step.Do();
    EXPECT_EQ(captionColour(step.Index), step.Expected) << step.What;
  }
}

TEST(ListTheme, HighlightColoursFollowFocusAndSelection) {
  TListTheme theme(nullptr);
  // Without a sheet: plain rows are not filled; highlighted rows are, with edges a quarter of
  // the way from the fill (black) to the text colour.
  theme.TextColor = FColor(200, 100, 0);
  EXPECT_FALSE(theme.ItemLook(true, true, 0).Fill);
  const TListItemLook look = theme.ItemLook(true, true, isSelected);
  EXPECT_TRUE(look.Fill);
  EXPECT_TRUE(look.Edges);
  // A quarter of 200 is 50 and a quarter of 100 is 25.
  EXPECT_EQ(look.EdgeColor, FColor(50, 25, 0));
  // A disabled row keeps its highlight fill but loses the edges, even when it is both selected and
  // focused.
  const TListItemLook disabled = theme.ItemLook(true, false, isSelected | isFocused);
  EXPECT_TRUE(disabled.Fill);
  EXPECT_FALSE(disabled.Edges);
}

}  // namespace
}  // namespace kyvtest
