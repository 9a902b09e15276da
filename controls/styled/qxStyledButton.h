// The push button of every drawn form: the look of the sheet's "btn" section, its standard
// size from "def_w", "content_marg" and the font's line height, and pointer and Space handling.
// GUI thread only.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/base/TRef.h"
#include "ui/framectl/qxStdFrameControls.h"

namespace kyv {

class TStageView;
class TStyleItem;
class TStyleState;
class TStyledButton;

// Bounds of the sheet's sizes: the sheet is outside data and its numbers size bitmaps.
constexpr std::int32_t MaxButtonDefW = 4096;
constexpr float MaxButtonMargin = 256;

class TButtonStyle : public TRefObject {
 public:
  TStyleItem* Item = nullptr;  // borrowed: the item owns its records
  std::int32_t DefW = 85;
  double LineHeight = 0;
  std::array<float, 4> Margins{5, 5, 5, 5};  // left, top, right, bottom at 96 DPI

  void ReadKeys();
  TRect ContentRect(TStyledButton* button, std::int32_t width, std::int32_t height);
  std::int32_t OuterWidth(TStyledButton* button, std::int32_t contentWidth);
  std::int32_t OuterHeight(TStyledButton* button, std::int32_t contentHeight);
  TSize DefaultSize(TStyledButton* button);
  TStyleState* GetState(TStyledButton* button, std::u16string_view name);
  TRef<TStageView> HitView(TStyledButton* button, std::int32_t width, std::int32_t height);
};

// The "btn" record of the control's style sheet, made on first demand; nil without a sheet.
TButtonStyle* GetButtonStyle(TFrameControl* control);

class TStyledButton : public TFrameButton {
 public:
  explicit TStyledButton(TDrawFrame* frame);

  TButtonStyle* Style = nullptr;  // borrowed from the style item
  TStyleState* State = nullptr;   // borrowed from the store
  TRef<TStageView> View;
  TRef<TStageView> HitView;
  bool Hot = false;
  bool MousePressed = false;
  bool KeyPressed = false;
  TFocusHelper* FocusHelper = nullptr;  // borrowed from the root's tags

  // The caption's text and the control text.
  void SetCaption(const std::u16string& text);
  void Restyle();
  // Hot while the point (the button's coordinates) lies on the button.
  void FollowPointer(const TPoint& pos);
  void LayoutCaption();
  bool EnsureView();
  std::u16string_view StateName();
  // The horizontal and vertical sheet scales.
  double ScaleX();
  double ScaleY();

  void HandleEvent(TRefObject* sender, std::int32_t tag, std::intptr_t param) override;
  void ParamsChanged() override;
  void GetContentRect(TRect& rect) override;
  void Paint(TDrawSurfaceEx* surface) override;
  void MouseEvent(qxDrawFrameUtils::TMouseData* mouse) override;
  void MouseLeave() override;
  void EnabledChanged() override;
  void ConstrainSize(std::int32_t& width, std::int32_t& height) override;
  void Resized() override;
  void FocusChanged() override;
  void KeyDown(TKeyboardData* key) override;
  void GetFontParams(TFontParams& font) override;
  bool ContainsPoint(std::int32_t x, std::int32_t y) override;
  std::int32_t GetWidth() override;
  std::int32_t GetHeight(std::int32_t width) override;
  void CaptionChanged(TRefObject* sender, std::int32_t id, std::intptr_t data) override;
  void DefaultLookChanged() override;
  void DownChanged() override;
  void SetWidthSizing(std::uint8_t flags) override;
  void SetHeightSizing(std::uint8_t flags) override;

 protected:
  void Dispose() override;

 private:
  void ApplySize() { SetSize(Width, Height); }
  std::int32_t CaptionHeightFor(std::int32_t width);
};

TFrameButton* StyledButtonCreator(TDrawFrame* frame, const std::u16string& caption);
// Installs ButtonCreator.
void qxStyledButtonInitialization();

}  // namespace kyv
