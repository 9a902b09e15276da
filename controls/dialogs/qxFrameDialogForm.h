// The base of the program's drawn dialogs: a content panel above and an optional row of
// right-aligned buttons below; the two standard buttons, known by their control text, end the
// form's modal run. GUI thread only.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/base/TRef.h"
#include "ui/framectl/qxCommFrameControls.h"
#include "ui/services/qxFormServices.h"

namespace kyv {

class TButtonsPanel;
class TFrameButton;
class TEventHandler;

// The control texts of the standard buttons.
inline constexpr char16_t DialogOkId[] = u"{BCE04BDD-5BD4-4F17-84A8-57933FAF6C5A}";
inline constexpr char16_t DialogCancelId[] = u"{11B26CFF-2F32-4603-BE9D-78D2CAFB49BB}";

using TButtonsPanelChange = void (*)(void* owner, TButtonsPanel* panel);

class TButtonsPanel : public TFramePanel {
 public:
  explicit TButtonsPanel(TDrawFrame* frame);

  std::vector<TFrameButton*> Buttons;  // borrowed: the frame tree owns them
  TButtonsPanelChange OnChange = nullptr;
  void* OnChangeOwner = nullptr;
  TRect Margins;
  std::int32_t Gap = 0;

  std::int32_t Count() const { return static_cast<std::int32_t>(Buttons.size()); }
  // A button through the push-button creator; the handler (when given) hears its clicks. Nil
  // when no creator is installed.
  TFrameButton* AddButton(const std::u16string& caption, const std::u16string& text,
                          TEventHandler* handler);
  void LayoutButtons();

  void Signal(std::intptr_t data) override;
  void Resized() override;
  std::int32_t GetWidth() override;
  std::int32_t GetHeight(std::int32_t width) override;
};

class TFrameDialogForm : public TFormComponent {
 public:
  explicit TFrameDialogForm(TFrameControl* parent) : TFormComponent(parent) {}

  TFramePanel* FContentPanel = nullptr;  // child controls, made on first use
  TButtonsPanel* FButtonsPanel = nullptr;

  TFramePanel* ContentPanel();
  TButtonsPanel* ButtonsPanel();
  void Layout();

  void Build() override;
  void HandleEvent(TRefObject* sender, std::int32_t tag, std::intptr_t param) override;
  void Resized() override;

 protected:
  void Dispose() override;
};

}  // namespace kyv
