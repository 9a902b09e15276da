// Asks the user for one value in a small modal drawn form: a prompt line, a value cell (a
// one-line edit, masked for passwords) and OK and Cancel buttons. GUI thread only.
#pragma once

#include <string>

#include "controls/dialogs/qxFrameDialogForm.h"

namespace kyv {

class TFrameButton;
class TFrameOptionsList;
class TOptionsProp;

// The mask character of a password entry (black circle).
inline constexpr char16_t InputBoxPasswordChar = u'\u25CF';

class TInputBoxFrame : public TFrameDialogForm {
 public:
  explicit TInputBoxFrame(TFrameControl* parent) : TFrameDialogForm(parent) {}

  TFrameOptionsList* Options = nullptr;  // child controls; the frame tree owns them
  TOptionsProp* Cell = nullptr;
  TFrameButton* OkButton = nullptr;
  TFrameButton* CancelButton = nullptr;

  // The edit's text, or the drop-down's caption.
  std::u16string CellValue();
  void SetCellValue(const std::u16string& value);

  void HandleEvent(TRefObject* sender, std::int32_t tag, std::intptr_t param) override;
};

// Builds the form without running it; services receives the form's services (the caller
// releases them, which frees the form). Empty button captions take the translated "Ok" and
// "Cancel".
TInputBoxFrame* CreateInputBox(TRef<TFormServices>& services, const std::u16string& caption,
                               const std::u16string& prompt, const std::u16string& choices,
                               const std::u16string& okCaption, const std::u16string& cancelCaption,
                               bool password);

// What a box asks, as a script sees it.
struct TInputBoxRequest {
  const std::u16string& Caption;
  const std::u16string& Prompt;
  const std::u16string& Choices;
  bool Password;
};

// Answers boxes in place of a user (tests, unattended runs): 1 confirms with the answer, 0
// cancels, InputBoxRunModal shows the box and runs it as usual. The answer starts as the preset.
using TInputBoxScript = std::int32_t (*)(void* data, const TInputBoxRequest& request,
                                         std::u16string& answer);
constexpr std::int32_t InputBoxRunModal = -1;
// Installs the script (nil removes it); GUI thread only.
void SetInputBoxScript(TInputBoxScript script, void* data);

// True when the user confirmed; value then holds the answer. Cancel, Escape and closing the
// window leave value untouched. Headless without a script no form opens and the box counts as
// cancelled (nobody could answer it); the log names the caption, never a value.
bool InputBox(TFormServices* owner, std::u16string& value, const std::u16string& choices,
              const std::u16string& prompt, const std::u16string& caption,
              const std::u16string& okCaption, const std::u16string& cancelCaption, bool password);

}  // namespace kyv
