/*
 * Finds and builds the shared style records, runs the styled thumb, and paints bevels and arrows
 * into bitmaps. A record lives in its style item's list and is looked up by class and scale. In
 * the thumb, pointer events change Flags, the flags and the enabled state choose a state name, and
 * Restyle fetches that state and marks the view dirty. The view itself is rebuilt later, when
 * painting or the content rectangle asks for it. The hit shape is separate and is rebuilt at once
 * on resize.
 */
#include "controls/styled/qxStyledControls.h"

#include "image/bitmaps/qxBitmap.h"
#include "image/store/qxImage.h"
#include "ui/drawn/qxDrawSurface.h"
#include "ui/styles/qxControlStyles.h"
#include "ui/styles/qxControlStylesUtils.h"
#include "ui/styles/qxFrameControlStyles.h"

namespace kyv {

// ---- style records

void TCustomStyle::Setup(TStyleItem* item, float scale, bool attach) {
  Item = item;
  Store = item ? item->Store : nullptr;
  Scale = scale;
  // The list's reference is what keeps the record alive after GetCustomStyle drops its own and
  // returns a bare pointer.
  if (attach && item) item->States().push_back(TRef<TRefObject>(this));
  // Last, because overrides such as the check box's compute their sizes from Scale.
  ReadStyle();
}

TStyleState* TCustomStyle::GetState(std::u16string_view stateName) {
  return Item ? Item->GetState(stateName, Scale) : nullptr;
}

TRef<TStageView> TCustomStyle::GetView(std::u16string_view stateName, std::int32_t width,
                                       std::int32_t height) {
  TStyleState* state = GetState(stateName);
  return state ? state->GetView(width, height) : nullptr;
}

bool TCustomStyle::UpdateView(TRef<TStageView>& view, std::u16string_view stateName,
                              std::int32_t width, std::int32_t height) {
  return TStyleState::UpdateView(GetState(stateName), view, width, height);
}

TCustomStyle* FindCustomStyleOf(TStyleItem* item, float scale,
                                bool (*isInstance)(const TCustomStyle*)) {
  if (!item) return nullptr;
  for (const TRef<TRefObject>& object : item->States()) {
    // The list holds objects of other classes too; the cast yields nil for them and they are
    // passed over.
    auto* style = dynamic_cast<TCustomStyle*>(object.Get());
    if (style && isInstance(style) && style->Scale == scale) return style;
  }
  return nullptr;
}

TStyleItem* FindControlStyleItem(TFrameControl* control, std::u16string_view section,
                                 float& scale) {
  TControlStyles* styles = control ? control->GetStyles() : nullptr;
  if (!styles) return nullptr;
  // Narrowed to float here, for both lookup and creation, so the same sheet scale gives the same
  // bits and the exact comparison in FindCustomStyleOf matches. Without a sheet the caller's value
  // stays untouched.
  scale = static_cast<float>(styles->ScaleX);
  return styles->FindItem(section);
}

// ---- thumb

TStyledThumb::TStyledThumb(TDrawFrame* frame, TCustomStyle* style)
    : TFrameControl(frame), Style(style) {}

void TStyledThumb::Dispose() {
  View.Reset();
  HitView.Reset();
  Overlay.Reset();
  State = nullptr;
  TFrameControl::Dispose();
}

void TStyledThumb::SetOverlay(TImage* image) {
  // Clearing an overlay that is already absent costs no repaint.
  if (!image && !Overlay) return;
  Overlay = TRef<TImage>(image);
  TDrawFrame::Invalidate(this);
}

// Disabled outranks both flags. A pressed thumb is "down" with the pointer on it and "press" once
// the pointer has slid off.
std::u16string_view TStyledThumb::StateName() {
  if (!IsEnabled()) return u"disabled";
  const bool hot = Flags & tfHot;
  if (Flags & tfPressed) return hot ? u"down" : u"press";
  return hot ? u"hot" : u"def";
}

void TStyledThumb::Restyle() {
  TStyleState* state = Style ? Style->GetState(StateName()) : nullptr;
  // States are compared by pointer; an unchanged state keeps its view and causes no repaint.
  if (state == State) return;
  State = state;
  ViewDirty = true;
  TDrawFrame::Invalidate(this);
}

// Updates hot, press and drag from one event. Restyle runs once at the end, after any Click, so
// the thumb must outlive the handlers; MouseEvent holds a reference for that.
void TStyledThumb::TrackMouse(qxDrawFrameUtils::TMouseData* mouse, const TPoint& pos) {
  const std::int32_t before = Flags;
  if (mouse) {
    const bool hot = TStageView::HitTest(HitView.Get(), pos.x, pos.y);
    Flags = hot ? (Flags | tfHot) : (Flags & ~tfHot);
    if (Flags & (tfHot | tfPressed)) {
      const TPoint at = GetPosition();
      // The record's position in the parent's coordinates.
      const TPoint inParent{pos.x + at.x, pos.y + at.y};
      // A press starts under the pointer and just when the mouse is not yet captured; the grab
      // offset is the pointer's place inside the thumb.
      if (mouse->Kind == mkDown) {
        if (!mouse->Captured && mouse->Button == mbLeft) {
          Flags |= tfPressed;
          GrabX = inParent.x - at.x;
          GrabY = inParent.y - at.y;
          if (ClickMode == tcmOnPress) Click();
        }
      } else if ((mouse->Kind == mkMove || mouse->Kind == mkUp) && (Flags & tfPressed)) {
        // Lost capture or a left button no longer down ends the press, even on a move, so a
        // release that did not arrive as mkUp still finishes it.
        if (!mouse->Captured || !(mouse->Shift & ssLeft)) {
          Flags &= ~tfPressed;
          if (ClickMode == tcmOnRelease && (Flags & tfHot)) Click();
        } else if (IsEnabled() && OnDrag) {
          // Parent coordinates keep the drag steady while the thumb itself moves. Grabbed at 5
          // with the thumb at 40, a pointer at local 12 is 52 in the parent, giving x = 47; at 47
          // the same pointer is local 5 and gives 47 again. OnDrag takes x and y by reference and
          // may change them before the move.
          std::int32_t x = inParent.x - GrabX;
          std::int32_t y = inParent.y - GrabY;
          OnDrag(OnDragData, x, y);
          SetPosition(x, y);
        }
      }
    }
  } else {
    // The pointer leaving also drops a press, without a click.
    Flags &= ~(tfHot | tfPressed);
  }
  if (Flags != before) Restyle();
}

void TStyledThumb::MouseEvent(qxDrawFrameUtils::TMouseData* mouse) {
  TRef<TStyledThumb> hold(this);  // a click may release the thumb
  TrackMouse(mouse, mouse->Pos);
  mouse->Result = IsEnabled() ? Cursor : 0;
  TFrameControl::MouseEvent(mouse);
}

void TStyledThumb::MouseLeave() {
  TrackMouse(nullptr, {});
  TFrameControl::MouseLeave();
}

void TStyledThumb::EnabledChanged() {
  // Flags are left alone, as StateName checks the enabled state itself.
  Restyle();
  TFrameControl::EnabledChanged();
}

void TStyledThumb::Resized() {
  // The visible view can wait for EnsureView, but ContainsPoint and TrackMouse read HitView
  // directly, so it is refreshed here.
  ViewDirty = true;
  // A thumb without area has no clickable shape.
  if (Width > 0 && Height > 0 && Style)
    Style->UpdateView(HitView, u"hittest", Width, Height);
  else
    HitView.Reset();
  // The constructor chooses no state, so the first resize does; later ones keep it, since the
  // state does not depend on size.
  if (!State) Restyle();
  TFrameControl::Resized();
}

bool TStyledThumb::EnsureView() {
  if (ViewDirty) {
    if (Width > 0 && Height > 0)
      TStyleState::UpdateView(State, View, Width, Height);
    else
      View.Reset();
    // Cleared even when no view results, so an empty thumb is not retried until the next resize or
    // state change.
    ViewDirty = false;
  }
  return View != nullptr;
}

void TStyledThumb::GetContentRect(TRect& rect) {
  TFrameControl::GetContentRect(rect);
  if (EnsureView()) UnionRect(rect, View->Rect);
}

void TStyledThumb::Paint(TDrawSurfaceEx* surface) {
  if (EnsureView()) View->Draw(surface, 0, 0, &View->Rect);
  if (Overlay) surface->DrawImage(Overlay.Get(), MakeRect(0, 0, Width, Height), 0, 0);
}

bool TStyledThumb::ContainsPoint(std::int32_t x, std::int32_t y) {
  return TStageView::HitTest(HitView.Get(), x, y);
}

// ---- painters

void DrawBevelBox(TDirectBitmap* bitmap, TColorARGB c1, TColorARGB c2, TColorARGB c3, TColorARGB c4,
                  TColorARGB fill) {
  if (!bitmap) return;
  const std::int32_t w = bitmap->Width, h = bitmap->Height;
  // Order matters where edges cross: c3 is painted after c1 and takes the top-right and
  // bottom-left corners, and c4 does the same to c2 one pixel further in.
  const struct {
    TRect Rect;
    TColorARGB Color;
  } parts[] = {
      {{0, 0, w, 1}, c1},
      {{0, 1, 1, h}, c1},
      {{1, 1, w - 1, 2}, c2},
      {{1, 2, 2, h - 1}, c2},
      {{0, h - 1, w, h}, c3},
      {{w - 1, 0, w, h}, c3},
      {{w - 2, 1, w - 1, h - 2}, c4},
      {{1, h - 2, w - 1, h - 1}, c4},
      {{2, 2, w - 2, h - 2}, fill},
  };
  // Small bitmaps make some parts empty or inverted, and these are skipped: at 4 by 4 the fill
  // spans 2..2.
  for (const auto& p : parts)
    if (p.Rect.right > p.Rect.left && p.Rect.bottom > p.Rect.top)
      DirectBitmapFillRect(bitmap, p.Rect, p.Color);
}

void DrawArrowTriangle(TDirectBitmap* bitmap, std::int32_t x, std::int32_t y, std::int32_t height,
                       TColorARGB color, bool pointsRight) {
  if (!bitmap) return;
  // Rows grow from the top and bottom edges towards the middle. Height 7 gives n = 3 and row
  // widths 1, 2, 3, 3, 3, 2, 1.
  const std::int32_t n = height / 2;
  for (std::int32_t i = 1; i <= n; ++i) {
    if (pointsRight) {
      DirectBitmapFillRect(bitmap, {x, y + i - 1, x + i, y + i}, color);
      DirectBitmapFillRect(bitmap, {x, y + height - i, x + i, y + height - i + 1}, color);
    } else {
      DirectBitmapFillRect(bitmap, {x + n - i, y + i - 1, x + n, y + i}, color);
      DirectBitmapFillRect(bitmap, {x + n - i, y + height - i, x + n, y + height - i + 1}, color);
    }
  }
  // Fills the centre row that an odd height leaves between the halves; for an even height it
  // repaints a row already at full width.
  DirectBitmapFillRect(bitmap, {x, y + n, x + n, y + n + 1}, color);
}

}  // namespace kyv
