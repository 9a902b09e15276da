// The one-line edit box of drawn forms: a framed box drawn from the sheet's "edit" section with
// the text editor inside it, highlighting softly while the pointer is over it or it has the
// focus. GUI thread only.
#pragma once

#include <cstdint>
#include <string>

#include "controls/helpers/qxFrameCaptionUtils.h"
#include "controls/styled/qxStyledControls.h"
#include "core/base/TRef.h"
#include "core/values/qxColorTypes.h"

namespace kyv {

class TControlStyles;
class TFrameEditText;
class TImage;

struct TEditLayout {
  TRect BoxRect;
  std::int32_t FadeOutMs = 30;
  std::int32_t FadeInMs = 50;
  TRect TextRect;
};

class TEditStyle : public TCustomStyle {
 public:
  TControlStyles* Styles = nullptr;  // borrowed: the sheet the record was made for

  // The control size whose text area has this size.
  virtual TSize CalcSize(std::int32_t textWidth, std::int32_t textHeight);
  virtual TEditLayout Layout(std::int32_t width, std::int32_t height);
  // Renders the box when its key changed; true when the image was replaced or removed.
  virtual bool RenderBox(TRef<TImage>& image, std::int32_t width, std::int32_t height, float weight,
                         bool pressed, bool enabled);
};

// The cache key of a rendered box: "DefEditTh:" width, height, highlight 0..256, pressed, enabled.
std::u16string EditBoxKey(std::int32_t width, std::int32_t height, std::int32_t weight,
                          bool pressed, bool enabled);

// The sheet's shared record of the "edit" section at its horizontal scale; nil without a sheet.
TEditStyle* GetEditStyle(TControlStyles* styles);

class TFrameEdit : public TFrameControl {
 public:
  explicit TFrameEdit(TDrawFrame* frame);

  TEditStyle* Style = nullptr;  // borrowed from the style item
  TEditLayout Layout;
  TRef<TImage> BoxImage;
  TFadeState BoxFade;
  bool Hover = false;
  bool TextHover = false;
  bool Pressed = false;
  TFrameEditText* EditText = nullptr;  // a child control; the frame tree owns it
  bool AutoHeight = true;
  TFontParams FontParams;

  std::u16string GetText() const;
  void SetText(const std::u16string& text);
  bool IsHot() const;
  // Re-renders the box at the current highlight; true when the image changed.
  bool RenderBox();

  void HandleEvent(TRefObject* sender, std::int32_t tag, std::intptr_t param) override;
  void Paint(TDrawSurfaceEx* surface) override;
  std::int32_t HitTest(qxDrawFrameUtils::TMouseData* mouse) override;
  void MouseEvent(qxDrawFrameUtils::TMouseData* mouse) override;
  void MouseLeave() override;
  void EnabledChanged() override;
  void ConstrainSize(std::int32_t& width, std::int32_t& height) override;
  void Resized() override;
  void FocusChanged() override;
  void Change() override;
  void GetFontParams(TFontParams& font) override;
  std::int32_t GetWidth() override;
  std::int32_t GetHeight(std::int32_t width) override;

 protected:
  void Dispose() override;

 private:
  void UpdateHot();
  void Relayout();
  // Hands a pointer record that came to the box outside its text on to the text.
  void PassOnToText(qxDrawFrameUtils::TMouseData* mouse);

  bool FPassingOn = false;
};

TFrameEdit* NewFrameEdit(TDrawFrame* frame);

}  // namespace kyv
