// The keys that answered a box, for a backend whose display tells key events and the keys down:
// a key that went down while a box (a dialog, a message box) was up and is still down as the box
// goes counts for nothing until it is let go. Its presses (the repeats of a held key) and its
// release reach no window, and no window manager's close is taken while it is down: a window
// manager that binds a key (Alt+F4) closes whatever has the keyboard at each of its repeats. Keys
// held since before the box came are not the box's answer and stay as they are; so do the
// modifiers, which answer nothing by themselves. Key codes are the display's (0 to 255). Not
// locked: the backend's lock guards it.
#pragma once

#include <bitset>
#include <cstdint>

namespace win::backend {

using KeySet = std::bitset<256>;

class BoxKeys {
 public:
  // A box went while the keys `down` were down; `before` were down when it came.
  void BoxGone(const KeySet& before, const KeySet& down, const KeySet& modifiers);
  // Whether any key counts for nothing now.
  bool Any() const { return SpentKeys.any(); }
  // Whether the key is one of them.
  bool IsSpent(int code) const { return code >= 0 && code < 256 && SpentKeys.test(code); }
  // A press or release the display told, at its time (milliseconds): whether it is kept from the
  // windows. A release followed at once (the same time or a millisecond later) by a press of the
  // same key is a held key's repeat, not a release: it is settled by the next event, or by
  // EndOfEvents.
  bool KeyEvent(int code, bool press, std::uint32_t time);
  // The events read so far are done with: a release still waiting to be settled let the key go.
  void EndOfEvents();
  // The keys down now, as the display says once every event before was taken: those that are up
  // have been let go, wherever their release went (a window manager's grab, another program).
  void KeysDownNow(const KeySet& down);
  // Whether a window manager's close is kept from the windows, the keys `down` being down now.
  bool KeepsClose(const KeySet& down);
  // True once when something has been kept from the windows since the keys were spent: the
  // first time, for the log.
  bool TakeFirstKept();
  // True once when every spent key has been let go after something was kept.
  bool TakeLetGo();

 private:
  KeySet SpentKeys;
  int PendingRelease = -1;  // a spent key whose release waits to be told from a repeat
  std::uint32_t PendingTime = 0;
  bool Kept = false;      // something was kept since the keys were spent
  bool KeptTold = false;  // TakeFirstKept answered true since
};

}  // namespace win::backend
