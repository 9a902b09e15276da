// Timers of the GUI: the abstract timer, interval events multiplexed (with catch-up counting)
// onto one base timer, and the small record by which an owner keeps one interval event.
#pragma once

#include <cstdint>

#include "core/base/SysObj.h"
#include "core/base/TRef.h"
#include "core/containers/qxLists.h"
#include "ui/events/qxMethod.h"

namespace kyv {

// The millisecond clock of the timers: the low 32 bits of the system's common clock (which
// tests replace through the platform's millisecond source).
std::uint32_t TimerNow();

class TCustomTimer : public TRefObject {
 public:
  using TOnTimer = TMethod<void(TCustomTimer*)>;
  explicit TCustomTimer(std::uint32_t interval) : FInterval(interval) {}

  virtual void SetEnabled(bool enabled);
  // 0 means no ticks.
  virtual void SetInterval(std::uint32_t ms);
  virtual void SetOnTimer(const TOnTimer& handler);
  void DoTimer();

  bool Enabled() const { return FEnabled; }
  std::uint32_t Interval() const { return FInterval; }

 protected:
  void Dispose() override;
  // The implementation reacts to a change of settings here.
  virtual void Changed() {}

  std::uint32_t FInterval;
  bool FEnabled = false;
  TOnTimer FOnTimer;
};

class TTimerEvent : public TRefObject {
 public:
  using TCallback = TMethod<void(TTimerEvent*)>;
  std::int32_t Interval = 0;
  std::int32_t Tag = 0;
  TCallback Callback;
  // Intervals elapsed so far, skipped ones included.
  std::int32_t FireCount = 0;
  // Intervals skipped before the latest call (0 when it came on time).
  std::int32_t Skipped = 0;
};

class TMultiTimerEvent : public TTimerEvent {
 public:
  std::int32_t Uses = 0;  // the owner's handle plus a running callback
  std::uint32_t StartTime = 0;
  std::uint32_t NextDue = 0;
};

class TMultiTimer : public TRefObject {
 public:
  // Asserts that the base-timer factory is installed.
  TMultiTimer();
  // nil for an interval of 0 or less or an unassigned method.
  TMultiTimerEvent* AddEvent(const TTimerEvent::TCallback& method, std::int32_t interval,
                             std::int32_t tag);
  // Releases the owner's use and clears the handle; an event removed during its own callback
  // goes when the callback returns.
  void RemoveEvent(TMultiTimerEvent*& handle);
  // The base timer's tick (GUI thread).
  void OnBaseTimer(TCustomTimer* sender);

  TCustomTimer* BaseTimer() const { return FBaseTimer.Get(); }
  std::int32_t EventCount() const { return FEvents->Count(); }

 protected:
  void Dispose() override;

 private:
  // False when the use was the last one and the event is gone.
  bool ReleaseUse(TMultiTimerEvent* event);

  TRef<TCustomTimer> FBaseTimer;
  TRef<TList> FEvents;
  std::uint32_t FNextDue = 0xFFFFFFFF;
};

// One interval event of an owner (embedded in it). The owner calls Done when it is disposed.
struct TMultiTimerClient {
  TMultiTimerEvent* Handle = nullptr;
  TTimerEvent::TCallback OnTimer;
  std::int32_t Interval = 0;
  std::int32_t Tag = 0;

  bool Enabled() const { return Handle != nullptr; }
  void SetEnabled(bool on);
  void Stop();
  void Restart();
  void SetOnTimer(const TTimerEvent::TCallback& method);
  void SetInterval(std::int32_t ms);
  void Done();
};

// Makes the base timer of the multi-timer; installed by the application's start-up.
extern TCustomTimer* (*CreateBaseTimer)();
// The one multi-timer, made on first use.
extern TMultiTimer* MultiTimer;
TMultiTimerEvent* AddMultiTimerEvent(const TTimerEvent::TCallback& method, std::int32_t interval,
                                     std::int32_t tag);
// Releases the multi-timer (the end of the program, and tests).
void FreeMultiTimer();

}  // namespace kyv
