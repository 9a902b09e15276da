/*
 * Implements controls as handlers bound to frames, with a control tree of their own beside the
 * frame tree. Position and visibility live in the frame, while size, enabled state, focus and text
 * live in the control. Most virtual operations end in Notify, which passes an event id to the
 * listeners if there are any. Focus is a chain of FocusedChild links from the root down; keys
 * follow it to its end and come back up while unhandled, and the root turns the remaining Tab and
 * arrow keys into focus moves.
 */
#include "ui/frames/qxFrameControls.h"

#include <cmath>

#include "core/base/kvExceptions.h"
#include "core/text/qxUTF8.h"
#include "core/values/qxColorTypes.h"
#include "text/fonts/qxTextServices.h"

namespace kyv {

// Read when a control is constructed: above zero, the new control accepts the wheel.
std::int32_t WheelHitCounter = 1;
TStylesScaleHook StylesScaleHook = nullptr;
TStylesFontHook StylesFontHook = nullptr;

namespace {

void RenumberFrom(std::vector<TFrameControl*>& children, std::int32_t from) {
  for (std::size_t i = static_cast<std::size_t>(from); i < children.size(); ++i)
    children[i]->Index = static_cast<std::int32_t>(i);
}

// Under the default rounding mode halves go to the even neighbour: 2.5 gives 2 and 3.5 gives 4.
std::int32_t RoundHalfEven(double v) {
  return static_cast<std::int32_t>(std::nearbyint(v));
}

}  // namespace

TFrameControl::TFrameControl(TDrawFrame* frame) {
  KYV_ASSERT(frame && !frame->Handler, "");
  AcceptsWheel = WheelHitCounter > 0;
  TFrameControl* parent = nullptr;
  // Frames between the two controls may have no handler or one of another kind, so the search
  // climbs to the nearest control.
  for (TDrawFrame* f = frame->Parent; f && !parent; f = f->Parent)
    parent = dynamic_cast<TFrameControl*>(f->Handler);
  if (frame->Parent && !parent) KYV_ASSERT_FAIL("No root control");
  if (parent) {
    std::int32_t at = parent->ChildCount();
    // Children are kept in frame order where both frames share a parent. With siblings at frame
    // indexes 0 and 2, a new frame at 1 goes to position 1. A frame nested deeper is added last.
    if (frame->Parent == parent->Frame) {
      for (std::int32_t i = 0; i < parent->ChildCount(); ++i) {
        TDrawFrame* sibling = parent->Children[i]->Frame;
        if (sibling && sibling->Parent == frame->Parent && sibling->Index > frame->Index) {
          at = i;
          break;
        }
      }
    }
    if (!parent->InsertChildAt(at, this)) KYV_ASSERT_FAIL("Can`t insert ctrl");
  }
  TDrawFrame::SetHandler(this, frame);
  // Called once the frame is bound, so listeners can use it. The derived part of the new control
  // is not constructed yet, so virtual calls on it still end in TFrameControl.
  if (parent) parent->ChildAdded(this);
}

void TFrameControl::Dispose() {
  // Listeners hear this first, while children, parent and frame are still in place.
  Notify(ceDisposing);
  FreeChildren();
  // Detached is set by the parent's FreeChildren, which has already emptied the array, so there is
  // no slot to give up.
  if (!Detached && Parent) {
    TFrameControl* parent = Parent;
    // Unfocusing first lets its listeners run before Index is read, so RemoveChildAt finds the
    // control in the slot it is given.
    if (parent->FocusedChild == this) parent->SetFocusedChild(nullptr);
    if (parent->RemoveChildAt(Index) != this) KYV_ASSERT_FAIL("Ctrl`s Index mismatch");
    parent->ChildRemoved(this);
  }
  if (TDrawFrame* frame = Frame) {
    TDrawFrame::SetHandler(this, nullptr);
    frame->Free();
  }
  if (TEventsWithTags* events = Events) {
    std::vector<TRef<TRefObject>> tags;
    // The tags are moved out before they are released, so code run by their destructors sees an
    // empty list. Events is cleared before its object is freed, which makes a late Notify do
    // nothing.
    tags.swap(events->Tags);
    tags.clear();
    Events = nullptr;
    events->Free();
  }
  TFrameHandler::Dispose();
}

// ---- virtual operations

void TFrameControl::Moving() {
  Notify(ceMoving);
}
void TFrameControl::Moved() {
  Notify(ceMoved);
}
void TFrameControl::GetContentRect(TRect& rect) {
  UnionRect(rect, TRect{0, 0, Width, Height});
}
std::int32_t TFrameControl::HitTest(qxDrawFrameUtils::TMouseData* mouse) {
  // Answering 0 lets the search go on to the frames behind and to the parent.
  if (mouse->Kind == mkWheel && !AcceptsWheel) return 0;
  return ContainsPoint(mouse->Pos.x, mouse->Pos.y) ? 1 : 0;
}
void TFrameControl::MouseEvent(qxDrawFrameUtils::TMouseData* mouse) {
  Notify(ceMouse, reinterpret_cast<std::intptr_t>(mouse));
}
void TFrameControl::MouseLeave() {
  Notify(ceMouseLeave);
}
void TFrameControl::DoFrameChange() {
  Change();
}
void TFrameControl::EnabledChanged() {
  Notify(ceEnabledChanged);
  for (std::int32_t i = 0; i < ChildCount(); ++i)
    if (Children[i]->EnabledState == esInherit) Children[i]->EnabledChanged();
}
void TFrameControl::VisibleChanged() {
  Notify(ceVisibleChanged);
}
void TFrameControl::ConstrainSize(std::int32_t& width, std::int32_t& height) {
  if (width < 0) width = 0;
  if (height < 0) height = 0;
}
void TFrameControl::Resizing() {
  Notify(ceResizing);
}
void TFrameControl::Resized() {
  // GetContentRect depends on Width and Height, so the frame's cached bounds are stale after a
  // resize.
  TDrawFrame::Invalidate(this);
  Notify(ceResized);
}
void TFrameControl::FocusChanged() {
  Notify(ceFocusChanged);
}
void TFrameControl::SelectedChanged(bool selected) {
  Notify(selected ? ceSelected : ceUnselected);
}
void TFrameControl::FocusChanging() {
  Notify(ceFocusChildChanging);
}
void TFrameControl::FocusChildChanged() {
  Notify(ceFocusChildChanged);
}
void TFrameControl::ChildAdded(TFrameControl* child) {
  Notify(ceChildAdded, reinterpret_cast<std::intptr_t>(child));
}
void TFrameControl::ChildRemoved(TFrameControl* child) {
  Notify(ceChildRemoved, reinterpret_cast<std::intptr_t>(child));
}
void TFrameControl::Change() {
  Notify(ceChanged);
}
void TFrameControl::Signal(std::intptr_t data) {
  Notify(ceSignal, data);
}
void TFrameControl::Click() {
  Notify(ceClick);
}
bool TFrameControl::GetTabStop() {
  return TabStop;
}
void TFrameControl::SetTabStop(bool value) {
  TabStop = value;
}
std::uint32_t TFrameControl::FocusKinds() {
  return (1u << fkTab) | (1u << fkArrows);
}
void TFrameControl::KeyDown(TKeyboardData* key) {
  Notify(ceKeyDown, reinterpret_cast<std::intptr_t>(key));
}
void TFrameControl::KeyUnhandled(TKeyboardData* key) {
  Notify(ceKeyUnhandled, reinterpret_cast<std::intptr_t>(key));
  // Navigation is left to the root, so each control on the way up can handle the key first.
  if (!key->Handled && !Parent) KeyNavigate(key);
}
// The question climbs to the root, where the styles hook comes before the default font. With
// neither present, font is left as it was.
void TFrameControl::GetFontParams(TFontParams& font) {
  if (Parent) {
    Parent->GetFontParams(font);
  } else if (StylesFontHook) {
    StylesFontHook(GetStyles(), font);
  } else if (TFontUtils* utils = GetFontUtils()) {
    utils->GetDefaultFontParams(font);
  }
}
void TFrameControl::BackgroundChanged(bool& /*descend*/) {}
TControlStyles* TFrameControl::GetStyles() {
  return Parent ? Parent->GetStyles() : nullptr;
}
TDrawFrame* TFrameControl::NewChildFrame() {
  return Frame ? Frame->AddChild(nullptr) : nullptr;
}
bool TFrameControl::ContainsPoint(std::int32_t x, std::int32_t y) {
  // One unsigned comparison covers both ends: -1 becomes a huge number and fails, and for a width
  // of 100 the values 0 to 99 pass. This relies on Width and Height not being negative.
  return static_cast<std::uint32_t>(x) < static_cast<std::uint32_t>(Width) &&
         static_cast<std::uint32_t>(y) < static_cast<std::uint32_t>(Height);
}
std::int32_t TFrameControl::GetWidth() {
  return Width;
}
std::int32_t TFrameControl::GetHeight(std::int32_t /*width*/) {
  return Height;
}

// ---- tree

bool TFrameControl::InsertChildAt(std::int32_t index, TFrameControl* child) {
  if (!child || index < 0 || index > ChildCount()) return false;
  if (Children.capacity() == 0) Children.reserve(4);
  Children.insert(Children.begin() + index, child);
  child->Parent = this;
  RenumberFrom(Children, index);
  return true;
}

// Gives the child back unlinked, with Index -1, and releases nothing. Null means a bad index or an
// array that changed while the child lost focus.
TFrameControl* TFrameControl::RemoveChildAt(std::int32_t index) {
  if (index < 0 || index >= ChildCount()) return nullptr;
  TFrameControl* child = Children[index];
  if (FocusedChild == child) SetFocusedChild(nullptr);
  // The unfocusing above may have run handlers that changed the array.
  if (index >= ChildCount() || Children[index] != child) return nullptr;
  Children.erase(Children.begin() + index);
  child->Parent = nullptr;
  child->Index = -1;
  RenumberFrom(Children, index);
  return child;
}

TFrameControl* TFrameControl::FirstChild() const {
  return Children.empty() ? nullptr : Children.front();
}

TFrameControl* TFrameControl::NextSibling() const {
  if (!Parent) return nullptr;
  KYV_ASSERT(Index >= 0 && Index < Parent->ChildCount() && Parent->Children[Index] == this, "");
  return Index + 1 < Parent->ChildCount() ? Parent->Children[Index + 1] : nullptr;
}

TFrameControl* TFrameControl::Root(TFrameControl* control) {
  if (!control) return nullptr;
  while (control->Parent) control = control->Parent;
  return control;
}

void TFrameControl::FreeChildren() {
  SetFocusedChild(nullptr);
  std::vector<TFrameControl*> children;
  // The array is emptied first, so listeners called below find a control without children.
  children.swap(Children);
  for (TFrameControl* child : children) {
    child->Index = -1;
    ChildRemoved(child);
    // Tells the child's Dispose not to look for its slot. Parent stays set until after Free, so
    // the child can still reach it while it is being disposed of.
    child->Detached = 1;
    // The memory of a released control stays until the update bracket ends.
    child->Free();
    child->Parent = nullptr;
  }
}

// ---- geometry

void TFrameControl::SetSize(std::int32_t width, std::int32_t height) {
  // Limits apply before the comparison, so a request that ends up at the current size sends no
  // events. By default a width of -5 becomes 0.
  ConstrainSize(width, height);
  if (width == Width && height == Height) return;
  Resizing();
  Width = width;
  Height = height;
  Resized();
}

TPoint TFrameControl::GetPosition() const {
  return Frame ? TPoint{Frame->X, Frame->Y} : TPoint{};
}

void TFrameControl::SetPosition(std::int32_t x, std::int32_t y) {
  // Moving and Moved come back through the frame's handler, so they are not sent here. Without a
  // frame nothing happens.
  TDrawFrame::SetPosition(Frame, x, y);
}

TRect TFrameControl::GetBoundsRect() const {
  const TPoint p = GetPosition();
  return {p.x, p.y, p.x + Width, p.y + Height};
}

void TFrameControl::SetBoundsRect(const TRect& rect) {
  SetPosition(rect.left, rect.top);
  SetSize(rect.right - rect.left, rect.bottom - rect.top);
}

// The height is worked out for the width as given. ConstrainSize may still change both, so the
// answer can differ from the height that is set.
std::int32_t TFrameControl::SetWidthAutoHeight(std::int32_t width) {
  const std::int32_t h = GetHeight(width);
  SetSize(width, h);
  return h;
}

TPoint TFrameControl::ClientToDevice(const TFrameControl* control, std::int32_t x, std::int32_t y) {
  if (!control || !control->Frame) return {};
  return TDrawFrame::FrameToScreen(control->Frame, {x, y});
}

// With the control's origin at (100, 50), the device point (130, 60) becomes (30, 10).
TPoint TFrameControl::DeviceToClient(std::int32_t x, std::int32_t y) const {
  const TPoint o = ClientToDevice(this, 0, 0);
  return {x - o.x, y - o.y};
}

std::int32_t TFrameControl::ScaleX(double v) {
  double sx = 1.0, sy = 1.0;
  if (StylesScaleHook) StylesScaleHook(GetStyles(), sx, sy);
  // A value of 3 at scale 1.5 is 4.5, which rounds to 4. Without a hook the scale is 1.
  return RoundHalfEven(v * sx);
}

std::int32_t TFrameControl::ScaleY(double v) {
  double sx = 1.0, sy = 1.0;
  if (StylesScaleHook) StylesScaleHook(GetStyles(), sx, sy);
  return RoundHalfEven(v * sy);
}

bool TFrameControl::IsFrameVisible() const {
  return TDrawFrame::IsVisible(Frame);
}

void TFrameControl::SetFrameVisible(bool value) {
  // Looks at the frame's own flag, so a control inside a hidden parent can still count as visible.
  if (!Frame || TDrawFrame::IsVisible(Frame) == value) return;
  TDrawFrame::SetVisible(Frame, value);
  VisibleChanged();
}

void TFrameControl::RefreshMouse() {
  TDrawFrame::RefreshMouse(Frame);
}

// ---- enabled state

bool TFrameControl::IsEnabled() const {
  for (const TFrameControl* c = this; c; c = c->Parent) {
    if (c->EnabledState == esEnabled) return true;
    if (c->EnabledState == esDisabled) return false;
  }
  return true;
}

void TFrameControl::SetEnabledState(std::uint8_t state) {
  if (state == EnabledState) return;
  const bool was = IsEnabled();
  EnabledState = state;
  // Compares the effect rather than the stored state: going from inherit to enabled under an
  // enabled parent sends nothing.
  if (IsEnabled() != was) EnabledChanged();
}

// ---- events and tags

void TFrameControl::Notify(std::int32_t id, std::intptr_t data) {
  if (Events) Events->Notify(id, data);
}

TEventsWithTags* TFrameControl::GetEvents(TFrameControl* control) {
  if (!control) return nullptr;
  // Made on first use, so a control that nobody listens to has no events object and Notify returns
  // at once.
  if (!control->Events) control->Events = new TEventsWithTags(control, 16);
  return control->Events;
}

std::vector<TRef<TRefObject>>& TFrameControl::GetTags() {
  return GetEvents()->Tags;
}

// ---- text

void TFrameControl::SetText(const std::u16string& text) {
  Text = UTF16ToUTF8(text);
}

std::u16string TFrameControl::GetText(const TFrameControl* control) {
  return control ? UTF8ToUTF16(control->Text) : std::u16string();
}

// ---- focus

void TFrameControl::SetFocusedChild(TFrameControl* child) {
  if (child == FocusedChild || (child && child->Parent != this)) return;
  FocusChanging();
  // Listeners learn of the change also when a step raised.
  try {
    if (TFrameControl* old = FocusedChild) {
      // Cleared before the old child is told, so its listeners find no focused child rather than
      // one on its way out.
      FocusedChild = nullptr;
      old->SelectedChanged(false);
      if (old->Focused) old->SetFocusedFlag(false);
    }
    FocusedChild = child;
    if (child) {
      child->SelectedChanged(true);
      // In a branch without focus the child is only remembered; SetFocusedFlag passes the focus on
      // to it when the branch gets it.
      if (Focused && !child->Focused) child->SetFocusedFlag(true);
    }
  } catch (...) {
    FocusChildChanged();
    throw;
  }
  FocusChildChanged();
}

void TFrameControl::SetFocusedFlag(bool value) {
  if (bool(Focused) == value) return;
  Focused = value;
  FocusChanged();
  if (FocusedChild && bool(FocusedChild->Focused) != value) FocusedChild->SetFocusedFlag(value);
}

void TFrameControl::SetFocus() {
  if (Focused) return;
  TFrameControl* c = this;
  while (TFrameControl* parent = c->Parent) {
    // Links are made from the bottom up. Where an ancestor already has the focus, SetFocusedChild
    // passes it down the new chain at once; otherwise the call on the root below does so.
    if (parent->FocusedChild != c) parent->SetFocusedChild(c);
    c = parent;
  }
  c->SetFocusedFlag(true);
}

// ---- keyboard

void TFrameControl::DispatchKey(TKeyboardData* key) {
  // Key handlers may release this control, and it is still needed after they return.
  TRef<TFrameControl> hold(this);
  if (TFrameControl* child = FocusedChild) {
    child->DispatchKey(key);
    // KeyDown goes only to the end of the focus chain; the controls above see the key here, if it
    // is still unhandled.
    if (!key->Handled) KeyUnhandled(key);
  } else {
    KeyDown(key);
    if (!key->Handled) KeyUnhandled(key);
  }
}

void TFrameControl::KeyNavigate(TKeyboardData* key) {
  constexpr std::uint16_t vkTab = 9, vkLeft = 37, vkUp = 38, vkDown = 40;
  std::int32_t kind;
  bool backwards;
  // The mask lets through shift values 0 and 2, so Tab with other bits set is left unhandled.
  if (key->State == ksChar && key->Key == vkTab && (key->Shift & 0xFD) == 0) {
    kind = fkTab;
    backwards = key->Shift == ssShift;
  } else if (key->State == ksDown && key->Key >= vkLeft && key->Key <= vkDown) {
    kind = fkArrows;
    backwards = key->Key == vkLeft || key->Key == vkUp;
  } else {
    return;
  }
  MoveFocus(kind, backwards);
  // The key counts as handled even if MoveFocus found no control to go to.
  key->Handled = 1;
}

namespace {

struct TFocusWalk {
  TFrameControl* Current;
  std::uint32_t KindBit;
  std::vector<TFrameControl*> Candidates;
  std::int32_t CurrentAt = -1;  // candidates seen before the current control; -1 not visited
  bool CurrentIsCandidate = false;

