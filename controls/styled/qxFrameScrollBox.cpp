/*
 * Scrolls one content panel behind a clipped viewport by moving the panel to zero or negative
 * positions. That position is the scroll state: HandleEvent turns a bar's signal into a new
 * position, and the content's own move and resize events lead back to Layout. Layout picks the
 * bars, sizes the viewport and then brings bars and content into line, so it can re-enter itself,
 * which LayoutDepth bounds. The bars are children of the box, while controls made on the box go
 * into the content.
 */
#include "controls/styled/qxFrameScrollBox.h"

#include <algorithm>
#include <cmath>

#include "ui/framectl/qxCommFrameControls.h"
#include "ui/framectl/qxStdFrameControls.h"

namespace kyv {

namespace {

// A content moved or resized from inside a layout lays out again; the repeats settle at once,
// the bound only keeps a bar that never agrees with its content from recursing for ever.
constexpr std::int32_t MaxLayoutDepth = 4;

}  // namespace

// If a child frame cannot be had, Content stays null, and Layout and HandleEvent return at once.
TFrameScrollBox::TFrameScrollBox(TDrawFrame* frame) : TFrameControl(frame) {
  BarCreator = ScrollBarCreator;
  if (TDrawFrame* viewFrame = TFrameControl::NewChildFrame()) {
    Viewport = NewFramePanel(viewFrame);
    Viewport->HitMode = 0;
    Viewport->SetClipChildren(true);
    if (TDrawFrame* contentFrame = Viewport->NewChildFrame()) {
      Content = NewFramePanel(contentFrame);
      Content->HitMode = 0;
      Content->GetEvents()->Subscribe(ceResized, this);
      Content->GetEvents()->Subscribe(ceMoved, this);
    }
  }
}

// The pointers are cleared before the base tears down, so an event arriving during that finds no
// Content and HandleEvent stops.
void TFrameScrollBox::Dispose() {
  if (Content && Content->Events) Content->Events->UnsubscribeAll(this);
  for (TFrameScrollBar* bar : {HorzBar, VertBar})
    if (bar && bar->Events) bar->Events->UnsubscribeAll(this);
  HorzBar = VertBar = nullptr;
  Content = nullptr;
  Viewport = nullptr;
  TFrameControl::Dispose();
}

TDrawFrame* TFrameScrollBox::NewChildFrame() {
  return Content ? Content->NewChildFrame() : TFrameControl::NewChildFrame();
}

bool TFrameScrollBox::ContainsPoint(std::int32_t, std::int32_t) {
  // The mouse goes to the content and the bars.
  return false;
}

void TFrameScrollBox::SetAutoBars(bool value) {
  if (AutoBars == static_cast<std::uint8_t>(value)) return;
  AutoBars = value;
  Layout();
}

void TFrameScrollBox::SetBars(std::int32_t bars) {
  if (AutoBars) return;
  bars &= sbHorizontal | sbVertical;
  if (bars == BarSet) return;
  BarSet = bars;
  Layout();
  Signal(0);
}

void TFrameScrollBox::SetVerticalSteps(std::int32_t line, std::int32_t page) {
  if (line == VertLineStep && page == VertPageStep) return;
  VertLineStep = line;
  VertPageStep = page;
  if (VertBar && Content && Viewport) {
    const std::int32_t e = Content->Height - Viewport->Height;
    if (e > 0) {
      // Bars count in fractions of the scroll range: content 500 high in a viewport of 300 has a
      // range of 200, so a line of 8 becomes 0.04.
      VertBar->SetSmallStep(static_cast<float>(line) / static_cast<float>(e));
      VertBar->SetLargeStep(static_cast<float>(page) / static_cast<float>(e));
    }
  }
}

TFrameScrollBar* TFrameScrollBox::EnsureBar(bool vertical) {
  TFrameScrollBar*& bar = vertical ? VertBar : HorzBar;
  if (bar || !BarCreator) return bar;
  // The base's method is named explicitly, because this class's override would put the bar inside
  // the content, where it would scroll away.
  TDrawFrame* frame = TFrameControl::NewChildFrame();
  if (!frame) return nullptr;
  bar = BarCreator(frame, vertical ? 2 : 3, u"");
  if (!bar) return nullptr;
  bar->GetEvents()->Subscribe(ceSignal, this);
  if (vertical)
    bar->SetSize(0, Height);
  else
    bar->SetSize(Width, 0);
  return bar;
}

void TFrameScrollBox::DropBar(TFrameScrollBar*& bar) {
  if (!bar) return;
  TFrameScrollBar* gone = bar;
  // The member is cleared before Free, so a signal from the dying bar no longer matches HorzBar or
  // VertBar.
  bar = nullptr;
  if (gone->Events) gone->Events->UnsubscribeAll(this);
  gone->Free();
}

void TFrameScrollBox::ApplyBar(TFrameScrollBar* bar, bool vertical) {
  const std::int32_t d = vertical ? Content->Height : Content->Width;
  const std::int32_t view = vertical ? Viewport->Height : Viewport->Width;
  const std::int32_t e = d - view;
  const bool enabled = e >= 1 && d >= 1;
  bar->SetEnabled(enabled);
  const TPoint at = Content->GetPosition();
  // The content sits at minus the amount, held within 0 to e. With content 500 and view 300, a
  // position of -250 gives 200 and the content moves to -200.
  const std::int32_t amount = std::clamp(-(vertical ? at.y : at.x), 0, std::max(e, 0));
  if (vertical && at.y != -amount)
    Content->SetPosition(at.x, -amount);
  else if (!vertical && at.x != -amount)
    Content->SetPosition(-amount, at.y);
  // Past this point e is at least 1, which the divisions below need.
  if (!enabled) return;
  const float fe = static_cast<float>(e);
  bar->SetParams(static_cast<float>(amount) / fe, static_cast<float>(view) / static_cast<float>(d),
                 true);
  const std::int32_t line = vertical ? VertLineStep : HorzLineStep;
  const std::int32_t page = vertical ? VertPageStep : HorzPageStep;
  bar->SetSmallStep(static_cast<float>(line) / fe);
  bar->SetLargeStep(static_cast<float>(page) / fe);
}

void TFrameScrollBox::Layout() {
  if (!Viewport || !Content || LayoutDepth >= MaxLayoutDepth) return;
  TRef<TFrameScrollBox> hold(this);
  ++LayoutDepth;
  if (AutoBars) {
    std::int32_t a = Width, b = Height, set = 0;
    // Each bar takes room from the other axis, so the width is tested again after a vertical bar
    // appears. In a 200 by 100 box with bars 16 thick, content of 190 by 150 first needs the
    // vertical bar; that leaves 184 of width, so the horizontal one follows. The second pass is
    // the last.
    for (;;) {
      if (a < Content->Width && !(set & sbHorizontal)) {
        set |= sbHorizontal;
        if (TFrameScrollBar* bar = EnsureBar(false)) b -= bar->Height;
      }
      if (b >= Content->Height || (set & sbVertical)) break;
      set |= sbVertical;
      if (TFrameScrollBar* bar = EnsureBar(true)) a -= bar->Width;
    }
    BarSet = set;
  }
  if (BarSet & sbHorizontal)
    EnsureBar(false);
  else
    DropBar(HorzBar);
  if (BarSet & sbVertical)
    EnsureBar(true);
  else
    DropBar(VertBar);

  const std::int32_t vw = VertBar ? VertBar->Width : 0;
  const std::int32_t hh = HorzBar ? HorzBar->Height : 0;
  if (VertBar) {
    VertBar->SetSize(VertBar->Width, std::max(Height - hh, ScrollBoxMinBarLength));
    VertBar->SetPosition(Width - VertBar->Width, 0);
  }
  if (HorzBar) {
    HorzBar->SetSize(std::max(Width - vw, ScrollBoxMinBarLength), HorzBar->Height);
    HorzBar->SetPosition(0, Height - HorzBar->Height);
  }
  // The viewport gets its size before ApplyBar, which computes the scroll range from it.
  Viewport->SetSize(Width - vw, Height - hh);
  if (VertBar) ApplyBar(VertBar, true);
  if (HorzBar) ApplyBar(HorzBar, false);
  // Without a bar along an axis nothing scrolls there: the content goes back to 0 on it.
  const TPoint at = Content->GetPosition();
  const TPoint home{HorzBar ? at.x : 0, VertBar ? at.y : 0};
  if (home.x != at.x || home.y != at.y) Content->SetPosition(home.x, home.y);
  --LayoutDepth;
}

void TFrameScrollBox::HandleEvent(TRefObject* sender, std::int32_t tag, std::intptr_t param) {
  TFrameControl::HandleEvent(sender, tag, param);
  if (!Content || !Viewport) return;
  if (tag == ceSignal && sender && (sender == HorzBar || sender == VertBar)) {
    const bool vertical = sender == VertBar;
    auto* bar = static_cast<TFrameScrollBar*>(sender);
    const std::int32_t range =
        vertical ? Content->Height - Viewport->Height : Content->Width - Viewport->Width;
    // Position is a fraction of the range: 0.25 of 200 puts the content at -50. The clamp keeps
    // the conversion to an integer in range, and content smaller than the viewport ends at 0.
    const auto offset = static_cast<std::int32_t>(
        std::nearbyint(std::clamp(static_cast<double>(range) * bar->Position, -1e9, 1e9)));
    const std::int32_t value = -std::max(0, offset);
    const TPoint at = Content->GetPosition();
    if (vertical && at.y != value)
      Content->SetPosition(at.x, value);
    else if (!vertical && at.x != value)
      Content->SetPosition(value, at.y);
  } else if ((tag == ceResized || tag == ceMoved) && sender == Content) {
    Layout();
    Signal(0);
  }
}

void TFrameScrollBox::Resized() {
  Layout();
  if (Frame) {
    TDrawFrame::SetClipRect(Frame, {0, 0, Width, Height});
    TDrawFrame::SetClipping(Frame, true);
  }
  TFrameControl::Resized();
}

}  // namespace kyv
