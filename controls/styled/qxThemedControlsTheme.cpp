/*
 * Looks up a theme object by its dynamic type in a style item's state list, or appends a new one,
 * so that callers which search first share one instance per item.
 */
#include "controls/styled/qxThemedControlsTheme.h"

#include "ui/styles/qxControlStyles.h"
#include "ui/styles/qxFrameControlStyles.h"

namespace kyv {

void TFrameControlTheme::Setup(TControlStyles* styles, TStyleItem* item) {
  Styles = styles;
  Item = item;
}

TFrameControlTheme* FindControlThemeOf(TStyleItem* item,
                                       bool (*isInstance)(const TFrameControlTheme*)) {
  if (!item) return nullptr;
  for (const TRef<TRefObject>& object : item->States()) {
    auto* theme = dynamic_cast<TFrameControlTheme*>(object.Get());
    if (theme && isInstance(theme)) return theme;
  }
  return nullptr;
}

TStyleItem* FindThemeItem(TControlStyles* styles, std::u16string_view section) {
  return styles ? styles->FindItem(section) : nullptr;
}

void AttachControlTheme(TFrameControlTheme* theme, TControlStyles* styles, TStyleItem* item) {
  // The list holds a reference before Setup runs, so the item already owns the theme.
  item->States().push_back(TRef<TRefObject>(theme));
  theme->Setup(styles, item);
}

}  // namespace kyv
