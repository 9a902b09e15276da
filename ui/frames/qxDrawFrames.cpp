/*
 * Builds the frame tree and runs mouse routing, layout and painting over it. A change to a frame
 * sets flags and marks the path up to the root, and a later LayoutFrames walks down the marked or
 * shifted branches. What that pass found is cached in ShownOrigin, ShownClip and Bounds, and old
 * areas are invalidated from these values before they are overwritten, so the order of steps
 * matters. A bound frame's reference belongs to its handler, while released handlers wait in a
 * process-wide queue that the update bracket empties.
 */
#include "ui/frames/qxDrawFrames.h"

#include "core/base/kvExceptions.h"
#include "text/fonts/qxTextServices.h"
#include "ui/drawn/qxDrawSurface.h"
#include "ui/forms/qxImageTextElement.h"

namespace kyv {

namespace {

std::int32_t UpdateDepth = 0;
// Entries are handlers already released and waiting to be freed, so being listed here does not
// count as a reference.
std::vector<TFrameHandler*>& PendingHandlers() {
  static std::vector<TFrameHandler*> list;
  return list;
}

TPoint Add(const TPoint& a, std::int32_t x, std::int32_t y) {
  return {a.x + x, a.y + y};
}

}  // namespace

// ---- frames

TDrawFrame* CreateRootFrame(TFrameDevice* device) {
  // NewChild copies Device from parent to child, so the pointer given here reaches the tree built
  // below this frame.
  auto* frame = new TDrawFrame;
  frame->Flags = TDrawFrame::ffVisible;
  frame->Device = device;
  return frame;
}

TDrawFrame* TDrawFrame::NewChild(std::int32_t index) {
  if (index < 0 || index > ChildCount()) return nullptr;
  auto* frame = new TDrawFrame;
  frame->Flags = ffVisible;
  frame->Device = Device;
  frame->Parent = this;
  frame->Index = index;
  if (Children.capacity() == 0) Children.reserve(4);
  Children.insert(Children.begin() + index, frame);
  // Index has to match the array slot, because Dispose erases by it. Inserting at 1 among three
  // children turns the old 1 and 2 into 2 and 3.
  for (std::int32_t i = index + 1; i < ChildCount(); ++i) Children[i]->Index = i;
  return frame;
}

TDrawFrame* TDrawFrame::AddChild(TDrawFrame* after) {
  if (after && after->Parent == this) return NewChild(after->Index + 1);
  return NewChild(ChildCount());
}

TDrawFrame* TDrawFrame::InsertChild(TDrawFrame* before) {
  if (before && before->Parent == this) return NewChild(before->Index);
  return NewChild(0);
}

// Moves the handler's binding to another frame; a null frame just unbinds it. The new frame must
// have no handler, so binding again to the same frame trips the assertion. Reference counts are
// not touched here: the caller settles the old frame's reference, as TFrameHandler::Dispose does.
void TDrawFrame::SetHandler(TFrameHandler* handler, TDrawFrame* frame) {
  KYV_ASSERT(!frame || !frame->Handler, "");
  TFrameDevice* oldDevice = nullptr;
  if (TDrawFrame* old = handler->Frame) {
    oldDevice = old->Device;
    KYV_ASSERT(old->Handler == handler, "");
    // InvalidateShown reads Bounds and ffShown, so it has to run before both are cleared, or the
    // old area would stay on the device.
    old->InvalidateShown();
    ClearRect(old->Bounds);
    const bool wasShown = old->Flags & ffShown;
    old->Flags &= ~(ffShown | ffClipped);
    // The handler is still bound at this point, so it can reach its frame while it hears of being
    // hidden.
    if (wasShown) handler->ShownChanged(false);
    old->Handler = nullptr;
  }
  handler->Frame = frame;
  TFrameDevice* newDevice = nullptr;
  if (frame) {
    frame->Handler = handler;
    newDevice = frame->Device;
    frame->MarkInvalid();
  }
  // A pending update request follows the handler to the new device, but only if the old device
  // really had it listed. With no new device the request is dropped.
  if (oldDevice != newDevice && handler->UpdateIndex != 0 &&
      TFrameDevice::UnregisterUpdate(oldDevice, handler))
    TFrameDevice::RegisterUpdate(newDevice, handler);
}

void TDrawFrame::SetPosition(TDrawFrame* frame, std::int32_t x, std::int32_t y) {
  if (!frame || (frame->X == x && frame->Y == y)) return;
  if (frame->Handler) frame->Handler->Moving();
  frame->X = x;
  frame->Y = y;
  frame->Flags |= ffMoved;
  // A frame without ShownClip is not on display, so no layout is asked for. It keeps ffMoved and
  // gets its place when it is next shown.
  if (frame->ShownClip) frame->MarkChanged();
  if (frame->Handler) frame->Handler->Moved();
}

void TDrawFrame::SetVisible(TDrawFrame* frame, bool visible) {
  // IsVisible answers false for null, so a null frame leaves by the first test when hiding and by
  // the second when showing.
  if (IsVisible(frame) == visible || !frame) return;
  if (visible)
    frame->Flags |= ffVisible;
  else
    frame->Flags &= ~ffVisible;
  // Under a parent without ShownClip no request is needed: when the parent is shown, its clip
  // counts as changed and the pass visits its children anyway.
  if (!frame->Parent || frame->Parent->ShownClip) frame->MarkChanged();
}

bool TDrawFrame::IsVisible(const TDrawFrame* frame) {
  return frame && (frame->Flags & ffVisible);
}

void TDrawFrame::SetClipRect(TDrawFrame* frame, const TRect& rect) {
  if (frame) frame->SetClip(rect, frame->Flags & ffClipping);
}

void TDrawFrame::SetClipping(TDrawFrame* frame, bool on) {
  if (!frame || bool(frame->Flags & ffClipping) == on) return;
  frame->SetClip(frame->ClipRect, on);
}

bool TDrawFrame::IsClipping(const TDrawFrame* frame) {
  return frame && (frame->Flags & ffClipping);
}

// The rectangle is stored even with clipping off, so SetClipping can turn it on later with the
// same one. A new rectangle does not mark the frame while clipping stays off.
void TDrawFrame::SetClip(const TRect& rect, bool on) {
  bool changed = false;
  if (!on) {
    changed = !(ClipRect == rect) && (Flags & ffClipping);
    ClipRect = rect;
    if (Flags & ffClipping) {
      Flags &= ~ffClipping;
      changed = true;
    }
  } else {
    // Two empty rectangles let nothing through wherever they lie, so they count as the same and
    // cause no layout.
    const bool same = ClipRect == rect || (IsRectEmpty(ClipRect) && IsRectEmpty(rect));
    if (same && (Flags & ffClipping)) return;
    ClipRect = rect;
    Flags |= ffClipping;
    changed = true;
  }
  if (changed && ShownClip) MarkChanged();
}

void TDrawFrame::Invalidate(TFrameHandler* handler) {
  if (handler && handler->Frame) handler->Frame->MarkInvalid();
}

bool TDrawFrame::RequestUpdate(TFrameHandler* handler) {
  if (!handler || !handler->Frame) return false;
  return TFrameDevice::RegisterUpdate(handler->Frame->Device, handler);
}

// Adds up X and Y through the parents, then the device's origin at the root. A frame at (5, 5) in
// a root at (10, 0) on a device at (100, 200) gives (115, 205).
TPoint TDrawFrame::ScreenOrigin(const TDrawFrame* frame) {
  TPoint p;
  for (const TDrawFrame* f = frame; f; f = f->Parent) {
    p = Add(p, f->X, f->Y);
    if (!f->Parent && f->Device) {
      const TPoint o = f->Device->ScreenOrigin(const_cast<TDrawFrame*>(f));
      p = Add(p, o.x, o.y);
    }
  }
  return p;
}

TPoint TDrawFrame::FrameToScreen(const TDrawFrame* frame, const TPoint& point) {
  return Add(ScreenOrigin(frame), point.x, point.y);
}

void TDrawFrame::RefreshMouse(TDrawFrame* frame) {
  if (!frame) return;
  while (frame->Parent) frame = frame->Parent;
  if (frame->Device) frame->Device->RefreshMouse(frame);
}

TRef<TImageTextElement> TDrawFrame::DrawText(TDrawFrame* frame, const std::u16string& text,
                                             std::int32_t start, std::int32_t count,
                                             const TFontParams& font, std::int32_t flags) {
  if (!frame || !frame->Device) return nullptr;
  return frame->Device->DrawText(text, start, count, font, flags);
}

void TDrawFrame::GetTextMetrics(TDrawFrame* frame, TFontMetrics& metrics, const TFontParams& font) {
  if (frame && frame->Device) {
    frame->Device->GetTextMetrics(metrics, font);
    return;
  }
  // Without a device these three are zeroed, so the caller does not read leftover values.
  metrics.Ascent = metrics.Descent = metrics.Height = 0;
}

void TDrawFrame::MarkInvalid() {
  // ffInvalid can outlast ffDirtyPath after HideTree. Returning early is still enough then, since
  // the hidden frame has lost its ShownClip and is laid out afresh when shown.
  if (Flags & ffInvalid) return;
  Flags |= ffInvalid;
  MarkChanged();
}

void TDrawFrame::MarkChanged() {
  for (TDrawFrame* f = this; f; f = f->Parent) {
    // A marked frame means an earlier call has already marked the path above it and asked for the
    // layout, so many changes under one branch cost one request.
    if (f->Flags & ffDirtyPath) return;
    f->Flags |= ffDirtyPath;
  }
  if (Device) Device->InvalidateRect(TRect{});
}

// Works from the last layout's cached values, so it must be called before ShownOrigin, ShownClip
// or Bounds change.
void TDrawFrame::InvalidateShown() {
  if (!Device || !ShownClip || !(Flags & ffShown)) return;
  TRect r;
  OffsetRect(r, Bounds, ShownOrigin);
  if (Flags & ffClipped) {
    // An empty cut is not passed on, because the device would take it as a layout request.
    if (IntersectRectInPlace(r, ShownClip->Rect)) Device->InvalidateRect(r);
  } else {
    Device->InvalidateRect(r);
  }
}

void TDrawFrame::SetShownClip(TClipRef* clip) {
  if (clip == ShownClip) return;
  if (clip) clip->AddRef();
  if (ShownClip) ShownClip->Release();
  ShownClip = clip;
}

void TDrawFrame::Detach() {
  // Unbinding comes before Device is cleared: SetHandler needs it to invalidate the old area and
  // to withdraw a pending update.
  if (Handler) TDrawFrame::SetHandler(Handler, nullptr);
  std::vector<TDrawFrame*> children;
  children.swap(Children);
  for (TDrawFrame* child : children) child->Detach();
  Device = nullptr;
  Parent = nullptr;
}

void TDrawFrame::Dispose() {
  // Hot is not counted, so without this the next mouse event would go to a frame that no longer
  // exists.
  if (Device && Device->Hot == this) Device->Hot = nullptr;
  if (Parent) {
    KYV_ASSERT(Index >= 0 && Index < Parent->ChildCount() && Parent->Children[Index] == this,
               "TDrawFrame.fIndex mismatch");
    Parent->Children.erase(Parent->Children.begin() + Index);
    for (std::int32_t i = Index; i < Parent->ChildCount(); ++i) Parent->Children[i]->Index = i;
    Parent = nullptr;
  }
  if (Handler) {
    // Withdrawing the update and invalidating the area both need Device, and the second also needs
    // Flags and ShownClip, so this block precedes the clearing below.
    TFrameDevice::UnregisterUpdate(Device, Handler);
    InvalidateShown();
    Handler->Frame = nullptr;
    ClearRect(Bounds);
    Handler = nullptr;
  }
  Device = nullptr;
  Flags = 0;
  SetShownClip(nullptr);
  std::vector<TDrawFrame*> children;
  children.swap(Children);
  for (TDrawFrame* child : children) {
    // A bound child's reference was its handler's, which forgets the frame on detaching; an
    // unbound child stays with whoever made it.
    const bool bound = child->Handler != nullptr;
    // Detach clears the child's Handler, which is why `bound` was read before it.
    child->Detach();
    if (bound) child->Free();
  }
  TRefObject::Dispose();
}

// ---- handlers

void TFrameHandler::Dispose() {
  // SetHandler clears Frame, so the pointer is kept here to give up the handler's reference
  // afterwards.
  TDrawFrame* frame = Frame;
  if (frame) {
    TDrawFrame::SetHandler(this, nullptr);
    frame->Free();
  }
  TEventHandler::Dispose();
}

void TFrameHandler::FreeInstance() {
  // The mark keeps a handler from being queued, and so freed, twice. If no bracket is open, it
  // waits for the next outermost one to end or for a direct FreePendingFrameHandlers.
  if (InPendingList) return;
  InPendingList = 1;
  auto& pending = PendingHandlers();
  if (pending.capacity() == 0) pending.reserve(64);
  pending.push_back(this);
}

void BeginFrameUpdate() {
  ++UpdateDepth;
}

void EndFrameUpdate() {
  KYV_ASSERT(UpdateDepth > 0, "");
  if (--UpdateDepth == 0) FreePendingFrameHandlers();
}

std::int32_t FrameUpdateDepth() {
  return UpdateDepth;
}

void FreePendingFrameHandlers() {
  // The qualified call below skips TFrameHandler's override, which would return at InPendingList
  // without freeing. Indexing is used because the list can grow and move its storage during the
  // loop.
  auto& pending = PendingHandlers();
  // A destructor may release further handlers; they join the list and go in this same loop.
  for (std::size_t i = 0; i < pending.size(); ++i) pending[i]->TRefObject::FreeInstance();
  pending.clear();
}

// ---- device

TFrameDevice::TFrameDevice(float pixelsPerInchX, float pixelsPerInchY)
    : Mouse(MakeRef<TMouseEx>()), PixelsPerInchX(pixelsPerInchX), PixelsPerInchY(pixelsPerInchY) {
  UpdateList.reserve(64);
  SpareList.reserve(64);
}

void TFrameDevice::Dispose() {
  Mouse.Reset();
  TRefObject::Dispose();
}

// Reuses the stored HitTesting, so after RouteMouseOutside a refresh finds no target until an
// event has been routed with hit testing on.
std::int32_t TFrameDevice::RefreshMouse(TDrawFrame* root) {
  return RouteMouse(root, LastPos, Mouse->ScreenPos, Mouse->Shift, mkMove, mbNone, HitTesting);
}

// During a capture Hot still gets this move, and whether it is left is settled when the capture
// ends.
std::int32_t TFrameDevice::RouteMouseOutside(TDrawFrame* root, const TPoint& pos,
                                             const TPoint& screenPos) {
  return RouteMouse(root, pos, screenPos, Mouse->Shift, mkMove, mbNone, false);
}

bool TFrameDevice::SetModifier(std::int32_t bit, bool down) {
  const std::uint8_t old = Mouse->Shift;
  // Bit 3 gives the mask 8. A bit from 8 to 31 is cut to 0 by the cast, so nothing changes and the
  // answer is false.
  const auto mask = static_cast<std::uint8_t>(1u << bit);
  Mouse->Shift = down ? (old | mask) : (old & ~mask);
  return Mouse->Shift != old;
}

namespace {

bool CaptureButtonHeld(std::int32_t button, std::uint8_t shift) {
  switch (button) {
    case mbLeft:
      return shift & ssLeft;
    case mbRight:
      return shift & ssRight;
    case mbMiddle:
      return shift & ssMiddle;
    default:
      return true;
  }
}

// Depth first, later children over earlier ones; leaves Pos in the target's coordinates.
std::int32_t FindTarget(TDrawFrame* frame, qxDrawFrameUtils::TMouseData& mouse,
                        TDrawFrame*& target) {
  if (!(frame->Flags & TDrawFrame::ffVisible)) return 0;
  // Pos is shifted on the way down and put back on a miss, so the next sibling starts again from
  // the parent's coordinates.
  const TPoint saved = mouse.Pos;
  mouse.Pos = Add(mouse.Pos, -frame->X, -frame->Y);
  std::int32_t hit = 0;
  const TRect& c = frame->ClipRect;
  const bool outside =
      (frame->Flags & TDrawFrame::ffClipping) && !(c.left <= mouse.Pos.x && mouse.Pos.x < c.right &&
                                                   c.top <= mouse.Pos.y && mouse.Pos.y < c.bottom);
  if (!outside) {
    for (std::int32_t i = frame->ChildCount() - 1; i >= 0; --i) {
      // A hit test may have shrunk the child array, so the index is checked again before use.
      if (i >= frame->ChildCount()) continue;
      hit = FindTarget(frame->Children[i], mouse, target);
      if (hit) return hit;
    }
    if (frame->Handler) hit = frame->Handler->HitTest(&mouse);
  }
  if (hit)
    target = frame;
  else
    mouse.Pos = saved;
  return hit;
}

}  // namespace

std::int32_t TFrameDevice::RouteMouse(TDrawFrame* root, const TPoint& pos, const TPoint& screenPos,
                                      std::uint8_t shift, std::uint8_t kind, std::int32_t button,
                                      bool hitTesting) {
  // Handlers may release the device while it routes.
  TRef<TFrameDevice> hold(this);
  // This reference keeps the record valid even if a handler causes Mouse to be reset.
  TRef<TMouseEx> mouseHold = Mouse;
  qxDrawFrameUtils::TMouseData& m = *mouseHold;
  LastPos = pos;
  m.Pos = pos;
  m.ScreenPos = screenPos;
  m.Kind = kind;
  m.Shift = shift;
  if (kind == mkMove || kind == mkWheel) {
    m.Button = mbNone;
  } else {
    m.Button = button;
    m.Wheel = TWheelRecord{};
  }

  bool captureEnded = false;
  if (m.Captured) {
    for (TDrawFrame* f = Hot; f && f != root; f = f->Parent) m.Pos = Add(m.Pos, -f->X, -f->Y);
    if (Hot && Hot->Handler) m.HitResult = Hot->Handler->HitTest(&m);
    std::uint8_t restoredKind = kind;
    // The capture ends once shift no longer shows its button. If this event is that button's
    // release, Hot gets it and a new target is sent a move instead. Otherwise Hot first gets a
    // release made up here, and the real kind and button are put back for the target search.
    if (!CaptureButtonHeld(m.CaptureButton, shift)) {
      captureEnded = true;
      if (kind == mkUp && button == m.CaptureButton) {
        restoredKind = mkMove;
      } else {
        m.Kind = mkUp;
        m.Button = m.CaptureButton;
      }
    }
    m.Result = DefaultCursor;
    if (Hot && Hot->Handler) Hot->Handler->MouseEvent(&m);
    if (captureEnded) {
      m.Captured = 0;
      m.CaptureHit = 0;
      m.Kind = restoredKind;
      m.Button = button;
    }
    m.Pos = pos;
  }

  if (!m.Captured) {
    m.CaptureButton = 0;
    HitTesting = hitTesting;
    TDrawFrame* target = nullptr;
    m.HitResult = hitTesting && root ? FindTarget(root, m, target) : 0;
    // When a capture ends over the same frame, that frame has just had its event, so it gets no
    // second one. Otherwise the old Hot hears MouseLeave before the new target hears the event.
    if (target != Hot || !captureEnded) {
      if (Hot && Hot != target && Hot->Handler) Hot->Handler->MouseLeave();
      Hot = target;
      m.Result = 0;
      if (target && target->Handler) target->Handler->MouseEvent(&m);
      // A press starts a capture even when it hits nothing. Hot is then null, and moves reach no
      // handler until the button is released.
      if (!captureEnded && m.Kind == mkDown &&
          (button == mbLeft || button == mbRight || button == mbMiddle)) {
        m.Captured = 1;
        m.CaptureButton = button;
        m.CaptureHit = m.HitResult;
      }
    }
    m.Pos = pos;
  }
  KYV_ASSERT(m.Pos == LastPos, "");
  return m.Result;
}

bool TFrameDevice::RouteWheel(TDrawFrame* root, std::uint8_t shift, TWheelRecord& wheel) {
  Mouse->Wheel = wheel;
  // The low four bits come from the caller and the high four from the stored state: 0x12 stored
  // and 0x35 given make 0x15.
  const auto s = static_cast<std::uint8_t>((Mouse->Shift & 0xF0) | (shift & 0x0F));
  TRef<TMouseEx> mouse = Mouse;
  RouteMouse(root, LastPos, mouse->ScreenPos, s, mkWheel, mbNone, HitTesting);
  // Handlers work on the copy in Mouse, so an owner they set has to be carried back here.
  if (!wheel.Owner) wheel.Owner = mouse->Wheel.Owner;
  return !mouse->Wheel.Owner || mouse->Wheel.Owner == wheel.Owner;
}

bool TFrameDevice::RegisterUpdate(TFrameHandler* handler) {
  const std::int32_t i = handler->UpdateIndex;
  // The index alone could belong to another device's list; the slot's content proves that the
  // handler is registered here.
  if (i > 0 && i <= UpdateCount() && UpdateList[i - 1] == handler) return true;
  UpdateList.push_back(handler);
  handler->UpdateIndex = UpdateCount();
  if (!UpdatePending) {
    UpdatePending = 1;
    SetUpdateTimer(true);
  }
  return true;
}

bool TFrameDevice::UnregisterUpdate(TFrameHandler* handler) {
  const std::int32_t i = handler->UpdateIndex;
  if (i > 0 && i <= UpdateCount() && UpdateList[i - 1] == handler) {
    // The slot is nulled rather than erased, because erasing would shift the others and break
    // their UpdateIndex.
    UpdateList[i - 1] = nullptr;
    handler->UpdateIndex = 0;
    return true;
  }
  return false;
}

void TFrameDevice::FlushUpdates() {
  if (!UpdatePending) return;
  TRef<TFrameDevice> hold(this);
  std::vector<TFrameHandler*> taken;
  // Handlers that ask again during the calls below land in a fresh list and wait for the next
  // flush. SpareList hands over the storage of an earlier one.
  taken.swap(UpdateList);
  UpdateList.swap(SpareList);
  UpdateList.clear();
  std::size_t n = 0;
  for (std::size_t i = 0; i < taken.size(); ++i) {
    TFrameHandler* h = taken[i];
    if (!h) continue;
    KYV_ASSERT(h->UpdateIndex == static_cast<std::int32_t>(i) + 1, "");
    // Cleared before the first DoFrameChange runs, so a new request is accepted. From here
    // UnregisterUpdate cannot withdraw a handler from `taken`; an update bracket held around the
    // flush keeps a released one readable.
    h->UpdateIndex = 0;
    taken[n++] = h;
  }
  taken.resize(n);
  for (TFrameHandler* h : taken) h->DoFrameChange();
  taken.clear();
  SpareList.swap(taken);
  // The timer keeps running if a handler asked for another update meanwhile.
  if (UpdatePending && UpdateList.empty()) {
    UpdatePending = 0;
    SetUpdateTimer(false);
  }
}

// ---- layout and paint

namespace {

// Passed down by reference, so Layout has to put back what it changes before it returns.
struct TLayoutState {
  TClipRef* Clip;  // one reference held
  TPoint Origin;
  bool Force;
};

}  // namespace

class TFrameLayout {
 public:
  // Bounds of 100 by 20 at origin (10, 10) cover x from 10 to 110. A clip ending at x 60 leaves 10
  // to 60 and sets both flags; a clip that misses the area sets ffClipped alone. The handler is
  // told only when ffShown flips.
  static void UpdateShown(TDrawFrame* f) {
    const std::uint8_t old = f->Flags;
    std::uint8_t flags = old & ~(TDrawFrame::ffShown | TDrawFrame::ffClipped);
    if (f->ShownClip && !IsRectEmpty(f->Bounds)) {
      TRect r;
      OffsetRect(r, f->Bounds, f->ShownOrigin);
      TRect v = r;
      if (!IntersectRectInPlace(v, f->ShownClip->Rect)) {
        flags |= TDrawFrame::ffClipped;
      } else {
        flags |= TDrawFrame::ffShown;
        if (!(v == r)) flags |= TDrawFrame::ffClipped;
        if (f->Device) f->Device->InvalidateRect(v);
      }
    }
    f->Flags = flags;
    if (((old ^ flags) & TDrawFrame::ffShown) && f->Handler)
      f->Handler->ShownChanged(flags & TDrawFrame::ffShown);
  }

