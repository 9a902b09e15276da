/*
 * Runs many interval events off a single base timer that starts with the first event and stops
 * when the last one goes. An owner's TMultiTimerClient gets its event through AddMultiTimerEvent;
 * base ticks arrive in OnBaseTimer, which calls the events that are due and sets the base to the
 * shortest wait left. Use counts keep an event alive while its callback runs, even if the callback
 * removes it. The counts and the list have no lock, so all of this belongs on one thread.
 */
#include "ui/events/qxTimer2.h"

#include <algorithm>

#include "core/base/TickTimer.h"
#include "core/base/kvExceptions.h"

namespace kyv {

TCustomTimer* (*CreateBaseTimer)() = nullptr;
TMultiTimer* MultiTimer = nullptr;

std::uint32_t TimerNow() {
  // The low 32 bits wrap after about 49.7 days, so the multi-timer compares due times by their
  // signed difference, not with a plain less-than.
  return static_cast<std::uint32_t>(GetMilliseconds());
}

// --- TCustomTimer ----------------------------------------------------------------------------

void TCustomTimer::SetEnabled(bool enabled) {
  if (enabled == FEnabled) return;
  FEnabled = enabled;
  Changed();
}

void TCustomTimer::SetInterval(std::uint32_t ms) {
  if (ms == FInterval) return;
  FInterval = ms;
  Changed();
}

void TCustomTimer::SetOnTimer(const TOnTimer& handler) {
  if (!FOnTimer.Assigned() && !handler.Assigned()) return;
  FOnTimer = handler;
  Changed();
}

void TCustomTimer::DoTimer() {
  // Checked at the call, so a tick that was already on its way when the timer was disabled does
  // nothing.
  if (FEnabled && FOnTimer.Assigned()) FOnTimer(this);
}

void TCustomTimer::Dispose() {
  if (FEnabled) SetEnabled(false);
  TRefObject::Dispose();
}

// --- TMultiTimer -----------------------------------------------------------------------------

TMultiTimer::TMultiTimer() {
  KYV_ASSERT(CreateBaseTimer != nullptr, "No base-timer factory installed");
  FEvents = MakeRef<TList>();
  FBaseTimer = TRef<TCustomTimer>::Adopt(CreateBaseTimer());
  FBaseTimer->SetOnTimer(TCustomTimer::TOnTimer::Bind<&TMultiTimer::OnBaseTimer>(this));
}

void TMultiTimer::Dispose() {
  KYV_ASSERT(!FEvents || FEvents->Count() == 0, "Multi-timer disposed with events left");
  // The handler holds a bare pointer to this object, so it is taken out before the reference goes:
  // the base timer may live on elsewhere.
  if (FBaseTimer) FBaseTimer->SetOnTimer({});
  FBaseTimer.Reset();
  FEvents.Reset();
  TRefObject::Dispose();
}

TMultiTimerEvent* TMultiTimer::AddEvent(const TTimerEvent::TCallback& method, std::int32_t interval,
                                        std::int32_t tag) {
  if (interval <= 0 || !method.Assigned()) return nullptr;
  auto* e = new TMultiTimerEvent;
  e->Interval = interval;
  e->Tag = tag;
  e->Callback = method;
  e->StartTime = TimerNow();
  e->NextDue = e->StartTime + static_cast<std::uint32_t>(interval);
  e->Uses = 1;
  FEvents->Add(e);
  if (!FBaseTimer->Enabled() || static_cast<std::int32_t>(FNextDue - e->NextDue) > 0) {
    FBaseTimer->SetInterval(static_cast<std::uint32_t>(interval));
    FNextDue = e->NextDue;
    FBaseTimer->SetEnabled(true);
  }
  return e;
}

bool TMultiTimer::ReleaseUse(TMultiTimerEvent* event) {
  if (--event->Uses > 0) return true;
  FEvents->Remove(event);
  if (FEvents->Count() == 0) FBaseTimer->SetEnabled(false);
  event->Free();
  return false;
}

void TMultiTimer::RemoveEvent(TMultiTimerEvent*& handle) {
  TMultiTimerEvent* event = handle;
  handle = nullptr;
  if (event) ReleaseUse(event);
}

void TMultiTimer::OnBaseTimer(TCustomTimer*) {
  std::int32_t minWait = 2147483647;
  std::uint32_t now = TimerNow();
  std::int32_t i = 0;
  while (i < FEvents->Count()) {
    auto* e = static_cast<TMultiTimerEvent*>(FEvents->Get(i));
    ++e->Uses;
    try {
      auto remaining = static_cast<std::int32_t>(e->NextDue - now);
      if (remaining <= 0) {
        std::int32_t n = 0;
        // Example: Interval 100, NextDue 1000, now 1250. Three passes move NextDue to 1300, so
        // Skipped is 2, FireCount grows by 3, the callback runs once and remaining is 50. Due
        // times stay on the original grid and do not drift.
        do {
          ++n;
          e->NextDue += static_cast<std::uint32_t>(e->Interval);
          remaining = static_cast<std::int32_t>(e->NextDue - now);
        } while (remaining <= 0);
        e->Skipped = n - 1;
        e->FireCount += n;
        e->Callback(e);
      }
      minWait = std::min(minWait, remaining);
    } catch (...) {
      ReleaseUse(e);
      throw;
    }
    // If the event went with this use, the next one has moved into slot i, so i must stay.
    if (ReleaseUse(e)) ++i;
  }
  // The base ticks when the nearest event is due: an interval that only shrank would keep the
  // GUI thread ticking every millisecond after one event came due a millisecond after a tick.
  if (FEvents->Count() > 0 && FBaseTimer->Interval() != static_cast<std::uint32_t>(minWait))
    FBaseTimer->SetInterval(static_cast<std::uint32_t>(minWait));
}

// --- TMultiTimerClient -----------------------------------------------------------------------

void TMultiTimerClient::SetEnabled(bool on) {
  if (on == Enabled()) return;
  if (!on) {
    Stop();
  } else if (OnTimer.Assigned() && Interval != 0) {
    Handle = AddMultiTimerEvent(OnTimer, Interval, Tag);
  }
}

void TMultiTimerClient::Stop() {
  if (!Handle) return;
  KYV_ASSERT(MultiTimer != nullptr, "Stopping a timer client without multi-timer");
  MultiTimer->RemoveEvent(Handle);
}

void TMultiTimerClient::Restart() {
  // A stopped client stays stopped: SetInterval(0) ends a running one, and SetInterval(100)
  // afterwards does not start it again without SetEnabled(true).
  if (!Enabled()) return;
  Stop();
  SetEnabled(true);
}

void TMultiTimerClient::SetOnTimer(const TTimerEvent::TCallback& method) {
  OnTimer = method;
  Restart();
}

void TMultiTimerClient::SetInterval(std::int32_t ms) {
  if (ms == Interval) return;
  Interval = ms;
  Restart();
}

void TMultiTimerClient::Done() {
  if (Enabled()) Stop();
}

TMultiTimerEvent* AddMultiTimerEvent(const TTimerEvent::TCallback& method, std::int32_t interval,
                                     std::int32_t tag) {
  if (!MultiTimer) MultiTimer = new TMultiTimer;
  return MultiTimer->AddEvent(method, interval, tag);
}

void FreeMultiTimer() {
  // Clients must have stopped before this, as Dispose asserts an empty list.
  FreeAndNil(MultiTimer);
}

}  // namespace kyv
