// The form's menu services on native menus: the menu bar and the popups of a form are menu
// trees built from menu descriptions (reusing native items from one build to the next), and a
// chosen item is reported back to its description as a selection. Menus are drawn by the
// window layer, or by the services themselves in the style sheet's colours when its scheme is
// dark. GUI thread only.
#pragma once

#include <cstdint>
#include <string>

#include "core/base/TRef.h"
#include "core/values/qxColorTypes.h"
#include "platform/window/WinUser.h"
#include "ui/events/qxMethod.h"
#include "ui/menus/qxMenuServices.h"
#include "ui/menus/winMenu2.h"

namespace kyv {

class TControlStyles;
class TFormController;
class TWinMenuServices;

// Colours and font of menus the services draw themselves.
class TMenuTheme : public TRefObject {
 public:
  TFontParams Font;
  TFColor MenuColor;
  TFColor HighlightTextColor;
  TFColor HighlightColor;
  TFColor DisabledTextColor;
};

// The theme of a dark style sheet; nil for a light one (the window layer draws those menus).
TRef<TMenuTheme> MakeMenuTheme(TControlStyles* style);

class TWinMainMenuItem : public TMainMenuItem {
 public:
  TWinMenuServices* Services = nullptr;  // not counted: the services own the entry
  TRef<TQxMenuItem> NativeItem;
  // The drop-down is rebuilt from the description before it next opens.
  bool SubmenuPending = false;

  // Caption, greyed and hidden states to the native item, written only when they changed.
  void UpdateNative() override;
  // Builds the drop-down at once the first time, later when it opens.
  void UpdateSubmenu() override;

 protected:
  void Dispose() override;

 private:
  friend class TWinMenuServices;
  void OnNativeClick(TQxMenuItem* item);
  void OnSubmenuPopup(TQxMenu* menu);
};

class TWinMenuServices : public TMenuServices {
 public:
  // A nil controller gives services for popups only; a nil theme leaves drawing to the layer.
  TWinMenuServices(TFormController* controller, TMenuTheme* theme);

  TFormController* Controller;  // not counted: the form outlives its services
  TRef<TMenuTheme> Theme;
  TRef<TQxMenu> MainMenu;
  TRef<TQxMenu> PopupMenu;
  // Called when re-attaching the menu bar changed the window's client height.
  TMethod<void(TMenuServices*)> OnHeightChanged;

  TMainMenuItem* CreateMainMenuItem(const std::u16string& caption) override;
  void ShowPopup(std::int32_t x, std::int32_t y, TMenuDesc* desc) override;
  // Re-attaches the menu bar after its entries changed.
  void Update() override;

  // Fills the native menu from the description, reusing its items in order.
  static void BuildMenu(TQxMenu* native, TMenuDesc* desc);

 protected:
  void Dispose() override;

 private:
  win::HWND Window() const;
  void OwnerMeasureItem(TQxMenuItem* item, win::UINT* width, win::UINT* height);
  void OwnerDrawItem(TQxMenuItem* item, win::HDC dc, const win::RECT& rect, bool selected);
};

// The menu services of the form whose window is the handle; nil when no form has it. The style
// sheet (nil allowed) decides whether the services draw their menus.
TRef<TWinMenuServices> CreateWinMenuServices(win::HWND window, TControlStyles* style);

}  // namespace kyv
