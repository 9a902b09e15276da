// kyvgallerybox: one modal box of the styled controls in a real window, run as the player runs
// it, and the value it returns printed; for keyboard checks of the boxes on a display.
//
//   kyvgallerybox input|password|combo|message
//
//   input     an input box (caption "KyvInputBox") preset with "Hallo"
//   password  the same box masking its characters
//   combo     a dialog (caption "KyvComboBox") with a drop-down choice of "Red", "Green", "Blue"
//             (starting at "Red") above OK and Cancel
//   message   a message box (caption "KyvMessageBox") with Yes, No and Cancel (Cancel the
//             cancel answer)
//
// Lines printed, UTF-8:
//   confirmed 0|1       input, password and combo: whether OK ended the box
//   value TEXT          input, password: the value after the box; combo: the chosen entry
//   answer N            message: the index of the answer
// Ends with 0 once the box has been answered, 2 on bad arguments, 1 when no box could be made.
#include <cstdio>
#include <string>

#include "controls/StartUp.h"
#include "controls/dialogs/qxFrameDialogForm.h"
#include "controls/dialogs/qxFrameInputBox.h"
#include "controls/dialogs/qxFrameMessageBox.h"
#include "controls/popups/qxFrameComboBox.h"
#include "core/base/TRef.h"
#include "core/containers/qxStrings.h"
#include "core/text/qxUTF8.h"
#include "ui/app/winApplication.h"
#include "ui/forms/qxImageTextElement.h"
#include "ui/framectl/qxFrameCaption.h"
#include "ui/framectl/qxStdFrameControls.h"
#include "ui/services/qxFormServices.h"
#include "ui/styles/qxControlStyles.h"

namespace {

using namespace kyv;

void Say(const std::string& line) {
  std::fputs(line.c_str(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

int RunInput(bool password) {
  std::u16string value = u"Hallo";
  const bool confirmed =
      InputBox(nullptr, value, u"", u"Your greeting:", u"KyvInputBox", u"", u"", password);
  Say(std::string("confirmed ") + (confirmed ? "1" : "0"));
  Say("value " + UTF16ToUTF8(value));
  return 0;
}

// Reads the choice's caption when OK is clicked, while the dialog still holds its controls.
class TCaptionKeeper : public TEventHandler {
 public:
  TFrameButton* Choice = nullptr;  // not counted: read only while the dialog runs
  std::u16string Text;
  void HandleEvent(TRefObject* sender, std::int32_t tag, std::intptr_t param) override {
    TEventHandler::HandleEvent(sender, tag, param);
    if (tag == ceClick && Choice && Choice->CaptionControl())
      Text = Choice->CaptionControl()->ShownText;
  }
};

int RunCombo() {
  // Made before the form, so that it outlives the button that calls it.
  auto keeper = MakeRef<TCaptionKeeper>();
  TRef<TFormServices> services = CreateFrameForm(3, false);
  if (!services || !services->Root) return 1;
  auto* dialog = TFormComponent::Create<TFrameDialogForm>(services->Root, true, true, true);
  TFramePanel* content = dialog->ContentPanel();
  TFrameButton* choice = ButtonCreator ? ButtonCreator(content->NewChildFrame(), u"Red") : nullptr;
  TComboHelper* combo = choice ? GetComboHelper(nullptr, choice, true) : nullptr;
  if (!combo) return 1;
  for (const char16_t* entry : {u"Red", u"Green", u"Blue"}) combo->Entries->Add(entry);
  choice->SetBoundsRect({15, 15, 215, 15 + choice->Height});
  choice->SetTabStop(true);
  content->SetSize(230, choice->Height + 30);
  TButtonsPanel* buttons = dialog->ButtonsPanel();
  keeper->Choice = choice;
  keeper->Text = u"Red";
  if (TFrameButton* ok = buttons->AddButton(u"OK", DialogOkId, dialog)) {
    ok->SetDefault(true);
    ok->GetEvents()->Subscribe(ceClick, keeper.Get());
  }
  if (TFrameButton* cancel = buttons->AddButton(u"Cancel", DialogCancelId, dialog))
    cancel->SetCancel(true);
  services->SetCaption(u"KyvComboBox");
  services->SetClientSize(260, choice->Height + 30 + buttons->GetHeight(260));
  dialog->Layout();
  choice->SetFocus();
  services->CenterOnWorkArea();
  const bool confirmed = services->ExecuteModal(nullptr) == 1;
  Say(std::string("confirmed ") + (confirmed ? "1" : "0"));
  Say("value " + UTF16ToUTF8(keeper->Text));
  services->SetState(fsVisible, false);
  return 0;
}

int RunMessage() {
  const std::int32_t answer = FrameMessageBox(nullptr, u"Keep the changes?", u"KyvMessageBox",
                                              {u"Yes", u"No", u"Cancel"}, {}, 0, 2);
  Say("answer " + std::to_string(answer));
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string mode = argc == 2 ? argv[1] : "";
  if (mode != "input" && mode != "password" && mode != "combo" && mode != "message") {
    std::fprintf(stderr, "usage: kyvgallerybox input|password|combo|message\n");
    return 2;
  }
  StartControlsUnits();
  CreateApplicationHook();
  if (!WinApp) {
    std::fprintf(stderr, "kyvgallerybox: no application object\n");
    return 1;
  }
  CurrentStyleSet = 0;
  int result = 0;
  if (mode == "combo")
    result = RunCombo();
  else if (mode == "message")
    result = RunMessage();
  else
    result = RunInput(mode == "password");
  if (!WinApp->Finalized()) WinApp->Finalize();
  WinApp->Free();
  return result;
}
