/*
 * Turns a moved sequence number into change events: CheckChanged compares it with LastSequence and
 * notifies at once or leaves NotifyPending to the timer, while a write through Schedule leaves
 * even the comparison to the next tick.
 */
#include "ui/clipbrd/qxClipbrd.h"

#include "image/store/qxImage.h"

namespace kyv {

TClipbrd* Clipboard = nullptr;

TClipbrd::TClipbrd() : TEvents(this, 16) {}

void TClipbrd::Init() {
  // One below the current number, so that the first check reports a change.
  LastSequence = GetSequenceNumber() - 1;
  Timer.SetOnTimer(TTimerEvent::TCallback::Bind<&TClipbrd::OnTimer>(this));
  Timer.SetInterval(CheckInterval);
  Timer.Stop();
}

void TClipbrd::Dispose() {
  Timer.Done();
  TEvents::Dispose();
}

bool TClipbrd::CheckChanged() {
  std::int32_t sequence = GetSequenceNumber();
  if (sequence == LastSequence) return false;
  // Stored before Notify runs, so a subscriber that checks again from its handler gets false
  // instead of a second event.
  LastSequence = sequence;
  if (DeferNotify) {
    NotifyPending = true;
    Timer.SetEnabled(true);
  } else {
    Notify(ChangedEventID, 0);
  }
  return true;
}

void TClipbrd::Schedule() {
  CheckPending = true;
  Timer.SetEnabled(true);
}

void TClipbrd::SetTextAndNotify(const std::u16string& text) {
  SetText(text);
  Schedule();
}

bool TClipbrd::SetBitmapAndNotify(TImage* image) {
  if (!image || image->Params.Size.cx < 1 || image->Params.Size.cy < 1) return false;
  std::int32_t before = LastSequence;
  SetImage(image, 0, 0);
  Schedule();
  return LastSequence != before;
}

void TClipbrd::OnTimer(TTimerEvent*) {
  bool notify = NotifyPending;
  // Cleared before the check, which with DeferNotify may set it again for the next tick.
  NotifyPending = false;
  if (CheckPending) {
    CheckPending = false;
    // A change found here was announced or scheduled by the check itself.
    if (CheckChanged()) notify = false;
  }
  if (notify) Notify(ChangedEventID, 0);
  if (!NotifyPending) Timer.Stop();
}

void FreeClipboard() {
  if (TClipbrd* clipboard = Clipboard) {
    // Cleared before Free, so code run by the disposal no longer finds the object here.
    Clipboard = nullptr;
    clipboard->Free();
  }
}

}  // namespace kyv
