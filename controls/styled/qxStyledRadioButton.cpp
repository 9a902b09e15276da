/*
 * Builds a radio button from a styled thumb for the circle and a caption child beside it. A press
 * on either one ends in Select: the thumb's arrives as a click event, the caption's through this
 * control's own mouse handler. The checked mark is an overlay image on the thumb, and sizes come
 * from the same kind of record the check box uses.
 */
#include "controls/styled/qxStyledRadioButton.h"

#include "image/store/qxImage.h"
#include "ui/framectl/qxFrameCaption.h"

namespace kyv {

TStyledRadioButton::TStyledRadioButton(TDrawFrame* frame) : TFrameRadioButton(frame) {
  Style = GetCustomStyle<TRadioButtonStyle>(this, u"radiobtn");
  FocusHelper = GetFocusHelper(this);
  FocusHelper->Subscribe(ceSignal, this);
  // Without a child frame Box stays nil, and the methods that use it test for that.
  if (TDrawFrame* boxFrame = NewChildFrame()) {
    Box = new TStyledThumb(boxFrame, Style);
    // Clicking on press makes the circle select on mouse down, just as the caption does.
    Box->ClickMode = tcmOnPress;
    Box->GetEvents()->Subscribe(ceClick, this);
  }
  SetSize(Width, Height);
  UpdateLayout();
}

void TStyledRadioButton::Dispose() {
  if (FocusHelper) FocusHelper->UnsubscribeAll(this);
  FocusHelper = nullptr;
  Caption = nullptr;
  Box = nullptr;
  TFrameRadioButton::Dispose();
}

TFrameControl* TStyledRadioButton::CaptionControl() {
  if (!Caption) Caption = NewBoxCaption(this);
  return Caption;
}

void TStyledRadioButton::ConstrainSize(std::int32_t& width, std::int32_t& height) {
  TFrameRadioButton::ConstrainSize(width, height);
  if (!Style) return;
  height = Style->BoxRect.bottom - Style->BoxRect.top;
  if (AutoSize) width = Style->NaturalWidth(Caption ? Caption->GetWidth() : 0);
}

void TStyledRadioButton::UpdateLayout() {
  if (!Style) return;
  if (Box) Box->SetBoundsRect(Style->BoxRectFor(Width, RightToLeft));
  PlaceBoxCaption(Caption, Style, Width, RightToLeft);
}

bool TStyledRadioButton::ContainsPoint(std::int32_t x, std::int32_t y) {
  // The circle is a child with its own hit shape, and the gap belongs to neither part.
  if (!Caption) return false;
  const TRect cap = Caption->GetBoundsRect();
  return PointInRect(cap, x, y);
}

void TStyledRadioButton::MouseEvent(qxDrawFrameUtils::TMouseData* mouse) {
  if (IsEnabled() && mouse->Kind == mkDown && mouse->Button == mbLeft) Select();
}

void TStyledRadioButton::CheckedChanged() {
  // The enabled icon is requested even for a disabled button; nil removes the mark.
  if (Box && Style) Box->SetOverlay(Checked ? Style->GetCheckIcon(cbChecked, true) : nullptr);
  TFrameRadioButton::CheckedChanged();
}

void TStyledRadioButton::HandleEvent(TRefObject* sender, std::int32_t tag, std::intptr_t param) {
  TFrameRadioButton::HandleEvent(sender, tag, param);
  if (Box && sender == Box && tag == ceClick) {
    // TrackMouse clicks on a press without asking whether the thumb is enabled, so the check is
    // made here.
    if (IsEnabled()) Select();
  } else if (tag == ceSignal && Caption && sender == Caption) {
    // Size before layout, since UpdateLayout places both the circle and the caption by Width.
    SetSize(Width, Height);
    UpdateLayout();
    TDrawFrame::Invalidate(this);
  } else if (tag == ceSignal && FocusHelper && sender == FocusHelper->Owner()) {
    TDrawFrame::Invalidate(this);
  }
}

TFrameRadioButton* StyledRadioButtonCreator(TDrawFrame* frame, const std::u16string& caption) {
  auto* radio = new TStyledRadioButton(frame);
  radio->SetText(caption);
  static_cast<TFrameCaption*>(radio->CaptionControl())->SetText(caption);
  return radio;
}

void qxStyledRadioButtonInitialization() {
  RadioButtonCreator = StyledRadioButtonCreator;
}

}  // namespace kyv
