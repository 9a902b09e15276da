// The tool button of the drawn forms: flat until the pointer is over it, sized from the sheet's
// "spdbtn" section, with an optional drop-down part at its right end that clicks at the press.
// GUI thread only.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "controls/styled/qxStyledControls.h"
#include "ui/framectl/qxStdFrameControls.h"

namespace kyv {

class TFrameCaption;
class TImage;

// Bounds of the sheet's sizes: the sheet is outside data and its numbers size bitmaps.
constexpr std::int32_t MaxSpeedButtonSide = 4096;
constexpr std::int32_t MaxSpeedButtonMargin = 256;

// Which drop-down icon GetDropIcon answers.
enum : std::int32_t { diDropDown = 0, diDropDownSep = 1 };

class TSpeedButtonStyle : public TCustomStyle {
 public:
  // Scaled and rounded pixels.
  std::int32_t DefW = 32;
  std::int32_t DefH = 32;
  std::int32_t DropW = 16;
  std::array<float, 4> Margins{5, 5, 5, 5};  // left, top, right, bottom; whole numbers
  std::array<TRef<TImage>, 2> DropIcons;
  std::array<bool, 2> DropIconsRead{};

  void ReadStyle() override;
  TSize DefaultSize(bool withDropPart) const;
  TSize OuterSize(std::int32_t contentWidth, std::int32_t contentHeight, bool withDropPart) const;
  TRect ContentRect(std::int32_t width, std::int32_t height, bool withDropPart) const;
  // The sheet's "DropDown" or "DropDownSep" icon at DropW x DefH; nil when the sheet lacks it.
  TImage* GetDropIcon(std::int32_t which);

 protected:
  void Dispose() override;
};

// Hit parts of a speed button.
enum : std::int32_t { sbhNone = 0, sbhMain = 1, sbhDropDown = 2 };

class TStyledSpeedButton : public TFrameSpeedButton {
 public:
  explicit TStyledSpeedButton(TDrawFrame* frame);

  TSpeedButtonStyle* Style = nullptr;  // borrowed from the style item
  TFrameCaption* Caption = nullptr;    // a child control, made on first use
  TStyleState* State = nullptr;        // borrowed; nil while a flat button shows no box
  TRef<TStageView> View;
  TRef<TStageView> HitView;
  bool Hot = false;
  bool MousePressed = false;

  // The control text and the caption's.
  void SetCaption(const std::u16string& text);
  void Restyle();
  void LayoutCaption();
  // The state name of the look; empty for a flat button without a box.
  std::u16string_view StateName();
  std::int32_t HitPart(std::int32_t x, std::int32_t y);
  bool EnsureView();
  bool EnsureHitView();

  void HandleEvent(TRefObject* sender, std::int32_t tag, std::intptr_t param) override;
  void GetContentRect(TRect& rect) override;
  void Paint(TDrawSurfaceEx* surface) override;
  std::int32_t HitTest(qxDrawFrameUtils::TMouseData* mouse) override;
  void MouseEvent(qxDrawFrameUtils::TMouseData* mouse) override;
  void MouseLeave() override;
  void EnabledChanged() override;
  void ConstrainSize(std::int32_t& width, std::int32_t& height) override;
  void Resized() override;
  void GetFontParams(TFontParams& font) override;
  bool ContainsPoint(std::int32_t x, std::int32_t y) override;
  void SetFixedSize(bool value) override;
  void SetFlat(bool value) override;
  void DownChanged() override;
  void LayoutChanged() override;
  TFrameControl* CaptionControl() override;

 protected:
  void Dispose() override;

 private:
  void ApplySize() { SetSize(Width, Height); }
};

TFrameSpeedButton* StyledSpeedButtonCreator(TDrawFrame* frame, const std::u16string& caption);
// Installs SpeedButtonCreator.
void qxStyledSpeedButtonInitialization();

}  // namespace kyv
