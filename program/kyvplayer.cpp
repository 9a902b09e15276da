// kyvplayer: plays a show.
//
//   kyvplayer [SHOW] [-filename PROJECT] [-slide N | -time MS] [-log | -filelog] [...]
//       Without a show on the command line the player opens its own file. The process ends with
//       0 after a show was opened, 1 when none could be; after SIGINT, SIGTERM or SIGHUP, by
//       that signal (a SIGINT or SIGHUP the player was started ignoring stays ignored).
//
// KYV_DEMO_FRAMES (with KYV_DEMO_SHOTS and KYV_DEMO_OUT) turns on the demo run of
// program/HeadlessRun.h: a bounded number of frames, some written as PNG, and a summary.
#include "media/StartUp.h"
#include "platform/os/WinEnv.h"
#include "platform/window/WinSignals.h"
#include "player/StartUp.h"
#include "player/app/KyvPlayerMain.h"
#include "program/HeadlessRun.h"

int main() {
  // Before any thread reads the environment: no program the player or a library in it starts is
  // looked for in the working folder (a show's folder) through an empty or relative PATH entry.
  win::KeepAbsoluteSearchPath();
  // Before anything slow: an end signal at any moment of the start must end the player.
  win::WatchEndSignals();
  kyv::StartMediaUnits();
  kyv::StartPlayerUnits();
  kyvdemo::InstallHeadlessRun();
  kyv::PlayerMainBlock();
}
