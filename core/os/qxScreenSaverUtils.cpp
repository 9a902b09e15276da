/*
 * Keeps one process-wide screen-saver service in a slot that is filled lazily: reading it while
 * empty puts a base object there, whose methods change nothing and answer false, and installing
 * another object replaces that reference.
 */
#include "core/os/qxScreenSaverUtils.h"

namespace kyv {
namespace {

TRef<TScreenSaverUtils>& Current() {
  // Never destroyed at exit: the player ends without finalisation.
  static auto* current = new TRef<TScreenSaverUtils>();
  return *current;
}

}  // namespace

bool TScreenSaverUtils::SetRunning() {
  return false;
}

bool TScreenSaverUtils::ClearRunning() {
  return false;
}

bool TScreenSaverUtils::IsRunning() {
  return false;
}

TRef<TScreenSaverUtils> GetScreenSaverUtils() {
  if (!Current()) Current() = MakeRef<TScreenSaverUtils>();
  return Current();
}

void SetScreenSaverUtils(TRef<TScreenSaverUtils> utils) {
  Current() = std::move(utils);
}

}  // namespace kyv
