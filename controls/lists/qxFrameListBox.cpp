/*
 * Hosts one item list inside a scroll box and answers the events that list raises. A signal from
 * the list refits the content panel to the list's wanted size, a new focused child is scrolled
 * into view, and wheel or unhandled key events move the content or the focus. Scrolling means
 * moving Content, so its y position is the negated scroll amount. Size changes can lead back into
 * the fitting code, which therefore limits its own nesting.
 */
#include "controls/lists/qxFrameListBox.h"

#include <algorithm>
#include <cmath>

#include "controls/lists/qxFrameList.h"
#include "controls/lists/qxFrameListTheme.h"
#include "controls/services/ControlKeys.h"
#include "ui/framectl/qxCommFrameControls.h"
#include "ui/styles/qxFrameControlStyles.h"

namespace kyv {

namespace {

// Fitting resizes the list, whose items may signal it again; the nested fits settle at once and
// the bound only stops a list that never agrees with its own size.
constexpr std::int32_t MaxFitDepth = 4;

}  // namespace

TFrameListBox::TFrameListBox(TDrawFrame* frame) : TFrameScrollBox(frame) {
  if (Viewport)
    if (TControlStyles* styles = GetStyles()) Viewport->SetColor(styles->TextFill);
  if (TDrawFrame* listFrame = NewChildFrame()) {
    FList = CreateList(listFrame);
    FList->SetText(u"list");
    FList->SetColor(0);
    // HandleEvent answers just these four events; a new case there also needs its id here.
    for (std::int32_t id : {ceSignal, ceMouse, ceKeyUnhandled, ceFocusChildChanged})
      FList->GetEvents()->Subscribe(id, this);
  }
}

// The list is dropped before the base class is disposed, so a resize or event arriving meanwhile
// finds no list and returns. It is not released here, being a child of the content.
void TFrameListBox::Dispose() {
  if (FList && FList->Events) FList->Events->UnsubscribeAll(this);
  FList = nullptr;
  TFrameScrollBox::Dispose();
}

TFrameList* TFrameListBox::CreateList(TDrawFrame* frame) {
  return new TFrameList(frame);
}

void TFrameListBox::FitList() {
  if (!FList || !Content || !Viewport || FitDepth >= MaxFitDepth) return;
  // Resizing the content or the list can call back into this method; the reference keeps the box
  // alive until the depth is counted down again.
  TRef<TFrameListBox> hold(this);
  ++FitDepth;
  // The width comes first because the list's height depends on it.
  const std::int32_t w = FList->GetWidth();
  const std::int32_t h = FList->GetHeight(w);
  Content->SetSize(w, h);
  // A narrow list still gets a content as wide as the viewport: a list 80 wide in a viewport of
  // 200 makes the content 200 wide at x 0. The list itself stays 80 wide unless ListFillsContent
  // is set.
  if (Content->Width < Viewport->Width) {
    Content->SetSize(Viewport->Width, Content->Height);
    Content->SetPosition(0, Content->GetPosition().y);
  }
  // Once everything fits vertically, an old scroll offset would leave a gap, so the content
  // returns to the top.
  if (Viewport->Height >= Content->Height) Content->SetPosition(Content->GetPosition().x, 0);
  if (ListFillsContent)
    FList->SetSize(Content->Width, Content->Height);
  else
    FList->SetSize(w, h);
  // A content 240 high with 10 items gives a step of 24; the count test also prevents a division
  // by zero.
  if ((Options & lboStepsFromItems) && FList->Count() > 0)
    SetVerticalSteps(Content->Height / FList->Count(), Viewport->Height);
  --FitDepth;
}

// Adds the position of each parent up to, but not including, Content, so the result does not
// depend on the scroll position. An item at 40..60 in a list placed at y 5 gives 45..65.
TRect TFrameListBox::ItemRect(TFrameControl* item) const {
  TRect r = item->GetBoundsRect();
  for (TFrameControl* p = item->Parent; p && p != Content; p = p->Parent) {
    const TPoint at = p->GetPosition();
    r = {r.left + at.x, r.top + at.y, r.right + at.x, r.bottom + at.y};
  }
  return r;
}

// Moves the content no further than needed. With the content at -100 and a viewport 200 high, the
// range 50..70 lies above the view and sets y to -50, while 320..340 ends below it and sets y to
// -140.
void TFrameListBox::ScrollRangeIntoView(std::int32_t top, std::int32_t bottom) {
  if (!Content || !Viewport) return;
  const TPoint at = Content->GetPosition();
  std::int32_t y = at.y;
  if (y + top < 0)
    y = -top;
  else if (y + bottom > Viewport->Height)
    y = Viewport->Height - bottom;
  if (y != at.y) Content->SetPosition(at.x, y);
}

void TFrameListBox::ScrollIntoView(TFrameControl* control) {
  if (!control) return;
  const TRect r = ItemRect(control);
  ScrollRangeIntoView(r.top, r.bottom);
}

void TFrameListBox::ScrollFocusedIntoView() {
  if (FList) ScrollIntoView(FList->FocusedItem());
}

std::int32_t TFrameListBox::GetWidth() {
  // The difference between the box and its viewport is the width the bars take at present.
  const std::int32_t bars = Viewport ? Width - Viewport->Width : 0;
  return (FList ? FList->GetWidth() : 0) + bars;
}

void TFrameListBox::Resized() {
  TFrameScrollBox::Resized();
  FitList();
}

std::int32_t TFrameListBox::HitTest(qxDrawFrameUtils::TMouseData* mouse) {
  if (mouse->Kind != mkWheel) return TFrameScrollBox::HitTest(mouse);
  return AcceptsWheel && TFrameControl::ContainsPoint(mouse->Pos.x, mouse->Pos.y) ? 1 : 0;
}

void TFrameListBox::MouseEvent(qxDrawFrameUtils::TMouseData* mouse) {
  TFrameScrollBox::MouseEvent(mouse);
  if (mouse->Kind == mkWheel) Wheel(mouse);
}

void TFrameListBox::Wheel(qxDrawFrameUtils::TMouseData* mouse) {
  if (!Content || !Viewport || Content->Height <= Viewport->Height) return;
  // The wheel is claimed only after the test for something to scroll, so a box whose content fits
  // leaves it unclaimed.
  if (!ClaimWheel(mouse->Wheel, this)) return;
  double delta;
  // The window layer marks the wheels that report pixels.
  if (mouse->Wheel.Flag) {
    TControlStyles* styles = GetStyles();
    delta = mouse->Wheel.VerticalPixelDelta * (styles ? styles->ScaleY : 1.0);
  } else {
    const std::int32_t row =
        (Options & lboWheelByLineStep)
            ? VertLineStep
            : (FList && FList->Theme ? FList->Theme->RowHeight(FList->Frame) : 0);
    delta = static_cast<double>(mouse->Wheel.VerticalSteps) * row;
  }
  // Clamping first keeps the conversion to a 32-bit integer in range. A delta that rounds to 0
  // moves nothing.
  const auto d = static_cast<std::int32_t>(std::nearbyint(std::clamp(delta, -1e9, 1e9)));
  if (d == 0) return;
  // The scroll box clamps the content when it hears of the move.
  const TPoint at = Content->GetPosition();
  Content->SetPosition(at.x, at.y + d);
}

// Finds the furthest selectable item that still fits the visible window in the given direction.
// With rows 20 high, a window of 100 and the focus on row 0, PageDown reaches row 4; the next
// press starts a window at row 4's top (80..180) and reaches row 8. An item taller than the window
// yields no target, and the focus stays.
TFrameListItem* TFrameListBox::PageTarget(TFrameListItem* focused, bool down) {
  const std::int32_t height = Viewport->Height;
  std::int32_t top = -Content->GetPosition().y;
  auto walk = [&](std::int32_t windowTop) {
    const std::int32_t windowBottom = windowTop + height;
    TFrameListItem* found = nullptr;
    for (TFrameListItem* item = focused; item;
         item = down ? FList->NextItem(item, true) : FList->PrevItem(item, true)) {
      const TRect r = ItemRect(item);
      const bool inside = down ? (r.bottom >= windowTop && r.bottom <= windowBottom)
                               : (r.top >= windowTop && r.top <= windowBottom);
      if (!inside) break;
      found = item;
    }
    return found;
  };
  TFrameListItem* target = walk(top);
  if (target == focused) {
    // The focused item is already at the window's edge: one page further.
    const TRect r = ItemRect(focused);
    target = walk(down ? r.top : r.bottom - height);
  }
  return target ? target : focused;
}

void TFrameListBox::KeyUnhandledByList(TKeyboardData* key) {
  if (key->State != ksDown || key->Handled || !FList) return;
  const std::uint8_t modifiers = key->Shift & ModifierMask;
  if ((key->Key == vkPrior || key->Key == vkNext) && !(modifiers & ssCtrl)) {
    TRef<TFrameListBox> hold(this);
    const bool down = key->Key == vkNext;
    TFrameListItem* target;
    if (TFrameListItem* focused = FList->FocusedItem()) {
      // PageTarget measures from the visible window, so the focused item must be inside it first;
      // otherwise the walk would stop at once and the focus would not move.
      ScrollIntoView(focused);
      target = PageTarget(focused, down);
    } else {
      // Without a focused item both page keys go to the first selectable one.
      target = FList->NextItem(nullptr, true);
    }
    if (target) FList->SetFocusedChild(target);
    key->Handled = 1;
  } else if (key->Key == vkA && modifiers == ssCtrl && FList->MultiSelect) {
    FList->SelectAll();
    key->Handled = 1;
  }
}

void TFrameListBox::HandleEvent(TRefObject* sender, std::int32_t tag, std::intptr_t param) {
  TFrameScrollBox::HandleEvent(sender, tag, param);
  // The base class has already seen the event; from here on only the list's own events count.
  if (!FList || sender != FList) return;
  switch (tag) {
    case ceSignal:
      FitList();
      break;
    case ceFocusChildChanged:
      ScrollFocusedIntoView();
      break;
    case ceMouse: {
      auto* mouse = reinterpret_cast<qxDrawFrameUtils::TMouseData*>(param);
      if (mouse && mouse->Kind == mkWheel) Wheel(mouse);
      break;
    }
    case ceKeyUnhandled:
      if (param) KeyUnhandledByList(reinterpret_cast<TKeyboardData*>(param));
      break;
    default:
      break;
  }
}

}  // namespace kyv
