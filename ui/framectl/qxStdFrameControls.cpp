/*
 * Holds the state, key, focus and notification logic of buttons, check boxes, radio buttons,
 * scroll bars and speed buttons. Setters ignore an equal value, store a new one and then call a
 * change hook or Signal, so handlers see the new state. Buttons under one root share a
 * TButtonHelper, kept in the root's tags, which tracks the focused, default and cancel buttons and
 * turns unhandled Return and Escape keys into clicks. Several paths that run handlers hold a
 * reference to the control, because a handler may release it.
 */
#include "ui/framectl/qxStdFrameControls.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "core/values/qxColorTypes.h"
#include "ui/framectl/qxFrameCaption.h"
#include "ui/frames/qxDrawFrameUtils.h"
#include "ui/styles/qxControlStyles.h"
#include "ui/styles/qxFrameControlStyles.h"

namespace kyv {

// Null until qxStdFrameControlsInitialization runs.
TFocusHelperHook FocusHelperHook = nullptr;
// CaptionControl copies this pointer into each caption it makes, so a later change does not reach
// existing captions.
TCaptionTextFilter CaptionTextFilter = nullptr;

// The creator pointers start null, so each needs a value before it is called through.
TFrameButton* (*ButtonCreator)(TDrawFrame*, const std::u16string&) = nullptr;
TFrameCheckBox* (*CheckBoxCreator)(TDrawFrame*, const std::u16string&) = nullptr;
TFrameRadioButton* (*RadioButtonCreator)(TDrawFrame*, const std::u16string&) = nullptr;
TFrameSpeedButton* (*SpeedButtonCreator)(TDrawFrame*, const std::u16string&) = nullptr;
TFrameScrollBar* (*ScrollBarCreator)(TDrawFrame*, std::uint8_t, const std::u16string&) = nullptr;
TFrameControl* (*TabControlCreator)(TDrawFrame*) = nullptr;

namespace {

constexpr std::uint16_t vkReturn = 13, vkEscape = 27, vkSpace = 32;

// Disabled boxes and radio buttons write in the form's disabled-text colour.
void DisabledTextColor(TFrameControl* control, TFontParams& font) {
  // An enabled control keeps the inherited colour, and so does a disabled one without styles. The
  // three components are passed on without the alpha of Shadow3D.
  if (control->IsEnabled()) return;
  if (TControlStyles* styles = control->GetStyles()) {
    TColorARGB c = styles->Shadow3D;
    font.TextColor = FColor(ColorRed(c), ColorGreen(c), ColorBlue(c));
  }
}

// A position or page size out of range stays in it; NaN would reach the layout's integer maths.
float ClampUnit(float v) {
  // Tested first because std::clamp hands NaN back unchanged: its comparisons with NaN are false.
  // Otherwise -0.2 becomes 0 and 1.5 becomes 1.
  if (std::isnan(v)) return 0;
  return std::clamp(v, 0.0f, 1.0f);
}

// Resets the click part also when a click handler throws.
struct TClickPartScope {
  // Refers to the button's own field, so the button must still exist when the scope ends;
  // ButtonClick holds a reference for that. The destructor writes cpNone and not the earlier
  // value.
  std::int32_t& Part;
  TClickPartScope(std::int32_t& part, std::int32_t value) : Part(part) { Part = value; }
  ~TClickPartScope() { Part = cpNone; }
};

}  // namespace

// ---- TStdControl

TStdControl::TStdControl(TDrawFrame* frame) : TFrameControl(frame) {}

// ---- TFrameButton

TFrameButton::TFrameButton(TDrawFrame* frame) : TStdControl(frame) {
  SetTabStop(true);
  TFrameControl* root = RootControl();
  // The first button under a root makes the helper and subscribes it to unhandled keys; later
  // buttons find it by its tag.
  Helper = root->FindTag<TButtonHelper>();
  if (!Helper) {
    auto helper = MakeRef<TButtonHelper>();
    root->GetEvents()->Subscribe(ceKeyUnhandled, helper.Get());
    // The reference in the tag list keeps the helper alive after the local one ends.
    root->GetTags().push_back(TRef<TRefObject>(helper.Get()));
    Helper = helper.Get();
  }
}

void TFrameButton::Dispose() {
  // The helper must not keep pointing at a disposed button. SetDefaultButton is used for the
  // default one so that the usual change of look takes place.
  if (TButtonHelper* helper = Helper) {
    if (helper->FocusedButton == this) helper->FocusedButton = nullptr;
    if (helper->CancelButton == this) helper->CancelButton = nullptr;
    if (helper->DefaultButton == this) helper->SetDefaultButton(nullptr);
    Helper = nullptr;
  }
  // Cleared before the base teardown, so HandleEvent no longer takes a late event for a caption
  // change.
  Caption = nullptr;
  TStdControl::Dispose();
}

void TFrameButton::CaptionChanged(TRefObject*, std::int32_t, std::intptr_t) {
  Signal(0);
}
void TFrameButton::DefaultLookChanged() {
  TDrawFrame::Invalidate(this);
}
void TFrameButton::DownChanged() {
  TDrawFrame::Invalidate(this);
}

void TFrameButton::SetWidthSizing(std::uint8_t flags) {
  if (WidthSizing == flags) return;
  WidthSizing = flags;
  Signal(0);
}
void TFrameButton::SetHeightSizing(std::uint8_t flags) {
  if (HeightSizing == flags) return;
  HeightSizing = flags;
  Signal(0);
}

void TFrameButton::HandleEvent(TRefObject* sender, std::int32_t tag, std::intptr_t param) {
  TStdControl::HandleEvent(sender, tag, param);
  // The null test keeps an event without a sender from matching a button without a caption.
  if (Caption && sender == Caption) CaptionChanged(sender, tag, param);
}

void TFrameButton::FocusChanged() {
  if (TButtonHelper* helper = Helper) {
    if (Focused)
      helper->SetFocusedButton(this);
    else if (helper->FocusedButton == this)
      helper->SetFocusedButton(nullptr);
  }
  TStdControl::FocusChanged();
}

TFrameCaption* TFrameButton::CaptionControl() {
  // Made on first demand; the result is null when no child frame can be had.
  if (Caption) return Caption;
  TDrawFrame* frame = NewChildFrame();
  if (!frame) return nullptr;
  Caption = NewFrameCaption(frame, std::u16string());
  // Set before any text is assigned, so that the first SetText already passes through the filter.
  Caption->TextFilter = CaptionTextFilter;
  Caption->SetLayoutMode(caCenter);
  // The caption's signals now reach HandleEvent, which passes them to CaptionChanged.
  Caption->GetEvents()->Subscribe(ceSignal, this);
  return Caption;
}

void TFrameButton::SetDefault(bool value) {
  if (!Helper) return;
  if (value)
    Helper->SetDefaultButton(this);
  else if (Helper->DefaultButton == this)
    Helper->SetDefaultButton(nullptr);
}

void TFrameButton::SetCancel(bool value) {
  // Switching off clears the role just when this button holds it. No repaint is needed, since
  // ShowsDefault does not look at the cancel button.
  if (!Helper) return;
  if (value)
    Helper->CancelButton = this;
  else if (Helper->CancelButton == this)
    Helper->CancelButton = nullptr;
}

bool TFrameButton::IsDefault() const {
  return Helper && Helper->DefaultButton == this;
}

bool TFrameButton::ShowsDefault() const {
  if (!Helper) return false;
  // The focused button takes over the default look, and the default button has it while no button
  // is focused. Return picks its target by the same rule in TButtonHelper::HandleEvent.
  return Helper->FocusedButton == this || (!Helper->FocusedButton && Helper->DefaultButton == this);
}

void TFrameButton::SetDown(bool value) {
  if (Down == value) return;
  Down = value;
  DownChanged();
}

// ---- TButtonHelper

void TButtonHelper::HandleEvent(TRefObject* sender, std::int32_t tag, std::intptr_t param) {
  TEventHandler::HandleEvent(sender, tag, param);
  // The parameter is read as a key record, so the tag and a non-zero value are checked before the
  // cast.
  if (tag != ceKeyUnhandled || !param) return;
  auto* key = reinterpret_cast<TKeyboardData*>(param);
  if (key->State != ksDown) return;
  if (key->Key == vkReturn) {
    // A focused button that is disabled does not fall back to the default one; the key then stays
    // unhandled.
    TFrameButton* target = FocusedButton ? FocusedButton : DefaultButton;
    if (target && target->IsEnabled()) {
      // The click handler may release the button, so it is held until the call is over.
      TRef<TFrameButton> hold(target);
      target->Click();
      key->Handled = 1;
    }
  } else if (key->Key == vkEscape) {
    // The key goes on upwards: a dialog may close on Escape as well.
    if (TFrameButton* target = CancelButton; target && target->IsEnabled()) {
      TRef<TFrameButton> hold(target);
      target->Click();
    }
  }
}

void TButtonHelper::SetFocusedButton(TFrameButton* button) {
  if (FocusedButton == button) return;
  TFrameButton* previous = FocusedButton;
  // Stored before the looks are refreshed, because ShowsDefault reads it to choose the look.
  FocusedButton = button;
  if (previous) TDrawFrame::Invalidate(previous);
  if (button) button->DefaultLookChanged();
  // The default button's look depends on whether another button has the focus.
  if (DefaultButton) DefaultButton->DefaultLookChanged();
}

void TButtonHelper::SetDefaultButton(TFrameButton* button) {
  if (DefaultButton == button) return;
  TFrameButton* previous = DefaultButton;
  DefaultButton = button;
  if (previous) previous->DefaultLookChanged();
  if (button) button->DefaultLookChanged();
}

// ---- TFrameScrollBar

TFrameScrollBar::TFrameScrollBar(TDrawFrame* frame, std::uint8_t kind)
    : TFrameControl(frame), Kind(kind) {
  // The wheel belongs to what lies under the bar.
  AcceptsWheel = 0;
}

void TFrameScrollBar::SetParams(float position, float pageSize, bool notify) {
  // Clamping comes before the comparison: 1.5 followed by 2.0 is no change, as both become 1. A
  // NaN left in would differ from itself and count as a change every time.
  position = ClampUnit(position);
  pageSize = ClampUnit(pageSize);
  if (position == Position && pageSize == PageSize) return;
  Position = position;
  PageSize = pageSize;
  // The layout is current before listeners hear of the change. With notify false the caller can
  // set values without causing a signal.
  UpdateLayout();
  if (notify) Signal(0);
}

void TFrameScrollBar::SetSmallStep(float value) {
  if (value == SmallStep) return;
  SmallStep = value;
  Signal(0);
}

void TFrameScrollBar::SetLargeStep(float value) {
  if (value == LargeStep) return;
  LargeStep = value;
  Signal(0);
}

// ---- TFrameCheckBox

TFrameCheckBox::TFrameCheckBox(TDrawFrame* frame) : TStdControl(frame) {
  SetTabStop(true);
}

void TFrameCheckBox::StateChanged() {
  Signal(0);
}

void TFrameCheckBox::EnabledChanged() {
  TStdControl::EnabledChanged();
  // GetFontParams answers another text colour while disabled, so descendants that inherit the font
  // have to ask again.
  NotifyBackgroundChanged();
  TDrawFrame::Invalidate(this);
}

void TFrameCheckBox::Resized() {
  UpdateLayout();
  TStdControl::Resized();
}

void TFrameCheckBox::FocusChanged() {
  TStdControl::FocusChanged();
  TDrawFrame::Invalidate(this);
}

void TFrameCheckBox::KeyDown(TKeyboardData* key) {
  if (IsEnabled() && key->State == ksDown && key->Key == vkSpace) {
    // The key still goes to the base class afterwards, already marked as handled.
    key->Handled = 1;
    Toggle();
  }
  TStdControl::KeyDown(key);
}

void TFrameCheckBox::GetFontParams(TFontParams& font) {
  TStdControl::GetFontParams(font);
  DisabledTextColor(this, font);
}

void TFrameCheckBox::SetState(std::uint8_t value) {
  if (State == value) return;
  State = value;
  StateChanged();
}

std::uint8_t TFrameCheckBox::NextState(std::uint8_t state, bool allowGrayed,
                                       bool grayedBeforeChecked) {
  // The table has three columns, so a larger state would index past them; it is returned
  // unchanged.
  if (state > cbChecked) return state;
  // Rows: allowGrayed, grayedBeforeChecked; columns: the current state.
  static constexpr std::uint8_t next[2][2][3] = {
      {{2, 0, 0}, {2, 2, 0}},
      {{2, 0, 1}, {1, 2, 0}},
  };
  // With both flags the cycle is 0, 1, 2, 0; with allowGrayed alone it is 0, 2, 1, 0. Without
  // allowGrayed, 0 and 2 alternate, and a state of 1 set by a caller leads to 2 if
  // grayedBeforeChecked is set, else to 0.
  return next[allowGrayed][grayedBeforeChecked][state];
}

void TFrameCheckBox::Toggle() {
  TRef<TFrameCheckBox> hold(this);
  // The state changes before the click, so a click handler reads the new one. Without AutoToggle
  // the handler has to change it.
  if (AutoToggle) SetState(NextState(State, AllowGrayed, GrayedBeforeChecked));
  Click();
}

// ---- TFrameRadioButton

TFrameRadioButton::TFrameRadioButton(TDrawFrame* frame) : TStdControl(frame) {
  SetTabStop(true);
}

void TFrameRadioButton::CheckedChanged() {
  Signal(0);
}

void TFrameRadioButton::EnabledChanged() {
  TStdControl::EnabledChanged();
  NotifyBackgroundChanged();
  TDrawFrame::Invalidate(this);
}

void TFrameRadioButton::Resized() {
  UpdateLayout();
  TStdControl::Resized();
}

void TFrameRadioButton::SelectedChanged(bool selected) {
  TStdControl::SelectedChanged(selected);
  // Selection checks the button, but losing the selection does not uncheck it.
  if (selected) SetChecked(true);
  TDrawFrame::Invalidate(this);
}

std::uint32_t TFrameRadioButton::FocusKinds() {
  // A bit mask of focus kinds: arrows reach any radio button, Tab just the checked one.
  return Checked ? (1u << fkTab) | (1u << fkArrows) : (1u << fkArrows);
}

void TFrameRadioButton::GetFontParams(TFontParams& font) {
  TStdControl::GetFontParams(font);
  DisabledTextColor(this, font);
}

void TFrameRadioButton::SetChecked(bool value) {
  if (Checked == value) return;
  // Stored before the siblings are cleared, and they are called with false, so the calls do not
  // spread further. CheckedChanged comes last, when the sibling radio buttons have been unchecked.
  Checked = value;
  if (value) {
    if (TFrameControl* parent = Parent) {
      // Handlers of the siblings' notifications may change the child array.
      std::vector<TRef<TFrameControl>> siblings(parent->Children.begin(), parent->Children.end());
      for (auto& sibling : siblings)
        if (auto* radio = dynamic_cast<TFrameRadioButton*>(sibling.Get()); radio && radio != this)
          radio->SetChecked(false);
    }
  } else if (Parent && Parent->FocusedChild == this) {
    Parent->SetFocusedChild(nullptr);
  }
  CheckedChanged();
}

void TFrameRadioButton::Select() {
  // Held across both calls, since a focus handler may release the button before Click runs.
  TRef<TFrameRadioButton> hold(this);
  SetFocus();
  Click();
}

// ---- TFrameSpeedButton

TFrameSpeedButton::TFrameSpeedButton(TDrawFrame* frame) : TStdControl(frame) {
  SetFlat(true);
}

void TFrameSpeedButton::DownChanged() {
  Signal(0);
}

void TFrameSpeedButton::SetDown(bool value) {
  if (Down == value) return;
  Down = value;
  DownChanged();
}

void TFrameSpeedButton::Click() {
  TClickPartScope scope(ClickPart, cpMain);
  TStdControl::Click();
}

void TFrameSpeedButton::DropDownClick() {
  TClickPartScope scope(ClickPart, cpDropDown);
  // Sends the same event as a click on the main part; handlers tell the two apart by ClickPart,
  // which is valid during the call.
  Notify(ceClick);
}

void TFrameSpeedButton::ButtonClick() {
  TRef<TFrameSpeedButton> hold(this);
  // A button with a drop-down part does not toggle here. Down flips first, so click handlers see
  // the new value.
  if (!HasDropDown && Toggles) SetDown(!Down);
  Click();
}

// ---- free functions

std::u16string StripAmpersands(const std::u16string& text) {
  std::u16string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == u'&') {
      // Skips the ampersand and copies the next character whatever it is: "Save && E&xit" becomes
      // "Save & Exit". An ampersand at the very end is dropped.
      if (++i >= text.size()) break;
    }
    out.push_back(text[i]);
  }
  return out;
}

TFocusHelper* GetFocusHelper(TFrameControl* control) {
  TFrameControl* root = TFrameControl::Root(control);
  if (TFocusHelper* helper = root->FindTag<TFocusHelper>()) return helper;
  auto helper = MakeRef<TFocusHelper>(root);
  // The tag list keeps the helper alive, so the plain pointer returned stays valid as long as the
  // tag does.
  root->GetTags().push_back(TRef<TRefObject>(helper.Get()));
  return helper.Get();
}

void qxStdFrameControlsInitialization() {
  FocusHelperHook = GetFocusHelper;
  // Has to run before the first caption is made, or that caption keeps a null filter and shows its
  // ampersands.
  CaptionTextFilter = StripAmpersands;
}

}  // namespace kyv
