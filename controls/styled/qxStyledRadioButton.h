// The radio button of the drawn forms: its circle is a styled thumb of the sheet's "radiobtn"
// states that checks the button at the press and carries the dot; the caption beside it checks
// it too. GUI thread only.
#pragma once

#include <cstdint>
#include <string>

#include "controls/styled/qxStyledCheckBox.h"

namespace kyv {

class TStyledRadioButton : public TFrameRadioButton {
 public:
  explicit TStyledRadioButton(TDrawFrame* frame);

  TRadioButtonStyle* Style = nullptr;
  TFrameCaption* Caption = nullptr;
  TFocusHelper* FocusHelper = nullptr;
  TStyledThumb* Box = nullptr;  // a child control
  bool AutoSize = true;

  void HandleEvent(TRefObject* sender, std::int32_t tag, std::intptr_t param) override;
  void MouseEvent(qxDrawFrameUtils::TMouseData* mouse) override;
  void ConstrainSize(std::int32_t& width, std::int32_t& height) override;
  bool ContainsPoint(std::int32_t x, std::int32_t y) override;
  TFrameControl* CaptionControl() override;
  void UpdateLayout() override;
  void CheckedChanged() override;

 protected:
  void Dispose() override;
};

TFrameRadioButton* StyledRadioButtonCreator(TDrawFrame* frame, const std::u16string& caption);
// Installs RadioButtonCreator.
void qxStyledRadioButtonInitialization();

}  // namespace kyv
