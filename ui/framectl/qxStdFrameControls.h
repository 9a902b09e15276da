// The standard windowless controls: push buttons with default and cancel roles, scroll bars with a
// float position, two- or three-state check boxes, radio buttons that exclude their siblings and
// latching speed buttons with an optional drop-down part. They settle state, keys and clicks and
// draw nothing; the styled descendants add the look, the measured size and mouse tracking.
#pragma once

#include <cstdint>
#include <string>

#include "ui/frames/qxFrameControls.h"

namespace kyv {

class TButtonHelper;
class TFocusHelper;
class TFrameCaption;

class TStdControl : public TFrameControl {
 public:
  explicit TStdControl(TDrawFrame* frame);
  bool RightToLeft = false;  // the styled descendants put the glyph at the right
};

// Bits of a button's width and height sizing.
enum : std::uint8_t { bsAtLeastStyle = 1, bsAtMostStyle = 2, bsFollowCaption = 4 };

class TFrameButton : public TStdControl {
 public:
  explicit TFrameButton(TDrawFrame* frame);

  TFrameCaption* Caption = nullptr;  // a child control; the frame tree releases it
  TButtonHelper* Helper = nullptr;   // borrowed from the root control's tags
  std::uint8_t WidthSizing = bsAtLeastStyle | bsAtMostStyle;
  std::uint8_t HeightSizing = bsAtLeastStyle | bsAtMostStyle;
  bool Down = false;  // pressed look whatever the mouse does

  virtual void CaptionChanged(TRefObject* sender, std::int32_t id, std::intptr_t data);
  virtual void DefaultLookChanged();
  virtual void DownChanged();
  virtual void SetWidthSizing(std::uint8_t flags);
  virtual void SetHeightSizing(std::uint8_t flags);

  void HandleEvent(TRefObject* sender, std::int32_t tag, std::intptr_t param) override;
  void FocusChanged() override;

  void Click() override { TFrameControl::Click(); }
  // The centred caption on a child frame, made on first use; its changes reach CaptionChanged.
  TFrameCaption* CaptionControl();
  void SetDefault(bool value);
  void SetCancel(bool value);
  bool IsDefault() const;
  bool ShowsDefault() const;
  void SetDown(bool value);

 protected:
  void Dispose() override;
};

class TFrameScrollBar : public TFrameControl {
 public:
  // Kind 0 and 2 are vertical, 1 and 3 horizontal.
  TFrameScrollBar(TDrawFrame* frame, std::uint8_t kind);

  float Position = 0;  // 0..1 along the track
  float PageSize = 0;  // 0..1 of the track
  float SmallStep = 0.01f;
  float LargeStep = 0.1f;
  std::uint8_t Kind = 0;

  virtual void UpdateLayout() = 0;
  // Both values are clamped to [0, 1]; nothing happens when neither changes.
  virtual void SetParams(float position, float pageSize, bool notify);

  bool IsVertical() const { return Kind == 0 || Kind == 2; }
  void SetSmallStep(float value);
  void SetLargeStep(float value);
};

// Check-box states.
enum : std::uint8_t { cbUnchecked = 0, cbGrayed = 1, cbChecked = 2 };

class TFrameCheckBox : public TStdControl {
 public:
  explicit TFrameCheckBox(TDrawFrame* frame);

  std::uint8_t State = cbUnchecked;
  bool AutoToggle = true;
  bool AllowGrayed = false;
  bool GrayedBeforeChecked = false;
  bool AutoSize = true;

  virtual TFrameControl* CaptionControl() = 0;
  virtual void UpdateLayout() {}
  virtual void StateChanged();

  void EnabledChanged() override;
  void Resized() override;
  void FocusChanged() override;
  void KeyDown(TKeyboardData* key) override;
  void GetFontParams(TFontParams& font) override;

  void SetState(std::uint8_t value);
  void SetChecked(bool value) { SetState(value ? cbChecked : cbUnchecked); }
  bool IsChecked() const { return State == cbChecked; }
  // Advances the state (when AutoToggle is set), then clicks.
  void Toggle();
  // The state a toggle moves to; a state outside 0..2 stays.
  static std::uint8_t NextState(std::uint8_t state, bool allowGrayed, bool grayedBeforeChecked);
};

class TFrameRadioButton : public TStdControl {
 public:
  explicit TFrameRadioButton(TDrawFrame* frame);

