/*
 * Turns menu descriptions into native menus for a form's bar and popups and hands the user's
 * choices back. BuildMenu makes one native item per description entry, so an item's index in its
 * menu is also the index that Select gets. Each bar entry pairs with one native item: its state
 * goes down through UpdateNative and UpdateSubmenu, and clicks and openings come back through
 * bound handlers. With a theme, the bar is also measured and drawn here.
 */
#include "ui/menus/winMenuServices.h"

#include <algorithm>
#include <utility>

#include "core/text/qxByteString.h"
#include "platform/gdi/WinFont.h"
#include "platform/window/WinDisplay.h"
#include "text/fonts/winFontUtils.h"
#include "ui/forms/qxForms.h"
#include "ui/styles/qxControlStyles.h"
#include "ui/styles/qxFrameControlStyles.h"

namespace kyv {

namespace {

constexpr std::uint8_t FlagMask = mifDefault | mifRadio | mifChecked | mifHidden | mifDisabled;

bool SameShortcut(const TShortCut& a, const TShortCut& b) {
  return a.Key == b.Key && a.Shift == b.Shift && a.Mask == b.Mask;
}

void SetShortcutIfChanged(TQxMenuItem* item, const TShortCut& shortcut) {
  if (!SameShortcut(item->Shortcut, shortcut)) item->SetShortcut(shortcut);
}

void SetCaptionIfChanged(TQxMenuItem* item, const std::u16string& caption) {
  if (item->Caption != caption) item->SetCaption(caption);
}

void RemoveSubmenu(TQxMenuItem* item) {
  if (item->Submenu) item->SetSubmenu(nullptr);
}

// Items of menus built from a description report their choice to it.
void OnDescItemClick(void*, TQxMenuItem* item) {
  TQxMenu* owner = item->Owner;
  if (item->Submenu || !owner || !owner->Desc) return;
  std::int32_t index = owner->IndexOf(item);
  // The index fits the description because BuildMenu makes one item per entry, separators
  // included. The temporary reference keeps the description alive until Select returns, even if
  // the menu drops it meanwhile.
  if (index >= 0) TRef<TMenuDesc>(owner->Desc)->Select(index);
}

}  // namespace

// --- TWinMenuServices

TWinMenuServices::TWinMenuServices(TFormController* controller, TMenuTheme* theme)
    : Controller(controller), Theme(theme), MainMenu(MakeRef<TQxMenu>()) {
  if (Theme) {
    MainMenu->OnDrawItem = TMenuDrawItemProc::Bind<&TWinMenuServices::OwnerDrawItem>(this);
    MainMenu->OnMeasureItem = TMenuMeasureItemProc::Bind<&TWinMenuServices::OwnerMeasureItem>(this);
  }
  MainMenu->SetOwnerDraw(Theme != nullptr);
  if (win::HWND window = Window()) AttachMainMenu(window, MainMenu.Get());
}

win::HWND TWinMenuServices::Window() const {
  return Controller ? Controller->GetHandle() : nullptr;
}

void TWinMenuServices::Dispose() {
  TMenuServices::Dispose();
  PopupMenu.Reset();
  if (MainMenu) {
    DetachMainMenu(MainMenu.Get());
    // Both handlers lead into this object, so they are cleared in case another reference keeps the
    // menu alive.
    MainMenu->OnDrawItem = {};
    MainMenu->OnMeasureItem = {};
    MainMenu.Reset();
  }
  Theme.Reset();
}

namespace {

std::u16string WithoutAmpersands(const std::u16string& text) {
  std::u16string out;
  for (char16_t c : text)
    if (c != u'&') out += c;
  return out;
}

// Windows' default scheme: the layer's system colours know neither of these.
constexpr TFColor DefaultHighlightText{0xFF, 0xFF, 0xFF};
// TFColor lists blue first: this is red 0x00, green 0x78, blue 0xD7.
constexpr TFColor DefaultMenuHighlight{0xD7, 0x78, 0x00};

}  // namespace

TRef<TMenuTheme> MakeMenuTheme(TControlStyles* style) {
  if (!style || !style->IsDark()) return {};
  auto theme = MakeRef<TMenuTheme>();
  // The style sheet has no font of its own for menus: its default font stands in.
  theme->Font = style->DefaultFont;
  theme->MenuColor = theme->Font.BackColor;
  theme->HighlightTextColor = DefaultHighlightText;
  theme->HighlightColor = DefaultMenuHighlight;
  TFColorA mixed = ColorToFColorA(style->Store ? style->Store->MixColor(0.5f) : 0);
  theme->DisabledTextColor = TFColor{mixed.B, mixed.G, mixed.R};
  return theme;
}

void TWinMenuServices::OwnerMeasureItem(TQxMenuItem* item, win::UINT* width, win::UINT* height) {
  if (!Theme) return;
  std::u16string text = WithoutAmpersands(item->Caption);
  win::HDC dc = win::GetDC(nullptr);
  win::HFONT font = GetFontHandle(Theme->Font);
  win::HGDIOBJ old = font ? win::SelectObject(dc, font) : nullptr;
  std::int32_t left = 0, right = 0;
  std::int32_t w =
      GetTextWidthWithOverhangs(dc, text, 1, static_cast<std::int32_t>(text.size()), left, right);
  // A GDI font must not be deleted while it is selected in a DC, so the old one goes back first.
  if (old) win::SelectObject(dc, old);
  if (font) win::DeleteObject(font);
  win::ReleaseDC(nullptr, dc);
  *width = static_cast<win::UINT>(std::max(w, 0));
  *height = static_cast<win::UINT>(win::GetSystemMetrics(win::SM_CYMENU));
}

void TWinMenuServices::OwnerDrawItem(TQxMenuItem* item, win::HDC dc, const win::RECT& rect,
                                     bool selected) {
  if (!Theme) return;
  std::u16string text = WithoutAmpersands(item->Caption);
  TFontParams font = Theme->Font;
  font.TransparentBack = true;
  bool disabled = (item->Flags & mifDisabled) != 0;
  // Disabled is tested before selected: a disabled entry that is selected keeps the font's own
  // back colour, which MakeMenuTheme also uses as MenuColor, so it shows no highlight.
  if (disabled) {
    font.TextColor = Theme->DisabledTextColor;
  } else if (selected) {
    font.TextColor = Theme->HighlightTextColor;
    font.BackColor = Theme->HighlightColor;
  }
  auto fill = [&](const win::RECT& r, const TFColor& color) {
    win::SetBkColor(dc, FColorToColorRef(color));
    win::ExtTextOutW(dc, r.left, r.top, win::ETO_OPAQUE, &r, u"", 0, nullptr);
  };
  // What still needs the menu colour: the whole entry when it is not selected, otherwise an empty
  // strip at its right edge, which grows below if the entry is the last visible one.
  win::RECT rest = rect;
  if (selected) {
    fill(rect, font.BackColor);
    rest.left = rect.right;
  }
  // The last visible entry of the bar paints the rest of the bar as well.
  TQxMenu* owner = item->Owner;
  TQxMenuItem* lastVisible = nullptr;
  if (owner)
    for (std::int32_t i = owner->ItemCount() - 1; i >= 0 && !lastVisible; --i)
      if (!(owner->Item(i)->Flags & mifHidden)) lastVisible = owner->Item(i);
  // Reaches far to the right and is cut off by clipping. A selected last entry from 100 to 150
  // gets its own colour up to 150 and the menu colour from there on.
  if (item == lastVisible) rest.right = 0x3FFFFFFF;
  if (rest.right > rest.left && rest.bottom > rest.top) fill(rest, Theme->MenuColor);

  win::HFONT handle = GetFontHandle(font);
  win::HGDIOBJ old = handle ? win::SelectObject(dc, handle) : nullptr;
  ApplyTextColors(dc, font);
  TTextMeasure measure;
  MeasureTextOnDC(measure, dc, text, 1, static_cast<std::int32_t>(text.size()));
  // An entry from 10 to 110 and a text 40 wide give x = 10 + (100 - 40) / 2 = 40. A text wider
  // than the entry starts left of it and is cut at both sides by ETO_CLIPPED.
  std::int32_t x = rect.left + (rect.right - rect.left - measure.Width) / 2;
  std::int32_t y = rect.top + (rect.bottom - rect.top - measure.Height) / 2;
  win::ExtTextOutW(dc, x, y, win::ETO_CLIPPED, &rect, text.data(),
                   static_cast<win::UINT>(text.size()), nullptr);
  if (old) win::SelectObject(dc, old);
  if (handle) win::DeleteObject(handle);
}

TMainMenuItem* TWinMenuServices::CreateMainMenuItem(const std::u16string& caption) {
  auto item = MakeRef<TWinMainMenuItem>();
  item->Services = this;
  item->NativeItem = TRef<TQxMenuItem>(MainMenu->AddItem());
  AddMainMenuItem(item.Get());
  item->SetCaption(caption);
  item->NativeItem->OnClick =
      TMethod<void(TQxMenuItem*)>::Bind<&TWinMainMenuItem::OnNativeClick>(item.Get());
  return item.Get();
}

void TWinMenuServices::ShowPopup(std::int32_t x, std::int32_t y, TMenuDesc* desc) {
  if (!desc) return;
  if (auto* shell = dynamic_cast<TQxMenu*>(desc->Attached.Get())) {
    // The kyv:: is needed because the PopupMenu field hides the function of that name.
    kyv::PopupMenu(shell, x, y, false);
    return;
  }
  PopupMenu = MakeRef<TQxMenu>();
  BuildMenu(PopupMenu.Get(), desc);
  // The local reference keeps the menu alive during the call, even if a handler shows another
  // popup or disposes of the services, which replaces or clears the field.
  TRef<TQxMenu> menu = PopupMenu;
  kyv::PopupMenu(menu.Get(), x, y, false);
}

void TWinMenuServices::Update() {
  win::HWND window = Window();
  if (!MainMenu || !window) return;
  win::RECT before;
  if (OnHeightChanged.Assigned()) win::GetClientRect(window, &before);
  // With HideMainMenu set the bar is detached and not attached again. The client area excludes the
  // bar, so this shows as a changed height below.
  DetachMainMenu(MainMenu.Get());
  if (!HideMainMenu) AttachMainMenu(window, MainMenu.Get());
  if (OnHeightChanged.Assigned()) {
    win::RECT after;
    win::GetClientRect(window, &after);
    if (after.bottom - after.top != before.bottom - before.top) OnHeightChanged(this);
  }
}

// Rewrites the native item at each entry's position, adds items when they run out and deletes the
// surplus from the end, which keeps the remaining indexes valid. With 5 native items and 3
// entries, items 0 to 2 are rewritten, then 4 and 3 are deleted.
void TWinMenuServices::BuildMenu(TQxMenu* native, TMenuDesc* desc) {
  native->Desc = TRef<TMenuDesc>(desc);
  std::int32_t n = 0;
  for (std::int32_t i = 0; i < desc->Count; ++i) {
    const TMenuItemDesc& source = desc->Items[static_cast<std::size_t>(i)];
    TQxMenuItem* item;
    if (n < native->ItemCount()) {
      item = native->Item(n);
    } else {
      item = native->AddItem();
      item->OnClick = {&OnDescItemClick, nullptr};
    }
    std::uint8_t flags = 0;
    // A separator leaves flags at 0, so a reused item also loses its disabled, checked or default
    // state.
    if (source.IsSeparator()) {
      RemoveSubmenu(item);
      SetCaptionIfChanged(item, u"-");
      SetShortcutIfChanged(item, TShortCut{});
    } else {
      if (source.Disabled) flags |= mifDisabled;
      SetCaptionIfChanged(item, source.Caption);
      TMenuDesc* sub = source.Submenu.Get();
      auto* shell = sub ? dynamic_cast<TQxMenu*>(sub->Attached.Get()) : nullptr;
      // A submenu with no entries and no attached native menu counts as none, and the entry
      // becomes a plain item.
      if (sub && (shell || sub->Count > 0)) {
        SetShortcutIfChanged(item, TShortCut{});
        if (shell) {
          if (item->Submenu.Get() != shell) item->SetSubmenu(shell);
        } else {
          if (!item->Submenu) item->SetSubmenu(MakeRef<TQxMenu>().Get());
          BuildMenu(item->Submenu.Get(), sub);
        }
      } else {
        RemoveSubmenu(item);
        if (source.IsRadioItem()) flags |= mifRadio;
        if (source.IsCheckedItem()) flags |= mifChecked;
        TShortCut shortcut;
        // Text that does not parse gives an empty shortcut, whatever ParseShortCut left in the
        // variable.
        if (!source.ShortcutText.IsEmpty() &&
            !ParseShortCut(ByteStrToUnicode(source.ShortcutText), shortcut))
          shortcut = TShortCut{};
        SetShortcutIfChanged(item, shortcut);
      }
      if (i == desc->DefaultIndex) flags |= mifDefault;
    }
    if ((item->Flags & FlagMask) != flags) item->SetFlags(flags);
    ++n;
  }
  for (std::int32_t k = native->ItemCount() - 1; k >= n; --k) native->DeleteItem(k);
}

TRef<TWinMenuServices> CreateWinMenuServices(win::HWND window, TControlStyles* style) {
  TQxForm* form = window ? FindFormByHandle(window) : nullptr;
  if (!form || !form->Controller()) return {};
  return MakeRef<TWinMenuServices>(form->Controller(), MakeMenuTheme(style).Get());
}

// --- TWinMainMenuItem

void TWinMainMenuItem::UpdateNative() {
  if (!NativeItem) return;
  if (NativeItem->Caption != Caption) NativeItem->SetCaption(Caption);
  std::uint8_t flags = NativeItem->Flags & static_cast<std::uint8_t>(~(mifDisabled | mifHidden));
  if (Disabled) flags |= mifDisabled;
  if (Hidden) flags |= mifHidden;
  if (flags != NativeItem->Flags) NativeItem->SetFlags(flags);
}

void TWinMainMenuItem::UpdateSubmenu() {
  if (!NativeItem) return;
  if (Submenu && Submenu->Count > 0) {
    // The first call finds no drop-down and fills a new one now. Later calls find one and just
    // mark it, so several updates before the next opening cost a single build, done in
    // OnSubmenuPopup.
    SubmenuPending = NativeItem->Submenu != nullptr;
    if (!NativeItem->Submenu) {
      auto menu = MakeRef<TQxMenu>();
      menu->OnInitPopup = TMethod<void(TQxMenu*)>::Bind<&TWinMainMenuItem::OnSubmenuPopup>(this);
      NativeItem->SetSubmenu(menu.Get());
    }
    if (!SubmenuPending) TWinMenuServices::BuildMenu(NativeItem->Submenu.Get(), Submenu.Get());
  } else {
    RemoveSubmenu(NativeItem.Get());
    SubmenuPending = false;
  }
}

void TWinMainMenuItem::OnNativeClick(TQxMenuItem* item) {
  if (item == NativeItem.Get() && OnClick.Assigned()) OnClick(this);
}

void TWinMainMenuItem::OnSubmenuPopup(TQxMenu*) {
  // The click handler may dispose of this entry, so it is held until the end; NativeItem is
  // checked again below because Dispose empties it.
  TRef<TWinMainMenuItem> hold(this);
  // Runs before the build so that changes the handler makes to the description are in the menu
  // that opens.
  if (OnClick.Assigned()) OnClick(this);
  if (SubmenuPending && NativeItem && NativeItem->Submenu && Submenu)
    TWinMenuServices::BuildMenu(NativeItem->Submenu.Get(), Submenu.Get());
  SubmenuPending = false;
}

void TWinMainMenuItem::Dispose() {
  if (TRef<TQxMenuItem> native = std::move(NativeItem)) {
    // The drop-down's open handler points at this entry.
    if (native->Submenu) native->Submenu->OnInitPopup = {};
    native->OnClick = {};
    native->SetOwner(nullptr);
  }
  TMainMenuItem::Dispose();
}

}  // namespace kyv
