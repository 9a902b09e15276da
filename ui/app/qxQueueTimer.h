// A timer of the GUI thread's own message queue: its ticks come as timer messages when the
// thread looks at its queue and nothing else is waiting, so that a timer costs no thread of its
// own and wakes nothing but the thread that handles its ticks (what the application's interval
// events need while a still slide plays: a worker that wakes at every tick, and again at every
// change of interval, costs more than the ticks' work).
#pragma once

#include <cstdint>

#include "ui/events/qxTimer2.h"

namespace kyv {

// Made, changed and released on one thread, whose message loop runs the ticks; its callback
// runs there. Intervals below the queue's minimum (10 ms) tick at the minimum; a tick may come
// later, by up to its interval and at most 16 ms, when the thread wakes within that time anyway.
class TQueueTimer : public TCustomTimer {
 public:
  TQueueTimer();

 protected:
  void Dispose() override;
  void Changed() override;

 private:
  void Kill();

  std::uintptr_t FId = 0;  // the queue's timer; 0 while not ticking
  std::uint32_t FThread;
};

}  // namespace kyv
