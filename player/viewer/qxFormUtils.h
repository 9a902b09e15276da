// The mouse monitor of the player's form: whether the cursor is inside the client area (entering
// and leaving, noticed within 20 ms even without a mouse message), whether the application is
// active, and how long the mouse has been idle; it hides the cursor after an idle delay. GUI
// thread only; its poll timer fires on the GUI thread.
#pragma once

#include <cstdint>

#include "core/base/TRef.h"
#include "core/base/kvTypes.h"
#include "ui/events/qxEvents.h"
#include "ui/events/qxMethod.h"
#include "ui/events/qxTimer2.h"

namespace kyv {

class TQxForm;

class TMouseMonitor : public TEventHandler {
 public:
  using TNotify = TMethod<void(TRefObject*)>;
  using TActivate = TMethod<void(TRefObject*, bool)>;

  // A nil form is an assertion failure. With freeWithForm the caller's reference passes to the
  // monitor, which releases it when the form goes away.
  TMouseMonitor(TQxForm* form, bool freeWithForm);

  TQxForm* Form;  // not counted; nil once detached
  bool FreeWithForm;
  TMultiTimerClient PollTimer;
  bool Inside = false;
  TNotify OnEnter;
  TNotify OnLeave;
  TNotify OnCaptureReleased;
  std::int32_t HideDelay = 0;  // ms; 0 never hides by time
  bool Hidden = false;
  // The remembered position before any is known (and after the pointer left): every real
  // position is a move from it.
  static constexpr TPoint UnknownPos{-2147483647, -2147483647};
  TPoint LastPos = UnknownPos;  // screen pixels
  std::int64_t LastActivity = 0;
  bool NoMouse = false;
  TNotify OnHiddenChanged;
  TNotify OnUpdate;
  TActivate OnActivate;

  void SetOnEnter(const TNotify& method);
  void SetOnLeave(const TNotify& method);
  void SetHideDelay(std::int32_t ms);
  void SetHidden(bool hidden);
  bool IsMouseInside();
  void Update();
  void CheckMoved();
  void Detach();

  void HandleEvent(TRefObject* sender, std::int32_t tag, std::intptr_t param) override;

 protected:
  void Dispose() override;

 private:
  void OnPoll(TTimerEvent* sender);

  bool FDisposing = false;
};

}  // namespace kyv
