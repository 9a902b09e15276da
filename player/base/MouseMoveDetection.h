// Tells real mouse moves from jitter and measures how long the mouse has been idle; used to end
// screen-saver runs and to show and hide the overlay's panels. GUI thread only.
#pragma once

#include <cstdint>

#include "core/base/SysObj.h"

namespace kyv {

class TMouseMoveDetector : public TRefObject {
 public:
  // A move counts only beyond this Manhattan distance from the last counted position.
  static constexpr std::int32_t MoveThreshold = 5;

  // False for the first position ever seen and for positions within MoveThreshold of the last
  // counted one; true (and the idle time restarts) for a real move.
  bool Moved(std::int32_t x, std::int32_t y);
  // On: the mouse counts as idle at once. Off: the next idle query restarts the idle time.
  void SetWatching(bool on);
  // Whether more than Delay ms passed since the last real move (or restart).
  bool IdleElapsed();

  // Positions that counted (the first one, then every real move); saturates.
  std::int32_t Count = 0;
  bool RestartPending = false;
  std::int32_t LastX = 0;
  std::int32_t LastY = 0;
  // The low 32 bits of the millisecond clock at the last real move; differences are taken
  // modulo 2^32, so the clock's wrap does not matter.
  std::uint32_t LastMove = 0;
  std::int32_t Delay = 0;
};

}  // namespace kyv
