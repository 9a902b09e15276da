#include "player/base/MouseMoveDetection.h"

#include <cstdlib>
#include <limits>

#include "core/base/TickTimer.h"

namespace kyv {

namespace {

std::uint32_t Now32() {
  return static_cast<std::uint32_t>(GetMilliseconds());
}

}  // namespace

bool TMouseMoveDetector::Moved(std::int32_t x, std::int32_t y) {
  if (Count == 0) {
    LastX = x;
    LastY = y;
    Count = 1;
    return false;
  }
  // In 64 bits: positions far apart (the "far away" position of a mouse that left) must not
  // overflow the distance.
  const std::int64_t d = std::llabs(static_cast<std::int64_t>(x) - LastX) +
                         std::llabs(static_cast<std::int64_t>(y) - LastY);
  if (d <= MoveThreshold) return false;
  LastX = x;
  LastY = y;
  LastMove = Now32();
  if (Count < std::numeric_limits<std::int32_t>::max()) ++Count;
  return true;
}

void TMouseMoveDetector::SetWatching(bool on) {
  RestartPending = !on;
  if (on) LastMove = Now32() - static_cast<std::uint32_t>(Delay) - 1u;
}

bool TMouseMoveDetector::IdleElapsed() {
  const std::uint32_t now = Now32();
  if (RestartPending) {
    RestartPending = false;
    LastMove = now;
  }
  return static_cast<std::int64_t>(now - LastMove) > static_cast<std::int64_t>(Delay);
}

}  // namespace kyv
