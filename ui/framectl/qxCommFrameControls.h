// Two common frame controls: a panel (colour or tiled picture, clipping, optionally clickable)
// and an image (a placed picture with opacity, background, dimmed look and an alpha hit test).
#pragma once

#include <cstdint>
#include <string>

#include "core/base/TRef.h"
#include "core/values/qxColorTypes.h"
#include "core/values/qxFloatTypes.h"
#include "ui/drawn/qxDrawSurface.h"
#include "ui/frames/qxFrameControls.h"

namespace kyv {

class TImage;
class TImageTextElement;

class TFramePanel : public TFrameControl {
 public:
  explicit TFramePanel(TDrawFrame* frame);

  TRef<TImage> Picture;
  TColorARGB Color = 0;
  std::u16string PanelText;
  TFontParams OwnFont;
  bool UseOwnFont = false;  // answer OwnFont to font requests instead of the inherited ones
  bool ClipChildren = false;
  std::uint8_t TextAlignment = 0;  // 0 centred, 1 left, 2 right
  std::uint8_t HitMode = 1;  // 0 never hit, 1 hit inside, 2 hit and clicked by the left button
  TRef<TImageTextElement> TextElement;  // PanelText laid out in the panel's font
  std::int32_t TextX = 0;
  std::int32_t TextY = 0;

  void SetColor(TColorARGB color);
  // Without adopt the panel adds a reference of its own.
  void SetPicture(TImage* image, bool adopt);
  void SetClipChildren(bool value);
  // Makes TextElement anew from PanelText (descendants assign the text, then call this).
  void RebuildText();
  void LayoutText();

  void GetContentRect(TRect& rect) override;
  void Paint(TDrawSurfaceEx* surface) override;
  void MouseEvent(qxDrawFrameUtils::TMouseData* mouse) override;
  void EnabledChanged() override;
  void Resized() override;
  bool ContainsPoint(std::int32_t x, std::int32_t y) override;
  void GetFontParams(TFontParams& font) override;
  // The text's size while there is text, else the current size.
  std::int32_t GetWidth() override;
  std::int32_t GetHeight(std::int32_t width) override;

 protected:
  void Dispose() override;
};

class TFrameImage : public TFrameControl {
 public:
  explicit TFrameImage(TDrawFrame* frame);

  TRef<TImage> Image;
  bool OwnsImage = false;
  TRef<TImage> DisabledImage;
  TFlatBasis Basis;
  bool BasisValid = false;
  TFloatPoint Offset;
  bool Shifted = false;
  TImageDrawParams Placement;
  TColorARGB BackgroundColor = 0;
  std::int32_t HitAlpha = 256;    // 256 and above never hit, 0 and below hit the whole rectangle
  std::int32_t DisabledLook = 0;  // 1 draws the picture unchanged while disabled

  virtual void SetBackgroundColor(TColorARGB color);

  // Size mode 0 resets the placement and sizes the control to the picture, 1 only resets the
  // placement, 2 and above leave both. An unowned image gets a reference of the control's own.
  void SetImage(TImage* image, bool owns, std::int32_t sizeMode);
  // Puts the picture point `offset` at `origin`, the picture's axes along axis1 and axis2.
  void SetPlacement(const TFloatPoint& origin, const TFloatPoint& offset, const TFlatVector& axis1,
                    const TFlatVector& axis2);
  // The picture point `pivot` at origin; the placement's kind follows the axes.
  void SetTransform(const TFloatPoint& origin, const TFloatPoint& pivot, const TFlatVector& xAxis,
                    const TFlatVector& yAxis);
  void ResetPlacement();
  // The picture with halved alpha, made once per picture; nil without one.
  TImage* GetDisabledImage();

  void GetContentRect(TRect& rect) override;
  void Paint(TDrawSurfaceEx* surface) override;
  void EnabledChanged() override;
  bool ContainsPoint(std::int32_t x, std::int32_t y) override;

 protected:
  void Dispose() override;
};

// The caller's reference goes to the frame's parent control as for every frame control.
TFramePanel* NewFramePanel(TDrawFrame* frame, const std::u16string& text = {});
TFrameImage* NewFrameImage(TDrawFrame* frame);

}  // namespace kyv
