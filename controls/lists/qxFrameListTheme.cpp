/*
 * Decides how a list row looks from its state and the style sheet's colours, and paints its
 * background and edges. ItemLook makes the decision and both ItemFont and PaintItem take theirs
 * from it, so a row's text and its fill agree. Lists on the same style sheet share one theme,
 * which is stored among the states of the sheet's "list" item.
 */
#include "controls/lists/qxFrameListTheme.h"

#include "core/base/kvTypes.h"
#include "text/fonts/qxTextServices.h"
#include "ui/drawn/qxDrawSurface.h"
#include "ui/frames/qxDrawFrames.h"
#include "ui/styles/qxControlStyles.h"
#include "ui/styles/qxFrameControlStyles.h"

namespace kyv {

namespace {

TFColor ThemeFColor(TColorARGB c) {
  return FColor(ColorRed(c), ColorGreen(c), ColorBlue(c));
}

TFColorA OpaqueThemeColor(const TFColor& c) {
  TFColorA a;
  a.B = c.B;
  a.G = c.G;
  a.R = c.R;
  a.A = 255;
  return a;
}

// Edges are the background moved this far (of 256) towards the text colour.
constexpr std::int32_t EdgeWeight = 64;

}  // namespace

TListTheme::TListTheme(TControlStyles* styles) : Styles(styles) {
  if (styles) TextColor = ThemeFColor(styles->TextColor);
}

TRef<TListTheme> TListTheme::ForStyles(TControlStyles* styles) {
  TStyleItem* item = styles ? styles->FindItem(u"list") : nullptr;
  if (!item) return MakeRef<TListTheme>(styles);
  // The item's states can be objects of other types, so the theme is found by its type; later
  // calls for the same sheet get the same object.
  for (TRef<TRefObject>& state : item->States())
    if (auto* theme = dynamic_cast<TListTheme*>(state.Get())) return TRef<TListTheme>(theme);
  auto theme = MakeRef<TListTheme>(styles);
  item->States().push_back(TRef<TRefObject>(theme.Get()));
  return theme;
}

std::int32_t TListTheme::RowHeight(TDrawFrame* frame) {
  TFontParams font;
  // ItemFont is virtual, so a theme that changes the plain font changes this height too. A text
  // height of 15 with the default margins gives 21.
  ItemFont(false, true, 0, font);
  TFontMetrics metrics;
  TDrawFrame::GetTextMetrics(frame, metrics, font);
  return metrics.Height + MarginTop + MarginBottom;
}

TListItemLook TListTheme::ItemLook(bool focusedLook, bool enabled, std::uint32_t state) {
  TListItemLook look;
  if (Styles) look.Font = Styles->TextFont;
  // Disabled is tested first and wins over focus and selection: such a row is filled but gets no
  // edges.
  if (!enabled) {
    if (Styles) look.Font.TextColor = ThemeFColor(Styles->Light3D);
    look.Fill = true;
    return look;
  }
  if ((state & (isFocused | isSelected)) == 0) return look;
  if (focusedLook) {
    if (Styles) look.Font = Styles->SelectionFont;
  } else if (Styles) {
    // A row highlighted without the focused look mixes its background half and half with the
    // shadow colour. One that is selected but not focused is then mixed with TextFill as well,
    // which sets it apart from the focused row.
    look.Font.BackColor = FColorAverage(look.Font.BackColor, ThemeFColor(Styles->Shadow3D));
    if ((state & isSelected) && !(state & isFocused))
      look.Font.BackColor = FColorAverage(look.Font.BackColor, ThemeFColor(Styles->TextFill));
  }
  look.Fill = true;
  // 64 of 256 is a quarter of the way: a background channel of 240 and a text channel of 0 give
  // 180.
  look.EdgeColor = FColorLerp(look.Font.BackColor, TextColor, EdgeWeight);
  look.Edges = !(look.EdgeColor == look.Font.BackColor);
  return look;
}

void TListTheme::ItemFont(bool focusedLook, bool enabled, std::uint32_t state, TFontParams& font) {
  font = ItemLook(focusedLook, enabled, state).Font;
}

void TListTheme::PaintItem(bool focusedLook, bool enabled, std::uint32_t state,
                           std::uint32_t prevState, std::uint32_t /*nextState*/,
                           TDrawSurfaceEx* surface, const TRect& rect) {
  const TListItemLook look = ItemLook(focusedLook, enabled, state);
  if (!look.Fill || !surface) return;
  // The fill comes first because the one-pixel edges are drawn over it.
  surface->FillRect(rect, OpaqueThemeColor(look.Font.BackColor));
  if (!look.Edges || rect.right <= rect.left || rect.bottom <= rect.top) return;
  const TFColorA edge = OpaqueThemeColor(look.EdgeColor);
  surface->FillRect({rect.left, rect.top, rect.left + 1, rect.bottom}, edge);
  surface->FillRect({rect.right - 1, rect.top, rect.right, rect.bottom}, edge);
  surface->FillRect({rect.left, rect.bottom - 1, rect.right, rect.bottom}, edge);
  // Rows of one highlighted block share the line between them.
  if ((prevState & (isFocused | isSelected)) == 0)
    surface->FillRect({rect.left, rect.top, rect.right, rect.top + 1}, edge);
}

}  // namespace kyv
