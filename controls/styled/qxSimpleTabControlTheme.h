// The tab control's classic look: raised 3D tabs, a bevelled page frame and bevelled scroll
// arrows, drawn into bitmaps in the sheet's 3D colours. GUI thread only.
#pragma once

#include "controls/styled/qxThemedTabControl.h"

namespace kyv {

// Pictures larger than this are not made: control sizes may come from outside data.
constexpr std::int32_t MaxTabThemeSide = 8192;
// The line height used while there is no frame to measure with, plus the tab's margin.
constexpr std::int32_t DefaultTabHeight = 22;

class TSimpleTabControlTheme : public TFrameTabControlTheme {
 public:
  std::int32_t DefaultAlignment(TFrameTabControl* control) override;
  std::int32_t Option17() override { return 1; }
  void GetFontParams(TFontParams& font) override;
  std::int32_t TabHeight(TDrawFrame* frame) override;
  void TabContentRect(TRect& rect, const TSize& size) override;
  void TabOffset(std::int32_t flags, std::int32_t& dx, std::int32_t& dy) override;
  void PageRect(TRect& rect, const TSize& size, std::int32_t position) override;
  void ArrowRect(TRect& rect, TDrawFrame* frame, const TSize& size, std::int32_t index,
                 std::int32_t position) override;
  void TabStripRect(TRect& rect, TDrawFrame* frame, const TSize& size, bool withArrows,
                    std::int32_t position) override;
  std::int32_t TabWidth(std::int32_t captionWidth) override { return captionWidth + 14; }
  void StateKey(std::u16string& key, std::int32_t flags, std::int32_t position) override;
  TRef<TImage> RenderBackground(const std::u16string& key, std::int32_t stripHeight,
                                const TSize& size, TPoint& position) override;
  TRef<TImage> RenderArrow(const std::u16string& key, std::int32_t direction,
                           const TSize& size) override;
  TRef<TImage> RenderTab(const std::u16string& key, std::int32_t cornerKind, std::int32_t clipFlags,
                         const TSize& size, TPoint& facePos) override;
  std::int32_t Option33() override { return 0; }
};

// Sets TabControlThemeClass to the simple theme.
void qxSimpleTabControlThemeInitialization();

}  // namespace kyv
