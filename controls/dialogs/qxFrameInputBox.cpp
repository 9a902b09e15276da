/*
 * Gets one text value from a modal form, or from an installed script that answers in its place.
 * InputBox asks the script first; if a form is needed, CreateInputBox builds and sizes it, the
 * preset goes into the value cell, and the cell is read back once the run ends confirmed. The cell
 * holds an edit or a drop-down, and CellValue and SetCellValue hide that difference from the rest.
 */
#include "controls/dialogs/qxFrameInputBox.h"

#include "controls/dialogs/qxFrameMessageBox.h"
#include "controls/edits/qxFrameEdit.h"
#include "controls/edits/qxStdFrameEdit.h"
#include "controls/helpers/qxFrameControlHelpers.h"
#include "controls/options/qxFrameOptionsList.h"
#include "core/documents/qxLocal.h"
#include "core/logs/kvLog.h"
#include "image/store/qxImage.h"
#include "platform/window/WinUser.h"
#include "ui/forms/qxImageTextElement.h"
#include "ui/framectl/qxFrameCaption.h"
#include "ui/framectl/qxStdFrameControls.h"

namespace kyv {

namespace {

TInputBoxScript InputScript = nullptr;
// Handed to the script as it is on each call, so what it points to must live until another script
// is set or this one is removed.
void* InputScriptData = nullptr;

}  // namespace

void SetInputBoxScript(TInputBoxScript script, void* data) {
  InputScript = script;
  InputScriptData = data;
}

std::u16string TInputBoxFrame::CellValue() {
  if (!Cell) return std::u16string();
  if (auto* edit = dynamic_cast<TFrameEdit*>(Cell->Control)) return edit->GetText();
  return Cell->Caption ? Cell->Caption->ShownText : std::u16string();
}

void TInputBoxFrame::SetCellValue(const std::u16string& value) {
  if (!Cell) return;
  if (auto* edit = dynamic_cast<TFrameEdit*>(Cell->Control)) {
    edit->SetText(value);
    // Selecting the whole preset lets the first typed character replace it.
    if (edit->EditText) edit->EditText->SelectAll();
  } else if (Cell->Caption) {
    // A drop-down shows the preset as it is, a choice or not.
    Cell->Caption->SetText(value);
  }
}

void TInputBoxFrame::HandleEvent(TRefObject* sender, std::int32_t tag, std::intptr_t param) {
  // The dialog form ends the run for the OK and Cancel buttons.
  TFrameDialogForm::HandleEvent(sender, tag, param);
  // Options is still null while the form is being built, hence the test. The event comes from the
  // subscription made in CreateInputBox.
  if (tag == ceResized && Options && sender == Options->Content) Options->Relayout(0);
}

TInputBoxFrame* CreateInputBox(TRef<TFormServices>& services, const std::u16string& caption,
                               const std::u16string& prompt, const std::u16string& choices,
                               const std::u16string& okCaption, const std::u16string& cancelCaption,
                               bool password) {
  std::u16string ok = okCaption, cancel = cancelCaption;
  if (ok.empty()) Localize(ok, u"Common", u"BtnOk", u"Ok");
  if (cancel.empty()) Localize(cancel, u"Common", u"BtnCancel", u"Cancel");

  services = CreateFrameForm(3, false);
  if (!services || !services->Root) return nullptr;
  // Closes as an ordinary form even when it is the program's first.
  services->IsMainForm = 0;
  auto* box = TFormComponent::Create<TInputBoxFrame>(services->Root, true, true, true);

  auto* list = TFormComponent::Create<TFrameOptionsList>(box, false, true, true);
  box->Options = list;
  list->SetInsets(box->ScaleX(15), box->ScaleY(15), box->ScaleX(15), box->ScaleY(15));
  // The list always covers the whole box; the buttons panel lies above it.
  auto anchor = MakeRef<TFrameAnchor>(box, list, asLeft | asTop | asRight | asBottom);
  anchor->Apply();
  // The local reference ends with this function; the one in the list's tags keeps the anchor for
  // later resizes.
  list->GetTags().push_back(anchor);
  list->Format(0)->Clear();
  list->LastLine()->AddCell(NewCaptionCell, &prompt);
  TOptionsLine* valueLine = list->AddLine(0);
  const bool dropDown = !choices.empty();
  if (dropDown) {
    box->Cell = valueLine->AddCell(NewComboCell, &choices);
  } else {
    box->Cell = valueLine->AddCell(NewEditCell);
  }
  // The cast picks out edit cells, so focus and the password mask are set only where the cell's
  // control is an edit.
  if (auto* edit = box->Cell ? dynamic_cast<TFrameEdit*>(box->Cell->Control) : nullptr) {
    if (edit->EditText) {
      edit->EditText->SetFocus();
      if (password) edit->EditText->SetPasswordChar(InputBoxPasswordChar);
    }
  }
  if (list->Content) list->Content->GetEvents()->Subscribe(ceResized, box);

  TButtonsPanel* buttons = box->ButtonsPanel();
  box->OkButton = buttons->AddButton(ok, DialogOkId, box);
  if (box->OkButton) box->OkButton->SetDefault(true);
  box->CancelButton = buttons->AddButton(cancel, DialogCancelId, box);
  if (box->CancelButton) box->CancelButton->SetCancel(true);

  services->SetCaption(caption);
  const std::int32_t width = box->ScaleX(dropDown ? 300 : 350);
  // The width must be final before the list is laid out, because the height is taken from that
  // layout. The height here is provisional, 100 if the box has none yet. If the list then needs 90
  // and the buttons 40, the second call sets 130.
  services->SetClientSize(width, box->Height > 0 ? box->Height : 100);
  const std::int32_t height = list->Relayout(0) + buttons->GetHeight(width);
  services->SetClientSize(width, height);
  return box;
}

bool InputBox(TFormServices* owner, std::u16string& value, const std::u16string& choices,
              const std::u16string& prompt, const std::u16string& caption,
              const std::u16string& okCaption, const std::u16string& cancelCaption, bool password) {
  if (InputScript) {
    // The script works on a copy: with preset "a", a script that writes "b" and returns 0 leaves
    // value at "a". Results other than 1 and InputBoxRunModal count as cancelled.
    std::u16string answer = value;
    const std::int32_t result =
        InputScript(InputScriptData, TInputBoxRequest{caption, prompt, choices, password}, answer);
    if (result != InputBoxRunModal) {
      if (result == 1) value = answer;
      return result == 1;
    }
  } else if (win::WindowLayerHeadless()) {
    GetLog()->Write(u"Input box \"" + caption + u"\": nobody to answer it headless, cancelled");
    return false;
  }
  TRef<TFormServices> services;
  TInputBoxFrame* box =
      CreateInputBox(services, caption, prompt, choices, okCaption, cancelCaption, password);
  if (!box) return false;
  // Holds the box through the modal run, since its cell is read afterwards; it is let go before
  // the services, whose release frees the form.
  TRef<TInputBoxFrame> hold(box);
  if (box->CellValue() != value) box->SetCellValue(value);
  // Placing comes after sizing because the position is worked out from the window's current
  // rectangle.
  PlaceOverOwner(services.Get(), owner);
  const bool confirmed = services->ExecuteModal(owner) == 1;
  if (confirmed) value = box->CellValue();
  hold.Reset();
  services.Reset();
  return confirmed;
}

}  // namespace kyv
