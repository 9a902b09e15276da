/*
 * Draws and drives a scroll bar that moves by arrow presses, page presses and thumb drags. HitTest
 * turns a point into an area code, MouseEvent turns that code into PressedArea, and SetPressedArea
 * acts once and starts the repeat, which Change continues from update passes while RepeatRequests
 * is above zero. Area presses and drags both end in SetParams; LayoutThumb goes the other way and
 * turns Position and PageSize into the thumb's bounds, unless LayoutLock is held by a drag.
 * AreaRect is the geometry shared by hit testing, painting and the check that ends a page press.
 */
#include "controls/styled/qxStyledScrollBar.h"

#include <algorithm>
#include <cmath>

#include "core/base/TickTimer.h"
#include "core/text/qxByteString.h"
#include "image/store/qxImage.h"
#include "ui/drawn/qxDrawSurface.h"
#include "ui/styles/qxControlStyles.h"
#include "ui/styles/qxControlStylesUtils.h"
#include "ui/styles/qxFrameControlStyles.h"

namespace kyv {

namespace {

// Halves go to the even neighbour, so 8.5 gives 8. The clamp keeps huge values within the range of
// the 32-bit cast.
std::int32_t RoundInt(double v) {
  return static_cast<std::int32_t>(std::nearbyint(std::clamp(v, -1e9, 1e9)));
}

// Right and bottom edges are exclusive, so neighbouring areas never share a pixel at a common
// edge.
bool Inside(const TRect& r, std::int32_t x, std::int32_t y) {
  return r.left <= x && x < r.right && r.top <= y && y < r.bottom;
}

// Raises the wheel-acceptance counter again when the scope ends.
struct TWheelPassScope {
  // Lowering the counter and raising it again must stay paired; the scope object does so on every
  // way out, exceptions included.
  TWheelPassScope() { --WheelHitCounter; }
  ~TWheelPassScope() { ++WheelHitCounter; }
};

}  // namespace

// ---- style

void TScrollStyle::ReadStyle() {
  // The scale is the screen's; bounded so that a strange DPI cannot size huge glyphs.
  ArrowSize = std::clamp(RoundInt(16.0 * Scale), 1, 1024);
}

void TScrollStyle::Dispose() {
  for (auto& direction : ArrowIcons)
    for (auto& icon : direction) icon.Reset();
  TCustomStyle::Dispose();
}

TImage* TScrollStyle::GetArrowIcon(std::int32_t direction, std::int32_t variant) {
  if (variant < avFull || variant > avHalf || !Store) return nullptr;
  // The double modulo brings negative directions into 0 to 3 as well: -1 becomes 3, the down
  // arrow.
  const std::int32_t d4 = ((direction % 4) + 4) % 4;
  TRef<TImage>& slot = ArrowIcons[d4][variant];
  if (!slot) {
    // An ArrowSize of 16 gives a glyph of 8; 17 gives 8 after rounding and then 9 by the parity
    // step.
    std::int32_t d = RoundInt(ArrowSize * 0.5);
    // Same parity as the area, so that the glyph centres exactly.
    if ((d & 1) != (ArrowSize & 1)) ++d;
    TColorARGB color;
    if (variant == avSelection)
      color = Store->ReadColor(TByteString("selcolor"), Store->MixColor(0));
    else
      color = Store->MixColor(variant == avHalf ? 0.5f : 1.0f);
    // The sheet's icon points right, so direction 2 needs no turn: 2 * 90 - 180 is 0, while up
    // gives -90 and down gives 90. The glyph is kept in its slot, so later paints reuse it; an
    // icon that was not found leaves the slot empty and is asked for again next time.
    slot = Store->ReadIcon(u"Arrow", d, d, d4 * 90 - 180, color);
  }
  return slot.Get();
}

// ---- bar

TStyledScrollBar::TStyledScrollBar(TDrawFrame* frame, std::uint8_t kind)
    : TFrameScrollBar(frame, kind) {
  // The style has to be known before the thumb is made, since the thumb is constructed with it.
  Style = GetCustomStyle<TScrollStyle>(this, u"scroll");
  if (TDrawFrame* thumbFrame = NewChildFrame()) {
    // The thumb lets the wheel pass to the controls under the bar.
    TWheelPassScope pass;
    Thumb = new TStyledThumb(thumbFrame, Style);
  }
  if (Thumb) {
    Thumb->OnDrag = &TStyledScrollBar::DragThumb;
    Thumb->OnDragData = this;
    Thumb->ClickMode = tcmNever;
  }
  // Applying the current size again, now that Style is set, lets ConstrainSize bring the thickness
  // to ArrowSize.
  SetSize(Width, Height);
}

void TStyledScrollBar::Dispose() {
  ArrowView1.Reset();
  ArrowView2.Reset();
  // The thumb is held by a plain pointer; clearing it makes the null checks in LayoutThumb,
  // OnThumb and AreaRect take effect from here on.
  Thumb = nullptr;
  TFrameScrollBar::Dispose();
}

// The page areas reach half an arrow length under the arrow and under the thumb, so that the fill
// leaves no gap behind shaped ends. With a vertical bar of height 200, arrows of 16 and the thumb
// from 60 to 100, the area before runs from 8 to 68 and the one after from 92 to 192. The overlap
// means that the order of tests in HitCode matters.
TRect TStyledScrollBar::AreaRect(std::int32_t area) {
  const std::int32_t a = ArrowSize(), half = a / 2, w = Width, h = Height;
  const TRect t = Thumb ? Thumb->GetBoundsRect() : TRect{};
  const bool v = IsVertical();
  switch (area) {
    case saFirstArrow:
      return {0, 0, a, a};
    case saSecondArrow:
      return v ? TRect{0, h - a, a, h} : TRect{w - a, 0, w, a};
    case saPageBefore:
      return v ? TRect{0, a - half, a, t.top + half} : TRect{a - half, 0, t.left + half, a};
    case saPageAfter:
      return v ? TRect{0, t.bottom - half, a, h - a + half}
               : TRect{t.right - half, 0, w - a + half, a};
    default:
      return {};
  }
}

bool TStyledScrollBar::OnThumb(std::int32_t x, std::int32_t y) {
  if (!Thumb || !Thumb->IsFrameVisible()) return false;
  const TPoint at = Thumb->GetPosition();
  // The thumb tests points in its own coordinates, so its position is taken off first.
  return Thumb->ContainsPoint(x - at.x, y - at.y);
}

std::int32_t TStyledScrollBar::HitCode(std::int32_t x, std::int32_t y) {
  if (!Inside({0, 0, Width, Height}, x, y)) return saNone;
  // Arrows come first in the loop and so win where a page area runs under them. Where a page area
  // runs under the thumb, the thumb wins and the bar reports no hit.
  for (std::int32_t area = saFirstArrow; area <= saPageAfter; ++area)
    if (Inside(AreaRect(area), x, y)) return OnThumb(x, y) ? saNone : area;
  return saNone;
}

bool TStyledScrollBar::ContainsPoint(std::int32_t x, std::int32_t y) {
  return HitCode(x, y) != saNone;
}

std::int32_t TStyledScrollBar::HitTest(qxDrawFrameUtils::TMouseData* mouse) {
  if (mouse->Kind == mkWheel && !AcceptsWheel) return 0;
  return HitCode(mouse->Pos.x, mouse->Pos.y);
}

void TStyledScrollBar::ConstrainSize(std::int32_t& width, std::int32_t& height) {
  TFrameScrollBar::ConstrainSize(width, height);
  if (IsVertical())
    width = ArrowSize();
  else
    height = ArrowSize();
}

void TStyledScrollBar::LayoutThumb() {
  if (LayoutLock > 0 || !Thumb) return;
  const std::int32_t a = ArrowSize();
  const bool v = IsVertical();
  const std::int32_t length = v ? Height : Width;
  // The page share is taken of the track between the arrows, but the thumb never gets shorter than
  // one arrow length. For length 200, arrows of 16, PageSize 0.25 and Position 0.5, the thumb is
  // 168 * 0.25 = 42 long and starts at 16 + 126 * 0.5 = 79.
  const std::int32_t thumbLength = std::max(RoundInt((length - 2.0 * a) * PageSize), a);
  const std::int32_t offset =
      a + RoundInt(static_cast<double>(length - thumbLength - 2 * a) * Position);
  if (v) {
    Thumb->SetSize(Width, thumbLength);
    Thumb->SetPosition(0, offset);
  } else {
    Thumb->SetSize(thumbLength, Height);
    Thumb->SetPosition(offset, 0);
  }
}

void TStyledScrollBar::UpdateLayout() {
  LayoutThumb();
}

// The thumb's drag callback: x and y are the proposed thumb position and are corrected in place.
// The cross coordinate is forced to 0 and the other kept between the arrows. This is the inverse
// of LayoutThumb: with length 200, arrows of 16 and a thumb of 42, a start of 79 gives 63 / 126 =
// 0.5.
void TStyledScrollBar::DragThumb(void* data, std::int32_t& x, std::int32_t& y) {
  auto* bar = static_cast<TStyledScrollBar*>(data);
  const std::int32_t a = bar->ArrowSize();
  const bool v = bar->IsVertical();
  std::int32_t& along = v ? y : x;
  (v ? x : y) = 0;
  const std::int32_t length = v ? bar->Height : bar->Width;
  const std::int32_t thumbLength = bar->Thumb ? (v ? bar->Thumb->Height : bar->Thumb->Width) : a;
  if (along < a)
    along = a;
  else if (along > length - thumbLength - a)
    along = length - thumbLength - a;
  const std::int32_t track = length - thumbLength - 2 * a;
  // A bar too short to leave any travel reports position 0 instead of dividing by zero.
  const float position = track > 0 ? static_cast<float>(along - a) / static_cast<float>(track) : 0;
  if (bar->LayoutLock > 0) return;
  // The thumb stays exactly where it was dragged: no layout from the new position.
  ++bar->LayoutLock;
  // SetParams may run foreign code that drops the last reference, and LayoutLock is still written
  // afterwards.
  TRef<TStyledScrollBar> hold(bar);
  bar->SetParams(position, bar->PageSize, true);
  --bar->LayoutLock;
}

void TStyledScrollBar::BeginRepeat() {
  // Only the first request starts the update passes. Inside a tick nothing is requested here,
  // because Change asks for the next pass itself at its end.
  if (++RepeatRequests == 1 && TickDepth == 0) TDrawFrame::RequestUpdate(this);
}

void TStyledScrollBar::EndRepeat() {
  if (RepeatRequests > 0) --RepeatRequests;
}

void TStyledScrollBar::DoAreaAction() {
  // The area is copied because subscribers of SetParams may change PressedArea; the comparison
  // after the call then leaves the newer state alone.
  const std::int32_t area = PressedArea;
  float position = Position;
  switch (area) {
    case saFirstArrow:
      position -= SmallStep;
      break;
    case saSecondArrow:
      position += SmallStep;
      break;
    case saPageBefore:
      position -= LargeStep;
      break;
    case saPageAfter:
      position += LargeStep;
      break;
    default:
      return;
  }
  TRef<TStyledScrollBar> hold(this);  // the signal's subscribers may release the bar
  const bool page = area == saPageBefore || area == saPageAfter;
  if (page) TDrawFrame::Invalidate(this);
  SetParams(position, PageSize, true);
  if (page) TDrawFrame::Invalidate(this);
  if (PressedArea != area) return;
  // A page area stops once the thumb has reached the pointer.
  if (!Inside(AreaRect(area), PointerX, PointerY) || OnThumb(PointerX, PointerY)) {
    EndRepeat();
    TDrawFrame::Invalidate(this);
    PressedArea = saNone;
  }
}

// The old area's repeat ends before the new one begins, which keeps RepeatRequests balanced.
// PressedArea must be set before DoAreaAction, which reads it and may end the press at once.
void TStyledScrollBar::SetPressedArea(std::int32_t area) {
  if (area == PressedArea) return;
  if (PressedArea > 0) {
    EndRepeat();
    TDrawFrame::Invalidate(this);
  }
  PressedArea = area;
  if (area > 0) {
    BeginRepeat();
    TDrawFrame::Invalidate(this);
    DoAreaAction();
  }
}

void TStyledScrollBar::MouseEvent(qxDrawFrameUtils::TMouseData* mouse) {
  TRef<TStyledScrollBar> hold(this);
  TFrameScrollBar::MouseEvent(mouse);
  // Starting from the current area means that events not handled below leave a running press as it
  // is.
  std::int32_t area = PressedArea;
  if (!IsEnabled()) {
    area = saNone;
  } else if (mouse->Kind == mkMove) {
    const bool hot = mouse->HitResult == saFirstArrow || mouse->HitResult == saSecondArrow;
    if (hot != HotArrow) {
      HotArrow = hot;
      TDrawFrame::Invalidate(this);
    }
    if (mouse->Captured && mouse->CaptureButton == mbLeft) {
      PointerX = mouse->Pos.x;
      PointerY = mouse->Pos.y;
      // Repeating pauses while the pointer is off the pressed area.
      area = mouse->HitResult == mouse->CaptureHit ? mouse->HitResult : saNone;
    }
  } else if (mouse->Kind == mkDown) {
    if (!mouse->Captured && mouse->Button == mbLeft) {
      PointerX = mouse->Pos.x;
      PointerY = mouse->Pos.y;
      area = mouse->HitResult;
      // The due time lies ahead of the press: pressed at 1000, NextRepeat is 1400 and Change first
      // repeats once the clock is past 1450. It is set, like the pointer, before SetPressedArea
      // acts.
      NextRepeat = GetMilliseconds() + ScrollRepeatFirstDelay;
    }
  } else if (mouse->Kind == mkUp) {
    if (mouse->Button == mbLeft) area = saNone;
  }
  SetPressedArea(area);
}

void TStyledScrollBar::MouseLeave() {
  if (HotArrow) TDrawFrame::Invalidate(this);
  HotArrow = false;
  TFrameScrollBar::MouseLeave();
}

// Runs in an update pass and asks for another one while a press is active, even if the interval
// has not passed yet; this polling is what keeps the repeat alive. TickDepth stops BeginRepeat
// from asking a second time.
void TStyledScrollBar::Change() {
  if (RepeatRequests > 0) {
    TRef<TStyledScrollBar> hold(this);
    ++TickDepth;
    const std::int64_t now = GetMilliseconds();
    if (PressedArea > 0 && now - NextRepeat > ScrollRepeatInterval) {
      NextRepeat = now;
      DoAreaAction();
    }
    --TickDepth;
    if (RepeatRequests > 0) TDrawFrame::RequestUpdate(this);
  }
  TFrameScrollBar::Change();
}

void TStyledScrollBar::EnabledChanged() {
  TDrawFrame::Invalidate(this);
  TFrameScrollBar::EnabledChanged();
}

void TStyledScrollBar::Resized() {
  LayoutThumb();
  TFrameScrollBar::Resized();
}

void TStyledScrollBar::PaintArrow(TDrawSurfaceEx* surface, std::int32_t area,
                                  TRef<TStageView>& view) {
  const TRect r = AreaRect(area);
  const std::int32_t w = r.right - r.left, h = r.bottom - r.top;
  const bool enabled = IsEnabled();
  const bool pressed = PressedArea == area;
  // The Painted fields hold the state of the previous paint; a difference in enabled, pressed or
  // hot state, or in size, makes the cached view be fetched again.
  if (enabled != PaintedEnabled) view.Reset();
  if (!view || view->Size.cx != w || view->Size.cy != h || pressed != (PaintedArea == area) ||
      HotArrow != PaintedHot)
    view = Style && w > 0 && h > 0 ? Style->GetView(u"disabled", w, h) : nullptr;
  const TRect bar{0, 0, Width, Height};
  if (view) {
    if (TImage* image = view->GetImage()) {
      // The part of the image that lands inside the bar.
      const std::int32_t left = r.left - view->Rect.left, top = r.top - view->Rect.top;
      TRect part{0, 0, image->Params.Size.cx, image->Params.Size.cy};
      const TRect inBar{bar.left - left, bar.top - top, bar.right - left, bar.bottom - top};
      if (IntersectRectInPlace(part, inBar)) view->Draw(surface, r.left, r.top, &part);
    }
  }
  if (!Style) return;
  const bool v = IsVertical();
  const std::int32_t direction =
      area == saFirstArrow ? (v ? adUp : adLeft) : (v ? adDown : adRight);
  TImage* glyph = Style->GetArrowIcon(direction, enabled && HotArrow ? avFull : avHalf);
  if (!glyph) return;
  // The glyph sits one scaled pixel towards the bar's end. At scale 1, a glyph of 8 in a left
  // arrow of 16 starts at x 4 - 1 = 3, and at 4 when pressed.
  const std::int32_t push = RoundInt(Style->Scale);
  std::int32_t x = r.left + (w - glyph->Params.Size.cx) / 2;
  std::int32_t y = r.top + (h - glyph->Params.Size.cy) / 2;
  switch (direction) {
    case adLeft:
      x -= push;
      break;
    case adUp:
      y -= push;
      break;
    case adRight:
      x += push;
      break;
    default:
      y += push;
      break;
  }
  if (pressed) {
    ++x;
    ++y;
  }
  surface->DrawImage(glyph, bar, x, y);
}

void TStyledScrollBar::Paint(TDrawSurfaceEx* surface) {
  TControlStyles* styles = GetStyles();
  const TFColorA fill = ColorToFColorA(styles ? styles->DefFill : 0);
  // The fills go first, as they run under half of each arrow, which is then painted over them.
  for (std::int32_t area : {saPageBefore, saPageAfter}) {
    const TRect r = AreaRect(area);
    if (r.right > r.left && r.bottom > r.top) surface->FillRect(r, fill);
  }
  PaintArrow(surface, saFirstArrow, ArrowView1);
  PaintArrow(surface, saSecondArrow, ArrowView2);
  // Recorded only after both arrows, since each compares its own state with the previous paint.
  PaintedArea = PressedArea;
  PaintedHot = HotArrow;
  PaintedEnabled = IsEnabled();
}

// ---- creator

TFrameScrollBar* StyledScrollBarCreator(TDrawFrame* frame, std::uint8_t kind,
                                        const std::u16string& text) {
  auto* bar = new TStyledScrollBar(frame, kind);
  bar->SetText(text);
  return bar;
}

void qxStyledScrollBarInitialization() {
  // Calling this again merely stores the same function.
  ScrollBarCreator = StyledScrollBarCreator;
}

}  // namespace kyv
