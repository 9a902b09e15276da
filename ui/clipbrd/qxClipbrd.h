// The platform-neutral clipboard: text and pictures through abstract operations that the
// system's clipboard implements, and event 1 to the subscribers whenever the content changed,
// whoever changed it. A change is a new clipboard sequence number; checks and notifications
// ride a 100 ms interval, so that several changes in a row give one notification.
#pragma once

#include <cstdint>
#include <string>

#include "core/base/SysObj.h"
#include "ui/events/qxEvents.h"
#include "ui/events/qxTimer2.h"

namespace kyv {

class TImage;

class TClipbrd : public TEvents {
 public:
  static constexpr std::int32_t ChangedEventID = 1;
  static constexpr std::int32_t CheckInterval = 100;

  TMultiTimerClient Timer;
  bool NotifyPending = false;
  bool CheckPending = false;
  std::int32_t LastSequence = 0;
  // A detected change is announced at the next tick instead of at once.
  bool DeferNotify = false;
  // The last open failed because another program held the clipboard.
  bool AccessDenied = false;

  virtual std::u16string GetText() = 0;
  virtual void SetText(const std::u16string& text) = 0;
  virtual void SetImage(TImage* image, std::intptr_t arg1, std::intptr_t arg2) = 0;
  virtual std::int32_t GetSequenceNumber() = 0;
  // Whether the clipboard's text starts with the text (an empty text matches any text).
  virtual bool TextEquals(const std::u16string& text, bool ignoreCase) = 0;
  // nil when the clipboard holds no picture.
  virtual TRef<TImage> GetImage() = 0;

  // Whether the sequence number moved since the last check; a move is announced (at once, or
  // at the next tick with DeferNotify).
  bool CheckChanged();
  void SetTextAndNotify(const std::u16string& text);
  // false for nil or an empty picture; otherwise whether the change was reported during the
  // call.
  bool SetBitmapAndNotify(TImage* image);

 protected:
  // Call Init from the most derived constructor: the first sequence number comes from the
  // system's clipboard, which is not there while this constructor runs.
  TClipbrd();
  void Init();
  void Dispose() override;

 private:
  void OnTimer(TTimerEvent* sender);
  void Schedule();
};

// The program's clipboard; nil before the system's clipboard is installed.
extern TClipbrd* Clipboard;

// Releases the installed clipboard and clears the variable (the end of the program, tests).
void FreeClipboard();

}  // namespace kyv
