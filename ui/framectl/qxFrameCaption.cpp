/*
 * Lays out, draws and hit-tests one line of text with optional child controls beside it. A change
 * of text, font, size or children leads to Layout, which measures the children, fixes the
 * baseline, chooses between whole, truncated and no text, and stores the result in TextX, TextY
 * and DisplayMode. Paint, ContainsPoint and GetContentRect read that stored result. Rebuild drops
 * the text elements before calling Layout, because they belong to the text and font they were made
 * from. Font changes from above arrive through ParamsChanged or BackgroundChanged and touch just
 * the parts named in FontInherit.
 */
#include "ui/framectl/qxFrameCaption.h"

#include <algorithm>
#include <array>

#include "core/base/kvExceptions.h"
#include "text/fonts/qxTextServices.h"
#include "ui/drawn/qxDrawSurface.h"
#include "ui/forms/qxImageTextElement.h"
#include "ui/frames/qxDrawFrameUtils.h"

namespace kyv {

namespace {

// Classes of the bidirectional algorithm that the direction test needs.
enum : std::uint8_t { dcNeutral = 0, dcLeftToRight = 1, dcRightToLeft = 2, dcArabic = 3 };

using TDirectionTable = std::array<std::uint8_t, 65536>;

// Built on the first call and shared afterwards. Code units outside the ranges stay dcNeutral, and
// 65536 entries mean that any char16_t is a valid index.
const TDirectionTable& DirectionTable() {
  static const TDirectionTable table = [] {
    TDirectionTable t{};
    auto fill = [&t](std::uint32_t from, std::uint32_t to, std::uint8_t c) {
      for (std::uint32_t u = from; u <= to; ++u) t[u] = c;
    };
    fill(0x41, 0x5A, dcLeftToRight);
    fill(0x61, 0x7A, dcLeftToRight);
    fill(0xC0, 0xF6, dcLeftToRight);
    fill(0xF9, 0x2A8, dcLeftToRight);
    fill(0x401, 0x44F, dcLeftToRight);
    fill(0x451, 0x45C, dcLeftToRight);
    fill(0x591, 0x5F4, dcRightToLeft);
    fill(0x621, 0x64A, dcArabic);
    fill(0x66E, 0x6D3, dcArabic);
    return t;
  }();
  return table;
}

// The text element's stepping: one character back for flag 0, one forward for flag 1.
std::int32_t StepOneCharacter(TTextElement*, std::int32_t count, std::int32_t flag) {
  return flag == 1 ? count + 1 : count - 1;
}

// Right and bottom are exclusive: a rectangle from 0 to 10 holds x = 0 but not x = 10, so two
// parts drawn side by side never both claim a point.
bool InRect(const TRect& r, std::int32_t x, std::int32_t y) {
  return x >= r.left && x < r.right && y >= r.top && y < r.bottom;
}

}  // namespace

// The first unit that is not neutral decides. In "12 abc" the digits and the space are passed over
// and the "a" ends the search with false.
bool IsRightToLeftText(const std::u16string& text) {
  const TDirectionTable& table = DirectionTable();
  for (char16_t c : text) {
    std::uint8_t cls = table[c];
    if (cls == dcLeftToRight) return false;
    if (cls == dcRightToLeft || cls == dcArabic) return true;
  }
  return false;
}

TFrameCaption* NewFrameCaption(TDrawFrame* frame, const std::u16string& text) {
  auto* caption = new TFrameCaption(frame);
  // The qualified call bypasses the caption's own SetText, so neither TextFilter nor ShownText
  // takes part here.
  caption->TFrameControl::SetText(text);
  return caption;
}

TFrameCaption::TFrameCaption(TDrawFrame* frame) : TFrameControl(frame) {
  // The caption's own answer is Font itself, so the inherited one is asked of the base.
  TFrameControl::GetFontParams(Font);
}

void TFrameCaption::Dispose() {
  // Set first, so that resize events and child changes arriving during the teardown start no
  // layout and send no signal.
  Disposing = true;
  TextElement.Reset();
  TruncatedElement.Reset();
  EllipsisElement.Reset();
  TFrameControl::Dispose();
}

void TFrameCaption::SetText(const std::u16string& text) {
  std::u16string shown = TextFilter ? TextFilter(text) : text;
  // Compares filtered texts: with a filter that strips ampersands, "&Open" after "Open" changes
  // nothing.
  if (shown == ShownText) return;
  ShownText = std::move(shown);
  RightToLeftText = IsRightToLeftText(ShownText);
  // The font is unchanged, so the ellipsis element can stay.
  Relayout(true, false);
}

void TFrameCaption::SetLayoutMode(std::uint8_t mode) {
  KYV_ASSERT(mode <= caRight, "TFrameCaption.SetLayoutMode: mode " + std::to_string(mode));
  if (Alignment == mode) return;
  Alignment = mode;
  Layout();
}

void TFrameCaption::SetFont(const TFontParams& font, std::uint8_t inherit) {
  FontInherit = inherit;
  TFontParams previous = Font;
  Font = font;
  // Inherited parts stay as they were: they follow the parent, not the caller.
  if (inherit) AssignFontParams(Font, previous, inherit);
  if (!SameFontParams(Font, previous) || !SameFontParamsColors(Font, previous))
    Relayout(true, true);
  NotifyBackgroundChanged();
}

void TFrameCaption::Relayout(bool notify, bool refont) {
  Rebuild(notify, refont, refont);
}

void TFrameCaption::Rebuild(bool notify, bool refont, bool tellDescendants) {
  // Comes before the elements are dropped, while GetContentRect still describes the old text;
  // Layout invalidates again for the new one.
  TDrawFrame::Invalidate(this);
  TextElement.Reset();
  TruncatedElement.Reset();
  // The ellipsis depends on the font and not on the text. Layout makes it again when a cut is
  // first needed.
  if (refont) EllipsisElement.Reset();
  // Characters count from 1, so 1 and size() cover the whole text. An empty text leaves
  // TextElement null, which Layout shows as cdNothing.
  if (Frame && !ShownText.empty())
    TextElement = TDrawFrame::DrawText(Frame, ShownText, 1,
                                       static_cast<std::int32_t>(ShownText.size()), Font, 0);
  Layout();
  if (tellDescendants) NotifyBackgroundChanged();
  // Signalled last, so that listeners find the new layout in place.
  if (notify) Signal(0);
}

// Sums the visible children's widths and finds the height they need on a common baseline. Two
// children 16 high with baselines 12 and 8 give A = 12, D = 8 and H = 20, more than either height.
// A negative Baseline means the child has none and counts by its height alone.
TFrameCaption::TChildMetrics TFrameCaption::MeasureChildren() const {
  TChildMetrics m;
  bool anyBaseline = false;
  for (TFrameControl* child : Children) {
    if (!child->IsFrameVisible()) continue;
    m.W += child->Width;
    if (child->Baseline < 0) {
      m.H = std::max(m.H, child->Height);
    } else {
      anyBaseline = true;
      m.A = std::max(m.A, child->Baseline);
      m.D = std::max(m.D, child->Height - child->Baseline);
    }
  }
  if (anyBaseline) m.H = std::max(m.H, m.A + m.D);
  return m;
}

std::int32_t TFrameCaption::AlignStart(std::int32_t start, std::int32_t end,
                                       std::int32_t width) const {
  // With start 0, end 100 and width 40, centred gives 30 and right gives 60. A width of 120
  // aligned right gives -20; Paint's clip then cuts the overhang.
  std::uint8_t mode = Alignment;
  if (mode == caByDirection) mode = RightToLeftText ? caRight : caLeft;
  switch (mode) {
    case caCenter:
      return start + (end - start - width) / 2;
    case caRight:
      return end - width;
    default:
      // Left, and any value written past SetLayoutMode: the start position.
      return start;
  }
}

void TFrameCaption::Layout() {
  if (!Frame) return;
  TDrawFrame::Invalidate(this);
  const TChildMetrics children = MeasureChildren();
  const std::int32_t total = children.W > 0 ? children.W + Gap : 0;

  TFontMetrics text;
  if (TextElement)
    TextElement->GetFontMetrics(text);
  else
    TDrawFrame::GetTextMetrics(Frame, text, Font);

  // The text and the children that have a baseline share one line: the taller part above the
  // baseline and the deeper part below it make the line, which is centred in the control, and
  // both stand on its baseline. Without such children this is the text centred alone.
  const std::int32_t above = std::max(text.Ascent, children.A);
  const std::int32_t below = std::max(text.Height - text.Ascent, children.D);
  // With Height 30, a text of ascent 12 and height 16, and children with A = 14 and D = 4, above
  // is 14 and below is 4. Baseline becomes (30 - 18) / 2 + 14 = 20 and TextY becomes 8.
  Baseline = (Height - (above + below)) / 2 + above;
  TextY = Baseline - text.Ascent;

  const std::int32_t room = Width - total;
  std::int32_t used = 0;
  if (!TextElement || room <= 0) {
    DisplayMode = cdNothing;
  } else if (EllipsisAllowed && TextElement->GetTextWidth() > room) {
    DisplayMode = cdTruncated;
    if (!EllipsisElement)
      EllipsisElement = TDrawFrame::DrawText(Frame, kCaptionEllipsis, 1, 1, Font, 0);
    const std::int32_t ellipsis = EllipsisElement ? EllipsisElement->GetTextWidth() : 0;
    if (ellipsis < room) {
      const std::int32_t fit = TextElement->GetFitCount(1, room - ellipsis, StepOneCharacter);
      const std::int32_t have = TruncatedElement ? TruncatedElement->CharCount() : 0;
      // An equal count means the same leading part, since Rebuild drops this element whenever the
      // text or font changes. While a resize leaves the count alone, the element is reused.
      if (fit != have) {
        TruncatedElement.Reset();
        if (fit > 0) TruncatedElement = TextElement->CreateRangeElement(1, fit);
      }
      used = ellipsis + (TruncatedElement ? TruncatedElement->GetTextWidth() : 0);
    } else {
      // Not even the ellipsis fits with room to spare, so it stands alone and Paint clips it to
      // the control.
      TruncatedElement.Reset();
      used = room;
    }
  } else {
    // Also reached by a text that is too wide while EllipsisAllowed is off, so used may exceed
    // room.
    DisplayMode = cdWhole;
    used = TextElement->GetTextWidth();
    TruncatedElement.Reset();
  }

  std::int32_t childX = 0;
  if (ChildPlacement == chLeftEdge) {
    TextX = AlignStart(total, Width, used);
    childX = 0;
  } else if (ChildPlacement == chRightEdge) {
    TextX = AlignStart(0, Width - total, used);
    childX = Width - children.W;
  } else {
    // Text and children are aligned as one block. With Width 200, used 80, children 16 wide, Gap 4
    // and centring, start is 50: children first gives childX 50 and TextX 70, text first gives
    // TextX 50 and childX 134. Right-to-left text swaps the sides, because its reading order
    // begins at the right.
    const std::int32_t start = AlignStart(0, Width, used + total);
    const bool after = (ChildPlacement == chBeforeText && RightToLeftText) ||
                       (ChildPlacement >= chAfterText && !RightToLeftText);
    if (after) {
      TextX = start;
      childX = start + used + Gap;
    } else {
      childX = start;
      TextX = start + total;
    }
  }

  for (TFrameControl* child : Children) {
    if (!child->IsFrameVisible()) continue;
    // A child without a baseline is centred in the children's block, which is itself centred:
    // Height 30, H 20 and a child 10 high give 5 + 5 = 10.
    std::int32_t y = child->Baseline < 0
                         ? (children.H - child->Height) / 2 + (Height - children.H) / 2
                         : Baseline - child->Baseline;
    child->SetPosition(childX, y);
    childX += child->Width;
  }
  TDrawFrame::Invalidate(this);
}

void TFrameCaption::HandleEvent(TRefObject* sender, std::int32_t tag, std::intptr_t param) {
  TFrameControl::HandleEvent(sender, tag, param);
  if (Disposing || tag != ceResized) return;
  auto* child = dynamic_cast<TFrameControl*>(sender);
  // Reacts to direct children alone; a resize of a control that now has another parent is ignored.
  if (!child || child->Parent != this) return;
  Layout();
  Signal(0);
}

void TFrameCaption::InheritFont() {
  TFontParams inherited;
  // The parent is asked because the caption's own GetFontParams returns Font, which would merely
  // be copied onto itself.
  if (Parent)
    Parent->GetFontParams(inherited);
  else
    TFrameControl::GetFontParams(inherited);
  AssignFontParams(Font, inherited, FontInherit);
}

void TFrameCaption::ParamsChanged() {
  if (!FontInherit) return;
  InheritFont();
  Relayout(false, true);
}

void TFrameCaption::BackgroundChanged(bool& descend) {
  if (!FontInherit) {
    // Nothing here follows the parent, and descendants that ask the caption get its unchanged
    // Font, so the descent can stop.
    descend = false;
    return;
  }
  InheritFont();
  // The descent goes on below the caption by itself, so the rebuild does not start another.
  Rebuild(false, true, false);
}

void TFrameCaption::GetContentRect(TRect& rect) {
  // The rectangle is extended, not replaced. Whole text adds its ink bounds, truncated text the
  // full control, and cdNothing adds nothing.
  if (DisplayMode == cdWhole && TextElement) {
    TRect ink;
    TextElement->GetInkBounds(TextX, TextY, ink);
    UnionRect(rect, ink);
  } else if (DisplayMode == cdTruncated) {
    UnionRect(rect, TRect{0, 0, Width, Height});
  }
}

void TFrameCaption::Paint(TDrawSurfaceEx* surface) {
  const TRect clip{0, 0, Width, Height};
  if (DisplayMode == cdWhole) {
    surface->DrawTextElement(TextElement.Get(), {TextX, TextY}, clip);
  } else if (DisplayMode == cdTruncated) {
    TTextElement* parts[2] = {TruncatedElement.Get(), EllipsisElement.Get()};
    // In right-to-left text the end of the line is at the left, so the ellipsis is drawn first.
    // TruncatedElement is null when no character fits, hence the null test in the loop.
    if (RightToLeftText) std::swap(parts[0], parts[1]);
    std::int32_t x = TextX;
    for (TTextElement* part : parts) {
      if (!part) continue;
      surface->DrawTextElement(part, {x, TextY}, clip);
      x += part->GetTextWidth();
    }
  }
}

bool TFrameCaption::ContainsPoint(std::int32_t x, std::int32_t y) {
  if (MouseTransparent) return false;
  TRect r;
  if (DisplayMode == cdWhole && TextElement) {
    // Tests the layout box and not the ink, so a point between two strokes of a letter still hits.
    TextElement->GetLayoutRect(TextX, TextY, r);
    return InRect(r, x, y);
  }
  if (DisplayMode != cdTruncated) return false;
  TTextElement* parts[2] = {TruncatedElement.Get(), EllipsisElement.Get()};
  if (RightToLeftText) std::swap(parts[0], parts[1]);
  std::int32_t left = TextX;
  for (TTextElement* part : parts) {
    if (!part) continue;
    part->GetLayoutRect(left, TextY, r);
    if (InRect(r, x, y)) return true;
    left += part->GetTextWidth();
  }
  return false;
}

void TFrameCaption::MouseEvent(qxDrawFrameUtils::TMouseData* mouse) {
  // The click comes on the press, before the base class handles the event.
  if (mouse->Kind == mkDown && mouse->Button == mbLeft && !mouse->Captured) Click();
  TFrameControl::MouseEvent(mouse);
}

void TFrameCaption::Resized() {
  Layout();
  TDrawFrame::SetClipRect(Frame, TRect{0, 0, Width, Height});
  TFrameControl::Resized();
}

void TFrameCaption::ChildAdded(TFrameControl* child) {
  if (!Disposing) {
    // This subscription is what brings a child's later resize to HandleEvent; ChildRemoved takes
    // it back.
    child->GetEvents()->Subscribe(ceResized, this);
    Layout();
    Signal(0);
  }
  TFrameControl::ChildAdded(child);
}

void TFrameCaption::ChildRemoved(TFrameControl* child) {
  if (!Disposing) {
    if (child->Events) child->Events->Unsubscribe(ceResized, this);
    Layout();
    Signal(0);
  }
  TFrameControl::ChildRemoved(child);
}

void TFrameCaption::GetFontParams(TFontParams& font) {
  font = Font;
}

std::int32_t TFrameCaption::GetWidth() {
  // Measures the whole text even while a cut one is displayed.
  return MeasureChildren().W + (TextElement ? TextElement->GetTextWidth() : 0);
}

std::int32_t TFrameCaption::GetHeight(std::int32_t /*width*/) {
  if (!Frame) return 0;
  TChildMetrics children = MeasureChildren();
  std::int32_t a = children.A, d = children.D;
  if (TextElement) {
    TFontMetrics text;
    TextElement->GetFontMetrics(text);
    a = std::max(a, text.Ascent);
    d = std::max(d, text.Descent);
  }
  TFontMetrics device;
  TDrawFrame::GetTextMetrics(Frame, device, Font);
  // The font's own height is the lower bound, so a caption without text or children still keeps a
  // line's height.
  return std::max({a + d, children.H, device.Height});
}

}  // namespace kyv
