// Theme objects: per-sheet helpers of a control kind kept on its style item, made on first
// demand and shared by every control of that kind. GUI thread only.
#pragma once

#include <string_view>
#include <type_traits>

#include "core/base/TRef.h"

namespace kyv {

class TControlStyles;
class TStyleItem;

class TFrameControlTheme : public TRefObject {
 public:
  TControlStyles* Styles = nullptr;  // borrowed
  TStyleItem* Item = nullptr;        // borrowed: the item owns its themes

  virtual void Setup(TControlStyles* styles, TStyleItem* item);
};

TFrameControlTheme* FindControlThemeOf(TStyleItem* item,
                                       bool (*isInstance)(const TFrameControlTheme*));
TStyleItem* FindThemeItem(TControlStyles* styles, std::u16string_view section);
// Appends the theme to the item's list and sets it up.
void AttachControlTheme(TFrameControlTheme* theme, TControlStyles* styles, TStyleItem* item);

// The theme of class T on the section's item, made and set up on first demand; nil without a
// style sheet.
template <class T>
T* GetControlTheme(TControlStyles* styles, std::u16string_view section) {
  static_assert(std::is_base_of_v<TFrameControlTheme, T>, "Invalid theme class");
  TStyleItem* item = FindThemeItem(styles, section);
  if (!item) return nullptr;
  if (auto* found = FindControlThemeOf(
          item, [](const TFrameControlTheme* t) { return dynamic_cast<const T*>(t) != nullptr; }))
    return static_cast<T*>(found);
  auto theme = MakeRef<T>();
  AttachControlTheme(theme.Get(), styles, item);
  return theme.Get();
}

}  // namespace kyv
