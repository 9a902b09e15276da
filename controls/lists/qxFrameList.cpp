/*
 * Stacks rows vertically and manages which of them are focused and selected, by mouse and by
 * keyboard. A change in a row drops its cached sizes and signals the list, which lays the rows out
 * again and passes the signal on; between BeginUpdate and EndUpdate this is only noted and then
 * done once. Mouse and keys set SelectionMode and move the focus, and ApplySelection turns the two
 * into selected rows. List and ItemIndex in a row mirror its place in Items, so rows enter through
 * PutItem and leave through RemoveItem or the list's own Dispose.
 */
#include "controls/lists/qxFrameList.h"

#include <algorithm>

#include "controls/lists/qxFrameListTheme.h"
#include "controls/services/ControlKeys.h"
#include "core/base/kvExceptions.h"
#include "core/base/kvTypes.h"
#include "ui/drawn/qxDrawSurface.h"
#include "ui/forms/qxInputTypes.h"
#include "ui/framectl/qxFrameCaption.h"
#include "ui/styles/qxFrameControlStyles.h"

namespace kyv {

namespace {

constexpr std::int32_t DefaultDividerHeight = 7;

// Keeps an update open for a scope, on early returns too. The TRef holds the list until EndUpdate
// has run, even if the work inside lets go of it.
class TListUpdate {
 public:
  explicit TListUpdate(TFrameList* list) : List(list) { List->BeginUpdate(); }
  ~TListUpdate() { List->EndUpdate(); }
  TListUpdate(const TListUpdate&) = delete;
  TListUpdate& operator=(const TListUpdate&) = delete;