  static void HideTree(TDrawFrame* f) {
    if (f->ShownClip) {
      f->InvalidateShown();
      f->SetShownClip(nullptr);
    } else if (!(f->Flags & TDrawFrame::ffDirtyPath)) {
      return;
    }
    const std::uint8_t old = f->Flags;
    // Clears ffDirtyPath, ffShown and ffClipped. ffInvalid and ffMoved stay for the layout that
    // shows the frame again.
    f->Flags &= 0x9E;
    if ((old & TDrawFrame::ffShown) && f->Handler) f->Handler->ShownChanged(false);
    for (std::int32_t i = 0; i < f->ChildCount(); ++i) HideTree(f->Children[i]);
  }

  static void Layout(TDrawFrame* f, TLayoutState& st) {
    if (!(f->Flags & TDrawFrame::ffVisible)) {
      HideTree(f);
      return;
    }
    const TPoint savedOrigin = st.Origin;
    const bool savedForce = st.Force;
    st.Origin = Add(st.Origin, f->X, f->Y);
    TClipRef* setAside = nullptr;
    if (f->Flags & TDrawFrame::ffClipping) {
      TRect c;
      OffsetRect(c, f->ClipRect, st.Origin);
      if (!IntersectRectInPlace(c, st.Clip->Rect)) {
        HideTree(f);
        // Clip and Force have not been changed yet, so restoring the origin is enough.
        st.Origin = savedOrigin;
        return;
      }
      // A clip that really cuts replaces the inherited one for this branch, and `setAside` keeps
      // the caller's reference meanwhile. Reusing the frame's equal earlier clip lets descendants
      // match by pointer.
      if (!ClipRefEquals(st.Clip, c)) {
        setAside = st.Clip;
        st.Clip = ClipRefEquals(f->ShownClip, c) ? f->ShownClip : TClipRef::Make(c);
        st.Clip->AddRef();
      }
    }
    // Force makes a frame compare its new origin with the cached one. If they are equal it turns
    // off for the branch, so an unmoved subtree is not laid out again on that account.
    if (st.Force || (f->Flags & TDrawFrame::ffMoved))
      st.Force = !(f->ShownOrigin == st.Origin);
    else
      st.Force = false;
    const bool changed =
        st.Force || (f->ShownClip != st.Clip && !ClipRefEquals(f->ShownClip, st.Clip->Rect));
    if (f->Flags & TDrawFrame::ffInvalid) {
      // The old area goes first, from the cached values; UpdateShown then invalidates the new one.
      // Bounds is cleared because GetContentRect only enlarges what it is given.
      f->InvalidateShown();
      f->ShownOrigin = st.Origin;
      f->SetShownClip(st.Clip);
      if (f->Handler) {
        ClearRect(f->Bounds);
        f->Handler->GetContentRect(f->Bounds);
      }
      UpdateShown(f);
    } else if (changed) {
      f->InvalidateShown();
      f->ShownOrigin = st.Origin;
      f->SetShownClip(st.Clip);
      UpdateShown(f);
    }
    for (std::int32_t i = 0; i < f->ChildCount(); ++i) {
      TDrawFrame* child = f->Children[i];
      // A changed origin or clip affects every child, while otherwise only marked branches are
      // entered.
      if (changed || (child->Flags & TDrawFrame::ffDirtyPath)) Layout(child, st);
    }
    // Keeps ffVisible, ffClipping, ffShown and ffClipped and clears the three change marks, which
    // this visit has dealt with.
    f->Flags &= 0x78;
    if (setAside) {
      st.Clip->Release();
      st.Clip = setAside;
    }
    st.Origin = savedOrigin;
    st.Force = savedForce;
  }

