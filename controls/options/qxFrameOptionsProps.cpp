/*
 * Holds the text and value plumbing of the option cells and the functions that build them.
 * GetValue and SetValue translate between value names and indices and leave the rest to the
 * virtual AccessValue, which reads or writes the wrapped control: the base answers empty text, the
 * proxy calls a function pointer, and the drop-down matches its caption against Choices. A creator
 * makes the cell, builds its control in a child frame and ties the two with SetControl; a
 * drop-down gets its choices later, from SetCellText.
 */
#include "controls/options/qxFrameOptionsProps.h"

#include <string>

#include "controls/edits/qxFrameEdit.h"
#include "controls/edits/qxStdFrameEdit.h"
#include "controls/helpers/qxFrameCaptionUtils.h"
#include "controls/options/qxFrameOptionsList.h"
#include "controls/popups/qxFrameComboBox.h"
#include "core/containers/qxStrings.h"
#include "core/text/qxCaseFolding.h"
#include "core/text/qxStringUtils.h"
#include "image/store/qxImage.h"
#include "ui/forms/qxImageTextElement.h"
#include "ui/framectl/qxFrameCaption.h"
#include "ui/framectl/qxStdFrameControls.h"

namespace kyv {

namespace {

// A whole number in the signed 32-bit range.
bool WholeNumber(const std::u16string& text, std::int32_t& value) {
  // Two fallbacks tell a failed parse from a real number: "abc" gives 0 and then 1, while "0"
  // gives 0 both times. On failure value is left as it was.
  const std::int32_t a = StrToIntOr(text, 0);
  const std::int32_t b = StrToIntOr(text, 1);
  if (a != b) return false;
  value = a;
  return true;
}

std::u16string Decimal(std::int32_t v) {
  // Digits and the minus sign are ASCII, so widening char by char is enough.
  const std::string s = std::to_string(v);
  return std::u16string(s.begin(), s.end());
}

}  // namespace

TOptionsProp::TOptionsProp(TDrawFrame* frame) : TFrameControl(frame) {
  Margins = {ScaleX(3), ScaleY(4), ScaleX(3), ScaleY(4)};
}

void TOptionsProp::SetControl(TFrameControl* control) {
  Control = control;
  if (control) control->GetEvents()->Subscribe(ceSignal, this);
}

void TOptionsProp::AccessValue(std::u16string& result, const std::u16string& /*newText*/,
                               bool /*set*/) {
  result.clear();
}

std::u16string TOptionsProp::GetCellText() {
  return Caption ? Caption->ShownText : std::u16string();
}

void TOptionsProp::SetCellText(const std::u16string& text) {
  if (Caption) Caption->SetText(StripAmpersands(text));
}

bool TOptionsProp::SelectByName(const std::u16string& name, bool flag) {
  // An override of SelectIndex gets whatever ValueOf answers, with no range check here.
  return SelectIndex(Params.ValueOf(name), flag);
}

bool TOptionsProp::SelectIndex(std::int32_t /*index*/, bool /*flag*/) {
  return false;
}

std::u16string TOptionsProp::GetValue() {
  std::u16string text;
  AccessValue(text, std::u16string(), false);
  std::int32_t n = 0;
  // With the names Off, On, Auto a raw "2" answers "Auto"; "3", "-1" or text that is no number
  // comes back unchanged.
  if (!ValueNames.empty() && WholeNumber(text, n) && n >= 0 &&
      n < static_cast<std::int32_t>(ValueNames.size()))
    return ValueNames[n];
  return text;
}

void TOptionsProp::SetValue(const std::u16string& text) {
  std::u16string ignored;
  // Names are tried before raw text and the first match wins: with Off, On, Auto the text "auto"
  // is written as "2".
  for (std::size_t i = 0; i < ValueNames.size(); ++i) {
    if (SameTextFolded(ValueNames[i], text)) {
      AccessValue(ignored, Decimal(static_cast<std::int32_t>(i)), true);
      return;
    }
  }
  AccessValue(ignored, text, true);
}

void TOptionsProp::HandleEvent(TRefObject* sender, std::int32_t tag, std::intptr_t param) {
  if (tag == ceSignal && Control && sender == Control) {
    // A signal from an unchecked radio button is ignored, so the list hears of the button turned
    // on, not of the one turned off.
    if (auto* radio = dynamic_cast<TFrameRadioButton*>(Control);
        radio && radio->Checked && Line && Line->List)
      Line->List->RadioChecked(this);
  } else if (tag == ceDisposing && sender == Control) {
    // In the cells built below Caption is the control itself or a part of it, so both pointers are
    // dropped together.
    Control = nullptr;
    Caption = nullptr;
  }
  TFrameControl::HandleEvent(sender, tag, param);
}

void TOptionsProp::Resized() {
  if (Control) Control->SetBoundsRect({0, 0, Width, Height});
  TFrameControl::Resized();
}

bool TOptionsProp::ContainsPoint(std::int32_t, std::int32_t) {
  return false;
}

std::int32_t TOptionsProp::GetWidth() {
  // Without a control the cell's own size counts, which is how a spacer keeps its 0 x 8.
  return Control ? Control->GetWidth() : Width;
}

std::int32_t TOptionsProp::GetHeight(std::int32_t width) {
  return Control ? Control->GetHeight(width) : Height;
}

void TOptionsPropProxy::AccessValue(std::u16string& result, const std::u16string& newText,
                                    bool set) {
  // Emptied first, so a missing accessor or an accessor that gives up does not leave the caller's
  // old string as the answer.
  result.clear();
  if (Accessor && Control) Accessor(result, Control, newText, set);
}

// ---- drop-down

std::u16string TComboProp::GetCellText() {
  std::u16string text;
  for (std::size_t i = 0; i < Choices.size(); ++i) text += (i ? u"|" : u"") + Choices[i];
  return text;
}

void TComboProp::SetCellText(const std::u16string& text) {
  Choices.clear();
  std::size_t start = 0;
  // "Red|Green|" gives Red, Green and an empty last choice, since start may equal the length;
  // empty text skips the loop and leaves no choices.
  while (!text.empty()) {
    const std::size_t bar = text.find(u'|', start);
    Choices.push_back(text.substr(start, bar == std::u16string::npos ? bar : bar - start));
    if (bar == std::u16string::npos) break;
    start = bar + 1;
  }
  // The popup shows Helper->Entries, not Choices, so both must be refilled together.
  if (Helper && Helper->Entries) {
    Helper->Entries->Clear();
    for (const std::u16string& c : Choices) Helper->Entries->Add(c);
  }
  if (Caption) Caption->SetText(Choices.empty() ? std::u16string() : Choices.front());
}

void TComboProp::AccessValue(std::u16string& result, const std::u16string& newText, bool set) {
  // Stays empty when there is no caption or when its text is none of the choices.
  result.clear();
  if (!Caption) return;
  if (set) {
    std::int32_t n = 0;
    if (WholeNumber(newText, n) && n >= 0 && n < static_cast<std::int32_t>(Choices.size()))
      Caption->SetText(Choices[n]);
  }
  // The last choice equal to the shown text, as the entries are searched from the end.
  for (std::size_t i = Choices.size(); i-- > 0;) {
    if (Choices[i] == Caption->ShownText) {
      result = Decimal(static_cast<std::int32_t>(i));
      return;
    }
  }
}

// ---- creators

TOptionsProp* NewSpacerCell(TDrawFrame* frame) {
  auto* cell = new TOptionsProp(frame);
  cell->SetSize(0, 8);
  return cell;
}

TOptionsProp* NewCaptionCell(TDrawFrame* frame) {
  auto* cell = new TOptionsProp(frame);
  TFrameCaption* caption = NewFrameCaption(cell->NewChildFrame(), std::u16string());
  cell->SetControl(caption);
  cell->Caption = caption;
  // A label never reacts to the mouse.
  if (THyperlinkHelper* helper = GetHyperlinkHelper(caption)) {
    helper->SetStatic(true);
    helper->SetClickThrough(true);
  }
  return cell;
}

TOptionsProp* NewEditCell(TDrawFrame* frame) {
  auto* cell = new TOptionsPropProxy(frame);
  cell->SetControl(NewFrameEdit(cell->NewChildFrame()));
  cell->Accessor = [](std::u16string& result, TFrameControl* control, const std::u16string& newText,
                      bool set) {
    auto* edit = dynamic_cast<TFrameEdit*>(control);
    if (!edit) return;
    // Equal text is not written again. The result is read after the write, so it is what the edit
    // really holds.
    if (set && edit->GetText() != newText) edit->SetText(newText);
    result = edit->GetText();
  };
  return cell;
}

TOptionsProp* NewComboCell(TDrawFrame* frame) {
  auto* cell = new TComboProp(frame);
  // Without a button the cell still keeps its Choices, but with no caption its value reads as
  // empty.
  if (!ButtonCreator) return cell;
  TFrameButton* button = ButtonCreator(cell->NewChildFrame(), std::u16string());
  if (!button) return cell;
  button->SetWidthSizing(0);
  cell->Button = button;
  cell->SetControl(button);
  cell->Caption = button->CaptionControl();
  if (cell->Caption) cell->Caption->SetLayoutMode(2);
  // Must be set before SetCellText is called, or the choices would not reach the popup's entries.
  cell->Helper = GetComboHelper(nullptr, button, true);
  return cell;
}

}  // namespace kyv
