// The load-yield callback: long image and texture work calls LoadYieldCallback between pieces
// of work and stops when it answers false. The playback engine switches its mode: 2 while a
// show plays (yield the processor now and then, process at high priority), 0 when stopped.
#pragma once

#include <atomic>
#include <cstdint>

#include "core/base/SysObj.h"

namespace kyv {

using TLoadYieldFunc = bool (*)(TRefObject* sender);

// The callbacks of the four modes.
class TDefCallBack {
 public:
  // Mode 0: go on, never sleep.
  static bool Continue(TRefObject* sender);
  // Modes 1 and 2: go on, giving up the processor (Sleep 0, or 1 ms) when 6 ms or more have
  // passed since the last yield.
  static bool YieldSleep0(TRefObject* sender);
  static bool YieldSleep1(TRefObject* sender);
  // Mode 3: abandon the work.
  static bool Stop(TRefObject* sender);
};

// Read by any thread without a lock; a caller may see the previous callback for one call.
struct TLoadYieldCallbackVar {
  std::atomic<TLoadYieldFunc> Func{&TDefCallBack::Continue};
  bool operator()(TRefObject* sender) const { return Func.load(std::memory_order_relaxed)(sender); }
  TLoadYieldFunc Get() const { return Func.load(std::memory_order_relaxed); }
};
extern TLoadYieldCallbackVar LoadYieldCallback;

// The current mode (0 at start) and the low 32 bits of GetMilliseconds at the last yield.
extern std::atomic<std::uint8_t> LoadYieldMode;
extern std::atomic<std::uint32_t> LastLoadYield;

// Modes 0 to 3 (anything else is an assertion failure); setting the current mode does
// nothing. Entering mode 2 raises the process to high priority, leaving it restores normal.
void SetLoadYieldMode(std::uint8_t mode);

}  // namespace kyv