  bool Checked = false;
  bool AutoCheck = true;

  virtual TFrameControl* CaptionControl() = 0;
  virtual void UpdateLayout() {}
  virtual void CheckedChanged();

  void EnabledChanged() override;
  void Resized() override;
  void SelectedChanged(bool selected) override;
  std::uint32_t FocusKinds() override;
  void GetFontParams(TFontParams& font) override;

  // Checking unchecks the radio-button siblings in the same parent.
  void SetChecked(bool value);
  // Focuses and clicks the button.
  void Select();
};

// Which part of a speed button a click notification is for.
enum : std::int32_t { cpNone = 0, cpMain = 1, cpDropDown = 2 };

class TFrameSpeedButton : public TStdControl {
 public:
  explicit TFrameSpeedButton(TDrawFrame* frame);

  bool Down = false;  // latched
  bool Flat = false;  // the constructor sets it
  bool HasDropDown = false;
  bool Toggles = false;
  bool AutoWidth = false;
  bool AutoHeight = false;
  bool FixedSize = false;
  std::int32_t ClickPart = cpNone;

  virtual void SetFixedSize(bool value) { FixedSize = value; }
  virtual void SetFlat(bool value) { Flat = value; }
  virtual void Reserved1() {}
  virtual void Reserved2() {}
  virtual void DownChanged();
  virtual void LayoutChanged() {}
  virtual void DropDownClick();
  virtual TFrameControl* CaptionControl() = 0;
  // The mouse was released over the main part: flips Down for a plain toggling button, then
  // clicks.
  virtual void ButtonClick();

  void Click() override;
  void SetDown(bool value);
};

// Turns Enter and Escape that no control handled into clicks of the form's buttons.
class TButtonHelper : public TEventHandler {
 public:
  TFrameButton* FocusedButton = nullptr;  // borrowed
  TFrameButton* CancelButton = nullptr;   // borrowed
  TFrameButton* DefaultButton = nullptr;  // borrowed

  void HandleEvent(TRefObject* sender, std::int32_t tag, std::intptr_t param) override;
  void SetFocusedButton(TFrameButton* button);
  void SetDefaultButton(TFrameButton* button);
};

// The per-form source of focus-appearance notifications (event 1).
class TFocusHelper : public TEvents {
 public:
  explicit TFocusHelper(TRefObject* owner) : TEvents(owner, 16) {}
  virtual bool FocusVisible() { return true; }
};

// Replaceable hooks read by the styled controls.
using TFocusHelperHook = TFocusHelper* (*)(TFrameControl* control);
extern TFocusHelperHook FocusHelperHook;
using TCaptionTextFilter = std::u16string (*)(const std::u16string& text);
extern TCaptionTextFilter CaptionTextFilter;

// Makers of the styled controls; nil until a styled unit installs them.
extern TFrameButton* (*ButtonCreator)(TDrawFrame* frame, const std::u16string& caption);
extern TFrameCheckBox* (*CheckBoxCreator)(TDrawFrame* frame, const std::u16string& caption);
extern TFrameRadioButton* (*RadioButtonCreator)(TDrawFrame* frame, const std::u16string& caption);
extern TFrameSpeedButton* (*SpeedButtonCreator)(TDrawFrame* frame, const std::u16string& caption);
extern TFrameScrollBar* (*ScrollBarCreator)(TDrawFrame* frame, std::uint8_t kind,
                                            const std::u16string& text);
extern TFrameControl* (*TabControlCreator)(TDrawFrame* frame);

// Removes every ampersand; the character after a removed one is kept, so "&&" leaves "&".
std::u16string StripAmpersands(const std::u16string& text);
// The focus helper of the control's form, made on first use.
TFocusHelper* GetFocusHelper(TFrameControl* control);

// Installs FocusHelperHook and CaptionTextFilter.
void qxStdFrameControlsInitialization();

}  // namespace kyv
