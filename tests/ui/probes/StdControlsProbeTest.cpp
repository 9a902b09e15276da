// Probes of the standard frame controls, the frame panel and the frame image from the outside:
// the key, click and state tables of the controls and the image's alpha hit test.
#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <stdexcept>
#include <string>

#include "core/streams/qxStream.h"
#include "image/bitmaps/SysBitmap.h"
#include "image/bitmaps/qxPixelFormat.h"
#include "image/store/SysImage.h"
#include "tests/ui/probes/DrawnTreeProbe.h"
#include "ui/framectl/qxCommFrameControls.h"
#include "ui/framectl/qxFrameCaption.h"
#include "ui/framectl/qxStdFrameControls.h"
#include "ui/styles/qxControlStyles.h"

namespace kyvprobe {
namespace {

using namespace kyv;

// Counts notifications per (sender, event id).
class ControlsCounter : public TEventHandler {
 public:
  std::map<std::pair<TRefObject*, std::int32_t>, int> Seen;
  void HandleEvent(TRefObject* sender, std::int32_t tag, std::intptr_t param) override {
    TEventHandler::HandleEvent(sender, tag, param);
    ++Seen[{sender, tag}];
  }
  // A pair that was never notified is added with a count of 0, so asking for it is harmless.
  int Of(TRefObject* sender, std::int32_t id) { return Seen[{sender, id}]; }
  void Watch(TFrameControl* c, std::initializer_list<std::int32_t> ids) {
    for (auto id : ids) c->GetEvents()->Subscribe(id, this);
  }
};

class Box : public TFrameCheckBox {
 public:
  using TFrameCheckBox::TFrameCheckBox;
  // No caption control, so the tests of this class see only what the box itself does. Radio and
  // Speed do the same.
  TFrameControl* CaptionControl() override { return nullptr; }
};
class Radio : public TFrameRadioButton {
 public:
  using TFrameRadioButton::TFrameRadioButton;
  TFrameControl* CaptionControl() override { return nullptr; }
};
class Bar : public TFrameScrollBar {
 public:
  // Kind 1 is a horizontal bar; the kind can still be changed afterwards through the Kind field.
  Bar(TDrawFrame* frame) : TFrameScrollBar(frame, 1) {}
  int Layouts = 0;
  // Counts and leaves out the base call, so the tests see how often a layout was asked for.
  void UpdateLayout() override { ++Layouts; }
};
class Speed : public TFrameSpeedButton {
 public:
  using TFrameSpeedButton::TFrameSpeedButton;
  TFrameControl* CaptionControl() override { return nullptr; }
};

// Returns an owned reference, so a test can still read Handled after the dispatch. The codes used
// are 32 for space, 13 for Enter, 27 for Escape and 65 for a key without a role.
TRef<TKeyboardData> Key(std::uint16_t code, std::uint8_t state, std::uint8_t shift = 0) {
  auto k = MakeRef<TKeyboardData>();
  k->Key = code;
  k->State = state;
  k->Shift = shift;
  return k;
}

TEST(StdControlsProbe, CheckBoxCycleForAllFourFlagPairs) {
  struct Case {
    bool AllowGrayed, GrayedBeforeChecked;
    // The states after one toggle from 0 (unchecked), 1 (grayed) and 2 (checked). Both flags set
    // give the round 0, 1, 2, 0; AllowGrayed alone gives 0, 2, 1, 0. Without AllowGrayed a toggle
    // never leads to 1, and GrayedBeforeChecked only decides whether an existing 1 goes to 2 or to
    // 0.
    std::uint8_t From0, From1, From2;
  } const cases[] = {
      {true, true, 1, 2, 0},
      {true, false, 2, 0, 1},
      {false, true, 2, 2, 0},
      {false, false, 2, 0, 0},
  };
  for (const Case& c : cases) {
    BareTree tree;
    auto counter = MakeRef<ControlsCounter>();
    auto* box = new Box(tree.Root->NewChildFrame());
    box->SetSize(20, 20);
    counter->Watch(box, {ceSignal, ceClick});
    box->AllowGrayed = c.AllowGrayed;
    box->GrayedBeforeChecked = c.GrayedBeforeChecked;
    const std::uint8_t want[3] = {c.From0, c.From1, c.From2};
    // Runs one past the last real state: a 3 is not in the cycle and must stay 3.
    for (std::uint8_t from = 0; from < 4; ++from) {
      box->SetState(from);
      box->Toggle();
      EXPECT_EQ(box->State, from < 3 ? want[from] : 3)
          << c.AllowGrayed << c.GrayedBeforeChecked << " from " << int(from);
      // The rule on its own has to agree with what Toggle stored, so both are held against the
      // same table.
      EXPECT_EQ(TFrameCheckBox::NextState(from, c.AllowGrayed, c.GrayedBeforeChecked),
                from < 3 ? want[from] : 3);
    }
    EXPECT_EQ(counter->Of(box, ceClick), 4);  // a click follows every toggle
    // Without AutoToggle the state stays and the click still comes.
    box->AutoToggle = false;
    box->SetState(0);
    // Read after SetState, which may signal itself, so that only the effect of Toggle is measured.
    int signals = counter->Of(box, ceSignal);
    box->Toggle();
    EXPECT_EQ(box->State, 0);
    EXPECT_EQ(counter->Of(box, ceClick), 5);
    EXPECT_EQ(counter->Of(box, ceSignal), signals);
    EXPECT_FALSE(box->IsChecked());
    box->SetState(1);
    EXPECT_FALSE(box->IsChecked());  // grayed is not checked
    // Starts from grayed: checking goes straight to 2 and does not take a step of the toggle
    // cycle.
    box->SetChecked(true);
    EXPECT_EQ(box->State, 2);
  }
}

TEST(StdControlsProbe, SpaceTogglesAFocusedEnabledBoxOnly) {
  BareTree tree;
  auto* box = new Box(tree.Root->NewChildFrame());
  box->SetSize(20, 20);
  box->SetFocus();
  auto space = Key(32, ksDown);
  tree.Root->DispatchKey(space.Get());
  EXPECT_TRUE(space->Handled);
  // From 0 with the flags untouched, one press leads to 2.
  EXPECT_EQ(box->State, 2);
  // The release of the key must not toggle again, or one keystroke would cancel itself.
  auto up = Key(32, ksUp);
  tree.Root->DispatchKey(up.Get());
  EXPECT_EQ(box->State, 2);
  box->SetEnabled(false);
  auto again = Key(32, ksDown);
  tree.Root->DispatchKey(again.Get());
  // The key is left unhandled, so others may still use it.
  EXPECT_FALSE(again->Handled);
  EXPECT_EQ(box->State, 2);
}

// Enter and Escape reach the buttons through the root's unhandled-key event.
TEST(StdControlsProbe, EnterAndEscapeRules) {
  enum Focus { None, First, Other };
  struct Case {
    const char* Name;
    // First puts the focus on the first button, Other on a child that is no button, and None
    // leaves it where it is.
    Focus FocusOn;
    bool FirstIsDefault, SecondIsDefault, SecondIsCancel, SecondDisabled;
    std::uint16_t Code;
    std::uint8_t State;
    int FirstClicks, SecondClicks;
    bool Handled;
  } const cases[] = {
      {"enter clicks the focused button", First, false, true, false, false, 13, ksDown, 1, 0, true},
      {"enter without a focused button", Other, false, true, false, false, 13, ksDown, 0, 1, true},
      {"enter with a disabled default", Other, false, true, false, true, 13, ksDown, 0, 0, false},
      {"enter with no roles", Other, false, false, false, false, 13, ksDown, 0, 0, false},
      {"enter key up", Other, false, true, false, false, 13, ksUp, 0, 0, false},
      {"escape clicks the cancel button", First, true, false, true, false, 27, ksDown, 0, 1, false},
      {"escape with a disabled cancel", First, true, false, true, true, 27, ksDown, 0, 0, false},
      {"other keys", Other, true, false, true, false, 65, ksDown, 0, 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    BareTree tree;
    auto counter = MakeRef<ControlsCounter>();
    auto* first = new TFrameButton(tree.Root->NewChildFrame());
    auto* second = new TFrameButton(tree.Root->NewChildFrame());
    // Takes the focus without being a button, which makes Enter fall back to the default button.
    Rec* other = tree.Add(tree.Root.Get(), "other", {0, 100, 50, 120});
    other->SetTabStop(true);
    for (auto* b : {first, second}) {
      b->SetSize(50, 20);
      counter->Watch(b, {ceClick});
    }
    // Buttons under one root share one helper. It holds the default, cancel and focused button, so
    // the roles can be settled between them.
    EXPECT_EQ(first->Helper, second->Helper);
    ASSERT_NE(first->Helper, nullptr);
    // Passing false to a button that does not hold the role changes nothing, so all three calls
    // can be made in every case.
    first->SetDefault(c.FirstIsDefault);
    second->SetDefault(c.SecondIsDefault);
    second->SetCancel(c.SecondIsCancel);
    if (c.SecondDisabled) second->SetEnabled(false);
    if (c.FocusOn == First) first->SetFocus();
    if (c.FocusOn == Other) other->SetFocus();
    EXPECT_EQ(first->Helper->FocusedButton, c.FocusOn == First ? first : nullptr);
    auto key = Key(c.Code, c.State);
    tree.Root->DispatchKey(key.Get());
    // In the first case the focused button wins over the default one: one click for the first,
    // none for the second.
    EXPECT_EQ(counter->Of(first, ceClick), c.FirstClicks);
    EXPECT_EQ(counter->Of(second, ceClick), c.SecondClicks);
    // Enter is marked handled when it clicked a button. Escape stays unhandled even when the
    // cancel button was clicked.
    EXPECT_EQ(key->Handled != 0, c.Handled);
  }
}

TEST(StdControlsProbe, DefaultLookAndADisposedDefaultButton) {
  BareTree tree;
  auto* a = new TFrameButton(tree.Root->NewChildFrame());
  auto* b = new TFrameButton(tree.Root->NewChildFrame());
  b->SetDefault(true);
  EXPECT_TRUE(b->IsDefault());
  EXPECT_TRUE(b->ShowsDefault());
  a->SetFocus();
  // The focused button takes over the default look, while b keeps the default role, as IsDefault
  // shows below.
  EXPECT_TRUE(a->ShowsDefault());
  EXPECT_FALSE(b->ShowsDefault());  // another button has the focus
  a->SetDefault(false);             // not the default: nothing changes
  EXPECT_TRUE(b->IsDefault());
  // Fetched while b is alive; the helper is still used after both buttons are gone.
  TButtonHelper* helper = b->Helper;
  // The button is taken out of the tree before its reference is dropped. The helper's plain
  // pointers must be cleared on the way, or Enter would reach a button that no longer exists.
  tree.Root->RemoveChildAt(b->Index);
  b->Release();
  EXPECT_EQ(helper->DefaultButton, nullptr);
  // Focus away from the button: Enter finds no target.
  tree.Root->RemoveChildAt(a->Index);
  a->Release();
  EXPECT_EQ(helper->FocusedButton, nullptr);
  auto enter = Key(13, ksDown);
  tree.Root->DispatchKey(enter.Get());
  EXPECT_FALSE(enter->Handled);
  // A released cancel button leaves its role too.
  auto* cancel = new TFrameButton(tree.Root->NewChildFrame());
  cancel->SetCancel(true);
  EXPECT_EQ(helper->CancelButton, cancel);
  // Setting the role twice must not count twice: one release below has to clear it.
  cancel->SetCancel(true);
  tree.Root->RemoveChildAt(cancel->Index);
  cancel->Release();
  EXPECT_EQ(helper->CancelButton, nullptr);
  auto escape = Key(27, ksDown);
  tree.Root->DispatchKey(escape.Get());
  EXPECT_FALSE(escape->Handled);
}

TEST(StdControlsProbe, ScrollBarParamsAreClampedAndChangeOnce) {
  BareTree tree;
  auto counter = MakeRef<ControlsCounter>();
  auto* bar = new Bar(tree.Root->NewChildFrame());
  counter->Watch(bar, {ceSignal});
  EXPECT_FALSE(bar->AcceptsWheel);
  EXPECT_FALSE(bar->IsVertical());
  EXPECT_FLOAT_EQ(bar->SmallStep, 0.01f);
  EXPECT_FLOAT_EQ(bar->LargeStep, 0.1f);
  // Both values are brought into 0 to 1: -0.5 becomes 0 and 1.5 becomes 1. That is one change, so
  // one layout and one signal.
  bar->SetParams(-0.5f, 1.5f, true);
  EXPECT_EQ(bar->Position, 0.0f);
  EXPECT_EQ(bar->PageSize, 1.0f);
  EXPECT_EQ(bar->Layouts, 1);
  EXPECT_EQ(counter->Of(bar, ceSignal), 1);
  // The comparison with the stored values comes after the clamping. Otherwise -0.5 would look
  // different from the stored 0 and cause another layout.
  bar->SetParams(-0.5f, 1.5f, true);  // clamps to what is stored: nothing
  bar->SetParams(0.0f, 1.0f, true);
  EXPECT_EQ(bar->Layouts, 1);
  EXPECT_EQ(counter->Of(bar, ceSignal), 1);
  bar->SetParams(0.25f, 0.5f, false);  // stored and laid out, but silent
  EXPECT_EQ(bar->Position, 0.25f);
  EXPECT_EQ(bar->Layouts, 2);
  EXPECT_EQ(counter->Of(bar, ceSignal), 1);
  // NaN makes every ordinary comparison false, so a plain clamp could let it through. It must not
  // be stored.
  bar->SetParams(std::nanf(""), std::nanf(""), true);
  EXPECT_FALSE(std::isnan(bar->Position));
  EXPECT_FALSE(std::isnan(bar->PageSize));
  bar->SetParams(-INFINITY, INFINITY, false);
  EXPECT_EQ(bar->Position, 0.0f);
  EXPECT_EQ(bar->PageSize, 1.0f);
  // Equal to the default, so there is no signal and the count still comes from the calls above.
  bar->SetSmallStep(0.01f);
  EXPECT_EQ(counter->Of(bar, ceSignal), 2);  // only the NaN call above signalled
  bar->SetSmallStep(0.05f);
  EXPECT_EQ(counter->Of(bar, ceSignal), 3);
}

TEST(StdControlsProbe, StripAmpersands) {
  struct Case {
    const char16_t* In;
    const char16_t* Out;
  } const cases[] = {{u"A&&B", u"A&B"}, {u"&File", u"File"}, {u"a&b&c", u"abc"},
                     {u"&&&x", u"&x"},  {u"x&", u"x"},       {u"&&&&", u"&&"},
                     {u"", u""},        {u"plain", u"plain"}};
  // Read from left to right, a pair gives one ampersand and a single one disappears. In "&&&x" the
  // first two give "&" and the third is dropped, which leaves "&x".
  for (const Case& c : cases) EXPECT_EQ(StripAmpersands(c.In), c.Out);
  EXPECT_EQ(CaptionTextFilter, &StripAmpersands);
}

TEST(StdControlsProbe, RadioButtonsExcludeOnlyTheirRadioSiblings) {
  BareTree tree;
  auto* r1 = new Radio(tree.Root->NewChildFrame());
  auto* box = new Box(tree.Root->NewChildFrame());
  auto* r2 = new Radio(tree.Root->NewChildFrame());
  // A parent of its own: the radio button inside it is no sibling of r1 and r2, so their choice
  // must not touch it.
  Rec* group = tree.Add(tree.Root.Get(), "group", {0, 0, 100, 100});
  auto* inner = new Radio(group->NewChildFrame());
  box->SetChecked(true);
  inner->SetChecked(true);
  r1->SetChecked(true);
  // Bit 0 is set only for the checked button of the group, which gives 3 against 2 for the
  // unchecked one.
  EXPECT_EQ(r1->FocusKinds(), 3u);
  EXPECT_EQ(r2->FocusKinds(), 2u);
  r2->SetChecked(true);
  EXPECT_FALSE(r1->Checked);
  EXPECT_TRUE(r2->Checked);
  // A check box between the radio buttons shares their parent and still keeps its state, so the
  // kind of control counts as well as the parent.
  EXPECT_TRUE(box->IsChecked());
  EXPECT_TRUE(inner->Checked);
  // Becoming the focused child checks the button.
  tree.Root->SetFocusedChild(r1);
  EXPECT_TRUE(r1->Checked);
  EXPECT_FALSE(r2->Checked);
  // Unchecking the focused child clears the parent's focused child.
  r1->SetChecked(false);
  EXPECT_EQ(tree.Root->FocusedChild, nullptr);
}

TEST(StdControlsProbe, SpeedButtonClickParts) {
  struct Case {
    // A click flips Down only if the button toggles and has no drop-down part; with a drop-down,
    // Toggles has no effect here.
    bool HasDropDown, Toggles, DownAfter;
  } const cases[] = {{false, true, true}, {true, true, false}, {false, false, false}};
  for (const Case& c : cases) {
    BareTree tree;
    auto* s = new Speed(tree.Root->NewChildFrame());
    EXPECT_TRUE(s->Flat);
    EXPECT_FALSE(s->TabStop);
    s->HasDropDown = c.HasDropDown;
    s->Toggles = c.Toggles;
    s->ButtonClick();
    EXPECT_EQ(s->Down, c.DownAfter) << c.HasDropDown << c.Toggles;
    EXPECT_EQ(s->ClickPart, cpNone);
  }
  // The click part during each notification, and reset after a raising handler.
  struct Parts : TEventHandler {
    TFrameSpeedButton* Button = nullptr;
    std::vector<std::int32_t> Seen;
    bool Throw = false;
    void HandleEvent(TRefObject* sender, std::int32_t tag, std::intptr_t param) override {
      TEventHandler::HandleEvent(sender, tag, param);
      // Read during the notification, because the part is back at cpNone as soon as the click
      // returns.
      Seen.push_back(Button->ClickPart);
      if (Throw) throw std::runtime_error("handler");
    }
  };
  BareTree tree;
  auto* s = new Speed(tree.Root->NewChildFrame());
  auto parts = MakeRef<Parts>();
  parts->Button = s;
  s->GetEvents()->Subscribe(ceClick, parts.Get());
  s->Click();
  s->DropDownClick();
  EXPECT_EQ(parts->Seen, (std::vector<std::int32_t>{cpMain, cpDropDown}));
  parts->Throw = true;
  // The reset has to happen on the way out of an exception too, or the next event would report a
  // part that is no longer clicked.
  EXPECT_THROW(s->Click(), std::runtime_error);
  EXPECT_EQ(s->ClickPart, cpNone);
  EXPECT_THROW(s->DropDownClick(), std::runtime_error);
  EXPECT_EQ(s->ClickPart, cpNone);
}

// Leaves out the alpha and packs the rest as 0xRRGGBB, so colours can be compared with plain
// hexadecimal numbers.
std::uint32_t ControlsRgb(const TFColor& c) {
  return (std::uint32_t(c.R) << 16) | (std::uint32_t(c.G) << 8) | c.B;
}

TEST(StdControlsProbe, ButtonCaptionSizingSelectAndFocusHelper) {
  BareTree tree;
  auto counter = MakeRef<ControlsCounter>();
  auto* button = new TFrameButton(tree.Root->NewChildFrame());
  EXPECT_TRUE(button->TabStop);
  EXPECT_EQ(button->WidthSizing, 3);
  counter->Watch(button, {ceSignal});
  TFrameCaption* caption = button->CaptionControl();
  ASSERT_NE(caption, nullptr);
  // The caption is made once; asking again returns the same child.
  EXPECT_EQ(button->CaptionControl(), caption);
  EXPECT_EQ(caption->Parent, button);
  EXPECT_EQ(caption->Alignment, caCenter);
  caption->SetText(u"&Save && close");
  EXPECT_EQ(caption->ShownText, u"Save & close");
  // At least one, because the number of signals for one change of text is not fixed here. The
  // exact checks below count from the baseline taken next.
  EXPECT_GE(counter->Of(button, ceSignal), 1);  // the caption's change reaches the button
  int signals = counter->Of(button, ceSignal);
  button->SetWidthSizing(3);
  // Setting the value that is already stored is no change and gives no signal.
  EXPECT_EQ(counter->Of(button, ceSignal), signals);
  button->SetWidthSizing(bsFollowCaption);
  EXPECT_EQ(counter->Of(button, ceSignal), signals + 1);
  button->SetHeightSizing(bsAtLeastStyle);
  EXPECT_EQ(counter->Of(button, ceSignal), signals + 2);
  button->SetDown(true);  // only a new look
  EXPECT_TRUE(button->Down);
  EXPECT_EQ(counter->Of(button, ceSignal), signals + 2);

  auto* radio = new Radio(tree.Root->NewChildFrame());
  counter->Watch(radio, {ceClick});
  // One call does three things: it checks the button, gives it the focus and sends a single click.
  radio->Select();
  EXPECT_TRUE(radio->Checked);
  EXPECT_TRUE(radio->Focused);
  EXPECT_EQ(tree.Root->FocusedChild, radio);
  EXPECT_EQ(counter->Of(radio, ceClick), 1);

  TFocusHelper* helper = GetFocusHelper(radio);
  ASSERT_NE(helper, nullptr);
  // The helper belongs to the root and not to the control, so two controls of one tree share it
  // and another tree has its own.
  EXPECT_EQ(GetFocusHelper(button), helper);
  EXPECT_TRUE(helper->FocusVisible());
  EXPECT_EQ(FocusHelperHook, &GetFocusHelper);
  BareTree other;
  EXPECT_NE(GetFocusHelper(other.Root.Get()), helper);
}

TEST(StdControlsProbe, DisabledControlsWriteInTheShadowColour) {
  // A store of its own: the process-wide one may meet a styles.txt another test is writing.
  auto stream = MakeRef<TStringStream>(std::string(BuiltInStyleSheet()));
  TRef<TStylesStore> light = TStylesStore::Create(stream.Get(), StyleSchemeName(0));
  ASSERT_TRUE(light);
  BareTree tree;
  auto styles = MakeRef<TControlStyles>(light.Get(), *tree.Device);
  tree.Root->Styles = styles.Get();
  auto* box = new Box(tree.Root->NewChildFrame());
  auto* radio = new Radio(tree.Root->NewChildFrame());
  TFramePanel* panel = NewFramePanel(tree.Root->NewChildFrame());
  // The element type is spelled out because the three pointers have different types and none could
  // be deduced.
  for (TFrameControl* c : std::initializer_list<TFrameControl*>{box, radio, panel}) {
    TFontParams font;
    c->GetFontParams(font);
    EXPECT_EQ(ControlsRgb(font.TextColor), 0x101010u);
    c->SetEnabled(false);
    c->GetFontParams(font);
    EXPECT_EQ(ControlsRgb(font.TextColor), 0x969696u);  // Shadow3D, "0.4"
  }
  // A coloured panel lends its colour to a transparent text background.
  panel->SetColor(0xFF112233u);
  TFontParams font;
  panel->GetFontParams(font);
  EXPECT_EQ(ControlsRgb(font.BackColor), 0x112233u);
  // The style object is declared after the tree and so destroyed before it. The children go first
  // and the root then drops its pointer, so nothing reaches for styles that are gone.
  tree.Root->FreeChildren();
  tree.Root->Styles = nullptr;
}

// A picture whose pixel x has alpha Alphas[x], or a 24-bit one without alpha.
constexpr std::uint8_t kAlphas[4] = {0, 128, 254, 255};
// Four pixels in one row. The colours play no part in the hit test, so the 24-bit bitmap is left
// unfilled; only the alphas matter.
TRef<TImage> Strip(bool withAlpha) {
  TRef<TSysBitmap> bitmap =
      CreateSysBitmap(4, 1, withAlpha ? PixelFormatA8R8G8B8 : PixelFormatR8G8B8);
  if (withAlpha)
    for (int x = 0; x < 4; ++x) bitmap->View32(0)[x] = TFColorA{50, 60, 70, kAlphas[x]};
  return ImageFromBitmap(bitmap.Get(), false, u"probe strip");
}

TEST(StdControlsProbe, ImageAlphaHitTest) {
  struct Case {
    bool WithAlpha;
    // The threshold: a pixel hits if its alpha times the opacity, rounded, is at least this value.
    // 0 or less hits everywhere, even beside the picture, and 256 or more never hits. With 128 and
    // opacity 0.5, alpha 254 gives 127 and misses, while 255 gives 127.5, rounded to 128, and
    // hits.
    std::int32_t HitAlpha;
    float Opacity;
    // Checked for the whole control: an alpha of 0x80 is 128, so a threshold of 128 makes all six
    // columns hit, and 129 leaves the decision to the pixels.
    TColorARGB Background;
    const char* Hits;  // x = 0..5; the picture covers 0..3
  } const cases[] = {
      {true, 256, 1.0f, 0, "000000"},
      {true, 1000, 1.0f, 0, "000000"},
      {true, 0, 1.0f, 0, "111111"},
      {true, -1, 0.0f, 0, "111111"},
      {true, 1, 1.0f, 0, "011100"},
      {true, 128, 1.0f, 0, "011100"},
      {true, 129, 1.0f, 0, "001100"},
      {true, 128, 0.5f, 0, "000100"},
      {true, 64, 0.5f, 0, "011100"},            // round(128 * 0.5) = 64
      {false, 255, 1.0f, 0, "111100"},          // no alpha channel: 255
      {false, 128, 0.5f, 0, "111100"},          // round(255 * 0.5) = 128
      {true, 128, 1.0f, 0x80000000, "111111"},  // the background's alpha reaches the threshold
      {true, 129, 1.0f, 0x80000000, "001100"},  // it does not: the pixels decide
      {true, 256, 1.0f, 0xFF000000, "000000"},
  };
  for (const Case& c : cases) {
    BareTree tree;
    TFrameImage* image = NewFrameImage(tree.Root->NewChildFrame());
    EXPECT_EQ(image->HitAlpha, 256);
    TRef<TImage> picture = Strip(c.WithAlpha);
    image->SetImage(picture.Get(), false, 0);
    EXPECT_EQ(image->Width, 4);
    // Two columns wider than the picture, so that x = 4 and 5 test the space beside it.
    image->SetSize(6, 1);
    image->HitAlpha = c.HitAlpha;
    image->Placement.Opacity = c.Opacity;
    image->BackgroundColor = c.Background;
    std::string hits;
    for (int x = 0; x < 6; ++x) hits += image->ContainsPoint(x, 0) ? '1' : '0';
    EXPECT_EQ(hits, c.Hits) << c.WithAlpha << " " << c.HitAlpha << " " << c.Opacity << " "
                            << std::hex << c.Background;
    // An image the control does not own stays alive while the control holds it.
    picture.Reset();
    // There is no result to check: the call would read a released picture if the control had not
    // kept a reference of its own.
    image->ContainsPoint(3, 0);
  }
}

TEST(StdControlsProbe, ShiftedImageHitsWhereThePictureLies) {
  // Picture pixels 0..3 with alphas 0, 128, 254, 255 put with picture point `offset` at
  // control point `origin`: control x maps to round(x - origin + offset).
  struct Case {
    float OriginX, OffsetX;
    const char* Hits;  // x = 0..5, HitAlpha 1
  } const cases[] = {{0, 0, "011100"},    {2, 0, "000111"}, {2.4f, 0, "000111"},
                     {2.6f, 0, "000011"}, {0, 1, "111000"}, {0, -1, "001110"}};
  for (const Case& c : cases) {
    BareTree tree;
    TFrameImage* image = NewFrameImage(tree.Root->NewChildFrame());
    // The temporary reference ends with this statement, so the control's own keeps the picture
    // alive for the loop below.
    image->SetImage(Strip(true).Get(), false, 0);
    image->SetSize(6, 1);
    image->HitAlpha = 1;
    // The axes are (1, 0) and (0, 1), so the picture is moved but neither scaled nor turned. With
    // origin 2.6, x = 3 gives round(0.4) = 0, a clear pixel, and x = 4 gives round(1.4) = 1, the
    // first hit.
    image->SetPlacement({c.OriginX, 0}, {c.OffsetX, 0}, {1, 0}, {0, 1});
    std::string hits;
    for (int x = 0; x < 6; ++x) hits += image->ContainsPoint(x, 0) ? '1' : '0';
    EXPECT_EQ(hits, c.Hits) << c.OriginX << " " << c.OffsetX;
  }
}

// Writes every fill in device coordinates, cut to the surface's clip.
class FillLog : public TDrawSurfaceEx {
 public:
  std::vector<std::pair<TRect, TFColorA>> Fills;
  // Uses the same offset and clip as FillRect, so nothing is skipped as invisible that would have
  // left a fill.
  bool IsRectVisible(const TRect& r) override {
    return !IsEmptyRect(IntersectRects(OffsetRectCopy(r, Offset.x, Offset.y), Clip));
  }
  void FillRect(const TRect& rect, TFColorA color) override {
    TRect d = IntersectRects(OffsetRectCopy(rect, Offset.x, Offset.y), Clip);
    // A fill that lies wholly outside the clip leaves no entry, so the number of entries is the
    // number of visible fills.
    if (!IsEmptyRect(d)) Fills.push_back({d, color});
  }
  // Text and images are ignored, so only the panels' backgrounds reach the log.
  void DrawTextElement(TTextElement*, const TPoint&, const TRect&) override {}
  void DrawImage(TImage*, const TRect&, std::int32_t, std::int32_t) override {}
  void DrawImageParams(TImage*, const TRect&, TImageDrawParams&) override {}
};

TEST(StdControlsProbe, PanelClipsWhatItsChildrenPaint) {
  for (bool clip : {true, false}) {
    BareTree tree;
    TFramePanel* panel = NewFramePanel(tree.Root->NewChildFrame());
    panel->SetBoundsRect({10, 10, 60, 40});
    panel->SetColor(0xFF0000FFu);
    panel->SetClipChildren(clip);
    TFramePanel* inner = NewFramePanel(panel->NewChildFrame());
    // Given relative to the outer panel at 10,10, so it covers 50,30 to 90,70 on the device. Cut
    // to the panel, which ends at 60,40, it leaves 50,30 to 60,40.
    inner->SetBoundsRect({40, 20, 80, 60});
    inner->SetColor(0xFF00FF00u);
    auto surface = MakeRef<FillLog>();
    surface->Clip = {0, 0, 200, 200};
    // Layout has to come before painting, since painting works on the frames as they were laid
    // out. The clip of 200 by 200 is too large to cut either panel.
    tree.Device->LayoutFrames(tree.Root->Frame, {0, 0}, {0, 0, 200, 200});
    tree.Device->PaintFrames(surface.Get(), tree.Root->Frame, {0, 0}, {0, 0, 200, 200});
    // The outer panel is filled first and the inner one over it, so the index tells which is
    // which.
    ASSERT_EQ(surface->Fills.size(), 2u) << clip;
    EXPECT_EQ(surface->Fills[0].first, (TRect{10, 10, 60, 40}));
    EXPECT_EQ(surface->Fills[0].second.B, 255);
    EXPECT_EQ(surface->Fills[1].first, (clip ? TRect{50, 30, 60, 40} : TRect{50, 30, 90, 70}));
    EXPECT_EQ(surface->Fills[1].second.G, 255);
  }
}

class LookButton : public TFrameButton {
 public:
  using TFrameButton::TFrameButton;
  int Looks = 0;
  void DefaultLookChanged() override {
    ++Looks;
    // Unlike the layout counters, this one passes the call on, so the button still updates its
    // look.
    TFrameButton::DefaultLookChanged();
  }
};
class LayoutBox : public Box {
 public:
  using Box::Box;
  int Layouts = 0;
  void UpdateLayout() override { ++Layouts; }
};

TEST(StdControlsProbe, DefaultLookNotificationsLayoutsAndDimmedPictures) {
  BareTree tree;
  auto* first = new LookButton(tree.Root->NewChildFrame());
  auto* second = new LookButton(tree.Root->NewChildFrame());
  first->SetDefault(true);  // new default: first
  EXPECT_EQ(first->Looks, 1);
  // Two looks change at once: second gains the default look through the focus, and first loses it
  // while keeping the role.
  second->SetFocus();  // focused: second; the default's look changes too
  EXPECT_EQ(second->Looks, 1);
  EXPECT_EQ(first->Looks, 2);
  // Only the button that gives up the role is told; second has the focus and looks the same as
  // before.
  first->SetDefault(false);  // the old default
  EXPECT_EQ(first->Looks, 3);
  EXPECT_EQ(second->Looks, 1);
  first->SetDefault(false);  // not the default: nothing
  EXPECT_EQ(first->Looks, 3);

  auto* box = new LayoutBox(tree.Root->NewChildFrame());
  box->SetSize(30, 20);
  EXPECT_EQ(box->Layouts, 1);
  // The same size again must not ask for a second layout.
  box->SetSize(30, 20);
  EXPECT_EQ(box->Layouts, 1);

  for (std::uint8_t kind : {0, 1, 2, 3}) {
    auto* bar = new Bar(tree.Root->NewChildFrame());
    bar->Kind = kind;
    // Even kinds are vertical and odd ones horizontal: 0 and 2 against 1 and 3.
    EXPECT_EQ(bar->IsVertical(), kind % 2 == 0) << int(kind);
  }

  // The dimmed copy halves every alpha, once per picture.
  TFrameImage* image = NewFrameImage(tree.Root->NewChildFrame());
  EXPECT_EQ(image->GetDisabledImage(), nullptr);
  image->SetImage(Strip(true).Get(), false, 1);
  EXPECT_EQ(image->Width, 0);  // size mode 1 leaves the size
  TImage* dim = image->GetDisabledImage();
  ASSERT_NE(dim, nullptr);
  // The dimmed copy is kept, so a second request returns the same object and does not halve the
  // alphas again.
  EXPECT_EQ(image->GetDisabledImage(), dim);
  // Halving rounds down: 255 gives 127, 254 also 127 and 128 gives 64.
  for (int x = 0; x < 4; ++x) EXPECT_EQ(dim->GetPixel(x, 0) >> 24, kAlphas[x] >> 1u) << x;
  image->SetImage(Strip(true).Get(), false, 0);
  EXPECT_EQ(image->Width, 4);
  EXPECT_EQ(image->Height, 1);
  EXPECT_NE(image->GetDisabledImage(), nullptr);
}

// Routes one mouse event at device position p (the root frame sits at the origin).
void Mouse(BareTree& t, TPoint p, std::uint8_t kind, std::int32_t button, std::uint8_t shift) {
  // With the root frame at the origin, device and frame coordinates are equal, so p serves for
  // both. The shift argument names the buttons held after the event: the pressed one for a press,
  // none for a single release.
  t.Device->RouteMouse(t.Root->Frame, p, p, shift, kind, button, true);
}

TEST(StdControlsProbe, PanelHitModesClicksAndClipping) {
  struct Case {
    // Mode 0 lets the mouse pass through, 1 takes it without clicking, and 2 also clicks, but only
    // for the left button.
    std::uint8_t HitMode;
    std::int32_t Button;
    bool Hit;
    int Clicks;
  } const cases[] = {
      {0, mbLeft, false, 0}, {1, mbLeft, true, 0}, {2, mbLeft, true, 1}, {2, mbRight, true, 0}};
  for (const Case& c : cases) {
    BareTree tree;
    auto counter = MakeRef<ControlsCounter>();
    TFramePanel* panel = NewFramePanel(tree.Root->NewChildFrame());
    EXPECT_EQ(panel->HitMode, 1);
    panel->SetBoundsRect({10, 10, 60, 40});
    panel->HitMode = c.HitMode;
    counter->Watch(panel, {ceClick});
    EXPECT_EQ(panel->ContainsPoint(5, 5), c.Hit);
    // The panel is 50 wide, so its columns are 0 to 49 and the right edge is already outside.
    EXPECT_FALSE(panel->ContainsPoint(50, 5));
    std::uint8_t held = c.Button == mbLeft ? ssLeft : ssRight;
    Mouse(tree, {20, 20}, mkDown, c.Button, held);
    // Press and release fall on the same point inside the panel, so only the mode and the button
    // decide about the click.
    Mouse(tree, {20, 20}, mkUp, c.Button, 0);
    EXPECT_EQ(counter->Of(panel, ceClick), c.Clicks) << int(c.HitMode) << " " << c.Button;
  }
  // A left press while another button holds the capture does not click.
  BareTree tree;
  auto counter = MakeRef<ControlsCounter>();
  TFramePanel* panel = NewFramePanel(tree.Root->NewChildFrame());
  panel->SetBoundsRect({10, 10, 60, 40});
  panel->HitMode = 2;
  counter->Watch(panel, {ceClick});
  // The right button takes the capture first, so the left press that follows finds it taken and
  // starts no click.
  Mouse(tree, {20, 20}, mkDown, mbRight, ssRight);
  Mouse(tree, {20, 20}, mkDown, mbLeft, ssRight | ssLeft);
  EXPECT_EQ(counter->Of(panel, ceClick), 0);
  // Both buttons are released again, in the reverse order of the presses, so no capture is left
  // over.
  Mouse(tree, {20, 20}, mkUp, mbLeft, ssRight);
  Mouse(tree, {20, 20}, mkUp, mbRight, 0);

  // Clipping follows the panel's size.
  EXPECT_FALSE(TDrawFrame::IsClipping(panel->Frame));
  panel->SetClipChildren(true);
  EXPECT_TRUE(TDrawFrame::IsClipping(panel->Frame));
  // The clip is in the panel's own coordinates: 60 - 10 = 50 wide and 40 - 10 = 30 high, starting
  // at 0,0.
  EXPECT_EQ(panel->Frame->ClipRect, (TRect{0, 0, 50, 30}));
  // Resizing has to renew the clip while clipping is on, or children would be cut at the old 50 by
  // 30.
  panel->SetSize(70, 20);
  EXPECT_EQ(panel->Frame->ClipRect, (TRect{0, 0, 70, 20}));
  panel->SetClipChildren(false);
  EXPECT_FALSE(TDrawFrame::IsClipping(panel->Frame));
}

}  // namespace
}  // namespace kyvprobe
