/*
 * Holds a target control at set distances from the edges of a reference control. Both rectangles
 * are first brought into absolute coordinates, so the two need not share a parent. Events drive
 * it: when the reference moves or resizes, the stored margins place the target again, and when the
 * target moves or resizes by itself, the margins are measured afresh. A disposed control is
 * forgotten, after which measuring and applying do nothing.
 */
#include "controls/helpers/qxFrameControlHelpers.h"

#include "core/base/kvTypes.h"
#include "ui/frames/qxFrameControls.h"

namespace kyv {

namespace {

// Adds up the positions along the whole parent chain; the control itself must not be null.
TRect AbsoluteRect(const TFrameControl* control) {
  TPoint origin{0, 0};
  for (const TFrameControl* c = control; c; c = c->Parent) {
    const TPoint p = c->GetPosition();
    origin.x += p.x;
    origin.y += p.y;
  }
  return TRect{origin.x, origin.y, origin.x + control->Width, origin.y + control->Height};
}

}  // namespace

TFrameAnchor::TFrameAnchor(TFrameControl* reference, TFrameControl* target, std::uint8_t sides)
    : Reference(reference), Target(target), Sides(sides) {
  for (TFrameControl* c : {reference, target})
    if (c) c->GetEvents()->SubscribeMany({ceMoved, ceResized, ceDisposing}, this);
  Measure();
}

// With a reference from 100 to 300 and a target from 110 to 280, the left margin is 10 and the
// right one 20; a target reaching beyond an edge gives a negative margin.
void TFrameAnchor::Measure() {
  if (!Reference || !Target) return;
  const TRect r = AbsoluteRect(Reference);
  const TRect t = AbsoluteRect(Target);
  MarginLeft = t.left - r.left;
  MarginTop = t.top - r.top;
  MarginRight = r.right - t.right;
  MarginBottom = r.bottom - t.bottom;
}

void TFrameAnchor::SetMargins(std::int32_t left, std::int32_t top, std::int32_t right,
                              std::int32_t bottom) {
  MarginLeft = left;
  MarginTop = top;
  MarginRight = right;
  MarginBottom = bottom;
  ApplyMargins();
}

void TFrameAnchor::ApplyMargins() {
  if (!Reference || !Target || Sides == 0) return;
  const TRect r = AbsoluteRect(Reference);
  const TRect old = AbsoluteRect(Target);
  TRect t = old;
  if (Sides & asLeft) t.left = r.left + MarginLeft;
  if (Sides & asTop) t.top = r.top + MarginTop;
  // Right alone moves the target and keeps its width; with left as well, both edges are set and
  // the width follows the reference.
  if (Sides & asRight) {
    t.right = r.right - MarginRight;
    if (!(Sides & asLeft)) t.left = t.right - (old.right - old.left);
  }
  if (Sides & asBottom) {
    t.bottom = r.bottom - MarginBottom;
    if (!(Sides & asTop)) t.top = t.bottom - (old.bottom - old.top);
  }
  // Back into the parent's coordinates: the target's own position is the part of its absolute
  // origin that its parent chain does not account for.
  const TPoint own = Target->GetPosition();
  const std::int32_t dx = old.left - own.x;
  const std::int32_t dy = old.top - own.y;
  // The target's own move and size events must not re-measure what is being applied.
  TFrameControl* target = Target;
  Target = nullptr;
  target->SetBoundsRect(TRect{t.left - dx, t.top - dy, t.right - dx, t.bottom - dy});
  Target = target;
}

void TFrameAnchor::HandleEvent(TRefObject* sender, std::int32_t tag, std::intptr_t param) {
  TEventHandler::HandleEvent(sender, tag, param);
  const bool fromReference = Reference && sender == Reference;
  const bool fromTarget = Target && sender == Target;
  if (!fromReference && !fromTarget) return;
  if (tag == ceDisposing) {
    if (fromReference) Reference = nullptr;
    if (fromTarget) Target = nullptr;
    return;
  }
  if (tag != ceMoved && tag != ceResized) return;
  if (fromTarget)
    Measure();
  else
    ApplyMargins();
}

}  // namespace kyv