 private:
  TRef<TFrameList> List;
};

TFColorA Opaque(const TFColor& c) {
  TFColorA a;
  a.B = c.B;
  a.G = c.G;
  a.R = c.R;
  a.A = 255;
  return a;
}

}  // namespace

// ---- TFrameListItem

TFrameListItem::TFrameListItem(TDrawFrame* frame) : TFrameControl(frame) {}

TFrameCaption* TFrameListItem::GetCaption() {
  if (!Caption) {
    Caption = new TFrameCaption(NewChildFrame());
    Caption->SetLayoutMode(caLeft);
    // A new caption text changes the item's wanted size.
    Caption->GetEvents()->Subscribe(ceSignal, this);
    Resized();
  }
  return Caption;
}

void TFrameListItem::DropSizeCache() {
  CachedSerial = -1;
  CachedWidth = -1;
  CachedHeightCount = 0;
}

void TFrameListItem::HandleEvent(TRefObject* sender, std::int32_t tag, std::intptr_t param) {
  TFrameControl::HandleEvent(sender, tag, param);
  if (tag == ceSignal && Caption && sender == Caption) Signal(0);
}

void TFrameListItem::GetMargins(TRect& margins) {
  TListTheme* theme = List ? List->Theme.Get() : nullptr;
  if (!theme) {
    margins = {};
    return;
  }
  margins = {ScaleX(theme->MarginLeft), ScaleX(theme->MarginTop), ScaleX(theme->MarginRight),
             ScaleX(theme->MarginBottom)};
}

// Union of the children's bounds without the caption, or an empty rectangle at 0,0 when there are
// none. The first child replaces the starting zeros: a single child from 10,5 to 30,20 gives just
// that, not a rectangle stretched to the origin.
TRect TFrameListItem::GetChildrenRect() {
  TRect r{0, 0, 0, 0};
  bool any = false;
  for (TFrameControl* child : Children) {
    if (child == Caption) continue;
    const TRect b = child->GetBoundsRect();
    if (!any) {
      r = b;
      any = true;
    } else {
      r = {std::min(r.left, b.left), std::min(r.top, b.top), std::max(r.right, b.right),
           std::max(r.bottom, b.bottom)};
    }
  }
  return r;
}

void TFrameListItem::SetSelectable(bool value) {
  Selectable = value;
}

bool TFrameListItem::IsSelectable() {
  return Selectable;
}

void TFrameListItem::SetSelected(bool value) {
  if (Selected == static_cast<std::uint8_t>(value)) return;
  Selected = value;
  LookChanged();
  if (List) List->Signal(0);
}

void TFrameListItem::LookChanged() {
  TDrawFrame::Invalidate(this);
  // The caption took the row's font when it was made; it reads it again.
  NotifyBackgroundChanged();
}

void TFrameListItem::Paint(TDrawSurfaceEx* surface) {
  if (!List || List->NoItemPainting || !List->Theme) return;
  auto stateOf = [this](const TFrameListItem* item) -> std::uint32_t {
    if (!item) return 0;
    return (List->FocusedChild == item ? isFocused : 0u) | (item->Selected ? isSelected : 0u);
  };
  const TFrameListItem* prev = ItemIndex > 0 ? List->Item(ItemIndex - 1) : nullptr;
  const TFrameListItem* next = List->Item(ItemIndex + 1);
  List->Theme->PaintItem(List->Focused || List->AlwaysShowFocus, IsEnabled(), stateOf(this),
                         stateOf(prev), stateOf(next), surface, {0, 0, Width, Height});
}

void TFrameListItem::GetFontParams(TFontParams& font) {
  if (!List || !List->Theme) return TFrameControl::GetFontParams(font);
  const std::uint32_t state =
      (List->FocusedChild == this ? isFocused : 0u) | (Selected ? isSelected : 0u);
  List->Theme->ItemFont(List->Focused || List->AlwaysShowFocus, IsEnabled(), state, font);
}

// Lends the list a selection mode for one click, moves the focus to the row hit and then restores
// the mode. Only Shift alone or Ctrl alone count; both together select plainly.
void TFrameListItem::SelectByMouse(qxDrawFrameUtils::TMouseData* mouse) {
  const std::int32_t savedMode = List->SelectionMode;
  const std::uint8_t modifiers = mouse->Shift & ModifierMask;
  bool toggle = false;
  if (modifiers == ssShift) {
    List->SelectionMode = smRange;
  } else if (modifiers == ssCtrl) {
    List->SelectionMode = smToggle;
    toggle = true;
  } else {
    List->SelectionMode = smPlain;
  }
  // While the mouse is captured the pointer may lie over another row of the list.
  TFrameListItem* target = this;
  if (!ContainsPoint(mouse->Pos.x, mouse->Pos.y)) {
    // The event's position is relative to this row: with the row at 40, a pointer at 25 is at 65
    // in the list and hits a row from 60 to 80. Only y is compared, so leaving sideways still hits
    // a row.
    const std::int32_t y = GetPosition().y + mouse->Pos.y;
    target = nullptr;
    for (TFrameListItem* item : List->Items) {
      const TRect b = item->GetBoundsRect();
      if (item->IsFrameVisible() && y >= b.top && y < b.bottom) {
        target = item;
        break;
      }
    }
  }
  if (target && target->IsEnabled() && target->IsSelectable()) {
    TListUpdate update(List);
    List->MouseSelecting = 1;
    std::int32_t selected = 0;
    for (TFrameListItem* item : List->Items) selected += item->Selected;
    // With several rows selected, a click on the focused one must still apply the mode. Taking the
    // focus away first makes giving it back a change, which runs ApplySelection.
    if (List->FocusedChild == target && selected > 1) List->SetFocusedChild(nullptr);
    List->SetFocusedChild(target);
    // In toggle mode ApplySelection leaves the rows alone, so the row is switched here. Without
    // MultiSelect it works plainly instead, and switching would undo that.
    if (toggle && List->MultiSelect) target->SetSelected(!target->Selected);
    List->MouseSelecting = 0;
  }
  List->SelectionMode = savedMode;
}

void TFrameListItem::MouseEvent(qxDrawFrameUtils::TMouseData* mouse) {
  if (mouse->Kind == mkWheel) {
    if (List) List->MouseEvent(mouse);
    return;
  }
  TRef<TFrameListItem> hold(this);
  if (List && IsSelectable() && IsEnabled()) {
    TRef<TFrameList> list(List);
    if (mouse->Kind == mkDown && mouse->Button == mbLeft) {
      List->SetFocus();
      // Pressing a selected row that lacks the focus leaves the selection as it is until the
      // button is released. Selecting at once would cut a multiple selection down to this row on
      // the press.
      PressOnSelection = Selected && List->FocusedChild != this;
    }
    if (mouse->Kind == mkDown || (mouse->Kind == mkMove && List->HotTrack)) {
      if (!PressOnSelection) SelectByMouse(mouse);
    } else if (mouse->Kind == mkUp && mouse->Button == mbLeft && PressOnSelection) {
      PressOnSelection = 0;
      SelectByMouse(mouse);
    }
  }
  TFrameControl::MouseEvent(mouse);
  if (mouse->Button != mbLeft || !List) return;
  if (mouse->Kind == mkUp)
    Click();
  else if (mouse->Kind == mkDoubleClick)
    List->Click();
}

void TFrameListItem::MouseLeave() {
  TFrameControl::MouseLeave();
  if (List && List->HotTrack && List->FocusedChild == this) List->SetFocusedChild(nullptr);
}

void TFrameListItem::EnabledChanged() {
  TFrameControl::EnabledChanged();
  LookChanged();
}

void TFrameListItem::SelectedChanged(bool selected) {
  TFrameControl::SelectedChanged(selected);
  LookChanged();
}

void TFrameListItem::VisibleChanged() {
  TFrameControl::VisibleChanged();
  if (List) List->Signal(0);
}

void TFrameListItem::Signal(std::intptr_t data) {
  // The cache goes first: the list's Signal may lay out immediately and would otherwise measure
  // the row from old sizes.
  DropSizeCache();
  TFrameControl::Signal(data);
  if (List) List->Signal(0);
}

void TFrameListItem::Resized() {
  if (Caption) {
    TRect m;
    GetMargins(m);
    // The maxima keep the rectangle from turning inside out: width 10 with margins of 8 on both
    // sides gives left 8 and right 8, not 2.
    Caption->SetBoundsRect(
        {m.left, m.top, std::max(m.left, Width - m.right), std::max(m.top, Height - m.bottom)});
  }
  TFrameControl::Resized();
}

void TFrameListItem::KeyDown(TKeyboardData* key) {
  if (List)
    List->KeyDown(key);
  else
    TFrameControl::KeyDown(key);
}

void TFrameListItem::ChildAdded(TFrameControl* child) {
  DropSizeCache();
  TFrameControl::ChildAdded(child);
  if (List) List->Signal(0);
}

void TFrameListItem::ChildRemoved(TFrameControl* child) {
  // Forgotten before the list lays out again, so that measuring and Resized do not reach a removed
  // caption.
  if (child == Caption) Caption = nullptr;
  DropSizeCache();
  TFrameControl::ChildRemoved(child);
  if (List) List->Signal(0);
}

std::int32_t TFrameListItem::GetWidth() {
  // Margins scale with the sheet, so a new layout serial measures again.
  const std::int32_t serial = List ? List->LayoutSerial : -1;
  if (CachedWidth >= 0 && CachedSerial == serial) return CachedWidth;
  TRect m;
  GetMargins(m);
  const std::int32_t caption = Caption && Caption->IsFrameVisible() ? Caption->GetWidth() : 0;
  CachedSerial = serial;
  CachedWidth = m.left + caption + m.right;
  return CachedWidth;
}

// Remembers the last two widths measured, newest first: after 200 and 180 both answer from the
// cache, and 150 then pushes out 200. The caption is measured with the side margins taken off,
// never below 0.
std::int32_t TFrameListItem::GetHeight(std::int32_t width) {
  for (std::int32_t i = 0; i < CachedHeightCount; ++i)
    if (CachedHeights[i].Width == width) return CachedHeights[i].Height;
  TRect m;
  GetMargins(m);
  const std::int32_t inner = std::max(0, width - m.left - m.right);
  const std::int32_t caption = Caption ? Caption->GetHeight(inner) : 0;
  const std::int32_t height = caption + m.top + m.bottom;
  CachedHeights[1] = CachedHeights[0];
  CachedHeights[0] = {width, height};
  CachedHeightCount = std::min(CachedHeightCount + 1, 2);
  return height;
}

void TFrameListItem::Dispose() {
  // RemoveItem clears List, so later steps no longer signal it. A row whose list was disposed
  // first has no List and skips this.
  if (List) List->RemoveItem(this);
  TFrameControl::Dispose();
}

// ---- TDivItem

TDivItem::TDivItem(TDrawFrame* frame) : TFrameListItem(frame) {
  Selectable = 0;
}

void TDivItem::Paint(TDrawSurfaceEx* surface) {
  if (!surface || Width <= 0) return;
  TControlStyles* styles = GetStyles();
  TFColor line = FColor(160, 160, 160);
  if (styles)
    line = FColor(ColorRed(styles->Shadow3D), ColorGreen(styles->Shadow3D),
                  ColorBlue(styles->Shadow3D));
  // One pixel high at the middle: in a height of 7 the line lies at 3, with three pixels on either
  // side.
  const std::int32_t y = Height / 2;
  surface->FillRect({0, y, Width, y + 1}, Opaque(line));
}

std::int32_t TDivItem::GetWidth() {
  return 0;
}

// A negative DivHeight asks for the scaled default; 0 is taken as given.
std::int32_t TDivItem::GetHeight(std::int32_t /*width*/) {
  return DivHeight >= 0 ? DivHeight : ScaleY(DefaultDividerHeight);
}

// ---- TFrameList

TFrameList::TFrameList(TDrawFrame* frame) : TFrameControl(frame) {
  Theme = TListTheme::ForStyles(GetStyles());
  if (TControlStyles* styles = GetStyles()) Color = styles->TextFill;
  TabStop = 1;
}

// Only the outermost call acts. A pending signal includes a layout, so it replaces a pending
// layout; a layout alone is reported further only when the total height changed. Flags are cleared
// before the work, so a request noted while it runs is not wiped out.
void TFrameList::EndUpdate() {
  KYV_ASSERT(UpdateCount > 0, "TFrameList: EndUpdate without BeginUpdate");
  if (--UpdateCount > 0) return;
  if (SignalPending) {
    SignalPending = 0;
    LayoutPending = 0;
    Signal(0);
  } else if (LayoutPending) {
    LayoutPending = 0;
    const std::int32_t old = TotalHeight;
    Layout();
    if (TotalHeight != old) TFrameControl::Signal(0);
  }
}

void TFrameList::Clear() {
  TListUpdate update(this);
  // Without this every removal would hand the focus, and the selection, to a neighbour first.
  SetFocusedChild(nullptr);
  AnchorItem = nullptr;
  // Freeing a row takes it out of Items through its Dispose, which is what ends the loop. From the
  // back, no remaining row needs a new index.
  while (!Items.empty()) {
    TFrameListItem* item = Items.back();
    item->Free();
  }
}

TFrameListItem* TFrameList::AddItem(const std::u16string& text) {
  return InsertItem(Count(), text);
}

// An index equal to Count() appends; one outside the range gives null and creates nothing. The
// update joins the signals of placing the row and setting its text into one layout.
TFrameListItem* TFrameList::InsertItem(std::int32_t index, const std::u16string& text) {
  if (index < 0 || index > Count()) return nullptr;
  TListUpdate update(this);
  TDrawFrame* frame = index < Count() ? Frame->InsertChild(Items[index]->Frame) : NewChildFrame();
  auto* item = new TFrameListItem(frame);
  PutItem(item, index);
  item->GetCaption()->SetText(text);
  return item;
}

TDivItem* TFrameList::InsertDivider(std::int32_t index, std::int32_t height) {
  if (index < 0 || index > Count()) return nullptr;
  TListUpdate update(this);
  TDrawFrame* frame = index < Count() ? Frame->InsertChild(Items[index]->Frame) : NewChildFrame();
  auto* item = new TDivItem(frame);
  item->DivHeight = height;
  PutItem(item, index);
  return item;
}

TFrameListItem* TFrameList::Item(std::int32_t index) const {
  return index >= 0 && index < Count() ? Items[index] : nullptr;
}

TFrameListItem* TFrameList::FocusedItem() const {
  return dynamic_cast<TFrameListItem*>(FocusedChild);
}

void TFrameList::SetColor(TColorARGB color) {
  if (SameColor(Color, color, true)) return;
  Color = color;
  TDrawFrame::Invalidate(this);
}

// Searches backwards for an enabled row; a null start means from the end, which is how the End key
// and wrapping find the last row.
TFrameListItem* TFrameList::PrevItem(TFrameListItem* from, bool selectableOnly) const {
  for (std::int32_t i = from ? from->ItemIndex - 1 : Count() - 1; i >= 0; --i) {
    TFrameListItem* item = Items[i];
    if (item->IsEnabled() && (!selectableOnly || item->IsSelectable())) return item;
  }
  return nullptr;
}

TFrameListItem* TFrameList::NextItem(TFrameListItem* from, bool selectableOnly) const {
  for (std::int32_t i = from ? from->ItemIndex + 1 : 0; i < Count(); ++i) {
    TFrameListItem* item = Items[i];
    if (item->IsEnabled() && (!selectableOnly || item->IsSelectable())) return item;
  }
  return nullptr;
}

void TFrameList::Renumber(std::int32_t from) {
  for (std::int32_t i = std::max(0, from); i < Count(); ++i) Items[i]->ItemIndex = i;
}

// Inserts a new row or moves one already in this list. For a move the index counts places after
// the row is taken out: of 5 rows, moving row 1 to 9 gives index 4, and rows 1 to 4 are
// renumbered.
void TFrameList::PutItem(TFrameListItem* item, std::int32_t index) {
  KYV_ASSERT(!item->List || item->List == this, "TFrameList: the item belongs to another list");
  index = std::clamp(index, 0, Count() - (item->List ? 1 : 0));
  // Only the items from the first moved place on change their index: appending renumbers one
  // item, not the whole list (building a long list stays linear).
  std::int32_t from = index;
  if (item->List) {
    from = std::min(from, item->ItemIndex);
    KYV_ASSERT(item->ItemIndex >= 0 && item->ItemIndex < Count() && Items[item->ItemIndex] == item,
               "TFrameList: the item's index is wrong");
    Items.erase(Items.begin() + item->ItemIndex);
  }
  Items.insert(Items.begin() + index, item);
  item->List = this;
  Renumber(from);
  Signal(0);
}

void TFrameList::RemoveItem(TFrameListItem* item) {
  KYV_ASSERT(item->List == this, "TFrameList: the item belongs to another list");
  KYV_ASSERT(item->ItemIndex >= 0 && item->ItemIndex < Count() && Items[item->ItemIndex] == item,
             "TFrameList: the item's index is wrong");
  if (AnchorItem == item) AnchorItem = nullptr;
  // The focus moves while the row is still in Items, because NextItem and PrevItem start from its
  // ItemIndex. The next selectable row is preferred, then the previous; with neither, the focus is
  // cleared.
  if (!Disposing && FocusedChild == item) {
    TFrameListItem* next = NextItem(item, true);
    if (!next) next = PrevItem(item, true);
    SetFocusedChild(next);
  }
  const std::int32_t index = item->ItemIndex;
  Items.erase(Items.begin() + index);
  Renumber(index);
  item->ItemIndex = -1;
  item->List = nullptr;
  if (!Disposing) Signal(0);
}

// Places visible rows below one another at the list's width; hidden ones take no space. Heights of
// 20 and 7 give positions 0 and 20 and a TotalHeight of 27. The new serial makes rows measure
// their cached widths again.
void TFrameList::Layout() {
  ++LayoutSerial;
  std::int32_t y = 0;
  for (TFrameListItem* item : Items) {
    if (!item->IsFrameVisible()) continue;
    item->SetPosition(0, y);
    y += item->SetWidthAutoHeight(Width);
  }
  TotalHeight = y;
}

void TFrameList::SelectAll() {
  // Without the update every row that changes would lay out the whole list.
  TListUpdate update(this);
  for (TFrameListItem* item : Items)
    if (item->IsSelectable()) item->SetSelected(true);
}

void TFrameList::SelectNone() {
  TListUpdate update(this);
  for (TFrameListItem* item : Items) item->SetSelected(false);
}

void TFrameList::Paint(TDrawSurfaceEx* surface) {
  if (surface && ColorAlpha(Color) != 0) {
    TFColorA c = ColorToFColorA(Color);
    c.A = 255;
    surface->FillRect({0, 0, Width, Height}, c);
  }
}

void TFrameList::Resized() {
  if (UpdateCount > 0)
    LayoutPending = 1;
  else
    Layout();
  TFrameControl::Resized();
}

// Lays out before passing the signal on, so receivers find TotalHeight up to date. During an
// update the data is not kept: EndUpdate signals with 0.
void TFrameList::Signal(std::intptr_t data) {
  if (UpdateCount > 0) {
    SignalPending = 1;
    return;
  }
  Layout();
  TFrameControl::Signal(data);
}

void TFrameList::FocusChanged() {
  TFrameControl::FocusChanged();
  // Highlighted rows are drawn in the selection's colours only while the list has the focus.
  if (AlwaysShowFocus) return;
  for (TFrameListItem* item : Items)
    if (item->Selected || item == FocusedChild) item->LookChanged();
}

void TFrameList::FocusChanging() {
  // The focused item carries the Tab stop only while it is focused.
  if (TFrameListItem* item = FocusedItem()) item->TabStop = 0;
  TFrameControl::FocusChanging();
}

// Turns the mode and the focused row into a selection; without MultiSelect each mode works as
// smPlain. smToggle falls to the default and changes nothing, since the mouse and Space code
// switch the row themselves.
void TFrameList::ApplySelection() {
  const std::int32_t mode = MultiSelect ? SelectionMode : smPlain;
  TFrameListItem* focused = FocusedItem();
  switch (mode) {
    case smPlain:
      if (!SelectionEnabled) break;
      for (TFrameListItem* item : Items) item->SetSelected(item == focused);
      // The anchor follows plain moves and stays put during ranges, so a range can grow and
      // shrink: from anchor 2, focus 5 selects 2 to 5, and focus 1 then selects 1 to 2.
      AnchorItem = focused;
      break;
    case smRange:
    case smRangeKeep: {
      if (!SelectionEnabled || !AnchorItem || !focused) break;
      const std::int32_t a = std::min(AnchorItem->ItemIndex, focused->ItemIndex);
      const std::int32_t b = std::max(AnchorItem->ItemIndex, focused->ItemIndex);
      const bool state = AnchorItem->Selected;
      for (TFrameListItem* item : Items) {
        const bool inside = item->ItemIndex >= a && item->ItemIndex <= b;
        // smRange deselects what lies outside; smRangeKeep gives the rows inside the anchor's
        // state and leaves the others alone.
        if (mode == smRange)
          item->SetSelected(inside);
        else if (inside)
          item->SetSelected(state);
      }
      break;
    }
    default:
      break;
  }
}

void TFrameList::FocusChildChanged() {
  TListUpdate update(this);
  if (TFrameListItem* item = FocusedItem()) item->TabStop = 1;
  ApplySelection();
  TFrameControl::FocusChildChanged();
}

// A focused row is the Tab stop itself, so the list steps back and Tab does not stop twice.
bool TFrameList::GetTabStop() {
  return TabStopWanted && !FocusedItem();
}

void TFrameList::SetTabStop(bool value) {
  TabStopWanted = value;
}

void TFrameList::KeyDown(TKeyboardData* key) {
  TRef<TFrameList> hold(this);
  TListUpdate update(this);
  TFrameControl::KeyDown(key);
  if (key->Handled) return;
  if (key->State == ksChar) {
    if (key->Key == vkReturn) {
      if (TFrameListItem* item = FocusedItem()) item->Click();
      key->Handled = 1;
    }
    return;
  }
  if (key->State != ksDown) return;
  // The mode is set before the focus moves, as ApplySelection reads it then; it stays set after
  // the key is done.
  const std::uint8_t modifiers = key->Shift & ModifierMask;
  if (MultiSelect && (modifiers & ssShift))
    SelectionMode = (modifiers & ssCtrl) ? smRangeKeep : smRange;
  else if (MultiSelect && (modifiers & ssCtrl))
    SelectionMode = smToggle;
  else
    SelectionMode = smPlain;
  TFrameListItem* focused = FocusedItem();
  switch (key->Key) {
    case vkSpace:
      if (modifiers == ssCtrl && focused && focused->IsSelectable()) {
        focused->SetSelected(!focused->Selected);
        AnchorItem = focused;
      }
      break;
    case vkEnd:
      if (Count() > 0)
        if (TFrameListItem* item = PrevItem(nullptr, true)) SetFocusedChild(item);
      break;
    case vkHome:
      if (Count() > 0)
        if (TFrameListItem* item = NextItem(nullptr, true)) SetFocusedChild(item);
      break;
    case vkUp:
    case vkDown: {
      const bool up = key->Key == vkUp;
      // With no focused row, Up starts at the last row and Down at the first. The key counts as
      // handled even when the focus cannot move.
      TFrameListItem* item = up ? PrevItem(focused, true) : NextItem(focused, true);
      if (!item && WrapAround) item = up ? PrevItem(nullptr, true) : NextItem(nullptr, true);
      if (item) SetFocusedChild(item);
      key->Handled = 1;
      break;
    }
    case vkLeft:
    case vkRight:
      key->Handled = 1;
      break;
    default:
      break;
  }
}

std::int32_t TFrameList::GetWidth() {
  std::int32_t w = 0;
  for (TFrameListItem* item : Items) w = std::max(w, item->GetWidth());
  return w;
}

std::int32_t TFrameList::GetHeight(std::int32_t width) {
  std::int32_t h = 0;
  for (TFrameListItem* item : Items)
    if (item->IsFrameVisible()) h += item->GetHeight(width);
  return h;
}

void TFrameList::Dispose() {
  Disposing = true;
  // Rows are detached first: one disposed after this has no List, so it neither calls RemoveItem
  // nor moves the focus.
  for (TFrameListItem* item : Items) {
    item->List = nullptr;
    item->ItemIndex = -1;
  }
  Items.clear();
  AnchorItem = nullptr;
  TFrameControl::Dispose();
}

}  // namespace kyv
