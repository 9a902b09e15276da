// Paints the rows of drawn lists and chooses their fonts from the style sheet: plain rows in the
// text font, the focused and selected rows filled with a soft edge, disabled rows greyed.
#pragma once

#include <cstdint>

#include "core/base/TRef.h"
#include "core/values/qxColorTypes.h"

namespace kyv {

class TControlStyles;
class TDrawFrame;
class TDrawSurfaceEx;
struct TRect;

// Item states for painting (bit set).
enum : std::uint32_t { isFocused = 1, isSelected = 2 };

struct TListItemLook {
  TFontParams Font;
  bool Fill = false;   // the row is filled with the font's background colour
  bool Edges = false;  // edges drawn in EdgeColor
  TFColor EdgeColor;
};

class TListTheme : public TRefObject {
 public:
  explicit TListTheme(TControlStyles* styles);

  TControlStyles* Styles = nullptr;  // not counted: the sheet keeps its theme
  // Item margins at 96 DPI.
  std::int32_t MarginLeft = 6;
  std::int32_t MarginTop = 3;
  std::int32_t MarginRight = 6;
  std::int32_t MarginBottom = 3;
  TFColor TextColor;

  // The sheet's shared theme (made on first use); a theme of its own for a list without a sheet.
  static TRef<TListTheme> ForStyles(TControlStyles* styles);

  TListItemLook ItemLook(bool focusedLook, bool enabled, std::uint32_t state);
  // One plain row for scrolling: the plain item font's text height on the frame's device plus
  // the top and bottom margins, unscaled.
  std::int32_t RowHeight(TDrawFrame* frame);
  virtual void ItemFont(bool focusedLook, bool enabled, std::uint32_t state, TFontParams& font);
  virtual void PaintItem(bool focusedLook, bool enabled, std::uint32_t state,
                         std::uint32_t prevState, std::uint32_t nextState, TDrawSurfaceEx* surface,
                         const TRect& rect);
};

}  // namespace kyv
