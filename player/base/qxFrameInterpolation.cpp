#include "player/base/qxFrameInterpolation.h"

namespace kyv {

void TFrameInterpolator::Reset() {
  Warmup = WarmupValues;
  Count = 0;
  RingIndex = 0;
  Sum = 0.0;
}

double TFrameInterpolator::Map(double x) {
  if (Hold || Warmup > 0) {
    if (!Hold) --Warmup;
    Value = x;
  } else {
    // A player left running for months would otherwise overflow the count; past the ring size
    // its value no longer changes anything.
    if (Count <= RingSize) ++Count;
    if (Count > RingSize) Sum -= Ring[RingIndex];
    const double d = x - Prev;
    Sum += d;
    Ring[RingIndex] = d;
    RingIndex = (RingIndex + 1) % RingSize;
    if (Count <= RingSize) {
      Value = x;
    } else {
      Value += Sum * 0.03125;
      Value += (x - Value) * 0.16666666666666666;
    }
  }
  Prev = x;
  if (ReleaseHold) {
    ReleaseHold = false;
    Hold = false;
  }
  return Value;
}

void TFrameInterpolator::SetHold(bool on) {
  if (on) {
    Hold = true;
    ReleaseHold = false;
  } else if (Hold) {
    ReleaseHold = true;
  }
}

}  // namespace kyv
