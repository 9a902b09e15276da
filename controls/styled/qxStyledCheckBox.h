// The check box of the drawn forms: a 13-pixel box from the sheet's icons, the caption beside
// it, and pointer handling that toggles only over the box, the caption and the gap between them.
// The style record serves the radio button too. GUI thread only.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "controls/styled/qxStyledControls.h"
#include "ui/framectl/qxStdFrameControls.h"

namespace kyv {

class TFrameCaption;
class TImage;

class TCheckBoxStyle : public TCustomStyle {
 public:
  TRect BoxRect;
  std::int32_t Gap = 0;
  std::array<std::array<TRef<TImage>, 3>, 2> CheckIcons;  // [enabled][state]

  void ReadStyle() override;
  virtual const char16_t* IconName(std::uint8_t state);
  // Cached; nil when the sheet has no such icon.
  TImage* GetCheckIcon(std::uint8_t state, bool enabled);

  TRect BoxRectFor(std::int32_t width, bool rightAligned) const;
  TRect CaptionRectFor(std::int32_t width, std::int32_t captionWidth, bool rightAligned) const;
  std::int32_t NaturalWidth(std::int32_t captionWidth) const;

 protected:
  void Dispose() override;
};

class TRadioButtonStyle : public TCheckBoxStyle {
 public:
  const char16_t* IconName(std::uint8_t state) override;
};

// Hit codes of a check box.
enum : std::int32_t { chNone = 0, chBand = 1, chBox = 2, chCaption = 3 };

class TStyledCheckBox : public TFrameCheckBox {
 public:
  explicit TStyledCheckBox(TDrawFrame* frame);

  TCheckBoxStyle* Style = nullptr;   // borrowed from the style item
  TFrameCaption* Caption = nullptr;  // a child control
  TFocusHelper* FocusHelper = nullptr;
  bool Hot = false;
  bool Pressed = false;

  std::int32_t HitCode(std::int32_t x, std::int32_t y);

  void HandleEvent(TRefObject* sender, std::int32_t tag, std::intptr_t param) override;
  void GetContentRect(TRect& rect) override;
  void Paint(TDrawSurfaceEx* surface) override;
  std::int32_t HitTest(qxDrawFrameUtils::TMouseData* mouse) override;
  void MouseEvent(qxDrawFrameUtils::TMouseData* mouse) override;
  void MouseLeave() override;
  void ConstrainSize(std::int32_t& width, std::int32_t& height) override;
  bool ContainsPoint(std::int32_t x, std::int32_t y) override;
  TFrameControl* CaptionControl() override;
  void UpdateLayout() override;
  void StateChanged() override;

 protected:
  void Dispose() override;
};

TFrameCheckBox* StyledCheckBoxCreator(TDrawFrame* frame, const std::u16string& caption);
// The caption of a box control: on a new child frame, the framework's text filter, layout mode 1,
// its signals reaching the owner.
TFrameCaption* NewBoxCaption(TFrameControl* owner);
// Puts the caption beside the box for its natural width.
void PlaceBoxCaption(TFrameCaption* caption, TCheckBoxStyle* style, std::int32_t width,
                     bool rightAligned);
bool PointInRect(const TRect& r, std::int32_t x, std::int32_t y);

// Installs CheckBoxCreator.
void qxStyledCheckBoxInitialization();

}  // namespace kyv
