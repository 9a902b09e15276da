/*
 * Keeps a process-wide mark that the screen saver runs; IsRunning also answers true when another
 * instance is running. Start-up installs the object, and finalization clears the mark.
 */
#include "player/app/winScreenSaverUtils.h"

#include "core/os/kvSysInfo.h"

namespace kyv {

namespace {

// Only the main thread marks and clears.
bool ScreenSaverMarked = false;

}  // namespace

bool TWinScreenSaverUtils::SetRunning() {
  ScreenSaverMarked = true;
  return true;
}

bool TWinScreenSaverUtils::ClearRunning() {
  // Saved before clearing, so a second call in a row returns false.
  const bool was = ScreenSaverMarked;
  ScreenSaverMarked = false;
  return was;
}

bool TWinScreenSaverUtils::IsRunning() {
  return ScreenSaverMarked || IsOtherInstanceRunning();
}

void ClearScreenSaverRunning() {
  ScreenSaverMarked = false;
}

void winScreenSaverUtilsInitialization() {
  SetScreenSaverUtils(MakeRef<TWinScreenSaverUtils>());
}

void winScreenSaverUtilsFinalization() {
  ClearScreenSaverRunning();
}

}  // namespace kyv