  void Visit(TFrameControl* c) {
    // A hidden or disabled control takes its whole subtree out of the walk, including children
    // enabled on their own.
    if (!c->IsFrameVisible() || !c->IsEnabled()) return;
    const bool candidate = c->GetTabStop() && (c->FocusKinds() & KindBit);
    if (c == Current) {
      CurrentAt = static_cast<std::int32_t>(Candidates.size());
      CurrentIsCandidate = candidate;
    }
    if (candidate) Candidates.push_back(c);
    for (std::int32_t i = 0; i < c->ChildCount(); ++i) Visit(c->Children[i]);
  }
};

}  // namespace

// Collects the possible stops in tree order, parents before children, and wraps at both ends. With
// stops A, B, C and the focus on B, CurrentAt is 1, so forward takes slot 2 and backwards slot 0.
// If the focus is between A and B on a control that is no stop, CurrentAt is also 1, and forward
// takes B.
void TFrameControl::MoveFocus(std::int32_t kind, bool backwards) {
  TFrameControl* current = this;
  while (current->FocusedChild) current = current->FocusedChild;
  TFocusWalk walk{current, 1u << kind, {}};
  walk.Visit(this);
  if (walk.Candidates.empty()) return;
  const auto count = static_cast<std::int32_t>(walk.Candidates.size());
  TFrameControl* found;
  if (!backwards) {
    const std::int32_t next = walk.CurrentAt + (walk.CurrentIsCandidate ? 1 : 0);
    found = walk.CurrentAt >= 0 && next < count ? walk.Candidates[next] : walk.Candidates[0];
  } else {
    found = walk.CurrentAt > 0 ? walk.Candidates[walk.CurrentAt - 1] : walk.Candidates[count - 1];
  }
  TRef<TFrameControl> hold(found);
  // Drops the control's remembered child, so the focus ends on the control itself. Without this
  // SetFocus would pass it further down.
  found->SetFocusedChild(nullptr);
  found->SetFocus();
}

// Tells the descendants but not this control. A child that clears `descend` keeps the news from
// its own children.
void TFrameControl::NotifyBackgroundChanged() {
  for (std::int32_t i = 0; i < ChildCount(); ++i) {
    TFrameControl* child = Children[i];
    bool descend = true;
    child->BackgroundChanged(descend);
    if (descend) child->NotifyBackgroundChanged();
  }
}

}  // namespace kyv
