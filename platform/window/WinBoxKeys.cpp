/*
 * Holds the set of keys that answered a box: BoxGone adds to it, settled releases and polled key
 * states shrink it, and two flags let each outcome be told once.
 */
#include "platform/window/WinBoxKeys.h"

namespace win::backend {

void BoxKeys::BoxGone(const KeySet& before, const KeySet& down, const KeySet& modifiers) {
  const KeySet answered = down & ~before & ~modifiers;
  if (answered.none()) return;
  // Keys still spent from an earlier box keep the flags, so both boxes count as one spell.
  if (SpentKeys.none()) Kept = KeptTold = false;
  SpentKeys |= answered;
}

bool BoxKeys::KeyEvent(int code, bool press, std::uint32_t time) {
  if (PendingRelease >= 0) {
    // After a release at 500, a press at 501 is a repeat; at 502 it gets through. Unsigned
    // subtraction survives the clock's wrap.
    const bool repeat = press && code == PendingRelease && time - PendingTime <= 1;
    if (!repeat) SpentKeys.reset(PendingRelease);
    PendingRelease = -1;
  }
  if (!IsSpent(code)) return false;
  if (!press) {
    PendingRelease = code;
    PendingTime = time;
  }
  Kept = true;
  return true;
}

void BoxKeys::EndOfEvents() {
  if (PendingRelease >= 0) SpentKeys.reset(PendingRelease);
  PendingRelease = -1;
}

void BoxKeys::KeysDownNow(const KeySet& down) {
  SpentKeys &= down;
  // A stale pending release could otherwise free the key after another BoxGone spends it again.
  if (PendingRelease >= 0 && !SpentKeys.test(PendingRelease)) PendingRelease = -1;
}

bool BoxKeys::KeepsClose(const KeySet& down) {
  KeysDownNow(down);
  if (SpentKeys.none()) return false;
  Kept = true;
  return true;
}

bool BoxKeys::TakeFirstKept() {
  if (!Kept || KeptTold) return false;
  KeptTold = true;
  return true;
}

bool BoxKeys::TakeLetGo() {
  if (SpentKeys.any() || !Kept) return false;
  Kept = KeptTold = false;
  return true;
}

}  // namespace win::backend