  static void PaintFrame(TDrawFrame* f, TDrawSurfaceEx* s) {
    if (!(f->Flags & TDrawFrame::ffVisible)) return;
    if (!f->Handler && f->Children.empty()) return;
    const TPoint savedOrigin = s->Offset;
    const TPoint o = Add(savedOrigin, f->X, f->Y);
    if (!(f->Flags & TDrawFrame::ffClipping)) {
      s->Offset = o;
      PaintContent(f, s);
    } else {
      TRect c;
      OffsetRect(c, f->ClipRect, o);
      // Leaves before the surface is touched, so there is nothing to restore.
      if (!IntersectRectInPlace(c, s->Clip)) return;
      const TRect savedClip = s->Clip;
      s->Clip = c;
      s->Offset = o;
      PaintContent(f, s);
      s->Clip = savedClip;
    }
    s->Offset = savedOrigin;
  }

  static void PaintContent(TDrawFrame* f, TDrawSurfaceEx* s) {
    if (f->Handler) {
      TRect r;
      // With ffInvalid set the cached Bounds may be stale, so the handler is asked again. The
      // answer is not stored; that is left to the layout.
      if (f->Flags & TDrawFrame::ffInvalid)
        f->Handler->GetContentRect(r);
      else
        r = f->Bounds;
      if (s->IsRectVisible(r)) f->Handler->Paint(s);
    }
    // Children paint after their parent and in array order, so later ones lie on top, which
    // matches FindTarget searching from the end.
    for (std::int32_t i = 0; i < f->ChildCount(); ++i) PaintFrame(f->Children[i], s);
  }
};

void TFrameDevice::LayoutFrames(TDrawFrame* root, const TPoint& origin, const TRect& clip) {
  TClipRef* c = nullptr;
  if (ClipRefEquals(root->ShownClip, clip))
    c = root->ShownClip;
  else if (!IsRectEmpty(clip))
    c = TClipRef::Make(clip);
  if (!c) {
    TFrameLayout::HideTree(root);
    return;
  }
  c->AddRef();
  // Force starts on so that the root checks its origin against the one passed in, even when
  // nothing in the tree was marked.
  TLayoutState st{c, origin, true};
  TFrameLayout::Layout(root, st);
  st.Clip->Release();
}

void TFrameDevice::PaintFrames(TDrawSurfaceEx* surface, TDrawFrame* root, const TPoint& origin,
                               const TRect& clip) {
  const TPoint savedOrigin = surface->Offset;
  const TRect savedClip = surface->Clip;
  surface->Offset = origin;
  surface->Clip = clip;
  TFrameLayout::PaintFrame(root, surface);
  surface->Offset = savedOrigin;
  surface->Clip = savedClip;
}

}  // namespace kyv
