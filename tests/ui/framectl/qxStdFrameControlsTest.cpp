/*
 * Exercises push buttons, check boxes, radio buttons, scroll bars and speed buttons on a probe
 * frame tree and checks their state together with the click and signal events they raise. A
 * typical case builds a tree, puts controls under its root, sets them up, attaches a counter and
 * only then acts, so that events from the set-up are not counted. Keys go in either through the
 * root's dispatch or straight to a control's key method. Table-driven cases build a new tree for
 * each row, because focus and the default and cancel roles belong to the form and would otherwise
 * carry over.
 */
#include "ui/framectl/qxStdFrameControls.h"

#include <gtest/gtest.h>

#include <stdexcept>

#include "core/streams/qxStream.h"
#include "tests/ui/frames/FrameProbes.h"
#include "ui/styles/qxControlStyles.h"
#include "ui/styles/qxFrameControlStyles.h"

namespace kyvtest {
namespace {

using namespace kyv;

// Counts the events of one control and runs an optional action on a click.
class Counter : public TEventHandler {
 public:
  int Clicks = 0;
  int Signals = 0;
  // May stay empty: the handler tests it first, since calling an empty std::function throws.
  std::function<void()> OnClick;
  void HandleEvent(TRefObject* sender, std::int32_t tag, std::intptr_t param) override {
    TEventHandler::HandleEvent(sender, tag, param);
    if (tag == ceClick) {
      // Counted before the action runs, so a click whose action throws is still counted.
      ++Clicks;
      if (OnClick) OnClick();
    }
    if (tag == ceSignal) ++Signals;
  }
};

// Counts only what happens after this call, so subscribe once the control is set up. The caller
// reads the totals through the returned reference.
TRef<Counter> Watch(TFrameControl* c) {
  auto counter = MakeRef<Counter>();
  c->GetEvents()->SubscribeMany({ceClick, ceSignal}, counter.Get());
  return counter;
}

// Has no caption control: code that asks for one gets null. Radio and Speed below do the same.
class Box : public TFrameCheckBox {
 public:
  using TFrameCheckBox::TFrameCheckBox;
  TFrameControl* CaptionControl() override { return nullptr; }
};
class Radio : public TFrameRadioButton {
 public:
  using TFrameRadioButton::TFrameRadioButton;
  TFrameControl* CaptionControl() override { return nullptr; }
};
class Speed : public TFrameSpeedButton {
 public:
  using TFrameSpeedButton::TFrameSpeedButton;
  TFrameControl* CaptionControl() override { return nullptr; }
};
class Bar : public TFrameScrollBar {
 public:
  using TFrameScrollBar::TFrameScrollBar;
  int Layouts = 0;
  // Replaces the base layout without calling it, so a request is only counted and no parts are
  // placed.
  void UpdateLayout() override { ++Layouts; }
};

// Sends one key event from the root down, as a form would, and returns the raw handled flag.
// Non-zero means handled; compare it with zero, not with one.
std::uint8_t Press(TFrameControl* root, std::uint16_t key, std::uint8_t state = ksDown) {
  auto data = MakeRef<TKeyboardData>();
  data->Key = key;
  data->State = state;
  root->DispatchKey(data.Get());
  return data->Handled;
}

// Enter goes to the focused button, or to the default button when no button has the focus. A
// disabled focused button does not pass Enter on to the default one (row 4). Escape clicks an
// enabled cancel button, yet the key is still reported as not handled (row 8). Key-up and
// character events click nothing.
TEST(FrameButtons, EnterAndEscapeClickTheFormsButtons) {
  enum Focus { NoFocus, OnFocusedButton, OnOtherControl };
  struct Case {
    Focus FocusAt;
    bool HasDefault, DefaultEnabled, FocusedEnabled, HasCancel, CancelEnabled;
    std::uint16_t Key;
    std::uint8_t State;
    int WantFocused, WantDefault, WantCancel;
    bool WantHandled;
  } cases[] = {
      {OnFocusedButton, true, true, true, false, false, 13, ksDown, 1, 0, 0, true},
      {NoFocus, true, true, true, false, false, 13, ksDown, 0, 1, 0, true},
      {OnOtherControl, true, true, true, false, false, 13, ksDown, 0, 1, 0, true},
      {NoFocus, true, false, true, false, false, 13, ksDown, 0, 0, 0, false},
      {OnFocusedButton, true, true, false, false, false, 13, ksDown, 0, 0, 0, false},
      {NoFocus, false, true, true, false, false, 13, ksDown, 0, 0, 0, false},
      {NoFocus, true, true, true, false, false, 13, ksUp, 0, 0, 0, false},
      {NoFocus, true, true, true, false, false, 13, ksChar, 0, 0, 0, false},
      {NoFocus, true, true, true, true, true, 27, ksDown, 0, 0, 1, false},
      {NoFocus, true, true, true, true, false, 27, ksDown, 0, 0, 0, false},
      {NoFocus, true, true, true, false, false, 27, ksDown, 0, 0, 0, false},
      {NoFocus, true, true, true, true, true, 32, ksDown, 0, 0, 0, false},
  };
  int row = 0;
  for (const Case& c : cases) {
    // Prints the row, counted from 0, with a failure; the expectations alone would not tell which
    // case broke.
    SCOPED_TRACE(row++);
    ProbeTree t;
    auto* focused = new TFrameButton(t.Root->NewChildFrame());
    auto* def = new TFrameButton(t.Root->NewChildFrame());
    auto* cancel = new TFrameButton(t.Root->NewChildFrame());
    Probe* other = t.Add(t.Root.Get(), "other", {0, 0, 5, 5});
    other->SetTabStop(true);
    ASSERT_EQ(focused->Helper, def->Helper);  // one helper per form
    def->SetDefault(c.HasDefault);
    def->SetEnabled(c.DefaultEnabled);
    focused->SetEnabled(c.FocusedEnabled);
    cancel->SetCancel(c.HasCancel);
    cancel->SetEnabled(c.CancelEnabled);
    // The enabled states are already set here, so in row 4 the focus is requested for a button
    // that is disabled.
    if (c.FocusAt == OnFocusedButton) focused->SetFocus();
    if (c.FocusAt == OnOtherControl) other->SetFocus();
    // Attached last, so signals raised by the role, enabled and focus changes above stay out of
    // the counts.
    auto wf = Watch(focused), wd = Watch(def), wc = Watch(cancel);
    EXPECT_EQ(Press(t.Root.Get(), c.Key, c.State) != 0, c.WantHandled);
    EXPECT_EQ(wf->Clicks, c.WantFocused);
    EXPECT_EQ(wd->Clicks, c.WantDefault);
    EXPECT_EQ(wc->Clicks, c.WantCancel);
  }
}

TEST(FrameButtons, RolesFollowFocusAndDisposal) {
  ProbeTree t;
  auto* a = new TFrameButton(t.Root->NewChildFrame());
  auto* b = new TFrameButton(t.Root->NewChildFrame());
  // Taken from the button that survives, because the helper is still inspected after the other
  // button has been freed.
  TButtonHelper* helper = a->Helper;
  b->SetDefault(true);
  EXPECT_TRUE(b->IsDefault());
  // With no button focused the default button shows the default look itself; a focused button
  // takes that look over below, while the role stays where it was.
  EXPECT_TRUE(b->ShowsDefault());
  a->SetFocus();
  EXPECT_EQ(helper->FocusedButton, a);
  EXPECT_TRUE(a->ShowsDefault());
  EXPECT_FALSE(b->ShowsDefault());  // another button has the focus
  b->SetFocus();
  EXPECT_EQ(helper->FocusedButton, b);
  a->SetDefault(false);  // not the default: no change
  EXPECT_TRUE(b->IsDefault());

  // Releasing the focused default button clears both roles; Enter then finds no target.
  auto wa = Watch(a);
  // The index is read while the button is alive, and the button is detached from the root before
  // it is freed.
  t.Root->RemoveChildAt(b->Index);
  b->Free();
  EXPECT_EQ(helper->FocusedButton, nullptr);
  EXPECT_EQ(helper->DefaultButton, nullptr);
  EXPECT_FALSE(Press(t.Root.Get(), 13));
  EXPECT_EQ(wa->Clicks, 0);
}

TEST(FrameButtons, SizingAndDownChangeOnlyWhenDifferent) {
  ProbeTree t;
  auto* b = new TFrameButton(t.Root->NewChildFrame());
  EXPECT_EQ(b->WidthSizing, 3);
  EXPECT_EQ(b->HeightSizing, 3);
  EXPECT_TRUE(b->GetTabStop());
  auto w = Watch(b);
  // Both values are already 3, so neither setter may signal. The two real changes that follow
  // signal once each, which gives 2.
  b->SetWidthSizing(3);
  b->SetHeightSizing(3);
  EXPECT_EQ(w->Signals, 0);
  b->SetWidthSizing(bsFollowCaption);
  b->SetHeightSizing(bsAtLeastStyle);
  EXPECT_EQ(w->Signals, 2);
  EXPECT_EQ(b->WidthSizing, bsFollowCaption);
  b->SetDown(true);
  EXPECT_TRUE(b->Down);
  EXPECT_EQ(w->Signals, 2);  // the pressed look only repaints
}

TEST(FrameCheckBox, ToggleFollowsTheCycleTable) {
  struct Case {
    bool AllowGrayed, GrayedBeforeChecked;
    // Indexed by the old state. Row 1 runs 0, 2, 1, 0 and row 0 runs 0, 1, 2, 0. Without graying a
    // box that is already in state 1 still gets out: to 2 if graying comes before checked, to 0 if
    // not, and no entry leads back to 1.
    std::uint8_t Next[3];  // from 0, 1, 2
  } cases[] = {
      {true, true, {1, 2, 0}},
      {true, false, {2, 0, 1}},
      {false, true, {2, 2, 0}},
      {false, false, {2, 0, 0}},
  };
  for (const Case& c : cases) {
    // Runs to 3, one past the table, to cover a state value outside the cycle.
    for (std::uint8_t from = 0; from < 4; ++from) {
      SCOPED_TRACE(testing::Message() << c.AllowGrayed << c.GrayedBeforeChecked << int(from));
      ProbeTree t;
      auto* box = new Box(t.Root->NewChildFrame());
      box->AllowGrayed = c.AllowGrayed;
      box->GrayedBeforeChecked = c.GrayedBeforeChecked;
      // Written straight to the field, because 3 is not a state the cycle produces, and before the
      // counter is attached.
      box->State = from;
      auto w = Watch(box);
      box->Toggle();
      // The bound also keeps the lookup inside the three entries when the old state is 3.
      std::uint8_t want = from < 3 ? c.Next[from] : from;  // an unknown state stays
      EXPECT_EQ(box->State, want);
      EXPECT_EQ(w->Signals, want != from ? 1 : 0);
      // The click is raised even when the state stays the same, as it does from 3; only the signal
      // depends on a change.
      EXPECT_EQ(w->Clicks, 1);
    }
  }
}

TEST(FrameCheckBox, SpaceTogglesAnEnabledAutoToggleBox) {
  struct Case {
    bool Enabled, AutoToggle;
    std::uint16_t Key;
    std::uint8_t KeyState;
    std::uint8_t WantState;
    int WantClicks;
    bool WantHandled;
  } cases[] = {
      {true, true, 32, ksDown, 2, 1, true},
      {true, false, 32, ksDown, 0, 1, true},  // clicks without changing
      {false, true, 32, ksDown, 0, 0, false},
      {true, true, 32, ksUp, 0, 0, false},
      {true, true, 13, ksDown, 0, 0, false},
  };
  for (const Case& c : cases) {
    ProbeTree t;
    auto* box = new Box(t.Root->NewChildFrame());
    EXPECT_TRUE(box->GetTabStop());
    box->AutoToggle = c.AutoToggle;
    // Focused while still enabled and disabled afterwards, so the third row has a box that lost
    // its enabled state after the focus request.
    box->SetFocus();
    box->SetEnabled(c.Enabled);
    auto w = Watch(box);
    auto key = MakeRef<TKeyboardData>();
    key->Key = c.Key;
    key->State = c.KeyState;
    // Called directly, not through the root, so the key-up row shows that the method checks the
    // key state itself.
    box->KeyDown(key.Get());
    EXPECT_EQ(box->State, c.WantState);
    EXPECT_EQ(w->Clicks, c.WantClicks);
    EXPECT_EQ(key->Handled != 0, c.WantHandled);
  }
  ProbeTree t;
  auto* box = new Box(t.Root->NewChildFrame());
  // The grayed state does not count as checked, and checking from there goes straight to the
  // checked state.
  box->SetState(cbGrayed);
  EXPECT_FALSE(box->IsChecked());
  box->SetChecked(true);
  EXPECT_EQ(box->State, cbChecked);
  EXPECT_TRUE(box->IsChecked());
}

class StyledRoot : public TFrameControl {
 public:
  StyledRoot(TDrawFrame* frame, TControlStyles* styles) : TFrameControl(frame), Styles(styles) {}
  TControlStyles* GetStyles() override { return Styles; }
  // Not owned. The style object has to outlive this root; in the test below it is declared earlier
  // and therefore destroyed later.
  TControlStyles* Styles;
};

TEST(FrameCheckBox, DisabledBoxesAndRadioButtonsWriteInTheShadowColour) {
  auto stream = MakeRef<TStringStream>(std::string(BuiltInStyleSheet()));
  TRef<TStylesStore> store = TStylesStore::Create(stream.Get(), StyleSchemeName(0));
  // Stops the test here, since the store is needed to build the styles.
  ASSERT_NE(store.Get(), nullptr);
  TFrameUpdateScope bracket;
  auto device = MakeRef<ProbeDevice>();
  auto styles = MakeRef<TControlStyles>(store.Get(), *device);
  styles->Shadow3D = 0x80123456;  // the alpha part is not used
  auto root = TRef<StyledRoot>::Adopt(new StyledRoot(CreateRootFrame(device.Get()), styles.Get()));
  TFrameControl* controls[] = {new Box(root->NewChildFrame()), new Radio(root->NewChildFrame())};
  for (TFrameControl* c : controls) {
    TFontParams enabled, disabled;
    // Read before disabling, so that size and name are compared with the same control's own values
    // and only the colour may differ.
    c->GetFontParams(enabled);
    c->SetEnabled(false);
    c->GetFontParams(disabled);
    // The colour 0x80123456 splits into 0x12 red, 0x34 green and 0x56 blue; the top byte 0x80 is
    // left out.
    EXPECT_EQ(disabled.TextColor.R, 0x12);
    EXPECT_EQ(disabled.TextColor.G, 0x34);
    EXPECT_EQ(disabled.TextColor.B, 0x56);
    EXPECT_EQ(disabled.Size, enabled.Size);
    EXPECT_EQ(disabled.Name, enabled.Name);
  }
}

TEST(FrameRadioButton, CheckingUnchecksOnlyRadioSiblingsOfTheSameParent) {
  ProbeTree t;
  auto* a = new Radio(t.Root->NewChildFrame());
  auto* b = new Radio(t.Root->NewChildFrame());
  auto* box = new Box(t.Root->NewChildFrame());
  Probe* panel = t.Add(t.Root.Get(), "panel", {0, 0, 50, 50});
  // Sits under the panel, not under the root, so it forms a group of its own and stays checked
  // whatever its cousins do.
  auto* inner = new Radio(panel->NewChildFrame());
  box->SetChecked(true);
  inner->SetChecked(true);
  a->SetChecked(true);
  // 3 against 2: the unchecked button lacks only the lowest bit.
  EXPECT_EQ(a->FocusKinds(), 3u);
  EXPECT_EQ(b->FocusKinds(), 2u);  // Tab stops only at the checked one
  b->SetChecked(true);
  EXPECT_FALSE(a->Checked);
  EXPECT_TRUE(b->Checked);
  EXPECT_TRUE(box->IsChecked());
  EXPECT_TRUE(inner->Checked);

  // Moving the focus checks the receiver; unchecking the focused one drops the focus.
  auto wa = Watch(a);
  a->Select();
  EXPECT_TRUE(a->Checked);
  EXPECT_FALSE(b->Checked);
  EXPECT_EQ(wa->Clicks, 1);
  EXPECT_EQ(t.Root->FocusedChild, a);
  a->SetChecked(false);
  EXPECT_EQ(t.Root->FocusedChild, nullptr);
}

TEST(FrameScrollBar, SetParamsClampsAndIgnoresRepeats) {
  ProbeTree t;
  auto* bar = new Bar(t.Root->NewChildFrame(), 1);
  EXPECT_FALSE(bar->IsVertical());
  EXPECT_EQ(bar->AcceptsWheel, 0);
  EXPECT_FLOAT_EQ(bar->SmallStep, 0.01f);
  EXPECT_FLOAT_EQ(bar->LargeStep, 0.1f);
  auto w = Watch(bar);
  // The position is clamped from -0.5 to 0 and the page size from 1.5 to 1. One call gives one
  // signal and one layout, however many values it sets.
  bar->SetParams(-0.5f, 1.5f, true);
  EXPECT_EQ(bar->Position, 0.0f);
  EXPECT_EQ(bar->PageSize, 1.0f);
  EXPECT_EQ(w->Signals, 1);
  EXPECT_EQ(bar->Layouts, 1);
  // The comparison comes after clamping: -2 and 3 become 0 and 1, which are already stored, so
  // there is neither signal nor layout.
  bar->SetParams(-2.0f, 3.0f, true);  // clamps to what is stored
  EXPECT_EQ(w->Signals, 1);
  EXPECT_EQ(bar->Layouts, 1);
  // False as the last argument holds back the signal only; the layout is still updated.
  bar->SetParams(0.25f, 0.5f, false);
  EXPECT_EQ(bar->Position, 0.25f);
  EXPECT_EQ(bar->Layouts, 2);
  EXPECT_EQ(w->Signals, 1);
  // NaN fails every ordered comparison, so a plain range check could let it through; here it ends
  // as 0. Going from 0.25 to 0 is a change and raises the second signal.
  bar->SetParams(std::nanf(""), 0.5f, true);
  EXPECT_EQ(bar->Position, 0.0f);
  // These repeat the initial steps and add no signal, so the total stays 2; the new values further
  // down add one each and make 4.
  bar->SetSmallStep(0.01f);
  bar->SetLargeStep(0.1f);
  EXPECT_EQ(w->Signals, 2);
  bar->SetSmallStep(0.05f);
  bar->SetLargeStep(0.2f);
  EXPECT_EQ(w->Signals, 4);
  // Kind 1 above is horizontal, while 0 and 2 are both vertical.
  for (std::uint8_t kind : {0, 2})
    EXPECT_TRUE((new Bar(t.Root->NewChildFrame(), kind))->IsVertical());
}

TEST(FrameSpeedButton, MainClickTogglesOnlyWithoutDropDown) {
  struct Case {
    // Row 1 is the special one: with a drop-down part the main click leaves the button up although
    // toggling is on. The click event comes in all three rows.
    bool HasDropDown, Toggles, WantDown;
  } cases[] = {{false, true, true}, {true, true, false}, {false, false, false}};
  for (const Case& c : cases) {
    ProbeTree t;
    auto* s = new Speed(t.Root->NewChildFrame());
    EXPECT_TRUE(s->Flat);
    EXPECT_FALSE(s->GetTabStop());
    s->HasDropDown = c.HasDropDown;
    s->Toggles = c.Toggles;
    auto w = Watch(s);
    s->ButtonClick();
    EXPECT_EQ(s->Down, c.WantDown);
    EXPECT_EQ(w->Signals, c.WantDown ? 1 : 0);
    EXPECT_EQ(w->Clicks, 1);
  }
}

TEST(FrameSpeedButton, ClickPartIsSetDuringTheClickAndResetAfterAThrow) {
  ProbeTree t;
  auto* s = new Speed(t.Root->NewChildFrame());
  auto w = Watch(s);
  std::vector<int> parts;
  // Runs inside the click, so it records the part that is set at that moment; after the call the
  // value is already back to none.
  w->OnClick = [&] { parts.push_back(s->ClickPart); };
  s->Click();
  s->DropDownClick();
  EXPECT_EQ(parts, (std::vector<int>{cpMain, cpDropDown}));
  EXPECT_EQ(s->ClickPart, cpNone);
  // The exception has to reach the caller and the part must still be reset, or a later event would
  // look like part of the old click.
  w->OnClick = [] { throw std::runtime_error("handler"); };
  EXPECT_THROW(s->Click(), std::runtime_error);
  EXPECT_EQ(s->ClickPart, cpNone);
  EXPECT_THROW(s->DropDownClick(), std::runtime_error);
  EXPECT_EQ(s->ClickPart, cpNone);
}

TEST(FrameControlHooks, StripAmpersandsAndFocusHelper) {
  struct Case {
    const char16_t* In;
    const char16_t* Want;
  } cases[] = {
      {u"A&&B", u"A&B"}, {u"&File", u"File"}, {u"Sa&ve", u"Save"},
      {u"end&", u"end"}, {u"&&&x", u"&x"},    {u"", u""},
  };
  for (const Case& c : cases) EXPECT_EQ(StripAmpersands(c.In), c.Want);

  // Installs the caption filter checked on the next line, so it has to run first.
  qxStdFrameControlsInitialization();
  EXPECT_EQ(CaptionTextFilter, &StripAmpersands);
  ProbeTree t;
  Probe* child = t.Add(t.Root.Get(), "c", {0, 0, 5, 5});
  TFocusHelper* helper = FocusHelperHook(child);
  ASSERT_NE(helper, nullptr);
  // Child and root get the same helper, so the focus display state is shared across the tree.
  EXPECT_EQ(FocusHelperHook(t.Root.Get()), helper);
  EXPECT_TRUE(helper->FocusVisible());
  EXPECT_EQ(ButtonCreator, nullptr);
}

}  // namespace
}  // namespace kyvtest
