/*
 * Draws and runs a check box whose measurements, icons and hit areas come from one shared style
 * record. The record turns the sheet's scale into a box and a gap, and layout, painting and hit
 * testing all derive their rectangles from those two values, so they agree in both reading
 * directions. Pointer events set Hot and Pressed, and a left release over the control calls
 * Toggle. A signal from the caption makes the control size itself again and then lay out again.
 * The free helpers here also place the radio button's caption.
 */
#include "controls/styled/qxStyledCheckBox.h"

#include <algorithm>
#include <cmath>

#include "image/store/qxImage.h"
#include "ui/drawn/qxDrawSurface.h"
#include "ui/framectl/qxFrameCaption.h"
#include "ui/styles/qxControlStyles.h"

namespace kyv {

namespace {

std::int32_t RoundCheckPx(double v) {
  return static_cast<std::int32_t>(std::nearbyint(v));
}

}  // namespace

// Right and bottom edges are outside, so rectangles that touch share no point.
bool PointInRect(const TRect& r, std::int32_t x, std::int32_t y) {
  return r.left <= x && x < r.right && r.top <= y && y < r.bottom;
}

TFrameCaption* NewBoxCaption(TFrameControl* owner) {
  TDrawFrame* frame = owner->NewChildFrame();
  // CaptionControl stores this nil and tries again at its next call.
  if (!frame) return nullptr;
  TFrameCaption* caption = NewFrameCaption(frame, std::u16string());
  caption->TextFilter = CaptionTextFilter;
  caption->SetLayoutMode(1);
  caption->GetEvents()->Subscribe(ceSignal, owner);
  return caption;
}

void PlaceBoxCaption(TFrameCaption* caption, TCheckBoxStyle* style, std::int32_t width,
                     bool rightAligned) {
  if (!caption || !style) return;
  const TRect r = style->CaptionRectFor(width, caption->GetWidth(), rightAligned);
  caption->SetPosition(r.left, r.top);
  caption->SetSize(r.right - r.left, r.bottom - r.top);
}

// ---- style

void TCheckBoxStyle::ReadStyle() {
  // Scale must already be set, which is why the record's setup calls ReadStyle last. At scale 1.25
  // the side is 16 (from 16.25) and the gap 8 (from 7.5).
  const std::int32_t side = RoundCheckPx(13.0 * Scale);
  BoxRect = {0, 0, side, side};
  Gap = RoundCheckPx(6.0 * Scale);
}

void TCheckBoxStyle::Dispose() {
  for (auto& row : CheckIcons)
    for (auto& icon : row) icon.Reset();
  TCustomStyle::Dispose();
}

const char16_t* TCheckBoxStyle::IconName(std::uint8_t state) {
  switch (state) {
    case cbGrayed:
      return u"CheckNet";
    case cbChecked:
      return u"Check";
    default:
      return u"CheckBox";
  }
}

// The state is ignored: a radio button has a single mark, and its circle is drawn by a separate
// thumb.
const char16_t* TRadioButtonStyle::IconName(std::uint8_t) {
  return u"CheckOpt";
}

TImage* TCheckBoxStyle::GetCheckIcon(std::uint8_t state, bool enabled) {
  // The state indexes a row of three icons, so a larger value must stop here.
  if (state > 2 || !Store) return nullptr;
  TRef<TImage>& slot = CheckIcons[enabled ? 1 : 0][state];
  // A slot that stays nil is looked up again at the next call; an icon that was found is read once
  // for each state and enabled flag. Disabled icons take the half-strength mix.
  if (!slot) {
    const TColorARGB color = Store->MixColor(enabled ? 1.0f : 0.5f);
    slot = Store->ReadIcon(IconName(state), BoxRect.right - BoxRect.left,
                           BoxRect.bottom - BoxRect.top, 0, color);
  }
  return slot.Get();
}

// Mirroring swaps the edges: at width 100 a box at 0..13 moves to 87..100.
TRect TCheckBoxStyle::BoxRectFor(std::int32_t width, bool rightAligned) const {
  if (!rightAligned) return BoxRect;
  return {width - BoxRect.right, BoxRect.top, width - BoxRect.left, BoxRect.bottom};
}

// The caption shares the box's top and bottom and is cut at the control's far edge. With a
// 13-pixel box, gap 6, width 100 and a caption of 60, it spans 19..79, or 21..81 when right
// aligned.
TRect TCheckBoxStyle::CaptionRectFor(std::int32_t width, std::int32_t captionWidth,
                                     bool rightAligned) const {
  const TRect box = BoxRectFor(width, rightAligned);
  TRect r{0, box.top, 0, box.bottom};
  if (rightAligned) {
    r.right = box.left - Gap;
    r.left = std::max(0, r.right - captionWidth);
  } else {
    r.left = box.right + Gap;
    r.right = std::min(width, r.left + captionWidth);
  }
  return r;
}

std::int32_t TCheckBoxStyle::NaturalWidth(std::int32_t captionWidth) const {
  return captionWidth + Gap + (BoxRect.right - BoxRect.left);
}

// ---- check box

TStyledCheckBox::TStyledCheckBox(TDrawFrame* frame) : TFrameCheckBox(frame) {
  Style = GetCustomStyle<TCheckBoxStyle>(this, u"checkbox");
  FocusHelper = GetFocusHelper(this);
  FocusHelper->Subscribe(ceSignal, this);
  SetSize(Width, Height);
}

void TStyledCheckBox::Dispose() {
  // Unsubscribe while the helper pointer is still held. The pointers are cleared before the base
  // Dispose, so methods called during it take their nil branches.
  if (FocusHelper) FocusHelper->UnsubscribeAll(this);
  FocusHelper = nullptr;
  Caption = nullptr;
  Style = nullptr;
  TFrameCheckBox::Dispose();
}

TFrameControl* TStyledCheckBox::CaptionControl() {
  if (!Caption) Caption = NewBoxCaption(this);
  return Caption;
}

void TStyledCheckBox::ConstrainSize(std::int32_t& width, std::int32_t& height) {
  TFrameCheckBox::ConstrainSize(width, height);
  if (!Style) return;
  // The height is forced to the box's side whatever the caller asked for; the width is replaced
  // just under AutoSize.
  height = Style->BoxRect.bottom - Style->BoxRect.top;
  if (AutoSize) width = Style->NaturalWidth(Caption ? Caption->GetWidth() : 0);
}

void TStyledCheckBox::UpdateLayout() {
  PlaceBoxCaption(Caption, Style, Width, RightToLeft);
}

// Tests the box, then the caption, then the band between them, whose height covers the taller of
// the two. With the box at 0..13 and the caption from 19, x from 13 to 18 is band. Without a
// caption just the box responds.
std::int32_t TStyledCheckBox::HitCode(std::int32_t x, std::int32_t y) {
  if (!Style) return chNone;
  const TRect box = Style->BoxRectFor(Width, RightToLeft);
  if (PointInRect(box, x, y)) return chBox;
  if (!Caption) return chNone;
  const TRect cap = Caption->GetBoundsRect();
  if (PointInRect(cap, x, y)) return chCaption;
  TRect band{0, std::min(box.top, cap.top), 0, std::max(box.bottom, cap.bottom)};
  if (RightToLeft) {
    band.left = cap.right;
    band.right = box.left;
  } else {
    band.left = box.right;
    band.right = cap.left;
  }
  return PointInRect(band, x, y) ? chBand : chNone;
}

bool TStyledCheckBox::ContainsPoint(std::int32_t x, std::int32_t y) {
  return HitCode(x, y) != chNone;
}

std::int32_t TStyledCheckBox::HitTest(qxDrawFrameUtils::TMouseData* mouse) {
  // Zero equals chNone, so a wheel event is reported as a miss unless the control takes the wheel.
  if (mouse->Kind == mkWheel && !AcceptsWheel) return 0;
  return HitCode(mouse->Pos.x, mouse->Pos.y);
}

void TStyledCheckBox::MouseEvent(qxDrawFrameUtils::TMouseData* mouse) {
  // Keeps the control alive to the end of the method, should a handler run by the base call or by
  // Toggle release it.
  TRef<TStyledCheckBox> hold(this);
  TFrameCheckBox::MouseEvent(mouse);
  if (!IsEnabled()) return;
  if (mouse->Kind == mkMove) {
    const bool hot = HitCode(mouse->Pos.x, mouse->Pos.y) != chNone;
    if (hot != Hot) {
      Hot = hot;
      TDrawFrame::Invalidate(this);
    }
  } else if (mouse->Kind == mkDown && mouse->Button == mbLeft) {
    if (!Pressed) {
      Pressed = true;
      TDrawFrame::Invalidate(this);
    }
    if (GetTabStop()) SetFocus();
  } else if (mouse->Kind == mkUp && mouse->Button == mbLeft && Pressed) {
    // Pressed is cleared before Toggle, so code reached from the toggle finds the press finished.
    // Hot comes from the last move, so a press dragged off the control and released there toggles
    // nothing.
    Pressed = false;
    if (Hot) Toggle();
  }
}

void TStyledCheckBox::MouseLeave() {
  TFrameCheckBox::MouseLeave();
  Hot = false;
}

void TStyledCheckBox::GetContentRect(TRect& rect) {
  TFrameCheckBox::GetContentRect(rect);
  if (!Style) return;
  UnionRect(rect, Style->BoxRectFor(Width, RightToLeft));
  if (Focused && Caption) UnionRect(rect, Caption->GetBoundsRect());
}

void TStyledCheckBox::Paint(TDrawSurfaceEx* surface) {
  if (!Style) return;
  const TRect box = Style->BoxRectFor(Width, RightToLeft);
  const bool enabled = IsEnabled();
  // The empty box goes first and the current state's icon over it, so the mark's icon need not
  // contain the frame.
  for (std::uint8_t state : {std::uint8_t(cbUnchecked), State}) {
    TImage* icon = Style->GetCheckIcon(state, enabled);
    if (!icon) continue;
    // Centres the icon in the box: an 11-pixel icon in a 13-pixel box starts 1 pixel in.
    const std::int32_t x = (box.right - box.left - icon->Params.Size.cx) / 2 + box.left;
    const std::int32_t y = (box.bottom - box.top - icon->Params.Size.cy) / 2 + box.top;
    surface->DrawImage(icon, box, x, y);
  }
}

void TStyledCheckBox::StateChanged() {
  TDrawFrame::Invalidate(this);
  TFrameCheckBox::StateChanged();
}

void TStyledCheckBox::HandleEvent(TRefObject* sender, std::int32_t tag, std::intptr_t param) {
  TFrameCheckBox::HandleEvent(sender, tag, param);
  if (tag != ceSignal) return;
  if (Caption && sender == Caption) {
    // The natural width depends on the caption's width, so the size is settled first; UpdateLayout
    // then places the caption by the new Width.
    SetSize(Width, Height);
    UpdateLayout();
    TDrawFrame::Invalidate(this);
  } else if (FocusHelper && sender == FocusHelper->Owner()) {
    TDrawFrame::Invalidate(this);
  }
}

TFrameCheckBox* StyledCheckBoxCreator(TDrawFrame* frame, const std::u16string& caption) {
  auto* box = new TStyledCheckBox(frame);
  // The text goes to the control and to the caption separately; the caption's copy is the one
  // shown.
  box->SetText(caption);
  static_cast<TFrameCaption*>(box->CaptionControl())->SetText(caption);
  return box;
}

void qxStyledCheckBoxInitialization() {
  CheckBoxCreator = StyledCheckBoxCreator;
}

}  // namespace kyv
