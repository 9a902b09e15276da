/*
 * Builds a dialog from a content panel above a row of buttons. Both panels are made on first
 * request, and the form arranges them again whenever it is resized or the button panel signals a
 * change. A button carries an identifier as its text, apart from the caption it shows, and a click
 * on the OK or Cancel identifier ends the modal run.
 */
#include "controls/dialogs/qxFrameDialogForm.h"

#include <algorithm>

#include "image/store/qxImage.h"
#include "ui/forms/qxImageTextElement.h"
#include "ui/framectl/qxFrameCaption.h"
#include "ui/framectl/qxStdFrameControls.h"
#include "ui/styles/qxFrameControlStyles.h"

namespace kyv {

// ---- buttons panel

TButtonsPanel::TButtonsPanel(TDrawFrame* frame) : TFramePanel(frame) {
  SetColor(0);
  Margins = {ScaleX(10), ScaleY(13), ScaleX(10), ScaleY(13)};
  Gap = ScaleX(8);
}

TFrameButton* TButtonsPanel::AddButton(const std::u16string& caption, const std::u16string& text,
                                       TEventHandler* handler) {
  if (!ButtonCreator) return nullptr;
  TFrameButton* button = ButtonCreator(NewChildFrame(), caption);
  if (!button) return nullptr;
  button->SetText(text);
  if (TFrameCaption* c = button->CaptionControl()) c->SetText(caption);
  if (handler) button->GetEvents()->Subscribe(ceClick, handler);
  Buttons.push_back(button);
  // The button must already be in the list here, because the signal makes the form measure the
  // panel again. The explicit layout afterwards places the new button even if the panel's size did
  // not change.
  Signal(0);
  LayoutButtons();
  return button;
}

void TButtonsPanel::LayoutButtons() {
  // Placement runs from the right edge with the last button first, so buttons read left to right
  // in the order they were added. At width 400, right margin 10 and gap 8, two buttons 80 wide
  // land at 222 and 310.
  std::int32_t x = Width - Margins.right;
  for (auto it = Buttons.rbegin(); it != Buttons.rend(); ++it) {
    TFrameButton* b = *it;
    x -= b->Width;
    b->SetPosition(x, (Height - b->Height) / 2);
    x -= Gap;
  }
}

void TButtonsPanel::Signal(std::intptr_t data) {
  if (OnChange) OnChange(OnChangeOwner, this);
  TFramePanel::Signal(data);
}

void TButtonsPanel::Resized() {
  LayoutButtons();
  TFramePanel::Resized();
}

std::int32_t TButtonsPanel::GetWidth() {
  if (Buttons.empty()) return 0;
  std::int32_t w = Margins.left + Margins.right + (Count() - 1) * Gap;
  for (TFrameButton* b : Buttons) w += b->Width;
  return w;
}

std::int32_t TButtonsPanel::GetHeight(std::int32_t /*width*/) {
  // Without buttons the margins are dropped too, so an empty panel asks for no height.
  if (Buttons.empty()) return 0;
  std::int32_t h = 0;
  for (TFrameButton* b : Buttons) h = std::max(h, b->Height);
  return h + Margins.top + Margins.bottom;
}

// ---- dialog form

TFramePanel* TFrameDialogForm::ContentPanel() {
  if (!FContentPanel) {
    FContentPanel = new TFramePanel(NewChildFrame());
    Layout();
  }
  return FContentPanel;
}

TButtonsPanel* TFrameDialogForm::ButtonsPanel() {
  if (!FButtonsPanel) {
    FButtonsPanel = new TButtonsPanel(NewChildFrame());
    FButtonsPanel->OnChangeOwner = this;
    FButtonsPanel->OnChange = [](void* owner, TButtonsPanel*) {
      static_cast<TFrameDialogForm*>(owner)->Layout();
    };
    Layout();
  }
  return FButtonsPanel;
}

void TFrameDialogForm::Layout() {
  std::int32_t buttonsHeight = 0;
  if (FButtonsPanel) {
    // The button panel is measured first because the content gets what remains: a panel 50 high in
    // a form 300 high sits at y = 250, and the content covers 0 to 250.
    buttonsHeight = FButtonsPanel->SetWidthAutoHeight(Width);
    FButtonsPanel->SetPosition(0, Height - buttonsHeight);
  }
  if (FContentPanel) FContentPanel->SetBoundsRect({0, 0, Width, Height - buttonsHeight});
}

void TFrameDialogForm::Build() {
  TFramePanel* content = ContentPanel();
  if (TControlStyles* styles = GetStyles()) content->SetColor(styles->DialogFill);
}

void TFrameDialogForm::HandleEvent(TRefObject* sender, std::int32_t tag, std::intptr_t param) {
  if (tag == ceClick) {
    if (auto* button = dynamic_cast<TFrameButton*>(sender)) {
      // The comparison uses the identifier set through AddButton, so translated captions don't
      // affect it. OK ends with 1 and Cancel with 0; the event still goes on to the base class.
      const std::u16string text = button->GetText();
      if (Services && text == DialogOkId)
        Services->EndModal(1);
      else if (Services && text == DialogCancelId)
        Services->EndModal(0);
    }
  }
  TFormComponent::HandleEvent(sender, tag, param);
}

void TFrameDialogForm::Resized() {
  Layout();
  TFormComponent::Resized();
}

void TFrameDialogForm::Dispose() {
  // The callback holds a plain pointer to this form, so it is cut first; a signal during the base
  // teardown could otherwise run Layout on a form being disposed.
  if (FButtonsPanel) FButtonsPanel->OnChange = nullptr;
  FContentPanel = nullptr;
  FButtonsPanel = nullptr;
  TFormComponent::Dispose();
}

}  // namespace kyv
