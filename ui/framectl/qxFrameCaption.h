// The text label of drawn forms: one line in the control's font, aligned inside the control, cut
// with an ellipsis when it does not fit, with optional child controls (an icon, a check mark)
// laid out beside the text on its baseline. The direction comes from the text itself.
#pragma once

#include <cstdint>
#include <string>

#include "core/base/TRef.h"
#include "core/values/qxColorTypes.h"
#include "text/layout/qxTextElement.h"
#include "ui/frames/qxFrameControls.h"

namespace kyv {

// Alignment modes of a caption.
enum : std::uint8_t { caByDirection = 0, caCenter = 1, caLeft = 2, caRight = 3 };
// Child placements: before the text in reading order, at the left edge, at the right edge; any
// larger value puts them after the text in reading order.
enum : std::uint8_t { chBeforeText = 0, chLeftEdge = 1, chRightEdge = 2, chAfterText = 3 };
// Display modes: nothing, the whole text, a leading part and the ellipsis.
enum : std::int32_t { cdNothing = 0, cdWhole = 1, cdTruncated = 2 };

using TCaptionFilter = std::u16string (*)(const std::u16string& text);

class TFrameCaption : public TFrameControl {
 public:
  explicit TFrameCaption(TDrawFrame* frame);

  bool Disposing = false;
  TFontParams Font;
  std::uint8_t FontInherit = fpName | fpSize | fpStyle | fpColors;
  std::u16string ShownText;
  bool RightToLeftText = false;
  TRef<TTextElement> TextElement;
  TRef<TTextElement> TruncatedElement;
  TRef<TTextElement> EllipsisElement;
  std::int32_t TextX = 0;
  std::int32_t TextY = 0;
  std::int32_t DisplayMode = cdNothing;
  std::uint8_t Alignment = caByDirection;
  std::uint8_t ChildPlacement = chBeforeText;
  std::int32_t Gap = 0;
  bool EllipsisAllowed = true;
  bool MouseTransparent = true;
  TCaptionFilter TextFilter = nullptr;

  // Shows the text (after the filter); the same text again does nothing.
  void SetText(const std::u16string& text);
  // Only the four alignment modes are accepted.
  void SetLayoutMode(std::uint8_t mode);
  // The inherit flags name the parts that keep following the parent's font.
  void SetFont(const TFontParams& font, std::uint8_t inherit);
  void Relayout(bool notify, bool refont);
  // Places text and children for the current size; needs a frame.
  void Layout();

  void HandleEvent(TRefObject* sender, std::int32_t tag, std::intptr_t param) override;
  void ParamsChanged() override;
  void GetContentRect(TRect& rect) override;
  void Paint(TDrawSurfaceEx* surface) override;
  void MouseEvent(qxDrawFrameUtils::TMouseData* mouse) override;
  void Resized() override;
  void ChildAdded(TFrameControl* child) override;
  void ChildRemoved(TFrameControl* child) override;
  void GetFontParams(TFontParams& font) override;
  void BackgroundChanged(bool& descend) override;
  bool ContainsPoint(std::int32_t x, std::int32_t y) override;
  std::int32_t GetWidth() override;
  std::int32_t GetHeight(std::int32_t width) override;

 protected:
  void Dispose() override;

 private:
  struct TChildMetrics {
    std::int32_t W = 0, H = 0, A = 0, D = 0;
  };
  TChildMetrics MeasureChildren() const;
  void Rebuild(bool notify, bool refont, bool tellDescendants);
  void InheritFont();
  std::int32_t AlignStart(std::int32_t start, std::int32_t end, std::int32_t width) const;
};

// The one-character ellipsis shown after a cut text.
inline constexpr char16_t kCaptionEllipsis[] = u"\u2026";

// True when the first strong character of the text reads right to left; a text without one is
// left to right.
bool IsRightToLeftText(const std::u16string& text);

// A caption on the frame (unbound, below a control); the text becomes the control's base text.
// The parent's child array holds the new control's reference.
TFrameCaption* NewFrameCaption(TDrawFrame* frame, const std::u16string& text);

}  // namespace kyv
